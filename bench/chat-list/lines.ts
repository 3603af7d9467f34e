// The chat of the list benches: 8 followed streams seeded with 300 lines each, and 200-line
// batches of lines of the same shape (a Super Chat every 50 lines, a new member every 70).
import { flushSync } from "react-dom";
import { getLive, idleState, initialLiveState, reduceBatch, reduceSnapshot, setLive } from "../../web/src/live/store";
import type { ChatMessage, LiveChatBatch } from "../../web/src/native/records";

export const STREAMS = 8;
export const PER_STREAM = 300;
export const BATCH = 200;
export const ids = Array.from({ length: STREAMS }, (_, i) => `benchStrm0${i}`);
let seq = 0;

export function line(stream: string, i: number): ChatMessage {
  const n = seq++;
  const kind = n % 50 === 0 ? "superChat" : n % 70 === 0 ? "member" : "text";
  return {
    id: `l${n}`, streamId: stream, ts: 1_714_586_400_000 + n * 10, kind,
    author: { id: `UCbench${String(n % 400).padStart(17, "0")}`, name: `Viewer ${n % 400}`, avatar: `https://yt4.ggpht.com/a${n % 400}=s64`,
      owner: false, moderator: n % 30 === 0, member: n % 7 === 0, verified: false, memberLabel: n % 7 === 0 ? "Member (2 months)" : null, memberBadge: null },
    parts: [{ t: "text", text: `message ${i} with a few words @someone and some more text to wrap` }],
    ...(kind === "superChat" ? { amountText: "$5.00", amount: { value: 5, currency: "USD" }, color: "#1de9b6", textColor: "#000000" } : {}),
    ...(kind === "member" ? { headline: "Welcome to the club" } : {}),
  };
}

// The live store as the page starts: every stream live with its 300 lines.
export function seedLive(): void {
  const states = ids.map((id, i) => ({ ...idleState(), phase: "live" as const, videoId: id, title: `Stream ${i}`, channelName: `Channel ${i}`, chat: "on" as const }));
  const messages = ids.flatMap((id) => Array.from({ length: PER_STREAM }, (_, i) => line(id, i)));
  setLive(reduceSnapshot(initialLiveState(), { states, messages }));
}

export const batchOf = (i: number): LiveChatBatch => {
  const stream = ids[i % STREAMS];
  return { videoId: stream, messages: Array.from({ length: BATCH }, (_, k) => line(stream, k)), removedIds: [], removedAuthors: [], backlog: false };
};

// Applies batch i and draws the page after it; `layout` asks for the style and layout of what was
// drawn, as the next frame would. The milliseconds of the store step and of the render.
export function timedBatch(i: number, layout: () => void): { apply: number; render: number } {
  const b = batchOf(i);
  const t0 = performance.now();
  const next = reduceBatch(getLive(), b, Date.now());
  const t1 = performance.now();
  flushSync(() => setLive(next));
  layout();
  const t2 = performance.now();
  return { apply: t1 - t0, render: t2 - t1 };
}
