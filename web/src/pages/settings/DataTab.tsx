// The On this PC tab: what Halvetrix keeps in its data folder, the web view's cache, graphics,
// backups with restoring, and clearing data. The overview is read when the tab opens and after a
// backup or a clearing; nothing here is polled.
import { useCallback, useEffect, useState } from "react";
import { nativeApi } from "../../native";
import { ASSETS_KEY } from "../../runtime/runtime";
import { patchSettings, useApp } from "../../shell/appStore";
import { removeFeedEvents, useFeed } from "../../shell/eventFeed";
import { streamsStore, useStreams } from "../../history/store";
import { byteSize, relativeTime } from "../../shell/format";
import { Icon } from "../../shell/icons";
import { applyValues, flushMirror, freezeMirror, isMirroredKey, MARKER_KEY, thawMirror } from "../../shell/mirror";
import { requestCache } from "../../shell/requestCache";
import { showToast } from "../../shell/toasts";
import { Ask, Box, failure, Row, Switch } from "./parts";
import { strings as s } from "./strings";

type Part = { id: string; files: number; bytes: number };
type Overview = { folder: string; total: number; parts: Part[] };
type Backup = { name: string; at: number; bytes: number; auto: boolean };
type CacheInfo = { bytes: number; files: number; pending: boolean; gpuSupported: boolean; gpuNow: boolean };
type Choice = "streams" | "events" | "plugins" | "everything";
const CHOICES: Choice[] = ["streams", "events", "plugins", "everything"];
export const RESTORE_RELOAD_MS = 900;
export const CLEAR_RELOAD_MS = 700;
const PART_ORDER = Object.keys(s.data.parts);

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const obj = (v: unknown) => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

function overviewOf(v: unknown): Overview {
  const o = obj(v);
  const parts = Array.isArray(o.parts) ? o.parts.map(obj).map((p) => ({ id: String(p.id), files: num(p.files), bytes: num(p.bytes) })) : [];
  return { folder: typeof o.folder === "string" ? o.folder : "", total: num(o.total), parts };
}
const backupsOf = (v: unknown): Backup[] =>
  (Array.isArray(v) ? v : []).map(obj).filter((b) => typeof b.name === "string").map((b) => ({ name: String(b.name), at: num(b.at), bytes: num(b.bytes), auto: b.auto === true }));

// The downloaded overlay pictures: asset -> file name; an unreadable value counts as empty.
function assetFiles(): Record<string, string> {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(ASSETS_KEY) ?? "null");
    const o = obj(v);
    return Object.fromEntries(Object.entries(o).filter((e): e is [string, string] => typeof e[1] === "string"));
  } catch {
    return {};
  }
}

