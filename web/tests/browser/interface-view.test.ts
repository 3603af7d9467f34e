// The interface view in Chromium: a test-only gallery page draws plugin trees under the product's
// content security policy; the tests read what is drawn, what is sent and which pictures load.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startPages, type Pages } from "./pages";
import { GALLERY } from "./interface/fixtures";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages(resolve(import.meta.dirname, "interface/vite.config.ts"));
});
afterAll(async () => {
  await pages?.close();
});

type Sent = { plugin?: string; surface?: string; handler?: string; override?: string; record: { value: unknown; values: Record<string, unknown>; name?: string } };
async function draw(tree: unknown, opts: { dark?: boolean; override?: boolean; size?: { width: number; height: number } } = {}) {
  const opened = await pages.open("/", (a) => Object.assign(window, { __tree: a.tree, __dark: a.dark, __override: a.override }), { tree, dark: opts.dark, override: opts.override });
  if (opts.size) await opened.page.setViewportSize(opts.size);
  await opened.page.locator('body[data-ready="1"]').waitFor({ state: "attached" });
  return opened;
}
const redraw = (page: Page, tree: unknown) => page.evaluate((t) => (window as unknown as { __draw: (t: unknown) => void }).__draw(t), tree);
const sent = (page: Page) => page.evaluate(() => (window as unknown as { __events: Sent[] }).__events);
const opened = (page: Page) => page.evaluate(() => (window as unknown as { __opened: string[] }).__opened);
const col = (...children: unknown[]) => ({ type: "column", children });

