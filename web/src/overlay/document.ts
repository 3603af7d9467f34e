// The overlay document: what one overlay or widget shows. `validateDocument` checks a document
// from anywhere (the service, the widget library, a published state) against the format and its
// rules and answers it with defaults filled in, or every problem with the path it is at.
// `valueOf` applies a setting's rule to a stored value; `renameVariable` is the editor's rename.
import {
  bool, colour, custom, def, int, list, literal, map, num, obj, oneOf, opt, pattern, req, tagged, text,
  type Fields, type Problem,
} from "./checks";
import {
  BINDING_PATH, BUILTIN_ID, FONT_FAMILY, ID, OPTION_VALUE, PARAM_KEY, PRESET_NAME, RESERVED_NAMES, STYLE_ID, UUID, VAR_KEY,
  cut, isColour, pathDataProblem, pictureUrlProblem, withoutControls,
} from "./forms";

export type { Problem } from "./checks";
export { problemText } from "./checks";

// ---- The shapes of a checked document ----

export interface Stop { at: number; color: string }
export type Paint =
  | { kind: "solid"; color: string }
  | { kind: "gradient"; angle: number; stops: Stop[] }
  | { kind: "radial"; stops: Stop[] };
export type PictureSource =
  | { kind: "builtin"; id: string }
  | { kind: "asset"; id: string }
  | { kind: "url"; url: string }
  | { kind: "var"; key: string };
export type Fit = "cover" | "contain" | "fill";
export type Background = Paint | { kind: "image"; source: PictureSource; fit: Fit };
export interface PathData { d: string; vw: number; vh: number }
export interface Shadow { color: string; blur: number; x: number; y: number }
export interface Stroke { color: string; width: number; align?: "outside" | "center" | "inside"; style?: "solid" | "dashed" | "dotted"; join?: "round" | "miter" | "bevel" }

export type VarType = "text" | "number" | "color" | "image" | "toggle" | "select" | "duration" | "button" | "sound";
export interface Variable {
  key: string;
  label: string;
  hint?: string;
  type: VarType;
  default?: string | number | boolean;
  maxLength?: number;
  min?: number;
  max?: number;
  step?: number;
  options?: { value: string; label: string }[];
  on?: "alert" | "goal" | "timer" | "press" | "start";
  button?: string;
}

export const ANIMATED = {
  x: [0, -20000, 20000], y: [0, -20000, 20000], scale: [1, 0, 20], scaleX: [1, 0, 20], scaleY: [1, 0, 20],
  rotate: [0, -3600, 3600], skewX: [0, -80, 80], skewY: [0, -80, 80], opacity: [1, 0, 1], blur: [0, 0, 200],
  brightness: [1, 0, 5], reveal: [1, 0, 1],
} as const;
export type AnimatedProperty = keyof typeof ANIMATED;
export const ANIMATED_PROPERTIES = Object.keys(ANIMATED) as AnimatedProperty[];

export const EASINGS = [
  "linear", "ease", "ease-in", "ease-out", "ease-in-out", "sine-in", "sine-out", "sine-in-out", "cubic-in", "cubic-out",
  "cubic-in-out", "expo-in", "expo-out", "expo-in-out", "back-in", "back-out", "back-in-out", "elastic-out", "bounce-out", "spring",
] as const;
export type Easing = (typeof EASINGS)[number];

export interface Keyframe { t: number; v: number; ease?: Easing }
export type Fill = "none" | "backwards" | "forwards" | "both";
export interface Animation {
  id: string;
  name?: string;
  preset?: string;
  params?: Record<string, number>;
  startMs: number;
  durationMs: number;
  easing: Easing;
  iterations: number | "infinite";
  yoyo: boolean;
  fill: Fill;
  tracks: Partial<Record<AnimatedProperty, Keyframe[]>>;
}
export const OLD_PRESETS = ["none", "fade", "slide-up", "slide-down", "slide-left", "slide-right", "zoom", "bounce", "pulse", "float", "glow"] as const;
export interface OldStep { preset: (typeof OLD_PRESETS)[number]; durationMs: number; delayMs: number; easing: "linear" | "ease" | "ease-in" | "ease-out" | "ease-in-out" | "spring" }
export interface OldAnimation { in?: OldStep; out?: OldStep; idle?: OldStep }

