// The Plugins page: every installed plugin with its status, switch, permissions, settings panel and actions, the
// folders that aren't plugins, and the dialogs to review permissions and to delete. Texts of
// plugins are drawn as text, never as markup.
import { useEffect, useRef, useState } from "react";
import { nativeApi } from "../../native";
import { serviceClient } from "../../native/service";
import { devLinkActions, useDevLinks } from "../../live/devLinks";
import { isPluginInfo, pluginStore, usePluginStore, type PluginInfo } from "../../plugins/store";
import { market, updateFor, type Listing } from "../../plugins/market";
import { failureText, matchesSearch, startsTicked, summaryCounts, tileIndex, tileLetter, ungranted } from "../../plugins/view";
import { showToast } from "../../shell/toasts";
import { MarketplaceTab } from "./MarketplaceTab";
import { NewPluginDialog } from "./NewPluginDialog";
import { ConsoleTab } from "./ConsoleTab";
import { publishable, PublishDialog, readMine, type Mine } from "./PublishDialog";
import { ReferenceTab } from "./ReferenceTab";
import { TestTab } from "./TestTab";
import { aiRunner, offersFeature } from "../../plugins/aiJobs";
import { WriteWithAiDialog } from "./WriteWithAiDialog";
import { strings } from "./strings";
import { useEscape } from "./useEscape";
import "./plugins.css";
import { SettingsBox, SettingsButton, useSettingsToggle } from "../../plugins/hosts/SettingsPanel";

const s = strings;
const REFRESH_MS = 2000;
type Tab = "installed" | "marketplace" | "console" | "test" | "reference";
const DEV_TABS = new Set<Tab>(["console", "test", "reference"]);

type Busy = (id: string, job: () => Promise<void>) => void;
type PermissionAsk = { plugin: PluginInfo; enabling: boolean };

const say = (kind: "success" | "error", text: string) => showToast({ kind, text });

function useRefreshWhileVisible() {
  useEffect(() => {
    const store = pluginStore();
    void store.refresh();
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") void store.refresh();
    }, REFRESH_MS);
    const onVisible = () => document.visibilityState === "visible" && void store.refresh();
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}

const openFolder = (id: string | null) => nativeApi.pluginOpenFolder(id).catch((e: unknown) => say("error", failureText(e, s.folderFailed)));

function Tile({ plugin }: { plugin: PluginInfo }) {
  const official = plugin.source?.verified === true && plugin.source.publisher === "Halvetrix";
  return (
    <span className={`plugin-tile ${official ? "official" : `colour-${tileIndex(plugin.name)}`}${plugin.status === "running" ? "" : " dim"}`} aria-hidden="true">
      {tileLetter(plugin.name)}
    </span>
  );
}

function Publisher({ plugin }: { plugin: PluginInfo }) {
  const source = plugin.source;
  if (source?.verified) return <span className="plugin-by">{s.byHalvetrix} <span className="verified" title={s.verified}>✓</span></span>;
  if (source) return <span className="plugin-by">{s.by(source.publisher)} <span className="badge">{s.community}</span></span>;
  if (plugin.author) return <span className="plugin-by">{s.by(plugin.author)}</span>;
  return null;
}

function Switch({ plugin, disabled, toggle }: { plugin: PluginInfo; disabled: boolean; toggle: () => void }) {
  const on = plugin.enabled && plugin.status !== "needsApproval";
  return (
    <button className={`switch${on ? " on" : ""}`} role="switch" aria-checked={on} aria-label={s.turnOn(plugin.name)} disabled={disabled} onClick={toggle}>
      <span className="knob" />
    </button>
  );
}

