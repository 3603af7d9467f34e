// The developer links: in developer mode the streams come from pasted links rather than the
// connected channel. Kept under "hx.dev" (version 2); version 1 held one `streamUrl`.
import { useSyncExternalStore } from "react";
import { parseStreamLink } from "./streamLinks";

export type DevLink = { videoId: string; url: string; title: string };
export type DevLinksState = { developerMode: boolean; links: DevLink[]; recent: DevLink[] };

export const DEV_KEY = "hx.dev";
const DEV_VERSION = 2;
const RECENT_LIMIT = 6;

function isLink(v: unknown): v is DevLink {
  const l = v as DevLink | null;
  return typeof l === "object" && l !== null && typeof l.videoId === "string" && typeof l.url === "string" && typeof l.title === "string";
}

function unique(list: unknown, limit = Infinity): DevLink[] {
  const out: DevLink[] = [];
  if (!Array.isArray(list)) return out;
  for (const item of list) if (isLink(item) && !out.some((l) => l.videoId === item.videoId) && out.length < limit) out.push(item);
  return out;
}

// A stored value: either {state, version} or the bare fields of the shell's early pages.
export function readDevLinks(raw: unknown): DevLinksState {
  const wrapper = raw as { state?: unknown; version?: unknown } | null;
  const body = (typeof wrapper === "object" && wrapper !== null && "state" in wrapper ? wrapper.state : raw) as Record<string, unknown> | null;
  const version = typeof wrapper === "object" && wrapper !== null && typeof wrapper.version === "number" ? wrapper.version : DEV_VERSION;
  const fields = typeof body === "object" && body !== null ? body : {};
  const developerMode = fields.developerMode === true;
  const recent = unique(fields.recent, RECENT_LIMIT);
  if (version === 1) {
    const url = typeof fields.streamUrl === "string" ? fields.streamUrl : "";
    const parsed = parseStreamLink(url);
    const links = parsed.ok ? [{ videoId: parsed.videoId, url, title: recent.find((r) => r.url === url)?.title ?? "" }] : [];
    return { developerMode, links, recent };
  }
  return { developerMode, links: unique(fields.links), recent };
}

let state: DevLinksState | null = null;
const listeners = new Set<() => void>();

export function devLinks(): DevLinksState {
  if (state === null) {
    let raw: unknown = null;
    try {
      raw = JSON.parse(localStorage.getItem(DEV_KEY) ?? "null");
    } catch {
      raw = null;
    }
    state = readDevLinks(raw);
  }
  return state;
}

function set(next: DevLinksState): void {
  state = next;
  try {
    localStorage.setItem(DEV_KEY, JSON.stringify({ state: next, version: DEV_VERSION }));
  } catch {
    // kept for this page only
  }
  for (const l of listeners) l();
}

export const devLinkActions = {
  setDeveloperMode: (on: boolean) => set({ ...devLinks(), developerMode: on }),
  addLink: (link: DevLink) => {
    const s = devLinks();
    if (!s.links.some((l) => l.videoId === link.videoId)) set({ ...s, links: [...s.links, link] });
  },
  removeLink: (videoId: string) => set({ ...devLinks(), links: devLinks().links.filter((l) => l.videoId !== videoId) }),
  clearLinks: () => set({ ...devLinks(), links: [] }),
  remember: (link: { videoId: string; url: string; title?: string }) => {
    const s = devLinks();
    const before = s.recent.find((r) => r.videoId === link.videoId);
    const entry = { videoId: link.videoId, url: link.url, title: link.title || before?.title || "" };
    set({ ...s, recent: [entry, ...s.recent.filter((r) => r.videoId !== link.videoId)].slice(0, RECENT_LIMIT) });
  },
  forgetRecent: () => set({ ...devLinks(), recent: [] }),
  setTitle: (videoId: string, title: string) => {
    const s = devLinks();
    const retitle = (l: DevLink) => (l.videoId === videoId ? { ...l, title } : l);
    set({ ...s, links: s.links.map(retitle), recent: s.recent.map(retitle) });
  },
};

export function onDevLinksChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useDevLinks(): DevLinksState {
  return useSyncExternalStore(onDevLinksChange, devLinks);
}

// For tests: a fresh page.
export function resetDevLinksForTests(): void {
  state = null;
}
