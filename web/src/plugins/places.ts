// The places plugins fill in the pages, read from the interface map without drawing: Dashboard
// sections, the dialog queue, sidebar pages with their tabs, and the label of a plugin window.
// Every reader trims and cuts what a plugin sent, so a page can draw it as it is.
import type { PluginUiEntry } from "../shell/pluginUi";
import { uiKey } from "../shell/pluginUi";

const cut = (v: unknown, max: number): string => (typeof v === "string" ? Array.from(v.trim()).slice(0, max).join("") : "");
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const present = (e: PluginUiEntry) => e.tree !== null && e.tree !== undefined;

// Names and titles compare without regard to case or accents, digit runs as numbers; ids by characters.
const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });
export const compareNames = (a: string, b: string): number => collator.compare(a, b);
export const compareIds = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

// The plugin's name as the surface's meta gives it, else its id.
export const metaPluginName = (e: PluginUiEntry, max = 60): string => cut(e.meta.pluginName, max) || e.plugin;

export type SectionRecord = { key: string; plugin: string; title: string; pluginName: string; size: "full" | "half"; height: number; tree: unknown };

export const SECTION_HEIGHT = { min: 120, max: 900, absent: 560 };

export function sectionRecords(entries: Iterable<PluginUiEntry>): SectionRecord[] {
  const out: SectionRecord[] = [];
  for (const e of entries) {
    if (!e.target.startsWith("panel:") || !present(e)) continue;
    const pluginName = metaPluginName(e);
    const h = e.meta.height;
    out.push({
      key: uiKey(e.plugin, e.target),
      plugin: e.plugin,
      title: cut(e.meta.title, 80) || pluginName,
      pluginName,
      size: e.meta.size === "full" ? "full" : "half",
      height: finite(h) ? Math.min(SECTION_HEIGHT.max, Math.max(SECTION_HEIGHT.min, Math.round(h))) : SECTION_HEIGHT.absent,
      tree: e.tree,
    });
  }
  return out.sort((a, b) => compareIds(a.plugin, b.plugin) || compareIds(a.key, b.key));
}

// The saved keys that exist now, in saved order, then the others in their default order.
export function sectionOrder(defaults: readonly string[], saved: readonly string[]): string[] {
  const now = new Set(defaults);
  const first = saved.filter((k) => now.has(k));
  const placed = new Set(first);
  return [...first, ...defaults.filter((k) => !placed.has(k))];
}

export const MAX_SAVED = 200;

// The order to keep after the streamer moved the shown sections into `shown`: nothing when that
// is the default order; else the shown keys in their new order with every saved key of a section
// not shown now kept after the key that preceded it, the oldest of those dropped past 200 keys.
export function savedOrder(defaults: readonly string[], saved: readonly string[], shown: readonly string[]): string[] {
  if (shown.length === defaults.length && shown.every((k, i) => k === defaults[i])) return [];
  const visible = new Set(shown);
  const out = [...shown];
  const hidden: string[] = [];
  saved.forEach((key, i) => {
    if (visible.has(key) || out.includes(key)) return;
    hidden.push(key);
    const before = i > 0 ? saved[i - 1] : null;
    const at = before === null ? -1 : out.indexOf(before);
    out.splice(at + 1, 0, key);
  });
  let extra = out.length - MAX_SAVED;
  const dropped = new Set<string>();
  for (const key of hidden) {
    if (extra <= 0) break;
    dropped.add(key);
    extra--;
  }
  return out.filter((k) => !dropped.has(k)).slice(0, MAX_SAVED);
}

// Moves `key` before or after `target` in `order`; the same order when that changes nothing.
export function moveKey(order: readonly string[], key: string, target: string, after: boolean): string[] {
  if (key === target) return [...order];
  const rest = order.filter((k) => k !== key);
  const at = rest.indexOf(target);
  if (at < 0) return [...order];
  rest.splice(after ? at + 1 : at, 0, key);
  return rest;
}

export type Box = { key: string; left: number; top: number; width: number; height: number };
export const DROP_REACH = 48;

// Where a drop at (x, y) would put `dragged`: the box nearest to the pointer within 48 pixels
// (never the dragged one), below or above it when it is wider than 75% of the block, else after or
// before it, by the half the pointer is over; null when there is none or the order wouldn't change.
export function dropTarget(order: readonly string[], boxes: readonly Box[], dragged: string, x: number, y: number, blockWidth: number): { key: string; after: boolean } | null {
  let best: Box | null = null;
  let bestDistance = Infinity;
  for (const b of boxes) {
    if (b.key === dragged) continue;
    const dx = Math.max(b.left - x, 0, x - (b.left + b.width));
    const dy = Math.max(b.top - y, 0, y - (b.top + b.height));
    const d = Math.hypot(dx, dy);
    if (d <= DROP_REACH && d < bestDistance) {
      best = b;
      bestDistance = d;
    }
  }
  if (best === null) return null;
  const after = best.width > 0.75 * blockWidth ? y > best.top + best.height / 2 : x > best.left + best.width / 2;
  const next = moveKey(order, dragged, best.key, after);
  return next.every((k, i) => k === order[i]) ? null : { key: best.key, after };
}

// How far the scrolling area moves in one frame near its top (negative) or bottom edge.
export const EDGE = 64;
export function edgeScroll(y: number, top: number, bottom: number): number {
  if (y < top + EDGE) return -Math.min(18, (top + EDGE - y) / 3);
  if (y > bottom - EDGE) return Math.min(18, (y - (bottom - EDGE)) / 3);
  return 0;
}

// Dialogs: the "modal:" entries with a tree, in the order they entered the map.
export const dialogQueue = (entries: Iterable<PluginUiEntry>): PluginUiEntry[] =>
  [...entries].filter((e) => e.target.startsWith("modal:") && present(e));

