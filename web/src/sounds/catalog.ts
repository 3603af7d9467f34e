// `SoundCatalog`: the pages' client of the maker's sound catalogue over the service client. It
// checks every item and category it gets (an item shown can always be previewed and got), keeps
// the browsing state (view, search, pages, the newest request), follows each download's progress
// from "sounds://progress" and gets a catalogue sound into the library.
import { useSyncExternalStore } from "react";
import { ServiceError, type ServiceClient } from "../native/service";
import { catalogLibraryId, CONTROL_OR_FORMAT, cut, isSoundExtension, soundFileName } from "./names";
import { isFileEntry, type FileEntry, type LibraryPlayer, type SoundLibrary } from "./library";
import { isSourceUrl, PEAK_COUNT, type SoundRecord } from "./records";
import { sentenceOf } from "./player";
import { strings } from "./strings";

export const CATALOG_PAGE_SIZE = 24;
export const SEARCH_MAX_CHARS = 64;
// What the core's download accepts: an id of at most 200 UTF-8 bytes, a path id of at most 600.
const MAX_ID_BYTES = 200;
const MAX_PATH_ID_BYTES = 600;

export type CatalogSound = { id: string; name: string; color: string | null; format: string; audioPath: string; sourceUrl: string };
export type CatalogCategory = { id: string; name: string };
export type CatalogView = { kind: "trending" | "best" | "recent" } | { kind: "category"; id: string };
export const CATALOG_VIEWS = [
  { kind: "trending", label: "Trending" },
  { kind: "best", label: "Best of all time" },
  { kind: "recent", label: "Recent" },
] as const;
export const sameView = (a: CatalogView, b: CatalogView): boolean =>
  a.kind === b.kind && (a.kind !== "category" || (b.kind === "category" && a.id === b.id));

export type DownloadState =
  | { phase: "downloading"; received: number; total: number | null }
  | { phase: "saving" }
  | { phase: "failed"; message: string };

export type CatalogState = {
  view: CatalogView;
  query: string;
  items: CatalogSound[];
  nextOffset: number | null;
  status: "idle" | "loading" | "loading-more" | "error";
  error: string | null;
  loaded: boolean;
  categories: CatalogCategory[];
  downloads: Record<string, DownloadState>;
};

const obj = (v: unknown): Record<string, unknown> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const utf8Bytes = (s: string): number => new TextEncoder().encode(s).length;
const chars = (s: string): string[] => [...s];

// A catalogue text: control and format characters become spaces, white space runs one space.
function catalogName(v: unknown, max: number): string | null {
  if (typeof v !== "string") return null;
  const name = cut(v.replace(CONTROL_OR_FORMAT, " ").replace(/\s+/gu, " ").trim(), max).trim();
  return name === "" ? null : name;
}

