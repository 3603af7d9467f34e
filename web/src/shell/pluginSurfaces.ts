// The plugins' interface surfaces as the screens read them: the running frame's plugin wiring
// keeps them from "plugin://ui"; a screen draws again when they change.
import { useSyncExternalStore } from "react";
import type { PluginUiEntry, PluginWiring } from "./pluginWiring";
import { createInterfaceMap } from "./pluginUi";

type Source = Pick<PluginWiring, "ui" | "onUi" | "forgetUi">;
let source: Source | null = null;
let unlisten: (() => void) | null = null;
let version = 0;
const listeners = new Set<() => void>();
const changed = () => {
  version++;
  for (const l of [...listeners]) l();
};

export function setSurfaceSource(next: Source | null): void {
  unlisten?.();
  unlisten = null;
  source = next;
  if (next !== null) unlisten = next.onUi(changed);
  changed();
}

export const forgetSurface = (key: string): void => source?.forgetUi(key);

export const pluginSurfaces = (): PluginUiEntry[] => [...(source?.ui().values() ?? [])];

export function usePluginSurfaces(): PluginUiEntry[] {
  useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => version,
  );
  return pluginSurfaces();
}

// A window without the frame's plugin wiring (the chat pop-out) follows the surfaces itself:
// "plugin://ui" as it comes, and plugin_ui_snapshot for what came before it listened.
export function followSurfaces(
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>,
  snapshot: () => Promise<unknown>,
): () => void {
  const map = createInterfaceMap();
  const listeners = new Set<() => void>();
  const tell = () => {
    for (const l of [...listeners]) l();
  };
  let live = true;
  let unlisten: (() => void) | null = null;
  setSurfaceSource({
    ui: () => map.entries(),
    onUi: (l) => (listeners.add(l), () => listeners.delete(l)),
    forgetUi: (key) => void (map.remove(key) && tell()),
  });
  void listen("plugin://ui", (p) => {
    map.apply(p);
    tell();
  }).then((end) => {
    if (!live) return end();
    unlisten = end;
    return snapshot().then((entries) => {
      if (!live) return;
      map.seed(entries);
      tell();
    });
  }).catch(() => undefined);
  return () => {
    live = false;
    unlisten?.();
    setSurfaceSource(null);
  };
}
