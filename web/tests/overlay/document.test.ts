// The overlay document: what is refused with which sentence at which path, the defaults a valid
// document gets, the rules of setting values and renaming a setting.
import { describe, expect, it } from "vitest";
import { PARTICLE_SURFACE_LIMIT, drawableDocument, problemText, renameVariable, validateDocument, valueOf, type OverlayDocument, type Variable } from "../../src/overlay";
import { doc, layer, textLayer, type Json } from "./fixtures";

const problems = (d: Json) => {
  const r = validateDocument(d);
  return r.ok ? [] : r.problems.map(problemText);
};
const valid = (d: Json): OverlayDocument => {
  const r = validateDocument(d);
  if (!r.ok) throw new Error(r.problems.map(problemText).join("; "));
  return r.value;
};

const button = { key: "go", label: "Go", type: "button" };
const toggle = { key: "show", label: "Show", type: "toggle", default: true };
const select = { key: "size", label: "Size", type: "select", options: [{ value: "small", label: "Small" }, { value: "big", label: "Big" }], default: "small" };
const picture = { key: "logo", label: "Logo", type: "image" };
const groups = (n: number) => Array.from({ length: n }, (_, i) => layer(`g${i + 1}`, "group", {}, i + 1 < n ? { groupId: `g${i + 2}` } : {}));

