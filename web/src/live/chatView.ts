// The chat view of each place that shows the live chat (a "surface": the dashboard or the pop-out):
// its look and filters, kept under "hx.chatview", and the rules behind the chat list: filtering,
// stream tags, the streamer's mention identity, mention splitting and plugins' author marks.
import { useSyncExternalStore } from "react";
import type { ChatKind, ChatMessage, LiveState, MessagePart } from "../native/records";

export type Surface = "dashboard" | "popout";
export type KindGroup = "chat" | "paid" | "members" | "gifts";
export type From = "everyone" | "members" | "mods";
export type ChatViewSettings = {
  textSize: number;
  compact: boolean;
  badges: boolean;
  avatars: boolean;
  timestamps: boolean;
  streamTags: boolean;
  mentions: boolean;
  show: Record<KindGroup, boolean>;
  from: From;
  hideCommands: boolean;
  hideLinks: boolean;
};
export type UnsavedFilter = { search: string; hiddenStreams: string[] };
export type ChatLook = Pick<ChatViewSettings, "textSize" | "compact" | "badges" | "avatars" | "timestamps" | "mentions">;
export type StreamTag = { id: string; label: string; color: string };

export const GROUPS: KindGroup[] = ["chat", "paid", "members", "gifts"];
export const GROUP_OF: Record<ChatKind, KindGroup> = {
  text: "chat", superChat: "paid", superSticker: "paid", member: "members", milestone: "members",
  gift: "gifts", giftReceived: "gifts", jewel: "gifts",
};
export const TAG_COLORS = ["#6d8dff", "#ff8a5c", "#2ec4a6", "#e0b341", "#c26bff", "#ff5d8f", "#4cc9f0", "#9bd04b"];
export const TEXT_MIN = 11;
export const TEXT_MAX = 24;

const allShown = (): Record<KindGroup, boolean> => ({ chat: true, paid: true, members: true, gifts: true });
export const DEFAULTS: Record<Surface, ChatViewSettings> = {
  dashboard: { textSize: 13, compact: false, badges: true, avatars: true, timestamps: true, streamTags: true, mentions: true, show: allShown(), from: "everyone", hideCommands: false, hideLinks: false },
  popout: { textSize: 13, compact: true, badges: true, avatars: true, timestamps: false, streamTags: true, mentions: true, show: allShown(), from: "everyone", hideCommands: false, hideLinks: false },
};
export const DEFAULT_LOOK: ChatLook = lookOf(DEFAULTS.dashboard);
export const emptyFilter = (): UnsavedFilter => ({ search: "", hiddenStreams: [] });

export function lookOf(v: ChatViewSettings): ChatLook {
  return { textSize: v.textSize, compact: v.compact, badges: v.badges, avatars: v.avatars, timestamps: v.timestamps, mentions: v.mentions };
}

// The "dashboard" look for other pages' small lists.
export function compactLook(compact: boolean): ChatLook {
  return { ...DEFAULT_LOOK, compact, timestamps: !compact };
}

const FLAGS = ["compact", "badges", "avatars", "timestamps", "streamTags", "mentions", "hideCommands", "hideLinks"] as const;

export function cleanChatView(value: unknown, defaults: ChatViewSettings): ChatViewSettings {
  const v = (typeof value === "object" && value !== null && !Array.isArray(value) ? value : {}) as Record<string, unknown>;
  const size = v.textSize;
  const out: ChatViewSettings = {
    ...defaults,
    textSize: typeof size === "number" && Number.isFinite(size) ? Math.round(Math.min(TEXT_MAX, Math.max(TEXT_MIN, size))) : defaults.textSize,
    show: allShown(),
    from: v.from === "members" || v.from === "mods" || v.from === "everyone" ? v.from : defaults.from,
  };
  for (const f of FLAGS) out[f] = typeof v[f] === "boolean" ? (v[f] as boolean) : defaults[f];
  const show = (typeof v.show === "object" && v.show !== null ? v.show : {}) as Record<string, unknown>;
  for (const g of GROUPS) out.show[g] = typeof show[g] === "boolean" ? (show[g] as boolean) : true;
  return out;
}

export const plainText = (parts: MessagePart[]) => parts.map((p) => (p.t === "text" ? p.text : p.label)).join("");

