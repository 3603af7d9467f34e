// The Marketplace page's model: items as the service lists them, the inventory's search, "Show"
// filters and sort (remembered in "hx.lists"), and the service calls with their short-lived cache.
import type { ServiceClient } from "../../native/service";
import { strings as s } from "./strings";

export type ItemKind = "overlay" | "widget" | "theme";
export type MarketItem = {
  id: string; name: string; description: string; kind: ItemKind; custom: boolean; category: string;
  addedAt: number; updatedAt: number; slug: string; owned: boolean; author: string; editorId: string | null;
};

const obj = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const str = (v: unknown) => (typeof v === "string" ? v : "");
// A text of the service cut to `max` characters (whole code points), so a huge one costs nothing.
const text = (v: unknown, max: number) => [...str(v).slice(0, max * 2)].slice(0, max).join("");
const time = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : typeof v === "string" && !Number.isNaN(Date.parse(v)) ? Date.parse(v) : 0);

export const LIST_LIMIT = 100;
export const NAME_MAX = 200;
export const DESCRIPTION_MAX = 2000;

// One listed item; an entry without an id (or, in the marketplace, a slug) is dropped.
export function itemOf(raw: unknown): MarketItem | null {
  const o = obj(raw);
  const kindRaw = str(o.itemKind) || str(o.kind);
  const kind: ItemKind = kindRaw === "widget" || kindRaw === "theme" ? kindRaw : "overlay";
  const id = str(o.id);
  const slug = str(o.slug);
  if (id === "" && slug === "") return null;
  const editor = str(o.editorId) || str(o.designId);
  return {
    id: id || slug, name: text(o.name, NAME_MAX) || id || slug, description: text(o.description, DESCRIPTION_MAX), kind,
    custom: kindRaw === "custom" || o.custom === true || editor !== "", category: text(o.category, 40),
    addedAt: time(o.addedAt), updatedAt: time(o.updatedAt), slug, owned: o.owned === true, author: text(o.author, 100), editorId: editor || null,
  };
}

// A list answer: an array, or an object with `items` or `entries`; at most 100 kept.
export function listOf(answer: unknown): MarketItem[] {
  const a = Array.isArray(answer) ? answer : Array.isArray(obj(answer).items) ? (obj(answer).items as unknown[]) : Array.isArray(obj(answer).entries) ? (obj(answer).entries as unknown[]) : [];
  const seen = new Set<string>();
  const out: MarketItem[] = [];
  for (const raw of a) {
    const item = itemOf(raw);
    if (!item || seen.has(item.id)) continue;
    seen.add(item.id);
    out.push(item);
    if (out.length === LIST_LIMIT) break;
  }
  return out;
}

export const kindLabel = (k: ItemKind) => s.kinds[k];
// A category the service names that has no label of ours ("constructor" included) shows as it came.
export const categoryLabel = (c: string): string => (Object.hasOwn(s.categories, c) ? s.categories[c] : c);

const fold = (t: string) => t.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
// Whether every word of the search is in one of the fields (case and accents ignored).
export function matches(search: string, fields: string[]): boolean {
  const words = fold(search).split(/\s+/).filter((w) => w !== "");
  const hay = fields.map(fold);
  return words.every((w) => hay.some((f) => f.includes(w)));
}
export const inventoryFields = (i: MarketItem) => [i.name, i.description, kindLabel(i.kind), categoryLabel(i.category)];
export const marketFields = (i: MarketItem) => [...inventoryFields(i), i.author];

export type Show = "all" | "in-use" | "not-in-use" | "mine";
export const SHOWS: Show[] = ["all", "in-use", "not-in-use", "mine"];
export function shows(item: MarketItem, show: Show, running: (id: string) => boolean): boolean {
  switch (show) {
    case "in-use": return running(item.id);
    case "not-in-use": return !running(item.id);
    case "mine": return item.custom;
    default: return true;
  }
}
// The count of each "Show" entry; an entry with none is hidden.
export const showCounts = (items: MarketItem[], running: (id: string) => boolean): Record<Show, number> =>
  Object.fromEntries(SHOWS.map((sh) => [sh, items.filter((i) => shows(i, sh, running)).length])) as Record<Show, number>;

