// The streams card ("Your streams"): the channel's live, upcoming and recent broadcasts and its
// uploads, each list loaded when its tab is first shown, with renaming of live and upcoming ones.
import { useEffect, useState, type KeyboardEvent } from "react";
import { Video } from "lucide-react";
import { nativeApi } from "../../native";
import { relativeTime } from "../../shell/format";
import { Picture } from "../../shell/Picture";
import { httpsOnly } from "../../live/ChatList";
import { ytControls } from "../../live/pageControls";
import { chars, normalise, titleProblem, useYtControls, type Broadcast, type Upload, type YtControls } from "../../live/ytControls";
import { ControlsNotice } from "./ControlsPieces";
import { broadcastStatus, canRename, privacySuffix, publicNote, refreshCost } from "./controls";
import { strings } from "./strings";
import { useNow } from "./useNow";

const t = strings.streams;
const watchUrl = (id: string) => `https://www.youtube.com/watch?v=${encodeURIComponent(id)}`;
const openOnYouTube = (id: string) => void nativeApi.openExternal(watchUrl(id)).catch(() => undefined);

// The thumbnail, or the placeholder icon without an https one or once it fails to load.
function Thumb({ url, live }: { url?: string | null; live?: boolean }) {
  return (
    <span className="yt-thumb">
      <Picture src={httpsOnly(url)} alt="" fallback={<span className="yt-thumb-empty" aria-hidden="true"><Video size={16} /></span>} />
      {live && <span className="yt-thumb-live">{t.liveMark}</span>}
    </span>
  );
}

function RenameForm({ b, controls, done }: { b: Broadcast; controls: YtControls; done: () => void }) {
  const s = useYtControls(controls);
  const [title, setTitle] = useState(b.title);
  const [problem, setProblem] = useState<string | null>(null);
  const save = async () => {
    const rule = titleProblem(title);
    if (rule !== null) return setProblem(rule);
    if (normalise(title) === b.title) return done();
    const outcome = await controls.editBroadcast(b.id, { title: normalise(title) });
    if (outcome.ok) done();
    else setProblem(outcome.refusal.message);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "Escape") done();
    else if (e.key === "Enter") {
      e.preventDefault();
      void save();
    }
  };
  return (
    <div className="yt-rename">
      <input aria-label={t.titleLabel} value={title} maxLength={200} autoFocus onKeyDown={onKey}
        onChange={(e) => { setTitle(e.target.value); setProblem(null); }} />
      <button className="btn small primary" title={t.saveTitle} disabled={s.busy.edit === b.id || !canRename(s)} onClick={() => void save()}>{t.save}</button>
      <button className="btn small ghost" onClick={done}>{t.cancel}</button>
      <p className={problem ? "yt-problem" : "muted"} role={problem ? "alert" : undefined}>{problem ?? t.count(chars(normalise(title)))}</p>
    </div>
  );
}

function BroadcastRow({ b, changeable, controls, now }: { b: Broadcast; changeable: boolean; controls: YtControls; now: number }) {
  const [editing, setEditing] = useState(false);
  if (editing) return <li className="yt-row"><RenameForm b={b} controls={controls} done={() => setEditing(false)} /></li>;
  return (
    <li className="yt-row">
      <Thumb url={b.thumbnail} live={b.status === "live"} />
      <div className="yt-row-words">
        <strong>{b.title}</strong>
        <span className="muted">{broadcastStatus(b, now)}</span>
      </div>
      {changeable && <button className="btn small" aria-label={t.rename(b.title)} onClick={() => setEditing(true)}>{t.renameShort}</button>}
      <button className="btn small ghost" aria-label={t.open(b.title)} onClick={() => openOnYouTube(b.id)}>{t.openShort}</button>
    </li>
  );
}