export interface Frame { x: number; y: number; w: number; h: number; rotation: number; skewX?: number; skewY?: number; flipX?: boolean; flipY?: boolean }
export interface Fx { blur?: number; brightness?: number; contrast?: number; saturate?: number; hueRotate?: number; grayscale?: number; backdropBlur?: number; shadow?: Shadow }
export type LookKind = "neon" | "holo" | "glitch" | "tilt" | "float";
export interface Look { kind: LookKind; strength?: number; speed?: number; color?: string }

export const LAYER_TYPES = ["text", "image", "shape", "chat", "alert", "goal", "particles", "eventlist", "label", "timer", "group"] as const;
export type LayerType = (typeof LAYER_TYPES)[number];
export const ALERT_TYPES = ["superchat", "supersticker", "member", "gift", "milestone", "subscriber"] as const;
export type AlertType = (typeof ALERT_TYPES)[number];
export const WIDGET_TYPES: readonly LayerType[] = ["chat", "alert", "goal", "eventlist", "label", "timer"];

// Props stay a record here: their fields depend on the type and are read by the type's drawer.
export type Props = Record<string, unknown>;

export interface Layer {
  id: string;
  name: string;
  type: LayerType;
  visible: boolean;
  locked: boolean;
  opacity: number;
  frame: Frame;
  blend?: string;
  fx?: Fx;
  look?: Look;
  animations?: Animation[];
  animation?: OldAnimation;
  bindings?: Record<string, string>;
  playback?: { loop: boolean; everyMs?: number; startOn?: string };
  showIf?: { key: string; is: boolean | string };
  groupId?: string;
  props: Props;
}

export interface OverlayDocument {
  schema: 1;
  kind?: "overlay" | "widget";
  canvas: { width: number; height: number };
  background?: Background;
  timeline?: { durationMs: number; loop: boolean };
  vars: Variable[];
  layers: Layer[];
}

export const LIMITS = { layers: 200, vars: 64, groupDepth: 4, animations: 16, bindings: 20 } as const;
// Settings of these names would hide the live values of the same name from templates.
export const LIVE_NAMES = ["viewers", "likes", "subscribers", "members", "name", "amount", "message", "hype"];

// ---- Field checks ----

const nameText = (n: number) => text(n, true);
const id = pattern(ID, "an id of 1 to 64 letters, digits, _ or -");
const varKey = pattern(VAR_KEY, "a lower-case letter, then at most 31 letters or digits");
const fontFamily = pattern(FONT_FAMILY, "a font name of 1 to 64 letters, digits, spaces, _ or -");
const styleId = pattern(STYLE_ID, "a style id");
const builtinId = pattern(BUILTIN_ID, "a built-in id");
const optionValue = pattern(OPTION_VALUE, "a letter or digit, then at most 39 letters, digits, spaces, - or _");

const stops = list(obj({ at: req(num(0, 1)), color: req(colour) }), 2, 8);
const paintKinds: Record<string, Fields> = {
  solid: { color: req(colour) },
  gradient: { angle: req(num(0, 360)), stops: req(stops) },
  radial: { stops: req(stops) },
};
const paint = tagged<Paint>("kind", paintKinds);
export const pictureSource = tagged<PictureSource>("kind", {
  builtin: { id: req(builtinId) },
  asset: { id: req(pattern(UUID, "a UUID")) },
  url: { url: req(custom(pictureUrlProblem)) },
  var: { key: req(varKey) },
});
const fit = oneOf(["cover", "contain", "fill"] as const);
const background = tagged<Background>("kind", { ...paintKinds, image: { source: req(pictureSource), fit: def(fit, "cover") } });
const pathData = obj({ d: req(custom(pathDataProblem)), vw: req(num(1, 4096)), vh: req(num(1, 4096)) });
const shadow = obj({ color: req(colour), blur: req(num(0, 200)), x: req(num(-200, 200)), y: req(num(-200, 200)) });
const stroke = obj({
  color: req(colour), width: req(num(0, 100)), align: opt(oneOf(["outside", "center", "inside"])),
  style: opt(oneOf(["solid", "dashed", "dotted"])), join: opt(oneOf(["round", "miter", "bevel"])),
});
const alertTypes = list(oneOf(ALERT_TYPES), 1, 6);

