// The toast area: stacked at the bottom right, each toast gone after a few seconds.
import { useSyncExternalStore } from "react";

export type ToastKind = "success" | "info" | "warning" | "error" | "loading";
type Toast = { id: number; kind: ToastKind; text: string };
let toasts: Toast[] = [];
let next = 1;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

export function toast(kind: ToastKind, text: string, ms = 5000): void {
  const id = next++;
  toasts = [...toasts, { id, kind, text }].slice(-5);
  changed();
  setTimeout(() => {
    toasts = toasts.filter((t) => t.id !== id);
    changed();
  }, ms);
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
        <div key={t.id} className={`toast toast-${t.kind}`} role={t.kind === "error" ? "alert" : "status"}>
          {t.text}
        </div>
      ))}
    </div>
  );
}