function MoreMenu({ plugin, dev, disabled, busy, askRemove, publish }: {
  plugin: PluginInfo; dev: boolean; disabled: boolean; busy: Busy; askRemove: () => void; publish: (() => void) | null;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: Event) => !ref.current?.contains(e.target as Node) && setOpen(false);
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    window.addEventListener("mousedown", close);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("mousedown", close);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  const pick = (run: () => void) => () => {
    setOpen(false);
    run();
  };
  return (
    <div className="more" ref={ref}>
      <button className="btn small ghost" aria-label={s.more(plugin.name)} title={s.more(plugin.name)} aria-expanded={open} disabled={disabled} onClick={() => setOpen(!open)}>⋯</button>
      {open && (
        <div className="menu more-menu" role="menu">
          {dev && (
            <button role="menuitem" onClick={pick(() => busy(plugin.id, async () => {
              try {
                const answer = await nativeApi.pluginOpenEditor(plugin.id);
                if (typeof answer === "string" && answer !== "") say("success", answer);
              } catch (e) {
                say("error", failureText(e, s.editorFailed));
              }
            }))}>{s.openEditor}</button>
          )}
          {dev && <button role="menuitem" onClick={pick(() => void openFolder(plugin.id))}>{s.openItsFolder}</button>}
          {dev && publish !== null && <button role="menuitem" onClick={pick(publish)}>{s.publishItem}</button>}
          <button role="menuitem" className="danger" onClick={pick(askRemove)}>{plugin.source ? s.uninstall : s.delete}</button>
        </div>
      )}
    </div>
  );
}

function PluginCard({ plugin, dev, working, busy, askPermissions, askRemove, update, openConsole, publish }: {
  plugin: PluginInfo; dev: boolean; working: boolean; busy: Busy; update: Listing | null; openConsole: (id: string) => void; publish: (() => void) | null;
  askPermissions: (ask: PermissionAsk) => void; askRemove: (p: PluginInfo) => void;
}) {
  const missing = ungranted(plugin);
  const sensitive = plugin.permissions.some((r) => r.sensitive);
  const setEnabled = (enabled: boolean) => busy(plugin.id, async () => {
    try {
      const answer = await nativeApi.pluginSetEnabled(plugin.id, enabled, null);
      if (isPluginInfo(answer)) pluginStore().upsert(answer);
    } catch (e) {
      say("error", failureText(e, enabled ? s.onFailed : s.offFailed));
    }
  });
  const toggle = () => {
    const on = plugin.enabled && plugin.status !== "needsApproval";
    if (on) setEnabled(false);
    else if (missing.length > 0) askPermissions({ plugin, enabling: true });
    else setEnabled(true);
  };
  const reload = () => busy(plugin.id, async () => {
    try {
      const answer = await nativeApi.pluginReload(plugin.id);
      if (!isPluginInfo(answer)) return;
      pluginStore().upsert(answer);
      if (answer.status === "error") say("error", s.stopped(plugin.name, answer.error));
      else say("success", s.reloaded(plugin.name));
    } catch (e) {
      say("error", failureText(e, s.reloadFailed));
    }
  });
  const settings = useSettingsToggle(plugin.id, plugin.status === "running");
  const permissionsHint = s.permissionsHint(plugin.permissions.map((r) => r.title + (r.granted ? "" : s.notAllowed)));
  return (
    <li className={`plugin-card card${working ? " working" : ""}`} data-plugin={plugin.id} aria-busy={working}>
      <div className="plugin-main">
        <Tile plugin={plugin} />
        <div className="plugin-text">
          <div className="plugin-title">
            <span className="plugin-name">{plugin.name}</span>
            {dev && <code className="plugin-id">{plugin.id}</code>}
            <span className={`plugin-status status-${plugin.status}`}>{s.status[plugin.status] ?? plugin.status}</span>
          </div>
          <div className="plugin-meta">
            <Publisher plugin={plugin} />
            <span>{s.version(plugin.version)}</span>
          </div>
          {plugin.description && <p className="plugin-description">{plugin.description}</p>}
        </div>
        <div className="plugin-actions">
          {working && <span className="spinner" aria-hidden="true" />}
          {update !== null && (
            <button className="btn small primary" disabled={working} onClick={() => busy(plugin.id, async () => {
              try {
                const answer = await nativeApi.pluginInstall(await market().download(update));
                if (isPluginInfo(answer)) pluginStore().upsert(answer);
                say("success", s.updated(plugin.name, update.version));
              } catch (e) {
                say("error", failureText((e as { message?: unknown } | null)?.message ?? e, s.updateFailed));
              }
            })}>{s.updateTo(update.version)}</button>
          )}
          {plugin.status === "needsApproval" && (
            <button className="btn small primary" title={s.reviewHint(missing.length)} disabled={working}
              onClick={() => askPermissions({ plugin, enabling: false })}>{s.review}</button>
          )}
          {plugin.permissions.length > 0 && (
            <button className={`btn small permissions-button${sensitive ? " sensitive" : ""}`} title={permissionsHint} aria-label={permissionsHint}
              disabled={working} onClick={() => askPermissions({ plugin, enabling: false })}>
              <span aria-hidden="true">{sensitive ? "⚠" : "🛡"}</span> {plugin.permissions.length}
            </button>
          )}
          {settings.available && <SettingsButton open={settings.open} toggle={settings.toggle} />}
          {dev && <button className="btn small" onClick={() => openConsole(plugin.id)}>{s.consoleButton}</button>}
          {dev && <button className="btn small" disabled={working || !plugin.enabled} onClick={reload}>{s.reload}</button>}
          {(dev || plugin.source !== null) && <MoreMenu plugin={plugin} dev={dev} disabled={working} busy={busy} askRemove={() => askRemove(plugin)} publish={publish} />}
          {plugin.status === "library"
            ? <span className="library-mark" title={s.usedByHint}>{s.usedByPlugins}</span>
            : <Switch plugin={plugin} disabled={working} toggle={toggle} />}
        </div>
      </div>
      {settings.open && <SettingsBox plugin={plugin.id} running={plugin.status === "running"} />}
      {plugin.status === "error" && plugin.error && (
        <div className="plugin-error" role="alert">
          <strong>{s.stoppedTitle}</strong>
          <pre>{plugin.error}</pre>
          {dev && <button className="btn small" onClick={() => openConsole(plugin.id)}>{s.openConsole}</button>}
        </div>
      )}
    </li>
  );
}