describe("the interface view in Chromium", () => {
  it("shows unknown types as a warning and draws wrong values without a console error", async () => {
    const { page, errors } = await draw(col(
      { type: "foo" },
      { type: "x".repeat(50) },
      { type: "row", children: [1, "two", null, { type: "text", text: 5, width: NaN }], gap: "wide", width: Infinity },
      { type: "grid", columns: NaN, min_width: "x", children: { 1: { type: "text" } } },
      { type: "progress", value: "half", tone: 12 },
      { type: "stat", value: { a: 1 }, delta: NaN },
      { type: "heading", level: 5, text: "Five" },
      { type: "timeline", items: { "1": { title: "a" }, "3": { text: "c", time: 1e300 } } },
      { type: "__proto__" },
      { type: "sparkline", values: [1, "x", NaN, 3] },
    ));
    await expect(page.getByText("Unknown element “foo”").count()).resolves.toBe(1);
    await expect(page.getByText(`Unknown element “${"x".repeat(30)}”`).count()).resolves.toBe(1);
    await expect(page.getByText("Unknown element “__proto__”").count()).resolves.toBe(1);
    await expect(page.locator("h2", { hasText: "Five" }).count()).resolves.toBe(1);
    await expect(page.locator(".ui-timeline li").count()).resolves.toBe(2);
    expect(errors).toEqual([]);
  });

  it("keeps plugin text as text, links only to https through the opener, and pictures only from public https", async () => {
    const { page, errors, pictures } = await draw(col(
      { type: "text", text: "<img src=x onerror=alert(1)>" },
      { type: "markdown", text: "**<b>x</b>** and [x](https://example.com) and [y](http://x.com)" },
      { type: "link", url: "http://x.com", label: "plain" },
      ...["http://x.com/a.png", "https://u:p@x.com/a.png", "https://localhost/a.png", "https://192.168.1.1/a.png", "https://[::1]/a.png"]
        .map((src, i) => ({ type: "image", src, alt: `alt ${i}` })),
      { type: "avatar", src: "https://10.1.2.3/a.png", name: "@robin_vale" },
    ));
    await expect(page.locator("p.ui-text").first().innerText()).resolves.toBe("<img src=x onerror=alert(1)>");
    await expect(page.locator(".ui-markdown strong").innerText()).resolves.toBe("<b>x</b>");
    await expect(page.locator(".ui-view img").count()).resolves.toBe(0);
    await expect(page.locator(".ui-view b").count()).resolves.toBe(0);
    await expect(page.locator(".ui-nolink", { hasText: "plain" }).getAttribute("title")).resolves.toBe("Only https links can be opened");
    await expect(page.locator(".ui-nolink", { hasText: "y" }).getAttribute("title")).resolves.toBe("Only https links can be opened");
    for (let i = 0; i < 5; i++) await expect(page.getByText(`alt ${i}`).count()).resolves.toBe(1);
    await expect(page.locator(".ui-avatar.initials").innerText()).resolves.toBe("RV");
    await page.getByRole("button", { name: "x (opens in your browser)" }).click();
    expect(await opened(page)).toEqual(["https://example.com/"]);
    expect(page.url()).toMatch(/\/$/);
    expect(pictures).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("keeps identities: hidden children take no slot, a collapse stays open when a node is appended", async () => {
    const tree = (extra: unknown[]) => col(
      { type: "text", text: "one", hidden: true },
      { type: "collapse", title: "More", children: [{ type: "text", text: "inside" }] },
      ...extra,
    );
    const { page, errors } = await draw(tree([]));
    await page.getByRole("button", { name: "More" }).click();
    await redraw(page, tree([{ type: "collapse", title: "Second" }]));
    await expect(page.getByRole("button", { name: "More" }).getAttribute("aria-expanded")).resolves.toBe("true");
    await redraw(page, { ...tree([]), children: [{ type: "collapse", title: "More" }, { type: "collapse", title: "Other" }] });
    await expect(page.getByRole("button", { name: "More" }).getAttribute("aria-expanded")).resolves.toBe("true");
    // The hidden text moved before the collapse: no slot taken, so the collapse keeps its state.
    expect(errors).toEqual([]);
  });

  it("sends each event as one plugin_ui_event with the record, or the override's alone", async () => {
    const tree = col(
      { type: "collapse", title: "Tog", name: "panel", on_toggle: { $h: "cb7" } },
      { type: "chip", text: "gg", on_remove: { $h: "cb8" }, name: "chip1" },
      { type: "tabs", name: "where", on_change: { $h: "cb9" }, value: "nope", children: [{ type: "tab", label: "A", id: "a", children: [{ type: "text", text: "in a" }] }, { type: "tab", label: "Hidden", hidden: true }, { type: "tab", label: "B", id: 2 }] },
    );
    const { page, errors } = await draw(tree);
    await expect(page.getByRole("tab", { name: "A" }).getAttribute("aria-selected")).resolves.toBe("true");
    await expect(page.getByRole("tab").count()).resolves.toBe(2);
    await page.getByRole("button", { name: "Tog" }).click();
    await page.getByRole("button", { name: "Remove gg" }).click();
    await page.getByRole("tab", { name: "B" }).click();
    expect(await sent(page)).toEqual([
      { plugin: "demo", surface: "window:main", handler: "cb7", record: { value: true, values: {}, name: "panel" } },
      { plugin: "demo", surface: "window:main", handler: "cb8", record: { value: "gg", values: {}, name: "chip1" } },
      { plugin: "demo", surface: "window:main", handler: "cb9", record: { value: "2", values: {}, name: "where" } },
    ]);
    const o = await draw(tree, { override: true });
    await o.page.getByRole("button", { name: "Tog" }).click();
    expect(await sent(o.page)).toEqual([{ override: "cb7", record: { value: true, values: {}, name: "panel" } }]);
    expect([...errors, ...o.errors]).toEqual([]);
  });

  it("shows a passed countdown as its done text, else 0:00", async () => {
    const { page, errors } = await draw(col(
      { type: "countdown", to: 1000, done_text: "Go!" },
      { type: "countdown", to: 1000 },
      { type: "timer", from: Date.now() - 65_000, format: "mm:ss" },
    ));
    const timers = page.getByRole("timer");
    await expect(timers.nth(0).innerText()).resolves.toBe("Go!");
    await expect(timers.nth(1).innerText()).resolves.toBe("0:00");
    await expect(timers.nth(2).innerText()).resolves.toMatch(/^01:0\d$/);
    expect(errors).toEqual([]);
  });

  it("draws the gallery at the default and the smallest window size in both themes", async () => {
    const dir = process.env.HX_SHOTS;
    for (const dark of [false, true]) {
      for (const size of [{ width: 420, height: 520 }, { width: 200, height: 520 }]) {
        const { page, errors } = await draw(GALLERY, { dark, size });
        const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
        expect(overflow).toBe(0);
        if (dir) {
          mkdirSync(dir, { recursive: true });
          await page.screenshot({ path: join(dir, `gallery-${dark ? "dark" : "light"}-${size.width}.png`), fullPage: true, animations: "disabled" });
        }
        expect(errors).toEqual([]);
      }
    }
  });
});
