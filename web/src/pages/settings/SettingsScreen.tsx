// The Settings page: its tabs, chosen by the address's fragment ("#data" is On this PC; a fragment
// that names no tab shows the account), and the small tabs: the account, the look, preview mode
// and this computer, developer mode, about.
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { nativeApi } from "../../native";
import { setFeedEvents } from "../../live/actions";
import { devLinkActions, useDevLinks } from "../../live/devLinks";
import { useLive } from "../../live/store";
import { isAuthState, setAuth, useApp } from "../../shell/appStore";
import { Icon } from "../../shell/icons";
import { navigate } from "../../shell/location";
import { setTestAlertSent } from "../../shell/onboarding";
import { previewActions, usePreview } from "../../shell/preview";
import { setThemePref, useTheme, type ThemePref } from "../../shell/theme";
import { showToast } from "../../shell/toasts";
import { CurrencyTab } from "./CurrencyTab";
import { DataTab } from "./DataTab";
import { Ask, Box, failure, Row, Switch } from "./parts";
import { StatsTab } from "./StatsTab";
import { strings as s } from "./strings";
import "./settings.css";

export const TABS = ["account", "appearance", "currency", "data", "stats", "preview", "developer", "about"] as const;
export type Tab = (typeof TABS)[number];

export const tabOf = (hash: string): Tab => {
  const id = hash.startsWith("#") ? hash.slice(1) : hash;
  return (TABS as readonly string[]).includes(id) ? (id as Tab) : "account";
};

function subscribeHash(l: () => void): () => void {
  window.addEventListener("hashchange", l);
  window.addEventListener("popstate", l);
  return () => {
    window.removeEventListener("hashchange", l);
    window.removeEventListener("popstate", l);
  };
}

// The tab the fragment names, followed while the page is open; choosing one replaces the fragment.
function useTab(): [Tab, (t: Tab) => void] {
  const hash = useSyncExternalStore(subscribeHash, () => location.hash);
  const [, redraw] = useState(0);
  const choose = (t: Tab) => {
    history.replaceState(history.state, "", `${location.pathname}${location.search}#${t}`);
    redraw((n) => n + 1);
  };
  return [tabOf(hash), choose];
}

const open = (url: string) => void nativeApi.openExternal(url).catch(() => undefined);
const siteLink = (origin: string | undefined, path: string) => (origin ? origin.replace(/\/+$/, "") + path : null);

function initials(name: string | null | undefined): string {
  const n = (name ?? "").trim();
  return n === "" ? "H" : [...n].slice(0, 2).join("").toUpperCase();
}

function AccountTab() {
  const app = useApp();
  const [asking, setAsking] = useState(false);
  const [broken, setBroken] = useState(false);
  if (app.auth.status !== "signed_in") return null;
  const user = app.auth.user;
  const account = siteLink(app.info?.siteOrigin, "/account");
  const signOut = () => {
    setAsking(false);
    nativeApi.authLogout().then((a) => isAuthState(a) && setAuth(a), () => undefined);
  };
  return (
    <>
      <Box title={s.account.title} id="account">
        <div className="set-profile">
          {user?.image && !broken
            ? <img className="set-avatar" src={user.image} alt="" referrerPolicy="no-referrer" onError={() => setBroken(true)} />
            : <span className="set-avatar" aria-hidden="true">{initials(user?.name)}</span>}
          <div className="set-profile-text">
            <strong>{user?.name || s.account.fallbackName}</strong>
            <span className="muted">{user?.email || s.account.fallbackEmail}</span>
          </div>
          <button className="btn" disabled={account === null} onClick={() => account && open(account)}><Icon name="external" size={16} />{s.account.manage}</button>
        </div>
        <Row label={s.account.signOutRow}>
          <button className="btn" onClick={() => setAsking(true)}><Icon name="logout" size={16} />{s.account.signOut}</button>
        </Row>
      </Box>
      <Box title={s.account.security} id="security">
        <Row label={s.account.devices} line={s.account.devicesText}>
          <button className="btn" disabled={account === null} onClick={() => account && open(account)}><Icon name="external" size={16} />{s.account.viewDevices}</button>
        </Row>
        <p className="set-note muted">{s.account.note}</p>
      </Box>
      {asking && (
        <Ask title={s.account.askTitle} cancel={() => setAsking(false)} confirm={signOut} confirmLabel={s.account.signOut}>
          <p className="muted">{s.account.askText}</p>
        </Ask>
      )}
    </>
  );
}

