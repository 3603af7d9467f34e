// The places plugins fill, read from interface entries: window labels, section records and their
// order as the streamer keeps it, sidebar pages with their tabs, and the layout store's checks.
import { describe, expect, it } from "vitest";
import {
  dialogButtons, dropTarget, edgeScroll, pageGroups, pluginPage, savedOrder, sectionOrder, sectionRecords, splitWindowLabel, type Box,
} from "../../src/plugins/places";
import { createLayoutStore, LAYOUT_KEY, readLayout } from "../../src/plugins/layout";
import type { PluginUiEntry } from "../../src/shell/pluginUi";

const entry = (plugin: string, target: string, meta: Record<string, unknown> = {}, tree: unknown = { type: "text" }): PluginUiEntry =>
  ({ plugin, target, tree, meta });

describe("plugin window labels", () => {
  it.each([
    ["plugin__demo__main", { plugin: "demo", key: "main" }],
    ["plugin__my-quiz__w_2", { plugin: "my-quiz", key: "w_2" }],
    ["plugin__a__b__c", { plugin: "a", key: "b__c" }],
    ["plugin____main", null],
    ["plugin__Demo__main", null],
    ["plugin__demo__", null],
    ["plugin__demo__Main", null],
    ["main", null],
    ["plugin_demo__main", null],
  ])("%s", (label, owner) => expect(splitWindowLabel(label)).toEqual(owner));
});

describe("Dashboard sections", () => {
  it("reads titles, names, sizes and heights, in plugin then key order", () => {
    const records = sectionRecords([
      entry("zeta", "panel:a", { title: "  Scores  ", pluginName: "Zeta", size: "full", height: 300.5 }),
      entry("alpha", "panel:b", { height: Infinity, size: "wide" }),
      entry("alpha", "panel:a", { height: 5, pluginName: "x".repeat(70) }),
      entry("alpha", "panel:gone", {}, null),
      entry("alpha", "window:w1"),
    ]);
    expect(records.map((r) => [r.key, r.title, r.size, r.height])).toEqual([
      ["alpha|panel:a", "x".repeat(60), "half", 120],
      ["alpha|panel:b", "alpha", "half", 560],
      ["zeta|panel:a", "Scores", "full", 301],
    ]);
  });

  it("shows saved keys first, new sections last, and keeps hidden ones in place when saving", () => {
    const defaults = ["a|panel:1", "b|panel:1", "c|panel:1"];
    expect(sectionOrder(defaults, ["c|panel:1", "gone|panel:1", "a|panel:1"])).toEqual(["c|panel:1", "a|panel:1", "b|panel:1"]);
    // Moving back to the default order clears what is saved.
    expect(savedOrder(defaults, ["c|panel:1", "a|panel:1"], defaults)).toEqual([]);
    // b is away (its plugin removed): its place after c is kept, so it comes back there.
    const saved = savedOrder(["a|panel:1", "c|panel:1"], ["c|panel:1", "b|panel:1", "a|panel:1"], ["c|panel:1", "a|panel:1"]);
    expect(saved).toEqual(["c|panel:1", "b|panel:1", "a|panel:1"]);
    expect(sectionOrder(defaults, saved)).toEqual(["c|panel:1", "b|panel:1", "a|panel:1"]);
    // Past 200 keys the oldest hidden ones go first.
    const many = Array.from({ length: 200 }, (_, i) => `h${i}|panel:x`);
    const kept = savedOrder(["b|p", "a|p"], many, ["a|p", "b|p"]);
    expect(kept.length).toBe(200);
    expect(kept.slice(-2)).toEqual(["a|p", "b|p"]);
    expect(kept.includes("h0|panel:x") || kept.includes("h1|panel:x")).toBe(false);
  });

  it("finds the drop place within reach, by halves, never a move that changes nothing", () => {
    const order = ["a", "b", "c"];
    const boxes: Box[] = [
      { key: "a", left: 0, top: 0, width: 100, height: 100 },
      { key: "b", left: 110, top: 0, width: 100, height: 100 },
      { key: "c", left: 0, top: 110, width: 210, height: 100 },
    ];
    expect(dropTarget(order, boxes, "a", 190, 50, 210)).toEqual({ key: "b", after: true });
    expect(dropTarget(order, boxes, "a", 120, 50, 210)).toBeNull(); // before b: where a already is
    expect(dropTarget(order, boxes, "a", 100, 180, 210)).toEqual({ key: "c", after: true }); // c is wide: below
    expect(dropTarget(order, boxes, "c", 50, 50, 210)).toEqual({ key: "a", after: false });
    expect(dropTarget(order, boxes, "a", 500, 500, 210)).toBeNull();
    expect(edgeScroll(10, 0, 800)).toBe(-18);
    expect(edgeScroll(400, 0, 800)).toBe(0);
    expect(edgeScroll(800 - 64 + 30, 0, 800)).toBe(10);
  });
});

