// The live store: the page's one copy of what the native live hub knows. The watched streams and
// their combination, the newest chat lines of all streams, highlights and chat statistics, the
// connected channel, and the streamer's choices that steer watching. Fed by "live://state",
// "live://chat" and live_snapshot; it acts through the live_ commands. Every window shows it.
import { useSyncExternalStore } from "react";
import type { ChatKind, ChatMessage, ChatStatus, LiveChatBatch, LiveSnapshot, LiveState, StreamPhase } from "../native/records";

export const MAX_STREAMS = 8;
export const SIMULATOR_ID = "simulator";
export const ITEM_LIMIT = 300;
export const HIGHLIGHT_LIMIT = 40;
export const ARRIVAL_WINDOW_MS = 120_000;
export const ARRIVAL_LIMIT = 2000;
const HISTORY_LIMIT = 240;
export const LIVE_KEY = "hx.live";
const LIVE_VERSION = 1;

export const liveStrings = {
  openFailed: "Couldn't open that stream.",
  tooMany: `Halvetrix follows up to ${MAX_STREAMS} streams at once.`,
  lookupFailed: "Couldn't look up that channel.",
  unreachable: "Couldn't reach YouTube.",
  streams: (n: number) => `${n} streams`,
  notes: (n: number) => `${n} streams have a chat note`,
};

export type ChatStats = { superChats: number; totals: Record<string, number>; members: number; gifts: number };
export type Lookup = { status: "idle" | "loading" | "error"; at?: number; error?: string };
export type ChannelRecord = { id: string; name?: string; handle?: string; [key: string]: unknown };
export type LiveStoreState = {
  watching: LiveState[];
  state: LiveState;
  real: LiveState;
  items: ChatMessage[];
  highlights: ChatMessage[];
  total: number;
  arrivals: number[];
  stats: ChatStats;
  sample: boolean;
  channel: ChannelRecord | null;
  streams: unknown[];
  lookup: Lookup;
  watchError: string | null;
  autoWatch: boolean;
  popoutOpen: boolean;
  feedEvents: boolean;
};

export const HIGHLIGHT_KINDS: ReadonlySet<ChatKind> = new Set(["superChat", "superSticker", "member", "milestone", "gift", "jewel"]);

export function idleState(): LiveState {
  return {
    phase: "idle", videoId: null, title: null, channelId: null, channelName: null, thumbnail: null, startedAt: null,
    scheduledAt: null, viewers: null, peakViewers: 0, likes: null, totalViews: null, subscribersText: null, chat: "off",
    chatNote: null, updatedAt: null, history: [], error: null,
    diag: { requests: 0, lastError: null, chatIntervalMs: null, metadataIntervalMs: null, chatView: null },
  };
}

const PHASE_RANK: Record<StreamPhase, number> = { live: 5, connecting: 4, upcoming: 3, ended: 2, error: 1, idle: 0 };
const CHAT_RANK: Record<ChatStatus, number> = { on: 4, connecting: 3, limited: 2, unavailable: 1, off: 0 };

const first = <T>(values: (T | null)[]): T | null => values.find((v) => v !== null) ?? null;
const numbers = (values: (number | null)[]) => values.filter((v): v is number => v !== null);
const sumOrNull = (values: (number | null)[]) => {
  const present = numbers(values);
  return present.length === 0 ? null : present.reduce((a, b) => a + b, 0);
};
const minOrNull = (values: (number | null)[]) => {
  const present = numbers(values);
  return present.length === 0 ? null : Math.min(...present);
};
const maxOrNull = (values: (number | null)[]) => {
  const present = numbers(values);
  return present.length === 0 ? null : Math.max(...present);
};

// At each time stamp of any stream, the sum of every stream's latest value at or before it.
function summedHistory(states: LiveState[]): [number, number][] {
  const times = [...new Set(states.flatMap((s) => s.history.map((h) => h[0])))].sort((a, b) => a - b);
  const at = states.map(() => 0);
  const latest: (number | null)[] = states.map(() => null);
  const out: [number, number][] = [];
  for (const t of times) {
    states.forEach((s, i) => {
      while (at[i] < s.history.length && s.history[at[i]][0] <= t) latest[i] = s.history[at[i]++][1];
    });
    out.push([t, latest.reduce<number>((sum, v) => sum + (v ?? 0), 0)]);
  }
  return out.slice(-HISTORY_LIMIT);
}