const AUDIO_PATH = /^\/api\/v1\/sounds\/([^/?#\\]{1,600})\/audio$/u;
function audioPathOf(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const m = AUDIO_PATH.exec(v);
  // The core also refuses "..", control bytes and an id over 600 bytes: such an item couldn't be got.
  if (m === null || m[1].includes("..") || /[\u0000-\u001f\u007f]/.test(m[1]) || utf8Bytes(m[1]) > MAX_PATH_ID_BYTES) return null;
  return v;
}

export function checkCatalogSound(v: unknown): CatalogSound | null {
  const o = obj(v);
  if (o === null || typeof o.id !== "string") return null;
  const id = o.id;
  const n = chars(id).length;
  if (n < 1 || n > 150 || !/^[\p{L}\p{N}_-]+$/u.test(id) || utf8Bytes(id) > MAX_ID_BYTES) return null;
  const name = catalogName(o.name, 100);
  const audioPath = audioPathOf(o.audioPath);
  if (name === null || audioPath === null || !isSourceUrl(o.sourceUrl)) return null;
  const color = typeof o.color === "string" && /^#[0-9a-fA-F]{6}$/.test(o.color) ? o.color.toUpperCase() : null;
  const format = typeof o.format === "string" && isSoundExtension(o.format.toLowerCase()) ? o.format.toLowerCase() : "mp3";
  return { id, name, color, format, audioPath, sourceUrl: o.sourceUrl };
}

export function checkCatalogItems(list: unknown): CatalogSound[] {
  const out: CatalogSound[] = [];
  for (const item of Array.isArray(list) ? list : []) {
    const s = checkCatalogSound(item);
    if (s !== null && !out.some((x) => x.id === s.id)) out.push(s);
  }
  return out;
}

export function checkCategories(list: unknown): CatalogCategory[] {
  const out: CatalogCategory[] = [];
  for (const item of Array.isArray(list) ? list : []) {
    const o = obj(item);
    const name = catalogName(o?.name, 40);
    if (o === null || typeof o.id !== "string" || !/^[a-z0-9_-]{1,40}$/.test(o.id) || name === null || out.some((c) => c.id === o.id)) continue;
    out.push({ id: o.id, name });
  }
  return out;
}

export function catalogListPath(view: CatalogView, query: string, offset: number): string {
  const params = new URLSearchParams();
  const q = query.trim();
  if (q !== "") params.set("q", chars(q).slice(0, SEARCH_MAX_CHARS).join(""));
  else if (view.kind === "category") params.set("category", view.id);
  else params.set("sort", view.kind);
  params.set("limit", String(CATALOG_PAGE_SIZE));
  if (offset !== 0) params.set("offset", String(offset));
  return `/api/v1/sounds?${params.toString()}`;
}

export function catalogErrorText(failure: unknown): string {
  if (failure instanceof ServiceError) {
    if (failure.offline) return strings.offline;
    if (failure.code === "sound_source_unavailable") return strings.catalogDown;
    if (failure.code === "rate_limited") return strings.rateLimited;
    return failure.message.trim() !== "" ? failure.message : strings.catalogUnreadable;
  }
  return sentenceOf(failure) ?? strings.catalogUnreadable;
}

export function downloadPercent(d: DownloadState): number | null {
  if (d.phase === "saving") return 100;
  if (d.phase === "downloading" && d.total !== null) return Math.min(100, Math.max(0, Math.round((d.received / d.total) * 100)));
  return null;
}

export function downloadText(d: DownloadState, size: (bytes: number) => string): string {
  if (d.phase !== "downloading") return "";
  if (d.received === 0) return d.total === null ? "" : size(d.total);
  return d.total === null ? size(d.received) : `${size(d.received)} of ${size(d.total)}`;
}

export type CatalogDeps = {
  service: ServiceClient;
  library: SoundLibrary;
  player: () => Pick<LibraryPlayer, "reanalyseSound">;
  download: (id: string, path: string, file: string) => Promise<unknown>;
  soundRemove: (file: string) => Promise<unknown>;
  now: () => number;
};

const positive = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) && v > 0 ? v : null);

export type SoundCatalog = ReturnType<typeof createSoundCatalog>;

