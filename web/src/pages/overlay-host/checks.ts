// Everything the overlay server sends is checked here before the page keeps it: the overlay's
// state, the shared live values and one-off effects. A field that fails is dropped or takes its
// default; a message whose core fails is not kept at all. Pure functions, no page access.
import { drawableDocument, ALERT_TYPES, type AlertType, type ChatLine, type FeedEvent, type LiveValues, type OverlayDocument } from "../../overlay";
import { isObject } from "../../overlay/checks";
import { cut } from "../../overlay/forms";

// ---- small readers ----

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const str = (v: unknown, max: number): string => (typeof v === "string" ? cut(v, max) : "");
const clamp = (v: unknown, lo: number, hi: number, fallback: number): number => (finite(v) ? Math.min(hi, Math.max(lo, v)) : fallback);
const HEX6 = /^#[0-9A-Fa-f]{6}$/;
const hex6 = (v: unknown): v is string => typeof v === "string" && HEX6.test(v);
const entries = (v: unknown): [string, unknown][] => (isObject(v) ? Object.entries(v) : []);

// ---- state ----

export type PerfLevel = "quality" | "balanced" | "saver";
export interface Perf {
  level: PerfLevel;
  fps: number;
  quality: { effects: "full" | "lite" | "minimal"; particles: number; still: boolean };
}
export interface SoundEntry {
  url: string;
  volume: number;
  start: number;
  end: number;
}
export interface HostState {
  v: 1;
  name: string;
  doc: OverlayDocument;
  values: Record<string, unknown>;
  images: Record<string, string>;
  sounds?: Record<string, SoundEntry>;
  since?: number;
  perf?: Perf;
}

// The frame rate and drawing budget of each level; "balanced" when the state names none.
export const PERF_LEVELS: Record<PerfLevel, Perf> = {
  quality: { level: "quality", fps: 60, quality: { effects: "full", particles: 1, still: false } },
  balanced: { level: "balanced", fps: 30, quality: { effects: "lite", particles: 0.6, still: false } },
  saver: { level: "saver", fps: 20, quality: { effects: "minimal", particles: 0.3, still: true } },
};

function checkPerf(v: unknown): Perf | undefined {
  if (!isObject(v) || !isObject(v.quality)) return undefined;
  const q = v.quality;
  if (!Object.hasOwn(PERF_LEVELS, v.level as string) || typeof v.level !== "string") return undefined;
  if (!finite(v.fps) || !["full", "lite", "minimal"].includes(q.effects as string) || !finite(q.particles) || typeof q.still !== "boolean") return undefined;
  return {
    level: v.level as PerfLevel,
    fps: Math.min(60, Math.max(5, Math.round(v.fps))),
    quality: { effects: q.effects as Perf["quality"]["effects"], particles: Math.min(1, Math.max(0, q.particles)), still: q.still },
  };
}

// A sound's address: a 120-character name of non-ASCII letters is up to 1,080 characters once
// percent-encoded, after the server's base, "/a/" and a 32-character token.
export const SOUND_URL_LIMIT = 1600;

// `origin` is the page's own origin: pictures and sounds may come only from this server's routes.
export function checkState(input: unknown, origin: string): HostState | null {
  if (!isObject(input) || input.v !== 1) return null;
  // A layer that fails its rules is left out; the rest of the overlay is still shown.
  const doc = drawableDocument(input.doc);
  if (!doc.ok) return null;
  const images: Record<string, string> = {};
  for (const [k, v] of entries(input.images)) {
    if (typeof v === "string" && v.startsWith(origin + "/m/") && v.length < 400) images[k] = v;
  }
  const state: HostState = { v: 1, name: str(input.name, 100), doc: doc.value, values: isObject(input.values) ? input.values : {}, images };
  const sounds: Record<string, SoundEntry> = {};
  for (const [k, v] of entries(input.sounds)) {
    if (!isObject(v) || typeof v.url !== "string" || !v.url.startsWith(origin + "/a/") || v.url.length > SOUND_URL_LIMIT) continue;
    sounds[k] = { url: v.url, volume: clamp(v.volume, 0, 1, 1), start: clamp(v.start, 0, 3600, 0), end: clamp(v.end, 0, 3600, 0) };
  }
  if (Object.keys(sounds).length > 0) state.sounds = sounds;
  if (finite(input.since) && input.since > 0) state.since = input.since;
  const perf = checkPerf(input.perf);
  if (perf) state.perf = perf;
  return state;
}

