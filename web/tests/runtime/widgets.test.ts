// The widget library: every style a valid widget document, the choices' store and the pick of a
// widget layer's style inside an overlay.
import { describe, expect, it } from "vitest";
import { inlineWidgetStyles, validateDocument, type Layer } from "../../src/overlay";
import { loadChoices, saveChoices, stylePick, stylesOf, widgetItem, widgetStyles, WIDGETS_KEY } from "../../src/runtime/widgets";
import { MemoryStorage } from "./fakes";
import { doc, layer } from "../overlay/fixtures";

describe("widget library", () => {
  it("holds 55 styles, each passing the document rules, the first of each kind its default", () => {
    const styles = widgetStyles();
    expect(styles).toHaveLength(55);
    expect(new Set(styles.map((s) => s.id)).size).toBe(55);
    for (const s of styles) expect(validateDocument(s.doc).ok, s.id).toBe(true);
    expect(stylesOf("chat")).toHaveLength(16);
    expect((widgetItem("chat", { styles: {}, inOverlays: true, favourites: [] }) as { document: unknown }).document).toBe(stylesOf("chat")[0].doc);
  });

  it("drops stored styles of another kind and unknown favourites", () => {
    const s = new MemoryStorage();
    s.setItem(WIDGETS_KEY, JSON.stringify({ state: { styles: { chat: "chat-neon", alert: "chat-glass" }, inOverlays: false, favourites: ["timer-ring", "nope"] }, version: 2 }));
    const c = loadChoices(s);
    expect(c).toEqual({ styles: { chat: "chat-neon" }, inOverlays: false, favourites: ["timer-ring"] });
    saveChoices(s, c);
    expect(JSON.parse(s.getItem(WIDGETS_KEY)!).version).toBe(2);
  });

  it("draws an overlay's chat layer in the chosen style unless the run keeps its own", () => {
    const chat = layer("c", "chat", { maxMessages: 5, fontFamily: "DejaVu Sans", fontSize: 18, textColor: "#FFFFFF" }, { frame: { x: 0, y: 0, w: 420, h: 640 } });
    const checked = validateDocument(doc([chat]));
    if (!checked.ok) throw new Error("fixture");
    const choices = { styles: { chat: "chat-neon" }, inOverlays: true, favourites: [] };
    const none = () => ({ values: {}, images: {} });
    const inlined = inlineWidgetStyles(checked.value, {}, {}, stylePick(choices, undefined, none));
    expect(inlined.doc.layers.map((l: Layer) => l.type)).toEqual(["group", "chat"]);
    expect(inlined.doc.layers[1].props.look).toBe("neon");
    expect(inlineWidgetStyles(checked.value, {}, {}, stylePick(choices, { chat: "own" }, none)).doc).toBe(checked.value);
    expect(inlineWidgetStyles(checked.value, {}, {}, stylePick({ ...choices, inOverlays: false }, undefined, none)).doc).toBe(checked.value);
  });
});
