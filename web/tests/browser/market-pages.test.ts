// The Marketplace and Widgets pages, built and run in Chromium against a stand-in of the shell
// whose api_request answers by path, as the maker's service would, and may be held or shut.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { disconnected } from "../obs/states";
import { FRAME_READS, SIGNED_IN_ANSWERS, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

type Reply = { status: number; body: unknown } | "offline" | "hold";
// Runs in the page after the stand-in: answers api_request from `service` by "METHOD path".
function serviceStandIn(arg: Record<string, unknown>): void {
  const table = arg.service as Record<string, unknown>;
  const asked: string[] = [];
  const held: (() => void)[] = [];
  Object.assign(window, { __asked: asked, __release: () => held.splice(0).forEach((r) => r()), __service: table });
  const inner = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    if (String(input) !== "ipc://localhost/api_request") return inner(input, init);
    const req = (JSON.parse(String(init?.body)) as { req: { method: string; path: string } }).req;
    const key = `${req.method} ${req.path}`;
    asked.push(key);
    const live = (window as unknown as { __service: Record<string, unknown> }).__service;
    let reply = live[key] ?? live[`${req.method} *`] ?? { status: 404, body: { error: { code: "not_found", message: "Not here." } } };
    if (reply === "hold") {
      await new Promise<void>((done) => held.push(done));
      reply = live[`${key} after`] ?? { status: 200, body: { items: [] } };
    }
    if (reply === "offline") return new Response(JSON.stringify("Can't reach Halvetrix right now."), { status: 400, headers: { "Content-Type": "application/json" } });
    return new Response(JSON.stringify(reply), { status: 200, headers: { "Content-Type": "application/json" } });
  };
}

const INVENTORY = "GET /api/v1/inventory?limit=100";
const MARKET = "GET /api/v1/marketplace?limit=100";
const CATALOG = "GET /api/v1/catalog/overlays?limit=100";
const item = (id: string, more: Record<string, unknown> = {}) => ({
  id, name: id, description: "", itemKind: "overlay", category: "decor", addedAt: "2026-12-01T10:00:00Z", updatedAt: "2026-12-01T10:00:00Z", owned: true, author: "Halvetrix", ...more,
});
const OWNED = [
  item("neon-frame", { name: "Neon Frame", description: "A glowing webcam frame" }),
  item("soft-frame", { name: "Soft frame", description: "A quiet neon-free border" }),
  item("sub-goal", { name: "Sub goal", itemKind: "widget", category: "goals" }),
  item("my-brb", { name: "My BRB", itemKind: "custom", category: "brb", editorId: "d-1" }),
];
const ENTRIES = [item("arrow", { slug: "arrow", owned: false, name: "Arrow pointer", author: "Mika" }), item("x", { slug: "neon-frame", owned: false, name: "Neon Frame" })];
const ok = (body: unknown) => ({ status: 200, body });
const BASE = {
  ...SIGNED_IN_ANSWERS, live_snapshot: { states: [], messages: [] }, chat_popout_is_open: false, obs_state: disconnected(),
  overlay_server: { port: 38517 }, overlay_media_list: [], overlay_publish: null, overlay_unpublish: null, overlay_live: null, overlay_clear: null,
};

async function open(path: string, service: Record<string, Reply>, answers: Record<string, unknown> = {}, theme?: "dark" | "light") {
  const init = (arg: Record<string, unknown>) => {
    if (typeof arg.theme === "string") localStorage.setItem("hx.theme", arg.theme);
    if ((arg.answers as Record<string, unknown>).__frozenNow) {
      const at = Date.now();
      Date.now = () => at;
    }
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
    (new Function("arg", `(${String(arg.serviceStandIn)})(arg)`))(arg);
  };
  const opened = await pages.open(path, init, { answers: { ...BASE, ...answers }, service, theme, standIn: standIn.toString(), serviceStandIn: serviceStandIn.toString() });
  await opened.page.locator('[data-screen="frame"]').waitFor();
  return opened;
}
const asked = async (page: Page) => (await page.evaluate(() => (window as unknown as { __asked: string[] }).__asked)).filter((k) => !FRAME_READS.has(k));
const setService = (page: Page, key: string, reply: Reply) =>
  page.evaluate(([k, r]) => { (window as unknown as { __service: Record<string, unknown> }).__service[k as string] = r; }, [key, reply] as const);
