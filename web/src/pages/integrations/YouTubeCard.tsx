// The YouTube section of the Connections page: the channel the Dashboard follows and how, linking
// it through the account (or typing the @handle), the saved channels, the channel controls, and
// what Halvetrix reads and never does.
import { useState, type FormEvent } from "react";
import { connectChannel } from "../../live/actions";
import { classifyChannelInput } from "../../live/channelInput";
import { useDevLinks } from "../../live/devLinks";
import { ytControls } from "../../live/pageControls";
import { SIMULATOR_ID, useLive, type LiveStoreState } from "../../live/store";
import { useYtControls } from "../../live/ytControls";
import { signedInUser, useApp, useSignIn } from "../../shell/appStore";
import { ytLink } from "../../shell/connections";
import { navigate } from "../../shell/location";
import { Picture } from "../../shell/Picture";
import { usePreview } from "../../shell/preview";
import { useYtLink, type SavedChannel } from "../../shell/ytLink";
import { ControlsNotice } from "../dashboard/ControlsPieces";
import { StreamsCard } from "../dashboard/StreamsCard";
import { strings } from "./strings";

const y = strings.youtube;
const grouped = (n: number) => Math.max(0, Math.round(n)).toLocaleString("en-US");
// Pictures come from the web only over https.
export const httpsPicture = (url: string | null | undefined): string | null => (typeof url === "string" && url.startsWith("https://") ? url : null);

type Shown = { name: string; suffix: string; id: string | null; subscribers: number | null };
// The channel the Dashboard shows: the connected channel, preview's sample, or a stream set by link.
export function shownChannel(live: LiveStoreState, preview: boolean): Shown | null {
  if (live.channel !== null) {
    const c = live.channel;
    return { name: typeof c.name === "string" && c.name !== "" ? c.name : c.id, suffix: "", id: c.id, subscribers: typeof c.subscribers === "number" ? c.subscribers : null };
  }
  if (live.sample && preview) return { name: live.state.channelName ?? "", suffix: y.sample, id: null, subscribers: null };
  const byLink = live.watching.find((w) => w.videoId !== SIMULATOR_ID && w.channelName);
  return byLink ? { name: byLink.channelName ?? "", suffix: y.byLink, id: null, subscribers: null } : null;
}

function HandleForm() {
  const live = useLive();
  const [value, setValue] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  const looking = live.lookup.status === "loading";
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const checked = classifyChannelInput(value);
    if (!checked.ok) {
      setProblem(checked.error);
      return;
    }
    setProblem(null);
    if (await connectChannel(value.trim())) setValue("");
  };
  const shown = problem ?? (live.lookup.status === "error" ? live.lookup.error ?? null : null);
  return (
    <form className="yt-handle" onSubmit={submit} noValidate>
      <label htmlFor="yt-handle">{y.handleLabel}</label>
      <div className="yt-handle-row">
        <input id="yt-handle" value={value} placeholder={y.handlePlaceholder} autoComplete="off" spellCheck={false} onChange={(e) => { setValue(e.target.value); setProblem(null); }} />
        <button className="btn primary" type="submit" disabled={value.trim() === "" || looking}>{looking && <span className="spinner" aria-hidden="true" />}{y.handleConnect}</button>
      </div>
      {shown && <p className="conn-problem" role="alert">{shown}</p>}
      <p className="muted small">{y.handleNote}</p>
    </form>
  );
}