const VAR_FIELDS: Record<VarType, Fields> = {
  text: { default: req(text(200)), maxLength: opt(int(1, 200)) },
  number: { default: req(num(-1e9, 1e9)), min: opt(num(-1e9, 1e9)), max: opt(num(-1e9, 1e9)), step: opt(num(0.000001, 1000000)) },
  color: { default: req(colour) },
  image: {},
  toggle: { default: req(bool) },
  select: { options: req(list(obj({ value: req(optionValue), label: req(nameText(40)) }), 2, 12)), default: req(optionValue) },
  duration: { default: req(int(0, 86400)), min: opt(int(0, 86400)), max: opt(int(0, 86400)) },
  button: {},
  sound: { on: req(oneOf(["alert", "goal", "timer", "press", "start"])), button: opt(varKey) },
};
const variable = tagged<Variable>("type", Object.fromEntries(
  Object.entries(VAR_FIELDS).map(([type, fields]) => [type, { key: req(varKey), label: req(nameText(40)), hint: opt(text(120)), ...fields }]),
));

const easing = oneOf(EASINGS);
const keyframe = obj({ t: req(num(0, 1)), v: req(num(-Number.MAX_VALUE, Number.MAX_VALUE)), ease: opt(easing) });
const tracks = obj(Object.fromEntries(ANIMATED_PROPERTIES.map((p) => [p, opt(list(keyframe, 1, 32))])));
const params = map(PARAM_KEY, "a lower-case letter, then at most 23 letters or digits", num(-100000, 100000), 8);
const animation = obj<Animation>({
  id: req(id), name: opt(nameText(60)), preset: opt(pattern(PRESET_NAME, "a preset name")), params: opt(params),
  startMs: req(int(0, 120000)), durationMs: req(int(1, 120000)), easing: def(easing, "ease-out"),
  iterations: def(custom((v) => (v === "infinite" || (Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 1000) ? null : 'must be a whole number from 1 to 1000 or "infinite"')), 1),
  yoyo: def(bool, false), fill: def(oneOf(["none", "backwards", "forwards", "both"]), "none"), tracks: def(tracks, {}),
});
const oldStep = obj({
  preset: req(oneOf(OLD_PRESETS)), durationMs: def(int(0, 10000), 600), delayMs: def(int(0, 60000), 0),
  easing: def(oneOf(["linear", "ease", "ease-in", "ease-out", "ease-in-out", "spring"]), "ease-out"),
});
const bindingPath = (v: unknown) =>
  typeof v === "string" && BINDING_PATH.test(v) && !v.split(".").some((part) => RESERVED_NAMES.has(part));
const bindings = map(bindingPath, "a property path of letters, digits, _ and .", text(200), LIMITS.bindings);

