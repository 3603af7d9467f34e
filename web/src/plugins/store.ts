// The shared plugin store of the web UI: the plugins, broken folders and plugins folder that
// plugin_list answers, and each plugin's console lines (the newest 2000, ordered by `seq`).
// refresh, upsert and remove change it; console lines are merged from "plugin://log" batches and
// from plugin_console answers. Pages read it with `usePluginStore`.
import { useSyncExternalStore } from "react";
import { nativeApi } from "../native";

export type PermissionRow = { id: string; title: string; description: string; sensitive: boolean; granted: boolean; optional: boolean };
export type PluginSource = { listingId: string; version: string; publisher: string; verified: boolean; installedAt: number };
export type PluginStatus = "disabled" | "running" | "error" | "needsApproval" | "library";
export type PluginInfo = {
  id: string;
  name: string;
  version: string;
  author: string | null;
  description: string | null;
  homepage: string | null;
  dir: string;
  main: string;
  enabled: boolean;
  status: PluginStatus;
  error: string | null;
  permissions: PermissionRow[];
  stats: Record<string, unknown>;
  usage: Record<string, unknown>;
  loadedAt: number | null;
  files: { path: string; size: number }[];
  source: PluginSource | null;
};
export type BrokenFolder = { dir: string; folder: string; error: string };
export type ConsoleEntry = { seq: number; [key: string]: unknown };

export type PluginStoreState = {
  plugins: PluginInfo[];
  broken: BrokenFolder[];
  dir: string;
  loaded: boolean;
  error: string | null;
};

export const CONSOLE_KEPT = 2000;
const NO_LINES: readonly ConsoleEntry[] = [];
const READ_FAILED = "Couldn't read the plugins.";

const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export function isPluginInfo(v: unknown): v is PluginInfo {
  const p = record(v);
  return p !== null && typeof p.id === "string" && typeof p.name === "string" && typeof p.status === "string" && Array.isArray(p.permissions);
}

// Lines merged into what is held: appended when they come after the last one, otherwise lines
// already held (by `seq`) are dropped and the whole is sorted; the newest `CONSOLE_KEPT` stay.
export function mergeConsole(held: readonly ConsoleEntry[], incoming: readonly unknown[]): ConsoleEntry[] {
  const fresh = incoming.filter((e): e is ConsoleEntry => typeof record(e)?.seq === "number");
  if (fresh.length === 0) return held.slice();
  let out: ConsoleEntry[];
  const last = held.length > 0 ? held[held.length - 1].seq : -Infinity;
  if (fresh.every((e, i) => e.seq > (i === 0 ? last : fresh[i - 1].seq))) {
    out = [...held, ...fresh];
  } else {
    const seen = new Set(held.map((e) => e.seq));
    const added: ConsoleEntry[] = [];
    for (const e of fresh) if (!seen.has(e.seq)) { seen.add(e.seq); added.push(e); }
    out = [...held, ...added].sort((a, b) => a.seq - b.seq);
  }
  return out.length > CONSOLE_KEPT ? out.slice(out.length - CONSOLE_KEPT) : out;
}

export type PluginStore = {
  state: () => PluginStoreState;
  logs: (id: string) => readonly ConsoleEntry[];
  consoles: () => ReadonlyMap<string, readonly ConsoleEntry[]>;
  subscribe: (listener: () => void) => () => void;
  refresh: () => Promise<void>;
  upsert: (info: PluginInfo) => void;
  remove: (id: string) => void;
  // Told the id of every plugin `remove` drops (the shell forgets its interface surfaces).
  onRemoved: (listener: (id: string) => void) => () => void;
  clearConsole: (id: string) => void;
  applyLogs: (events: readonly unknown[]) => void;
  loadConsole: (id: string) => Promise<void>;
};

export type StoreCommands = { list: () => Promise<unknown>; console: (id: string) => Promise<unknown> };

export function createPluginStore(commands: StoreCommands): PluginStore {
  let state: PluginStoreState = { plugins: [], broken: [], dir: "", loaded: false, error: null };
  let heldText = "";
  const logs = new Map<string, ConsoleEntry[]>();
  const listeners = new Set<() => void>();
  const removedListeners = new Set<(id: string) => void>();
  const changed = () => listeners.forEach((l) => l());
  const set = (next: Partial<PluginStoreState>) => {
    state = { ...state, ...next };
    changed();
  };
  return {
    state: () => state,
    logs: (id) => logs.get(id) ?? NO_LINES,
    consoles: () => logs,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    refresh: async () => {
      try {
        const answer = record(await commands.list());
        const plugins = Array.isArray(answer?.plugins) ? answer.plugins.filter(isPluginInfo) : [];
        const broken = Array.isArray(answer?.broken) ? (answer.broken as BrokenFolder[]) : [];
        const dir = typeof answer?.dir === "string" ? answer.dir : "";
        const text = JSON.stringify([plugins, broken, dir]);
        if (state.loaded && state.error === null && text === heldText) return;
        heldText = text;
        set({ plugins, broken, dir, loaded: true, error: null });
      } catch (error) {
        set({ loaded: true, error: typeof error === "string" && error.trim() !== "" ? error : READ_FAILED });
      }
    },
    upsert: (info) => {
      const at = state.plugins.findIndex((p) => p.id === info.id);
      set({ plugins: at < 0 ? [...state.plugins, info] : state.plugins.map((p, i) => (i === at ? info : p)) });
    },
    remove: (id) => {
      logs.delete(id);
      removedListeners.forEach((l) => l(id));
      set({ plugins: state.plugins.filter((p) => p.id !== id) });
    },
    onRemoved: (l) => {
      removedListeners.add(l);
      return () => removedListeners.delete(l);
    },
    clearConsole: (id) => {
      logs.set(id, []);
      changed();
    },
    applyLogs: (events) => {
      // A batch's lines are merged once per plugin (after its last clearing), so a plugin that
      // prints thousands of lines between two batches costs one merge, not one per line.
      const batch = new Map<string, { base: readonly ConsoleEntry[]; lines: unknown[] }>();
      for (const item of events) {
        const e = record(item);
        if (e === null || typeof e.plugin !== "string") continue;
        if (e.cleared === true) batch.set(e.plugin, { base: [], lines: [] });
        else if (e.entry !== undefined) {
          let held = batch.get(e.plugin);
          if (held === undefined) batch.set(e.plugin, (held = { base: logs.get(e.plugin) ?? [], lines: [] }));
          held.lines.push(e.entry);
        }
      }
      for (const [id, { base, lines }] of batch) logs.set(id, mergeConsole(base, lines));
      if (batch.size > 0) changed();
    },
    loadConsole: async (id) => {
      const answer = await commands.console(id);
      if (!Array.isArray(answer)) return;
      logs.set(id, mergeConsole(logs.get(id) ?? [], answer));
      changed();
    },
  };
}

let shared: PluginStore | null = null;

// The one store of the main window, made on first use with the native commands.
export function pluginStore(): PluginStore {
  shared ??= createPluginStore({ list: () => nativeApi.pluginList(), console: (id) => nativeApi.pluginConsole(id) });
  return shared;
}

export function usePluginStore(store: PluginStore = pluginStore()): PluginStoreState {
  return useSyncExternalStore(store.subscribe, store.state);
}
