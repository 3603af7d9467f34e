import { describe, expect, it } from "vitest";
import { iconName } from "../../src/plugins/ui/iconSet";
import { colour, colourOrTone, https, identities, list, picture, text, clamp, tone, callback, children } from "../../src/plugins/ui/readers";
import { inline, parseMarkdown, type Inline } from "../../src/plugins/ui/markdown";
import { combination, compact, duration, HOTKEY_REFUSED, kbdKeys, keyCap, readCombination, ticks } from "../../src/plugins/ui/format";

describe("interface readers", () => {
  it("text, number and tone fall back on anything unusable", () => {
    expect(text("abcdef", 3)).toBe("abc");
    expect(text(1.5, 10)).toBe("1.5");
    expect([text(NaN, 5), text(null, 5), text({}, 5)]).toEqual([undefined, undefined, undefined]);
    expect([clamp(5000, 40, 1200, 0), clamp(NaN, 40, 1200, 7), clamp("9", 0, 9, 1)]).toEqual([1200, 7, 1]);
    expect([tone("error"), tone("pink"), tone(undefined)]).toEqual(["error", "neutral", "neutral"]);
    expect([callback({ $h: "cb1" }), callback("cb1"), callback({ $h: 1 })]).toEqual([{ $h: "cb1" }, undefined, undefined]);
  });

  it.each([
    ["https://Example.com/a b", "https://example.com/a%20b"],
    ["http://x.com", undefined],
    ["https://u:p@x.com", undefined],
    ["https://localhost", undefined],
    ["javascript:alert(1)", undefined],
    ["https://" + "a".repeat(2000) + ".com", undefined],
  ])("https address %s", (input, want) => expect(https(input)).toBe(want));

  it.each([
    ["https://192.168.1.1/a.png", undefined],
    ["https://10.0.0.2/a.png", undefined],
    ["https://[::1]/a.png", undefined],
    ["https://[::ffff:127.0.0.1]/a.png", undefined],
    ["https://[fd00::1]/a.png", undefined],
    ["https://0x7f.0.0.1/a.png", undefined],
    ["https://127.0.0.1./a.png", undefined],
    ["https://localhost./a.png", undefined],
    ["https://cam.localhost/a.png", undefined],
    ["https://NAS.Local/a.png", undefined],
    ["https://router.lan./a.png", undefined],
    ["https://wiki.internal/a.png", undefined],
    ["https://8.8.8.8/a.png", "https://8.8.8.8/a.png"],
    ["https://cdn.example.com/a.png", "https://cdn.example.com/a.png"],
  ])("picture %s", (input, want) => expect(picture(input)).toBe(want));

  it("colours: 3 digits doubled and lower-cased; tones and muted as tone colours", () => {
    expect([colour("#AbC"), colour("#A1B2C3"), colour("red"), colour("#12345")]).toEqual(["#aabbcc", "#a1b2c3", undefined, undefined]);
    expect([colourOrTone("success"), colourOrTone("neutral"), colourOrTone("muted")]).toEqual(["var(--ui-tone-success)", undefined, "var(--ui-tone-muted)"]);
  });

  it("a Lua list with holes arrives as an object of positions", () => {
    expect(list({ "1": "a", "3": "b" }, 10)).toEqual(["a", undefined, "b"]);
    expect(list({ "1": "a", "01": "b" }, 10)).toEqual([]);
    expect(list({ "5": "e" }, 2)).toEqual([undefined, undefined]);
    expect(list({ __proto__: "x" }, 2)).toEqual([]);
    expect(list([1, 2, 3], 2)).toEqual([1, 2]);
  });

  it("icons by name or alias, trimmed and lower-cased", () => {
    expect([iconName(" Trash "), iconName("home"), iconName("star"), iconName("toString"), iconName("__proto__")]).toEqual(["trash-2", "house", "star", undefined, undefined]);
  });

  it("hidden children take no identity slot; keys give their own", () => {
    const kids = children({ children: [{ type: "text" }, { type: "text", hidden: true }, 3, { type: "text", key: "a" }, { type: "text" }] });
    expect(identities(kids).map((k) => k.id)).toEqual(["text#0", "k:a", "text#1"]);
  });
});

