// The widget library: 55 built-in styles in 11 kinds, each a widget document; the streamer's
// choices ("hx.widgets", version 2); the built-in "local:<kind>" items; and the pick of the
// style a widget layer of an overlay is drawn in.
import { validateDocument, type Layer, type OverlayDocument, type StyleUse } from "../overlay";

export const WIDGET_KINDS = ["alert", "chat", "eventlist", "label", "captions", "goal", "counter", "timer", "poll", "question"] as const;
export type WidgetKind = (typeof WIDGET_KINDS)[number];
export const KIND_NAMES: Record<WidgetKind, string> = {
  alert: "Alerts", chat: "Chat", eventlist: "Event list", label: "Latest label", captions: "Captions", goal: "Goal", counter: "Counter",
  timer: "Timer", poll: "Poll", question: "Question",
};
export const LOOKS = { minimal: "Minimal", glass: "Glass", neon: "Neon", bold: "Bold", card: "Cards", playful: "Playful", colourful: "Colourful", retro: "Retro", picture: "With a picture" } as const;
export type Look = keyof typeof LOOKS;

export type WidgetStyle = { id: string; kind: WidgetKind; look: Look; name: string; doc: OverlayDocument };

const FONT = "DejaVu Sans";
const MONO = "DejaVu Sans Mono";
type Json = Record<string, unknown>;
// A look's colours: accent, text, panel.
type Tone = { accent: string; text: string; panel: string; font?: string };
const TONES: Record<Look, Tone> = {
  minimal: { accent: "#FFFFFF", text: "#FFFFFF", panel: "#00000000" },
  glass: { accent: "#A78BFA", text: "#FFFFFF", panel: "#0A0F24B3" },
  neon: { accent: "#22D3EE", text: "#E0FCFF", panel: "#05051AE6" },
  bold: { accent: "#FBBF24", text: "#FFFFFF", panel: "#111111F2" },
  card: { accent: "#60A5FA", text: "#0F172A", panel: "#FFFFFFF2" },
  playful: { accent: "#F472B6", text: "#FFFFFF", panel: "#3B0764D9" },
  colourful: { accent: "#34D399", text: "#FFFFFF", panel: "#1E1B4BD9" },
  retro: { accent: "#84CC16", text: "#D9F99D", panel: "#000000E6", font: MONO },
  picture: { accent: "#FB923C", text: "#FFFFFF", panel: "#00000099" },
};

const frame = (x: number, y: number, w: number, h: number) => ({ x, y, w, h });
const layer = (id: string, type: string, f: Json, props: Json, more: Json = {}): Json => ({ id, name: id, type, frame: f, props, ...more });
const text = (id: string, value: string, f: Json, size: number, t: Tone, more: Json = {}, props: Json = {}) =>
  layer(id, "text", f, { text: value, fontFamily: t.font ?? FONT, fontSize: size, fontWeight: 700, fill: { kind: "solid", color: t.text }, ...props }, more);
const panel = (t: Tone, w: number, h: number, radius = 18): Json =>
  layer("panel", "shape", frame(0, 0, w, h), { shape: "rect", fill: { kind: "solid", color: t.panel }, radius });
const accentVar = (t: Tone) => ({ key: "accent", type: "color", label: "Accent", default: t.accent });

type Build = (t: Tone, variant: string) => { canvas: [number, number]; vars?: Json[]; layers: Json[] };

const CHAT_LOOKS: Record<string, string> = {
  glass: "soft", bubbles: "bubbles", cards: "cards", framed: "outline", clean: "plain", tags: "tags", stacked: "stacked", neon: "neon",
  cozy: "soft", terminal: "terminal", sakura: "bubbles", midnight: "cards", pills: "pill", outline: "outline", pixel: "terminal", gradient: "soft",
};
const ALERT_LAYOUT: Record<string, [string, string, string]> = {
  spotlight: ["stacked", "pop", "glass"], side: ["icon-left", "slide", "solid"], poster: ["behind", "drop", "solid"], glass: ["icon-left", "rise", "glass"],
  solid: ["icon-left", "pop", "solid"], neon: ["stacked", "zoom", "neon"], stacked: ["stacked", "rise", "clean"], banner: ["text-only", "slide", "clean"],
};

