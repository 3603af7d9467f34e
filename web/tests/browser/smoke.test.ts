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
async function open(init?: () => void): Promise<{ page: Page; errors: string[]; loaded: string[] }> {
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
  if (init) await page.addInitScript(init);
  await page.goto(`${origin}/`);
  return { page, errors, loaded };
}

describe("the built pages in Chromium", () => {
  it("render \"/\" under the policy, with scripts from /_next/ and the public files, and say there is no native side", async () => {
    const { page, errors, loaded } = await open();
    await expect(page.title()).resolves.toBe("Halvetrix");
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").innerText()).toContain("This page is not running inside a Halvetrix window.");
    expect(await page.locator("h1").innerText()).toBe("Halvetrix");
    const mark = await page.locator("img.home-mark").evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0);
    expect(mark).toBe(true);
    expect(loaded.filter((p) => p.endsWith(".js") || p.endsWith(".css")).every((p) => p.startsWith("/_next/"))).toBe(true);
    expect(loaded).toContain("/brand/mark.svg");
    expect(errors).toEqual([]);
  });

  it("show the application information that the shell answers, then tell it the page is ready", async () => {
    // A stand-in for the shell's document-start script and its ipc: scheme, which Chromium lacks.
    const { page, errors } = await open(() => {
      const calls: { url: string; key: string | null; body: unknown }[] = [];
      Object.assign(window, { __calls: calls, __HX__: { invokeKey: "launch-key", label: "main" } });
      const realFetch = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const url = String(input);
        if (!url.startsWith("ipc://")) return realFetch(input, init);
        calls.push({ url, key: new Headers(init?.headers).get("x-invoke-key"), body: init?.body });
        const answer = url.endsWith("/app_info")
          ? { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true }
          : null;
        return new Response(JSON.stringify(answer), { status: 200, headers: { "Content-Type": "application/json" } });
      };
    });
    await page.locator("dl.home-info").waitFor();
    expect(await page.locator("dl.home-info").innerText()).toMatch(/Version\s+0\.1\.6[\s\S]*Channel\s+stable[\s\S]*Platform\s+linux/);
    await page.waitForFunction(() => (window as unknown as { __calls: unknown[] }).__calls.length === 2);
    const calls = await page.evaluate(() => (window as unknown as { __calls: unknown[] }).__calls);
    expect(calls).toEqual([
      { url: "ipc://localhost/app_info", key: "launch-key", body: "{}" },
      { url: "ipc://localhost/app_ready", key: "launch-key", body: "{}" },
    ]);
    expect(errors).toEqual([]);
  });
});
