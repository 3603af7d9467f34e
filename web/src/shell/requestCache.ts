// The keyed request cache the screens read the core through: one entry per key with the last
// answer, the last error, the time of the last answer and the request in flight. A key that is
// shown loads when it has no entry, or when its answer is older than its freshness and nothing is
// in flight; a failure keeps the old answer. While a key of a keep group loads, the group's last
// answer stays shown. Every component that shows a key is drawn again when its entry changes.
import { useEffect, useSyncExternalStore } from "react";

export const DEFAULT_FRESH_MS = 30_000;

type Entry = {
  data: unknown;
  hasData: boolean;
  error: unknown;
  at: number; // ms of the last answer; 0: none yet
  inFlight: Promise<void> | null;
  stale: boolean;
};

export type CachedRead<T> = {
  data: T | undefined;
  error: unknown;
  loading: boolean; // nothing to show yet, a request on its way
  refreshing: boolean; // something shown, a newer answer on its way
  reload: () => void;
};

export type RequestCache = {
  // Starts the key's request when it is due; `keep` names its keep group.
  read: (key: string, loader: () => Promise<unknown>, freshMs?: number, keep?: string) => void;
  // The key's read as it stands now.
  view: <T>(key: string, keep?: string) => Omit<CachedRead<T>, "reload">;
  // Marks the key stale and asks again at once.
  reload: (key: string, loader: () => Promise<unknown>, keep?: string) => void;
  // Removes every entry whose key begins with the prefix; what is shown loads again.
  drop: (prefix: string) => void;
  subscribe: (listener: () => void) => () => void;
  version: () => number;
};

export function createRequestCache(now: () => number = Date.now): RequestCache {
  const entries = new Map<string, Entry>();
  const kept = new Map<string, unknown>(); // a keep group's last answer
  const listeners = new Set<() => void>();
  let version = 0;
  const changed = () => {
    version++;
    for (const l of [...listeners]) l();
  };
  const start = (key: string, loader: () => Promise<unknown>, keep?: string) => {
    const entry: Entry = entries.get(key) ?? { data: undefined, hasData: false, error: undefined, at: 0, inFlight: null, stale: false };
    entries.set(key, entry);
    const flight: Promise<void> = Promise.resolve()
      .then(loader)
      .then(
        (data) => {
          if (entries.get(key) !== entry) return;
          Object.assign(entry, { data, hasData: true, error: undefined, at: now(), stale: false });
          if (keep !== undefined) kept.set(keep, data);
        },
        (error: unknown) => {
          if (entries.get(key) !== entry) return;
          Object.assign(entry, { error, at: now(), stale: false });
        },
      )
      .finally(() => {
        if (entry.inFlight === flight) entry.inFlight = null;
        changed();
      });
    entry.inFlight = flight;
    changed();
  };
  return {
    read(key, loader, freshMs = DEFAULT_FRESH_MS, keep) {
      const e = entries.get(key);
      if (e === undefined) return start(key, loader, keep);
      if (e.inFlight === null && (e.stale || now() - e.at >= freshMs)) start(key, loader, keep);
    },
    view<T>(key: string, keep?: string) {
      const e = entries.get(key);
      const inFlight = e?.inFlight != null || e === undefined;
      if (e?.hasData) return { data: e.data as T, error: e.error, loading: false, refreshing: inFlight };
      if (keep !== undefined && kept.has(keep) && inFlight)
        return { data: kept.get(keep) as T, error: undefined, loading: false, refreshing: true };
      return { data: undefined, error: e?.error, loading: inFlight, refreshing: false };
    },
    reload(key, loader, keep) {
      const e = entries.get(key);
      if (e !== undefined) e.stale = true;
      if (e?.inFlight == null) start(key, loader, keep);
    },
    drop(prefix) {
      let any = false;
      for (const key of [...entries.keys()]) if (key.startsWith(prefix)) { entries.delete(key); any = true; }
      if (any) changed();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    version: () => version,
  };
}

// The page shell's one cache.
export const requestCache = createRequestCache();
export const dropCachedReads = (prefix: string): void => requestCache.drop(prefix);

// Reads a key through the cache (null: nothing to read); asks again whenever it is drawn while stale.
export function useCachedRead<T>(key: string | null, loader: () => Promise<T>, opts: { freshMs?: number; keep?: string } = {}, cache: RequestCache = requestCache): CachedRead<T> {
  useSyncExternalStore(cache.subscribe, cache.version);
  useEffect(() => {
    if (key !== null) cache.read(key, loader, opts.freshMs, opts.keep);
  });
  if (key === null) return { data: undefined, error: undefined, loading: false, refreshing: false, reload: () => undefined };
  return { ...cache.view<T>(key, opts.keep), reload: () => cache.reload(key, loader, opts.keep) };
}