export function combineStates(states: LiveState[]): LiveState {
  if (states.length === 0) return idleState();
  if (states.length === 1) return states[0];
  const phase = states.reduce((best, s) => (PHASE_RANK[s.phase] > PHASE_RANK[best] ? s.phase : best), states[0].phase);
  const chat = states.reduce((best, s) => (CHAT_RANK[s.chat] > CHAT_RANK[best] ? s.chat : best), states[0].chat);
  const names = [...new Set(states.map((s) => s.channelName).filter((n): n is string => n !== null))];
  const live = states.filter((s) => s.phase === "live");
  const viewers = sumOrNull(states.map((s) => s.viewers));
  const history = summedHistory(states);
  const notes = states.filter((s) => s.chatNote !== null);
  const onlyQuiet = states.every((s) => s.phase === "idle" || s.phase === "error");
  return {
    phase,
    videoId: null,
    title: liveStrings.streams(states.length),
    channelId: null,
    channelName: names.length > 0 ? names.join(" + ") : null,
    thumbnail: first(states.map((s) => s.thumbnail)),
    startedAt: minOrNull((live.length > 0 ? live : states).map((s) => s.startedAt)),
    scheduledAt: minOrNull(states.filter((s) => s.phase === "upcoming").map((s) => s.scheduledAt)),
    viewers,
    peakViewers: Math.max(0, viewers ?? 0, ...history.map((h) => h[1]), ...states.map((s) => s.peakViewers)),
    likes: sumOrNull(states.map((s) => s.likes)),
    totalViews: sumOrNull(states.map((s) => s.totalViews)),
    subscribersText: null,
    chat,
    chatNote: notes.length === 1 ? notes[0].chatNote : notes.length > 1 ? liveStrings.notes(notes.length) : null,
    updatedAt: maxOrNull(states.map((s) => s.updatedAt)),
    history,
    error: onlyQuiet ? first(states.map((s) => s.error)) : null,
    diag: {
      requests: Math.max(...states.map((s) => s.diag.requests)),
      lastError: first(states.map((s) => s.diag.lastError)),
      chatIntervalMs: minOrNull(states.map((s) => s.diag.chatIntervalMs)),
      metadataIntervalMs: minOrNull(states.map((s) => s.diag.metadataIntervalMs)),
      chatView: first(states.map((s) => s.diag.chatView)),
    },
  };
}

const emptyStats = (): ChatStats => ({ superChats: 0, totals: {}, members: 0, gifts: 0 });
const chatReset = () => ({ items: [], highlights: [], total: 0, arrivals: [], stats: emptyStats() });
export const lineKey = (m: { streamId: string; id: string }) => `${m.streamId}/${m.id}`;

export function initialLiveState(stored?: { channel: ChannelRecord | null; feedEvents: boolean }): LiveStoreState {
  return {
    watching: [], state: idleState(), real: idleState(), ...chatReset(), sample: false,
    channel: stored?.channel ?? null, streams: [], lookup: { status: "idle" }, watchError: null, autoWatch: true,
    popoutOpen: false, feedEvents: stored?.feedEvents ?? true,
  };
}

function withWatching(s: LiveStoreState, watching: LiveState[]): LiveStoreState {
  return { ...s, watching, state: combineStates(watching), real: combineStates(watching.filter((w) => w.videoId !== SIMULATOR_ID)) };
}

// The store's steps as pure functions of the state: each answers the same object when nothing changes.
export function reduceState(s: LiveStoreState, next: LiveState): LiveStoreState {
  if (next.phase === "idle") {
    const kept = next.videoId === null ? [] : s.watching.filter((w) => w.videoId !== next.videoId);
    if (kept.length === s.watching.length) return s;
    const changed = withWatching(s, kept);
    if (kept.length === 0) return { ...changed, ...chatReset() };
    const gone = new Set(s.watching.filter((w) => !kept.includes(w)).map((w) => w.videoId));
    return { ...changed, items: s.items.filter((m) => !gone.has(m.streamId)), highlights: s.highlights.filter((m) => !gone.has(m.streamId)) };
  }
  if (next.videoId === null) return s;
  const at = s.watching.findIndex((w) => w.videoId === next.videoId);
  const watching = at < 0 ? [...s.watching, next] : s.watching.map((w, i) => (i === at ? next : w));
  return withWatching(s, watching);
}

// A backlog joins by time: appended when no new line is older than the last kept one, else all sorted (stable).
function merge(kept: ChatMessage[], added: ChatMessage[], backlog: boolean): ChatMessage[] {
  if (added.length === 0) return kept;
  const joined = [...kept, ...added];
  if (!backlog || kept.length === 0) return joined;
  const last = kept[kept.length - 1].ts;
  if (added.every((m) => m.ts >= last)) return joined;
  return joined.sort((a, b) => a.ts - b.ts);
}

