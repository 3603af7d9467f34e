// Preview mode's made-up stream: a live state and chat lines in the shape the native side sends
// them, played into the live store while preview's sample broadcast runs and nothing real is set.
import type { ChatKind, ChatMessage, LiveChatBatch, LiveState } from "../native/records";
import { idleState } from "./store";

export const SAMPLE_VIDEO_ID = "sample-stream";
export const SAMPLE_TITLE = "Sample stream (preview mode)";
export const SAMPLE_CHANNEL = "Sample channel";
export const SAMPLE_HISTORY_LIMIT = 240;

export type SampleTimers = {
  now(): number;
  random(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

export const realTimers: SampleTimers = {
  now: () => Date.now(),
  random: Math.random,
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const NAMES = ["Mika Sol", "Jordan Vale", "PixelPanda", "Ravi K", "Luna Park", "Theo_Plays", "Aisha M", "Nightowl42", "Sam Rivers", "Kenji"];
const TEXTS = [
  "hello from Pune!", "that was so clean", "what's the plan for today?", "LET'S GO", "first time here, love the vibe",
  "gg", "how long have you been playing this?", "the music is great", "can you say hi to my friend?", "lol", "W stream",
  "which settings do you use?", "that jump though", "back from lunch, what did I miss?", "🔥🔥🔥",
];
const TIERS: { value: number; color: string }[] = [
  { value: 50, color: "#1565c0" }, { value: 100, color: "#00b8d4" }, { value: 200, color: "#00bfa5" }, { value: 500, color: "#ffb300" },
];

const pick = <T>(list: readonly T[], random: () => number): T => list[Math.min(list.length - 1, Math.floor(random() * list.length))];
const between = (lo: number, hi: number, random: () => number) => lo + random() * (hi - lo);

// A line's kind: text 0.9, Super Chat 0.05, new member 0.025, gift 0.015, milestone 0.01.
export function sampleKind(r: number): ChatKind {
  if (r < 0.9) return "text";
  if (r < 0.95) return "superChat";
  if (r < 0.975) return "member";
  if (r < 0.99) return "gift";
  return "milestone";
}

export function sampleLine(kind: ChatKind, id: string, ts: number, random: () => number): ChatMessage {
  const name = pick(NAMES, random);
  const member = kind !== "text" || random() < 0.2;
  const author = {
    id: "sample-" + name.toLowerCase().replace(/[^a-z0-9]+/g, "-"), name, avatar: null, owner: false, moderator: random() < 0.05,
    member, verified: false, memberLabel: member ? "Member (2 months)" : null, memberBadge: null,
  };
  const text = (t: string) => [{ t: "text" as const, text: t }];
  const base = { id, streamId: SAMPLE_VIDEO_ID, ts, kind, author, parts: text(pick(TEXTS, random)) };
  switch (kind) {
    case "superChat": {
      const tier = pick(TIERS, random);
      return { ...base, amount: { value: tier.value, currency: "INR" }, amountText: `₹${tier.value}.00`, color: tier.color };
    }
    case "member":
      return { ...base, parts: [], headline: "Welcome to the members!" };
    case "gift": {
      const count = pick([1, 5, 10], random);
      return { ...base, parts: [], count, headline: `Gifted ${count} memberships` };
    }
    case "milestone":
      return { ...base, headline: "Member for 6 months" };
    default:
      return base;
  }
}

function liveState(at: number, random: () => number): LiveState {
  const viewers = 180 + Math.floor(random() * 120);
  return {
    ...idleState(), phase: "live", videoId: SAMPLE_VIDEO_ID, title: SAMPLE_TITLE, channelId: null, channelName: SAMPLE_CHANNEL,
    startedAt: at - 2_820_000, viewers, peakViewers: viewers + 24, likes: 1180, totalViews: 4210, subscribersText: "12.4K subscribers",
    chat: "on", updatedAt: at, history: [[at, viewers]],
    diag: { requests: 0, lastError: null, chatIntervalMs: 2200, metadataIntervalMs: 5000, chatView: "sample" },
  };
}

// The next figures, 5 s on: viewers move by a step (never below 20), likes and views rise a little.
export function sampleTick(s: LiveState, at: number, random: () => number): LiveState {
  const viewers = Math.max(20, (s.viewers ?? 0) + Math.round(between(-12, 14, random)));
  const history = [...s.history, [at, viewers] as [number, number]].slice(-SAMPLE_HISTORY_LIMIT);
  return {
    ...s, viewers, peakViewers: Math.max(s.peakViewers, viewers), likes: (s.likes ?? 0) + Math.floor(random() * 4),
    totalViews: (s.totalViews ?? 0) + 1 + Math.floor(random() * 6), updatedAt: at, history,
  };
}

// Plays the made-up stream until the answer is called.
export function playSampleStream(out: { state(s: LiveState): void; batch(b: LiveChatBatch): void }, t: SampleTimers = realTimers): () => void {
  const handles = new Set<unknown>();
  let stopped = false;
  let seq = 0;
  const later = (ms: number, run: () => void) => {
    const handle = t.setTimeout(() => {
      handles.delete(handle);
      if (!stopped) run();
    }, ms);
    handles.add(handle);
  };
  const id = () => `sample-${t.now()}-${seq++}`;
  const batch = (messages: ChatMessage[], backlog: boolean): LiveChatBatch => ({ videoId: SAMPLE_VIDEO_ID, messages, removedIds: [], removedAuthors: [], backlog });
  let state: LiveState = { ...idleState(), phase: "connecting", videoId: SAMPLE_VIDEO_ID, title: SAMPLE_TITLE, channelName: SAMPLE_CHANNEL };
  out.state(state);
  later(500, () => {
    const at = t.now();
    state = liveState(at, t.random);
    out.state(state);
    out.batch(batch(Array.from({ length: 10 }, (_, i) => sampleLine("text", id(), at - (10 - i) * 4000, t.random)), true));
    const tick = () => {
      state = sampleTick(state, t.now(), t.random);
      out.state(state);
      later(5000, tick);
    };
    later(5000, tick);
  });
  const chat = () => {
    const n = 1 + Math.floor(t.random() * 4);
    out.batch(batch(Array.from({ length: n }, () => sampleLine(sampleKind(t.random()), id(), t.now(), t.random)), false));
    later(between(1800, 3000, t.random), chat);
  };
  later(1500, chat);
  return () => {
    stopped = true;
    for (const h of handles) t.clearTimeout(h);
    handles.clear();
  };
}
