// The recap collector: what one stream's chat and events add up to while it is recorded. Chat
// lines count once per key, lines per chatter (name kept), the peak viewers and likes, Super
// Chats and Super Stickers (count and totals by currency), new members, gifted memberships, a
// support weight per supporter, up to 60 moments and a thinning sample of chat lines. Sample and
// widgets-only events are ignored. The chatters stop growing at 50,000, as the chat actions' set
// of chatters does. `toStored` and `fromStored` give the checkpoint's form; `toCompactStored` a
// smaller one for a storage that refuses the whole: the 1,000 chatters who wrote most, with the
// rest kept as a count, and the newest 1,000 line keys (more than the chat lines in view).
import type { FeedEvent } from "../shell/eventFeed";

export const MOMENT_LIMIT = 60;
export const MOMENT_TEXT_LIMIT = 200;
export const SAMPLE_LIMIT = 200;
// Keys are only compared with the lines still in view, so the newest few thousand are enough.
const KEY_LIMIT = 3000;
export const CHATTER_LIMIT = 50_000;
export const COMPACT_CHATTERS = 1000;
export const COMPACT_KEYS = 1000;

export type Moment = { minute: number; kind: string; text: string };
export type Chatter = { name: string; lines: number };
export type SampleLine = { name: string; text: string };

export type Collector = {
  start: number;
  keys: Set<string>;
  events: Set<string>;
  lines: number;
  chatters: Record<string, Chatter>;
  // How many `chatters` holds, and how many more were counted but not kept by name (a compact
  // checkpoint's); their sum is the number of chatters.
  held: number;
  others: number;
  peakViewers: number;
  likes: number | null;
  superChats: { count: number; totals: Record<string, number> };
  members: number;
  gifts: number;
  support: Record<string, number>;
  moments: Moment[];
  sample: SampleLine[];
  // Every `sampleEvery`-th line is sampled; `skipped` counts since the last one.
  sampleEvery: number;
  skipped: number;
};

export const newCollector = (start: number): Collector => ({
  start, keys: new Set(), events: new Set(), lines: 0, chatters: {}, held: 0, others: 0, peakViewers: 0, likes: null, superChats: { count: 0, totals: {} },
  members: 0, gifts: 0, support: {}, moments: [], sample: [], sampleEvery: 1, skipped: 0,
});

const minuteOf = (c: Collector, at: number) => Math.max(0, Math.floor((at - c.start) / 60_000));

function addMoment(c: Collector, at: number, kind: string, text: string): void {
  if (c.moments.length >= MOMENT_LIMIT) return;
  c.moments.push({ minute: minuteOf(c, at), kind, text: [...text].slice(0, MOMENT_TEXT_LIMIT).join("") });
}

// A set keeps its order of insertion, so the first key is the oldest.
function remember(seen: Set<string>, key: string): boolean {
  if (seen.has(key)) return false;
  seen.add(key);
  if (seen.size > KEY_LIMIT) seen.delete(seen.values().next().value as string);
  return true;
}

// One chat line, once per key.
export function collectLine(c: Collector, key: string, author: { id: string; name: string }, text: string): void {
  if (!remember(c.keys, key)) return;
  c.lines++;
  const who = author.id !== "" ? author.id : author.name;
  const chatter = c.chatters[who];
  if (chatter !== undefined) c.chatters[who] = { name: author.name || chatter.name, lines: chatter.lines + 1 };
  else if (chatterCount(c) < CHATTER_LIMIT) {
    c.chatters[who] = { name: author.name, lines: 1 };
    c.held++;
  }
  if (c.skipped + 1 < c.sampleEvery) {
    c.skipped++;
    return;
  }
  c.skipped = 0;
  c.sample.push({ name: author.name, text });
  if (c.sample.length > SAMPLE_LIMIT) {
    c.sample = c.sample.filter((_, i) => i % 2 === 0);
    c.sampleEvery *= 2;
  }
}

export function collectFigures(c: Collector, viewers: number | null, likes: number | null): void {
  if (viewers !== null && viewers > c.peakViewers) c.peakViewers = viewers;
  if (likes !== null && (c.likes === null || likes > c.likes)) c.likes = likes;
}

// The number in a gift's detail ("5 gifted"), at least 1.
export const giftCount = (detail: string | undefined): number => {
  const n = Number(/\d+/.exec(detail ?? "")?.[0] ?? 1);
  return Number.isFinite(n) && n >= 1 ? n : 1;
};

const weigh = (c: Collector, name: string, weight: number) => {
  c.support[name] = (c.support[name] ?? 0) + weight;
};

