// The marketplace as the Plugins page reads it from the maker's service: listings, each one's
// state against the installed plugins, packages turned into installs (refused when the package
// isn't the listing's plugin), and the lists kept for 60 s per search.
import { ServiceError, serviceClient, type ServiceClient } from "../native/service";
import type { InstallPackage } from "../native/records";
import type { PluginInfo } from "./store";

export type Listing = {
  id: string;
  slug: string;
  name: string;
  description: string;
  version: string;
  downloads: number;
  publisher: { kind: string; name: string; verified: boolean };
  permissions: string[];
  mine: boolean;
};
export type ListingState = "install" | "taken" | "update" | "installed" | "yours";

export const MISMATCH = "The download doesn't match the plugin it says it is. Try again.";
const KEPT_MS = 60_000;

const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function readListing(v: unknown): Listing | null {
  const l = record(v);
  if (l === null || typeof l.id !== "string" || typeof l.slug !== "string") return null;
  const p = record(l.publisher);
  return {
    id: l.id,
    slug: l.slug,
    name: text(l.name),
    description: text(l.description),
    version: text(l.version),
    downloads: typeof l.downloads === "number" && Number.isFinite(l.downloads) ? l.downloads : 0,
    publisher: { kind: text(p?.kind), name: text(p?.name), verified: p?.verified === true },
    permissions: Array.isArray(l.permissions) ? l.permissions.filter((x): x is string => typeof x === "string") : [],
    mine: l.mine === true,
  };
}

export const isOfficial = (l: Pick<Listing, "publisher">): boolean => l.publisher.kind === "halvetrix" && l.publisher.verified;

// Semantic versions: major.minor.patch compared as numbers; a pre-release sorts below its release.
export function compareVersions(a: string, b: string): number {
  const parse = (v: string) => {
    const [core, pre = null] = v.trim().replace(/^v/, "").split("+")[0].split(/-(.*)/s, 2) as [string, string?];
    const nums = core.split(".").map((n) => Number.parseInt(n, 10) || 0);
    return { nums: [nums[0] ?? 0, nums[1] ?? 0, nums[2] ?? 0], pre: pre ?? null };
  };
  const x = parse(a);
  const y = parse(b);
  for (let i = 0; i < 3; i++) if (x.nums[i] !== y.nums[i]) return x.nums[i] < y.nums[i] ? -1 : 1;
  if (x.pre === y.pre) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  const xs = x.pre.split(".");
  const ys = y.pre.split(".");
  for (let i = 0; i < Math.max(xs.length, ys.length); i++) {
    if (xs[i] === undefined) return -1;
    if (ys[i] === undefined) return 1;
    const xn = /^\d+$/.test(xs[i]) ? Number(xs[i]) : null;
    const yn = /^\d+$/.test(ys[i]) ? Number(ys[i]) : null;
    if (xn !== null && yn !== null && xn !== yn) return xn < yn ? -1 : 1;
    if (xn === null || yn === null) {
      if (xn !== null) return -1;
      if (yn !== null) return 1;
      if (xs[i] !== ys[i]) return xs[i] < ys[i] ? -1 : 1;
    }
  }
  return 0;
}

// The installed version: the higher of the plugin's own and its source's.
export function installedVersion(p: PluginInfo): string {
  const source = p.source?.version ?? "";
  return source !== "" && compareVersions(source, p.version) > 0 ? source : p.version;
}

export function listingState(l: Listing, plugins: readonly PluginInfo[]): ListingState {
  const p = plugins.find((x) => x.id === l.slug);
  if (p === undefined) return "install";
  if (p.source === null) return l.mine ? "yours" : "taken";
  if (p.source.listingId !== l.id) return "taken";
  return compareVersions(l.version, installedVersion(p)) > 0 ? "update" : "installed";
}

// The newer listing of a plugin's source, when the default list holds one.
export function updateFor(p: PluginInfo, listings: readonly Listing[]): Listing | null {
  if (p.source === null) return null;
  const l = listings.find((x) => x.id === p.source?.listingId);
  return l !== undefined && compareVersions(l.version, installedVersion(p)) > 0 ? l : null;
}

// The package answer as an install; a package whose id isn't the listing's slug is refused.
export function installPackage(answer: unknown, listing: Pick<Listing, "slug">): InstallPackage {
  const a = record(answer);
  const p = record(a?.publisher);
  if (a === null || a.id !== listing.slug) throw new ServiceError(0, "mismatch", MISMATCH);
  const files = Array.isArray(a.files)
    ? a.files.map(record).filter((f): f is Record<string, unknown> => f !== null).map((f) => ({ path: text(f.path), content: text(f.content) }))
    : [];
  return {
    id: a.id,
    version: text(a.version),
    listingId: text(a.listingId),
    publisher: text(p?.name),
    verified: p !== null && p.kind === "halvetrix" && p.verified === true,
    files,
  };
}

export type Market = {
  list: (query: string) => Promise<Listing[]>;
  cached: (query: string) => Listing[] | null;
  forget: () => void;
  download: (listing: Listing) => Promise<InstallPackage>;
};

export function createMarket(client: ServiceClient, now: () => number = Date.now): Market {
  const lists = new Map<string, { at: number; items: Listing[] }>();
  const key = (q: string) => q.trim().toLowerCase();
  return {
    cached: (query) => lists.get(key(query))?.items ?? null,
    list: async (query) => {
      const k = key(query);
      const held = lists.get(k);
      if (held !== undefined && now() - held.at < KEPT_MS) return held.items;
      const q = query.trim();
      const answer = record(await client.get(`/api/v1/plugins?${q === "" ? "" : `q=${encodeURIComponent(q)}&`}limit=50`));
      const items = (Array.isArray(answer?.items) ? answer.items : []).map(readListing).filter((l): l is Listing => l !== null);
      lists.set(k, { at: now(), items });
      return items;
    },
    forget: () => lists.clear(),
    download: async (listing) => installPackage(await client.get(`/api/v1/plugins/${encodeURIComponent(listing.slug)}/package`), listing),
  };
}

let shared: Market | null = null;
export const market = (): Market => (shared ??= createMarket(serviceClient()));
