// Plugin notifications ("plugin://notify") as toasts: the level's look, the title, the message
// (selectable, muted under a title), the plugin's name beside a puzzle piece and the notification's buttons. A button
// closes the toast and tells the plugin which one was pressed.
import { text } from "./appCalls";
import type { ToastKind, ToastSpec } from "./toasts";

export type UiEventSend = (plugin: string, target: string, handler: string) => void;
const LEVELS: ToastKind[] = ["info", "success", "warning", "error"];
const MIN_MS = 1000;
const DEFAULT_MS = 5000;

// The toast of one notification, or null for a payload without its plugin and id.
export function notificationToast(payload: unknown, send: UiEventSend): ToastSpec | null {
  const n = payload as Record<string, unknown> | null;
  if (typeof n !== "object" || n === null || typeof n.plugin !== "string" || typeof n.id !== "string") return null;
  const plugin = n.plugin;
  const id = n.id;
  const level = LEVELS.find((l) => l === n.level) ?? "info";
  const duration = typeof n.duration === "number" && Number.isFinite(n.duration) && n.duration >= 0 ? n.duration : DEFAULT_MS;
  const actions = (Array.isArray(n.actions) ? n.actions : [])
    .filter((a): a is { id: string; label: string } => typeof a?.id === "string" && typeof a?.label === "string")
    .map((a) => ({ label: text(a.label, 40), run: () => send(plugin, `notify:${id}`, a.id) }));
  const pluginName = text(n.pluginName, 80);
  return {
    id: `plugin:${plugin}:${id}`,
    kind: level,
    title: text(n.title, 200) || undefined,
    text: text(n.message, 2000),
    selectable: true,
    kindIcon: true,
    source: pluginName !== "" ? pluginName : plugin,
    sourceIcon: "plugin",
    actions,
    dismiss: true,
    ms: duration === 0 ? null : Math.max(MIN_MS, duration),
  };
}
