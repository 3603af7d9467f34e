// The Dashboard: the stream in progress, top to bottom: where the streams come from, how they are
// doing, their numbers, the plugins' sections, the chat row with earnings and highlights, the
// stream controls, and in developer mode the Diagnostics.
import { useEffect, useMemo, useRef } from "react";
import { useLive } from "../../live/store";
import { useDevLinks, devLinkActions } from "../../live/devLinks";
import { useStreamTags } from "../../live/ChatView";
import { earnings } from "../../live/earnings";
import { startControlsRefreshing, ytControls } from "../../live/pageControls";
import { useYtControls } from "../../live/ytControls";
import { ratesInUse, shownCurrency, useMoney } from "../../shell/money";
import { PluginSections } from "../../plugins/hosts/PluginSections";
import type { LiveState } from "../../native/records";
import { ChannelCard, DevStreamsCard, StreamStatus } from "./StreamCards";
import { EarningsCard, HighlightsCard, LiveChatCard } from "./ChatRow";
import { AllowanceChip, AllowanceDetail, ControlsNotice } from "./ControlsPieces";
import { PollCard } from "./PollCard";
import { StreamsCard } from "./StreamsCard";
import { chartOf, diagnosticsRows, eachStreamLine, numberTiles, type Tile } from "./view";
import { strings } from "./strings";
import { useNow } from "./useNow";
import "./dashboard.css";

function Chart({ history }: { history: [number, number][] }) {
  const c = chartOf(history);
  if (c === null) return null;
  const w = 120, h = 32;
  const span = c.high - c.low || 1;
  const pts = c.points.map((v, i) => `${((i / (c.points.length - 1)) * w).toFixed(1)},${(h - ((v - c.low) / span) * h).toFixed(1)}`).join(" ");
  return <svg className="dash-chart" viewBox={`0 0 ${w} ${h}`} role="img" aria-label="Viewers over the last few minutes"><polyline points={pts} fill="none" stroke="currentColor" strokeWidth="1.5" /></svg>;
}

// A value that changed flashes for 800 ms: the value's element is drawn anew, which restarts its
// animation, without a state or a timer of its own.
function TileView({ tile, history }: { tile: Tile; history?: [number, number][] }) {
  const first = useRef(tile.value);
  const changed = useRef(false);
  if (tile.value !== first.current) changed.current = true;
  return (
    <div className="dash-tile" data-tile={tile.key}>
      <span className="dash-tile-label">{tile.label}</span>
      <strong key={tile.value} className={`dash-tile-value${changed.current ? " flash" : ""}`}>{tile.value}{tile.unit && <small>{tile.unit}</small>}</strong>
      {tile.sub && <span className="muted">{tile.sub}</span>}
      {history && <Chart history={history} />}
    </div>
  );
}

function StreamNumbers({ live, e }: { live: ReturnType<typeof useLive>; e: ReturnType<typeof earnings> }) {
  const now = useNow(1_000);
  return (
    <section className="dash-tiles" aria-label="Stream numbers">
      {numberTiles(live, e, now).map((t) => <TileView key={t.key} tile={t} history={t.key === "viewers" ? live.state.history : undefined} />)}
    </section>
  );
}

function Diagnostics({ live }: { live: ReturnType<typeof useLive> }) {
  const now = useNow(1_000);
  return (
    <section className="card dash-card dash-diag" data-card="diagnostics">
      <h2>Diagnostics</h2>
      <p className="muted">Developer mode: how Halvetrix is reading this stream. No YouTube API is used, so none of this counts against any quota.</p>
      <dl>{diagnosticsRows(live, now).map(([k, v]) => <div key={k}><dt>{k}</dt><dd>{v}</dd></div>)}</dl>
      {live.watching.length > 1 && (
        <>
          <h3>Each stream</h3>
          <ul>{live.watching.map((w) => <li key={w.videoId}><strong>{w.videoId}</strong> {eachStreamLine(w)}{w.diag.lastError && <div className="dash-problem">{w.diag.lastError}</div>}</li>)}</ul>
        </>
      )}
    </section>
  );
}

// The titles of followed streams reach the developer links as they become known.
function useLinkTitles(watching: LiveState[]) {
  useEffect(() => {
    for (const w of watching) if (w.videoId && w.title) devLinkActions.setTitle(w.videoId, w.title);
  }, [watching]);
}

export function DashboardScreen() {
  const live = useLive();
  const dev = useDevLinks();
  const money = useMoney();
  const controls = ytControls();
  useYtControls(controls);
  const state = controls.state();
  const tags = useStreamTags(live.watching);
  useLinkTitles(live.watching);
  // While the controls are shown: the allowance is read on sign-in and focus, reset on sign-out.
  useEffect(() => startControlsRefreshing(), []);
  const e = useMemo(() => {
    const rates = ratesInUse(money);
    return earnings({ totals: live.stats.totals, superChats: live.stats.superChats, currency: shownCurrency(money), rates: rates.rates, youtubeShare: money.youtubeShare });
  }, [live.stats, money]);
  return (
    <div className="dash-screen" data-screen="dashboard">
      <header className="dash-head"><h1>{strings.heading}</h1><p className="lead">{strings.lead}</p></header>
      {dev.developerMode ? <DevStreamsCard live={live} /> : <ChannelCard live={live} />}
      <StreamStatus live={live} tags={tags} />
      <StreamNumbers live={live} e={e} />
      <PluginSections />
      <div className="dash-chat-row">
        <LiveChatCard live={live} />
        <div className="dash-side">
          <EarningsCard e={e} rates={ratesInUse(money)} />
          <HighlightsCard highlights={live.highlights} tags={tags} />
        </div>
      </div>
      <section className="card dash-card dash-controls" data-card="controls">
        <div className="dash-card-head"><div><h2>Stream controls</h2><p className="muted">Run polls and manage your streams as your channel.</p></div><AllowanceChip /></div>
        {state === "ok" ? (
          <>
            <div className="dash-controls-grid">
              <div><h3>{strings.poll.title}</h3><PollCard /></div>
              <div><h3>{strings.streams.title}</h3><StreamsCard /></div>
            </div>
            <AllowanceDetail />
          </>
        ) : <ControlsNotice state={state} />}
      </section>
      {dev.developerMode && <Diagnostics live={live} />}
    </div>
  );
}
