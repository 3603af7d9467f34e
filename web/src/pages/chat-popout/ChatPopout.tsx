import { useEffect, useState, type MouseEvent } from "react";
import { nativeApi } from "../../native";
import { invoke, listen } from "../../native/bridge";
import { compactNumber } from "../../shell/format";
import { Icon } from "../../shell/icons";
import { followSurfaces } from "../../shell/pluginSurfaces";
import { mountLiveEvents } from "../../live/actions";
import { ChatList } from "../../live/ChatList";
import { ChatViewPopover, SurfaceEmpty, useChatForSurface, useMentionIdentity } from "../../live/ChatView";
import { useLive } from "../../live/store";
import { strings } from "../../live/strings";

const s = strings.popout;

// Tells the shell, once the first paint is done, that the window may be shown. A window that
// isn't shown yet runs no animation frames: then there is nothing to wait for.
function reportReady(): () => void {
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    nativeApi.chatPopoutReady().catch(() => undefined);
  };
  const frame = requestAnimationFrame(() => requestAnimationFrame(tell));
  const timer = document.visibilityState === "hidden" ? setTimeout(tell, 0) : undefined;
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

export function popoutTitle(channelName: string | null): string {
  return channelName ? s.title(channelName) : s.window;
}

function TitleBar() {
  const live = useLive();
  const chat = useChatForSurface("popout");
  const [pinned, setPinned] = useState(false);
  const drag = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest("button, input, select, .chat-popover")) return;
    invoke("plugin:window|start_dragging", {}).catch(() => undefined);
  };
  const pin = () => {
    const next = !pinned;
    nativeApi.window.setAlwaysOnTop(next).then(() => setPinned(next), () => undefined);
  };
  const title = live.state.phase !== "idle" ? live.state.title : null;
  return (
    <header className="popout-bar" onMouseDown={drag}>
      <Icon name="chat" size={16} />
      <span className="popout-label">{s.live}</span>
      {title && <span className="popout-stream" title={title}>{title}</span>}
      <span className="popout-fill" />
      <ChatViewPopover surface="popout" shown={chat.lines.length} total={chat.total} bare />
      <button className={`icon-button${pinned ? " on" : ""}`} aria-label={pinned ? s.unpin : s.pin} title={pinned ? s.unpin : s.pin}
        aria-pressed={pinned} onClick={pin}>
        <svg className="icon" width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden="true"><path d="M9 3h6l-1 6 4 4H6l4-4zM12 13v8" /></svg>
      </button>
      <button className="icon-button" aria-label={s.minimize} title={s.minimize} onClick={() => nativeApi.window.minimize().catch(() => undefined)}>
        <svg className="icon" width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden="true"><path d="M5 12h14" /></svg>
      </button>
      <button className="icon-button" aria-label={s.close} title={s.close} onClick={() => nativeApi.window.close().catch(() => undefined)}>
        <svg className="icon" width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden="true"><path d="M6 6l12 12M18 6L6 18" /></svg>
      </button>
    </header>
  );
}

function Footer() {
  const { state } = useLive();
  if (state.phase === "idle") return null;
  return (
    <footer className="popout-foot">
      <span>{state.channelName ?? s.connecting}</span>
      {state.viewers !== null && <span>{s.watching(compactNumber(state.viewers))}</span>}
    </footer>
  );
}

export function ChatPopout() {
  const live = useLive();
  const chat = useChatForSurface("popout");
  const identity = useMentionIdentity(live.channel);
  // The pop-out's chat never reaches the event feed: reactions run once, in the main window.
  useEffect(() => mountLiveEvents({ events: false }), []);
  // The plugins' badges on the chat lines come from their "decor" surfaces.
  useEffect(() => followSurfaces(listen, () => nativeApi.pluginUiSnapshot()), []);
  useEffect(() => reportReady(), []);
  useEffect(() => {
    document.title = popoutTitle(live.state.channelName);
  }, [live.state.channelName]);
  return (
    <div className="popout" data-screen="chat-popout">
      <TitleBar />
      <main className="popout-body">
        <ChatList lines={chat.lines} look={chat.look} tags={chat.tags} identity={identity}
          empty={<SurfaceEmpty surface="popout" total={chat.total} />} />
      </main>
      <Footer />
    </div>
  );
}