// "http://", "https://" or "www." and more; or a bare domain with one of the common endings.
const LINK = /(?:https?:\/\/|www\.)\S|\b[a-z0-9-]{2,}\.(?:com|net|org|io|gg|tv|co|app|xyz|link|me|ly)\b/i;
export const holdsLink = (text: string) => LINK.test(text);

const searchWords = (search: string) => search.toLowerCase().split(/\s+/).filter((w) => w !== "");

export function filterActive(view: ChatViewSettings, filter: UnsavedFilter): boolean {
  return activeFilterCount(view, filter) > 0;
}

export function activeFilterCount(view: ChatViewSettings, filter: UnsavedFilter): number {
  return GROUPS.filter((g) => !view.show[g]).length + (view.from !== "everyone" ? 1 : 0) + (view.hideCommands ? 1 : 0) +
    (view.hideLinks ? 1 : 0) + (/\S/.test(filter.search) ? 1 : 0) + (filter.hiddenStreams.length > 0 ? 1 : 0);
}

export function filterChat(lines: ChatMessage[], view: ChatViewSettings, filter: UnsavedFilter): ChatMessage[] {
  if (!filterActive(view, filter)) return lines;
  const hidden = new Set(filter.hiddenStreams);
  const words = searchWords(filter.search);
  return lines.filter((m) => {
    if (!view.show[GROUP_OF[m.kind] ?? "chat"]) return false;
    if (hidden.has(m.streamId)) return false;
    const a = m.author;
    if (view.from === "members" && !(a.member || a.moderator || a.owner)) return false;
    if (view.from === "mods" && !(a.moderator || a.owner)) return false;
    const text = plainText(m.parts);
    if (m.kind === "text") {
      if (view.hideCommands && text.trimStart().startsWith("!")) return false;
      if (view.hideLinks && holdsLink(text)) return false;
    }
    if (words.length > 0) {
      const hay = `${a.name} ${text} ${m.headline ?? ""} ${m.amountText ?? ""}`.toLowerCase();
      if (!words.every((w) => hay.includes(w))) return false;
    }
    return true;
  });
}

// Tags tell the followed streams apart; with fewer than two there are none.
export function streamTags(streams: { videoId: string; name: string }[]): Map<string, StreamTag> | null {
  if (streams.length < 2) return null;
  const seen = new Map<string, number>();
  const out = new Map<string, StreamTag>();
  streams.forEach((s, i) => {
    const base = s.name.trim() || s.videoId;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    out.set(s.videoId, { id: s.videoId, label: n === 1 ? base : `${base} #${n}`, color: TAG_COLORS[i % TAG_COLORS.length] });
  });
  return out;
}

export const tagInputs = (watching: LiveState[]) =>
  watching.filter((w) => w.videoId !== null).map((w) => ({ videoId: w.videoId as string, name: w.channelName ?? w.title ?? "" }));

// ---------------------------------------------------------------------------------------------
// Mentions.

export type MentionIdentity = { tags: Set<string>; words: Set<string> };
export type MentionSegment = { t: "text"; text: string } | { t: "mention"; text: string; me: boolean };

export const normalizeName = (name: string) => name.normalize("NFKC").toLowerCase().replace(/^@/, "").replace(/\s/gu, "");

export function mentionIdentity(channel: { name?: unknown; handle?: unknown } | null, preview?: { name: string } | null): MentionIdentity | null {
  let name: string | null = null;
  let handle: string | null = null;
  if (channel !== null) {
    name = typeof channel.name === "string" ? channel.name : null;
    handle = typeof channel.handle === "string" ? channel.handle : null;
  } else if (preview) {
    name = preview.name;
    handle = "@" + preview.name;
  } else return null;
  const tags = new Set<string>();
  for (const n of [name, handle]) {
    if (n === null) continue;
    const norm = normalizeName(n);
    if (norm.length >= 2) tags.add(norm);
  }
  const words = new Set<string>();
  const h = handle === null ? "" : normalizeName(handle);
  if (h.length >= 3) words.add(h);
  return tags.size === 0 ? null : { tags, words };
}

const WORDISH = /[\p{L}\p{N}_]/u;
const AT_BEFORE = /[\p{L}\p{N}_.@]/u;
const NAME_START = /[\p{L}\p{N}_]/u;
const NAME_REST = /[\p{L}\p{N}_.-]/u;