export type Sort = "in-use" | "recent" | "name";
export const SORTS: Sort[] = ["in-use", "recent", "name"];
const newest = (i: MarketItem) => Math.max(i.updatedAt, i.addedAt);
const byName = (a: MarketItem, b: MarketItem) => fold(a.name).localeCompare(fold(b.name), "en");
export function sorted(items: MarketItem[], sort: Sort, running: (id: string) => boolean): MarketItem[] {
  const list = [...items];
  if (sort === "name") return list.sort(byName);
  if (sort === "recent") return list.sort((a, b) => b.addedAt - a.addedAt || newest(b) - newest(a));
  return list.sort((a, b) => Number(running(b.id)) - Number(running(a.id)) || newest(b) - newest(a));
}

export type Filters = { search: string; show: Show; kind: ItemKind | ""; category: string };
export const NO_FILTERS: Filters = { search: "", show: "all", kind: "", category: "" };

export function inventoryView(items: MarketItem[], f: Filters, sort: Sort, running: (id: string) => boolean): MarketItem[] {
  return sorted(items.filter((i) => shows(i, f.show, running) && (f.kind === "" || i.kind === f.kind) && (f.category === "" || i.category === f.category) && matches(f.search, inventoryFields(i))), sort, running);
}
// The marketplace's entries that aren't owned yet, filtered and sorted ("popular": as listed).
export function marketView(entries: MarketItem[], owned: MarketItem[], f: Omit<Filters, "show">, sort: "popular" | "name"): MarketItem[] {
  const have = new Set(owned.flatMap((o) => [o.id, o.slug].filter((x) => x !== "")));
  const open = entries.filter((e) => !e.owned && !have.has(e.slug || e.id) && !have.has(e.id));
  const kept = open.filter((i) => (f.kind === "" || i.kind === f.kind) && (f.category === "" || i.category === f.category) && matches(f.search, marketFields(i)));
  return sort === "name" ? [...kept].sort(byName) : kept;
}
export const notOwnedCount = (entries: MarketItem[], owned: MarketItem[]) => marketView(entries, owned, { search: "", kind: "", category: "" }, "popular").length;

// The list preferences ("hx.lists"): the picks of the lists' choices by name.
export const LISTS_KEY = "hx.lists";
const LISTS_VERSION = 1;
export const SORT_PICK = "market.inventory.sort";
function lists(storage: Pick<Storage, "getItem">): { picks: Record<string, unknown>; rest: Record<string, unknown> } {
  try {
    const state = obj(obj(JSON.parse(storage.getItem(LISTS_KEY) ?? "null")).state);
    return { picks: obj(state.picks), rest: state };
  } catch {
    return { picks: {}, rest: {} };
  }
}
export function storedSort(storage: Pick<Storage, "getItem">): Sort {
  const v = lists(storage).picks[SORT_PICK];
  return SORTS.includes(v as Sort) ? (v as Sort) : SORTS[0];
}
// Keeps the other parts of the preferences ("sizes" and other picks) as they were.
export function storeSort(storage: Pick<Storage, "getItem" | "setItem">, sort: Sort): void {
  const { picks, rest } = lists(storage);
  try {
    storage.setItem(LISTS_KEY, JSON.stringify({ state: { ...rest, picks: { ...picks, [SORT_PICK]: sort } }, version: LISTS_VERSION }));
  } catch {
    // a full storage keeps the choice for this page only
  }
}

// The service's answers, each kept and counted fresh for a while; a failure keeps the older data.
export type Listed = { data: MarketItem[] | null; error: string | null; loading: boolean };
export const INVENTORY_FRESH_MS = 15_000;
export const MARKET_FRESH_MS = 30_000;
export const INVENTORY_PATH = `/api/v1/inventory?limit=${LIST_LIMIT}`;
export const MARKET_PATH = `/api/v1/marketplace?limit=${LIST_LIMIT}`;
export const CATALOG_PATH = `/api/v1/catalog/overlays?limit=${LIST_LIMIT}`;