function PermissionsDialog({ ask, close }: { ask: PermissionAsk; close: () => void }) {
  const { plugin } = ask;
  const [ticked, setTicked] = useState(() => new Set(plugin.permissions.filter(startsTicked).map((r) => r.id)));
  const [working, setWorking] = useState(false);
  const declared = plugin.permissions.filter((r) => !r.optional);
  const optional = plugin.permissions.filter((r) => r.optional);
  const enabling = ask.enabling || !plugin.enabled || plugin.status === "disabled";
  useEscape(close);
  const confirm = async () => {
    setWorking(true);
    try {
      const grant = plugin.permissions.filter((r) => ticked.has(r.id)).map((r) => r.id);
      const answer = await nativeApi.pluginSetEnabled(plugin.id, true, grant);
      if (isPluginInfo(answer)) pluginStore().upsert(answer);
      close();
    } catch (e) {
      setWorking(false);
      say("error", failureText(e, s.onFailed));
    }
  };
  const row = (r: PluginInfo["permissions"][number]) => (
    <li key={r.id}>
      <label className="permission-row">
        <input type="checkbox" checked={ticked.has(r.id)} disabled={working} onChange={(e) => {
          const next = new Set(ticked);
          if (e.target.checked) next.add(r.id);
          else next.delete(r.id);
          setTicked(next);
        }} />
        <span>
          <span className="permission-title">{r.title}{r.sensitive && <span className="badge warn">{s.dialog.careful}</span>}</span>
          <span className="permission-description">{r.description}</span>
        </span>
      </label>
    </li>
  );
  const allDeclared = declared.every((r) => ticked.has(r.id));
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog plugin-permissions" role="dialog" aria-modal="true" aria-labelledby="plugin-permissions-title">
        <h2 id="plugin-permissions-title">{enabling ? s.dialog.turnOn(plugin.name) : s.dialog.permissions(plugin.name)}</h2>
        <p className="muted">{plugin.permissions.length === 0 ? s.dialog.none : s.dialog.some}</p>
        {declared.length > 0 && <ul className="permission-list">{declared.map(row)}</ul>}
        {optional.length > 0 && (
          <>
            <h3>{s.dialog.optional}</h3>
            <ul className="permission-list">{optional.map(row)}</ul>
          </>
        )}
        <div className="dialog-buttons">
          <button className="btn" onClick={close}>{s.dialog.cancel}</button>
          <button className="btn primary" disabled={working} onClick={() => void confirm()}>
            {ask.enabling ? (allDeclared ? s.dialog.allowAll : s.dialog.withThese) : s.dialog.save}
          </button>
        </div>
      </div>
    </div>
  );
}

