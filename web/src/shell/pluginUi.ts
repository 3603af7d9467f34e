// The web UI's copy of the plugins' interface surfaces: "{plugin}|{target}" → the surface as the
// core sent it. Events are applied as they come; the snapshot a page asks for at its start only
// seeds what no event has brought yet, so a late snapshot never undoes a newer event.
export type PluginUiEntry = { plugin: string; target: string; tree: unknown; meta: Record<string, unknown> };

export type InterfaceMap = {
  // One "plugin://ui" payload: a null tree removes the entry, any other stores or replaces it.
  apply: (payload: unknown) => void;
  // The answer of plugin_ui_snapshot: entries with a tree whose key is not present yet.
  seed: (entries: unknown) => void;
  // Forgets the entries of a plugin that left the store.
  dropPlugin: (plugin: string) => void;
  // Forgets one entry ahead of the core (a dialog that finished); true when there was one.
  remove: (key: string) => boolean;
  entries: () => ReadonlyMap<string, PluginUiEntry>;
};

const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export const uiKey = (plugin: string, target: string): string => `${plugin}|${target}`;

// `only`: a plugin window's map keeps the surfaces of its own plugin only.
export function createInterfaceMap(only?: string): InterfaceMap {
  const map = new Map<string, PluginUiEntry>();
  const read = (payload: unknown) => {
    const e = record(payload);
    if (e === null || typeof e.plugin !== "string" || typeof e.target !== "string") return null;
    if (only !== undefined && e.plugin !== only) return null;
    return { key: uiKey(e.plugin, e.target), plugin: e.plugin, target: e.target, tree: e.tree, meta: record(e.meta) ?? {} };
  };
  return {
    apply(payload) {
      const e = read(payload);
      if (e === null) return;
      if (e.tree === null || e.tree === undefined) map.delete(e.key);
      else map.set(e.key, { plugin: e.plugin, target: e.target, tree: e.tree, meta: e.meta });
    },
    seed(entries) {
      if (!Array.isArray(entries)) return;
      for (const item of entries) {
        const e = read(item);
        if (e === null || e.tree === null || e.tree === undefined || map.has(e.key)) continue;
        map.set(e.key, { plugin: e.plugin, target: e.target, tree: e.tree, meta: e.meta });
      }
    },
    dropPlugin(plugin) {
      for (const [key, e] of map) if (e.plugin === plugin) map.delete(key);
    },
    remove: (key) => map.delete(key),
    entries: () => map,
  };
}
