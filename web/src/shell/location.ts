// Client-side navigation: the frame stays mounted and only the screen's content follows the path.
import { useSyncExternalStore } from "react";

const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());
if (typeof window !== "undefined") window.addEventListener("popstate", changed);

export function navigate(href: string, replace = false): void {
  if (replace) history.replaceState(null, "", href);
  else history.pushState(null, "", href);
  changed();
}

function useLocationPart(read: () => string): string {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    read,
  );
}

export const usePath = (): string => useLocationPart(() => location.pathname);

// The query of the address ("?a=1"), followed like the path.
export const useSearch = (): string => useLocationPart(() => location.search);