const widgetText = { fontFamily: req(fontFamily), textColor: req(colour) };
const PROPS: Record<LayerType, Fields> = {
  text: {
    text: req(text(2000)), fontFamily: req(fontFamily), fontSize: req(num(1, 2000)), fontWeight: def(int(100, 900, 100), 400),
    italic: def(bool, false), align: def(oneOf(["left", "center", "right"]), "left"), fill: req(paint),
    letterSpacing: def(num(-50, 200), 0), lineHeight: def(num(0.5, 5), 1.2), uppercase: def(bool, false), shadow: opt(shadow),
    stroke: opt(stroke), valign: opt(oneOf(["top", "middle", "bottom"])), underline: opt(bool), smartScale: opt(bool),
  },
  image: { source: req(pictureSource), fit: def(fit, "cover"), radius: def(num(0, 2000), 0), stroke: opt(stroke) },
  shape: {
    shape: req(oneOf(["rect", "ellipse", "line", "brackets", "triangle", "polygon", "star", "ring", "arrow", "heart", "cross", "chevron", "speech", "path"])),
    fill: opt(paint), stroke: opt(stroke), radius: def(num(0, 2000), 0), glow: opt(obj({ color: req(colour), blur: req(num(0, 200)) })),
    sides: opt(int(3, 12)), points: opt(int(3, 12)), inner: opt(num(0.05, 0.95)), path: opt(pathData), dash: opt(oneOf(["solid", "dashed", "dotted"])),
  },
  chat: {
    style: opt(styleId), maxMessages: req(int(1, 50)), ...widgetText, fontSize: req(num(8, 200)), background: opt(colour),
    showBadges: def(bool, true), showAvatars: def(bool, false), hideBotsAndCommands: def(bool, true),
    look: opt(oneOf(["plain", "bubbles", "cards", "tags", "stacked", "neon", "soft", "terminal", "pill", "outline"])),
  },
  alert: {
    style: opt(styleId), alertTypes: req(alertTypes), layout: def(oneOf(["icon-left", "stacked", "behind", "text-only"]), "icon-left"),
    durationMs: def(int(1000, 60000), 6000), minAmount: def(num(0, 100000), 0), titleTemplate: req(text(200)), messageTemplate: req(text(500)),
    sound: opt(builtinId), accent: req(colour), queue: def(oneOf(["sequential", "stack"]), "sequential"),
    look: opt(oneOf(["glass", "solid", "neon", "clean"])), media: opt(oneOf(["icon", "emoji", "image", "none"])), emoji: opt(text(16)),
    image: opt(pictureSource), entrance: opt(oneOf(["pop", "rise", "slide", "drop", "zoom", "fade"])), words: opt(oneOf(["none", "wave", "glow"])),
  },
  goal: {
    style: opt(styleId), metric: req(oneOf(["members", "subscribers", "likes", "custom"])), target: req(int(1, 10000000)),
    current: opt(int(0, 1000000000)), label: req(text(80)), barFill: req(paint), showNumbers: def(bool, true),
    look: opt(oneOf(["bar", "inside", "thin", "segments"])), textColor: opt(colour), track: req(colour),
  },
  particles: {
    emitter: def(oneOf(["point", "line", "rect", "circle"]), "point"), mode: def(oneOf(["stream", "burst"]), "stream"),
    rate: def(num(0.1, 200), 24), burstCount: def(int(1, 300), 30), burstEveryMs: def(int(200, 60000), 2500), max: def(int(1, 300), 120),
    lifeMinMs: def(int(100, 30000), 1200), lifeMaxMs: def(int(100, 30000), 2400), speedMin: def(num(0, 3000), 60), speedMax: def(num(0, 3000), 180),
    angle: def(num(-360, 360), -90), spread: def(num(0, 360), 60), gravityX: def(num(-3000, 3000), 0), gravityY: def(num(-3000, 3000), 0),
    drag: def(num(0, 10), 0), sizeStart: def(num(0, 1000), 18), sizeEnd: def(num(0, 1000), 6), sizeJitter: def(num(0, 1), 0.3),
    spin: def(num(-3600, 3600), 0), spinJitter: def(num(0, 3600), 0), opacityStart: def(num(0, 1), 1), opacityEnd: def(num(0, 1), 0),
    fadeIn: def(num(0, 0.5), 0.1), colorStart: def(colour, "#FFFFFF"), colorEnd: def(colour, "#8037FC"),
    shape: def(oneOf(["circle", "soft", "square", "star", "heart", "spark"]), "soft"), images: def(list(pictureSource, 0, 6), []),
    custom: opt(list(tagged("kind", {
      path: { path: req(pathData), mode: def(oneOf(["fill", "stroke"]), "fill"), color: opt(colour) },
      glyph: { text: req(nameText(8)), color: opt(colour) },
    }), 0, 6)),
    additive: def(bool, false), prewarm: def(bool, true), seed: def(int(0, 2147483647), 1),
  },
  eventlist: {
    style: opt(styleId), maxItems: req(int(1, 20)), types: req(alertTypes), compact: def(bool, false), ...widgetText,
    fontSize: req(num(8, 200)), look: opt(oneOf(["list", "cards", "pills"])), background: opt(colour),
  },
  label: {
    style: opt(styleId), source: req(oneOf(["latest.member", "latest.superchat", "latest.subscriber", "latest.gift"])), template: req(text(200)),
    ...widgetText, fontSize: req(num(8, 400)), look: opt(oneOf(["plain", "pill", "tag"])), accent: opt(colour),
  },
  timer: {
    style: opt(styleId), mode: req(oneOf(["countdown", "countup"])), durationSec: def(int(0, 86400), 300), format: def(oneOf(["mm:ss", "hh:mm:ss"]), "mm:ss"),
    label: opt(text(80)), ...widgetText, fontSize: req(num(8, 800)), autoStart: def(bool, true), look: opt(oneOf(["plain", "boxes", "ring"])), accent: opt(colour),
  },
  group: { scale: opt(num(0.01, 100)) },
};

