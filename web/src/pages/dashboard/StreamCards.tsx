// Where the streams come from (the channel card, or the developer streams card) and how they are
// doing (one stream's card, or the list of followed streams).
import { useState, type FormEvent } from "react";
import { Video } from "lucide-react";
import { nativeApi } from "../../native";
import type { LiveState } from "../../native/records";
import { relativeTime } from "../../shell/format";
import { navigate } from "../../shell/location";
import { Picture } from "../../shell/Picture";
import { previewActions, usePreview } from "../../shell/preview";
import { addStream, refreshStreams, removeStream, stopWatching, watch } from "../../live/actions";
import { httpsOnly } from "../../live/ChatList";
import { devLinkActions, useDevLinks } from "../../live/devLinks";
import { MAX_STREAMS, SIMULATOR_ID, type LiveStoreState } from "../../live/store";
import { parseStreamLink } from "../../live/streamLinks";
import type { StreamTag } from "../../live/chatView";
import { SAMPLE_VIDEO_ID } from "../../live/sampleStream";
import { CHAT_STATUS, channelLine, grouped, PHASE_TAG } from "./view";
import { useNow } from "./useNow";

const openWatch = (id: string) => void nativeApi.openExternal(`https://www.youtube.com/watch?v=${encodeURIComponent(id)}`).catch(() => undefined);
const realCount = (live: LiveStoreState) => live.watching.filter((w) => w.videoId !== SIMULATOR_ID).length;
const active = (phase: string) => phase === "connecting" || phase === "live" || phase === "upcoming";

// The thumbnail, or the placeholder without an https one or once it fails to load.
export function Thumb({ url, spin, simulator }: { url: string | null | undefined; spin?: boolean; simulator?: boolean }) {
  return (
    <span className="dash-thumb">
      {spin ? <span className="spinner dark" aria-hidden="true" /> : simulator ? <span aria-hidden="true">🧪</span>
        : <Picture src={httpsOnly(url)} alt="" fallback={<span className="dash-thumb-empty" aria-hidden="true"><Video size={18} /></span>} />}
    </span>
  );
}

export function PhaseTag({ phase }: { phase: LiveState["phase"] }) {
  return <span className={`dash-phase ${phase}`}>{phase === "live" && <span className="dash-live-dot" aria-hidden="true" />}{PHASE_TAG[phase]}</span>;
}

const ChatDot = ({ s }: { s: LiveState }) => <span className={`dash-chat ${s.chat}`}><span className="dot" aria-hidden="true" />{CHAT_STATUS[s.chat]}</span>;

type ChannelStream = { videoId?: unknown; title?: unknown; thumbnail?: unknown; status?: unknown; viewers?: unknown };

