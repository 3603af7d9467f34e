// The Home screen: where things stand and what to do next. The welcome panel with the setup
// steps, the week at a glance, the stream history, OBS's picture beside the recent activity, the
// quick actions, the tip of the day and the newest marketplace templates.
import { useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { earnings } from "../../live/earnings";
import { useLive } from "../../live/store";
import { listOf, type MarketItem } from "../overlays/market";
import { market, MarketCard } from "../overlays/OverlaysScreen";
import { serviceClient } from "../../native/service";
import { droppedPercent, health as healthOf, connectionView } from "../../obs/view";
import { useObs } from "../../obs/store";
import { useObsPicture } from "../../obs/picture";
import { useApp } from "../../shell/appStore";
import { pushFeedEvents, useFeed, type FeedEvent } from "../../shell/eventFeed";
import { compactNumber } from "../../shell/format";
import { navigate } from "../../shell/location";
import { formatMoney, ratesInUse, shownCurrency, useMoney } from "../../shell/money";
import { betaAvailable } from "../../shell/nav";
import { testAlertSent } from "../../shell/onboarding";
import { previewActions, usePreview } from "../../shell/preview";
import { readiness, youtubeSample } from "../../shell/readiness";
import { useCachedRead } from "../../shell/requestCache";
import { showToast } from "../../shell/toasts";
import { useNow } from "../../shell/useNow";
import { useStreams } from "../../history/store";
import { change, weekFigures } from "../../history/figures";
import { soundLibrary } from "../../sounds";
import { useSoundLibrary } from "../../sounds/library";
import { useRuntimeChanges } from "../overlays/OverlaysScreen";
import {
  activityEvents, age, badgeLetter, doneCount, heading, kindLabel, mainButton, replayOf, STEPS, tipOfDay, tips, weekSupport, welcomeLine, type Done,
} from "./home";
import { StreamsSection } from "./StreamsSection";
import { strings as s } from "./strings";
import "./home.css";

export const INVENTORY_COUNT_PATH = "/api/v1/inventory?limit=1";
export const INVENTORY_ALL_PATH = "/api/v1/inventory?limit=100";
export const CATALOG_POPULAR_PATH = "/api/v1/catalog/overlays?limit=4";
export const SCREENSHOT_WIDTH = 640;
export const SCREENSHOT_EVERY_MS = 2000;

const follow = (href: string) => (e: MouseEvent) => {
  if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
  e.preventDefault();
  navigate(href);
};
const mac = () => document.documentElement.getAttribute("data-platform") === "mac";

// The readiness of the page's stores, the setup steps and what the welcome panel needs.
function useSetup() {
  const live = useLive();
  const obs = useObs();
  const preview = usePreview();
  const r = readiness(obs.state, live, preview.enabled);
  const count = useCachedRead("inventory:count", () => serviceClient().get(INVENTORY_COUNT_PATH), { freshMs: 15_000 });
  const hasOverlay = count.data !== undefined && listOf(count.data).length > 0;
  const [alert, setAlert] = useState(() => testAlertSent(localStorage));
  useEffect(() => {
    const onStorage = () => setAlert(testAlertSent(localStorage));
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  const done: Done = { youtube: r.youtube, obs: r.obs, overlay: hasOverlay, alert };
  const isLive = r.youtube && live.real.phase === "live";
  return { live, obs, preview, done, isLive, sample: youtubeSample(live, preview.enabled) };
}

function WelcomePanel() {
  const app = useApp();
  const now = useNow(1000);
  const { live, obs, preview, done, isLive, sample } = useSetup();
  const rt = useRuntimeChanges();
  const name = app.auth.status === "signed_in" ? app.auth.user.name : null;
  const channel = live.channel;
  const avatar = done.youtube && typeof channel?.avatar === "string" ? channel.avatar : null;
  const main = mainButton(done, isLive);
  const count = doneCount(done);
  const view = connectionView(obs.state, preview);
  const subscribers = typeof channel?.subscribers === "number" ? channel.subscribers : null;
  const running = rt.running().length;
  const line = welcomeLine(done, { live: isLive, startedAt: live.real.startedAt, viewers: live.real.viewers === null ? null : compactNumber(live.real.viewers) }, now);
  return (
    <section className="card home-hero" aria-label={s.welcomeName} data-tour="home-hero">
      <div className="hero-top">
        <div className={`hero-picture${isLive ? " live" : ""}`}>
          <img src={avatar ?? "/brand/symbol.png"} alt="" width={64} height={64} />
          {isLive && <span className="live-tag">{s.live}</span>}
        </div>
        <div className="hero-text">
          <div className="muted hero-date">{new Date(now).toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" })}</div>
          <h1>{heading(done, new Date(now).getHours(), name)}</h1>
          <p className="hero-line">{line}</p>
        </div>
        <div className="hero-buttons">
          {sample && (
            <button type="button" className="btn" title={s.sampleTitle} onClick={() => previewActions.setLive(!preview.live)}>{preview.live ? s.endSample : s.sampleLive}</button>
          )}
          <a className="btn primary" href={main.href} onClick={follow(main.href)}>{main.text}</a>
        </div>
      </div>
      {count < STEPS.length ? (
        <div className="hero-strip">
          {STEPS.filter((st) => !done[st.id]).map((st) => (
            <a key={st.id} className="chip step" href={st.href} onClick={follow(st.href)} data-step={st.id}>{s.stepTitles[st.id]}</a>
          ))}
          <span className="grow" />
          <span className="muted">{s.doneOf(count, STEPS.length)}</span>
          <progress aria-label={s.setupDone} value={count} max={STEPS.length} />
        </div>
      ) : (
        <div className="hero-strip status">
          <span><b>{s.obs}</b> {view.source === "sample" ? s.sampleObs : s.connected + (view.version ? ` · ${view.version}` : "")}</span>
          <span><b>{typeof channel?.name === "string" && channel.name !== "" ? channel.name : s.youtube}</b>{" "}
            {isLive ? <span className="live-text">{s.liveNow}</span> : subscribers !== null ? s.subscribers(compactNumber(subscribers)) : s.connected}
          </span>
          <span><b>{s.overlays}</b> {running === 0 ? s.noneInUse : s.inUse(running)}</span>
        </div>
      )}
    </section>
  );
}

function Tile({ label, value, line, children }: { label: string; value: string; line: string; children?: ReactNode }) {
  return (
    <div className="tile" data-tile={label}>
      <div className="muted">{label}</div>
      <div className="tile-value">{value}</div>
      <div className="tile-line">{line}</div>
      {children}
    </div>
  );
}

function AtAGlance() {
  const now = useNow(60_000);
  const { live, done } = useSetup();
  const feed = useFeed();
  const money = useMoney();
  const history = useStreams();
  const library = useSoundLibrary(soundLibrary());
  const all = useCachedRead("inventory:all", () => serviceClient().get(INVENTORY_ALL_PATH), { freshMs: 30_000 });
  const channel = live.channel;
  const subs = typeof channel?.subscribers === "number" ? compactNumber(channel.subscribers) : s.dash;
  const support = weekSupport(feed, now);
  const currency = shownCurrency(money);
  const e = earnings({ totals: support.totals, superChats: support.paid, currency, rates: ratesInUse(money).rates, youtubeShare: money.youtubeShare });
  const extra = support.names.length - 5;
  const w = weekFigures(history.records, now);
  const viewers = (x: { avgViewers: number | null; peakViewers: number }) => x.avgViewers ?? x.peakViewers;
  const viewersChange = w.previous.streams === 0 ? null : change(viewers(w.week), viewers(w.previous));
  const viewersLine = w.week.streams > 0
    ? viewersChange !== null ? s.onTheWeek(viewersChange) : s.onAverage(w.week.streams)
    : history.records.length > 0 ? s.noStreamsWeek : s.afterFirst;
  const overlays = all.data === undefined ? null : listOf(all.data).length;
  return (
    <section className="card home-glance" data-tour="home-glance" aria-label={s.glance}>
      <div className="section-head">
        <h2>{s.glance}</h2>
        <a href="/dashboard/" onClick={follow("/dashboard/")}>{s.dashboardLink}</a>
      </div>
      <div className="tiles">
        <Tile label={s.subscribersTile} value={subs} line={done.youtube ? (typeof channel?.name === "string" && channel.name !== "" ? channel.name : s.yourChannel) : s.connectYouTube} />
        <Tile label={s.supportTile} value={support.names.length === 0 ? s.dash : s.people(support.names.length)}
          line={e.gross > 0 ? s.inSuperChats(formatMoney(e.gross, currency, e.approximate)) : s.noneYet}>
          {support.names.length > 0 && (
            <div className="badges">
              {support.names.slice(0, 5).map((n) => <span key={n} className="round" title={n}>{badgeLetter(n)}</span>)}
              {extra > 0 && <span className="round more">{`+${extra}`}</span>}
            </div>
          )}
        </Tile>
        <Tile label={s.viewersTile} value={w.week.streams === 0 ? s.dash : compactNumber(Math.round(viewers(w.week)))} line={viewersLine} />
        {/* Chat actions aren't built yet: none are enabled. */}
        <Tile label={s.setupTile} value={s.overlayCount(overlays)} line={`${s.chatActions(0)} · ${s.sounds(library.sounds.length)}`} />
      </div>
    </section>
  );
}

function ActivityRow({ e, now }: { e: FeedEvent; now: number }) {
  const amount = e.amount !== undefined && Number.isFinite(e.amount.value) ? formatMoney(e.amount.value, e.amount.currency) : e.detail;
  const under = [amount, e.text, age(e.ts, now)].filter((x): x is string => x !== undefined && x !== "").join(" · ");
  const replay = () => {
    pushFeedEvents([replayOf(e, Date.now(), Math.random().toString(36).slice(2, 8))]);
    showToast({ kind: "success", title: s.replayed, text: s.replayedText });
  };
  return (
    <li className="activity-row" data-kind={e.type}>
      <span className={`kind-tile kind-${e.type.replace(".", "-")}`} aria-hidden="true" />
      <div className="activity-text">
        <div><b>{e.user.name}</b> <span className="muted">{`· ${kindLabel(e)}`}</span></div>
        <div className="muted">{under}</div>
      </div>
      <button type="button" className="btn small" title={s.replay} aria-label={s.replay} onClick={replay}>↻</button>
    </li>
  );
}

function RecentActivity() {
  const now = useNow(30_000);
  const events = activityEvents(useFeed());
  const line = events.some((e) => e.simulated) ? s.sampleEvents : events.length > 0 ? s.eventsLine : null;
  return (
    <section className="card home-activity" aria-label={s.activity}>
      <div className="section-head"><h2>{s.activity}</h2>{line !== null && <p className="muted">{line}</p>}</div>
      {events.length === 0 ? (
        <div className="activity-empty">
          <p className="muted">{s.noActivity}</p>
          <a className="btn" href="/widgets/?w=alert" onClick={follow("/widgets/?w=alert")}>{s.sendTest}</a>
        </div>
      ) : <ul className="activity-list">{events.map((e) => <ActivityRow key={e.id} e={e} now={now} />)}</ul>}
    </section>
  );
}

function ObsShows() {
  const obs = useObs().state;
  const preview = usePreview();
  const view = connectionView(obs, preview);
  const real = view.source === "obs";
  const picture = useObsPicture(real, SCREENSHOT_WIDTH, SCREENSHOT_EVERY_MS);
  const stats = real ? obs.stats : null;
  const line = real
    ? [obs.currentScene, stats?.fps != null ? s.fps(stats.fps) : null, stats ? s.dropped(droppedPercent(stats)) : null].filter((x): x is string => x !== null && x !== "").join(" · ") || s.obs
    : s.sampleScene;
  const streaming = real ? obs.streaming : preview.live;
  return (
    <section className="card home-obs" aria-label={s.obsShows}>
      <div className="section-head">
        <h2>{s.obsShows}</h2>
        <p className="muted">{line}</p>
        {stats && <span className={`badge health-${healthOf(stats)}`}>{s.health[healthOf(stats)]}</span>}
      </div>
      <div className="obs-frame">
        {real && (picture === null
          ? <div className="spinner" role="status" aria-label={s.gettingPicture} />
          : <img src={picture} alt={s.pictureOf(obs.currentScene)} />)}
        {!real && <div className="obs-sample" aria-label={view.scene ?? undefined}>{view.scene}</div>}
        <span className={`obs-badge${streaming ? " live" : ""}`}>{streaming ? s.liveBadge : real ? s.notStreaming : s.offline}</span>
        <span className="obs-strip">{real ? (stats?.fps != null ? s.fpsStrip(stats.fps) : s.obs) + (obs.recording ? s.rec : "") : s.sampleStrip}</span>
      </div>
    </section>
  );
}

function QuickActions({ grid }: { grid: boolean }) {
  return (
    <nav className={`home-quick${grid ? " grid" : ""}`} aria-label={s.quickActions}>
      {s.quick.map(([title, href]) => <a key={title} className="card quick" href={href} onClick={follow(href)}>{title}</a>)}
    </nav>
  );
}

function TipOfTheDay() {
  const now = useNow(3_600_000);
  const app = useApp();
  // The AI features aren't built: their tips stay out.
  const tip = tipOfDay(tips({ mac: mac(), ai: false, beta: betaAvailable(app.info) }), now);
  return (
    <section className="card home-tip" aria-label={s.tipOfDay}>
      <span className="muted">{s.tipOfDay}</span>
      <p>{tip.text}</p>
      {tip.href !== null && <a className="btn small" href={tip.href} onClick={follow(tip.href)}>{s.showMe}</a>}
    </section>
  );
}

function FreshTemplates() {
  const catalog = useCachedRead("catalog:popular", () => serviceClient().get(CATALOG_POPULAR_PATH), { freshMs: 60_000 });
  const items: MarketItem[] = catalog.data === undefined ? [] : listOf(catalog.data).slice(0, 4);
  const error = catalog.error as { message?: unknown } | undefined;
  const add = async (item: MarketItem) => {
    const failed = await market().add(item);
    showToast(failed === null ? { kind: "success", text: s.added(item.name) } : { kind: "error", text: failed });
  };
  return (
    <section className="card home-fresh" aria-label={s.fresh}>
      <div className="section-head">
        <h2>{s.fresh}</h2>
        <p className="muted">{s.freshLine}</p>
        <a href="/overlays/#catalog" onClick={follow("/overlays/#catalog")}>{s.seeAll}</a>
      </div>
      {catalog.loading ? (
        <ul className="fresh-cards">{[0, 1, 2].map((i) => <li key={i} className="card placeholder" aria-hidden="true" />)}</ul>
      ) : catalog.data === undefined && catalog.error !== undefined ? (
        <div className="market-empty" data-empty={s.templatesFailed}>
          <h3>{s.templatesFailed}</h3>
          <p className="muted">{typeof error?.message === "string" ? error.message : String(catalog.error)}</p>
          <button type="button" className="btn" onClick={catalog.reload}>{s.tryAgain}</button>
        </div>
      ) : (
        <ul className="fresh-cards">{items.map((item) => <MarketCard key={item.id} item={item} onAdd={() => add(item)} />)}</ul>
      )}
    </section>
  );
}

export function HomeScreen() {
  const obs = useObs().state;
  const preview = usePreview();
  const obsShown = connectionView(obs, preview).state === "connected";
  return (
    <div className="home">
      <WelcomePanel />
      <AtAGlance />
      <StreamsSection />
      {obsShown ? (
        <>
          <div className="home-pair"><ObsShows /><RecentActivity /></div>
          <QuickActions grid={false} />
        </>
      ) : (
        <div className="home-pair"><RecentActivity /><QuickActions grid /></div>
      )}
      <TipOfTheDay />
      <FreshTemplates />
    </div>
  );
}
