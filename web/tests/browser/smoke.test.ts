// Builds the pages with the real Vite config, serves the output from a loopback server under the
// product's content security policy and loads "/" in Debian's Chromium.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

const top = resolve(import.meta.dirname, "../../..");
const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: http://127.0.0.1:*; " +
  "media-src 'self' data: blob: http://127.0.0.1:*; font-src 'self' data: http://127.0.0.1:*; connect-src 'self' ipc: http://ipc.localhost; " +
  "object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'none'";
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

let dist = "";
let profile = "";
let server: Server;
let origin = "";
let context: BrowserContext;

// Routes end with "/" and are served from their folder's index.html, as the shell does.
function serve(root: string): Server {
  return createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const file = resolve(root, "." + (path.endsWith("/") ? path + "index.html" : path));
    if (!file.startsWith(root + sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
      res.writeHead(200, {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
}

beforeAll(async () => {
  dist = mkdtempSync(join(tmpdir(), "hx-dist-"));
  execFileSync(process.execPath, [join(top, "node_modules/vite/bin/vite.js"), "build", "--config", join(top, "web/vite.config.ts")], {
    // Vitest sets NODE_ENV=test, which would give React's development build.
    env: { ...process.env, NODE_ENV: "production", HX_WEB_DIST: dist },
    stdio: "pipe",
  });
  server = serve(dist);
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  profile = mkdtempSync(join(tmpdir(), "hx-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

afterAll(async () => {
  await context?.close();
  await new Promise((done) => server?.close(done));
  for (const d of [dist, profile]) if (d) rmSync(d, { recursive: true, force: true });
});

// Opens "/" in a fresh tab and collects the console errors and the URLs the page loaded. The tabs
// of earlier tests are closed first: a background tab gets no animation frames.
async function open(init?: (arg: Record<string, unknown>) => void, arg: Record<string, unknown> = {}): Promise<{ page: Page; errors: string[]; loaded: string[] }> {
  for (const p of context.pages()) await p.close();
  const page = await context.newPage();
  const errors: string[] = [];
  const loaded: string[] = [];
  // Chromium asks for /favicon.ico on its own; the pages link none.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("requestfinished", (r) => loaded.push(new URL(r.url()).pathname));
  if (init) await page.addInitScript(init, arg);
  await page.goto(`${origin}/`);
  return { page, errors, loaded };
}

// A stand-in for the shell's document-start script and its ipc: scheme, which Chromium lacks: it
// records every call and answers from the table the test gives (a string answers as a failure).
function standIn(answers: Record<string, unknown>): void {
  const calls: { command: string; key: string | null; body: unknown }[] = [];
  Object.assign(window, { __calls: calls, __HX__: { invokeKey: "launch-key", label: "main" } });
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.startsWith("ipc://")) return realFetch(input, init);
    const command = decodeURIComponent(url.slice("ipc://localhost/".length));
    calls.push({ command, key: new Headers(init?.headers).get("x-invoke-key"), body: init?.body });
    const answer = command in answers ? answers[command] : null;
    const failed = typeof answer === "string";
    return new Response(JSON.stringify(answer), { status: failed ? 400 : 200, headers: { "Content-Type": "application/json" } });
  };
}
const INFO = { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true };
const SIGNED_IN = { status: "signed_in", user: { id: "u-1001", name: "Robin Vale", email: "robin@example.com", image: null }, offline: false };
const commandsOf = (page: Page) => page.evaluate(() => (window as unknown as { __calls: { command: string }[] }).__calls.map((c) => c.command));

describe("the built pages in Chromium", () => {
  it("paint the loading screen and the stored theme from the static page, with scripts from /_next/, and sign in without a native side", async () => {
    const { page, errors, loaded } = await open(() => localStorage.setItem("hx.theme", "foo"));
    await expect(page.title()).resolves.toBe("Halvetrix");
    await page.locator('[data-screen="sign-in"]').waitFor();
    expect(await page.getByRole("alert").innerText()).toBe("This page is not running inside a Halvetrix window.");
    expect(await page.evaluate(() => [document.documentElement.className, document.documentElement.dataset.theme])).toEqual(["dark", "dark"]);
    const symbol = await page.locator("img.signin-symbol").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0);
    expect(symbol).toBe(true);
    expect(loaded.filter((p) => p.endsWith(".js") && p !== "/theme-init.js").every((p) => p.startsWith("/_next/"))).toBe(true);
    expect(loaded.indexOf("/theme-init.js")).toBeGreaterThanOrEqual(0);
    // The page as served, before any script: the loading screen is in its markup.
    const raw = await (await fetch(`${origin}/`)).text();
    expect(raw).toContain("Loading Halvetrix…");
    expect(raw.indexOf("/theme-init.js")).toBeLessThan(raw.indexOf('type="module"'));
    expect(errors).toEqual([]);
  });

  it("show the sign-in screen with the sentence of a failing auth_restore, and tell the shell it is ready", async () => {
    const { page, errors } = await open(standIn, { app_info: INFO, auth_restore: "Can't reach Halvetrix right now. Check your connection and try again." });
    await page.locator('[data-screen="sign-in"]').waitFor();
    expect(await page.getByRole("alert").innerText()).toBe("Can't reach Halvetrix right now. Check your connection and try again.");
    expect(await page.getByRole("button", { name: "Sign in with Halvetrix" }).isEnabled()).toBe(true);
    expect(await page.getByRole("link", { name: "Create a free account" }).getAttribute("href")).toBe("https://halvetrix.app/login");
    await page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls.some((c) => c.command === "app_ready"));
    expect(errors).toEqual([]);
  });

  it("show the frame once signed in: navigation in place, the not-found screen for screens not built, the sidebar shortcut", async () => {
    const { page, errors } = await open(standIn, { app_info: INFO, auth_restore: SIGNED_IN, settings_get: { autoUpdate: true, channel: "stable", gpu: true, captureHidden: false } });
    await page.locator('[data-screen="frame"]').waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls.some((c) => c.command === "app_ready"));
    const calls = await commandsOf(page);
    const readyAt = calls.indexOf("app_ready");
    expect(["app_info", "settings_get", "auth_restore"].every((c) => calls.indexOf(c) >= 0 && calls.indexOf(c) < readyAt)).toBe(true);
    expect(calls.indexOf("data_read_all")).toBeLessThan(calls.indexOf("app_info"));
    expect(calls.filter((c) => c === "app_ready")).toHaveLength(1);
    expect(await page.locator(".nav-link").allInnerTexts()).toEqual([
      "Home", "Dashboard", "Marketplace", "Widgets", "Chat Actions", "Autopilot", "Sounds", "Plugins", "Points", "Devices", "OBS", "Connections", "Settings",
    ]);
    expect(await page.locator('.nav-link[aria-current="page"]').innerText()).toBe("Home");
    expect(await page.locator('[data-screen="not-found"] p').first().innerText()).toBe("It may have moved in an update. Everything else is where you left it.");
    await page.locator(".sidebar").getByRole("link", { name: "Dashboard" }).click();
    await page.waitForURL(/\/dashboard\/$/);
    expect(await page.locator('[data-screen="not-found"] p').first().innerText())
      .toBe("It may have moved in an update (we looked for /dashboard/). Everything else is where you left it.");
    expect(await page.locator('.nav-link[aria-current="page"]').innerText()).toBe("Dashboard");
    expect(await page.locator(".chip").allInnerTexts()).not.toContain("Beta Lab");
    expect(await page.locator(".version").innerText()).toBe("v0.1.6");
    expect(await page.locator(".account-name").innerText()).toBe("Robin Vale");
    await page.keyboard.press("Control+b");
    await page.locator(".frame.compact").waitFor();
    expect(await page.evaluate(() => localStorage.getItem("hx.layout.v1"))).toBe('{"version":1,"compact":true}');
    expect(await page.locator(".badge.mode").count()).toBe(0);
    await page.evaluate(() => {
      localStorage.setItem("hx.dev", JSON.stringify({ version: 2, developerMode: true, links: [], recent: [] }));
      window.dispatchEvent(new StorageEvent("storage", { key: "hx.dev" }));
    });
    expect(await page.locator(".badge.mode").innerText()).toBe("DEV");
    // No second full load happened: the start-up ran once.
    expect((await commandsOf(page)).filter((c) => c === "app_info")).toHaveLength(1);
    expect(errors).toEqual([]);
  });

  it("show the offline banner while the signed-in account is offline", async () => {
    const { page, errors } = await open(standIn, { app_info: INFO, auth_restore: { ...SIGNED_IN, offline: true } });
    await page.locator('[data-screen="frame"]').waitFor();
    expect(await page.locator(".offline span").innerText())
      .toBe("You're offline. Halvetrix keeps working; your account and overlays refresh when the connection is back.");
    expect(await page.locator(".offline button").innerText()).toBe("Retry");
    expect(errors).toEqual([]);
  });
});
