// The page of bench/chat_list_render.mjs: the live store with 8 followed streams and the chat
// list of the "dashboard" surface. window.batch(i) applies one 200-line batch and waits for the
// list to be drawn and laid out; it answers the milliseconds of the store step and of the render.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ChatList } from "../../web/src/live/ChatList";
import { useChatForSurface } from "../../web/src/live/ChatView";
import { getLive, idleState, initialLiveState, reduceBatch, reduceSnapshot, setLive } from "../../web/src/live/store";
import type { ChatMessage, LiveChatBatch } from "../../web/src/native/records";
import "../../web/src/shell/shell.css";

const STREAMS = 8;
const PER_STREAM = 300;
const BATCH = 200;
const ids = Array.from({ length: STREAMS }, (_, i) => `benchStrm0${i}`);
let seq = 0;

function line(stream: string, i: number): ChatMessage {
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

const states = ids.map((id, i) => ({ ...idleState(), phase: "live" as const, videoId: id, title: `Stream ${i}`, channelName: `Channel ${i}`, chat: "on" as const }));
const messages = ids.flatMap((id) => Array.from({ length: PER_STREAM }, (_, i) => line(id, i)));
setLive(reduceSnapshot(initialLiveState(), { states, messages }));

function Bench() {
  const chat = useChatForSurface("dashboard");
  return <ChatList lines={chat.lines} look={chat.look} tags={chat.tags} />;
}
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(<Bench />));

Object.assign(window, {
  batch(i: number): { apply: number; render: number } {
    const stream = ids[i % STREAMS];
    const b: LiveChatBatch = { videoId: stream, messages: Array.from({ length: BATCH }, (_, k) => line(stream, k)), removedIds: [], removedAuthors: [], backlog: false };
    const t0 = performance.now();
    const next = reduceBatch(getLive(), b, Date.now());
    const t1 = performance.now();
    flushSync(() => setLive(next));
    // Style and layout of the new rows, as the next frame would do them.
    void document.querySelector(".chat-scroll")!.scrollHeight;
    const t2 = performance.now();
    return { apply: t1 - t0, render: t2 - t1 };
  },
  lines: () => getLive().items.length,
});
