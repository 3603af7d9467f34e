import { Activity, useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { nativeApi } from "../native";
import { getApp, isAuthState, onAppChange, setAuth, useApp } from "./appStore";
import { ErrorBoundary, ScreenNotFound } from "./ErrorScreens";
import { Icon } from "./icons";
import { setCompact, shortcutOf, useCompact } from "./layout";
import { navigate, usePath } from "./location";
import { startLiveDriver } from "../live/actions";
import { startConnections } from "./connections";
import { ytControls } from "../live/pageControls";
import { startPreviewSamples } from "./previewSamples";
import { getObs, onObsChange, startObsStore, useObs } from "../obs/store";
import { getLive, onLiveChange, useLive } from "../live/store";
import { missingText, readiness, youtubeStatus } from "./readiness";
import { useNow } from "./useNow";
import { createMemorySaver } from "./memorySaver";
import { onRefused, startMirror } from "./mirror";
import { betaAvailable, GROUP_HEADINGS, isCurrent, NAV, tourAnchor, type NavEntry, type NavGroup } from "./nav";
import { strings } from "./strings";
import { setThemePref, useTheme } from "./theme";
import { usePreview } from "./preview";
import { showToast, toast } from "./toasts";
import { feedEvents, onFeedChange, pushFeedEvents } from "./eventFeed";
import { setSurfaceSource } from "./pluginSurfaces";
import { startPluginWiring, type PluginWiring } from "./pluginWiring";
import { createGoals, type Goals } from "./goals";
import { onMoneyChange, ratesInUse, shownCurrency } from "./money";
import { channelData, moneyData, pluginStreams } from "./pluginReadings";
import { PermissionDialog } from "./PermissionDialog";
import { PluginDialogs } from "../plugins/hosts/PluginDialogs";
import { PluginPagesNav } from "../plugins/hosts/PluginPagesNav";
import { listen } from "../native/bridge";
import { serviceClient } from "../native/service";
import { devLinks, onDevLinksChange } from "../live/devLinks";
import { startSoundWiring } from "./soundWiring";
import { soundCatalog, soundLibrary, soundPlayer } from "../sounds";
import { pluginStore } from "../plugins/store";
import { startRuntimeWiring } from "./runtimeWiring";
import { startHistoryWiring } from "../history/wiring";
import { streamsStore } from "../history/store";
import { feedOfStores, onChoicesChange, onTestLines, overlayRuntime, setRuntimeNotices, testLines } from "../runtime";

const f = strings.frame;
const mac = () => document.documentElement.getAttribute("data-platform") === "mac";

function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return strings.product[0];
  if (words.length === 1) return words[0].slice(0, 2).toUpperCase();
  return (words[0][0] + words[1][0]).toUpperCase();
}

function follow(href: string) {
  return (e: MouseEvent) => {
    if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
    e.preventDefault();
    navigate(href);
  };
}

function NavLink({ entry, path, compact }: { entry: NavEntry; path: string; compact: boolean }) {
  const current = isCurrent(entry, path);
  return (
    <a className={`nav-link${current ? " current" : ""}`} href={entry.href} onClick={follow(entry.href)} data-tour={tourAnchor(entry.href)}
      aria-current={current ? "page" : undefined} aria-label={compact ? entry.label : undefined} title={compact ? entry.label : undefined}>
      <Icon name={entry.icon} />
      {!compact && <span>{entry.label}</span>}
    </a>
  );
}

// The account picture, or the initials when there is none or it can't be loaded.
function Avatar({ image, name }: { image: string | null; name: string | null }) {
  const [failed, setFailed] = useState(false);
  if (image && !failed) return <img className="avatar" src={image} alt="" onError={() => setFailed(true)} />;
  return <span className="avatar initials">{initials(name)}</span>;
}