const BLENDS = ["normal", "multiply", "screen", "overlay", "darken", "lighten", "color-dodge", "color-burn", "hard-light", "soft-light", "difference", "exclusion"];
const layerFields: Fields = {
  id: req(id), name: req(nameText(80)), visible: def(bool, true), locked: def(bool, false), opacity: def(num(0, 1), 1),
  frame: req(obj({
    x: req(num(-20000, 20000)), y: req(num(-20000, 20000)), w: req(num(0, 20000)), h: req(num(0, 20000)), rotation: def(num(-360, 360), 0),
    skewX: opt(num(-80, 80)), skewY: opt(num(-80, 80)), flipX: opt(bool), flipY: opt(bool),
  })),
  blend: opt(oneOf(BLENDS)),
  fx: opt(obj({
    blur: opt(num(0, 100)), brightness: opt(num(0, 3)), contrast: opt(num(0, 3)), saturate: opt(num(0, 3)), hueRotate: opt(num(-180, 180)),
    grayscale: opt(num(0, 1)), backdropBlur: opt(num(0, 60)), shadow: opt(shadow),
  })),
  look: opt(obj({ kind: req(oneOf(["neon", "holo", "glitch", "tilt", "float"])), strength: opt(num(0, 1)), speed: opt(num(0.1, 4)), color: opt(colour) })),
  animations: opt(list(animation, 0, LIMITS.animations)),
  animation: opt(obj({ in: opt(oldStep), out: opt(oldStep), idle: opt(oldStep) })),
  bindings: opt(bindings),
  playback: opt(obj({ loop: def(bool, false), everyMs: opt(int(100, 120000)), startOn: opt(varKey) })),
  showIf: opt(obj({ key: req(varKey), is: req(custom((v) => (typeof v === "boolean" || (typeof v === "string" && OPTION_VALUE.test(v)) ? null : "must be true, false or an option value"))) })),
  groupId: opt(id),
};
const layerCheck = tagged<Layer>("type", Object.fromEntries(
  LAYER_TYPES.map((type) => [type, { ...layerFields, props: def(obj(PROPS[type]), {}) }]),
));

const documentCheck = obj<OverlayDocument>({
  schema: req(literal(1)),
  kind: opt(oneOf(["overlay", "widget"])),
  canvas: req(obj({ width: req(int(1, 8192)), height: req(int(1, 8192)) })),
  background: opt(background),
  timeline: opt(obj({ durationMs: req(int(100, 120000)), loop: def(bool, true) })),
  vars: def(list(variable, 0, LIMITS.vars), []),
  layers: req(list((v, path, out) => layerCheck(v, path, out), 0, LIMITS.layers)),
});

// ---- The rules across fields ----

function variableRules(vars: Variable[], out: Problem[]): void {
  const seen = new Set<string>();
  vars.forEach((v, i) => {
    const at = `vars[${i}]`;
    if (seen.has(v.key)) out.push({ path: `${at}.key`, message: `duplicate variable "${v.key}"` });
    seen.add(v.key);
    if (LIVE_NAMES.includes(v.key)) out.push({ path: `${at}.key`, message: `"${v.key}" is used by Halvetrix's live data` });
    if (v.type === "number" || v.type === "duration") {
      const d = v.default as number;
      if (v.min !== undefined && v.max !== undefined && v.min > v.max) out.push({ path: at, message: "min is above max" });
      else if ((v.min !== undefined && d < v.min) || (v.max !== undefined && d > v.max)) out.push({ path: `${at}.default`, message: "the default is outside min and max" });
    }
    if (v.type === "text" && v.maxLength !== undefined && Array.from(v.default as string).length > v.maxLength) {
      out.push({ path: `${at}.default`, message: "the default is longer than maxLength" });
    }
    if (v.type === "select") {
      const values = v.options!.map((o) => o.value);
      if (new Set(values).size !== values.length) out.push({ path: `${at}.options`, message: "two options have the same value" });
      if (!values.includes(v.default as string)) out.push({ path: `${at}.default`, message: "the default is not one of the options" });
    }
    if (v.type === "sound") {
      if (v.on === "press") {
        if (!vars.some((b) => b.type === "button" && b.key === v.button)) out.push({ path: `${at}.button`, message: "a sound played by a button needs a button setting" });
      } else if (v.button !== undefined) {
        out.push({ path: `${at}.button`, message: "only a sound played by a button names one" });
      }
    }
  });
}