function SavedChannels({ saved, current }: { saved: SavedChannel[]; current: string | null }) {
  const link = ytLink();
  const s = useYtLink(link);
  return (
    <div className="yt-saved">
      <h3>{y.saved}</h3>
      <ul>
        {saved.map((c) => {
          const picture = httpsPicture(c.thumbnail);
          return (
            <li key={c.channelId} data-channel={c.channelId}>
              <Picture src={picture} alt="" width={32} height={32} fallback={<span className="yt-saved-pic" aria-hidden="true" />} />
              <span className="yt-saved-words"><strong>{c.title}</strong>
                <span className="muted">{[c.handle, c.subscribers === null ? null : y.subscribers(grouped(c.subscribers))].filter(Boolean).join(" · ")}</span></span>
              {c.channelId !== current && <button className="btn small" disabled={s.changing !== null} onClick={() => void link.switchChannel(c.channelId)}>{y.switch}</button>}
              <button className="btn small ghost" disabled={s.changing !== null} onClick={() => void link.removeChannel(c.channelId)}>{y.remove}</button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function AccountLink({ readOnly }: { readOnly: boolean }) {
  const app = useApp();
  const link = ytLink();
  const s = useYtLink(link);
  const { starting, begin } = useSignIn();
  const signedIn = app.auth.status === "signed_in";
  const signingIn = starting || app.auth.status === "signing_in";
  const p = s.phase;
  if (p.kind === "waiting") {
    return (
      <div className="yt-link waiting" data-phase="waiting">
        <strong>{y.finish}</strong>
        <p className="muted">{y.finishText}</p>
        <div className="conn-buttons">
          <button className="btn" onClick={() => void link.reopen()}>{y.openAgain}</button>
          <button className="btn ghost" onClick={() => link.cancel()}>{y.cancel}</button>
        </div>
      </div>
    );
  }
  const press = () => (signedIn ? link.connect() : begin());
  const note = !signedIn ? (signingIn ? y.signingIn : y.signedOut) : readOnly ? y.opensReadOnly : y.opens;
  return (
    <div className="yt-link" data-phase={p.kind}>
      <div className="conn-buttons">
        <button className="btn primary" disabled={p.kind === "starting" || signingIn} onClick={() => void press()}>
          {(p.kind === "starting" || signingIn) && <span className="spinner" aria-hidden="true" />}{signedIn ? y.connect : y.signInToConnect}
        </button>
        <span className="muted small">{note}</span>
      </div>
      {p.kind === "failed" && <p className="conn-problem" role="alert">{p.message}</p>}
    </div>
  );
}

export function YouTubeCard() {
  const app = useApp();
  const live = useLive();
  const preview = usePreview();
  const dev = useDevLinks();
  const link = ytLink();
  const s = useYtLink(link);
  const controls = ytControls();
  useYtControls(controls);
  const state = controls.state();
  const [handle, setHandle] = useState(false);
  const signedIn = signedInUser(app.auth) !== null;
  const offered = state !== "not_configured";
  const oneClick = s.server?.configured !== false;
  const channel = shownChannel(live, preview.enabled);
  const adopted = channel?.id != null && s.adopted?.channelId === channel.id && s.adopted.userId === signedInUser(app.auth);
  const liveCount = (live.streams as { status?: unknown }[]).filter((x) => x?.status === "live").length;

  if (dev.developerMode) {
    return (
      <section className="card conn-card" data-card="youtube" data-tour="connect-youtube">
        <header><h2>{y.title}</h2></header>
        <p>{y.developer}{y.developerMore}</p>
        <div className="conn-buttons"><button className="btn" onClick={() => navigate("/settings/")}>{y.settings}</button></div>
      </section>
    );
  }
  return (
    <section className="card conn-card" data-card="youtube" data-tour="connect-youtube">
      <header>
        <h2>{y.title}</h2>
        <span className={`tone ${channel ? "live" : "idle"}`} />
        <span className="conn-status" data-yt-status={channel ? "connected" : "none"}>{channel ? y.connected(channel.name + channel.suffix) : y.notConnected}</span>
      </header>
      {channel && (
        <p className="muted yt-facts">
          {[channel.subscribers === null ? null : y.subscribers(grouped(channel.subscribers)), channel.id === null ? null : liveCount > 0 ? y.liveNow(liveCount) : y.notLive].filter(Boolean).join(" · ")}
          {adopted ? y.adopted : ""}
        </p>
      )}
      {s.problem && signedIn && <p className="conn-problem" role="alert">{s.problem}</p>}
      {channel && (
        <div className="conn-buttons">
          <button className="btn primary" onClick={() => navigate("/dashboard/")}>{y.openDashboard}</button>
          {channel.id !== null && <button className="btn" disabled={s.busy} onClick={() => void link.disconnect()}>{y.disconnect}</button>}
        </div>
      )}
      {s.actionError && <p className="conn-problem" role="alert">{s.actionError}</p>}
      {!channel && (
        <>
          {oneClick ? <AccountLink readOnly={!offered} /> : <p>{y.oneClickOff}</p>}
          {oneClick && !handle && <button className="btn link" onClick={() => setHandle(true)}>{y.orHandle}</button>}
          {(handle || !oneClick) && <HandleForm />}
        </>
      )}
      {channel && signedIn && oneClick && s.server !== null && (
        s.server.saved.length > 0 ? (
          <>
            <SavedChannels saved={s.server.saved} current={channel.id} />
            <div className="conn-buttons"><button className="btn small" onClick={() => void link.connect()}>{y.addAnother}</button></div>
          </>
        ) : (
          <div className="conn-buttons"><span className="muted">{y.different}</span><button className="btn small" onClick={() => void link.connect()}>{y.connectAnother}</button></div>
        )
      )}
      {channel && signedIn && oneClick && s.phase.kind !== "idle" && <AccountLink readOnly={!offered} />}
      <div className="yt-controls" data-part="controls">
        <h3>{y.controls}</h3>
        {/* Without a channel, linking it above is the notice's own action. */}
        {state === "ok" ? <p className="muted">{y.controlsLine}</p> : (channel !== null || state !== "not_linked") && <ControlsNotice state={state} />}
        {(state === "ok" || state === "needs_relink" || state === "not_configured") && <StreamsCard limit={2} />}
      </div>
      <div className="yt-lists">
        <div><h3>{y.reads}</h3><ul>{y.readsList.map((t) => <li key={t}>{t}</li>)}</ul></div>
        <div><h3>{y.never}</h3><ul>{(offered ? y.neverWithControls : y.neverReadOnly).map((t) => <li key={t}>{t}</li>)}</ul></div>
      </div>
      <p className="muted small">{offered ? y.closingControls : y.closingReadOnly}</p>
    </section>
  );
}