describe("dialog buttons", () => {
  it("gives one primary OK without buttons, and each button its style", () => {
    expect(dialogButtons({})).toEqual([{ id: "ok", label: "OK", style: "primary" }]);
    expect(dialogButtons({ buttons: [{ id: "no", label: "No", danger: true }, { id: "y", label: "Yes", primary: true }, { id: "m", label: "Maybe" }] }).map((b) => b.style))
      .toEqual(["danger", "primary", "outline"]);
  });
});

describe("plugin pages", () => {
  it("keeps eight valid tabs once each, and falls back for titles and icons", () => {
    const tabs = [{ id: "t1", title: "One", icon: "star" }, { id: "t1" }, { id: "a/b" }, { id: " " }, "x",
      ...Array.from({ length: 8 }, (_, i) => ({ id: `n${i}`, icon: "rocket" }))];
    const page = pluginPage(entry("quiz", "page:main", { tabs, icon: "nope", order: Number.NaN }));
    expect(page?.tabs.map((t) => t.id)).toEqual(["t1", "n0", "n1", "n2", "n3", "n4", "n5", "n6"]);
    expect(page?.tabs[1]).toEqual({ id: "n0", title: "n0", icon: null });
    expect(page).toMatchObject({ title: "main", icon: "puzzle", order: 0 });
    expect(pluginPage(entry("quiz", "page:a/b"))).toBeNull();
    expect(pluginPage(entry("quiz", "page:"))).toBeNull();
  });

  it("groups by plugin name, sorts pages by order then title with numbers, and keeps eight", () => {
    const pages = Array.from({ length: 10 }, (_, i) => entry("b-plug", `page:p${i}`, { title: `Page ${10 - i}`, pluginName: "Bee" }));
    const groups = pageGroups([
      ...pages,
      entry("a-plug", "page:x", { title: "Émile", order: 1 }),
      entry("a-plug", "page:y", { title: "emile", order: 1 }),
      entry("a-plug", "page:z", { title: "zed", order: -1 }),
    ], new Map([["a-plug", "zz Listed"]]));
    expect(groups.map((g) => g.name)).toEqual(["Bee", "zz Listed"]);
    expect(groups[0].pages.map((p) => p.title)).toEqual(["Page 1", "Page 2", "Page 3", "Page 4", "Page 5", "Page 6", "Page 7", "Page 8"]);
    expect(groups[1].pages.map((p) => p.id)).toEqual(["z", "x", "y"]);
  });
});

describe("the plugin layout store", () => {
  it("keeps only well-formed entries and survives a damaged value", () => {
    expect(readLayout("{not json")).toEqual({ closed: {}, sections: [] });
    const raw = JSON.stringify({ state: { closed: { a: true, b: false, ["x".repeat(201)]: true }, sections: ["a|p", "a|p", "nobar", 5, "b|q"] }, version: 1 });
    expect(readLayout(raw)).toEqual({ closed: { a: true }, sections: ["a|p", "b|q"] });
  });

  it("writes what it keeps under its key", () => {
    const items = new Map<string, string>();
    const store = createLayoutStore({ getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) });
    store.setSections(["a|panel:1"]);
    store.setClosed("quiz", true);
    expect(JSON.parse(items.get(LAYOUT_KEY) ?? "")).toEqual({ state: { closed: { quiz: true }, sections: ["a|panel:1"] }, version: 1 });
    expect(createLayoutStore({ getItem: (k) => items.get(k) ?? null, setItem: () => undefined }).get().closed).toEqual({ quiz: true });
  });
});