const BUILDS: Record<WidgetKind, Build> = {
  chat: (t, v) => ({
    canvas: [420, 640],
    layers: [layer("chat", "chat", frame(0, 0, 420, 640), {
      maxMessages: 12, fontFamily: t.font ?? FONT, fontSize: 20, textColor: t.text, ...(t.panel.endsWith("00") ? {} : { background: t.panel }),
      showBadges: true, showAvatars: v !== "terminal" && v !== "pixel", hideBotsAndCommands: true, look: CHAT_LOOKS[v] ?? "plain",
    })],
  }),
  alert: (t, v) => {
    const [layout, entrance, look] = ALERT_LAYOUT[v] ?? ["icon-left", "pop", "glass"];
    return {
      canvas: [800, 300], vars: [accentVar(t)],
      layers: [layer("alert", "alert", frame(0, 0, 800, 300), {
        alertTypes: ["superchat", "supersticker", "member", "gift", "milestone", "subscriber"], layout, durationMs: 6000, minAmount: 0,
        titleTemplate: "{{name}}", messageTemplate: "{{message}}", accent: t.accent, queue: "sequential", look, media: "icon", entrance, words: v === "neon" ? "glow" : "none",
      }, { bindings: { "props.accent": "{{accent}}" } })],
    };
  },
  eventlist: (t, v) => ({
    canvas: [380, 420],
    layers: [layer("events", "eventlist", frame(0, 0, 380, 420), {
      maxItems: 6, types: ["superchat", "supersticker", "member", "gift", "milestone", "subscriber"], compact: v === "compact",
      fontFamily: t.font ?? FONT, fontSize: 18, textColor: t.text, look: v === "tiles" || v === "card" ? "cards" : v === "pills" ? "pills" : "list",
      ...(t.panel.endsWith("00") ? {} : { background: t.panel }),
    })],
  }),
  label: (t, v) => {
    const sources = [["member", "latest.member", "{{latest.member.name}}"], ["superchat", "latest.superchat", "{{latest.superchat.name}} · {{latest.superchat.amount}}"], ["subscriber", "latest.subscriber", "{{latest.subscriber.name}}"], ["gift", "latest.gift", "{{latest.gift.name}} ×{{latest.gift.count}}"]];
    return {
      canvas: [520, 90],
      vars: [{ key: "shows", type: "select", label: "Shows", default: "member", options: [{ value: "member", label: "Latest member" }, { value: "superchat", label: "Latest Super Chat" }, { value: "subscriber", label: "Latest subscriber" }, { value: "gift", label: "Latest gift" }] }, accentVar(t)],
      layers: sources.map(([value, source, template]) => layer(`label_${value}`, "label", frame(0, 0, 520, 90), {
        source, template, fontFamily: t.font ?? FONT, fontSize: v === "lower-third" ? 34 : 28, textColor: t.text,
        look: v === "pill" || v === "glow" ? "pill" : v === "tag" || v === "lower-third" ? "tag" : "plain", accent: t.accent,
      }, { showIf: { key: "shows", is: value }, bindings: { "props.accent": "{{accent}}" } })),
    };
  },
  captions: (t, v) => ({
    canvas: [1280, 160],
    layers: [
      ...(v === "clean" ? [] : [layer("panel", "shape", frame(0, 0, 1280, 160), { shape: "rect", fill: { kind: "solid", color: "#0A0F24E6" }, radius: 16 }, { bindings: { "props.fill.color": "{{captions.bg}}" } })]),
      text("caption", "{{captions.text}}", frame(24, 16, 1232, v === "translated" ? 72 : 128), 40, t, {}, { align: "center", valign: "middle" }),
      ...(v === "translated" ? [text("translated", "{{captions.translated}}", frame(24, 92, 1232, 52), 30, { ...t, text: "#C4B5FD" }, {}, { align: "center", fontWeight: 400 })] : []),
    ],
  }),
  goal: (t, v) => ({
    canvas: [600, 120],
    vars: [{ key: "goal", type: "number", label: "Goal", default: 1000, min: 1, max: 10000000 }, { key: "title", type: "text", label: "Title", default: "Subscriber goal" }],
    layers: [
      ...(t.panel.endsWith("00") ? [] : [panel(t, 600, 120)]),
      layer("goal", "goal", frame(20, 20, 560, 80), {
        metric: "subscribers", target: 1000, label: "{{title}}", barFill: { kind: "gradient", angle: 90, stops: [{ at: 0, color: t.accent }, { at: 1, color: "#F472B6" }] },
        showNumbers: true, look: v === "big" ? "inside" : v === "blocks" ? "segments" : v === "minimal" ? "thin" : "bar", textColor: t.text, track: "#FFFFFF26",
      }),
    ],
  }),
  counter: (t, v) => ({
    canvas: [360, 140],
    vars: [{ key: "shows", type: "select", label: "Shows", default: "viewers", options: [{ value: "viewers", label: "Viewers" }, { value: "likes", label: "Likes" }, { value: "subscribers", label: "Subscribers" }] }],
    layers: [
      ...(v === "inline" ? [] : [panel(t, 360, 140, v === "badge" ? 70 : 18)]),
      ...["viewers", "likes", "subscribers"].flatMap((k) => [
        text(`n_${k}`, `{{${k}|compact}}`, frame(20, 14, 320, v === "big" ? 100 : 70), v === "big" ? 80 : 56, t, { showIf: { key: "shows", is: k } }, { align: "center" }),
        ...(v === "big" ? [] : [text(`l_${k}`, k, frame(20, 88, 320, 36), 22, t, { showIf: { key: "shows", is: k } }, { align: "center", fontWeight: 400, uppercase: true })]),
      ]),
    ],
  }),
  timer: (t, v) => ({
    canvas: [360, 140],
    vars: [{ key: "length", type: "duration", label: "Length", default: 300 }],
    layers: [
      ...(v === "card" || v === "flip" ? [panel(t, 360, 140)] : []),
      layer("timer", "timer", frame(10, 10, 340, 120), {
        mode: "countdown", durationSec: 300, format: "mm:ss", fontFamily: t.font ?? FONT, fontSize: v === "big" ? 96 : 64, textColor: t.text,
        autoStart: true, look: v === "ring" ? "ring" : v === "flip" ? "boxes" : "plain", accent: t.accent,
      }, { bindings: { "props.durationSec": "{{length|raw}}" } }),
    ],
  }),
  poll: (t, v) => ({
    canvas: [520, 320],
    layers: [
      layer("panel", "shape", frame(0, 0, 520, 320), { shape: "rect", fill: { kind: "solid", color: "#0A0F24E6" }, radius: 18 }, { bindings: { "props.fill.color": "{{poll.bg}}" } }),
      text("question", "{{poll.question}}", frame(20, 14, 480, 44), 26, t),
      ...[1, 2, 3, 4].map((n) => text(`o${n}`, `{{poll.${n}.label}}  {{poll.${n}.pct}}`, frame(20, 62 + (n - 1) * 54, 480, 44), v === "minimal" ? 20 : 22, t, {}, { fontWeight: 400 })),
      text("status", "{{poll.status}}", frame(20, 280, 480, 30), 16, t, {}, { fontWeight: 400 }),
    ],
  }),
  question: (t, v) => ({
    canvas: [720, 180],
    layers: [
      layer("panel", "shape", frame(0, 0, 720, 180), { shape: "rect", fill: { kind: "solid", color: "#0A0F24E6" }, radius: v === "card" ? 18 : 0 }, { bindings: { "props.fill.color": "{{question.bg}}" } }),
      text("asker", "{{question.name}}", frame(24, 16, 672, 40), 24, { ...t, text: t.accent }),
      text("text", "{{question.text}}", frame(24, 60, 672, 104), 30, t, {}, { fontWeight: 400 }),
    ],
  }),
};