describe("markdown", () => {
  it("parses blocks: fences, headings (4–6 as 3), quotes, lists, rules", () => {
    const b = parseMarkdown("# One #\n#### Four\n```\n**x**\n```\n> q\n> > r\n- a\n  more\n- b\n3. c\n---\npara\nline");
    expect(b.map((x) => x.t)).toEqual(["h", "h", "code", "quote", "list", "list", "p"]);
    expect(b[0]).toEqual({ t: "h", level: 1, c: [{ t: "text", v: "One" }] });
    expect(b[1]).toMatchObject({ level: 3 });
    expect(b[2]).toEqual({ t: "code", v: "**x**" });
    expect(b[5]).toMatchObject({ ordered: true, start: 3 });
    expect((b[4] as { items: unknown[] }).items).toHaveLength(2);
  });

  it("keeps HTML as characters and links only to https", () => {
    expect(inline("**<b>x</b>**")).toEqual([{ t: "strong", c: [{ t: "text", v: "<b>x</b>" }] }]);
    expect(inline("[x](https://example.com)")).toEqual([{ t: "link", c: [{ t: "text", v: "x" }], url: "https://example.com/", label: "x" }]);
    expect(inline("[x](http://x.com)")[0]).toMatchObject({ t: "link", url: undefined });
    expect(inline("see https://example.com/a_(b).")).toEqual([
      { t: "text", v: "see " }, { t: "link", c: [{ t: "text", v: "https://example.com/a_(b)" }], url: "https://example.com/a_(b)", label: "https://example.com/a_(b)" }, { t: "text", v: "." },
    ]);
    expect(inline("\\*no\\* `` a ` b `` snake_case_word")).toEqual([
      { t: "text", v: "*no* " }, { t: "code", v: "a ` b" }, { t: "text", v: " snake_case_word" },
    ]);
  });

  it("reads hostile texts whole: no link inside a link, unclosed marks stay characters", () => {
    // Each level of nested links used to be read twice, so 40 levels never finished.
    const nested = "[".repeat(40) + "x" + "](https://a.example)".repeat(40);
    const links = (xs: Inline[]): number => Math.max(0, ...xs.map((x) => ("c" in x ? (x.t === "link" ? 1 : 0) + links(x.c) : 0)));
    expect(links(inline(nested))).toBe(1);
    expect(links(inline("[see https://example.com/a](https://example.com/b)"))).toBe(1);
    expect(inline("[**bold** `code`](https://example.com)")[0]).toMatchObject({ t: "link", label: "bold code" });
    for (const src of ["[".repeat(20_000), "_a ".repeat(6_600), "`a".repeat(10_000)]) {
      const blocks = parseMarkdown(src);
      expect(blocks.flatMap((b) => (b.t === "p" ? b.c : [])).map((x) => (x.t === "text" || x.t === "code" ? x.v : "")).join("").length).toBeGreaterThan(0);
    }
    expect(parseMarkdown("[".repeat(20_000))).toEqual([{ t: "p", c: [{ t: "text", v: "[".repeat(20_000) }] }]);
  });
});

describe("numbers, times and keys", () => {
  it.each([
    [0, 730, [0, 200, 400, 600, 800]],
    [-5, 12, [-5, 0, 5, 10, 15]],
    [0, 0, [0, 0.25, 0.5, 0.75, 1]],
  ])("ticks over %s–%s", (lo, hi, want) => expect(ticks(lo, hi)).toEqual(want));

  it("ticks over the widest ranges stay finite numbers", () => {
    for (const [lo, hi] of [[-1e308, 1e308], [0, Number.MAX_VALUE], [-Number.MAX_VALUE, 0], [5e-324, 1e-323]]) {
      const t = ticks(lo, hi);
      expect(t.length).toBeGreaterThan(1);
      expect(t.every(Number.isFinite)).toBe(true);
    }
  });

  it("compact labels", () => {
    expect([compact(1500), compact(2_000_000), compact(3.456), compact(1_250_000_000), compact(999)]).toEqual(["1.5K", "2M", "3.46", "1.3B", "999"]);
  });

  it("timer texts", () => {
    expect([duration(0, undefined), duration(65, undefined), duration(3661, undefined), duration(90061, undefined), duration(65, "hh:mm:ss"), duration(3700, "mm:ss")])
      .toEqual(["0:00", "1:05", "1:01:01", "1d 01:01:01", "00:01:05", "61:40"]);
  });

  it("key caps and combinations", () => {
    expect(kbdKeys("Ctrl+Shift+KeyK")).toEqual(["Ctrl", "Shift", "K"]);
    expect(kbdKeys("Ctrl++")).toEqual(["Ctrl", "+"]);
    expect([keyCap("Super"), keyCap("Digit1"), keyCap("Numpad4"), keyCap("ArrowUp"), keyCap("Slash")]).toEqual(["Win", "1", "Num 4", "↑", "/"]);
    const k = (code: string, mods: Partial<{ ctrl: boolean; alt: boolean; shift: boolean; meta: boolean }> = {}) =>
      combination({ ctrl: false, alt: false, shift: false, meta: false, code, ...mods });
    expect(k("KeyA")).toEqual({ ok: false, error: HOTKEY_REFUSED });
    expect(k("KeyA", { shift: true })).toEqual({ ok: false, error: HOTKEY_REFUSED });
    expect(k("F5")).toEqual({ ok: true, value: "F5" });
    expect(k("KeyK", { ctrl: true, shift: true })).toEqual({ ok: true, value: "Ctrl+Shift+KeyK" });
    expect(k("ShiftLeft", { shift: true })).toBeNull();
    expect([readCombination("Ctrl+KeyA"), readCombination("Alt+Ctrl+KeyA"), readCombination("Ctrl+Foo"), readCombination(3)]).toEqual(["Ctrl+KeyA", "", "", ""]);
  });
});