function RemoveDialog({ plugin, close }: { plugin: PluginInfo; close: () => void }) {
  const uninstall = plugin.source !== null;
  const [working, setWorking] = useState(false);
  const r = s.remove;
  useEscape(close);
  const confirm = async () => {
    setWorking(true);
    try {
      await nativeApi.pluginDelete(plugin.id);
      pluginStore().remove(plugin.id);
      say("success", uninstall ? r.uninstalled(plugin.name) : r.deleted(plugin.name));
      close();
    } catch (e) {
      setWorking(false);
      say("error", failureText(e, uninstall ? r.uninstallFailed : r.deleteFailed));
    }
  };
  return (
    <div className="dialog-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="dialog small" role="dialog" aria-modal="true" aria-labelledby="plugin-remove-title">
        <h2 id="plugin-remove-title">{uninstall ? r.uninstallTitle(plugin.name) : r.deleteTitle(plugin.name)}</h2>
        <p className="muted">{uninstall ? r.uninstallText : r.deleteText}</p>
        <div className="dialog-buttons">
          <button className="btn" onClick={close}>{s.dialog.cancel}</button>
          <button className="btn primary danger" disabled={working} onClick={() => void confirm()}>{uninstall ? r.uninstallButton : r.deleteButton}</button>
        </div>
      </div>
    </div>
  );
}

function SearchBox({ value, set, label }: { value: string; set: (v: string) => void; label: string }) {
  return (
    <div className="plugins-search">
      <input type="search" placeholder={label} aria-label={label} value={value} maxLength={200}
        onChange={(e) => set(e.target.value)} onKeyDown={(e) => e.key === "Escape" && set("")} />
      {value !== "" && <button className="icon-button" aria-label={s.clearSearch} title={s.clearSearch} onClick={() => set("")}>×</button>}
    </div>
  );
}

