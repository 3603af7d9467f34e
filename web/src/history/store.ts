// The page's copy of the stream history: read from "hx.streams.v1" once, written back on every
// change, and shared by the recorder, Home and the plugin push. Another window's change to the
// key is read in again. `set` answers whether the storage took the change (the page's copy takes
// it either way).
import { useSyncExternalStore } from "react";
import { emptyStreams, readStreams, STREAMS_KEY, writeStreams, type StreamsFile } from "./records";

export type StreamsStore = {
  get(): StreamsFile;
  set(next: StreamsFile): boolean;
  subscribe(listener: () => void): () => void;
};

export function createStreamsStore(storage: Pick<Storage, "getItem" | "setItem"> | null): StreamsStore {
  let current: StreamsFile | null = null;
  const listeners = new Set<() => void>();
  const get = () => (current ??= storage === null ? emptyStreams() : readStreams(storage));
  return {
    get,
    set(next) {
      if (next === get()) return true;
      current = next;
      const written = storage === null || writeStreams(storage, next);
      for (const l of [...listeners]) l();
      return written;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

let shared: StreamsStore | null = null;
export function streamsStore(): StreamsStore {
  if (shared === null) {
    const storage = typeof localStorage === "undefined" ? null : localStorage;
    const store = createStreamsStore(storage);
    shared = store;
    if (typeof window !== "undefined" && storage !== null)
      window.addEventListener("storage", (e) => {
        if (e.key === STREAMS_KEY || e.key === null) store.set(readStreams(storage));
      });
  }
  return shared;
}

export function useStreams(store: StreamsStore = streamsStore()): StreamsFile {
  return useSyncExternalStore(store.subscribe, store.get);
}

// For tests: a fresh page.
export function resetStreamsForTests(): void {
  shared = null;
}