describe("refused documents", () => {
  it.each<[string, Json, string[]]>([
    ['a variable named "viewers"', doc([], { vars: [{ key: "viewers", label: "Viewers", type: "number", default: 0 }] }),
      ["vars[0].key: \"viewers\" is used by Halvetrix's live data"]],
    ["two variables of one key", doc([], { vars: [toggle, { ...toggle, label: "Again" }] }), ['vars[1].key: duplicate variable "show"']],
    ["a number whose min is above its max", doc([], { vars: [{ key: "n", label: "N", type: "number", default: 5, min: 10, max: 1 }] }), ["vars[0]: min is above max"]],
    ["a duration default outside min and max", doc([], { vars: [{ key: "d", label: "D", type: "duration", default: 5, min: 10, max: 60 }] }),
      ["vars[0].default: the default is outside min and max"]],
    ["a text default longer than maxLength", doc([], { vars: [{ key: "t", label: "T", type: "text", default: "toolong", maxLength: 3 }] }),
      ["vars[0].default: the default is longer than maxLength"]],
    ["a select default that is not an option", doc([], { vars: [{ ...select, default: "huge" }] }), ["vars[0].default: the default is not one of the options"]],
    ["a select with two options of one value", doc([], { vars: [{ ...select, options: [{ value: "a", label: "A" }, { value: "a", label: "B" }], default: "a" }] }),
      ["vars[0].options: two options have the same value"]],
    ["a press sound without a button", doc([], { vars: [{ key: "ding", label: "Ding", type: "sound", on: "press" }] }),
      ["vars[0].button: a sound played by a button needs a button setting"]],
    ["an alert sound that names a button", doc([], { vars: [button, { key: "ding", label: "Ding", type: "sound", on: "alert", button: "go" }] }),
      ["vars[1].button: only a sound played by a button names one"]],
    ["startOn that is not a button", doc([textLayer("t", "x", { playback: { startOn: "show" } })], { vars: [toggle] }),
      ['layers[0].playback.startOn: "show" is not a button setting of this document']],
    ["showIf on a toggle with an option value", doc([textLayer("t", "x", { showIf: { key: "show", is: "big" } })], { vars: [toggle] }),
      ['layers[0].showIf: "show" is not a switch or choice setting with that value']],
    ["showIf on a select with no such option", doc([textLayer("t", "x", { showIf: { key: "size", is: "huge" } })], { vars: [select] }),
      ['layers[0].showIf: "size" is not a switch or choice setting with that value']],
    ["a picture of a variable that is not an image", doc([layer("i", "image", { source: { kind: "var", key: "show" } })], { vars: [toggle] }),
      ['layers[0].props.source.key: "show" is not an image variable of this document']],
    ["a background picture of no variable", doc([], { background: { kind: "image", source: { kind: "var", key: "nope" } } }),
      ['background.source.key: "nope" is not an image variable of this document']],
    ["a group that does not exist", doc([textLayer("t", "x", { groupId: "nope" })]), ['layers[0].groupId: group "nope" does not exist']],
    ["a group that is not a group", doc([textLayer("a", "x"), textLayer("t", "x", { groupId: "a" })]), ['layers[1].groupId: "a" is not a group']],
    ["groups that hold each other", doc([layer("g1", "group", {}, { groupId: "g2" }), layer("g2", "group", {}, { groupId: "g1" })]),
      ["layers[0].groupId: groups cannot contain themselves", "layers[1].groupId: groups cannot contain themselves"]],
    ["a layer nested five groups deep", doc([...groups(5), textLayer("t", "deep", { groupId: "g1" })]),
      ["layers[5].groupId: groups can be nested at most 4 deep"]],
    ["two layers of one id", doc([textLayer("t", "a"), textLayer("t", "b")]), ['layers[1].id: duplicate layer id "t"']],
    ["a path shape without path data", doc([layer("s", "shape", { shape: "path" })]), ['layers[0].props.path: a "path" shape needs path data']],
    ["two animations of one id", doc([textLayer("t", "x", { animations: [{ id: "a", startMs: 0, durationMs: 100 }, { id: "a", startMs: 0, durationMs: 100 }] })]),
      ['layers[0].animations[1].id: duplicate animation id "a"']],
    ["a keyframe outside its property's range", doc([textLayer("t", "x", { animations: [{ id: "a", startMs: 0, durationMs: 100, tracks: { opacity: [{ t: 0, v: 2 }] } }] })]),
      ["layers[0].animations[0].tracks.opacity[0].v: opacity must be between 0 and 1"]],
    ["keyframes out of time order", doc([textLayer("t", "x", { animations: [{ id: "a", startMs: 0, durationMs: 100, tracks: { x: [{ t: 0.5, v: 0 }, { t: 0.5, v: 1 }] } }] })]),
      ["layers[0].animations[0].tracks.x[1].t: keyframes must be in increasing time order"]],
    ["an unknown key at the top", doc([], { extra: true }), ['extra: "extra" is not a field of this format']],
    ["an unknown key in a layer's props", doc([textLayer("t", "x", {}, { html: "<b>x</b>" })]), ['layers[0].props.html: "html" is not a field of this format']],
    ["a missing canvas", { schema: 1, layers: [] }, ["canvas: is missing"]],
    ["another schema", doc([], { schema: 2 }), ["schema: must be 1"]],
    ["a canvas wider than 8192", doc([], { canvas: { width: 8193, height: 10 } }), ["canvas.width: must be a whole number from 1 to 8192"]],
    ["a font weight off its steps", doc([textLayer("t", "x", {}, { fontWeight: 450 })]), ["layers[0].props.fontWeight: must be a whole number from 100 to 900 in steps of 100"]],
    ["a colour by name", doc([textLayer("t", "x", {}, { fill: { kind: "solid", color: "red" } })]), ["layers[0].props.fill.color: must be a colour like #RRGGBB or #RRGGBBAA"]],
    ["a name with a bidirectional override", doc([textLayer("t", "x", { name: "a\u202Eb" })]), ["layers[0].name: must not hold control characters"]],
    ["a binding of a prototype name", doc([textLayer("t", "x", { bindings: { "fill.__proto__": "{{a}}" } })]), ["layers[0].bindings.fill.__proto__: must be named with a property path of letters, digits, _ and ."]],
    ["an animation parameter named constructor", doc([textLayer("t", "x", { animations: [{ id: "a", startMs: 0, durationMs: 100, params: { constructor: 1 } }] })]),
      ["layers[0].animations[0].params.constructor: must be named with a lower-case letter, then at most 23 letters or digits"]],
    ["201 layers", doc(Array.from({ length: 201 }, (_, i) => textLayer(`t${i}`, "x"))), ["layers: must be a list of at most 200"]],
  ])("%s", (_, d, expected) => {
    expect(problems(d)).toEqual(expected);
  });

  it("accepts a layer four groups deep", () => {
    expect(problems(doc([...groups(4), textLayer("t", "deep", { groupId: "g1" })]))).toEqual([]);
  });
});