// New lines of one batch enter one after another, 60 ms apart, up to this delay.
export const ENTER_DELAY_CAP_MS = 900;

export function reduceBatch(s: LiveStoreState, b: LiveChatBatch, now: number): LiveStoreState {
  if (!s.watching.some((w) => w.videoId === b.videoId)) return s;
  const removedIds = new Set(b.removedIds);
  const removedAuthors = new Set(b.removedAuthors);
  const removed = (m: ChatMessage) => m.streamId === b.videoId && (removedIds.has(m.id) || removedAuthors.has(m.author.id));
  const items = removedIds.size + removedAuthors.size > 0 ? s.items.filter((m) => !removed(m)) : s.items;
  const highlights = removedIds.size + removedAuthors.size > 0 ? s.highlights.filter((m) => !removed(m)) : s.highlights;
  const known = new Set(items.map(lineKey));
  const fresh: ChatMessage[] = [];
  for (const m of b.messages) {
    const key = lineKey(m);
    if (known.has(key)) continue;
    known.add(key);
    fresh.push(b.backlog ? m : { ...m, enter: Math.min(60 * fresh.length, ENTER_DELAY_CAP_MS) });
  }
  const dropped = items.length !== s.items.length || highlights.length !== s.highlights.length;
  if (fresh.length === 0 && !dropped) return s;
  let { total, arrivals, stats } = s;
  if (!b.backlog && fresh.length > 0) {
    total += fresh.length;
    arrivals = [...arrivals.filter((t) => now - t <= ARRIVAL_WINDOW_MS), ...fresh.map(() => now)].slice(-ARRIVAL_LIMIT);
    stats = { ...stats, totals: { ...stats.totals } };
    for (const m of fresh) {
      if (m.kind === "superChat" || m.kind === "superSticker") {
        stats.superChats++;
        if (m.amount) stats.totals[m.amount.currency] = (stats.totals[m.amount.currency] ?? 0) + m.amount.value;
      } else if (m.kind === "member") stats.members++;
      else if (m.kind === "gift") stats.gifts += m.count ?? 1;
    }
  }
  return {
    ...s, total, arrivals, stats,
    items: merge(items, fresh, b.backlog).slice(-ITEM_LIMIT),
    highlights: merge(highlights, fresh.filter((m) => HIGHLIGHT_KINDS.has(m.kind)), b.backlog).slice(-HIGHLIGHT_LIMIT),
  };
}

export function reduceSnapshot(s: LiveStoreState, snap: LiveSnapshot): LiveStoreState {
  if (s.sample) return s;
  const items = snap.messages.slice(-ITEM_LIMIT);
  return { ...withWatching(s, snap.states), ...chatReset(), items, highlights: items.filter((m) => HIGHLIGHT_KINDS.has(m.kind)).slice(-HIGHLIGHT_LIMIT) };
}

// Lines of the last minute, for "chat per minute".
export const chatPerMinute = (arrivals: number[], now: number) => arrivals.filter((t) => now - t <= 60_000).length;

// ---------------------------------------------------------------------------------------------
// The store itself: one per page.

function loadStored(): { channel: ChannelRecord | null; feedEvents: boolean } {
  try {
    const raw = JSON.parse(localStorage.getItem(LIVE_KEY) ?? "null") as { state?: { channel?: unknown; feedEvents?: unknown } } | null;
    const channel = raw?.state?.channel;
    return {
      channel: typeof channel === "object" && channel !== null && typeof (channel as ChannelRecord).id === "string" ? (channel as ChannelRecord) : null,
      feedEvents: raw?.state?.feedEvents !== false,
    };
  } catch {
    return { channel: null, feedEvents: true };
  }
}

let current: LiveStoreState | null = null;
const listeners = new Set<() => void>();

export function getLive(): LiveStoreState {
  current ??= initialLiveState(typeof localStorage === "undefined" ? undefined : loadStored());
  return current;
}

export function setLive(next: LiveStoreState): void {
  const before = getLive();
  if (next === before) return;
  current = next;
  if (next.channel !== before.channel || next.feedEvents !== before.feedEvents) {
    try {
      localStorage.setItem(LIVE_KEY, JSON.stringify({ state: { channel: next.channel, feedEvents: next.feedEvents }, version: LIVE_VERSION }));
    } catch {
      // kept for this page only
    }
  }
  for (const l of listeners) l();
}

export function onLiveChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useLive(): LiveStoreState {
  return useSyncExternalStore(onLiveChange, getLive);
}

// For tests and benchmarks: a fresh page.
export function resetLiveForTests(state?: LiveStoreState): void {
  current = state ?? null;
}