const names = (page: Page) => page.locator("[data-item] .market-name").allInnerTexts();

describe("the Marketplace page in Chromium", () => {
  it("says it is loading, then lists 100 items; search keeps both words, \"/\" focuses, Escape clears", async () => {
    const many = Array.from({ length: 120 }, (_, i) => item(`it-${i}`, { name: `Item ${i}` }));
    const { page, errors } = await open("/overlays/", { [INVENTORY]: "hold", [`${INVENTORY} after`]: ok({ items: [...OWNED, ...many] }), [MARKET]: ok({ items: ENTRIES }) });
    await page.getByText("Getting it from Halvetrix…").first().waitFor();
    expect(await page.locator("h1").innerText()).toBe("Marketplace");
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
    await page.locator("[data-item]").first().waitFor();
    expect(await page.locator("[data-item]").count()).toBe(100);
    expect(await page.getByRole("tab", { name: /Inventory/ }).innerText()).toBe("Inventory 100");
    await page.locator("body").click();
    await page.keyboard.press("/");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Search your inventory");
    await page.keyboard.type("neon frame");
    expect(await names(page)).toEqual(["Neon Frame", "Soft frame"]);
    await page.keyboard.type(" nothing");
    await page.getByText("Nothing matches that").waitFor();
    expect(await page.getByText("Try other words or filters.").count()).toBe(1);
    await page.keyboard.press("Escape");
    expect(await page.getByRole("searchbox").inputValue()).toBe("");
    expect(await page.locator("[data-item]").count()).toBe(100);
    // "Made by you" counts the own design; In use is hidden while nothing runs.
    expect((await page.getByRole("group", { name: "Show" }).getByRole("button").allInnerTexts()).map((t) => t.replace(/\s+/g, " "))).toEqual(["All 100", "Not in use 100", "Made by you 1"]);
    expect(errors).toEqual([]);
  });

  it("shows the failed loads with a retry, and nothing in use", async () => {
    const { page, errors } = await open("/overlays/", { [INVENTORY]: "offline", [MARKET]: ok({ items: ENTRIES }) });
    await page.getByText("Your inventory couldn't load").waitFor();
    await setService(page, INVENTORY, ok({ items: OWNED }));
    await page.getByRole("button", { name: "Try again" }).click();
    await page.locator("[data-item]").first().waitFor();
    expect(await names(page)).toHaveLength(4);
    expect(await page.getByText("Nothing is in use right now").count()).toBe(0);
    const second = await open("/overlays/#market", { [INVENTORY]: ok({ items: OWNED }), [MARKET]: err(500), [CATALOG]: err(500) });
    await second.page.getByText("The marketplace couldn't load").waitFor();
    expect(errors).toEqual([]);
    expect(second.errors).toEqual([]);
  });

  it("opens the Marketplace for #catalog, drops the fragment for Inventory, adds at the limit with its sentence", async () => {
    const { page, errors } = await open("/overlays/#catalog", { [INVENTORY]: ok({ items: OWNED }), [MARKET]: err(404), [CATALOG]: ok(ENTRIES), "POST /api/v1/inventory": { status: 409, body: { error: { code: "inventory_full", message: "Limit." } } } });
    await page.locator("[data-entry]").first().waitFor();
    expect(await page.getByRole("tab", { selected: true }).innerText()).toBe("Marketplace 1");
    // The entry whose slug is owned is left out; the older catalogue list answered.
    expect(await page.locator("[data-entry] .market-name").allInnerTexts()).toEqual(["Arrow pointer"]);
    expect(await page.locator("[data-entry] .market-author").innerText()).toBe("by Mika");
    await page.getByRole("button", { name: "Add" }).click();
    await page.getByText("Your inventory is full. Remove something to add another.").waitFor();
    await page.getByRole("tab", { name: /Inventory/ }).click();
    expect(new URL(page.url()).hash).toBe("");
    await page.getByRole("tab", { name: /Marketplace/ }).click();
    expect(new URL(page.url()).hash).toBe("#catalog");
    await setService(page, "POST /api/v1/inventory", { status: 201, body: { item: item("arrow", { slug: "arrow", name: "Arrow pointer" }) } });
    await page.getByRole("button", { name: "Add" }).click();
    await page.getByText("Arrow pointer is in your inventory").waitFor();
    await page.getByText("Everything in the marketplace is in your inventory. New things show up here when they come out.").waitFor();
    expect(await asked(page)).toEqual([INVENTORY, MARKET, CATALOG, "POST /api/v1/inventory", "POST /api/v1/inventory"]);
    expect(errors).toEqual([]);
  });

  it("removes after its confirmation; offline says so; a copy at the limit says so", async () => {
    const doc = { schema: 1, kind: "overlay", canvas: { width: 1920, height: 1080 }, vars: [{ key: "title", type: "text", label: "Title", default: "Soon" }], layers: [] };
    const { page, errors } = await open("/overlays/", {
      [INVENTORY]: ok({ items: OWNED }), [MARKET]: ok({ items: ENTRIES }), "DELETE /api/v1/inventory/neon-frame": "offline",
      "POST /api/v1/items/neon-frame/copy": { status: 409, body: { error: { code: "overlay_limit", message: "Limit." } } },
      "GET /api/v1/items/neon-frame": ok({ id: "neon-frame", name: "Neon Frame", itemKind: "overlay", document: doc }),
    });
    const card = page.locator('[data-item="neon-frame"]');
    await card.waitFor();
    // A setting of its own, which a removal that fails must keep.
    await card.getByRole("button", { name: "Settings" }).click();
    await page.locator("#set-title").fill("Back soon");
    await page.locator("[data-panel]").getByRole("button", { name: "Done" }).click();
    const kept = () => page.evaluate(() => JSON.parse(localStorage.getItem("hx.runtime.v1") ?? "{}")?.state?.runs?.["neon-frame"]?.pieces?.["neon-frame"]?.values?.title ?? null);
    expect(await kept()).toBe("Back soon");
    // Use puts it under "In use now" with its status; with OBS away it waits for OBS.
    await card.getByRole("button", { name: "Use", exact: true }).click();
    const inUse = page.locator(".in-use-now");
    await inUse.waitFor();
    expect(await inUse.locator(".market-name").allInnerTexts()).toEqual(["Neon Frame"]);
    expect(await card.locator(".market-status").innerText()).toBe("Waiting for OBS");
    await card.getByRole("button", { name: "Stop", exact: true }).click();
    await inUse.waitFor({ state: "detached" });
    await card.getByRole("button", { name: "More for Neon Frame" }).click();
    await card.getByRole("menuitem", { name: "Make my own copy" }).click();
    await page.getByText("You've reached your overlay limit. Remove one to make another.").waitFor();
    await card.getByRole("button", { name: "More for Neon Frame" }).click();
    await card.getByRole("menuitem", { name: "Remove" }).click();
    expect(await page.getByRole("alertdialog").locator("p").innerText()).toBe("It leaves your inventory. You can add it again from the marketplace any time.");
    await page.getByRole("alertdialog").getByRole("button", { name: "Remove" }).click();
    await page.getByText("You're offline. Try again when you're connected.").waitFor();
    expect(await names(page)).toContain("Neon Frame");
    expect(await kept()).toBe("Back soon");
    const mine = page.locator('[data-item="my-brb"]');
    await mine.getByRole("button", { name: "More for My BRB" }).click();
    await mine.getByRole("menuitem", { name: "Remove" }).click();
    expect(await page.getByRole("alertdialog").locator("p").innerText()).toBe("This deletes your overlay for good. It can't be undone.");
    await page.getByRole("alertdialog").getByRole("button", { name: "Cancel" }).click();
    expect(errors).toEqual([]);
  });

  it("coming back within 15 s asks nothing", async () => {
    // The page's Date.now stands still, so the answers are as fresh on return however slowly the
    // browser goes.
    const { page, errors } = await open("/overlays/", { [INVENTORY]: ok({ items: OWNED }), [MARKET]: ok({ items: ENTRIES }) }, { __frozenNow: true });
    await page.locator("[data-item]").first().waitFor();
    const before = (await asked(page)).length;
    await page.locator(".sidebar").getByRole("link", { name: "Widgets", exact: true }).click();
    await page.locator('[data-screen="widgets"]').waitFor();
    await page.locator(".sidebar").getByRole("link", { name: "Marketplace", exact: true }).click();
    await page.locator("[data-item]").first().waitFor();
    expect((await asked(page)).length).toBe(before);
    expect(errors).toEqual([]);
  });
});

