// A plugin's settings panel on its card: while the plugin runs and its "settings" surface has a
// tree, a "Settings" button opens and closes a box with the panel's title and that tree.
import { useState } from "react";
import { ChevronRight } from "lucide-react";
import { InterfaceView } from "../ui";
import type { Json } from "../ui/readers";
import { uiKey } from "../../shell/pluginUi";
import { usePluginSurfaces } from "../../shell/pluginSurfaces";
import { strings } from "./strings";
import "./places.css";

export function useSettingsSurface(plugin: string, running: boolean) {
  const entry = usePluginSurfaces().find((e) => uiKey(e.plugin, e.target) === uiKey(plugin, "settings"));
  return running && entry !== undefined && entry.tree !== null && entry.tree !== undefined ? entry : null;
}

// The button, for the card's row of actions; `open` and `toggle` are the card's.
export function SettingsButton({ open, toggle }: { open: boolean; toggle: () => void }) {
  return (
    <button className="btn small plugin-settings-toggle" aria-expanded={open} onClick={toggle}>
      {strings.settings.button} <ChevronRight size={14} aria-hidden="true" />
    </button>
  );
}

export function SettingsBox({ plugin, running }: { plugin: string; running: boolean }) {
  const entry = useSettingsSurface(plugin, running);
  if (entry === null) return null;
  const title = typeof entry.meta.title === "string" ? entry.meta.title.trim() : "";
  return (
    <div className="plugin-settings-box">
      {title !== "" && <h3>{title}</h3>}
      <InterfaceView plugin={plugin} surface="settings" tree={entry.tree as Json} />
    </div>
  );
}

export function useSettingsToggle(plugin: string, running: boolean) {
  const entry = useSettingsSurface(plugin, running);
  const [open, setOpen] = useState(false);
  return { available: entry !== null, open: open && entry !== null, toggle: () => setOpen(!open) };
}