export type DialogButton = { id: string; label: string; style: "danger" | "primary" | "outline" };

export function dialogButtons(meta: Record<string, unknown>): DialogButton[] {
  const list = Array.isArray(meta.buttons) ? meta.buttons : [];
  const out: DialogButton[] = [];
  for (const b of list) {
    if (typeof b !== "object" || b === null) continue;
    const r = b as Record<string, unknown>;
    if (typeof r.id !== "string") continue;
    const style = r.danger === true ? "danger" : r.primary === true ? "primary" : "outline";
    out.push({ id: r.id, label: typeof r.label === "string" ? r.label : r.id, style });
  }
  return out.length > 0 ? out : [{ id: "ok", label: "OK", style: "primary" }];
}

export const dialogWidth = (meta: Record<string, unknown>): "sm" | "md" | "lg" =>
  meta.width === "sm" || meta.width === "lg" ? meta.width : "md";

// The title of a window or dialog: meta "title", else "pluginName", else "Plugin".
export const surfaceTitle = (meta: Record<string, unknown>): string =>
  (typeof meta.title === "string" && meta.title.trim() !== "" ? meta.title.trim() : "") ||
  (typeof meta.pluginName === "string" && meta.pluginName.trim() !== "" ? meta.pluginName.trim() : "") || "Plugin";

// Plugin windows: "plugin__{id}__{key}".
const PLUGIN_ID = /^[a-z0-9-]+$/;
const WINDOW_KEY = /^[a-z0-9_-]+$/;
export function splitWindowLabel(label: string): { plugin: string; key: string } | null {
  if (!label.startsWith("plugin__")) return null;
  const rest = label.slice("plugin__".length);
  const at = rest.indexOf("__");
  if (at <= 0) return null;
  const plugin = rest.slice(0, at);
  const key = rest.slice(at + 2);
  return PLUGIN_ID.test(plugin) && WINDOW_KEY.test(key) ? { plugin, key } : null;
}

// Sidebar pages.
export const PAGE_ICONS = [
  "puzzle", "chart", "trophy", "gamepad", "music", "star", "heart", "list", "clock", "coins",
  "users", "gift", "zap", "bell", "calendar", "message", "sparkles", "dice", "target", "flag",
] as const;
export type PageIcon = (typeof PAGE_ICONS)[number];
// A known icon's name; null for an unknown or absent one (a page then shows "puzzle", a tab none).
const pageIcon = (v: unknown): PageIcon | null => {
  const name = cut(v, 32);
  return (PAGE_ICONS as readonly string[]).includes(name) ? (name as PageIcon) : null;
};

export type PageTab = { id: string; title: string; icon: PageIcon | null };
export type PluginPage = { plugin: string; id: string; title: string; icon: PageIcon; order: number; tabs: PageTab[]; pluginName: string | null };
export const MAX_TABS = 8;

export function pluginPage(e: PluginUiEntry): PluginPage | null {
  if (!e.target.startsWith("page:") || !present(e)) return null;
  const id = e.target.slice("page:".length);
  if (id === "" || id.includes("/")) return null;
  const tabs: PageTab[] = [];
  for (const t of Array.isArray(e.meta.tabs) ? e.meta.tabs : []) {
    if (tabs.length >= MAX_TABS) break;
    if (typeof t !== "object" || t === null || Array.isArray(t)) continue;
    const r = t as Record<string, unknown>;
    const tabId = cut(r.id, 64);
    if (tabId === "" || tabId.includes("/") || tabs.some((x) => x.id === tabId)) continue;
    tabs.push({ id: tabId, title: cut(r.title, 40) || tabId, icon: pageIcon(r.icon) });
  }
  const name = cut(e.meta.pluginName, 60);
  return {
    plugin: e.plugin,
    id,
    title: cut(e.meta.title, 60) || id,
    icon: pageIcon(e.meta.icon) ?? "puzzle",
    order: finite(e.meta.order) ? e.meta.order : 0,
    tabs,
    pluginName: name === "" ? null : name,
  };
}

export const pageAddress = (plugin: string, id: string, tab?: string): string =>
  `/plugin-page/?p=${encodeURIComponent(plugin)}&id=${encodeURIComponent(id)}${tab === undefined ? "" : `&tab=${encodeURIComponent(tab)}`}`;

// The tab shown for the query's `tab`: that one, else the first; none for a page without tabs.
export const currentTab = (page: PluginPage, tab: string | null): PageTab | null =>
  page.tabs.find((t) => t.id === tab) ?? page.tabs[0] ?? null;

export type PageGroup = { plugin: string; name: string; pages: PluginPage[] };
export const MAX_GROUP_PAGES = 8;

// `names`: the plugin list's names by id, which win over the pages' meta.
export function pageGroups(entries: Iterable<PluginUiEntry>, names: ReadonlyMap<string, string>): PageGroup[] {
  const byPlugin = new Map<string, PluginPage[]>();
  for (const e of entries) {
    const page = pluginPage(e);
    if (page === null) continue;
    const list = byPlugin.get(page.plugin) ?? [];
    list.push(page);
    byPlugin.set(page.plugin, list);
  }
  const groups: PageGroup[] = [];
  for (const [plugin, pages] of byPlugin) {
    const name = names.get(plugin) || pages.find((p) => p.pluginName !== null)?.pluginName || plugin;
    pages.sort((a, b) => a.order - b.order || compareNames(a.title, b.title) || compareIds(a.id, b.id));
    groups.push({ plugin, name, pages: pages.slice(0, MAX_GROUP_PAGES) });
  }
  return groups.sort((a, b) => compareNames(a.name, b.name) || compareIds(a.plugin, b.plugin));
}