describe("the settings panel in Chromium", () => {
  it("offers no sound to listen to, and says when a picture left the app's folder", async () => {
    const doc = {
      schema: 1, kind: "overlay", canvas: { width: 1920, height: 1080 },
      vars: [{ key: "ding", type: "sound", label: "Sound", on: "alert" }, { key: "logo", type: "image", label: "Logo" }],
      layers: [{ id: "logo", name: "Logo", type: "image", frame: { x: 0, y: 0, w: 200, h: 200 }, props: { source: { kind: "var", key: "logo" }, fit: "contain" } }],
    };
    const { page, errors } = await open("/overlays/", {
      [INVENTORY]: ok({ items: OWNED }), [MARKET]: ok({ items: ENTRIES }), "GET /api/v1/items/neon-frame": ok({ id: "neon-frame", name: "Neon Frame", itemKind: "overlay", document: doc }),
    }, { overlay_media_save: { file: "upload-logo.png", bytes: 4, modifiedMs: 0 } });
    await page.locator('[data-item="neon-frame"]').getByRole("button", { name: "Settings" }).click();
    const panel = page.locator("[data-panel]");
    await panel.getByText("Press Use and Halvetrix adds it to the scene you have selected in OBS. You can set it up first.").waitFor();
    const listen = panel.getByRole("button", { name: "Listen to the sound" });
    expect(await listen.isDisabled()).toBe(true);
    expect(await panel.getByText("Plays when an alert shows.").count()).toBe(1);
    await panel.locator('[data-setting="logo"] input[type="file"]').setInputFiles({ name: "logo.png", mimeType: "image/png", buffer: Buffer.from([137, 80, 78, 71]) });
    await panel.getByText("Picture saved on this PC").waitFor();
    expect(await panel.getByText("That picture is no longer in the app's folder. Choose it again.").count()).toBe(0);
    // Opened again, the folder's listing lacks the file.
    await panel.getByRole("button", { name: "Done" }).click();
    await page.locator('[data-item="neon-frame"]').getByRole("button", { name: "Settings" }).click();
    await page.locator("[data-panel]").getByText("That picture is no longer in the app's folder. Choose it again.").waitFor();
    expect(errors).toEqual([]);
  });
});