// id, look, name; the kind is the id's first word.
const TABLE: [string, Look, string][] = [
  ["goal-glass", "glass", "Glass bar"], ["goal-neon", "neon", "Neon bar"], ["goal-big", "bold", "Big numbers"], ["goal-blocks", "retro", "Blocks"], ["goal-minimal", "minimal", "Thin line"],
  ["counter-badge", "playful", "Badge"], ["counter-card", "card", "Card"], ["counter-big", "bold", "Big"], ["counter-inline", "minimal", "Inline"],
  ["chat-glass", "glass", "Glass"], ["chat-bubbles", "playful", "Bubbles"], ["chat-cards", "card", "Cards"], ["chat-framed", "bold", "Framed"],
  ["chat-clean", "minimal", "Clean"], ["chat-tags", "colourful", "Name tags"], ["chat-stacked", "minimal", "Stacked"], ["chat-neon", "neon", "Neon"],
  ["chat-cozy", "playful", "Cozy"], ["chat-terminal", "retro", "Terminal"], ["chat-sakura", "colourful", "Sakura"], ["chat-midnight", "glass", "Midnight"],
  ["chat-pills", "colourful", "Pills"], ["chat-outline", "minimal", "Outline"], ["chat-pixel", "retro", "Pixel"], ["chat-gradient", "colourful", "Gradient"],
  ["eventlist-glass", "glass", "Glass"], ["eventlist-tiles", "colourful", "Tiles"], ["eventlist-card", "card", "Card"], ["eventlist-pills", "playful", "Pills"], ["eventlist-compact", "minimal", "Compact"],
  ["label-pill", "playful", "Pill"], ["label-lower-third", "bold", "Lower third"], ["label-tag", "card", "Tag"], ["label-glow", "neon", "Glow"], ["label-simple", "minimal", "Simple"],
  ["timer-card", "card", "Card"], ["timer-flip", "retro", "Flip"], ["timer-ring", "neon", "Ring"], ["timer-big", "bold", "Big"], ["timer-minimal", "minimal", "Minimal"],
  ["alert-spotlight", "bold", "Spotlight"], ["alert-side", "card", "Side card"], ["alert-poster", "picture", "Poster"], ["alert-glass", "glass", "Glass"],
  ["alert-solid", "bold", "Solid"], ["alert-neon", "neon", "Neon"], ["alert-stacked", "minimal", "Stacked"], ["alert-banner", "colourful", "Banner"],
  ["poll-bars", "glass", "Bars"], ["poll-minimal", "minimal", "Minimal"],
  ["question-card", "card", "Card"], ["question-lower-third", "bold", "Lower third"],
  ["captions-bar", "glass", "Bar"], ["captions-clean", "minimal", "Clean"], ["captions-translated", "glass", "Translated"],
];

