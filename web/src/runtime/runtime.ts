// The overlay runtime: one for the whole web UI. It turns items into published overlay states
// (one token a piece), puts them into OBS as browser sources, republishes on every change and
// sends the one live feed of stream data. Operations on one item run one after another.
import { inlineWidgetStyles, valueOf, type OverlayDocument } from "../overlay";
import type { SoundRecord } from "../sounds/records";
import { sameFeed, type LiveFeed } from "./feed";
import { assetIds, ItemError, loadItem, type LoadedItem, type Piece } from "./items";
import { putPiece, reasonOf, sceneList, takeOut, themeScenes, type ObsCall } from "./obs";
import { loadRuns, newToken, placementOf, ROLE_LABELS, saveRuns, type Placement, type Role, type Run } from "./runs";
import { quoted, runtimeStrings as t } from "./strings";
import { levelOf, perfOf, sleepsHidden, type PerfChoice, type Tier } from "./tier";
import { stylePick, widgetKindOf, type WidgetChoices, type WidgetKind } from "./widgets";

export type Phase = "idle" | "starting" | "running" | "stopping" | "error";
export type ObsStatus = "none" | "added" | "not-connected" | "failed";
export type RunStatus = { phase: Phase; error: string | null; obs: ObsStatus; obsError: string | null; placedIn: string[]; madeScenes: string[] };
export type Notice = { title: string; text: string };

// A failure of the service: its status (0 when unreachable) and sentence.
export type ServiceFailure = { status: number; offline?: boolean; message: string };

export type RuntimeDeps = {
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
  token?: () => string;
  // The item by id; built-in ones included. Throws a `ServiceFailure`-like value.
  item: (id: string) => Promise<unknown>;
  asset: (id: string) => Promise<unknown>;
  serverBase: () => Promise<string>;
  publish: (token: string, payload: unknown) => Promise<unknown>;
  unpublish: (token: string) => Promise<unknown>;
  live: (payload: unknown) => Promise<unknown>;
  clear: () => Promise<unknown>;
  media: {
    save: (file: string, bytes: Uint8Array) => Promise<unknown>;
    list: () => Promise<unknown>;
    remove: (file: string) => Promise<unknown>;
  };
  obs: ObsCall;
  obsConnected: () => boolean;
  sounds: () => readonly SoundRecord[];
  tier: () => Tier | null;
  // The feed as the stores hold it now, sent before the first piece is published.
  feed?: () => LiveFeed | null;
  // The Widgets page's choices; overlays draw their widget layers in these styles.
  widgets?: () => WidgetChoices;
  notify?: (n: Notice) => void;
};

export const ASSETS_KEY = "hx.assetFiles";
const LISTING_MS = 5000;
const MAX_ASSET_DATA = 8_388_608;
const ASSET_TYPES: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/gif": "gif", "image/webp": "webp" };

const idle = (): RunStatus => ({ phase: "idle", error: null, obs: "none", obsError: null, placedIn: [], madeScenes: [] });
const message = (e: unknown): string | null => {
  const m = typeof e === "string" ? e : (e as { message?: unknown } | null)?.message;
  return typeof m === "string" && m.trim() !== "" ? m : null;
};
const statusOf = (e: unknown): number => {
  const s = (e as { status?: unknown } | null)?.status;
  return typeof s === "number" ? s : 0;
};
const offlineOf = (e: unknown): boolean => (e as { offline?: unknown } | null)?.offline === true || (typeof e === "object" && e !== null && "status" in e && statusOf(e) === 0);

export function statusText(s: RunStatus, running: boolean): string | null {
  switch (s.phase) {
    case "starting": return t.adding;
    case "stopping": return t.removing;
    case "error": return running ? t.waiting : t.failed;
    case "running":
      return s.obs === "added" ? t.inObs : s.obs === "failed" ? t.obsRefused : s.obs === "not-connected" ? t.waitingObs : t.inUse;
    default: return null;
  }
}