function bare(piece: string, identity: MentionIdentity | null, out: MentionSegment[]): void {
  if (identity === null || identity.words.size === 0) return push(out, { t: "text", text: piece });
  const lower = piece.toLowerCase();
  let i = 0;
  let start = 0;
  outer: while (i < piece.length) {
    for (const w of identity.words) {
      if (!lower.startsWith(w, i)) continue;
      const before = i > 0 ? piece[i - 1] : "";
      const after = piece[i + w.length] ?? "";
      const next = piece[i + w.length + 1] ?? "";
      if (before !== "" && (WORDISH.test(before) || before === "@" || before === "." || before === "/")) continue;
      if (after !== "" && (WORDISH.test(after) || after === "@" || (after === "." && WORDISH.test(next)))) continue;
      if (i > start) push(out, { t: "text", text: piece.slice(start, i) });
      push(out, { t: "mention", text: piece.slice(i, i + w.length), me: true });
      i += w.length;
      start = i;
      continue outer;
    }
    i++;
  }
  if (start < piece.length) push(out, { t: "text", text: piece.slice(start) });
}

function push(out: MentionSegment[], seg: MentionSegment): void {
  const last = out[out.length - 1];
  if (seg.t === "text" && last?.t === "text") out[out.length - 1] = { t: "text", text: last.text + seg.text };
  else if (seg.t !== "text" || seg.text !== "") out.push(seg);
}

export function splitMentions(text: string, identity: MentionIdentity | null): MentionSegment[] {
  const out: MentionSegment[] = [];
  const chars = [...text];
  let from = 0; // in characters
  let i = 0;
  while (i < chars.length) {
    if (chars[i] === "@" && (i === 0 || !AT_BEFORE.test(chars[i - 1])) && i + 1 < chars.length && NAME_START.test(chars[i + 1])) {
      let end = i + 2;
      while (end < chars.length && end - (i + 1) < 60 && NAME_REST.test(chars[end])) end++;
      while (end > i + 2 && (chars[end - 1] === "." || chars[end - 1] === "-")) end--;
      bare(chars.slice(from, i).join(""), identity, out);
      const name = chars.slice(i + 1, end).join("");
      push(out, { t: "mention", text: "@" + name, me: identity !== null && identity.tags.has(normalizeName(name)) });
      from = i = end;
      continue;
    }
    i++;
  }
  bare(chars.slice(from).join(""), identity, out);
  return out;
}

// Whether the run needs splitting at all: an "@", or one of the identity's words.
export function mayMention(text: string, identity: MentionIdentity | null): boolean {
  if (text.includes("@")) return true;
  if (identity === null) return false;
  const lower = text.toLowerCase();
  for (const w of identity.words) if (lower.includes(w)) return true;
  return false;
}

export function mentionsMe(parts: MessagePart[], identity: MentionIdentity | null): boolean {
  if (identity === null) return false;
  return parts.some((p) => p.t === "text" && mayMention(p.text, identity) && splitMentions(p.text, identity).some((s) => s.t === "mention" && s.me));
}

// ---------------------------------------------------------------------------------------------
// Plugins' marks on authors.

export type AuthorDecoration = { plugin: string; badge?: string; color?: string; title?: string };

// The viewer key, as the viewer book makes it: the trimmed channel id, else the trimmed name
// without its leading "@"s, lower-cased.
export function authorKey(id: string, name: string): string {
  const trimmed = id.trim();
  return (trimmed !== "" ? trimmed : name.trim().replace(/^@+/, "")).toLowerCase();
}

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