const err = (status: number) => ({ status, body: { error: { code: status === 404 ? "not_found" : "error", message: "No." } } });

describe("the Widgets page in Chromium", () => {
  it("shows the alert widget for a w that names none, and the alerts page lands on it", async () => {
    const { page, errors } = await open("/widgets/?w=nosuch", {});
    await page.locator('[data-widget="alert"]').waitFor();
    expect(await page.locator('[data-widget] h2').first().innerText()).toBe("Alert box");
    await page.locator('[data-kind="chat"]').click();
    await page.locator('[data-widget="chat"]').waitFor();
    expect(new URL(page.url()).search).toBe("?w=chat");
    const moved = await open("/alerts/", {});
    await moved.page.waitForURL(/\/widgets\/\?w=alert$/);
    await moved.page.locator('[data-widget="alert"]').waitFor();
    expect(errors).toEqual([]);
    expect(moved.errors).toEqual([]);
  });

  it("sets a colour in upper case, has nothing to set on the chat, and sends a test line once it runs", async () => {
    const { page, errors } = await open("/widgets/?w=alert", {});
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const panel = page.locator("[data-panel]");
    await panel.locator('[data-setting="accent"]').waitFor();
    await panel.locator("#set-accent").fill("#ff00aa");
    expect(await panel.locator("#set-accent").inputValue()).toBe("#FF00AA");
    await panel.getByRole("button", { name: "Reset Accent to its default" }).waitFor();
    await panel.getByText("Auto chose Balanced for this PC").waitFor();
    await page.locator('[data-kind="chat"]').click();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByText("Nothing to set here: this one just runs.").waitFor();
    await page.locator('[data-widget="chat"]').getByRole("button", { name: "Use", exact: true }).click();
    await page.locator('[data-test="chat"]').waitFor();
    await page.getByLabel("Test message").fill("Hello from the test");
    await page.getByRole("button", { name: "As a member" }).click();
    await page.locator('[data-test="chat"]').getByRole("button", { name: "Send" }).click();
    await page.getByText("Test message sent").waitFor();
    await page.getByText("Watch the widget in OBS.").waitFor();
    // Picking another style publishes the running widget again, in that style.
    const published = () => page.evaluate(() => (window as unknown as { __calls: { command: string; body: unknown }[] }).__calls
      .filter((c) => c.command === "overlay_publish").map((c) => JSON.stringify(c.body)));
    const before = (await published()).length;
    await page.locator('[data-style="chat-terminal"] button').first().click();
    await expect.poll(async () => (await published()).slice(before).some((b) => b.includes("DejaVu Sans Mono"))).toBe(true);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("hx.widgets") ?? "{}")?.state?.styles?.chat)).toBe("chat-terminal");
    expect(errors).toEqual([]);
  });

  it("marks Home's test alert step done when the running alert box sends a test, keeping the rest of the record", async () => {
    const { page, errors } = await open("/widgets/?w=alert", {});
    const onboarding = () => page.evaluate(() => JSON.parse(localStorage.getItem("hx.onboarding") ?? "null"));
    await page.evaluate(() => localStorage.setItem("hx.onboarding", JSON.stringify({ state: { seen: 3 }, version: 0 })));
    await page.locator('[data-widget="alert"]').getByRole("button", { name: "Use", exact: true }).click();
    const test = page.locator('[data-test="alert"]');
    await test.getByLabel("Test event").selectOption("member");
    expect(await onboarding()).toEqual({ state: { seen: 3 }, version: 0 });
    await test.getByRole("button", { name: "Send" }).click();
    await page.getByText("New member sent").waitFor();
    expect(await onboarding()).toEqual({ state: { seen: 3, testAlertSent: true }, version: 0 });
    expect(errors).toEqual([]);
  });
});

