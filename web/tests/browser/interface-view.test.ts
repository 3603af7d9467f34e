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
const TYPES = ("avatar badge button callout card center chart chat checkbox chip code collapse color column copy countdown date divider empty gauge grid group heading hotkey icon " +
  "image input kanban kbd link list markdown menu multiselect number pagination popover progress properties quote radio range rating row scroll search segmented select skeleton " +
  "slider sortable spacer sparkline spinner split stat status steps switch tab table tabs tags text textarea time timeline timer toolbar tree").split(" ");
const PROPS = ("align alt amount amount_text author autofocus bold checked cite color columns compact confirm count current danger delta description direction disabled divider " +
  "done_text empty filter filter_placeholder format from gap grow headline height hi hint icon id items justify kind label labels level lines lo max max_height messages min " +
  "min_width mono muted name on_change on_click on_remove on_row_click on_select on_toggle open options padding page page_size pages panel_width placeholder pulse ratio rounded " +
  "rows secret selectable selected series size sortable src step steps stream suffix text time title to tone tooltip trend ts url value values variant width wrap").split(" ");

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
      ...["line", "bar", "area", "donut"].map((kind) => ({ type: "chart", kind, labels: ["a", "b", "c"], series: [[-1e308, 1e308, 5e-324]] })),
      { type: "sparkline", values: [-1e308, 1e308] },
      { type: "gauge", value: 1e308, size: -1e308 },
    ));
    await expect(page.getByText("Unknown element “foo”").count()).resolves.toBe(1);
    await expect(page.getByText(`Unknown element “${"x".repeat(30)}”`).count()).resolves.toBe(1);
    await expect(page.getByText("Unknown element “__proto__”").count()).resolves.toBe(1);
    await expect(page.locator("h2", { hasText: "Five" }).count()).resolves.toBe(1);
    await expect(page.locator(".ui-timeline li").count()).resolves.toBe(2);
    // A NaN width is no width at all.
    await expect(page.locator('[data-ui="text"]').first().evaluate((e: HTMLElement) => e.style.width)).resolves.toBe("");
    expect(errors).toEqual([]);
  });

  it("draws every type with every property set to a hostile value, without an error or a picture", async () => {
    const { page, errors, pictures } = await draw(null);
    const failed = await page.evaluate(({ types, names }) => {
      const w = window as unknown as { __draw: (t: unknown) => void; __timed: (f: () => void) => number[] };
      const hostile: (() => unknown)[] = [
        () => NaN, () => -1e308, () => "x".repeat(50_000), () => "\ud800a\udfff", () => ({}), () => [NaN, null, {}, [], "a", 1e308],
        () => ({ "1": "a", "999999": { id: 1, label: 2 } }), () => "javascript:alert(1)", () => "data:image/png;base64,AAAA",
        () => ({ $h: 5 }), () => JSON.parse('{"__proto__":{"polluted":1},"1":"x"}'), () => "https://192.168.1.1/a.png",
        () => Array.from({ length: 600 }, (_, i) => ({ id: i % 7, label: i, value: i, items: [i], title: i, text: "t" + i, children: [{ id: i }] })),
      ];
      const out: string[] = [];
      for (const type of types) for (const make of hostile) {
        const node: Record<string, unknown> = {};
        for (const p of names) node[p] = make();
        Object.assign(node, { type, hidden: false, key: undefined, children: [{ type: "text", text: "kid" }, { type }, 5, null] });
        w.__timed(() => w.__draw({ type: "column", children: [node] }));
        if (!document.querySelector(".ui-view")) out.push(`${type} ${hostile.indexOf(make)} ${(window as unknown as { __errors: string[] }).__errors.at(-1)}`);
      }
      return [...out, ...("polluted" in {} ? ["polluted"] : [])];
    }, { types: TYPES, names: PROPS });
    expect(failed).toEqual([]);
    expect(pictures).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("fills a table drawn first without rows", async () => {
    const table = (rows: unknown[]) => col({ type: "table", rows, empty: "No rows yet" });
    const { page, errors } = await draw(table([]));
    await expect(page.getByText("No rows yet").count()).resolves.toBe(1);
    await redraw(page, table([{ id: 1, name: "Robin" }]));
    await expect(page.getByRole("cell", { name: "Robin" }).count()).resolves.toBe(1);
    expect(errors).toEqual([]);
  });

  it("draws a tree nested thousands deep down to its 64th level, without failing", async () => {
    const { page, errors } = await draw(null);
    // Built in the page: a tree this deep is too deep to pass in.
    await page.evaluate(() => {
      let deep: unknown = { type: "text", text: "bottom" };
      for (let i = 0; i < 3000; i++) deep = { type: ["column", "row", "card", "group", "scroll", "center"][i % 6], children: [deep, { type: "text", text: `level ${3000 - i}` }] };
      (window as unknown as { __draw: (t: unknown) => void }).__draw(deep);
    });
    await page.getByText("level 1", { exact: true }).waitFor();
    await expect(page.getByText("level 64", { exact: true }).count()).resolves.toBe(0);
    await expect(page.getByText("level 63", { exact: true }).count()).resolves.toBe(1);
    await expect(page.getByText("bottom").count()).resolves.toBe(0);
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
      { type: "chat", messages: { "1": { id: "m1", kind: "super_chat", text: "<b>hi</b>", color: "#ffca28", amount_text: "$5.00", author: { name: "Ana", avatar: "https://192.168.0.9/a.png", member_badge: "http://x.com/b.png" } }, "3": { text: "later" } } },
      { type: "chat", messages: [], empty: "Quiet here" },
    ));
    await expect(page.locator("p.ui-text").first().innerText()).resolves.toBe("<img src=x onerror=alert(1)>");
    await expect(page.locator(".ui-markdown strong").innerText()).resolves.toBe("<b>x</b>");
    await expect(page.locator(".ui-view img").count()).resolves.toBe(0);
    await expect(page.locator(".ui-view b").count()).resolves.toBe(0);
    await expect(page.locator(".ui-nolink", { hasText: "plain" }).getAttribute("title")).resolves.toBe("Only https links can be opened");
    await expect(page.locator(".ui-nolink", { hasText: "y" }).getAttribute("title")).resolves.toBe("Only https links can be opened");
    for (let i = 0; i < 5; i++) await expect(page.getByText(`alt ${i}`).count()).resolves.toBe(1);
    await expect(page.locator(".ui-avatar.initials").innerText()).resolves.toBe("RV");
    await expect(page.locator(".ui-chat").first().getByText("<b>hi</b>").count()).resolves.toBe(1);
    await expect(page.locator(".ui-chat").first().getByText("later").count()).resolves.toBe(1);
    await expect(page.getByText("Quiet here").count()).resolves.toBe(1);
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

  it("draws a keyed node anew when its type changes under the same key", async () => {
    const { page, errors } = await draw(col({ type: "button", key: "k", label: "Press" }, { type: "text", text: "after" }));
    await redraw(page, col({ type: "text", key: "k", text: "Now a text" }, { type: "text", text: "after" }));
    await expect(page.getByText("Now a text").count()).resolves.toBe(1);
    await redraw(page, col({ type: "collapse", key: "k", title: "Now a collapse" }, { type: "text", text: "after" }));
    await expect(page.getByRole("button", { name: "Now a collapse" }).count()).resolves.toBe(1);
    expect(errors).toEqual([]);
  });

  it("draws a node anew when it changes between types that keep state, under a key, in a split or as the root", async () => {
    const after = { type: "text", text: "after" };
    const { page, errors } = await draw(col({ type: "collapse", key: "k", title: "Open one", open: true, children: [after] }, after));
    // The collapse's open state must not become the button's question, nor the button's hooks the collapse's.
    await redraw(page, col({ type: "button", key: "k", label: "Delete", confirm: "Sure?" }, after));
    await expect(page.locator(".ui-modal").count()).resolves.toBe(0);
    await redraw(page, col({ type: "collapse", key: "k", title: "Closed one" }, after));
    await expect(page.getByRole("button", { name: "Closed one" }).getAttribute("aria-expanded")).resolves.toBe("false");
    await redraw(page, { type: "split", children: [{ type: "collapse", title: "Left", open: true }, after] });
    await redraw(page, { type: "split", children: [{ type: "tabs", children: [{ type: "tab", label: "Tab one" }] }, after] });
    await expect(page.getByRole("tab", { name: "Tab one" }).count()).resolves.toBe(1);
    await redraw(page, { type: "collapse", title: "Root", open: true });
    await redraw(page, { type: "tabs", children: [{ type: "tab", label: "Root tab" }] });
    await expect(page.getByRole("tab", { name: "Root tab" }).count()).resolves.toBe(1);
    expect(errors).toEqual([]);
  });

  it("keeps a named value when the element that holds it is drawn anew under the same name", async () => {
    const tree = (held: unknown) => col(held, { type: "button", label: "Send", on_click: { $h: "c" } });
    const { page, errors } = await draw(tree({ type: "input", key: "a", name: "q", value: "first" }));
    await redraw(page, tree({ type: "input", key: "b", name: "q", value: "second" }));
    await redraw(page, tree({ type: "textarea", key: "b", name: "q", value: "third" }));
    await page.getByRole("button", { name: "Send" }).click();
    await expect(sent(page).then((ev) => ev.map((e) => e.record.values))).resolves.toEqual([{ q: "third" }]);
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
    const tree = (from: number) => col(
      { type: "countdown", to: 1000, done_text: "Go!" },
      { type: "countdown", to: 1000 },
      { type: "timer", from, format: "mm:ss" },
    );
    const { page, errors } = await draw(tree(0));
    // The timer's start is read on the page's own clock, however long the page took to open.
    const started = Date.now();
    await page.evaluate((t) => {
      const w = window as unknown as { __draw: (t: unknown) => void };
      const timer = (t.children as Record<string, unknown>[])[2];
      w.__draw({ ...t, children: [...(t.children as unknown[]).slice(0, 2), { ...timer, from: Date.now() - 65_000 }] });
    }, tree(0) as { children: unknown[] });
    const timers = page.getByRole("timer");
    await expect(timers.nth(0).innerText()).resolves.toBe("Go!");
    await expect(timers.nth(1).innerText()).resolves.toBe("0:00");
    // The timer counts from 1:05 on by as long as the page took to draw and be read.
    const shown = await timers.nth(2).innerText();
    const waited = Math.ceil((Date.now() - started) / 1000);
    expect(shown).toMatch(/^\d\d:\d\d$/);
    const [m, sec] = shown.split(":").map(Number);
    expect(m * 60 + sec).toBeGreaterThanOrEqual(65);
    expect(m * 60 + sec).toBeLessThanOrEqual(65 + waited);
    expect(errors).toEqual([]);
  });

  it("sends an input's change once, 250 ms after the last key, and Enter at once", async () => {
    const { page, errors } = await draw(col({ type: "input", name: "q", label: "Q", on_change: { $h: "c" }, on_submit: { $h: "s" } }, { type: "text", text: "after" }));
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const box = page.getByLabel("Q");
    await box.pressSequentially("ab");
    await page.clock.runFor(200);
    await box.press("c");
    await page.clock.runFor(249);
    expect(await sent(page)).toEqual([]);
    await box.press("Enter");
    expect((await sent(page)).map((e) => [e.handler, e.record.value])).toEqual([["s", "abc"]]);
    await page.clock.runFor(1);
    await page.clock.runFor(1000);
    expect((await sent(page)).map((e) => [e.handler, e.record.value, e.record.values])).toEqual([["s", "abc", { q: "abc" }], ["c", "abc", { q: "abc" }]]);
    // The input keeps its text when a node is appended to the tree.
    await redraw(page, col({ type: "input", name: "q", label: "Q" }, { type: "text", text: "after" }, { type: "text", text: "more" }));
    await expect(box.inputValue()).resolves.toBe("abc");
    expect(errors).toEqual([]);
  });

  it("selects, numbers, tags, hotkeys and confirms follow their rules", async () => {
    const { page, errors } = await draw(col(
      { type: "select", label: "Three", options: [1, 2, 3], value: 3, name: "three" },
      { type: "select", label: "None", options: ["a"] },
      { type: "number", label: "N", min: 10, max: 1, step: 0.25, name: "n" },
      { type: "tags", label: "T", name: "t", on_change: { $h: "tags" } },
      { type: "hotkey", label: "H", name: "h", on_change: { $h: "hk" } },
      { type: "button", label: "Wipe", confirm: "Wipe it all?", on_click: { $h: "wipe" } },
      { type: "segmented", options: ["x", "y"], value: "z", name: "seg" },
    ));
    await expect(page.getByLabel("Three").inputValue()).resolves.toBe("3");
    await expect(page.getByLabel("None").evaluate((s: HTMLSelectElement) => s.selectedOptions[0].textContent)).resolves.toBe("Choose…");
    const n = page.getByLabel("N", { exact: true });
    await n.fill("1.3");
    await expect(n.inputValue()).resolves.toBe("1.3");
    await n.press("ArrowUp");
    await expect(n.inputValue()).resolves.toBe("1.55");
    const t = page.getByLabel("T", { exact: true });
    await t.pressSequentially("a,b,A,");
    await expect(page.locator(".ui-tags .ui-chip").allInnerTexts()).resolves.toEqual(["a", "b"]);
    const h = page.getByRole("button", { name: "H", exact: true });
    await h.click();
    await h.press("KeyA");
    await expect(page.getByRole("alert").innerText()).resolves.toBe("Add Ctrl or Alt to it: on its own (or with Shift) you couldn't type it anywhere else.");
    await h.press("F5");
    await expect(h.innerText()).resolves.toBe("F5");
    await page.getByRole("button", { name: "Wipe" }).click();
    await expect(page.getByRole("alertdialog").innerText()).resolves.toContain("Confirm or cancel.");
    await page.getByRole("button", { name: "Cancel" }).click();
    await expect(page.getByRole("alertdialog").count()).resolves.toBe(0);
    await expect(page.getByRole("radio", { name: "x" }).getAttribute("aria-checked")).resolves.toBe("true");
    const events = await sent(page);
    expect(events.map((e) => [e.handler, e.record.value])).toEqual([["tags", ["a"]], ["tags", ["a", "b"]], ["hk", "F5"]]);
    expect(events[2].record.values).toEqual({ three: "3", n: 1.55, t: ["a", "b"], h: "F5", seg: "x" });
    await page.getByRole("button", { name: "Wipe" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Wipe" }).click();
    expect((await sent(page)).map((e) => e.handler).at(-1)).toBe("wipe");
    expect(errors).toEqual([]);
  });

  it("tables filter, select and page; boards and lists move by keys; charts draw their ticks and slices", async () => {
    const rows = Array.from({ length: 12 }, (_, i) => ({ id: i < 2 ? "dup" : `r${i}`, name: `Name ${i}`, n: i }));
    const { page, errors } = await draw(col(
      { type: "table", rows, columns: ["name", "n"], filter: true, selectable: true, page_size: 5, name: "tbl", on_select: { $h: "sel" } },
      { type: "kanban", name: "board", on_change: { $h: "kb" }, columns: [{ id: "a", title: "A", items: ["c1", "c2"] }, { id: "b", title: "B", items: [] }] },
      { type: "sortable", name: "order", on_change: { $h: "so" }, items: ["x", "y"] },
      { type: "chart", kind: "line", labels: ["a", "b"], series: [[0, 730]], label: "Line" },
      { type: "chart", kind: "bar", labels: ["a"], series: [[1500]], label: "Bars" },
      { type: "chart", kind: "pie", series: [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]], label: "Pie" },
    ));
    await expect(page.getByText("1–5 of 12").count()).resolves.toBe(1);
    await page.getByRole("checkbox", { name: "Select row Name 1" }).check();
    const filter = page.getByLabel("Filter the rows");
    await filter.fill("zz");
    await expect(page.getByText("Nothing matches “zz”.").count()).resolves.toBe(1);
    await filter.fill("name 1");
    await page.getByRole("checkbox", { name: "Select all rows" }).check();
    await expect(page.getByText("3 selected").count()).resolves.toBe(1);
    const card = page.locator('[data-card="string:c1"]');
    await card.focus();
    await card.press("ArrowLeft");
    await card.press("ArrowRight");
    await page.getByRole("button", { name: "Move x down" }).click();
    const ev = await sent(page);
    expect(ev.map((e) => [e.handler, e.record.value])).toEqual([
      ["sel", [2]], ["sel", [2, "r10", "r11"]],
      ["kb", [{ id: "a", title: "A", items: [{ id: "c2", label: "c2" }] }, { id: "b", title: "B", items: [{ id: "c1", label: "c1" }] }]],
      ["so", ["y", "x"]],
    ]);
    expect(ev[3].record.values.tbl).toEqual([2, "r10", "r11"]);
    await expect(page.getByText("c1: B, 1 of 1").count()).resolves.toBe(1);
    const line = page.getByRole("img", { name: "Line" });
    await expect(line.locator(".ui-chart-tick").allTextContents()).resolves.toEqual(["0", "200", "400", "600", "800", "a", "b"]);
    await expect(page.getByRole("img", { name: "Bars" }).locator(".ui-chart-tick").allTextContents()).resolves.toContain("1.5K");
    const pie = page.getByRole("img", { name: "Pie" });
    await expect(pie.locator("path").count()).resolves.toBe(10);
    await expect(pie.locator(".ui-legend li").last().innerText()).resolves.toMatch(/^Other/);
    expect(errors).toEqual([]);
  });

  it("draws a chart that had no values to its width once it has some, and follows the width after", async () => {
    const chart = (series: unknown) => col({ type: "chart", labels: ["a", "b"], series });
    const { page, errors } = await draw(chart([]));
    await redraw(page, chart([[1, 2]]));
    const widths = () => page.locator(".ui-chart").evaluate((f) => [Math.round(f.getBoundingClientRect().width), Number(f.querySelector("svg")!.getAttribute("width"))]);
    await expect.poll(async () => { const [box, svg] = await widths(); return box === svg; }).toBe(true);
    await page.setViewportSize({ width: 250, height: 520 });
    await expect.poll(async () => { const [box, svg] = await widths(); return box < 250 && box === svg; }).toBe(true);
    expect(errors).toEqual([]);
  });

  it("opens menus, panels and questions of a card low on a long page over what is around them", async () => {
    const filler = Array.from({ length: 30 }, (_, i) => ({ type: "card", title: `Card ${i}`, children: [{ type: "text", text: "line\n".repeat(1 + (i % 5)) }] }));
    const { page, errors } = await draw(col(...filler,
      { type: "card", title: "Tools", children: [
        { type: "menu", label: "Actions", items: ["One", "Two", "Three", "Four"].map((label) => ({ label, on_click: { $h: "m" } })) },
        { type: "popover", label: "Details", children: [{ type: "text", text: "In the panel" }, { type: "text", text: "Its last line" }] },
        { type: "button", label: "Reset", confirm: "Reset it?" },
      ] },
      { type: "card", title: "Last", children: [] },
    ));
    // What opens is the topmost thing where it is drawn, past the card's edge too, read while the
    // cards above it may still be settling to their measured heights.
    const onTop = (name: string) => page.getByText(name, { exact: true }).evaluate((e) => {
      // Only what is inside the viewport can be hit: the menu may open below its bottom edge.
      e.scrollIntoView({ block: "nearest" });
      const r = e.getBoundingClientRect();
      return e.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    await page.getByRole("button", { name: "Actions" }).click();
    await expect.poll(() => onTop("Four")).toBe(true);
    await page.getByRole("menuitem", { name: "Four" }).click();
    await page.getByRole("button", { name: "Details" }).click();
    await expect.poll(() => onTop("Its last line")).toBe(true);
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Reset" }).click();
    const dialog = await page.getByRole("alertdialog").locator("xpath=..").evaluate((e) => { const r = e.getBoundingClientRect(); return [r.top, r.left, r.width - innerWidth, r.height - innerHeight]; });
    expect(dialog).toEqual([0, 0, 0, 0]);
    await expect.poll(() => onTop("Confirm or cancel.")).toBe(true);
    expect(errors).toEqual([]);
  });

  it("draws the gallery at the default and the smallest window size in both themes", async () => {
    const dir = process.env.HX_SHOTS;
    for (const dark of [false, true]) {
      for (const size of [{ width: 420, height: 520 }, { width: 200, height: 520 }]) {
        const { page, errors } = await draw(GALLERY, { dark, size });
        const overflow = await page.evaluate(() => {
          const edge = document.documentElement.clientWidth;
          return [...document.querySelectorAll(".ui-view *")].filter((e) => e.getBoundingClientRect().right > edge + 0.5 && !e.closest(".ui-scroll, .ui-code, .ui-tablist, .ui-kanban, .ui-table-scroll"))
            .map((e) => `${(e.closest("[data-ui]") as HTMLElement | null)?.dataset.ui} ${e.tagName} ${Math.round(e.getBoundingClientRect().right)}`);
        });
        expect(overflow).toEqual([]);
        if (dir) {
          mkdirSync(dir, { recursive: true });
          // Off-screen texts are not drawn: the whole page is put on screen for the picture (their
          // sizes settle as they are drawn).
          for (let h = 0, was = -1; h !== was; ) {
            was = h;
            h = await page.evaluate(() => document.documentElement.scrollHeight);
            await page.setViewportSize({ width: size.width, height: h });
          }
          await page.screenshot({ path: join(dir, `gallery-${dark ? "dark" : "light"}-${size.width}.png`), fullPage: true, animations: "disabled" });
          for (const card of ["Controls", "Data"]) {
            await page.locator(".ui-card", { has: page.getByRole("heading", { name: card, exact: true }) }).screenshot({ path: join(dir, `${card}-${dark ? "dark" : "light"}-${size.width}.png`), animations: "disabled" });
          }
        }
        expect(errors).toEqual([]);
      }
    }
  });
});