function Sidebar({ path, compact }: { path: string; compact: boolean }) {
  const app = useApp();
  const beta = betaAvailable(app.info);
  const groups: NavGroup[] = ["main", "create", "automate", "obs"];
  const user = app.auth.status === "signed_in" ? app.auth.user : null;
  const [menu, setMenu] = useState(false);
  return (
    <nav className="sidebar" data-tour="sidebar">
      <div className="nav-scroll">
        {groups.map((g, i) => {
          const heading = compact ? undefined : GROUP_HEADINGS[g];
          return (
            <div className="nav-group" key={g}>
              {i > 0 && heading === undefined && <hr className="nav-divider" />}
              {heading !== undefined && <div className="nav-heading">{heading}</div>}
              {NAV.filter((e) => e.group === g).map((e) => <NavLink key={e.href} entry={e} path={path} compact={compact} />)}
            </div>
          );
        })}
        <PluginPagesNav path={path} compact={compact} />
      </div>
      <div className="nav-bottom">
        {NAV.filter((e) => e.group === "system" && (beta || !e.beta)).map((e) => <NavLink key={e.href} entry={e} path={path} compact={compact} />)}
        <ReadyButton compact={compact} follow={follow("/integrations/")} />
        {user !== null && (
          <div className="account">
            <button className="account-button" onClick={() => setMenu(!menu)} aria-haspopup="menu" aria-expanded={menu}>
              <Avatar image={user.image} name={user.name} />
              {!compact && <span className="account-name">{user.name || f.yourAccount}</span>}
            </button>
            {menu && (
              <div className={`menu ${compact ? "right" : "up"}`} role="menu">
                <div className="menu-label">{user.email || user.name || f.signedIn}</div>
                <button role="menuitem" onClick={() => { setMenu(false); navigate("/settings/"); }}><Icon name="settings" size={16} /> {f.settings}</button>
                {app.info?.siteOrigin && (
                  <a role="menuitem" href={`${app.info.siteOrigin.replace(/\/+$/, "")}/account`} target="_blank" rel="noreferrer"><Icon name="external" size={16} /> {f.account}</a>
                )}
                <hr />
                <button role="menuitem" className="danger" onClick={() => { setMenu(false); nativeApi.authLogout().catch(() => undefined); }}>
                  <Icon name="logout" size={16} /> {f.signOut}
                </button>
              </div>
            )}
          </div>
        )}
      </div>
    </nav>
  );
}

// Preview and developer mode are application-wide switches kept by the settings page.
function flagOf(key: string, field: string): boolean {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    if (typeof value !== "object" || value === null) return false;
    // Stores keep {state, version}; the earliest pages kept the fields bare.
    const record = value as Record<string, unknown>;
    const body = typeof record.state === "object" && record.state !== null ? (record.state as Record<string, unknown>) : record;
    return body[field] === true;
  } catch {
    return false;
  }
}

