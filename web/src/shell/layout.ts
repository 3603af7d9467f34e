// The sidebar layout kept in "hx.layout.v1": only `compact` survives a restart.
import { useSyncExternalStore } from "react";

const KEY = "hx.layout.v1";

function read(): boolean {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(KEY) ?? "null");
    return typeof value === "object" && value !== null && (value as { compact?: unknown }).compact === true;
  } catch {
    return false;
  }
}

let compact = typeof localStorage === "undefined" ? false : read();
const listeners = new Set<() => void>();

export function setCompact(next: boolean): void {
  compact = next;
  try {
    localStorage.setItem(KEY, JSON.stringify({ version: 1, compact }));
  } catch {
    // kept for this page only
  }
  listeners.forEach((l) => l());
}

export function useCompact(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => compact,
  );
}

// Control or Command with the key, never with Alt.
export function shortcutOf(e: KeyboardEvent): "palette" | "sidebar" | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const key = e.key.toLowerCase();
  if (key === "k") return "palette";
  if (key !== "b") return null;
  const t = e.target as HTMLElement | null;
  const typing = t !== null && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable);
  return typing ? null : "sidebar";
}