// The pages at the window's smallest size and a common one, in both themes, with what a hostile
// service could list: markup in names and descriptions, ids and categories that are the names of
// an object's own members, a word longer than any card and a description of 50,000 characters.
// HX_MARKET_SHOTS=<folder> keeps the screenshots.
const SHOTS = process.env.HX_MARKET_SHOTS;
async function shot(page: Page, name: string): Promise<void> {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}
const HOSTILE = [
  item("__proto__", { name: '<img src=x onerror="window.__pwned=1">', description: "<b>not bold</b> " + "lorem ipsum ".repeat(5000), category: "constructor" }),
  item("constructor", { name: "W".repeat(300), category: "__proto__", itemKind: "widget" }),
  item("toString", { name: "Starting soon, pink", category: "toString", itemKind: "custom", editorId: "d-2" }),
];
const PANEL_DOC = {
  schema: 1, kind: "overlay", canvas: { width: 1920, height: 1080 },
  vars: [
    { key: "title", type: "text", label: "Title", default: "Starting soon", maxLength: 60, hint: "Shown across the top" },
    { key: "size", type: "number", label: "Text size", default: 48, min: 12, max: 120, step: 2 },
    { key: "accent", type: "color", label: "Accent", default: "#FF00AA" },
    { key: "clock", type: "toggle", label: "Show the clock", default: true },
    { key: "side", type: "select", label: "Side", default: "left", options: [{ value: "left", label: "Left" }, { value: "right", label: "Right" }] },
    { key: "wait", type: "duration", label: "Countdown", default: 300, min: 0, max: 3600 },
    { key: "logo", type: "image", label: "Logo" },
    { key: "ding", type: "sound", label: "Sound", on: "alert" },
  ],
  layers: [],
};

