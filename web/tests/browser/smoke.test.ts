// Builds the pages with the real Vite config, serves the output from a loopback server under the
// product's content security policy and loads "/" in Debian's Chromium.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commandsOf, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
let origin = "";

beforeAll(async () => {
  pages = await startPages();
  origin = pages.origin;
});

afterAll(async () => {
  await pages?.close();
});

const open = (init?: (arg: Record<string, unknown>) => void, arg: Record<string, unknown> = {}) => pages.open("/", init, arg);
const INFO = { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true };
const SIGNED_IN = { status: "signed_in", user: { id: "u-1001", name: "Robin Vale", email: "robin@example.com", image: null }, offline: false };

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

  it("show the frame once signed in: navigation in place, Home at /, the not-found screen for screens not built, the sidebar shortcut", async () => {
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
    // "/" is Home, which welcomes the signed-in streamer.
    expect(await page.getByRole("region", { name: "Welcome" }).locator("h1").innerText()).toBe("Welcome to Halvetrix, Robin");
    await page.locator(".sidebar").getByRole("link", { name: "Chat Actions" }).click();
    await page.waitForURL(/\/chat-actions\/$/);
    expect(await page.locator('[data-screen="not-found"] p').first().innerText())
      .toBe("It may have moved in an update (we looked for /chat-actions/). Everything else is where you left it.");
    expect(await page.locator('.nav-link[aria-current="page"]').innerText()).toBe("Chat Actions");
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