describe("picture sources", () => {
  const withSource = (source: Json) => problems(doc([layer("i", "image", { source })], { vars: [picture] }));
  it.each<[Json, string | null]>([
    [{ kind: "url", url: "https://cdn.example.com/a.png" }, null],
    [{ kind: "url", url: "https://cdn.example.com:443/a.png" }, null],
    [{ kind: "url", url: "http://cdn.example.com/a.png" }, "must be an https address"],
    [{ kind: "url", url: "https://user:pw@cdn.example.com/a.png" }, "must not hold a user name or password"],
    [{ kind: "url", url: "https://cdn.example.com:8443/a.png" }, "must use the standard https port"],
    [{ kind: "url", url: "https://192.168.1.10/a.png" }, "must name a host, not an IP address"],
    [{ kind: "url", url: "https://localhost/a.png" }, "must name a public host"],
    [{ kind: "url", url: "https://printer.local/a.png" }, "must name a public host"],
    [{ kind: "url", url: "https://nas.home/a.png" }, "must name a public host"],
    [{ kind: "url", url: "https://cdn.example.com/a b.png" }, "must not hold spaces, quotes, brackets or backslashes"],
    [{ kind: "url", url: 'https://cdn.example.com/a".png' }, "must not hold spaces, quotes, brackets or backslashes"],
    [{ kind: "url", url: "javascript:alert(1)" }, "must not hold spaces, quotes, brackets or backslashes"],
    [{ kind: "url", url: "https://cdn.example.com/" + "a".repeat(2030) }, "must be at most 2048 characters"],
    [{ kind: "asset", id: "3f2b8c1e-0d4a-4c6e-9b7f-1a2b3c4d5e6f" }, null],
    [{ kind: "asset", id: "../../etc" }, "must be a UUID"],
    [{ kind: "builtin", id: "halvetrix-symbol" }, null],
    [{ kind: "builtin", id: "Bad/Id" }, "must be a built-in id"],
    [{ kind: "var", key: "logo" }, null],
    [{ kind: "file", path: "/etc/passwd" }, 'kind must be one of "builtin", "asset", "url", "var"'],
  ])("%j", (source, problem) => {
    expect(withSource(source)).toEqual(problem === null ? [] : [`layers[0].props.source${source.kind === "url" ? ".url" : source.kind === "file" ? "" : ".id"}: ${problem}`]);
  });

  it.each<[string, string | null]>([
    ["M0 0 L10 10 Z", null],
    ["L0 0", "must start with M or m"],
    ["M0 0 <script>", "must hold only path letters, numbers and spaces"],
    ["M0 0" + " L1 1".repeat(800), "must have at most 800 commands"],
  ])("path data %j", (d, problem) => {
    const p = problems(doc([layer("s", "shape", { shape: "path", path: { d, vw: 10, vh: 10 } })]));
    expect(p).toEqual(problem === null ? [] : [`layers[0].props.path.d: ${problem}`]);
  });
});