function InstalledTab({ dev, listings, toMarket, create, openConsole, mine }: {
  dev: boolean; listings: readonly Listing[]; toMarket: () => void; create: () => void; openConsole: (id: string) => void; mine: Mine | null;
}) {
  const [publishing, setPublishing] = useState<PluginInfo | null>(null);
  const store = usePluginStore();
  const [search, setSearch] = useState("");
  const [working, setWorking] = useState<ReadonlySet<string>>(new Set());
  const [ask, setAsk] = useState<PermissionAsk | null>(null);
  const [removing, setRemoving] = useState<PluginInfo | null>(null);
  const busy: Busy = (id, job) => {
    setWorking((w) => new Set(w).add(id));
    void job().finally(() => setWorking((w) => {
      const next = new Set(w);
      next.delete(id);
      return next;
    }));
  };
  const current = (p: PluginInfo) => store.plugins.find((q) => q.id === p.id) ?? p;

  let body;
  if (!store.loaded) {
    body = <ul className="plugin-list">{[0, 1, 2].map((i) => <li key={i} className="plugin-card card placeholder" data-placeholder="" />)}</ul>;
  } else if (store.error !== null && store.plugins.length === 0) {
    body = (
      <section className="card plugins-message" role="alert">
        <h2>{s.readError}</h2>
        <p>{store.error}</p>
        <button className="btn" onClick={() => void pluginStore().refresh()}>{s.tryAgain}</button>
      </section>
    );
  } else if (store.plugins.length === 0) {
    body = (
      <section className="card plugins-message" data-empty="">
        <h2>{s.empty}</h2>
        <p>{s.emptyText}</p>
        <div className="plugins-buttons">
          <button className="btn" onClick={toMarket}>{s.browse}</button>
          <button className="btn" onClick={() => void openFolder(null)}>{s.openFolder}</button>
          {dev
            ? <button className="btn" onClick={create}>{s.newPlugin}</button>
            : <button className="btn" onClick={() => devLinkActions.setDeveloperMode(true)}>{s.turnOnDev}</button>}
        </div>
        {store.dir !== "" && <code className="plugins-dir">{store.dir}</code>}
      </section>
    );
  } else {
    const shown = store.plugins.filter((p) => matchesSearch(p, search));
    const n = summaryCounts(store.plugins);
    const updates = store.plugins.filter((p) => updateFor(p, listings) !== null).length;
    body = (
      <>
        <p className="plugins-summary">
          <span>{n.installed}{s.summary.installed}</span>
          <span>{n.running}{s.summary.running}</span>
          {n.look > 0 && <span className="look">{n.look}{s.summary.look(n.look)}</span>}
          {updates > 0 && <span className="look">{updates}{s.summary.updates(updates)}</span>}
        </p>
        {shown.length === 0
          ? (
            <section className="card plugins-message">
              <h2>{s.noMatch(search)}</h2>
              <button className="btn" onClick={toMarket}>{s.lookInMarket}</button>
            </section>
          )
          : (
            <ul className="plugin-list">
              {shown.map((p) => (
                <PluginCard key={p.id} plugin={p} dev={dev} working={working.has(p.id)} busy={busy} askPermissions={setAsk} askRemove={setRemoving} update={updateFor(p, listings)} openConsole={openConsole}
                  publish={publishable(p, mine) ? () => setPublishing(p) : null} />
              ))}
            </ul>
          )}
      </>
    );
  }
  return (
    <div className="plugins-tab">
      <SearchBox value={search} set={setSearch} label={s.search} />
      {store.error !== null && store.plugins.length > 0 && <p className="plugins-read-error" role="alert">{store.error}</p>}
      {body}
      {store.loaded && store.broken.length > 0 && (
        <section className="card plugins-broken">
          <h2>{s.brokenTitle}</h2>
          <p className="muted">{s.brokenText}</p>
          <ul>{store.broken.map((b) => <li key={b.dir}><code>{b.folder}</code> <span>{b.error}</span></li>)}</ul>
        </section>
      )}
      {store.loaded && !dev && (
        <section className="card plugins-make-own">
          <div>
            <h2>{s.makeOwn}</h2>
            <p className="muted">{s.makeOwnText}</p>
          </div>
          <button className="btn" onClick={() => devLinkActions.setDeveloperMode(true)}>{s.turnOnDev}</button>
        </section>
      )}
      {ask !== null && <PermissionsDialog ask={{ ...ask, plugin: current(ask.plugin) }} close={() => setAsk(null)} />}
      {removing !== null && <RemoveDialog plugin={removing} close={() => setRemoving(null)} />}
      {publishing !== null && dev && <PublishDialog plugin={current(publishing)} mine={mine} close={() => setPublishing(null)} />}
    </div>
  );
}

