// The main window's live chat, until the dashboard holds it: the followed streams, a field to
// add one by its link, the chat list of the "dashboard" surface and the pop-out's buttons.
import { useState, type FormEvent } from "react";
import { nativeApi } from "../../native";
import { addStream, removeStream } from "../../live/actions";
import { ChatList } from "../../live/ChatList";
import { ChatViewPopover, SurfaceEmpty, useChatForSurface, useMentionIdentity } from "../../live/ChatView";
import { devLinkActions } from "../../live/devLinks";
import { MAX_STREAMS, SIMULATOR_ID, useLive } from "../../live/store";
import { parseStreamLink } from "../../live/streamLinks";
import { strings } from "../../live/strings";
import "./live-chat.css";

const s = strings.screen;

export function LiveChatScreen() {
  const live = useLive();
  const chat = useChatForSurface("dashboard");
  const identity = useMentionIdentity(live.channel);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [popoutError, setPopoutError] = useState<string | null>(null);
  const real = live.watching.filter((w) => w.videoId !== SIMULATOR_ID).length;

  const add = async (e: FormEvent) => {
    e.preventDefault();
    const link = parseStreamLink(input);
    if (!link.ok) {
      setProblem(link.error);
      return;
    }
    setProblem(null);
    setBusy(true);
    const added = await addStream(link.videoId);
    setBusy(false);
    if (added) {
      devLinkActions.addLink({ videoId: link.videoId, url: input.trim(), title: "" });
      devLinkActions.remember({ videoId: link.videoId, url: input.trim() });
      setInput("");
    }
  };
  const popOut = () => {
    setPopoutError(null);
    nativeApi.chatPopoutOpen().catch((err: unknown) => setPopoutError(typeof err === "string" && err ? err : s.popoutFailed));
  };

  return (
    <div className="live-chat-screen" data-screen="live-chat">
      <h1>{s.heading}</h1>
      <p className="lead">{s.lead}</p>
      <form className="live-add" onSubmit={add}>
        <label htmlFor="live-link">{s.label}</label>
        <div className="live-add-row">
          <input id="live-link" value={input} placeholder={s.placeholder} onChange={(e) => setInput(e.target.value)} autoComplete="off" spellCheck={false} />
          <button className="btn primary" type="submit" disabled={busy || input.trim() === "" || real >= MAX_STREAMS}>{s.add}</button>
        </div>
        {(problem ?? live.watchError) && <p className="live-problem" role="alert">{problem ?? live.watchError}</p>}
        {real > 0 && <p className="live-hint">{s.following(real, MAX_STREAMS)}</p>}
      </form>
      {live.watching.length > 0 && (
        <ul className="live-streams">
          {live.watching.map((w) => (
            <li key={w.videoId}>
              <span className={`tone ${w.phase}`} />
              <span className="live-stream-title">{w.title ?? w.videoId}</span>
              {w.channelName && <span className="live-stream-channel">{w.channelName}</span>}
              <button className="btn small ghost" aria-label={s.stop(w.title ?? w.videoId ?? "")}
                onClick={() => { if (w.videoId) { devLinkActions.removeLink(w.videoId); void removeStream(w.videoId); } }}>×</button>
            </li>
          ))}
        </ul>
      )}
      <section className="live-chat-card">
        <header>
          <h2>{strings.log}</h2>
          <span className="grow" />
          <ChatViewPopover surface="dashboard" shown={chat.lines.length} total={chat.total} />
          <button className="btn small" onClick={popOut}>{live.popoutOpen ? s.bringForward : s.popOut}</button>
          {live.popoutOpen && <button className="btn small ghost" onClick={() => nativeApi.chatPopoutClose().catch(() => undefined)}>{s.closePopout}</button>}
        </header>
        {popoutError && <p className="live-problem" role="alert">{popoutError}</p>}
        <div className="live-chat-body">
          <ChatList lines={chat.lines} look={chat.look} tags={chat.tags} identity={identity}
            empty={<SurfaceEmpty surface="dashboard" total={chat.total} />} />
        </div>
      </section>
    </div>
  );
}
