// The page of bench/dashboard_render.mjs: the live store with 8 followed streams of 300 lines, and
// either the chat list of the "dashboard" surface alone (?mode=list) or the whole Dashboard.
// window.batch(i) applies one 200-line batch and answers the milliseconds of the store step and of
// the render with style and layout; window.quiet(ms) counts the chat row's DOM changes while
// nothing but the page's timers runs.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { ChatList } from "../../web/src/live/ChatList";
import { useChatForSurface } from "../../web/src/live/ChatView";
import { DashboardScreen } from "../../web/src/pages/dashboard/DashboardScreen";
import { seedLive, timedBatch } from "../chat-list/lines";
import "../../web/src/shell/shell.css";

seedLive();
const mode = new URLSearchParams(location.search).get("mode") === "list" ? "list" : "dashboard";

function ListOnly() {
  const chat = useChatForSurface("dashboard");
  return <div style={{ height: 680, width: 820 }}><ChatList lines={chat.lines} look={chat.look} tags={chat.tags} /></div>;
}
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(mode === "list" ? <ListOnly /> : <DashboardScreen />));

Object.assign(window, {
  mode,
  batch: (i: number) => timedBatch(i, () => void document.body.scrollHeight),
  quiet(ms: number): Promise<number> {
    let changes = 0;
    const seen = new MutationObserver((list) => (changes += list.length));
    for (const el of document.querySelectorAll(".live-chat-card, .dash-earnings, .dash-highlights")) seen.observe(el, { subtree: true, childList: true, characterData: true, attributes: true });
    return new Promise((done) => setTimeout(() => { seen.disconnect(); done(changes); }, ms));
  },
});
