// The toast area: stacked at the bottom right, each toast gone after its time (or when dismissed,
// for one that stays). A toast with an id replaces the one showing under that id. Every text is
// drawn as text: titles and messages from plugins or chat never become markup.
import { useSyncExternalStore } from "react";
import { CircleAlert, CircleCheck, Info, TriangleAlert } from "lucide-react";
import { Icon, type AnyIcon } from "./icons";
import { strings } from "./strings";

export type ToastKind = "success" | "info" | "warning" | "error" | "loading";
export type ToastAction = { label: string; run: () => void };
export type ToastSpec = {
  id?: string;
  kind: ToastKind;
  title?: string;
  text: string;
  // A line under the text (the plugin that sent it, where a file went).
  source?: string;
  sourceIcon?: AnyIcon;
  // A "Dismiss" button also on a toast that goes by itself.
  dismiss?: boolean;
  actions?: ToastAction[];
  // Milliseconds on screen; null stays until dismissed.
  ms?: number | null;
  selectable?: boolean;
  // The kind's icon before the texts (a plugin's notification).
  kindIcon?: boolean;
};
export type Toast = ToastSpec & { key: number };

const SHOWN = 5;
let toasts: Toast[] = [];
let next = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

export function dismissToast(key: number): void {
  clearTimeout(timers.get(key));
  timers.delete(key);
  const before = toasts.length;
  toasts = toasts.filter((t) => t.key !== key);
  if (toasts.length !== before) changed();
}

export function showToast(spec: ToastSpec): number {
  const key = next++;
  const replaced = spec.id === undefined ? [] : toasts.filter((t) => t.id === spec.id);
  for (const t of replaced) {
    clearTimeout(timers.get(t.key));
    timers.delete(t.key);
  }
  const kept = toasts.filter((t) => !replaced.includes(t));
  const all = [...kept, { ...spec, key }];
  for (const gone of all.slice(0, Math.max(0, all.length - SHOWN))) {
    clearTimeout(timers.get(gone.key));
    timers.delete(gone.key);
  }
  toasts = all.slice(-SHOWN);
  const ms = spec.ms === undefined ? 5000 : spec.ms;
  if (ms !== null) timers.set(key, setTimeout(() => dismissToast(key), ms));
  changed();
  return key;
}

export function toast(kind: ToastKind, text: string, ms = 5000): void {
  showToast({ kind, text, ms });
}

export function currentToasts(): Toast[] {
  return toasts;
}

// For tests: a fresh page.
export function resetToastsForTests(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  toasts = [];
}

const KIND_ICONS = { info: Info, success: CircleCheck, warning: TriangleAlert, error: CircleAlert };

function KindIcon({ kind }: { kind: ToastKind }) {
  if (kind === "loading") return null;
  const Shape = KIND_ICONS[kind];
  return <Shape className="toast-icon" size={18} aria-hidden="true" />;
}

export function Toasts() {
  const list = useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => toasts,
  );
  return (
    <div className="toasts" aria-live="polite">
      {list.map((t) => (
        <div key={t.key} className={`toast toast-${t.kind}${t.kindIcon ? " with-icon" : ""}`} role={t.kind === "error" ? "alert" : "status"}>
          {t.kindIcon && <KindIcon kind={t.kind} />}
          {t.title !== undefined && t.title !== "" && <div className="toast-title">{t.title}</div>}
          {t.text !== "" && <div className={`toast-text${t.selectable ? " selectable" : ""}`}>{t.text}</div>}
          {t.source !== undefined && (
            <div className="toast-source">{t.sourceIcon !== undefined && <Icon name={t.sourceIcon} size={14} />}{t.source}</div>
          )}
          {((t.actions?.length ?? 0) > 0 || t.ms === null || t.dismiss === true) && (
            <div className="toast-actions">
              {t.actions?.map((a, i) => (
                <button key={i} className="btn small" onClick={() => { dismissToast(t.key); a.run(); }}>{a.label}</button>
              ))}
              {(t.ms === null || t.dismiss === true) && (
                <button className="btn small ghost" onClick={() => dismissToast(t.key)}>{strings.toasts.dismiss}</button>
              )}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}