function sourceRule(source: PictureSource | undefined, path: string, vars: Variable[], out: Problem[]): void {
  if (source?.kind === "var" && !vars.some((v) => v.type === "image" && v.key === source.key)) {
    out.push({ path: `${path}.key`, message: `"${source.key}" is not an image variable of this document` });
  }
}

// How deep a layer sits in groups (0 at the top), or null when its chain loops or breaks.
export function groupDepth(layer: Layer, byId: Map<string, Layer>): number | null {
  let depth = 0;
  const seen = new Set<string>([layer.id]);
  for (let at = layer; at.groupId !== undefined; ) {
    const parent = byId.get(at.groupId);
    if (parent === undefined || parent.type !== "group" || seen.has(parent.id)) return null;
    seen.add(parent.id);
    depth++;
    at = parent;
  }
  return depth;
}

// The rules of one layer that depend on the document around it.
export function layerRules(layer: Layer, at: string, doc: Pick<OverlayDocument, "vars" | "layers">, out: Problem[]): void {
  const vars = doc.vars;
  if (layer.playback?.startOn !== undefined) {
    const key = layer.playback.startOn;
    if (!vars.some((v) => v.type === "button" && v.key === key)) out.push({ path: `${at}.playback.startOn`, message: `"${key}" is not a button setting of this document` });
  }
  if (layer.showIf) {
    const { key, is } = layer.showIf;
    const v = vars.find((x) => x.key === key);
    const fine = (v?.type === "toggle" && typeof is === "boolean") || (v?.type === "select" && typeof is === "string" && v.options!.some((o) => o.value === is));
    if (!fine) out.push({ path: `${at}.showIf`, message: `"${key}" is not a switch or choice setting with that value` });
  }
  const props = layer.props;
  if (layer.type === "image") sourceRule(props.source as PictureSource, `${at}.props.source`, vars, out);
  if (layer.type === "alert") sourceRule(props.image as PictureSource | undefined, `${at}.props.image`, vars, out);
  if (layer.type === "particles") (props.images as PictureSource[]).forEach((s, i) => sourceRule(s, `${at}.props.images[${i}]`, vars, out));
  if (layer.type === "shape" && props.shape === "path" && props.path === undefined) out.push({ path: `${at}.props.path`, message: 'a "path" shape needs path data' });
  const animationIds = new Set<string>();
  (layer.animations ?? []).forEach((a, j) => {
    const ap = `${at}.animations[${j}]`;
    if (animationIds.has(a.id)) out.push({ path: `${ap}.id`, message: `duplicate animation id "${a.id}"` });
    animationIds.add(a.id);
    for (const [property, frames] of Object.entries(a.tracks) as [AnimatedProperty, Keyframe[]][]) {
      const [, min, max] = ANIMATED[property];
      frames.forEach((k, n) => {
        if (k.v < min || k.v > max) out.push({ path: `${ap}.tracks.${property}[${n}].v`, message: `${property} must be between ${min} and ${max}` });
        if (n > 0 && k.t <= frames[n - 1].t) out.push({ path: `${ap}.tracks.${property}[${n}].t`, message: "keyframes must be in increasing time order" });
      });
    }
  });
  if (layer.groupId !== undefined) {
    const byId = new Map(doc.layers.map((l) => [l.id, l]));
    const parent = byId.get(layer.groupId);
    const gp = `${at}.groupId`;
    if (parent === undefined) out.push({ path: gp, message: `group "${layer.groupId}" does not exist` });
    else if (parent.type !== "group") out.push({ path: gp, message: `"${layer.groupId}" is not a group` });
    else {
      const depth = groupDepth(layer, byId);
      if (depth === null) out.push({ path: gp, message: "groups cannot contain themselves" });
      else if (depth > LIMITS.groupDepth) out.push({ path: gp, message: "groups can be nested at most 4 deep" });
    }
  }
}

