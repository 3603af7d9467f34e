// The plugins' interface surfaces as the screens read them: the running frame's plugin wiring
// keeps them from "plugin://ui"; a screen draws again when they change.
import { useSyncExternalStore } from "react";
import type { PluginUiEntry, PluginWiring } from "./pluginWiring";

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