describe("a valid document", () => {
  it("gets the defaults of the format", () => {
    const d = valid(doc([textLayer("t", "Hi"), layer("p", "particles"), layer("a", "alert", { alertTypes: ["member"], titleTemplate: "{{name}}", messageTemplate: "", accent: "#8B5CF6" })]));
    expect(d.vars).toEqual([]);
    const [text, particles, alert] = d.layers;
    expect([text.visible, text.locked, text.opacity, text.frame.rotation]).toEqual([true, false, 1, 0]);
    expect(text.props).toMatchObject({ fontWeight: 400, italic: false, align: "left", letterSpacing: 0, lineHeight: 1.2, uppercase: false });
    expect(particles.props).toMatchObject({ emitter: "point", mode: "stream", rate: 24, max: 120, seed: 1, colorEnd: "#8037FC", shape: "soft", images: [], prewarm: true });
    expect(alert.props).toMatchObject({ layout: "icon-left", durationMs: 6000, minAmount: 0, queue: "sequential" });
  });

  it("gets animation defaults and the older form's defaults", () => {
    const d = valid(doc([textLayer("t", "x", { animations: [{ id: "a", startMs: 0, durationMs: 500 }], animation: { in: { preset: "fade" } } })]));
    expect(d.layers[0].animations![0]).toMatchObject({ easing: "ease-out", iterations: 1, yoyo: false, fill: "none", tracks: {} });
    expect(d.layers[0].animation!.in).toEqual({ preset: "fade", durationMs: 600, delayMs: 0, easing: "ease-out" });
  });
});

describe("layers without their props", () => {
  const bare = (id: string, type: string, more: Json = {}): Json => ({ id, name: id, type, frame: { x: 0, y: 0, w: 100, h: 50 }, ...more });

  it.each<[string, string[]]>([
    ["text", ["text", "fontFamily", "fontSize", "fill"]],
    ["image", ["source"]],
    ["shape", ["shape"]],
    ["chat", ["maxMessages", "fontFamily", "fontSize", "textColor"]],
    ["alert", ["alertTypes", "titleTemplate", "messageTemplate", "accent"]],
    ["goal", ["metric", "target", "label", "barFill", "track"]],
    ["eventlist", ["maxItems", "types", "fontFamily", "fontSize", "textColor"]],
    ["label", ["source", "template", "fontFamily", "fontSize", "textColor"]],
    ["timer", ["mode", "fontFamily", "fontSize", "textColor"]],
    ["particles", []],
    ["group", []],
  ])("a %s layer is refused for each field without a default, or gets them all", (type, missing) => {
    expect(problems(doc([bare("l", type)])).sort()).toEqual(missing.map((k) => `layers[0].props.${k}: is missing`).sort());
  });

  it("gives particles every default when their props are missing or partial", () => {
    const [none, some] = valid(doc([bare("a", "particles"), bare("b", "particles", { props: { rate: 5 } })])).layers;
    expect(none.props).toMatchObject({ emitter: "point", rate: 24, max: 120, images: [], seed: 1 });
    expect(some.props).toMatchObject({ emitter: "point", rate: 5, max: 120, images: [], seed: 1 });
  });

  it("draws the other layers: a refused layer is left out with its sentences, and the layers in a group left out go with it", () => {
    const r = drawableDocument(doc([
      textLayer("a", "A"), bare("bare", "text"), bare("g", "group", { props: { scale: 500 } }), textLayer("child", "C", { groupId: "g" }), textLayer("z", "Z"),
    ]));
    if (!r.ok) throw new Error(r.problems.map(problemText).join("; "));
    expect(r.value.layers.map((l) => l.id)).toEqual(["a", "z"]);
    expect(r.refused.map(problemText)).toEqual([
      "layers[1].props.text: is missing", "layers[1].props.fontFamily: is missing", "layers[1].props.fontSize: is missing", "layers[1].props.fill: is missing",
      "layers[2].props.scale: must be a number from 0.01 to 100", 'layers[3].groupId: group "g" does not exist',
    ]);
    // Problems outside the layers still refuse the document.
    expect(drawableDocument({ ...doc([textLayer("a", "A"), bare("bare", "text")]), canvas: { width: 0, height: 10 } }).ok).toBe(false);
  });

  it(`refuses particle layers past ${PARTICLE_SURFACE_LIMIT.toLocaleString("en-US")} pixels of drawing surface in all`, () => {
    // A full-HD stage: each particle layer inside it takes one stage of surface; one far outside takes more.
    const hd = (layers: Json[]) => doc(layers, { canvas: { width: 1920, height: 1080 } });
    const sparks = (n: number) => Array.from({ length: n }, (_, i) => layer(`p${i}`, "particles"));
    expect(problems(hd(sparks(8)))).toEqual([]);
    const message = "the particle layers up to this one need more than 16,588,800 pixels of drawing surface";
    expect(problems(hd(sparks(10)))).toEqual([`layers[8]: ${message}`, `layers[9]: ${message}`]);
    expect(problems(hd([layer("far", "particles", {}, { frame: { x: 20000, y: 20000, w: 10, h: 10 } })]))).toEqual([`layers[0]: ${message}`]);
    const r = drawableDocument(hd([...sparks(9), textLayer("t", "T")]));
    expect(r.ok && r.value.layers.map((l) => l.id)).toEqual([...sparks(8).map((l) => l.id), "t"]);
  });
});