// Each particle layer draws on a surface that covers the stage and its own frame; together they
// may cover this many pixels (eight full-HD stages at once), so that a document of many particle
// layers cannot take the page's memory.
export const PARTICLE_SURFACE_LIMIT = 8 * 1920 * 1080;

export function particleSurface(frame: Pick<Frame, "x" | "y" | "w" | "h">, canvas: { width: number; height: number }): { left: number; top: number; width: number; height: number } {
  const left = Math.min(0, frame.x);
  const top = Math.min(0, frame.y);
  return { left, top, width: Math.max(canvas.width, frame.x + frame.w) - left, height: Math.max(canvas.height, frame.y + frame.h) - top };
}

function particleSurfaceRule(doc: OverlayDocument, out: Problem[]): void {
  let total = 0;
  doc.layers.forEach((layer, i) => {
    if (layer.type !== "particles") return;
    const s = particleSurface(layer.frame, doc.canvas);
    total += s.width * s.height;
    if (total > PARTICLE_SURFACE_LIMIT) {
      out.push({ path: `layers[${i}]`, message: `the particle layers up to this one need more than ${PARTICLE_SURFACE_LIMIT.toLocaleString("en-US")} pixels of drawing surface` });
    }
  });
}

export type Checked<T> = { ok: true; value: T } | { ok: false; problems: Problem[] };

export function validateDocument(input: unknown): Checked<OverlayDocument> {
  const out: Problem[] = [];
  const doc = documentCheck(input, "", out);
  if (doc === undefined || out.length > 0) return { ok: false, problems: out };
  variableRules(doc.vars, out);
  if (doc.background?.kind === "image") sourceRule(doc.background.source, "background.source", doc.vars, out);
  const ids = new Set<string>();
  doc.layers.forEach((layer, i) => {
    if (ids.has(layer.id)) out.push({ path: `layers[${i}].id`, message: `duplicate layer id "${layer.id}"` });
    ids.add(layer.id);
    layerRules(layer, `layers[${i}]`, doc, out);
  });
  particleSurfaceRule(doc, out);
  return out.length > 0 ? { ok: false, problems: out } : { ok: true, value: doc };
}

const LAYER_AT = /^layers\[(\d+)\]/;

export type Drawable = { ok: true; value: OverlayDocument; refused: Problem[] } | { ok: false; problems: Problem[] };

// A document to draw: like `validateDocument`, but a layer that fails its rules is left out with
// its sentences (in `refused`, at the layer's place in the input) and the other layers are kept.
// Problems outside the layers still refuse the whole document.
export function drawableDocument(input: unknown): Drawable {
  const first = validateDocument(input);
  if (first.ok) return { ...first, refused: [] };
  const rawLayers = (input as { layers?: unknown }).layers;
  if (!Array.isArray(rawLayers) || first.problems.some((p) => !LAYER_AT.test(p.path))) return first;
  // Original places of the layers still in, so refusals name the layer as it was sent.
  let places = rawLayers.map((_, i) => i);
  const refused: Problem[] = [];
  let problems = first.problems;
  // Leaving a layer out can break the layers that named it (a group), so this runs until stable.
  for (let round = 0; round <= LIMITS.groupDepth + 1; round++) {
    const bad = new Set<number>();
    for (const p of problems) {
      const at = LAYER_AT.exec(p.path);
      if (!at) return { ok: false, problems };
      const place = places[Number(at[1])];
      bad.add(Number(at[1]));
      refused.push({ path: p.path.replace(LAYER_AT, `layers[${place}]`), message: p.message });
    }
    places = places.filter((_, i) => !bad.has(i));
    const next = validateDocument({ ...(input as object), layers: places.map((i) => rawLayers[i]) });
    if (next.ok) return { ok: true, value: next.value, refused };
    problems = next.problems;
  }
  return { ok: false, problems };
}