export function noticeOf(name: string, theme: boolean, s: RunStatus): Notice {
  const problems = s.obsError ? " " + s.obsError : "";
  if (s.obs === "added") {
    const text = !theme ? t.addedTo(quoted(s.placedIn))
      : s.madeScenes.length === 1 ? t.madeScene(quoted(s.madeScenes))
      : s.madeScenes.length > 1 ? t.madeScenes(s.madeScenes.length, quoted(s.madeScenes))
      : t.addedToTheme(quoted(s.placedIn));
    return { title: t.isInObs(name), text: text + problems };
  }
  if (s.obs === "not-connected") return { title: t.isReady(name), text: t.obsOff };
  if (s.obs === "failed") return { title: t.readyNotTaken(name), text: s.obsError ?? "" };
  return { title: t.isInUse(name), text: "" };
}

export type PieceChange = { values?: Record<string, unknown>; unset?: string[]; images?: Record<string, string>; placement?: Partial<Placement> };

export function createRuntime(deps: RuntimeDeps) {
  const runs = loadRuns(deps.storage);
  const statuses = new Map<string, RunStatus>();
  const loaded = new Map<string, LoadedItem>();
  const queues = new Map<string, Promise<void>>();
  const pending = new Set<string>();
  const listeners = new Set<() => void>();
  // Told when a widget of the library gets new settings or pictures, which overlays draw too.
  const lookListeners = new Set<() => void>();
  let base: Promise<string> | null = null;
  let lastFeed: LiveFeed | null = null;
  let listing: { at: number; files: Promise<Set<string>> } | null = null;

  const changed = () => {
    for (const l of listeners) l();
  };
  const save = () => saveRuns(deps.storage, runs);
  const lookChanged = (id: string) => {
    if (widgetKindOf(id) === null) return;
    for (const l of lookListeners) l();
  };
  const setStatus = (id: string, change: Partial<RunStatus>) => {
    statuses.set(id, { ...(statuses.get(id) ?? idle()), ...change });
    changed();
  };
  const serverBase = () => (base ??= deps.serverBase().catch((e) => {
    base = null;
    throw e;
  }));

  // Every operation on an item waits for the one before it on the same item.
  function queue<T>(id: string, work: () => Promise<T>): Promise<T> {
    const prev = queues.get(id) ?? Promise.resolve();
    const next = prev.then(work);
    const tail = next.then(() => undefined, () => undefined);
    queues.set(id, tail);
    void tail.then(() => {
      if (queues.get(id) === tail) queues.delete(id);
    });
    return next;
  }

  // ---- Pictures of the service ----

  function assetFiles(): Record<string, string> {
    try {
      const v = JSON.parse(deps.storage.getItem(ASSETS_KEY) ?? "null") as { state?: { files?: Record<string, unknown> } } | null;
      return Object.fromEntries(Object.entries(v?.state?.files ?? {}).filter(([, f]) => typeof f === "string")) as Record<string, string>;
    } catch {
      return {};
    }
  }
  function pictureFiles(): Promise<Set<string>> {
    const now = deps.now();
    if (listing && now - listing.at < LISTING_MS) return listing.files;
    const files = deps.media.list().then((l) => new Set(Array.isArray(l) ? l.map((e) => (e as { file?: unknown }).file).filter((f): f is string => typeof f === "string") : []));
    listing = { at: now, files: files.catch(() => new Set<string>()) };
    return listing.files;
  }
  async function assetFile(id: string): Promise<string> {
    const known = assetFiles()[id];
    if (known && (await pictureFiles()).has(known)) return known;
    const a = (await deps.asset(id)) as { contentType?: unknown; data?: unknown } | null;
    const ext = ASSET_TYPES[String(a?.contentType)];
    const data = a?.data;
    if (!ext || typeof data !== "string" || data === "" || data.length > MAX_ASSET_DATA) throw new Error(t.badAsset);
    let bytes: Uint8Array;
    try {
      bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    } catch {
      throw new Error(t.badAsset);
    }
    const saved = (await deps.media.save(`upload-${id.slice(0, 8)}.${ext}`, bytes)) as { file?: unknown } | null;
    if (typeof saved?.file !== "string") throw new Error(t.badAsset);
    listing = null;
    const files = { ...assetFiles(), [id]: saved.file };
    try {
      deps.storage.setItem(ASSETS_KEY, JSON.stringify({ state: { files }, version: 1 }));
    } catch {
      // fetched again next time
    }
    return saved.file;
  }

  // ---- Publishing ----

  async function stateOf(run: Run, piece: Piece): Promise<unknown> {
    const pr = run.pieces[piece.key];
    const server = await serverBase();
    let doc: OverlayDocument = piece.doc;
    let stored = pr.values;
    let files = pr.images;
    if (piece.kind === "overlay" && deps.widgets) {
      const own = (kind: WidgetKind) => runs[`local:${kind}`]?.pieces[`local:${kind}`] ?? { values: {}, images: {} };
      const inlined = inlineWidgetStyles(doc, stored, files, stylePick(deps.widgets(), run.widgetStyles, (k) => ({ values: own(k).values, images: own(k).images })));
      doc = inlined.doc;
      stored = inlined.values;
      files = inlined.images;
    }
    const values: Record<string, unknown> = {};
    const images: Record<string, string> = {};
    const sounds: Record<string, unknown> = {};
    const library = deps.sounds();
    const at = (file: string, route: "m" | "a") => `${server}/${route}/${pr.token}/${route === "a" ? encodeURIComponent(file) : file}`;
    for (const v of doc.vars) {
      if (v.type === "image") {
        const file = files[v.key];
        if (file) images[v.key] = at(file, "m");
        continue;
      }
      if (v.type === "sound") {
        const record = library.find((r) => r.id === stored[v.key]);
        if (record) sounds[v.key] = { url: at(record.file, "a"), volume: Math.min(1, Math.max(0, record.volume / 100)), start: Math.max(0, record.startSec), end: Math.max(0, record.endSec) };
        continue;
      }
      if (!Object.hasOwn(stored, v.key)) continue;
      const value = valueOf(v, stored[v.key]);
      if (value !== undefined) values[v.key] = value;
    }
    for (const id of assetIds(doc)) images["@" + id] = at(await assetFile(id), "m");
    const level = levelOf(run.perf, deps.tier());
    return {
      v: 1, name: piece.name, doc, values, images, ...(Object.keys(sounds).length > 0 ? { sounds } : {}),
      since: run.since ?? deps.now(), perf: perfOf(level),
    };
  }

  async function publishPiece(run: Run, piece: Piece): Promise<void> {
    await deps.publish(run.pieces[piece.key].token, await stateOf(run, piece));
  }

  async function publishAll(id: string): Promise<void> {
    const run = runs[id];
    const item = loaded.get(id);
    if (!run?.running || !item) return;
    try {
      for (const p of item.pieces) await publishPiece(run, p);
    } catch (e) {
      setStatus(id, { phase: "error", error: message(e) ?? t.notStarted });
    }
  }

  // ---- OBS ----

  const ordered = (item: LoadedItem) => [...item.pieces.filter((p) => p.kind === "overlay"), ...item.pieces.filter((p) => p.kind === "widget")];

  async function intoObs(id: string): Promise<void> {
    const run = runs[id];
    const item = loaded.get(id);
    if (!run?.running || !item) return;
    if (!deps.obsConnected()) {
      setStatus(id, { obs: "not-connected", obsError: null, placedIn: [], madeScenes: [] });
      return;
    }
    const problems: string[] = [];
    const made: string[] = [];
    let scenesOf: (p: Piece) => string[];
    try {
      if (item.kind === "theme") {
        let roles = run.roleScenes;
        if (Object.values(roles).every((l) => !l || l.length === 0)) roles = themeScenes(item.name, item.pieces.map((p) => p.role), ROLE_LABELS);
        const existing = (await sceneList(deps.obs)).scenes;
        for (const scene of [...new Set(Object.values(roles).flat() as string[])]) {
          if (existing.includes(scene)) continue;
          try {
            await deps.obs("CreateScene", { sceneName: scene });
            made.push(scene);
            if (!run.createdScenes.includes(scene)) run.createdScenes.push(scene);
          } catch (e) {
            problems.push(`${item.name}: ${scene}: ${reasonOf(e)}`);
          }
        }
        save();
        const every = [...new Set(Object.values(roles).flat() as string[])];
        scenesOf = (p) => (p.role === "all" ? every : (roles[p.role as Role] ?? []));
      } else {
        let scenes = run.scenes;
        if (scenes.length === 0) {
          const list = await sceneList(deps.obs);
          const current = list.preview ?? list.program;
          if (!current) {
            setStatus(id, { obs: "failed", obsError: "OBS has no scene selected. Pick a scene in OBS and press Use again.", placedIn: [], madeScenes: [] });
            return;
          }
          scenes = [current];
        }
        scenesOf = () => scenes;
      }
    } catch (e) {
      setStatus(id, { obs: "failed", obsError: message(e) ?? "OBS didn't add the overlay.", placedIn: [], madeScenes: [] });
      return;
    }
    const server = await serverBase();
    const level = levelOf(run.perf, deps.tier());
    const placed = new Set<string>();
    let added = 0;
    for (const p of ordered(item)) {
      const pr = run.pieces[p.key];
      const r = await putPiece(deps.obs, {
        name: p.name, label: item.kind === "theme" ? `${item.name} · ${p.name}` : item.name, kind: p.kind, canvas: p.doc.canvas,
        placement: pr.placement, url: `${server}/overlay-host/?t=${pr.token}&bg=none`, fps: perfOf(level).fps, shutdown: sleepsHidden(level),
        inputName: pr.inputName,
      }, scenesOf(p));
      problems.push(...r.problems);
      if (r.inputName) {
        added++;
        pr.inputName = r.inputName;
        for (const s of r.placedIn) placed.add(s);
      }
    }
    save();
    setStatus(id, {
      obs: added > 0 ? "added" : problems.length > 0 ? "failed" : "none",
      obsError: problems.length > 0 ? problems.join(" ") : null, placedIn: [...placed], madeScenes: made,
    });
  }

  async function outOfObs(id: string): Promise<void> {
    const run = runs[id];
    if (!run || !deps.obsConnected()) return;
    const names = Object.values(run.pieces).map((p) => p.inputName).filter((n): n is string => n !== null);
    run.createdScenes = await takeOut(deps.obs, names, run.createdScenes);
    for (const p of Object.values(run.pieces)) if (p.inputName?.startsWith("Halvetrix: ")) p.inputName = null;
    save();
  }

  async function unpublishAll(id: string): Promise<void> {
    const run = runs[id];
    if (!run) return;
    for (const p of Object.values(run.pieces)) await deps.unpublish(p.token).catch(() => undefined);
  }

  // ---- Starting and stopping ----

  async function fetchItem(id: string): Promise<LoadedItem> {
    return loadItem(id, await deps.item(id));
  }

  function makeRun(item: LoadedItem): Run {
    const old = runs[item.id];
    const run: Run = old ?? { itemId: item.id, name: item.name, kind: item.kind, running: false, pieces: {}, scenes: [], roleScenes: {}, createdScenes: [] };
    run.name = item.name;
    run.kind = item.kind;
    for (const p of item.pieces) {
      run.pieces[p.key] ??= { token: (deps.token ?? newToken)(), values: {}, images: {}, placement: placementOf(null, p.key === "local:captions" ? "bc" : "c"), inputName: null };
    }
    runs[item.id] = run;
    return run;
  }

  // Pieces the item no longer has: their overlays are taken down and out of OBS, and forgotten
  // with their pictures.
  async function dropGone(id: string, item: LoadedItem): Promise<void> {
    const run = runs[id];
    if (!run) return;
    const keys = new Set(item.pieces.map((p) => p.key));
    const gone = Object.keys(run.pieces).filter((k) => !keys.has(k));
    if (gone.length === 0) return;
    for (const k of gone) await deps.unpublish(run.pieces[k].token).catch(() => undefined);
    const names = gone.map((k) => run.pieces[k].inputName).filter((n): n is string => n !== null);
    if (names.length > 0 && deps.obsConnected()) await takeOut(deps.obs, names, []).catch(() => undefined);
    for (const k of gone) {
      for (const f of Object.values(run.pieces[k].images)) await deps.media.remove(f).catch(() => undefined);
      delete run.pieces[k];
    }
    save();
  }

  async function start(id: string, scenes?: string[]): Promise<void> {
    setStatus(id, { ...idle(), phase: "starting" });
    let item: LoadedItem | null = null;
    try {
      item = await fetchItem(id);
      loaded.set(id, item);
      const run = makeRun(item);
      await dropGone(id, item);
      if (scenes !== undefined) run.scenes = scenes;
      run.running = true;
      run.since = deps.now();
      save();
      // The stores' feed as it is now (sent only when it says something new), so the overlay
      // never draws its samples or figures left from before nothing ran.
      const feed = deps.feed?.();
      if (feed) await sendLiveNow(feed);
      for (const p of item.pieces) await publishPiece(run, p);
      setStatus(id, { phase: "running", error: null });
    } catch (e) {
      const run = runs[id];
      if (run) {
        await unpublishAll(id);
        const keep = !(e instanceof ItemError) && (offlineOf(e) || statusOf(e) >= 500);
        run.running = keep;
        save();
      }
      const sentence = e instanceof ItemError ? e.message : offlineOf(e) ? t.offline : (message(e) ?? t.notStarted);
      setStatus(id, { phase: "error", error: sentence });
      return;
    }
    await intoObs(id);
  }

  async function stopNow(id: string): Promise<void> {
    setStatus(id, { phase: "stopping" });
    await unpublishAll(id);
    await outOfObs(id).catch(() => undefined);
    const run = runs[id];
    if (run) {
      run.running = false;
      save();
    }
    setStatus(id, idle());
  }

  async function sendLiveNow(feed: LiveFeed): Promise<void> {
    if (sameFeed(lastFeed, feed)) return;
    lastFeed = feed;
    try {
      await deps.live(feed);
    } catch {
      lastFeed = null;
    }
  }

  const isRunning = (id: string) => runs[id]?.running === true;
  const running = () => Object.values(runs).filter((r) => r.running).map((r) => r.itemId);
  const docHasSounds = (item: LoadedItem) => item.pieces.some((p) => p.doc.vars.some((v) => v.type === "sound"));

  const api = {
    status: (id: string): RunStatus => statuses.get(id) ?? idle(),
    statusText: (id: string) => statusText(statuses.get(id) ?? idle(), isRunning(id)),
    run: (id: string): Run | null => runs[id] ?? null,
    item: (id: string): LoadedItem | null => loaded.get(id) ?? null,
    running,
    tier: () => deps.tier(),
    subscribe(l: () => void): () => void {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    onWidgetLook(l: () => void): () => void {
      lookListeners.add(l);
      return () => lookListeners.delete(l);
    },
    // Address of a piece for a normal browser.
    async address(id: string, key: string): Promise<string | null> {
      const pr = runs[id]?.pieces[key];
      return pr ? `${await serverBase()}/overlay-host/?t=${pr.token}` : null;
    },

    // Loads an item for its settings without starting it; its run record keeps what is set.
    open: (id: string) =>
      queue(id, async (): Promise<LoadedItem> => {
        const item = await fetchItem(id);
        loaded.set(id, item);
        makeRun(item);
        save();
        changed();
        return item;
      }),
    start: (id: string, scenes?: string[]) => queue(id, () => start(id, scenes)),
    use: (id: string) =>
      queue(id, async () => {
        if (runs[id]) {
          runs[id].scenes = [];
          runs[id].roleScenes = {};
        }
        await start(id);
        const item = loaded.get(id);
        const s = statuses.get(id);
        if (item && s?.phase === "running") deps.notify?.(noticeOf(item.name, item.kind === "theme", s));
      }),
    stop: (id: string) => queue(id, () => stopNow(id)),
    remove: (id: string) =>
      queue(id, async () => {
        await stopNow(id);
        const run = runs[id];
        if (!run) return;
        for (const p of Object.values(run.pieces)) for (const f of Object.values(p.images)) await deps.media.remove(f).catch(() => undefined);
        delete runs[id];
        loaded.delete(id);
        statuses.delete(id);
        save();
        changed();
      }),
    async stopAll(): Promise<void> {
      await Promise.all(running().map((id) => queue(id, () => stopNow(id))));
      await deps.clear().catch(() => undefined);
      lastFeed = null;
    },

    // Stores the change at once; one republish of the piece carries every change made meanwhile.
    update(id: string, key: string, change: PieceChange): Promise<void> {
      const pr = runs[id]?.pieces[key];
      if (!pr) return Promise.resolve();
      if (change.values) pr.values = { ...pr.values, ...change.values };
      if (change.unset) pr.values = Object.fromEntries(Object.entries(pr.values).filter(([k]) => !change.unset!.includes(k)));
      if (change.images) pr.images = { ...pr.images, ...change.images };
      if (change.placement) pr.placement = placementOf({ ...pr.placement, ...change.placement });
      save();
      changed();
      if (change.values || change.unset || change.images) lookChanged(id);
      const mark = `${id}\n${key}`;
      if (pending.has(mark)) return queues.get(id) ?? Promise.resolve();
      pending.add(mark);
      return queue(id, async () => {
        pending.delete(mark);
        const run = runs[id];
        const piece = loaded.get(id)?.pieces.find((p) => p.key === key);
        if (!run?.running || !piece) return;
        await publishPiece(run, piece).catch((e) => setStatus(id, { phase: "error", error: message(e) ?? t.notStarted }));
      });
    },
    setPicture: (id: string, key: string, variable: string, file: string | null) =>
      queue(id, async () => {
        const pr = runs[id]?.pieces[key];
        if (!pr) return;
        const old = pr.images[variable];
        if (file === null) delete pr.images[variable];
        else pr.images[variable] = file;
        save();
        lookChanged(id);
        if (old && old !== file) await deps.media.remove(old).catch(() => undefined);
        const piece = loaded.get(id)?.pieces.find((p) => p.key === key);
        if (runs[id].running && piece) await publishPiece(runs[id], piece).catch((e) => setStatus(id, { phase: "error", error: message(e) ?? t.notStarted }));
      }),
    setPerformance: (id: string, choice: PerfChoice) =>
      queue(id, async () => {
        const run = runs[id];
        if (!run) return;
        run.perf = choice;
        save();
        if (!run.running) return;
        await publishAll(id);
        if (!deps.obsConnected()) return;
        const level = levelOf(choice, deps.tier());
        for (const p of Object.values(run.pieces)) {
          if (!p.inputName) continue;
          await deps.obs("SetInputSettings", { inputName: p.inputName, inputSettings: { fps_custom: true, fps: perfOf(level).fps, shutdown: sleepsHidden(level) }, overlay: true }).catch(() => undefined);
        }
      }),
    setScenes: (id: string, scenes: string[] | Partial<Record<Role, string[]>>) =>
      queue(id, async () => {
        const run = runs[id];
        if (!run) return;
        if (Array.isArray(scenes)) run.scenes = scenes;
        else run.roleScenes = scenes;
        save();
        if (!run.running) return;
        const names = Object.values(run.pieces).map((p) => p.inputName).filter((n): n is string => n !== null);
        if (deps.obsConnected()) await takeOut(deps.obs, names, []);
        for (const p of Object.values(run.pieces)) p.inputName = null;
        await intoObs(id);
      }),
    setWidgetStyle: (id: string, kind: string, choice: string) =>
      queue(id, async () => {
        const run = runs[id];
        if (!run) return;
        run.widgetStyles = { ...run.widgetStyles, [kind]: choice };
        save();
        await publishAll(id);
      }),
    restyleRunning: () => Promise.all(running().filter((id) => runs[id].kind !== "widget").map((id) => queue(id, () => publishAll(id)))).then(() => undefined),
    resendSounds: () => Promise.all(running().filter((id) => { const i = loaded.get(id); return i !== undefined && docHasSounds(i); }).map((id) => queue(id, () => publishAll(id)))).then(() => undefined),
    syncObs: () => Promise.all(running().map((id) => queue(id, () => intoObs(id)))).then(() => undefined),

    refresh: (id: string) =>
      queue(id, async () => {
        const run = runs[id];
        if (!run?.running) return;
        // A run still waiting for the service is started again.
        if (statuses.get(id)?.phase === "error") return start(id);
        let item: LoadedItem;
        try {
          item = await fetchItem(id);
        } catch (e) {
          const status = statusOf(e);
          if (status === 404 || status === 403) {
            const name = loaded.get(id)?.name ?? run.name;
            await stopNow(id);
            setStatus(id, { phase: "error", error: t.gone(name) });
            deps.notify?.({ title: t.gone(name), text: "" });
          }
          return;
        }
        const before = loaded.get(id);
        if (before && JSON.stringify(before.pieces) === JSON.stringify(item.pieces)) return;
        loaded.set(id, item);
        makeRun(item);
        save();
        await dropGone(id, item);
        await publishAll(id);
        await intoObs(id);
      }),
    refreshRunning: () => Promise.all(running().map((id) => api.refresh(id))).then(() => undefined),
    restore: () => Promise.all(running().map((id) => queue(id, () => start(id)))).then(() => undefined),

    // Sends the feed when some item runs and it says something new.
    async sendLive(feed: LiveFeed): Promise<void> {
      if (running().length === 0) return;
      await sendLiveNow(feed);
    },
  };
  return api;
}

export type Runtime = ReturnType<typeof createRuntime>;
