// Render data: the named texts and numbers that templates in a document show, built from the
// streamer's settings and the live values; templates, bindings, visibility and goal progress.
import { currentValue, validateLayer, type AlertType, type Layer, type OverlayDocument, type SettingValue, type Variable } from "./document";
import { COLOUR, cut, withoutControls } from "./forms";

// ---- Live values, as the overlay host page keeps them after its checks ----

export interface ChatLine {
  id?: string;
  name: string;
  color: string;
  text: string;
  badge?: "mod" | "member" | "owner";
  roles?: ("owner" | "mod" | "verified" | "member")[];
  avatar?: string;
  memberBadge?: string;
  // The clock time (ms since the overlay started) when the line was first seen; 0 or absent
  // means it was there from the start and enters without animation.
  arrivedMs?: number;
}
export interface FeedEvent {
  id: string;
  ts: number;
  type: AlertType;
  name: string;
  amount: string;
  value: number;
  message: string;
  text: string;
}
export interface LiveValues {
  v: 1;
  t: number;
  channelName: string | null;
  viewers: number | null;
  likes: number | null;
  subscribers: number | null;
  members: number | null;
  latest: {
    member: { name: string; level?: string } | null;
    superchat: { name: string; amount: string; message?: string } | null;
    subscriber: { name: string } | null;
    gift: { name: string; count: number } | null;
  };
  chat: ChatLine[];
  events: FeedEvent[];
  hype: number | null;
  question: { name: string; text: string } | null;
  captions: { text: string; translated: string | null } | null;
  poll: { question: string; open: boolean; options: { label: string; votes: number }[] } | null;
  plugins: Record<string, Record<string, string | number | boolean>>;
  goals: Record<string, { title: string; current: number; target: number }>;
}
export interface CurrentAlert {
  type: AlertType;
  name: string;
  amount: string;
  value?: number;
  message: string;
  sinceMs: number;
}

export interface RenderData {
  vars: Map<string, string>;
  nums: Map<string, number>;
  // The settings' own values, for choice properties bound to a setting.
  raw: Map<string, SettingValue>;
  images: Record<string, string>;
  chat: ChatLine[];
  events: FeedEvent[];
  alert: CurrentAlert | null;
  live: boolean;
}

export interface RenderDataInput {
  vars: Variable[];
  values: Record<string, unknown>;
  images?: Record<string, string>;
  live?: LiveValues | null;
  alert?: CurrentAlert | null;
}

// ---- Numbers ----

const US = new Intl.NumberFormat("en-US", { maximumFractionDigits: 3 });
export const formatNumber = (n: number): string => (Number.isFinite(n) ? US.format(n) : "");

// 999 → "999", 1234 → "1.2K", 15,300 → "15K", 999,999 → "1M".
export function shortNumber(n: number): string {
  if (!Number.isFinite(n)) return "";
  const sign = n < 0 ? "-" : "";
  let v = Math.abs(n);
  if (Math.round(v) < 1000) return sign + String(Math.round(v));
  const units = ["K", "M", "B"];
  let u = 0;
  v /= 1000;
  for (;;) {
    const shown = v < 10 ? Math.round(v * 10) / 10 : Math.round(v);
    if (shown >= 1000 && u < units.length - 1) {
      v /= 1000;
      u++;
      continue;
    }
    return sign + (shown < 10 ? String(shown) : String(Math.round(shown))) + units[u];
  }
}

// Text read as a number: an optional minus, digits, optional decimals; commas are ignored.
export function readNumber(text: string): number | null {
  const t = text.replaceAll(",", "").trim();
  return /^-?\d+(\.\d+)?$/.test(t) ? Number(t) : null;
}