// Background, sidebar, card, line, text, muted.
const PALETTES = {
  light: ["#f4f6fc", "#eceff9", "#ffffff", "#d9deee", "#0d1330", "#8a96b4"],
  dark: ["#050a18", "#070d20", "#0a0f24", "#1b2350", "#f4f6ff", "#52618a"],
} as const;
const ACCENT = "#5833fa";

function Drawing({ palette }: { palette: readonly string[] }) {
  const [bg, side, card, line, text, muted] = palette;
  return (
    <g>
      <rect width="160" height="96" fill={bg} />
      <rect width="36" height="96" fill={side} />
      <rect x="8" y="10" width="20" height="4" rx="2" fill={ACCENT} />
      <rect x="8" y="22" width="18" height="3" rx="1.5" fill={muted} />
      <rect x="8" y="30" width="14" height="3" rx="1.5" fill={muted} />
      <rect x="46" y="12" width="60" height="6" rx="3" fill={text} />
      <rect x="46" y="28" width="104" height="56" rx="6" fill={card} stroke={line} />
      <rect x="54" y="38" width="40" height="4" rx="2" fill={text} />
      <rect x="54" y="48" width="70" height="3" rx="1.5" fill={muted} />
      <rect x="54" y="66" width="30" height="10" rx="5" fill={ACCENT} />
    </g>
  );
}

function ThemePicture({ pref }: { pref: ThemePref }) {
  const id = `set-split-${pref}`;
  return (
    <svg className="set-theme-picture" viewBox="0 0 160 96" aria-hidden="true">
      {pref === "system" ? (
        <>
          <defs><clipPath id={id}><polygon points="160,0 160,96 0,96" /></clipPath></defs>
          <Drawing palette={PALETTES.light} />
          <g clipPath={`url(#${id})`}><Drawing palette={PALETTES.dark} /></g>
        </>
      ) : <Drawing palette={PALETTES[pref]} />}
    </svg>
  );
}

type Capture = { phase: "asking" } | { phase: "unavailable" } | { phase: "ready"; on: boolean; busy: boolean };

function AppearanceTab() {
  const theme = useTheme();
  const [capture, setCapture] = useState<Capture>({ phase: "asking" });
  useEffect(() => {
    let live = true;
    nativeApi.captureHiddenGet().then(
      (on) => live && setCapture({ phase: "ready", on: on === true, busy: false }),
      () => live && setCapture({ phase: "unavailable" }),
    );
    return () => {
      live = false;
    };
  }, []);
  const change = (on: boolean) => {
    if (capture.phase !== "ready" || capture.busy) return;
    const before = capture.on;
    setCapture({ phase: "ready", on, busy: true });
    nativeApi.captureHiddenSet(on).then(
      (answer) => setCapture({ phase: "ready", on: typeof answer === "boolean" ? answer : on, busy: false }),
      (e) => {
        setCapture({ phase: "ready", on: before, busy: false });
        showToast({ kind: "error", text: failure(e, s.appearance.changeFailed) });
      },
    );
  };
  const choices: ThemePref[] = ["system", "light", "dark"];
  return (
    <>
      <Box title={s.appearance.theme} text={s.appearance.themeText} id="theme">
        <div className="set-themes" role="radiogroup" aria-label={s.appearance.theme}>
          {choices.map((pref) => {
            const [label, text] = s.appearance.choices[pref];
            const chosen = theme.pref === pref;
            return (
              <button key={pref} className="set-theme" role="radio" aria-checked={chosen} data-theme-choice={pref} onClick={() => setThemePref(pref)}>
                <ThemePicture pref={pref} />
                <span className="set-theme-label">{label}{chosen && <span className="set-selected">{s.appearance.selected}</span>}</span>
                <span className="muted">{text}</span>
              </button>
            );
          })}
        </div>
        <p className="set-note muted">{s.appearance.showing}<strong>{theme.resolved}</strong>{s.appearance.showingAfter}</p>
      </Box>
      <Box title={s.appearance.sharing} id="sharing">
        <Switch
          label={s.appearance.hide}
          text={capture.phase === "unavailable" ? s.appearance.unavailable : s.appearance.hideText}
          checked={capture.phase === "ready" && capture.on}
          disabled={capture.phase !== "ready"}
          onChange={change}
        />
      </Box>
    </>
  );
}

function resetChecklist(): void {
  setTestAlertSent(localStorage, false);
  showToast({ kind: "success", text: s.preview.resetDone });
}