function build(id: string, look: Look, name: string): WidgetStyle {
  const kind = id.split("-")[0] as WidgetKind;
  const variant = id.slice(kind.length + 1);
  const b = BUILDS[kind](TONES[look], variant);
  const checked = validateDocument({ schema: 1, kind: "widget", canvas: { width: b.canvas[0], height: b.canvas[1] }, vars: b.vars ?? [], layers: b.layers });
  if (!checked.ok) throw new Error(`widget style ${id}: ${JSON.stringify(checked.problems[0])}`);
  return { id, kind, look, name, doc: checked.value };
}

let library: WidgetStyle[] | null = null;
export const widgetStyles = (): WidgetStyle[] => (library ??= TABLE.map(([id, look, name]) => build(id, look, name)));
export const styleById = (id: string): WidgetStyle | null => widgetStyles().find((s) => s.id === id) ?? null;
export const stylesOf = (kind: WidgetKind): WidgetStyle[] => widgetStyles().filter((s) => s.kind === kind);

// ---- The streamer's choices ----

export const WIDGETS_KEY = "hx.widgets";
export type WidgetChoices = { styles: Partial<Record<WidgetKind, string>>; inOverlays: boolean; favourites: string[] };

export function loadChoices(storage: Pick<Storage, "getItem">): WidgetChoices {
  const out: WidgetChoices = { styles: {}, inOverlays: true, favourites: [] };
  try {
    const v = JSON.parse(storage.getItem(WIDGETS_KEY) ?? "null") as { state?: Json } | null;
    const s = v?.state ?? {};
    for (const [kind, id] of Object.entries((s.styles ?? {}) as Json)) {
      const style = typeof id === "string" ? styleById(id) : null;
      if (style && style.kind === kind) out.styles[kind as WidgetKind] = id as string;
    }
    if (s.inOverlays === false) out.inOverlays = false;
    if (Array.isArray(s.favourites)) out.favourites = s.favourites.filter((f): f is string => typeof f === "string" && styleById(f) !== null);
  } catch {
    // the defaults
  }
  return out;
}

const choiceListeners = new Set<() => void>();
export function onChoicesChange(listener: () => void): () => void {
  choiceListeners.add(listener);
  return () => choiceListeners.delete(listener);
}

export function saveChoices(storage: Pick<Storage, "setItem">, c: WidgetChoices): void {
  try {
    storage.setItem(WIDGETS_KEY, JSON.stringify({ state: c, version: 2 }));
  } catch {
    // kept for this launch only
  }
  for (const l of choiceListeners) l();
}

export const chosenStyle = (c: WidgetChoices, kind: WidgetKind): WidgetStyle => styleById(c.styles[kind] ?? "") ?? stylesOf(kind)[0];

// The built-in item "local:<kind>", in the streamer's style for it.
export function widgetItem(kind: WidgetKind, c: WidgetChoices): unknown {
  const style = chosenStyle(c, kind);
  return { id: `local:${kind}`, name: KIND_NAMES[kind], itemKind: "widget", document: style.doc };
}

export const widgetKindOf = (id: string): WidgetKind | null => {
  const kind = id.startsWith("local:") ? id.slice(6) : "";
  return (WIDGET_KINDS as readonly string[]).includes(kind) ? (kind as WidgetKind) : null;
};

// The style a widget layer of an overlay is drawn in: the run's choice for its kind ("own" keeps
// the overlay's design, "mine" takes the Widgets page's), else the layer's own style when it names
// one of its kind, else the Widgets page's when overlays follow it.
export function stylePick(c: WidgetChoices, runChoices: Record<string, string> | undefined, settings: (kind: WidgetKind) => { values: Record<string, unknown>; images: Record<string, string> }) {
  return (l: Layer): StyleUse | null => {
    const kind = l.type as WidgetKind;
    if (!(WIDGET_KINDS as readonly string[]).includes(kind)) return null;
    const choice = runChoices?.[kind];
    let style: WidgetStyle | null = null;
    if (choice === "own") return null;
    if (choice === "mine") style = chosenStyle(c, kind);
    else if (choice) style = styleById(choice);
    if (!style || style.kind !== kind) {
      const own = typeof l.props.style === "string" ? styleById(l.props.style) : null;
      style = own && own.kind === kind ? own : c.inOverlays ? chosenStyle(c, kind) : null;
    }
    return style ? { doc: style.doc, ...settings(kind) } : null;
  };
}