describe("control rules", async () => {
  const { addTags, pageWindow, parseTyped, readTime } = await import("../../src/plugins/ui/controls");
  it("tags: split, trimmed, cut, no repeats in any case, at most max", () => {
    expect(addTags([], "a,b,A", 20)).toEqual(["a", "b"]);
    expect(addTags(["x"], " y \n" + "z".repeat(70) + ",,w", 3)).toEqual(["x", "y", "z".repeat(60)]);
  });
  it.each([
    [5, 3, [1, 2, 3, 4, 5]],
    [20, 1, [1, 2, 3, 4, 5, "gap", 20]],
    [20, 10, [1, "gap", 9, 10, 11, "gap", 20]],
    [20, 19, [1, "gap", 16, 17, 18, 19, 20]],
  ])("pages of %s at %s", (pages, page, want) => expect(pageWindow(pages, page)).toEqual(want));
  it("typed numbers and times", () => {
    expect([parseTyped("1,5"), parseTyped("2e3"), parseTyped("0x10"), parseTyped("1.2.3"), parseTyped(" -.5 ")]).toEqual([1.5, 2000, undefined, undefined, -0.5]);
    expect([readTime("9:05"), readTime("23:59:59"), readTime("24:00"), readTime("12:60"), readTime(5)]).toEqual(["09:05", "23:59", "", "", ""]);
  });
});

