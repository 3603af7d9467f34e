// The page of a plugin window ("plugin__{id}__{key}"): a store of its own plugin's surfaces, the
// window's surface drawn under a title bar (pin, minimise, close). The window is shown once the
// first tree is drawn, and closes itself when that surface goes away.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { nativeApi } from "../../native";
import { listen } from "../../native/bridge";
import { InterfaceView } from "../../plugins/ui";
import type { Json } from "../../plugins/ui/readers";
import { splitWindowLabel, surfaceTitle } from "../../plugins/places";
import { strings } from "../../plugins/hosts/strings";
import { createInterfaceMap, uiKey } from "../../shell/pluginUi";
import { setSurfaceSource, usePluginSurfaces } from "../../shell/pluginSurfaces";

const s = strings.window;

// This window's plugin surfaces: its events and the snapshot's, for the surface source.
function useOwnSurfaces(plugin: string | null) {
  useEffect(() => {
    if (plugin === null) return;
    const map = createInterfaceMap(plugin);
    const listeners = new Set<() => void>();
    const changed = () => listeners.forEach((l) => l());
    let live = true;
    let unlisten: (() => void) | null = null;
    setSurfaceSource({
      ui: () => map.entries(),
      onUi: (l) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
      forgetUi: (key) => void (map.remove(key) && changed()),
    });
    void listen("plugin://ui", (p) => {
      if (!live) return;
      map.apply(p);
      changed();
    }).then((end) => {
      if (live) unlisten = end;
      else end();
    }, () => undefined).then(() => (live ? nativeApi.pluginUiSnapshot() : undefined)).then((entries) => {
      if (!live) return;
      map.seed(entries);
      changed();
    }, () => undefined);
    return () => {
      live = false;
      unlisten?.();
      setSurfaceSource(null);
    };
  }, [plugin]);
}

const glyph = (d: string) => (
  <svg className="icon" width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} aria-hidden="true"><path d={d} /></svg>
);

function TitleBar({ title, pluginName }: { title: string; pluginName: string | null }) {
  const [pinned, setPinned] = useState(false);
  // The pin starts from the window's real state, so a window made on top offers "Unpin".
  useEffect(() => {
    nativeApi.window.isAlwaysOnTop().then(setPinned, () => undefined);
  }, []);
  const drag = (e: MouseEvent) => {
    if (e.button !== 0 || (e.target as Element).closest("button")) return;
    nativeApi.window.startDragging().catch(() => undefined);
  };
  const pin = () => {
    const next = !pinned;
    nativeApi.window.setAlwaysOnTop(next).then(() => setPinned(next), () => undefined);
  };
  return (
    <header className="plugin-window-bar" onMouseDown={drag}>
      <img src="/brand/symbol.png" alt="" width={18} height={18} />
      <span className="plugin-window-title">{title}</span>
      {pluginName !== null && pluginName !== title && <span className="plugin-window-name">{pluginName}</span>}
      <span className="plugin-window-fill" />
      <button className={`icon-button${pinned ? " on" : ""}`} aria-label={pinned ? s.unpin : s.pin} title={pinned ? s.unpin : s.pin}
        aria-pressed={pinned} onClick={pin}>{glyph("M9 3h6l-1 6 4 4H6l4-4zM12 13v8")}</button>
      <button className="icon-button" aria-label={s.minimize} title={s.minimize} onClick={() => nativeApi.window.minimize().catch(() => undefined)}>{glyph("M5 12h14")}</button>
      <button className="icon-button" aria-label={s.close} title={s.close} onClick={() => nativeApi.window.close().catch(() => undefined)}>{glyph("M6 6l12 12M18 6L6 18")}</button>
    </header>
  );
}

function Window({ label, plugin, windowKey }: { label: string; plugin: string; windowKey: string }) {
  useOwnSurfaces(plugin);
  const target = `window:${windowKey}`;
  const entry = usePluginSurfaces().find((e) => uiKey(e.plugin, e.target) === uiKey(plugin, target));
  const tree = entry?.tree ?? null;
  const hasTree = tree !== null && tree !== undefined;
  const meta = entry?.meta ?? {};
  const title = surfaceTitle(meta);
  const pluginName = typeof meta.pluginName === "string" && meta.pluginName.trim() !== "" ? meta.pluginName.trim() : null;
  const drew = useRef(false);
  const told = useRef(false);
  useEffect(() => {
    document.title = title;
  }, [title]);
  useEffect(() => {
    if (!hasTree) {
      // A surface that had a tree and lost it: the plugin stopped or closed the window.
      if (drew.current) nativeApi.window.close().catch(() => undefined);
      return;
    }
    drew.current = true;
    if (told.current) return;
    // Two frames after the first tree: the window is shown once it has been drawn. A window not
    // shown yet may get no frames at all: then there is nothing to wait for.
    const tell = () => {
      if (told.current) return;
      told.current = true;
      nativeApi.pluginWindowReady(label).catch(() => undefined);
    };
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(tell);
    });
    const timer = document.visibilityState === "hidden" ? setTimeout(tell, 0) : undefined;
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
      clearTimeout(timer);
    };
  }, [hasTree, label]);
  return (
    <div className="plugin-window" data-window={label}>
      <TitleBar title={title} pluginName={pluginName} />
      <div className="plugin-window-body">
        {hasTree
          ? <InterfaceView plugin={plugin} surface={target} tree={tree as Json} />
          : <div className="plugin-window-waiting" role="status">{s.waiting}</div>}
      </div>
    </div>
  );
}

export function PluginWindow() {
  const label = nativeApi.window.label();
  if (label === "") return null;
  const owner = splitWindowLabel(label);
  if (owner === null) return <div className="plugin-window-foreign" role="alert">{s.notPlugin}</div>;
  return <Window label={label} plugin={owner.plugin} windowKey={owner.key} />;
}