export function PluginsScreen() {
  useRefreshWhileVisible();
  const dev = useDevLinks().developerMode;
  const store = usePluginStore();
  const [reloading, setReloading] = useState(false);
  const [tab, setTab] = useState<Tab>("installed");
  const [marketSearch, setMarketSearch] = useState("");
  const [creating, setCreating] = useState(false);
  const [writingAi, setWritingAi] = useState(false);
  // "Write with AI" shows when the service's AI is available, turned on and writes plugins.
  const [aiOffered, setAiOffered] = useState(false);
  useEffect(() => {
    let live = true;
    aiRunner().status().then((a) => live && setAiOffered(offersFeature(a, "plugin")), () => undefined);
    return () => void (live = false);
  }, []);
  // The plugin the Console tab and the reference's editor button are about.
  const [chosen, setChosen] = useState<string | null>(null);
  // The default list, for the updates of installed plugins; read again after every install.
  const [listings, setListings] = useState<readonly Listing[]>(() => market().cached("") ?? []);
  const plugins = store.plugins;
  // The streamer's own listings, for who may publish what; read in developer mode.
  const [mine, setMine] = useState<Mine | null>(null);
  useEffect(() => {
    if (!dev) return;
    let live = true;
    serviceClient().get("/api/v1/plugins/mine").then((m) => live && setMine(readMine(m)), () => undefined);
    return () => void (live = false);
  }, [dev]);
  useEffect(() => {
    let live = true;
    market().list("").then((l) => live && setListings(l), () => undefined);
    return () => void (live = false);
  }, [plugins]);
  // Without developer mode a developer tab shows the Installed tab.
  const shown: Tab = DEV_TABS.has(tab) && !dev ? "installed" : tab;
  const reloadAll = async () => {
    setReloading(true);
    try {
      await nativeApi.pluginReloadAll();
      await pluginStore().refresh();
      say("success", s.reloadedAll);
    } catch (e) {
      say("error", failureText(e, s.reloadAllFailed));
    } finally {
      setReloading(false);
    }
  };
  return (
    <div className="plugins-screen">
      <header className="plugins-header">
        <div>
          <h1>{s.title}</h1>
          <p className="lead">{s.lead}</p>
        </div>
        <div className="plugins-buttons">
          {aiOffered && <button className="btn primary" onClick={() => setWritingAi(true)}>{s.ai.button}</button>}
          <button className="btn" onClick={() => void openFolder(null)}>{s.folder}</button>
          {dev && <button className="btn" disabled={reloading || store.plugins.length === 0} onClick={() => void reloadAll()}>{s.reloadAll}</button>}
          {dev && <button className="btn primary" onClick={() => setCreating(true)}>{s.newPlugin}</button>}
        </div>
      </header>
      <nav className="plugins-tabs" role="tablist">
        <button role="tab" aria-selected={shown === "installed"} className={shown === "installed" ? "current" : ""} onClick={() => setTab("installed")}>
          {s.tabs.installed}{store.plugins.length > 0 && <span className="count">{store.plugins.length}</span>}
        </button>
        <button role="tab" aria-selected={shown === "marketplace"} className={shown === "marketplace" ? "current" : ""} onClick={() => setTab("marketplace")}>
          {s.tabs.marketplace}
        </button>
        {dev && (
          <button role="tab" aria-selected={shown === "console"} className={shown === "console" ? "current" : ""} onClick={() => setTab("console")}>
            {s.tabs.console}
          </button>
        )}
        {dev && (
          <button role="tab" aria-selected={shown === "test"} className={shown === "test" ? "current" : ""} onClick={() => setTab("test")}>
            {s.tabs.test}
          </button>
        )}
        {dev && (
          <button role="tab" aria-selected={shown === "reference"} className={shown === "reference" ? "current" : ""} onClick={() => setTab("reference")}>
            {s.tabs.reference}
          </button>
        )}
      </nav>
      {shown === "installed" && <InstalledTab dev={dev} listings={listings} toMarket={() => setTab("marketplace")} create={() => setCreating(true)}
        openConsole={(id) => { setChosen(id); setTab("console"); }} mine={mine} />}
      {shown === "marketplace" && <MarketplaceTab search={marketSearch} setSearch={setMarketSearch} showInstalled={() => setTab("installed")} />}
      {shown === "console" && <ConsoleTab chosen={chosen} choose={setChosen} />}
      {shown === "test" && <TestTab />}
      {shown === "reference" && <ReferenceTab chosen={chosen} />}
      {writingAi && <WriteWithAiDialog close={() => setWritingAi(false)} />}
      {creating && dev && <NewPluginDialog close={() => setCreating(false)} created={setChosen} />}
    </div>
  );
}