export function ChannelCard({ live }: { live: LiveStoreState }) {
  const preview = usePreview();
  const now = useNow(5_000);
  if (live.channel === null) {
    const [title, text, button, run] = preview.enabled && preview.live
      ? ["Showing a sample stream", "Made up, so you can see the Dashboard working. It isn't on YouTube.", "Stop sample", () => previewActions.setLive(false)]
      : preview.enabled
        ? ["Preview mode is on", "Start a sample stream to see the Dashboard work, or connect your channel.", "Start sample stream", () => previewActions.setLive(true)]
        : ["Connect your YouTube channel", "Halvetrix then follows whichever of your streams is live.", "Connect YouTube", () => navigate("/integrations/")];
    return (
      <section className="card dash-card dash-source" data-card="channel">
        <div className="dash-card-head"><div><h2>{title}</h2><p className="muted">{text}</p></div>
          <button className="btn primary" onClick={run}>{button}</button></div>
      </section>
    );
  }
  const loading = live.lookup.status === "loading";
  const realActive = active(live.real.phase);
  const following = realActive || live.real.phase === "ended" ? live.watching.find((w) => w.videoId !== SIMULATOR_ID)?.videoId ?? null : null;
  const streams = live.streams as ChannelStream[];
  const anyLive = streams.some((x) => x?.status === "live");
  return (
    <section className="card dash-card dash-source" data-card="channel">
      <div className="dash-card-head">
        <div><h2>Stream</h2><p className="muted">{channelLine(typeof live.channel.name === "string" ? live.channel.name : "", typeof live.channel.subscribersText === "string" ? live.channel.subscribersText : null)}</p></div>
        <div className="dash-actions">
          {!loading && live.lookup.at !== undefined && <span className="muted">Checked {relativeTime(live.lookup.at, now)}</span>}
          <button className="btn small" disabled={loading} onClick={() => void refreshStreams()}>Check now</button>
          {realActive && !live.sample && <button className="btn small ghost" onClick={() => void stopWatching()}>Stop</button>}
        </div>
      </div>
      {streams.length === 0 ? (
        <div className="dash-empty">
          <p>{live.lookup.status === "error" ? "Couldn't check your channel just now." : "You're not live right now. Halvetrix checks about once a minute and starts following a stream as soon as it goes live."}</p>
          {live.lookup.error && <p className="dash-problem" role="alert">{live.lookup.error}</p>}
          {live.watchError && <p className="dash-problem" role="alert">{live.watchError}</p>}
        </div>
      ) : (
        <ul className="dash-rows">
          {streams.map((x, i) => {
            const id = typeof x?.videoId === "string" ? x.videoId : "";
            const title = typeof x?.title === "string" && x.title !== "" ? x.title : "Untitled stream";
            return (
              <li key={id || i}>
                <button className={`dash-row${id === following ? " selected" : ""}`} onClick={() => id && void watch(id)}>
                  <Thumb url={typeof x?.thumbnail === "string" ? x.thumbnail : null} />
                  <span className="dash-row-words"><strong>{title}</strong>
                    <span className="muted">{x?.status === "live" ? "LIVE" : "SCHEDULED"}{typeof x?.viewers === "number" ? ` · ${grouped(x.viewers)} watching` : ""}</span></span>
                  {id === following && <span className="dash-selected">Selected</span>}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {!realActive && live.real.phase !== "ended" && anyLive && <p className="muted">Pick a stream to follow it.</p>}
    </section>
  );
}

export function DevStreamsCard({ live }: { live: LiveStoreState }) {
  const dev = useDevLinks();
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const real = realCount(live);
  const full = real >= MAX_STREAMS;
  const followed = new Set(live.watching.map((w) => w.videoId));
  const add = async (text: string) => {
    const link = parseStreamLink(text);
    if (!link.ok) return setProblem(link.error);
    setProblem(null);
    setBusy(true);
    const added = await addStream(link.videoId);
    setBusy(false);
    if (added) {
      devLinkActions.addLink({ videoId: link.videoId, url: text.trim(), title: "" });
      devLinkActions.remember({ videoId: link.videoId, url: text.trim() });
      setInput("");
    }
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    void add(input);
  };
  const stop = () => {
    devLinkActions.clearLinks();
    void stopWatching();
  };
  return (
    <section className="card dash-card dash-source" data-card="developer">
      <div className="dash-card-head">
        <div><h2>Streams <span className="dash-tag">DEVELOPER</span></h2>
          <p className="muted">Developer mode: the streams come from links instead of your channel. Add as many as you like; their numbers and chat are merged.</p></div>
        {live.watching.length > 0 && <button className="btn small ghost" onClick={stop}>{live.watching.length > 1 ? "Stop all" : "Stop"}</button>}
      </div>
      <form className="live-add" onSubmit={submit}>
        <label htmlFor="live-link">Live stream link</label>
        <div className="live-add-row">
          <input id="live-link" value={input} placeholder="https://www.youtube.com/watch?v=… (any live stream or scheduled stream)"
            onChange={(e) => setInput(e.target.value)} autoComplete="off" spellCheck={false} />
          <button className="btn primary" type="submit" disabled={busy || input.trim() === "" || full}>Add stream</button>
        </div>
        {(problem ?? live.watchError) && <p className="live-problem" role="alert">{problem ?? live.watchError}</p>}
        <p className="live-hint">
          Watch, live and short links of any public live stream work, yours or someone else's.
          {real > 0 && ` Following ${real} of ${MAX_STREAMS}.`}
          {" Chat, Super Chats and memberships from them also feed your alerts and chat actions unless you turn that off in Settings → Developer."}
        </p>
      </form>
      {dev.recent.length > 0 && (
        <div className="dash-recent">
          <div className="dash-recent-head"><strong>Recent</strong><button className="btn small ghost" onClick={() => devLinkActions.forgetRecent()}>Clear</button></div>
          <div className="dash-recent-list">
            {dev.recent.map((r) => {
              const already = followed.has(r.videoId);
              return (
                <button key={r.videoId} className="chip" disabled={already || full} title={already ? "Already watching" : undefined} onClick={() => void add(r.url)}>
                  {r.title || r.videoId}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </section>
  );
}

function StreamCard({ s, sample }: { s: LiveState; sample: boolean }) {
  const now = useNow(1_000);
  const simulator = s.videoId === SIMULATOR_ID;
  if (s.phase === "error")
    return (
      <section className="card dash-card dash-stream" data-card="stream">
        <h2>Couldn't open that stream</h2>
        <p className="dash-problem">{s.error ?? "Something went wrong reading it."}</p>
        <button className="btn" onClick={() => s.videoId && void addStream(s.videoId)}>Try again</button>
      </section>
    );
  return (
    <section className="card dash-card dash-stream" data-card="stream">
      <Thumb url={s.thumbnail} spin={s.phase === "connecting"} simulator={simulator} />
      <div className="dash-stream-words">
        <div className="dash-tags"><PhaseTag phase={s.phase} />{sample && <span className="dash-tag">SAMPLE</span>}{simulator && <span className="dash-tag">PLUGIN TEST ENVIRONMENT</span>}</div>
        <h2>{s.title ?? "Connecting to the stream…"}</h2>
        <p className="muted">{channelLine(s.channelName, s.subscribersText)}</p>
        <p className="dash-meta"><ChatDot s={s} />{s.updatedAt !== null && <span className="muted"> · Updated {relativeTime(s.updatedAt, now)}</span>}</p>
        {s.chatNote && <p className="muted">{s.chatNote}</p>}
      </div>
      {!sample && !simulator && s.videoId && s.videoId !== SAMPLE_VIDEO_ID && <button className="btn small ghost" onClick={() => openWatch(s.videoId!)}>Open on YouTube</button>}
    </section>
  );
}

function FollowedList({ live, tags }: { live: LiveStoreState; tags: Map<string, StreamTag> | null }) {
  const stop = (w: LiveState) => {
    if (!w.videoId) return;
    devLinkActions.removeLink(w.videoId);
    void removeStream(w.videoId);
  };
  return (
    <section className="card dash-card dash-followed" data-card="followed">
      <div className="dash-card-head"><div><h2>Following {live.watching.length} streams</h2>
        <p className="muted">The numbers and the chat below are all of them added together</p></div><PhaseTag phase={live.state.phase} /></div>
      <ul className="dash-rows">
        {live.watching.map((w) => {
          const simulator = w.videoId === SIMULATOR_ID;
          const title = w.title ?? (w.phase === "connecting" ? "Connecting to the stream…" : w.videoId ?? "");
          const tag = w.videoId ? tags?.get(w.videoId) : undefined;
          return (
            <li key={w.videoId} className="dash-row">
              <span className="dash-thumb-wrap"><Thumb url={w.thumbnail} simulator={simulator} />{tag && <span className="dash-stream-dot" style={{ background: tag.color }} />}</span>
              <span className="dash-row-words">
                <span className="dash-tags"><span className={`dash-phase ${w.phase}`}>{simulator ? "SIMULATED" : w.phase === "live" ? "LIVE" : PHASE_TAG[w.phase]}</span><strong>{title}</strong></span>
                <span className="muted">{w.channelName ?? ""}</span>
                <span className="dash-meta">
                  {w.phase !== "error" && <ChatDot s={w} />}
                  {w.viewers !== null && <span className="muted"> · {grouped(w.viewers)} watching</span>}
                  {w.likes !== null && <span className="muted"> · {grouped(w.likes)} likes</span>}
                </span>
                {w.phase === "error" && w.error && <span className="dash-problem">{w.error}</span>}
              </span>
              {w.phase === "error" && !simulator && <button className="btn small" onClick={() => w.videoId && void addStream(w.videoId)}>Try again</button>}
              {!simulator && w.videoId && <button className="btn small ghost" onClick={() => openWatch(w.videoId!)}>Open on YouTube</button>}
              <button className="btn small ghost" aria-label={`Stop watching ${title}`} title="Stop watching this stream" onClick={() => stop(w)}>×</button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function StreamStatus({ live, tags }: { live: LiveStoreState; tags: Map<string, StreamTag> | null }) {
  if (live.watching.length === 0) return live.watchError ? <p className="dash-problem alert" role="alert">{live.watchError}</p> : null;
  if (live.watching.length === 1) return <StreamCard s={live.watching[0]} sample={live.sample} />;
  return <FollowedList live={live} tags={tags} />;
}