function PreviewTab() {
  const app = useApp();
  const preview = usePreview();
  const info = app.info;
  const build = info === null ? "-" : `v${info.version} · ${info.platform}${info.debug ? " · debug" : ""}${info.native ? "" : " · browser preview"}`;
  return (
    <>
      <Box title={s.preview.title} text={s.preview.text} id="preview">
        <Switch label={s.preview.switch} text={s.preview.switchText} checked={preview.enabled} onChange={previewActions.setEnabled} />
        {preview.enabled && <p className="set-note set-on">{s.preview.on[0]}<strong>{s.preview.on[1]}</strong>{s.preview.on[2]}</p>}
      </Box>
      <Box title={s.preview.computer} id="computer">
        <Row label={s.preview.service} line={<span className="set-select">{info?.siteOrigin || "-"}</span>} />
        <Row label={s.preview.build} line={<span className="set-select">{build}</span>} />
        <Row label={s.preview.reset} line={s.preview.resetText}>
          <button className="btn" onClick={resetChecklist}>{s.preview.resetButton}</button>
        </Row>
      </Box>
    </>
  );
}

function DeveloperTab() {
  const dev = useDevLinks();
  const live = useLive();
  const channel = live.channel?.name;
  let following: ReactNode = null;
  if (dev.links.length === 1) following = s.developer.followingOne(dev.links[0].url);
  else if (dev.links.length > 1) following = s.developer.followingMany(dev.links.length);
  return (
    <>
      <Box title={s.developer.title} text={s.developer.text} id="developer">
        <Switch label={s.developer.switch} text={s.developer.switchText} checked={dev.developerMode} onChange={devLinkActions.setDeveloperMode} />
        {dev.developerMode && (
          <div className="set-on">
            <p>{s.developer.on}{channel ? s.developer.paused(channel) : ""}{s.developer.paste}</p>
            {following !== null && <p className="set-select">{following}</p>}
            <button className="btn" onClick={() => navigate("/dashboard/")}>{s.developer.openDashboard}</button>
          </div>
        )}
      </Box>
      <Box title={s.developer.plugins} text={s.developer.pluginsText} id="plugins">
        <Row label={s.developer.tools} line={dev.developerMode ? s.developer.toolsOn : s.developer.toolsOff}>
          <button className="btn" onClick={() => navigate("/plugins/")}>{s.developer.openPlugins}</button>
        </Row>
      </Box>
      <Box title={s.developer.chat} text={s.developer.chatText} id="chat">
        <Switch label={s.developer.feed} text={s.developer.feedText} checked={live.feedEvents} onChange={setFeedEvents} />
        <Row label={s.developer.saved} line={dev.recent.length > 0 ? s.developer.savedSome(dev.recent.length) : s.developer.savedNone}>
          <button className="btn" disabled={dev.recent.length === 0 && dev.links.length === 0} onClick={() => { devLinkActions.forgetRecent(); devLinkActions.clearLinks(); }}>
            {s.developer.clear}
          </button>
        </Row>
      </Box>
    </>
  );
}

const TERMS = "https://www.youtube.com/t/terms";
const PRIVACY = "https://policies.google.com/privacy";

function AboutTab() {
  const app = useApp();
  return (
    <Box title={s.about.title} id="about">
      <Row label={s.about.version} line={app.info ? `Halvetrix ${app.info.version}` : "-"} />
      <Row label={s.about.early} line={s.about.earlyText} />
      <Row label={s.about.legal}>
        <div className="set-buttons">
          <button className="btn" onClick={() => open(TERMS)}><Icon name="external" size={16} />{s.about.terms}</button>
          <button className="btn" onClick={() => open(PRIVACY)}><Icon name="external" size={16} />{s.about.privacy}</button>
        </div>
      </Row>
    </Box>
  );
}

export function SettingsScreen() {
  const [tab, setTab] = useTab();
  return (
    <div className="set-screen" data-screen="settings" data-tab={tab}>
      <header data-tour="page">
        <h1>{s.title}</h1>
        <p className="lead">{s.lead}</p>
      </header>
      <div className="set-layout">
        <nav className="set-tabs" role="tablist" aria-orientation="vertical" data-tour="settings-tabs">
          {TABS.map((id) => (
            <button key={id} role="tab" data-tab={id} aria-selected={tab === id} onClick={() => setTab(id)}>{s.tabs[id]}</button>
          ))}
        </nav>
        <div className="set-content" role="tabpanel" aria-label={s.tabs[tab]}>
          {tab === "account" && <AccountTab />}
          {tab === "appearance" && <AppearanceTab />}
          {tab === "currency" && <CurrencyTab />}
          {tab === "data" && <DataTab />}
          {tab === "stats" && <StatsTab />}
          {tab === "preview" && <PreviewTab />}
          {tab === "developer" && <DeveloperTab />}
          {tab === "about" && <AboutTab />}
        </div>
      </div>
    </div>
  );
}