// From the plugins' "decor" trees, in the order they first arrived: author key → marks.
export function gatherDecorations(trees: { plugin: string; target: string; tree: unknown }[]): Map<string, AuthorDecoration[]> {
  const out = new Map<string, AuthorDecoration[]>();
  for (const { plugin, target, tree } of trees) {
    if (target !== "decor") continue;
    const users = (tree as { users?: unknown } | null)?.users;
    if (typeof users !== "object" || users === null) continue;
    for (const [key, spec] of Object.entries(users as Record<string, unknown>)) {
      if (typeof spec !== "object" || spec === null) continue;
      const s = spec as Record<string, unknown>;
      const badge = typeof s.badge === "string" && s.badge.trim() !== "" ? [...s.badge.trim()].slice(0, 12).join("") : undefined;
      const color = typeof s.color === "string" && HEX_COLOR.test(s.color) ? s.color : undefined;
      if (badge === undefined && color === undefined) continue;
      const title = typeof s.title === "string" ? [...s.title].slice(0, 80).join("") : undefined;
      const list = out.get(key) ?? [];
      list.push({ plugin, badge, color, title });
      out.set(key, list);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The chat view store, one per page.

export const CHATVIEW_KEY = "hx.chatview";
const CHATVIEW_VERSION = 1;
export type ChatViewStore = { views: Record<Surface, ChatViewSettings>; live: Record<Surface, UnsavedFilter> };

export function loadChatViews(raw: string | null): ChatViewStore {
  let stored: unknown = null;
  try {
    stored = JSON.parse(raw ?? "null");
  } catch {
    stored = null;
  }
  const views = ((stored as { state?: { views?: unknown } } | null)?.state?.views ?? {}) as Record<string, unknown>;
  const safe = typeof views === "object" && views !== null ? views : {};
  return {
    views: { dashboard: cleanChatView(safe.dashboard, DEFAULTS.dashboard), popout: cleanChatView(safe.popout, DEFAULTS.popout) },
    live: { dashboard: emptyFilter(), popout: emptyFilter() },
  };
}

let store: ChatViewStore | null = null;
const listeners = new Set<() => void>();

export function chatViews(): ChatViewStore {
  if (store === null) {
    let raw: string | null = null;
    try {
      raw = localStorage.getItem(CHATVIEW_KEY);
    } catch {
      raw = null;
    }
    store = loadChatViews(raw);
  }
  return store;
}

function set(next: ChatViewStore): void {
  const viewsChanged = next.views !== chatViews().views;
  store = next;
  if (viewsChanged) {
    try {
      localStorage.setItem(CHATVIEW_KEY, JSON.stringify({ state: { views: next.views }, version: CHATVIEW_VERSION }));
    } catch {
      // kept for this page only
    }
  }
  for (const l of listeners) l();
}

const setView = (surface: Surface, view: ChatViewSettings) => set({ ...chatViews(), views: { ...chatViews().views, [surface]: view } });
const setFilter = (surface: Surface, f: UnsavedFilter) => set({ ...chatViews(), live: { ...chatViews().live, [surface]: f } });

export const chatViewActions = {
  update: (surface: Surface, changes: Partial<ChatViewSettings>) =>
    setView(surface, cleanChatView({ ...chatViews().views[surface], ...changes }, DEFAULTS[surface])),
  setShow: (surface: Surface, group: KindGroup, on: boolean) =>
    setView(surface, { ...chatViews().views[surface], show: { ...chatViews().views[surface].show, [group]: on } }),
  setSearch: (surface: Surface, search: string) => setFilter(surface, { ...chatViews().live[surface], search }),
  toggleStream: (surface: Surface, videoId: string, hide: boolean) => {
    const f = chatViews().live[surface];
    const rest = f.hiddenStreams.filter((id) => id !== videoId);
    setFilter(surface, { ...f, hiddenStreams: hide ? [...rest, videoId] : rest });
  },
  reset: (surface: Surface) =>
    set({ views: { ...chatViews().views, [surface]: DEFAULTS[surface] }, live: { ...chatViews().live, [surface]: emptyFilter() } }),
  clearFilters: (surface: Surface) => {
    const d = DEFAULTS[surface];
    const v = chatViews().views[surface];
    set({
      views: { ...chatViews().views, [surface]: { ...v, show: { ...d.show }, from: d.from, hideCommands: d.hideCommands, hideLinks: d.hideLinks } },
      live: { ...chatViews().live, [surface]: emptyFilter() },
    });
  },
};

export function useChatViews(): ChatViewStore {
  return useSyncExternalStore((l) => {
    listeners.add(l);
    return () => listeners.delete(l);
  }, chatViews);
}

export const sameView = (a: ChatViewSettings, b: ChatViewSettings) => JSON.stringify(a) === JSON.stringify(b);

// For tests: a fresh page.
export function resetChatViewsForTests(): void {
  store = null;
}