const two = (n: number) => String(n).padStart(2, "0");
// "mm:ss" (total minutes), or "hh:mm:ss" when asked for or when `hours` is "auto" past an hour.
export function clockText(totalSeconds: number, format: "mm:ss" | "hh:mm:ss" | "auto"): string {
  const s = Math.max(0, Math.floor(totalSeconds));
  if (format === "hh:mm:ss" || (format === "auto" && s >= 3600)) return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

// ---- Building the render data ----

const DASH = "–";
const PLUGIN_ID = /^[a-z0-9-]{3,40}$/;
const PLUGIN_NAME = /^[A-Za-z][A-Za-z0-9_]{0,31}$/;
const GOAL_NAME = /^[a-z0-9_]{1,24}$/;

// What previews show in place of live values.
const SAMPLE: Record<string, string | number> = {
  "channel.name": "Your channel", viewers: 1284, likes: 356, subscribers: 12480, members: 86,
  "latest.member.name": "Alex Moreno", "latest.member.level": "Member", "latest.superchat.name": "Jamie Chen",
  "latest.superchat.amount": "$5.00", "latest.superchat.message": "Love the stream!", "latest.subscriber.name": "Riley Park",
  "latest.gift.name": "Sam Okafor", "latest.gift.count": 5, hype: 72,
};

class Builder {
  vars = new Map<string, string>();
  nums = new Map<string, number>();
  text(name: string, value: string): void {
    this.vars.set(name, value);
  }
  number(name: string, value: number | null | undefined): void {
    if (typeof value === "number" && Number.isFinite(value)) {
      this.vars.set(name, formatNumber(value));
      this.nums.set(name, value);
    } else {
      this.vars.set(name, DASH);
    }
  }
  both(name: string, shown: string, value: number): void {
    this.vars.set(name, shown);
    this.nums.set(name, value);
  }
}

function panelColours(b: Builder, prefix: string, on: boolean): void {
  b.text(`${prefix}.bg`, on ? "#0A0F24E6" : "#00000000");
  b.both(`${prefix}.border`, on ? "2" : "0", on ? 2 : 0);
}

function addLive(b: Builder, live: LiveValues): void {
  b.text("channel.name", live.channelName || DASH);
  for (const k of ["viewers", "likes", "subscribers", "members"] as const) b.number(k, live[k]);
  const l = live.latest;
  b.text("latest.member.name", l.member?.name || DASH);
  b.text("latest.member.level", l.member?.level || DASH);
  b.text("latest.superchat.name", l.superchat?.name || DASH);
  b.text("latest.superchat.amount", l.superchat?.amount || DASH);
  b.text("latest.superchat.message", l.superchat?.message ?? "");
  b.text("latest.subscriber.name", l.subscriber?.name || DASH);
  b.text("latest.gift.name", l.gift?.name || DASH);
  if (l.gift) b.number("latest.gift.count", l.gift.count);
  else b.text("latest.gift.count", DASH);
  b.number("goal.current", live.subscribers);
  b.both("goal.target", DASH, 0);
  const hype = Math.round(Math.min(100, Math.max(0, live.hype ?? 0)));
  b.number("hype", hype);
  b.text("question.text", live.question?.text ?? "");
  b.text("question.name", live.question?.name ?? "");
  panelColours(b, "question", live.question !== null);
  b.text("captions.text", live.captions?.text ?? "");
  b.text("captions.translated", live.captions?.translated ?? "");
  b.text("captions.bg", live.captions !== null ? "#0A0F24E6" : "#00000000");
  addPoll(b, live.poll);
  for (const [pluginId, values] of Object.entries(live.plugins)) {
    if (!PLUGIN_ID.test(pluginId)) continue;
    for (const [name, value] of Object.entries(values)) {
      if (!PLUGIN_NAME.test(name)) continue;
      const key = `plugin.${pluginId}.${name}`;
      if (typeof value === "number") b.both(key, formatNumber(value), value);
      else if (typeof value === "boolean") b.both(key, value ? "on" : "off", value ? 1 : 0);
      else if (typeof value === "string") {
        const t = cut(withoutControls(value), 500);
        const n = readNumber(t);
        if (n === null) b.text(key, t);
        else b.both(key, t, n);
      }
    }
  }
  for (const [name, goal] of Object.entries(live.goals)) {
    if (!GOAL_NAME.test(name)) continue;
    b.number(`goals.${name}.current`, goal.current);
    b.number(`goals.${name}.target`, goal.target);
    b.number(`goals.${name}.percent`, goal.target > 0 ? Math.min(100, Math.round((goal.current / goal.target) * 100)) : 0);
    b.text(`goals.${name}.title`, cut(goal.title, 60));
  }
  for (const k of ["name", "amount", "message"]) b.text(k, "");
}

function addPoll(b: Builder, poll: LiveValues["poll"]): void {
  const options = poll?.options.slice(0, 4) ?? [];
  const total = options.reduce((sum, o) => sum + o.votes, 0);
  b.text("poll.question", poll?.question ?? "");
  b.number("poll.total", total);
  b.text("poll.status", poll === null ? "" : !poll.open ? "Poll closed" : options.length === 1 ? "Vote in chat: !vote 1" : `Vote in chat: !vote 1–${options.length}`);
  panelColours(b, "poll", poll !== null);
  for (let n = 1; n <= 4; n++) {
    const o = options[n - 1];
    const percent = o && total > 0 ? Math.round((o.votes / total) * 100) : 0;
    b.text(`poll.${n}.label`, o?.label ?? "");
    b.number(`poll.${n}.votes`, o?.votes ?? 0);
    b.number(`poll.${n}.percent`, percent);
    b.text(`poll.${n}.pct`, o ? `${percent}%` : "");
    b.text(`poll.${n}.track`, o ? "#FFFFFF26" : "#00000000");
  }
}

function addSamples(b: Builder, vars: Variable[], values: Record<string, unknown>): void {
  for (const [k, v] of Object.entries(SAMPLE)) {
    if (typeof v === "number") b.number(k, v);
    else b.text(k, v);
  }
  const goal = vars.find((v) => v.key === "goal" && v.type === "number");
  if (goal) {
    const target = currentValue(goal, values) as number;
    for (const k of ["subscribers", "members", "likes"]) b.number(k, Math.round(target * 0.65));
  }
  b.number("goal.current", b.nums.get("subscribers"));
  b.both("goal.target", DASH, 0);
  for (const k of ["name", "amount", "message"]) b.text(k, "");
}

export function buildRenderData(input: RenderDataInput): RenderData {
  const b = new Builder();
  const raw = new Map<string, SettingValue>();
  const live = input.live ?? null;
  if (live) addLive(b, live);
  else addSamples(b, input.vars, input.values);
  for (const v of input.vars) {
    if (v.type === "image" || v.type === "button" || v.type === "sound") continue;
    const value = currentValue(v, input.values);
    if (value === undefined) continue;
    raw.set(v.key, value);
    if (v.type === "duration") b.both(v.key, clockText(value as number, "auto"), value as number);
    else if (v.type === "toggle") b.both(v.key, value ? "on" : "off", value ? 1 : 0);
    else if (v.type === "select") b.text(v.key, v.options!.find((o) => o.value === value)?.label ?? String(value));
    else if (v.type === "number") b.both(v.key, formatNumber(value as number), value as number);
    else b.text(v.key, String(value));
    if (v.key === "goal" && v.type === "number") b.both("goal.target", formatNumber(value as number), value as number);
  }
  return {
    vars: b.vars, nums: b.nums, raw, images: input.images ?? {}, chat: live?.chat ?? [], events: live?.events ?? [],
    alert: input.alert ?? null, live: live !== null,
  };
}

// ---- Templates ----

const PLACEHOLDER = /\{\{\s*([A-Za-z0-9_.-]{1,96})(?:\|([a-z]{1,12}))?\s*\}\}/g;
const SINGLE = /^\{\{\s*([A-Za-z0-9_.-]{1,96})(?:\|([a-z]{1,12}))?\s*\}\}$/;
const WILDCARDS = new Set(["plugin", "goals"]);

// `extra` holds names that only one layer knows (the alert's name, amount, message, action).
export function fillTemplate(text: string, data: RenderData, extra?: Map<string, string>): string {
  return text.replace(PLACEHOLDER, (whole, name: string, filter: string | undefined) => {
    const own = extra?.get(name);
    if (own !== undefined) return own;
    const value = data.vars.get(name);
    if (value !== undefined) {
      const n = data.nums.get(name);
      if (filter === "raw" && n !== undefined) return String(n);
      if (filter === "compact" && n !== undefined) return shortNumber(n);
      return value;
    }
    if (WILDCARDS.has(name.split(".")[0])) return "";
    return whole;
  });
}

// ---- Bindings ----

type Kind = "number" | "colour" | "choice" | "text";
const BINDABLE: Partial<Record<Layer["type"], Record<string, Kind>>> = {
  text: { "fill.color": "colour", fontSize: "number" },
  shape: { "fill.color": "colour", "stroke.color": "colour", "stroke.width": "number" },
  chat: { textColor: "colour", background: "colour", fontSize: "number", maxMessages: "number" },
  alert: { accent: "colour", minAmount: "number", media: "choice", emoji: "text", entrance: "choice", words: "choice" },
  goal: { target: "number", current: "number", label: "text", "barFill.color": "colour", textColor: "colour", track: "colour" },
  eventlist: { textColor: "colour", fontSize: "number", maxItems: "number", background: "colour" },
  label: { textColor: "colour", fontSize: "number", accent: "colour" },
  timer: { durationSec: "number", textColor: "colour", label: "text", accent: "colour" },
  particles: { rate: "number", colorStart: "colour", colorEnd: "colour", sizeStart: "number" },
};

function readPath(root: Record<string, unknown>, parts: string[]): unknown {
  let at: unknown = root;
  for (const p of parts) at = at !== null && typeof at === "object" && Object.hasOwn(at, p) ? (at as Record<string, unknown>)[p] : undefined;
  return at;
}

// A copy of `root` with the value at the path replaced; null when the path does not lead anywhere.
function writePath(root: Record<string, unknown>, parts: string[], value: unknown): Record<string, unknown> | null {
  const [head, ...rest] = parts;
  if (rest.length === 0) return { ...root, [head]: value };
  const inner = root[head];
  if (inner === null || typeof inner !== "object" || Array.isArray(inner)) return null;
  const next = writePath(inner as Record<string, unknown>, rest, value);
  return next && { ...root, [head]: next };
}

function boundValue(kind: Kind, template: string, current: unknown, data: RenderData): unknown {
  const single = SINGLE.exec(template);
  const filled = fillTemplate(template, data);
  switch (kind) {
    case "number": {
      const n = single && data.nums.has(single[1]) ? data.nums.get(single[1])! : readNumber(filled);
      if (n === null) return undefined;
      return typeof current === "number" && Number.isInteger(current) ? Math.round(n) : n;
    }
    case "colour":
      return COLOUR.test(filled) ? filled.toUpperCase() : undefined;
    case "choice": {
      const own = single ? data.raw.get(single[1]) : undefined;
      return typeof own === "string" ? own : filled;
    }
    case "text":
      return withoutControls(filled);
  }
}

function bindLayer(layer: Layer, doc: OverlayDocument, data: RenderData): Layer {
  const table = BINDABLE[layer.type];
  if (!layer.bindings || !table) return layer;
  let props = layer.props;
  for (const [path, template] of Object.entries(layer.bindings)) {
    const kind = table[path];
    if (!kind) continue;
    const parts = path.split(".");
    const current = readPath(props, parts);
    const value = boundValue(kind, template, current, data);
    if (value === undefined || value === current) continue;
    props = writePath(props, parts, value) ?? props;
  }
  if (props === layer.props) return layer;
  // The same bound values give the same layer as last time, so the renderer keeps it as drawn.
  const text = JSON.stringify(props);
  const last = lastBound.get(layer);
  if (last?.text === text) return last.layer;
  const result = validateLayer({ ...layer, props }, doc) ?? layer;
  lastBound.set(layer, { text, layer: result });
  return result;
}

const lastBound = new WeakMap<Layer, { text: string; layer: Layer }>();

// Keyed by the data's text map: bindings read only the texts, numbers and settings, which are built
// together, so render data that differs only in its alert shares the bound document.
const bound = new WeakMap<OverlayDocument, WeakMap<RenderData["vars"], OverlayDocument>>();

export function resolveBindings(doc: OverlayDocument, data: RenderData): OverlayDocument {
  let byData = bound.get(doc);
  const cached = byData?.get(data.vars);
  if (cached) return cached;
  const layers = doc.layers.map((l) => bindLayer(l, doc, data));
  const result = layers.every((l, i) => l === doc.layers[i]) ? doc : { ...doc, layers };
  if (!byData) bound.set(doc, (byData = new WeakMap()));
  byData.set(data.vars, result);
  return result;
}

// ---- Visibility and goals ----

// A layer is drawn when it is visible and its `showIf` setting has the value it asks for.
export function isShown(layer: Layer, data: RenderData): boolean {
  if (!layer.visible) return false;
  return !layer.showIf || data.raw.get(layer.showIf.key) === layer.showIf.is;
}

export interface GoalProps { metric: "members" | "subscribers" | "likes" | "custom"; target: number; current?: number }

export function goalProgress(props: GoalProps, data: RenderData): { current: number; target: number; ratio: number } {
  const target = Math.max(1, props.target);
  let current: number;
  if (data.live) current = props.metric === "custom" ? (props.current ?? 0) : (data.nums.get(props.metric) ?? 0);
  else current = props.metric === "custom" && props.current !== undefined ? props.current : target * 0.65;
  return { current, target, ratio: Math.min(1, Math.max(0, current / target)) };
}
