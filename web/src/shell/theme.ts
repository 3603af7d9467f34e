// The theme preference ("hx.theme") and the theme it resolves to, applied to the root element
// by the same rule as public/theme-init.js, and followed across pages and system changes.
import { useSyncExternalStore } from "react";

export type ThemePref = "light" | "dark" | "system";
export type Theme = "light" | "dark";
const KEY = "hx.theme";

export function readPref(): ThemePref {
  try {
    const value = localStorage.getItem(KEY);
    return value === "light" || value === "system" || value === "dark" ? value : "dark";
  } catch {
    return "dark";
  }
}

function systemDark(): boolean {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches;
  } catch {
    return true;
  }
}

export function resolveTheme(pref: ThemePref, prefersDark: boolean): Theme {
  if (pref === "light") return "light";
  if (pref === "system") return prefersDark ? "dark" : "light";
  return "dark";
}

type ThemeState = { pref: ThemePref; resolved: Theme };
let state: ThemeState = { pref: "dark", resolved: "dark" };
const listeners = new Set<() => void>();

function apply(pref: ThemePref): void {
  const resolved = resolveTheme(pref, systemDark());
  const root = document.documentElement;
  root.classList.toggle("dark", resolved === "dark");
  root.setAttribute("data-theme", resolved);
  root.style.colorScheme = resolved;
  if (state.pref !== pref || state.resolved !== resolved) {
    state = { pref, resolved };
    for (const l of listeners) l();
  }
}

export function setThemePref(pref: ThemePref): void {
  try {
    localStorage.setItem(KEY, pref);
  } catch {
    // kept for this page only
  }
  apply(pref);
}

let started = false;
// Once per page: follows other pages' changes of the key and the system's colour scheme.
export function startTheme(): void {
  if (started) return;
  started = true;
  apply(readPref());
  window.addEventListener("storage", (e) => {
    if (e.key === null || e.key === KEY) apply(readPref());
  });
  try {
    window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
      if (state.pref === "system") apply("system");
    });
  } catch {
    // no media queries: the preference alone decides
  }
}

export function useTheme(): ThemeState {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => state,
  );
}