describe("data views", async () => {
  const m = await import("../../src/plugins/ui/dataModel");
  it("table rows: columns from the first row, duplicate ids take their position, cells as text", () => {
    const rows = [{ id: "a", n: 1, x: null }, { id: "a", n: { deep: true }, x: "t" }, ["p", "q"]];
    const cols = m.tableColumns(undefined, rows);
    expect(cols.map((c) => c.key)).toEqual(["id", "n", "x"]);
    expect(m.tableRows(rows, cols).map((r) => [r.id, r.cells])).toEqual([["a", ["a", "1", ""]], [2, ["a", '{"deep":true}', "t"]], [3, ["", "", ""]]]);
    expect(m.tableColumns(undefined, [["x", "y"]])).toEqual([{ key: "0", label: undefined }, { key: "1", label: undefined }]);
    const clash = m.tableRows([{ id: 2 }, { id: 2 }, { id: 2 }], [{ key: "id", label: "id" }]);
    expect(clash.map((r) => r.id)).toEqual([2, "row-2", 3]);
  });
  it("sorting: numbers first, then texts by natural order without case, empty last both ways, stable", () => {
    const rows = ["b10", "", "B2", "7", "a", "10"].map((c, i) => ({ id: i, cells: [c], raw: null }));
    expect(m.sortRows(rows, 0, "asc").map((r) => r.cells[0])).toEqual(["7", "10", "a", "B2", "b10", ""]);
    expect(m.sortRows(rows, 0, "desc").map((r) => r.cells[0])).toEqual(["b10", "B2", "a", "10", "7", ""]);
  });
  it("filtering drops accents and case and needs every word", () => {
    const rows = [["Émile", "Gold"], ["Ana", "Silver"]].map((cells, i) => ({ id: i, cells, raw: null }));
    expect(m.filterRows(rows, "emile GOLD").map((r) => r.id)).toEqual([0]);
    expect(m.filterRows(rows, "zz")).toEqual([]);
  });
  it("kanban keys: left from the first column stays; right keeps the position", () => {
    const b = m.board([{ id: "a", items: ["1", "2"] }, { id: "b", items: ["3"] }, { id: "a", items: ["x"] }, { id: "c", items: ["1"] }]);
    expect(b.map((c) => [c.id, c.items.map((i) => i.id)])).toEqual([["a", ["1", "2"]], ["b", ["3"]], ["c", []]]);
    expect(m.moveCard(b, "1", "left")).toBeNull();
    expect(m.moveCard(b, "1", "up")).toBeNull();
    expect(m.moveCard(b, "2", "right")!.map((c) => c.items.map((i) => i.id))).toEqual([["1"], ["3", "2"], []]);
  });
  it("pie: twelve values give ten slices, the last Other; shares", () => {
    const s = m.pieSlices([], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    expect(s).toHaveLength(10);
    expect(s[9]).toMatchObject({ label: "Other", value: 1 + 2 + 3 });
    expect(s[0]).toMatchObject({ label: "Item 12", value: 12 });
    expect([m.share(1, 3), m.share(1, 20), m.share(1, 1000)]).toEqual(["33%", "5.0%", "0.1%"]);
  });
  it("tree: no repeated ids, at most 8 levels", () => {
    let deep: Record<string, unknown> = { id: "leaf" };
    for (let i = 9; i >= 0; i--) deep = { id: `d${i}`, children: [deep] };
    const items = m.treeItems([deep, { id: "d3" }, { label: "no id" }]);
    expect(items).toHaveLength(1);
    let depth = 0;
    for (let it = items[0]; it.kids.length; it = it.kids[0]) depth++;
    expect(depth).toBe(7);
  });
});

describe("redraws", async () => {
  const { reuse } = await import("../../src/plugins/ui/view");
  it("keeps the objects of the parts that did not change, keys like __proto__ as data", () => {
    const a = JSON.parse('{"type":"column","children":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"__proto__":{"x":1}}');
    const b = JSON.parse('{"type":"column","children":[{"type":"text","text":"a"},{"type":"text","text":"c"}],"__proto__":{"x":1}}');
    const r = reuse(a, b) as { children: unknown[]; __proto__: unknown };
    expect(r).not.toBe(a);
    expect(r.children[0]).toBe(a.children[0]);
    expect(r.children[1]).toEqual(b.children[1]);
    expect(Object.getPrototypeOf(r)).toBe(Object.prototype);
    expect(Object.hasOwn(r, "__proto__")).toBe(true);
    expect(reuse(a, JSON.parse(JSON.stringify(a)))).toBe(a);
    expect(reuse([NaN], [NaN])).toEqual([NaN]);
  });
  it("cuts a new tree's nodes below the 64th level in the same walk, and keeps a cut tree drawn again", async () => {
    const { levels } = await import("../../src/plugins/ui/view");
    const deep = (bottom: string) => {
      let t: unknown = { type: "text", text: bottom };
      for (let i = 0; i < 100; i++) t = { type: "column", gap: i, children: [t, { type: "text", text: `level ${100 - i}` }] };
      return t;
    };
    const first = reuse(null, deep("a"), 1);
    expect(first).toEqual(levels(deep("a")));
    expect(JSON.stringify(first)).not.toContain("level 64");
    expect(JSON.stringify(first)).toContain("level 63");
    // Only the cut part changed: the same tree is kept whole.
    expect(reuse(first, deep("b"), 1)).toBe(first);
    const flat = { type: "row", children: [{ type: "text", text: "x" }] };
    expect(reuse(first, flat, 1)).toBe(flat);
  });
});

describe("keys of drawn children", async () => {
  const { drawKey } = await import("../../src/plugins/ui/view");
  it("differ for every pair of identity and type, whatever the keys and types hold", () => {
    const nodes = [{ type: "k:x" }, { type: "text", key: "x#0" }, { type: "text", key: "x" }, { type: "button", key: "x" }, { type: "t", key: "x1" }, { type: "1t", key: "x" }, { type: "x#0" }];
    const keys = nodes.flatMap((n) => identities(children({ children: [n] })).map(({ node, id }) => drawKey(node, id)));
    expect(new Set(keys).size).toBe(nodes.length);
    // The same node drawn again gets the same key.
    expect(drawKey({ type: "text", key: "x" }, "k:x")).toBe(keys[2]);
  });
});

describe("people and chat lines", async () => {
  const { initials } = await import("../../src/plugins/ui/display");
  const { chatLine, inkOn } = await import("../../src/plugins/ui/chat");
  it.each([["@robin_vale", "RV"], ["#chat", "CH"], ["zoë", "ZO"], ["", "?"], ["a.b-c", "AB"]])("initials of %s", (name, want) => expect(initials(name)).toBe(want));
  it("chat lines: kinds, names, colours and only public https pictures", () => {
    const l = chatLine({ kind: "gift_received", color: "#FFCA28", author: { avatar: "https://[fe80::1]/a.png", member_badge: "https://yt3.ggpht.com/b.png", is_mod: true } }, 4)!;
    expect([l.id, l.kind, l.author.name, l.author.avatar, l.author.memberBadge, l.author.moderator, l.color, l.textColor])
      .toEqual(["line-5", "giftReceived", "Someone", null, "https://yt3.ggpht.com/b.png", true, "#ffca28", "#000000"]);
    expect([inkOn("#1e88e5"), inkOn("#ffffff"), chatLine({ kind: "odd" }, 0)!.kind, chatLine(7, 0)]).toEqual(["#ffffff", "#000000", "text", null]);
  });
});