describe.each(["light", "dark"] as const)("the pages in the %s theme", (theme) => {
  it.each([{ width: 1100, height: 700 }, { width: 1360, height: 840 }])("draw hostile items as text within $width × $height", async (size) => {
    const many = Array.from({ length: 97 }, (_, i) => item(`it-${i}`, { name: `Item ${i}`, description: "A frame for the webcam" }));
    const { page, errors } = await open("/overlays/", {
      [INVENTORY]: ok({ items: [...OWNED, ...HOSTILE, ...many] }), [MARKET]: ok({ items: ENTRIES }),
      "GET /api/v1/items/neon-frame": ok({ id: "neon-frame", name: "Neon Frame", itemKind: "overlay", document: PANEL_DOC }),
    }, {}, theme);
    await page.setViewportSize(size);
    await page.locator("[data-item]").first().waitFor();
    expect(await page.locator("[data-item]").count()).toBe(100);
    const tag = `${size.width}x${size.height}-${theme}`;
    const wide = () => page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
    expect(await wide()).toBeLessThanOrEqual(0);
    expect(await page.locator("[data-item] img, [data-item] b").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await page.locator('[data-item="__proto__"] .market-name').innerText()).toBe('<img src=x onerror="window.__pwned=1">');
    // A huge name or description stays a few lines on its card.
    expect(await page.locator('[data-item="__proto__"]').evaluate((c) => c.getBoundingClientRect().height)).toBeLessThan(300);
    expect(await page.locator('[data-item="constructor"]').evaluate((c) => c.getBoundingClientRect().height)).toBeLessThan(300);
    expect(await page.locator('[data-item="__proto__"] .chip').allInnerTexts()).toEqual(["Overlay", "constructor"]);
    expect(await page.locator('[data-item="constructor"] .chip').allInnerTexts()).toEqual(["Widget", "__proto__"]);
    // Every word of the search is looked for in each item's labels, the odd ones included.
    await page.getByRole("searchbox").fill("tostring pink");
    expect(await names(page)).toEqual(["Starting soon, pink"]);
    await page.getByRole("searchbox").fill("");
    await shot(page, `inventory-${tag}`);
    await page.getByRole("group", { name: "Show" }).getByRole("button", { name: /Not in use/ }).click();
    await page.locator('[data-item="neon-frame"]').getByRole("button", { name: "Use", exact: true }).click();
    await page.locator(".in-use-now").waitFor();
    await page.getByRole("group", { name: "Show" }).getByRole("button", { name: /^In use/ }).click();
    await page.locator('[data-item="neon-frame"]').getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByText("Nothing is in use right now").waitFor();
    await page.getByText("Press Use on anything here and it appears in the scene selected in OBS.").waitFor();
    await shot(page, `nothing-in-use-${tag}`);
    await page.getByRole("group", { name: "Show" }).getByRole("button", { name: /^All/ }).click();
    await page.locator('[data-item="neon-frame"]').getByRole("button", { name: "Settings" }).click();
    const panel = page.locator("[data-panel]");
    await panel.locator('[data-setting="wait"]').waitFor();
    expect(await wide()).toBeLessThanOrEqual(0);
    await shot(page, `panel-${tag}`);
    await panel.getByRole("button", { name: "Done" }).click();
    await page.getByRole("tab", { name: /Marketplace/ }).click();
    await page.locator("[data-entry]").first().waitFor();
    await shot(page, `marketplace-${tag}`);

    const widgets = await open("/widgets/?w=chat", {}, {}, theme);
    await widgets.page.setViewportSize(size);
    await widgets.page.locator('[data-gallery="chat"] [data-style]').first().waitFor();
    // Use (or Stop) stands in the first screenful, above the preview.
    expect(await widgets.page.locator('[data-widget="chat"] .market-actions button').first().evaluate((b) => b.getBoundingClientRect().bottom <= innerHeight)).toBe(true);
    expect(await widgets.page.evaluate(() => document.documentElement.scrollWidth - innerWidth)).toBeLessThanOrEqual(0);
    await shot(widgets.page, `widgets-${tag}`);
    await widgets.page.locator('[data-gallery="chat"]').evaluate((el) => el.scrollIntoView({ block: "start" }));
    await shot(widgets.page, `gallery-${tag}`);
    expect(errors).toEqual([]);
    expect(widgets.errors).toEqual([]);
  });
});