// ---- live values ----

const AVATAR_HOSTS = ["ggpht.com", "ytimg.com", "googleusercontent.com", "gstatic.com", "youtube.com"];
const URL_BAD_CHARS = /[\s"'()[\]{}<>\\`]/;

// Chat pictures come only from YouTube's image hosts, over https on the standard port.
export function isAvatarAddress(v: unknown): v is string {
  if (typeof v !== "string" || v.length > 600 || !v.startsWith("https://") || URL_BAD_CHARS.test(v)) return false;
  let url: URL;
  try {
    url = new URL(v);
  } catch {
    return false;
  }
  if (url.username || url.password || v.slice(8).split(/[/?#]/)[0].includes("@")) return false;
  if (url.port !== "" && url.port !== "443") return false;
  const host = url.hostname.toLowerCase();
  return AVATAR_HOSTS.some((h) => host === h || host.endsWith("." + h));
}

const ROLES = ["owner", "mod", "verified", "member"] as const;
const BADGES = ["mod", "member", "owner"] as const;
const EVENT_TYPES: readonly string[] = ALERT_TYPES;
const PLUGIN_ID = /^[a-z0-9-]{3,40}$/;
const PLUGIN_VALUE = /^[A-Za-z][A-Za-z0-9_]{0,31}$/;
const GOAL_KEY = /^[a-z0-9_]{1,24}$/;

function chatLine(v: unknown): ChatLine | null {
  if (!isObject(v)) return null;
  const text = str(v.text, 300);
  if (!text) return null;
  const line: ChatLine = { name: str(v.name, 60), color: hex6(v.color) ? v.color : "#FFFFFF", text };
  if ((BADGES as readonly unknown[]).includes(v.badge)) line.badge = v.badge as ChatLine["badge"];
  if (Array.isArray(v.roles)) line.roles = ROLES.filter((r) => (v.roles as unknown[]).includes(r));
  if (isAvatarAddress(v.avatar)) line.avatar = v.avatar;
  if (isAvatarAddress(v.memberBadge)) line.memberBadge = v.memberBadge;
  if (typeof v.id === "string") line.id = cut(v.id, 120);
  return line;
}

function feedEvent(v: unknown): FeedEvent | null {
  if (!isObject(v) || !EVENT_TYPES.includes(v.type as string)) return null;
  const id = str(v.id, 100);
  if (!id) return null;
  return {
    id, ts: finite(v.ts) ? v.ts : 0, type: v.type as AlertType, name: str(v.name, 60), amount: str(v.amount, 40),
    value: finite(v.value) ? v.value : 0, message: str(v.message, 300), text: str(v.text, 200),
  };
}

const numOrNull = (v: unknown): number | null => (finite(v) ? v : null);
const named = (v: unknown): v is Record<string, unknown> => isObject(v) && typeof v.name === "string" && v.name.length > 0;

function latest(v: unknown): LiveValues["latest"] {
  const l = isObject(v) ? v : {};
  const member = named(l.member) ? { name: str(l.member.name, 60), ...(typeof l.member.level === "string" ? { level: str(l.member.level, 40) } : {}) } : null;
  const superchat = named(l.superchat)
    ? { name: str(l.superchat.name, 60), amount: str(l.superchat.amount, 40), ...(typeof l.superchat.message === "string" ? { message: str(l.superchat.message, 300) } : {}) }
    : null;
  const subscriber = named(l.subscriber) ? { name: str(l.subscriber.name, 60) } : null;
  const gift = named(l.gift) ? { name: str(l.gift.name, 60), count: finite(l.gift.count) ? l.gift.count : 1 } : null;
  return { member, superchat, subscriber, gift };
}

function poll(v: unknown): LiveValues["poll"] {
  if (!isObject(v) || !Array.isArray(v.options)) return null;
  const options = v.options
    .slice(0, 4)
    .filter((o): o is Record<string, unknown> => isObject(o) && typeof o.label === "string" && o.label.length > 0)
    .map((o) => ({ label: cut(o.label as string, 60), votes: finite(o.votes) ? Math.max(0, Math.floor(o.votes)) : 0 }));
  return { question: str(v.question, 120), open: v.open === true, options };
}

function plugins(v: unknown): LiveValues["plugins"] {
  const out: LiveValues["plugins"] = {};
  for (const [id, values] of entries(v).slice(0, 30)) {
    if (!PLUGIN_ID.test(id) || !isObject(values)) continue;
    const kept: Record<string, string | number | boolean> = {};
    for (const [k, x] of Object.entries(values).slice(0, 50)) {
      if (!PLUGIN_VALUE.test(k)) continue;
      if (typeof x === "string") kept[k] = cut(x, 500);
      else if (typeof x === "boolean" || finite(x)) kept[k] = x;
    }
    out[id] = kept;
  }
  return out;
}

function goals(v: unknown): LiveValues["goals"] {
  const out: LiveValues["goals"] = {};
  for (const [key, g] of entries(v).slice(0, 30)) {
    if (!GOAL_KEY.test(key) || !isObject(g)) continue;
    out[key] = { title: str(g.title, 60) || key, current: clamp(g.current, 0, Infinity, 0), target: clamp(g.target, 0, Infinity, 0) };
  }
  return out;
}

export function checkLive(input: unknown): LiveValues | null {
  if (!isObject(input) || input.v !== 1) return null;
  const chat = (Array.isArray(input.chat) ? input.chat.slice(-60) : []).map(chatLine).filter((l): l is ChatLine => l !== null);
  const events = (Array.isArray(input.events) ? input.events.slice(0, 50) : []).map(feedEvent).filter((e): e is FeedEvent => e !== null);
  const q = input.question, c = input.captions;
  return {
    v: 1,
    t: finite(input.t) ? input.t : 0,
    channelName: typeof input.channelName === "string" ? cut(input.channelName, 100) : null,
    viewers: numOrNull(input.viewers), likes: numOrNull(input.likes), subscribers: numOrNull(input.subscribers), members: numOrNull(input.members),
    latest: latest(input.latest),
    chat, events,
    hype: finite(input.hype) ? Math.min(100, Math.max(0, input.hype)) : null,
    question: isObject(q) && typeof q.text === "string" && q.text ? { name: str(q.name, 60), text: cut(q.text, 300) } : null,
    captions: isObject(c) && typeof c.text === "string" && c.text ? { text: cut(c.text, 300), translated: typeof c.translated === "string" ? cut(c.translated, 300) : null } : null,
    poll: poll(input.poll),
    plugins: plugins(input.plugins),
    goals: goals(input.goals),
  };
}

// ---- effects ----

export type Effect =
  | { kind: "confetti"; seconds: number; count: number; colors: string[] }
  | { kind: "rain"; image?: string; text?: string; count: number; seconds: number }
  | { kind: "lower_third"; title: string; subtitle: string | null; accent: string | null; position: "left" | "center" | "right"; seconds: number }
  | { kind: "spawn"; doc: Record<string, unknown>; values: Record<string, unknown>; seconds: number; x: number; y: number; scale: number }
  | { kind: "draw"; key: string; tree: Record<string, unknown>; x: number; y: number; width: number | null; seconds: number | null }
  | { kind: "clear_draw"; key: string }
  | { kind: "canvas"; key: string; width: number; height: number; x: number; y: number; ops: unknown[] };

const KEY = /^[a-z0-9-]{3,40}:[a-z0-9_-]{1,30}$/;
const LOOPBACK_PLUGIN_FILE = /^http:\/\/127\.0\.0\.1:[0-9]{2,5}\/p\//;

// A picture an effect may show: https, inline pictures, or a plugin's file on this machine.
export function isEffectImage(v: unknown): v is string {
  return typeof v === "string" && v.length <= 300_000 && (v.startsWith("https://") || v.startsWith("data:image/") || LOOPBACK_PLUGIN_FILE.test(v));
}

function effectKey(v: Record<string, unknown>): string | null {
  const key = `${str(v.plugin, 40)}:${str(v.id, 30)}`;
  return KEY.test(key) ? key : null;
}

const round = (n: number) => Math.round(n);
const orNull = (v: unknown, lo: number, hi: number): number | null => (finite(v) ? Math.min(hi, Math.max(lo, v)) : null);

export function checkFx(input: unknown): Effect | null {
  if (!isObject(input)) return null;
  const v = input;
  switch (v.kind) {
    case "confetti":
      return {
        kind: "confetti", seconds: clamp(v.seconds, 0.5, 15, 4), count: round(clamp(v.count, 10, 400, 150)),
        colors: (Array.isArray(v.colors) ? v.colors : []).filter(hex6).slice(0, 8),
      };
    case "rain": {
      const count = round(clamp(v.count, 1, 200, 40));
      const seconds = clamp(v.seconds, 0.5, 20, 5);
      if (isEffectImage(v.image)) return { kind: "rain", image: v.image, count, seconds };
      const text = str(v.text, 8);
      return text ? { kind: "rain", text, count, seconds } : null;
    }
    case "lower_third": {
      const title = str(v.title, 80);
      if (!title) return null;
      const position = v.position === "center" || v.position === "right" ? v.position : "left";
      return {
        kind: "lower_third", title, subtitle: typeof v.subtitle === "string" ? cut(v.subtitle, 120) : null,
        accent: hex6(v.accent) ? v.accent : null, position, seconds: clamp(v.seconds, 0.5, 60, 8),
      };
    }
    case "spawn":
      if (!isObject(v.doc) || !isObject(v.doc.canvas)) return null;
      return {
        kind: "spawn", doc: v.doc, values: isObject(v.values) ? v.values : {}, seconds: clamp(v.seconds, 0.5, 300, 8),
        x: clamp(v.x, 0, 1, 0.5), y: clamp(v.y, 0, 1, 0.5), scale: clamp(v.scale, 0.1, 4, 1),
      };
    case "draw": {
      const key = effectKey(v);
      if (!key || !isObject(v.tree)) return null;
      return { kind: "draw", key, tree: v.tree, x: clamp(v.x, 0, 1, 0.5), y: clamp(v.y, 0, 1, 0.5), width: orNull(v.width, 40, 3840), seconds: orNull(v.seconds, 0.5, 3600) };
    }
    case "clear_draw": {
      const key = effectKey(v);
      return key ? { kind: "clear_draw", key } : null;
    }
    case "canvas": {
      const key = effectKey(v);
      if (!key) return null;
      return {
        kind: "canvas", key, width: clamp(v.width, 16, 1920, 640), height: clamp(v.height, 16, 1080, 360),
        x: clamp(v.x, 0, 1, 0.5), y: clamp(v.y, 0, 1, 0.5), ops: Array.isArray(v.ops) ? v.ops.slice(0, 500) : [],
      };
    }
    default:
      return null;
  }
}

// ---- messages ----

export type Message =
  | { type: "state"; state: HostState | null; live: LiveValues | null }
  | { type: "live"; live: LiveValues | null }
  | { type: "fx"; fx: Effect }
  | { type: "gone" };

// One text frame from the server, or null for anything the page ignores.
export function readMessage(text: string, origin: string): Message | null {
  let m: unknown;
  try {
    m = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(m)) return null;
  switch (m.type) {
    case "state":
      return { type: "state", state: checkState(m.state, origin), live: checkLive(m.live) };
    case "live":
      return { type: "live", live: checkLive(m.live) };
    case "fx": {
      const fx = checkFx(m.fx);
      return fx ? { type: "fx", fx } : null;
    }
    case "gone":
      return { type: "gone" };
    default:
      return null;
  }
}