// One layer against the format and the document's rules (used after bindings changed it).
export function validateLayer(input: unknown, doc: Pick<OverlayDocument, "vars" | "layers">): Layer | null {
  const out: Problem[] = [];
  const layer = layerCheck(input, "layer", out);
  if (layer === undefined || out.length > 0) return null;
  layerRules(layer, "layer", doc, out);
  return out.length > 0 ? null : layer;
}

// ---- Setting values ----

export type SettingValue = string | number | boolean;

// A stored value after the setting's rule, or undefined when it fails (the default applies).
export function valueOf(v: Variable, raw: unknown): SettingValue | undefined {
  switch (v.type) {
    case "text":
      return typeof raw === "string" ? cut(withoutControls(raw), v.maxLength ?? 200) : undefined;
    case "number": {
      const n = typeof raw === "number" ? raw : typeof raw === "string" && raw.trim() !== "" ? Number(raw.replaceAll(",", "")) : NaN;
      return Number.isFinite(n) ? Math.min(v.max ?? 1e9, Math.max(v.min ?? -1e9, n)) : undefined;
    }
    case "color":
      return isColour(raw) ? raw.toUpperCase() : undefined;
    case "toggle":
      return typeof raw === "boolean" ? raw : undefined;
    case "select":
      return typeof raw === "string" && v.options!.some((o) => o.value === raw) ? raw : undefined;
    case "duration":
      return typeof raw === "number" && Number.isFinite(raw) ? Math.round(Math.min(v.max ?? 86400, Math.max(v.min ?? 0, raw))) : undefined;
    case "button":
      return typeof raw === "number" && Number.isFinite(raw) && raw > 0 ? raw : undefined;
    default:
      return undefined;
  }
}

// The value a setting has now: the stored one after its rule, else its default.
export function currentValue(v: Variable, values: Record<string, unknown>): SettingValue | undefined {
  return valueOf(v, Object.hasOwn(values, v.key) ? values[v.key] : undefined) ?? v.default;
}

// ---- Editor: renaming a setting ----

const PLACEHOLDER_OF = (key: string) => new RegExp(`(\\{\\{\\s*)${key}(\\s*(?:\\|[a-z]{1,12})?\\s*\\}\\})`, "g");

function renameInTemplates(value: unknown, from: RegExp, to: string): unknown {
  if (typeof value === "string") return value.replace(from, `$1${to}$2`);
  if (Array.isArray(value)) return value.map((x) => renameInTemplates(x, from, to));
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, x]) => [k, renameInTemplates(x, from, to)]));
  }
  return value;
}

function renameSource(source: unknown, from: string, to: string): unknown {
  const s = source as PictureSource | undefined;
  return s?.kind === "var" && s.key === from ? { ...s, key: to } : source;
}

export function renameVariable(doc: OverlayDocument, from: string, to: string): OverlayDocument {
  const placeholder = PLACEHOLDER_OF(from.replace(/[.]/g, "\\."));
  const vars = doc.vars.map((v) => ({
    ...v,
    key: v.key === from ? to : v.key,
    ...(v.button === from ? { button: to } : {}),
  }));
  const layers = doc.layers.map((layer) => {
    const props: Props = renameInTemplates(layer.props, placeholder, to) as Props;
    if ("source" in props && typeof props.source === "object") props.source = renameSource(props.source, from, to);
    if ("image" in props) props.image = renameSource(props.image, from, to);
    if (Array.isArray(props.images)) props.images = props.images.map((s) => renameSource(s, from, to));
    const next: Layer = { ...layer, props };
    if (layer.bindings) next.bindings = renameInTemplates(layer.bindings, placeholder, to) as Record<string, string>;
    if (layer.playback?.startOn === from) next.playback = { ...layer.playback, startOn: to };
    if (layer.showIf?.key === from) next.showIf = { ...layer.showIf, key: to };
    return next;
  });
  const background = doc.background?.kind === "image" ? { ...doc.background, source: renameSource(doc.background.source, from, to) as PictureSource } : doc.background;
  return { ...doc, vars, layers, ...(background ? { background } : {}) };
}