const statusOf = (e: unknown) => (typeof (e as { status?: unknown } | null)?.status === "number" ? (e as { status: number }).status : 0);
const codeOf = (e: unknown) => str((e as { code?: unknown } | null)?.code);
const isOffline = (e: unknown) => statusOf(e) === 0;
const messageOf = (e: unknown) => str((e as { message?: unknown } | null)?.message);
// A refusal for a limit: 402 or 409, or a code that names the limit.
const isLimit = (e: unknown) => statusOf(e) === 402 || statusOf(e) === 409 || /limit|full/.test(codeOf(e));

export type Market = ReturnType<typeof createMarket>;

export function createMarket(client: () => ServiceClient, now: () => number) {
  type Entry = { state: Listed; at: number; stale: boolean; inFlight: Promise<void> | null };
  const entries = new Map<string, Entry>();
  const listeners = new Set<() => void>();
  const changed = () => listeners.forEach((l) => l());
  const entry = (key: string): Entry => {
    let e = entries.get(key);
    if (!e) entries.set(key, (e = { state: { data: null, error: null, loading: false }, at: 0, stale: true, inFlight: null }));
    return e;
  };
  const fetchers: Record<string, () => Promise<unknown>> = {
    inventory: () => client().get(INVENTORY_PATH),
    market: async () => {
      try {
        return await client().get(MARKET_PATH);
      } catch (e) {
        if (statusOf(e) === 404) return client().get(CATALOG_PATH);
        throw e;
      }
    },
  };
  const fresh: Record<string, number> = { inventory: INVENTORY_FRESH_MS, market: MARKET_FRESH_MS };

  function load(key: "inventory" | "market", force = false): Promise<void> {
    const e = entry(key);
    if (e.inFlight) return e.inFlight;
    if (!force && !e.stale && now() - e.at < fresh[key]) return Promise.resolve();
    e.state = { ...e.state, loading: true };
    changed();
    e.inFlight = fetchers[key]().then(
      (answer) => {
        e.state = { data: listOf(answer), error: null, loading: false };
        e.at = now();
        e.stale = false;
      },
      (err) => {
        e.state = { ...e.state, error: messageOf(err) || s.offline, loading: false };
        e.stale = true;
      },
    ).finally(() => {
      e.inFlight = null;
      changed();
    });
    return e.inFlight;
  }
  const setInventory = (f: (items: MarketItem[]) => MarketItem[]) => {
    const e = entry("inventory");
    e.state = { ...e.state, data: f(e.state.data ?? []) };
    changed();
  };

  return {
    get: (key: "inventory" | "market"): Listed => entry(key).state,
    load,
    subscribe(l: () => void): () => void {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    // Adds an entry by its slug; gives null or the sentence of the failure.
    async add(item: MarketItem): Promise<string | null> {
      try {
        const answer = await client().request("POST", "/api/v1/inventory", { slug: item.slug || item.id });
        const got = itemOf(obj(answer).item ?? answer);
        setInventory((items) => [...items.filter((i) => i.id !== (got?.id ?? "")), got ?? { ...item, owned: true, addedAt: now() }]);
        entry("inventory").stale = true;
        return null;
      } catch (e) {
        return isOffline(e) ? s.offline : isLimit(e) ? s.full : s.addFailed;
      }
    },
    async remove(item: MarketItem): Promise<string | null> {
      try {
        await client().request("DELETE", `/api/v1/inventory/${encodeURIComponent(item.id)}`);
      } catch (e) {
        if (statusOf(e) !== 404) return isOffline(e) ? s.offline : s.removeFailed;
      }
      setInventory((items) => items.filter((i) => i.id !== item.id));
      return null;
    },
    // The service's own copy of a design: its editor id, or the failure's sentence.
    async copy(item: MarketItem): Promise<{ editorId: string } | { error: string }> {
      try {
        const answer = obj(await client().request("POST", `/api/v1/items/${encodeURIComponent(item.id)}/copy`, {}));
        const got = itemOf(obj(answer).item ?? answer);
        if (got) setInventory((items) => [...items, { ...got, custom: true }]);
        entry("inventory").stale = true;
        return { editorId: got?.editorId || str(answer.editorId) || got?.id || "" };
      } catch (e) {
        return { error: isOffline(e) ? s.offline : isLimit(e) ? s.copyLimit : s.copyFailed };
      }
    },
  };
}