export function createSoundCatalog(deps: CatalogDeps) {
  let state: CatalogState = {
    view: { kind: "trending" }, query: "", items: [], nextOffset: null, status: "idle", error: null, loaded: false, categories: [], downloads: {},
  };
  let requests = 0;
  let categoriesLoading = false;
  const listeners = new Set<() => void>();
  const set = (patch: Partial<CatalogState>) => {
    state = { ...state, ...patch };
    listeners.forEach((l) => l());
  };
  const setDownload = (id: string, d: DownloadState | null) => {
    const { [id]: _old, ...rest } = state.downloads;
    set({ downloads: d === null ? rest : { ...rest, [id]: d } });
  };

  async function load(): Promise<void> {
    const mine = ++requests;
    set({ status: "loading", error: null });
    try {
      const answer = obj(await deps.service.get(catalogListPath(state.view, state.query, 0)));
      if (mine !== requests) return;
      set({ items: checkCatalogItems(answer?.items), nextOffset: positive(answer?.nextOffset), status: "idle", loaded: true });
    } catch (e) {
      if (mine !== requests) return;
      set({ status: "error", error: catalogErrorText(e), items: [], nextOffset: null, loaded: false });
    }
  }

  async function loadMore(): Promise<void> {
    const offset = state.nextOffset;
    if (offset === null || state.status === "loading" || state.status === "loading-more") return;
    const mine = ++requests;
    set({ status: "loading-more", error: null });
    try {
      const answer = obj(await deps.service.get(catalogListPath(state.view, state.query, offset)));
      if (mine !== requests) return;
      const fresh = checkCatalogItems(answer?.items).filter((s) => !state.items.some((x) => x.id === s.id));
      set({ items: [...state.items, ...fresh], nextOffset: positive(answer?.nextOffset), status: "idle", loaded: true });
    } catch (e) {
      if (mine !== requests) return;
      set({ status: "error", error: catalogErrorText(e) });
    }
  }

  async function loadCategories(): Promise<void> {
    if (state.categories.length > 0 || categoriesLoading) return;
    categoriesLoading = true;
    try {
      set({ categories: checkCategories(obj(await deps.service.get("/api/v1/sounds/categories"))?.items) });
    } catch {
      // the views without categories still work
    } finally {
      categoriesLoading = false;
    }
  }

  function progress(id: string, received: unknown, total: unknown): void {
    const d = state.downloads[id];
    if (d?.phase !== "downloading") return;
    const nextTotal = typeof total === "number" && Number.isFinite(total) && total > 0 ? total : d.total;
    const got = typeof received === "number" && Number.isFinite(received) ? received : 0;
    setDownload(id, { phase: "downloading", total: nextTotal, received: Math.max(d.received, nextTotal === null ? got : Math.min(got, nextTotal)) });
  }

  const existing = (item: CatalogSound): SoundRecord | null => {
    const libId = catalogLibraryId(item.id);
    return deps.library.get().sounds.find((r) => r.origin?.id === item.id || r.id === libId) ?? null;
  };

  async function get(item: CatalogSound): Promise<SoundRecord | null> {
    const have = existing(item);
    if (have !== null) return have;
    const d = state.downloads[item.id];
    if (d?.phase === "downloading" || d?.phase === "saving") return null;
    setDownload(item.id, { phase: "downloading", received: 0, total: null });
    const release = deps.library.busy();
    try {
      const entry: unknown = await deps.download(item.id, item.audioPath, soundFileName(item.name, item.format));
      if (!isFileEntry(entry)) throw new Error(strings.noFileEntry);
      setDownload(item.id, { phase: "saving" });
      const libId = catalogLibraryId(item.id);
      let analysis: Awaited<ReturnType<LibraryPlayer["reanalyseSound"]>>;
      try {
        analysis = await deps.player().reanalyseSound({ id: libId, file: entry.file });
      } catch {
        await deps.soundRemove(entry.file).catch(() => undefined);
        throw new Error(strings.notAdded);
      }
      const record = newDownload(item, libId, entry, analysis, state.view);
      deps.library.add(record);
      setDownload(item.id, null);
      return deps.library.get().sounds.find((r) => r.id === libId) ?? record;
    } catch (e) {
      setDownload(item.id, { phase: "failed", message: catalogErrorText(e) });
      return null;
    } finally {
      release();
    }
  }

  function newDownload(item: CatalogSound, id: string, entry: FileEntry, a: { durationSec: number; peaks: number[] }, view: CatalogView): SoundRecord {
    return {
      id, name: cut(item.name, 60), source: "download", file: entry.file, origin: { kind: "myinstants", id: item.id, url: item.sourceUrl },
      category: view.kind === "category" && view.id === "music" ? "music" : "memes", durationSec: a.durationSec, bytes: entry.bytes,
      peaks: a.peaks.length === PEAK_COUNT ? a.peaks : new Array<number>(PEAK_COUNT).fill(0), favorite: false, volume: 100, startSec: 0,
      endSec: 0, fadeInMs: 0, fadeOutMs: 0, loop: false, tags: [], plays: 0, addedAt: deps.now(),
    };
  }

  return {
    snapshot: () => state,
    subscribe: (l: () => void): (() => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    setView: (view: CatalogView) => set({ view, query: "" }),
    setQuery: (query: string) => set({ query }),
    load,
    loadMore,
    loadCategories,
    progress,
    get,
    dismissFailure(id: string): void {
      if (state.downloads[id]?.phase === "failed") setDownload(id, null);
    },
  };
}

export const useSoundCatalog = (catalog: SoundCatalog): CatalogState => useSyncExternalStore(catalog.subscribe, catalog.snapshot);