// One feed event: support, members and moments. Chat lines come through `collectLine`.
export function collectEvent(c: Collector, e: FeedEvent): void {
  if (e.simulated || e.widgetsOnly === true || !remember(c.events, e.id)) return;
  const name = e.user.name;
  switch (e.type) {
    case "superchat":
    case "supersticker": {
      c.superChats.count++;
      let text = name;
      if (e.amount !== undefined && Number.isFinite(e.amount.value)) {
        const { value, currency } = e.amount;
        c.superChats.totals[currency] = (c.superChats.totals[currency] ?? 0) + value;
        text += `: ${value} ${currency}`;
      }
      if (e.text) text += ` "${e.text}"`;
      weigh(c, name, 3);
      addMoment(c, e.ts, e.type, text);
      return;
    }
    case "member.new":
      c.members++;
      weigh(c, name, 2);
      addMoment(c, e.ts, e.type, `${name} became a member`);
      return;
    case "member.gift":
      c.gifts += giftCount(e.detail);
      weigh(c, name, 2);
      return;
    default:
      return;
  }
}

export const chatterCount = (c: Collector): number => c.held + c.others;

// The five who wrote most, for the report.
export const topChatters = (c: Collector, n = 5): Chatter[] => Object.values(c.chatters).sort((a, b) => b.lines - a.lines).slice(0, n);

export const toStored = (c: Collector): unknown => {
  const { held: _, ...stored } = c;
  return { ...stored, keys: [...c.keys], events: [...c.events] };
};

export function toCompactStored(c: Collector): unknown {
  const kept = Object.entries(c.chatters).sort(([, a], [, b]) => b.lines - a.lines).slice(0, COMPACT_CHATTERS);
  const stored = toStored(c) as { keys: string[] };
  return { ...stored, keys: stored.keys.slice(-COMPACT_KEYS), chatters: Object.fromEntries(kept), others: chatterCount(c) - kept.length };
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
// The entries of a stored map that `keep` accepts; anything else stored there is dropped.
function entriesOf<T>(v: unknown, keep: (x: unknown) => x is T): Record<string, T> {
  const out: Record<string, T> = {};
  if (isObj(v)) for (const [k, x] of Object.entries(v)) if (keep(x)) out[k] = x;
  return out;
}
const isCount = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n) && n >= 0;
const isChatter = (x: unknown): x is Chatter => isObj(x) && typeof x.name === "string" && isCount(x.lines);
const isMoment = (x: unknown): x is Moment => isObj(x) && isCount(x.minute) && typeof x.kind === "string" && typeof x.text === "string";
const isSampleLine = (x: unknown): x is SampleLine => isObj(x) && typeof x.name === "string" && typeof x.text === "string";
// The entries of a stored list that `keep` accepts, at most `limit`, each in its own fresh form.
function listOf<T>(v: unknown, keep: (x: unknown) => x is T, limit: number, copy: (x: T) => T): T[] {
  return Array.isArray(v) ? v.filter(keep).slice(0, limit).map(copy) : [];
}

// A stored collector, or a new one when it can't be read.
export function fromStored(v: unknown, start: number): Collector {
  const fresh = newCollector(start);
  if (typeof v !== "object" || v === null) return fresh;
  const s = v as Partial<Omit<Collector, "keys" | "events" | "held">> & { keys?: unknown; events?: unknown };
  const okList = (l: unknown): l is string[] => Array.isArray(l) && l.every((x) => typeof x === "string");
  if (!okList(s.keys) || !okList(s.events) || !isCount(s.lines) || !isObj(s.chatters)) return fresh;
  const chatters = entriesOf(s.chatters, isChatter);
  return {
    ...fresh,
    keys: new Set(s.keys.slice(-KEY_LIMIT)),
    events: new Set(s.events.slice(-KEY_LIMIT)),
    lines: s.lines,
    chatters,
    held: Object.keys(chatters).length,
    others: isCount(s.others) ? s.others : 0,
    peakViewers: isCount(s.peakViewers) ? s.peakViewers : 0,
    likes: isCount(s.likes) ? s.likes : null,
    superChats: typeof s.superChats === "object" && s.superChats !== null && isCount(s.superChats.count)
      ? { count: s.superChats.count, totals: entriesOf(s.superChats.totals, isCount) } : fresh.superChats,
    members: isCount(s.members) ? s.members : 0,
    gifts: isCount(s.gifts) ? s.gifts : 0,
    support: entriesOf(s.support, isCount),
    moments: listOf(s.moments, isMoment, MOMENT_LIMIT, (m) => ({ minute: m.minute, kind: m.kind, text: [...m.text].slice(0, MOMENT_TEXT_LIMIT).join("") })),
    sample: listOf(s.sample, isSampleLine, SAMPLE_LIMIT, (l) => ({ name: l.name, text: l.text })),
    sampleEvery: isCount(s.sampleEvery) && s.sampleEvery >= 1 ? s.sampleEvery : 1,
    skipped: isCount(s.skipped) ? s.skipped : 0,
  };
}