function UploadRow({ u, now }: { u: Upload; now: number }) {
  const at = typeof u.publishedAt === "string" ? Date.parse(u.publishedAt) : NaN;
  return (
    <li className="yt-row">
      <Thumb url={u.thumbnail} />
      <div className="yt-row-words">
        <strong>{u.title}</strong>
        <span className="muted">{(Number.isFinite(at) ? relativeTime(at, now) : t.notPublished) + privacySuffix(u.privacy)}</span>
      </div>
      <button className="btn small ghost" aria-label={t.open(u.title)} onClick={() => openOnYouTube(u.id)}>{t.openShort}</button>
    </li>
  );
}

export function StreamsCard({ limit = 3, firstTab = "streams", controls = ytControls() }: { limit?: number; firstTab?: "streams" | "uploads"; controls?: YtControls }) {
  const s = useYtControls(controls);
  const state = controls.state();
  const [tab, setTab] = useState(firstTab);
  const now = useNow(30_000);
  const works = state === "ok" || state === "needs_relink" || state === "not_configured";
  const loaded = tab === "streams" ? s.streams !== null : s.videos !== null;
  const loading = tab === "streams" ? s.streamsLoading : s.videosLoading;
  const error = tab === "streams" ? s.streamsError : s.videosError;
  useEffect(() => {
    if (!works || loaded || loading || error !== null) return;
    void (tab === "streams" ? controls.loadStreams() : controls.loadVideos());
  }, [works, tab, loaded, loading, error, controls]);
  if (!works) return <ControlsNotice state={state} controls={controls} />;

  const at = tab === "streams" ? s.streamsAt : s.videosAt;
  const source = tab === "streams" ? s.streamsSource : s.videosSource;
  const cost = refreshCost(s.quota, tab);
  const reload = () => void (tab === "streams" ? controls.loadStreams(true) : controls.loadVideos(true));
  const changeable = canRename(s);

  let body;
  if (error !== null) {
    body = <div className="yt-error"><p role="alert">{error.message}</p><button className="btn small" onClick={reload}>{t.tryAgain}</button></div>;
  } else if (!loaded) {
    body = <ul className="yt-rows">{[0, 1, 2].map((i) => <li key={i} className="yt-row placeholder" aria-hidden="true" />)}</ul>;
  } else if (tab === "streams" && s.streams !== null) {
    const groups = (["live", "upcoming", "recent"] as const).filter((g) => s.streams![g].length > 0);
    body = groups.length === 0 ? <p className="muted">{source === "public" ? t.nonePublic : t.none}</p> : groups.map((g) => (
      <section key={g} className="yt-group">
        <h4>{t.groups[g]}</h4>
        <ul className="yt-rows">
          {s.streams![g].slice(0, limit).map((b) => <BroadcastRow key={b.id} b={b} changeable={changeable && g !== "recent"} controls={controls} now={now} />)}
        </ul>
      </section>
    ));
  } else {
    const list = s.videos ?? [];
    body = list.length === 0 ? <p className="muted">{t.noUploads}</p>
      : <ul className="yt-rows">{list.slice(0, Math.max(2 * limit, 4)).map((u) => <UploadRow key={u.id} u={u} now={now} />)}</ul>;
  }

  return (
    <div className="yt-streams" aria-label={t.label} role="region">
      <div className="yt-streams-head">
        <div className="tabs" role="tablist">
          {(["streams", "uploads"] as const).map((k) => (
            <button key={k} role="tab" aria-selected={tab === k} className={`tab${tab === k ? " on" : ""}`} onClick={() => setTab(k)}>{t.tabs[k]}</button>
          ))}
        </div>
        <span className="grow" />
        {at > 0 && loaded && <span className="muted">{t.updated(relativeTime(at, now))}</span>}
        <button className={`btn small ghost${loading ? " spinning" : ""}`} aria-label={t.refresh(cost)} title={t.refreshTitle(cost)} disabled={loading} onClick={reload}>↻</button>
      </div>
      {loaded && error === null && source === "public" && <p className="yt-note">{publicNote(s.quota)}</p>}
      {body}
    </div>
  );
}