function useModes(): { dev: boolean; preview: boolean } {
  const preview = usePreview().enabled;
  const read = () => ({ dev: flagOf("hx.dev", "developerMode") });
  const [modes, setModes] = useState(read);
  useEffect(() => {
    const onStorage = () => setModes(read());
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  // The core's hot reload follows developer mode: told at start and at every change.
  useEffect(() => {
    nativeApi.pluginSetDev(modes.dev).catch(() => undefined);
  }, [modes.dev]);
  return { ...modes, preview };
}

function Header({ compact }: { compact: boolean }) {
  const app = useApp();
  const modes = useModes();
  const theme = useTheme();
  const to = theme.resolved === "dark" ? "light" : "dark";
  const key = (k: string) => strings.shortcut(mac(), k);
  return (
    <header className="header drag">
      <img className="header-symbol" src="/brand/symbol.png" alt="" width={26} height={26} />
      {!compact && <span className="wordmark small">{strings.product}</span>}
      {!compact && app.info?.channel === "beta" && <span className="badge" title={f.betaTitle}>{f.betaBadge}</span>}
      <button className="icon-button" onClick={() => setCompact(!compact)} aria-label={compact ? f.expandLabel : f.collapseLabel}
        title={`${compact ? f.expandTip : f.collapseTip} · ${key("B")}`}><Icon name="sidebar" /></button>
      <button className="search" data-tour="search"><Icon name="search" size={16} /><span>{f.search}</span><kbd>{key("K")}</kbd></button>
      <div className="drag-fill" />
      {modes.dev && <a className="badge mode" href="/settings/#developer" onClick={follow("/settings/#developer")} title={f.devTitle}>{f.devBadge}</a>}
      {modes.preview && <a className="badge mode" href="/settings/#preview" onClick={follow("/settings/#preview")} title={f.previewTitle}>{f.previewBadge}</a>}
      <button className="icon-button" onClick={() => setThemePref(to)} aria-label={f.themeTo(to)} title={f.themeTo(to)}>
        <Icon name={to === "light" ? "sun" : "moon"} />
      </button>
    </header>
  );
}

function ReadyButton({ compact, follow }: { compact: boolean; follow: (e: MouseEvent) => void }) {
  useNow(1000);
  const r = readiness(useObs().state, useLive(), usePreview().enabled);
  const ready = r.obs && r.youtube;
  const title = ready ? f.readyTitle : f.setupTitle;
  const detail = ready ? f.readyDetail : `${f.connect}${missingText(r)}`;
  return (
    <a className={`ready ${ready ? "good" : "warn"}`} href="/integrations/" onClick={follow} data-tour="ready"
      title={compact ? `${title}: ${detail}` : undefined} aria-label={compact ? `${title}: ${detail}` : undefined}>
      <span className="ready-dot" />
      {!compact && (
        <span className="ready-text">
          <span className="ready-title">{title}</span>
          <span className="ready-detail">
            {ready ? detail : <>{f.connect}<span className={r.obs ? undefined : "missing"}>{f.obs}</span>{" and "}<span className={r.youtube ? undefined : "missing"}>{f.youtube}</span></>}
          </span>
        </span>
      )}
    </a>
  );
}

// Re-read every second, for the relative time of the last update.
function YouTubeStatus() {
  const live = useLive();
  const now = useNow(1000);
  const { tone, text } = youtubeStatus(live, now);
  return <span className="yt-status"><span className={`tone ${tone}`} />{text}</span>;
}

function StatusBar() {
  const app = useApp();
  return (
    <footer className="statusbar">
      <YouTubeStatus />
      <span className="grow" />
      <span className="version">{f.version(app.info?.version ?? "?")}</span>
    </footer>
  );
}

function OfflineBanner() {
  const app = useApp();
  if (app.auth.status !== "signed_in" || !app.auth.offline) return null;
  return (
    <div className="offline" role="status">
      <span>{f.offline}</span>
      <button className="btn small" onClick={() => nativeApi.authRestore().then((a) => isAuthState(a) && setAuth(a), () => undefined)}>{f.retry}</button>
    </div>
  );
}

// The plugin wiring over the real command layer and stores.
function startPlugins(): PluginWiring {
  return startPluginWiring({
    listen,
    commands: nativeApi,
    toast: showToast,
    feed: { events: feedEvents, push: pushFeedEvents, onChange: onFeedChange },
    devMode: { get: () => devLinks().developerMode, onChange: onDevLinksChange },
    locale: () => navigator.language,
    plugins: pluginStore(),
    now: () => Date.now(),
    random: Math.random,
    sounds: { find: (name) => soundLibrary().find(name), play: (sound) => soundPlayer().playSound(sound) },
    service: serviceClient(),
    overlays: overlayRuntime(),
    storage: localStorage,
    youtubeControls: ytControls(),
    // No AI settings yet: one worker, the language left to the AI, no tone.
    ai: { workers: () => 1, context: () => ({ channel: getLive().channel?.name ?? null, language: "auto" }) },
    speech: {
      speech: typeof speechSynthesis === "undefined" ? null : speechSynthesis,
      utterance: (said) => new SpeechSynthesisUtterance(said),
      clipboard: navigator.clipboard ?? null,
      setTimeout: (run, ms) => window.setTimeout(run, ms),
      clearTimeout: (h) => window.clearTimeout(h as number),
    },
    goals: pageGoals(),
    readings: [
      { kind: "money", get: () => moneyData(shownCurrency(), ratesInUse()), onChange: onMoneyChange },
      { kind: "channel", get: () => channelData(getLive().channel, getLive().streams), onChange: onLiveChange },
    ],
    // The stream records as the history store holds them, again whenever the recorder or Home
    // changes them.
    history: { records: () => pluginStreams(streamsStore().get().records), onChange: (l) => streamsStore().subscribe(l) },
  });
}

let goals: Goals | null = null;
const pageGoals = (): Goals => (goals ??= createGoals(localStorage));

const liveFeedOf = (plugins: PluginWiring) => feedOfStores(getLive(), feedEvents(), testLines(), plugins.overlayValues(), Date.now());

// The overlay runtime, with its notices as toasts.
function startRuntime(plugins: PluginWiring): () => void {
  const runtime = overlayRuntime();
  setRuntimeNotices((n) => showToast({ kind: "info", title: n.title, text: n.text, ms: 8000 }), () => liveFeedOf(plugins));
  const stop = startRuntimeWiring({
    runtime,
    refreshTier: async () => undefined,
    obsConnected: () => getObs().state.status === "connected",
    onObs: onObsChange,
    onSounds: (l) => soundLibrary().subscribe(l),
    // The widgets' own settings and pictures are runs of their "local:" items; overlays draw them too.
    onRestyle: [onChoicesChange, (l) => runtime.onWidgetLook(l)],
    signedIn: () => getApp().auth.status === "signed_in",
    onAuth: onAppChange,
    onLiveSources: [onLiveChange, onFeedChange, plugins.onOverlayValues, onTestLines],
    buildFeed: () => liveFeedOf(plugins),
    timers: window,
  });
  return () => {
    stop();
    setRuntimeNotices(null, null);
  };
}

// The background parts run for as long as the frame is mounted, also while it is not rendered.
function useBackground(setBackground: (on: boolean) => void, setPlugins: (w: PluginWiring | null) => void): void {
  useEffect(() => {
    const stop = startMirror();
    const plugins = startPlugins();
    setPlugins(plugins);
    setSurfaceSource(plugins);
    const stopLive = startLiveDriver();
    const stopConnections = startConnections();
    const stopSamples = startPreviewSamples();
    const stopObs = startObsStore();
    const stopHistory = startHistoryWiring();
    const stopRuntime = startRuntime(plugins);
    const stopSounds = startSoundWiring({
      listen,
      sync: () => soundLibrary().syncSoundLibrary(),
      progress: (id, received, total) => soundCatalog().progress(id, received, total),
      now: () => Date.now(),
      target: window,
    });
    const unrefused = onRefused(() => toast("warning", f.notKept, 8000));
    const saver = createMemorySaver({
      now: () => Date.now(),
      setBackground: (on) => {
        setBackground(on);
        soundPlayer().setBackground(on);
      },
      lowMemory: (low) => void nativeApi.webviewMemory(low).catch(() => undefined),
    });
    const onVisibility = () => saver.visibility(document.visibilityState === "hidden");
    document.addEventListener("visibilitychange", onVisibility);
    const timers = new Map<Element, ReturnType<typeof setTimeout>>();
    const onScroll = (e: Event) => {
      const el = e.target === document ? document.documentElement : (e.target as Element);
      if (!(el instanceof Element)) return;
      el.setAttribute("data-scrolling", "");
      clearTimeout(timers.get(el));
      timers.set(el, setTimeout(() => { el.removeAttribute("data-scrolling"); timers.delete(el); }, 900));
    };
    document.addEventListener("scroll", onScroll, { capture: true, passive: true });
    return () => {
      stop();
      plugins.stop();
      setPlugins(null);
      setSurfaceSource(null);
      stopLive();
      stopConnections();
      stopSamples();
      stopObs();
      stopHistory();
      stopRuntime();
      stopSounds();
      unrefused();
      document.removeEventListener("visibilitychange", onVisibility);
      document.removeEventListener("scroll", onScroll, { capture: true });
      saver.dispose();
    };
  }, [setBackground, setPlugins]);
}

export function Frame({ screens }: { screens: Record<string, () => ReactNode> }) {
  const path = usePath();
  const compact = useCompact();
  const [background, setBackground] = useState(false);
  const [plugins, setPlugins] = useState<PluginWiring | null>(null);
  useBackground(setBackground, setPlugins);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const what = shortcutOf(e);
      if (what === "sidebar") {
        e.preventDefault();
        setCompact(!compact);
      } else if (what === "palette") e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [compact]);
  const route = path.endsWith("/") ? path : path + "/";
  const screen = screens[route];
  // In the background the tree keeps its state but is not rendered; the background parts above run on.
  return (
    <>
    <Activity mode={background ? "hidden" : "visible"}>
    <div className={`frame${compact ? " compact" : ""}`} data-screen="frame">
      <Header compact={compact} />
      <Sidebar path={path} compact={compact} />
      <main className="content">
        <OfflineBanner />
        <div className="column" key={path}>
          <ErrorBoundary kind="screen">{screen ? screen() : <ScreenNotFound path={path} />}</ErrorBoundary>
        </div>
      </main>
      <StatusBar />
      {/* mount points of the palette, the context menu and the tour overlay */}
      <div id="hx-palette" /><div id="hx-context-menu" /><div id="hx-tour" />
    </div>
    </Activity>
    <PluginDialogs />
    <PermissionDialog asks={plugins?.permissions ?? null} />
    </>
  );
}