const reloadSoon = (ms: number) => setTimeout(() => location.reload(), ms);
const backupTime = (at: number) =>
  new Date(at).toLocaleString("en-GB", { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

function CacheBox({ info }: { info: CacheInfo | null }) {
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [pictures, setPictures] = useState(false);
  const files = assetFiles();
  const count = Object.keys(files).length;
  const clear = async () => {
    setBusy(true);
    try {
      if (pictures && count > 0) {
        for (const file of Object.values(files)) await nativeApi.overlayMediaRemove(file).catch(() => undefined);
        localStorage.removeItem(ASSETS_KEY);
      }
      requestCache.drop("");
      await nativeApi.cacheClearNow();
      await nativeApi.cacheClear();
      showToast({ kind: "success", title: s.data.cacheCleared, text: s.data.cacheClearedText });
      reloadSoon(RESTORE_RELOAD_MS);
    } catch (e) {
      showToast({ kind: "error", text: failure(e, s.data.cacheFailed) });
      setBusy(false);
    }
  };
  return (
    <Box title={s.data.cache} text={s.data.cacheText} id="cache">
      <Row label={info === null ? s.data.theCache : s.data.inCache(byteSize(info.bytes))} line={info?.pending ? s.data.cleared : s.data.clearHint}>
        <button className="btn" onClick={() => { setPictures(false); setAsking(true); }}><Icon name="refresh" size={16} />{s.data.clearCache}</button>
      </Row>
      {asking && (
        <Ask title={s.data.cacheAsk} cancel={() => setAsking(false)} confirm={() => void clear()} confirmLabel={s.data.clearTheCache} busy={busy}>
          <p className="muted">{s.data.cacheAskText(info === null ? null : byteSize(info.bytes))}</p>
          {count > 0 && (
            <label className="set-check">
              <input type="checkbox" checked={pictures} onChange={(e) => setPictures(e.currentTarget.checked)} />
              <span>{s.data.pictures(count)}<span className="muted">{s.data.picturesText}</span></span>
            </label>
          )}
        </Ask>
      )}
    </Box>
  );
}

function GraphicsBox({ info }: { info: CacheInfo }) {
  const app = useApp();
  if (!info.gpuSupported || app.settings === null) return null;
  const gpu = app.settings.gpu !== false;
  const change = (on: boolean) => void patchSettings({ gpu: on }).catch((e) => showToast({ kind: "error", text: failure(e, s.data.gpuFailed) }));
  return (
    <Box title={s.data.graphics} text={s.data.graphicsText} id="graphics">
      <Switch label={s.data.gpu} text={s.data.gpuText} checked={gpu} onChange={change} />
      {info.gpuNow !== gpu && (
        <Row label={s.data.restartTo(gpu)} line={app.info?.debug ? s.data.restartByHand : s.data.restartText}>
          {!app.info?.debug && <button className="btn" onClick={() => void nativeApi.relaunch().catch(() => undefined)}><Icon name="refresh" size={16} />{s.data.restartNow}</button>}
        </Row>
      )}
    </Box>
  );
}

function BackupsBox({ backups, reread }: { backups: Backup[]; reread: () => void }) {
  const [busy, setBusy] = useState(false);
  const [armed, setArmed] = useState<string | null>(null);
  const backUp = async () => {
    setBusy(true);
    try {
      await flushMirror();
      const made = obj(await nativeApi.dataBackup(false));
      showToast({ kind: "success", title: s.data.backedUp, text: s.data.backedUpText(byteSize(num(made.bytes))) });
      reread();
    } catch (e) {
      showToast({ kind: "error", text: failure(e, s.data.backupFailed) });
    } finally {
      setBusy(false);
    }
  };
  const restore = async (name: string) => {
    if (armed !== name) {
      setArmed(name);
      return;
    }
    setArmed(null);
    setBusy(true);
    try {
      const values = obj(await nativeApi.dataRestore(name));
      applyValues(values);
      await nativeApi.pluginReloadAll().catch(() => undefined);
      showToast({ kind: "success", text: s.data.restored });
      reloadSoon(RESTORE_RELOAD_MS);
    } catch (e) {
      showToast({ kind: "error", text: failure(e, s.data.restoreFailed) });
      setBusy(false);
    }
  };
  const openFolder = () => nativeApi.dataOpenFolder("backups").catch((e) => showToast({ kind: "error", text: failure(e, s.data.openFailed) }));
  return (
    <Box title={s.data.backups} text={s.data.backupsText} id="backups">
      <Row label={s.data.backupsNote}>
        <div className="set-buttons">
          <button className="btn" disabled={busy} onClick={() => void openFolder()}><Icon name="external" size={16} />{s.data.backupsFolder}</button>
          <button className="btn primary" disabled={busy} onClick={() => void backUp()}><Icon name="copy" size={16} />{s.data.backUp}</button>
        </div>
      </Row>
      {backups.length === 0 ? <p className="muted">{s.data.noBackups}</p> : (
        <ul className="set-backups">
          {backups.slice(0, 12).map((b) => (
            <li key={b.name} data-backup={b.name}>
              <span>{[backupTime(b.at), b.auto ? s.data.daily : s.data.byYou, byteSize(b.bytes), relativeTime(b.at)].join(" · ")}</span>
              <button className={`btn small${armed === b.name ? " danger" : ""}`} disabled={busy} onClick={() => void restore(b.name)} onBlur={() => armed === b.name && setArmed(null)}>
                {armed === b.name ? s.data.replace : <><Icon name="back" size={14} />{s.data.restore}</>}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Box>
  );
}

function ClearBox({ reread }: { reread: () => void }) {
  const feed = useFeed();
  const history = useStreams();
  const [asking, setAsking] = useState<Choice | null>(null);
  const [busy, setBusy] = useState(false);
  const real = feed.filter((e) => !e.simulated).length;
  // No stream reports are written yet (they come with the AI features), so there are none to count.
  const what = (c: Choice) => (c === "streams" ? s.data.choices.streams.what(history.records.length, 0) : s.data.choices[c].what(real));
  const clear = async (c: Choice) => {
    setBusy(true);
    try {
      await flushMirror();
      await nativeApi.dataBackup(false);
      if (c === "events") removeFeedEvents(() => true);
      if (c === "streams") streamsStore().set({ ...streamsStore().get(), records: [], live: null });
      if (c === "plugins") {
        await nativeApi.dataClear("plugin-data");
        await nativeApi.pluginReloadAll().catch(() => undefined);
      }
      if (c === "everything") {
        freezeMirror();
        // Nothing was cleared: the values changed from here on must still reach the store.
        await nativeApi.dataClear("values").catch((e: unknown) => {
          thawMirror();
          throw e;
        });
        const own: string[] = [];
        for (let i = 0; i < localStorage.length; i++) {
          const key = localStorage.key(i);
          if (key !== null && isMirroredKey(key)) own.push(key);
        }
        for (const key of own) localStorage.removeItem(key);
        localStorage.setItem(MARKER_KEY, JSON.stringify({ since: Date.now(), restored: 0, reset: true }));
        showToast({ kind: "success", text: s.data.clearedAll });
        reloadSoon(CLEAR_RELOAD_MS);
        return;
      }
      showToast({ kind: "success", title: s.data.clearedOne, text: s.data.clearedOneText });
      setAsking(null);
      reread();
    } catch (e) {
      showToast({ kind: "error", text: failure(e, s.data.clearFailed) });
    }
    setBusy(false);
  };
  return (
    <Box title={s.data.clear} text={s.data.clearText} id="clear">
      {CHOICES.map((c) => (
        <Row key={c} id={c} label={s.data.choices[c].label} line={what(c)}>
          <button className={`btn${c === "everything" ? " danger" : ""}`} onClick={() => setAsking(c)}>{c === "everything" ? s.data.clearEverythingButton : s.data.clearButton}</button>
        </Row>
      ))}
      {asking !== null && (
        <Ask title={s.data.choices[asking].ask} cancel={() => setAsking(null)} confirm={() => void clear(asking)} busy={busy} danger={asking === "everything"}
          confirmLabel={asking === "everything" ? s.data.confirmEverything : s.data.confirm}>
          <p className="muted">{what(asking)}</p>
          <p className="muted">{s.data.backupFirst}{asking === "everything" ? " " + s.data.reloads : ""}</p>
        </Ask>
      )}
    </Box>
  );
}

type Read = { phase: "looking" } | { phase: "failed"; error: string } | { phase: "ready"; overview: Overview; backups: Backup[] };

export function DataTab() {
  const [read, setRead] = useState<Read>({ phase: "looking" });
  const [cache, setCache] = useState<CacheInfo | null>(null);
  const reread = useCallback(() => {
    Promise.all([nativeApi.dataOverview(), nativeApi.dataBackups()]).then(
      ([o, b]) => setRead({ phase: "ready", overview: overviewOf(o), backups: backupsOf(b) }),
      (e) => setRead({ phase: "failed", error: failure(e, s.data.unreadable) }),
    );
  }, []);
  useEffect(() => {
    reread();
    nativeApi.cacheInfo().then((c) => {
      const o = obj(c);
      setCache({ bytes: num(o.bytes), files: num(o.files), pending: o.pending === true, gpuSupported: o.gpuSupported === true, gpuNow: o.gpuNow !== false });
    }, () => undefined);
  }, [reread]);
  const openFolder = () => nativeApi.dataOpenFolder(null).catch((e) => showToast({ kind: "error", text: failure(e, s.data.openFailed) }));
  let content;
  if (read.phase === "looking") content = <p className="muted"><span className="spinner dark" aria-hidden="true" />{s.data.looking}</p>;
  else if (read.phase === "failed") content = <p className="set-failed" role="alert">{read.error}</p>;
  else {
    const parts = PART_ORDER.map((id) => read.overview.parts.find((p) => p.id === id)).filter((p): p is Part => p !== undefined);
    content = (
      <>
        <Row label={<strong>{s.data.inAll(byteSize(read.overview.total))}</strong>} line={<span className="set-select">{read.overview.folder}</span>}>
          <button className="btn" onClick={() => void openFolder()}><Icon name="external" size={16} />{s.data.open}</button>
        </Row>
        <ul className="set-parts">
          {parts.map((p) => (
            <li key={p.id} data-part={p.id}>
              <div><strong>{s.data.parts[p.id][0]}</strong><span className="muted">{s.data.parts[p.id][1]}</span></div>
              <span>{byteSize(p.bytes)} · {s.data.files(p.files)}</span>
            </li>
          ))}
        </ul>
        <p className="set-note muted">{s.data.note}</p>
      </>
    );
  }
  return (
    <>
      <Box title={s.data.title} text={s.data.text} id="overview">{content}</Box>
      {read.phase === "ready" && (
        <>
          <CacheBox info={cache} />
          {cache !== null && <GraphicsBox info={cache} />}
          <BackupsBox backups={read.backups} reread={reread} />
          <ClearBox reread={reread} />
        </>
      )}
    </>
  );
}
