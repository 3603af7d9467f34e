// Widget styles inside documents: the group that replaces a widget layer, how the style's layers
// fit the frame, the renamed settings, and when no replacement is made.
import { describe, expect, it } from "vitest";
import { inlineWidgetStyles, validateDocument, type Layer, type OverlayDocument, type StyleUse } from "../../src/overlay";
import { doc, layer, textLayer, type Json } from "./fixtures";

const valid = (d: Json): OverlayDocument => {
  const r = validateDocument(d);
  if (!r.ok) throw new Error(JSON.stringify(r.problems));
  return r.value;
};

// A label style of 400 × 100: a full-width card, a centred title, a badge at the right edge.
const STYLE = valid({
  schema: 1, kind: "widget", canvas: { width: 400, height: 100 },
  vars: [{ key: "title", label: "Title", type: "text", default: "Newest" }, { key: "shows", label: "Shows", type: "select", options: [{ value: "member", label: "Member" }, { value: "gift", label: "Gift" }], default: "member" }],
  layers: [
    layer("card", "shape", { shape: "rect" }, { frame: { x: 0, y: 0, w: 400, h: 100 } }),
    textLayer("title", "{{title}}: {{latest.member.name}}", { frame: { x: 150, y: 30, w: 100, h: 40 }, showIf: { key: "shows", is: "member" } }),
    layer("badge", "shape", { shape: "star" }, { frame: { x: 340, y: 10, w: 40, h: 40 } }),
  ],
});
const label = (more: Json = {}) => layer("lbl", "label", { source: "latest.gift", template: "{{name}}", fontFamily: "DejaVu Sans", fontSize: 20, textColor: "#FFFFFF" }, { frame: { x: 100, y: 50, w: 800, h: 100 }, ...more });
const use: StyleUse = { doc: STYLE, values: { title: "Latest" }, images: {} };

describe("widget styles inside documents", () => {
  it("replaces the layer by a group at its frame holding the style, fitted and renamed", () => {
    const d = valid(doc([textLayer("before", "x"), label(), textLayer("after", "y")], { vars: [{ key: "title", label: "Mine", type: "text", default: "" }] }));
    const r = inlineWidgetStyles(d, { title: "own" }, {}, () => use);
    const byId = new Map(r.doc.layers.map((l) => [l.id, l]));
    expect(r.doc.layers.map((l) => l.id)).toEqual(["before", "lbl", "lbl_card", "lbl_title", "lbl_badge", "after"]);
    const group = byId.get("lbl") as Layer;
    expect([group.type, group.frame, group.props]).toEqual(["group", { x: 100, y: 50, w: 800, h: 100, rotation: 0 }, { scale: 1 }]);
    // Scale 1 (the smaller of 800/400 and 100/100); the inner canvas is 800 × 100.
    expect(byId.get("lbl_card")!.frame).toMatchObject({ x: 0, w: 800 });
    expect(byId.get("lbl_title")!.frame).toMatchObject({ x: 350, w: 100 });
    expect(byId.get("lbl_badge")!.frame).toMatchObject({ x: 740, w: 40 });
    expect(r.doc.vars.map((v) => v.key)).toEqual(["title", "w1Title", "w1Shows"]);
    expect(byId.get("lbl_title")!.props.text).toBe("{{w1Title}}: {{latest.member.name}}");
    expect(byId.get("lbl_title")!.showIf).toEqual({ key: "w1Shows", is: "member" });
    expect(r.values).toEqual({ title: "own", w1Title: "Latest", w1Shows: "gift" });
  });

  it("scales by the smaller side, rounded to 4 decimals", () => {
    const d = valid(doc([label({ frame: { x: 0, y: 0, w: 300, h: 700 } })]));
    const r = inlineWidgetStyles(d, {}, {}, () => use);
    expect(r.doc.layers[0].props.scale).toBe(0.75);
    expect(r.doc.layers[1].frame).toMatchObject({ w: 400, h: 100 + (700 / 0.75 - 100) });
  });

  it.each<[string, Json, () => StyleUse | null]>([
    ["no style chosen", doc([label()]), () => null],
    ["a style with groups", doc([label()]), () => ({ ...use, doc: { ...STYLE, layers: [...STYLE.layers, { ...STYLE.layers[0], id: "g", type: "group", props: {} }] } })],
    ["too deep in groups", doc([layer("g1", "group", {}, { groupId: "g2" }), layer("g2", "group", {}, { groupId: "g3" }), layer("g3", "group", {}, { groupId: "g4" }), layer("g4", "group"), label({ groupId: "g1" })]), () => use],
    ["beyond 200 layers", doc([...Array.from({ length: 198 }, (_, i) => textLayer(`t${i}`, "x")), label()]), () => use],
    ["beyond 64 settings", doc([label()], { vars: Array.from({ length: 63 }, (_, i) => ({ key: `v${i}`, label: "V", type: "toggle", default: true })) }), () => use],
  ])("keeps the layer with %s", (_, d, pick) => {
    const document = valid(d);
    expect(inlineWidgetStyles(document, {}, {}, pick).doc).toBe(document);
  });

  it("draws the document without replacements when the result breaks the rules", () => {
    const clash = valid(doc([label(), textLayer("lbl_card", "taken")]));
    expect(inlineWidgetStyles(clash, {}, {}, () => use).doc).toBe(clash);
  });
});
