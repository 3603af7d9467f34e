// The streamer's layout of plugin places, kept under "hx.pluginLayout.v1": the plugin page groups
// folded in the sidebar (`closed`, by plugin id) and the order of the Dashboard sections
// (`sections`; empty is the default order). What it reads back is checked, so a damaged value
// gives the defaults, never a fault.
import { useSyncExternalStore } from "react";

export const LAYOUT_KEY = "hx.pluginLayout.v1";
const MAX_KEY = 200;
const MAX_SECTIONS = 200;

export type PluginLayout = { closed: Readonly<Record<string, true>>; sections: readonly string[] };
type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

export function readLayout(raw: string | null): PluginLayout {
  let value: unknown = null;
  try {
    value = JSON.parse(raw ?? "null");
  } catch {
    value = null;
  }
  const body = typeof value === "object" && value !== null ? (value as Record<string, unknown>).state : null;
  const state = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
  const closed: Record<string, true> = {};
  if (typeof state.closed === "object" && state.closed !== null && !Array.isArray(state.closed)) {
    for (const [k, v] of Object.entries(state.closed)) if (v === true && k.length <= MAX_KEY) closed[k] = true;
  }
  const sections: string[] = [];
  for (const k of Array.isArray(state.sections) ? state.sections : []) {
    if (sections.length >= MAX_SECTIONS) break;
    if (typeof k === "string" && k.length <= MAX_KEY && k.includes("|") && !sections.includes(k)) sections.push(k);
  }
  return { closed, sections };
}

export type LayoutStore = {
  get: () => PluginLayout;
  setSections: (keys: readonly string[]) => void;
  setClosed: (plugin: string, closed: boolean) => void;
  subscribe: (listener: () => void) => () => void;
};

export function createLayoutStore(storage: Storage | null): LayoutStore {
  let layout = readLayout(storage?.getItem(LAYOUT_KEY) ?? null);
  const listeners = new Set<() => void>();
  const save = (next: PluginLayout) => {
    layout = readLayout(JSON.stringify({ state: next, version: 1 }));
    try {
      storage?.setItem(LAYOUT_KEY, JSON.stringify({ state: layout, version: 1 }));
    } catch {
      // A full or refused storage keeps the layout for this page only.
    }
    for (const l of [...listeners]) l();
  };
  return {
    get: () => layout,
    setSections: (keys) => save({ ...layout, sections: [...keys] }),
    setClosed: (plugin, closed) => {
      const next = { ...layout.closed };
      if (closed) next[plugin] = true;
      else delete next[plugin];
      save({ ...layout, closed: next });
    },
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

let shared: LayoutStore | null = null;
export function pluginLayout(): LayoutStore {
  shared ??= createLayoutStore(typeof localStorage === "undefined" ? null : localStorage);
  return shared;
}

export function usePluginLayout(store: LayoutStore = pluginLayout()): PluginLayout {
  return useSyncExternalStore(store.subscribe, store.get);
}
