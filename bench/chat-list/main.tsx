// The page of bench/chat_list_render.mjs: the live store with 8 followed streams and the chat
// list of the "dashboard" surface. window.batch(i) applies one 200-line batch and waits for the
// list to be drawn and laid out; it answers the milliseconds of the store step and of the render.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ChatList } from "../../web/src/live/ChatList";
import { useChatForSurface } from "../../web/src/live/ChatView";
import { getLive } from "../../web/src/live/store";
import { seedLive, timedBatch } from "./lines";
import "../../web/src/shell/shell.css";

seedLive();

function Bench() {
  const chat = useChatForSurface("dashboard");
  return <ChatList lines={chat.lines} look={chat.look} tags={chat.tags} />;
}
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(<Bench />));

Object.assign(window, {
  batch: (i: number) => timedBatch(i, () => void document.querySelector(".chat-scroll")!.scrollHeight),
  lines: () => getLive().items.length,
});