describe("setting values", () => {
  const v = (x: Json) => x as unknown as Variable;
  it.each<[string, Json, unknown, unknown]>([
    ["text with a control character", { type: "text", default: "" }, "a\u0007b", "ab"],
    ["text cut to maxLength", { type: "text", default: "", maxLength: 3 }, "abcdef", "abc"],
    ["text that is not text", { type: "text", default: "" }, 5, undefined],
    ["a number written with commas, above max", { type: "number", default: 0, max: 10000 }, "12,500", 10000],
    ["a number below min", { type: "number", default: 0, min: 5 }, 1, 5],
    ["a number beyond the format's range", { type: "number", default: 0 }, 5e12, 1e9],
    ["a number that is not one", { type: "number", default: 0 }, "lots", undefined],
    ["a colour in lower case", { type: "color", default: "#000000" }, "#a0b1c2", "#A0B1C2"],
    ["a colour by name", { type: "color", default: "#000000" }, "red", undefined],
    ["a select value among the options", select, "big", "big"],
    ["a select value that is not an option", select, "huge", undefined],
    ["a duration, clamped and rounded", { type: "duration", default: 0, max: 600 }, 12.6, 13],
    ["a duration above max", { type: "duration", default: 0, max: 600 }, 900, 600],
    ["a button press", { type: "button" }, 1765843200000, 1765843200000],
    ["a button never pressed", { type: "button" }, 0, undefined],
    ["an image", { type: "image" }, "https://x.example/a.png", undefined],
    ["a toggle", { type: "toggle", default: false }, "yes", undefined],
  ])("%s", (_, variable, raw, expected) => {
    expect(valueOf(v({ key: "k", label: "K", ...variable }), raw)).toEqual(expected);
  });
});

describe("renaming a setting", () => {
  it("changes every use of the key and nothing else", () => {
    const d = valid(doc([
      textLayer("t", "{{ title }} and {{title|raw}} but not {{titles}}", { bindings: { fontSize: "{{title}}" }, showIf: { key: "on", is: true }, playback: { startOn: "go" } }),
      layer("i", "image", { source: { kind: "var", key: "logo" } }),
    ], { vars: [{ key: "title", label: "Title", type: "text", default: "Hi" }, { key: "on", label: "On", type: "toggle", default: true }, button, picture, { key: "ding", label: "Ding", type: "sound", on: "press", button: "go" }] }));
    let r = renameVariable(d, "title", "heading");
    r = renameVariable(r, "go", "start");
    r = renameVariable(r, "logo", "badge");
    expect(r.vars.map((v) => v.key)).toEqual(["heading", "on", "start", "badge", "ding"]);
    expect(r.vars[4].button).toBe("start");
    expect(r.layers[0].props.text).toBe("{{ heading }} and {{heading|raw}} but not {{titles}}");
    expect(r.layers[0].bindings).toEqual({ fontSize: "{{heading}}" });
    expect(r.layers[0].playback?.startOn).toBe("start");
    expect(r.layers[1].props.source).toEqual({ kind: "var", key: "badge" });
    expect(validateDocument(r).ok).toBe(true);
  });
});
