// The pages' record of a sound (`SoundRecord`) and its rules: every record that is loaded,
// stored or changed passes `normaliseRecord`, every list `normaliseList`; the stored value of
// "hx.sounds" (version 2) is read by `readStoredLibrary`, whatever version it holds.
import { cleanName, cleanText, isSoundName } from "./names";

export const MAX_LIBRARY_SOUNDS = 500;
export const MAX_UPLOAD_BYTES = 52_428_800;
export const MAX_DURATION_SEC = 600;
export const PEAK_COUNT = 64;
export const DEFAULT_MASTER_VOLUME = 80;
// The sound-sharing site the catalogue's sounds come from, which records credit and link.
export const SOURCE_HOST = "www.myinstants.com";
// Its home page, which the Sounds page's credit opens.
export const SOURCE_HOME = `https://${SOURCE_HOST}/`;

export const CATEGORIES = ["memes", "sfx", "stingers", "ui", "music"] as const;
export type SoundCategory = (typeof CATEGORIES)[number];
export type SoundOrigin = { kind: "myinstants"; id: string; url: string };

export type SoundRecord = {
  id: string;
  name: string;
  source: "upload" | "download";
  file: string;
  origin: SoundOrigin | null;
  category: SoundCategory;
  durationSec: number;
  bytes: number;
  peaks: number[];
  favorite: boolean;
  volume: number;
  startSec: number;
  endSec: number;
  fadeInMs: number;
  fadeOutMs: number;
  loop: boolean;
  tags: string[];
  plays: number;
  addedAt: number;
};
// An upload of an older version whose audio is still in the web view's database.
export type LegacyRecord = Omit<SoundRecord, "file" | "origin" | "source"> & { source: "upload" };

const obj = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const clamp = (v: unknown, lo: number, hi: number, fallback: number, round: boolean): number => {
  if (!finite(v)) return fallback;
  const x = Math.min(hi, Math.max(lo, v));
  return round ? Math.round(x) : x;
};
// Inside the range, else 0 (a duration or size out of range is not trusted at all).
const within = (v: unknown, hi: number, round: boolean): number => (finite(v) && v >= 0 && v <= hi ? (round ? Math.round(v) : v) : 0);

export const isRecordId = (id: unknown): id is string => typeof id === "string" && /^[A-Za-z0-9:_-]{1,64}$/.test(id);

const SOURCE_URL = new RegExp(`^https://${SOURCE_HOST.replaceAll(".", "\\.")}(/[A-Za-z0-9%._~/-]{0,299})$`);
export const isSourceUrl = (url: unknown): url is string => typeof url === "string" && SOURCE_URL.test(url);

function readOrigin(v: unknown): SoundOrigin | null {
  const o = obj(v);
  if (o === null || o.kind !== "myinstants" || typeof o.id !== "string" || o.id.length < 1 || o.id.length > 150) return null;
  return isSourceUrl(o.url) ? { kind: "myinstants", id: o.id, url: o.url } : null;
}

export function normalisePeaks(v: unknown): number[] {
  const list = Array.isArray(v) ? v.slice(0, PEAK_COUNT) : [];
  const peaks = list.map((p) => (finite(p) && p >= 0 && p <= 1 ? p : 0));
  while (peaks.length < PEAK_COUNT) peaks.push(0);
  return peaks;
}

export function normaliseTags(v: unknown): string[] {
  const out: string[] = [];
  for (const t of Array.isArray(v) ? v : []) {
    if (typeof t !== "string") continue;
    const tag = cleanText(t, 20).toLowerCase();
    if (tag !== "" && !out.includes(tag)) out.push(tag);
    if (out.length === 6) break;
  }
  return out;
}

// The fields every record shares, from a stored or changed value.
function normaliseBody(r: Record<string, unknown>) {
  const durationSec = within(r.durationSec, MAX_DURATION_SEC, false);
  const startSec = clamp(r.startSec, 0, durationSec, 0, false);
  const end = clamp(r.endSec, 0, durationSec, 0, false);
  return {
    name: cleanName(r.name),
    category: (CATEGORIES as readonly unknown[]).includes(r.category) ? (r.category as SoundCategory) : "sfx",
    durationSec,
    bytes: within(r.bytes, MAX_UPLOAD_BYTES, true),
    peaks: normalisePeaks(r.peaks),
    favorite: r.favorite === true,
    volume: clamp(r.volume, 0, 100, 100, true),
    startSec,
    endSec: end > startSec ? end : 0,
    fadeInMs: clamp(r.fadeInMs, 0, 5000, 0, true),
    fadeOutMs: clamp(r.fadeOutMs, 0, 5000, 0, true),
    loop: r.loop === true,
    tags: normaliseTags(r.tags),
    plays: clamp(r.plays, 0, 1_000_000_000, 0, true),
    addedAt: clamp(r.addedAt, 0, 8_640_000_000_000_000, 0, true),
  };
}

export function normaliseRecord(v: unknown): SoundRecord | null {
  const r = obj(v);
  if (r === null || !isRecordId(r.id) || r.source === "builtin") return null;
  if (typeof r.file !== "string" || !isSoundName(r.file)) return null;
  const origin = readOrigin(r.origin);
  const body = normaliseBody(r);
  return {
    id: r.id, name: body.name, source: origin !== null && r.source === "download" ? "download" : "upload", file: r.file, origin,
    category: body.category, durationSec: body.durationSec, bytes: body.bytes, peaks: body.peaks, favorite: body.favorite,
    volume: body.volume, startSec: body.startSec, endSec: body.endSec, fadeInMs: body.fadeInMs, fadeOutMs: body.fadeOutMs,
    loop: body.loop, tags: body.tags, plays: body.plays, addedAt: body.addedAt,
  };
}

// A list as a whole: bad records, repeated ids and repeated files (ignoring case) dropped; 500 at most.
export function normaliseList(list: unknown): SoundRecord[] {
  const out: SoundRecord[] = [];
  const ids = new Set<string>();
  const files = new Set<string>();
  for (const item of Array.isArray(list) ? list : []) {
    if (out.length === MAX_LIBRARY_SOUNDS) break;
    const r = normaliseRecord(item);
    if (r === null || ids.has(r.id) || files.has(r.file.toLowerCase())) continue;
    ids.add(r.id);
    files.add(r.file.toLowerCase());
    out.push(r);
  }
  return out;
}

const isLegacyCandidate = (v: unknown): v is Record<string, unknown> => {
  const r = obj(v);
  return r !== null && isRecordId(r.id) && r.source !== "builtin" && r.source !== "download" &&
    (typeof r.file !== "string" || r.file === "");
};

// The older version's uploads, each id once; no more than the library can take (the rest could
// never move into it, and a stored value must stay small enough to be written back).
export function normaliseLegacy(lists: unknown[]): LegacyRecord[] {
  const out: LegacyRecord[] = [];
  const ids = new Set<string>();
  for (const list of lists) {
    for (const item of Array.isArray(list) ? list : []) {
      if (out.length === MAX_LIBRARY_SOUNDS) return out;
      if (!isLegacyCandidate(item) || ids.has(item.id as string)) continue;
      ids.add(item.id as string);
      out.push({ id: item.id as string, source: "upload", ...normaliseBody(item) });
    }
  }
  return out;
}

export type LibraryState = {
  sounds: SoundRecord[];
  legacy: LegacyRecord[];
  masterVolume: number;
  lastUsed: Record<string, number>;
};

export const masterVolumeOf = (v: unknown): number => clamp(v, 0, 100, DEFAULT_MASTER_VOLUME, true);

export function readStoredLibrary(text: string | null): LibraryState {
  let stored: Record<string, unknown> | null = null;
  try {
    const value = obj(JSON.parse(text ?? "null"));
    stored = obj(value?.state) ?? value;
  } catch {
    stored = null;
  }
  const lastUsed: Record<string, number> = {};
  for (const [id, at] of Object.entries(obj(stored?.lastUsed) ?? {})) if (id.length <= 64 && finite(at)) lastUsed[id] = at;
  return {
    sounds: normaliseList(stored?.sounds),
    legacy: normaliseLegacy([stored?.sounds, stored?.legacy]),
    masterVolume: masterVolumeOf(stored?.masterVolume),
    lastUsed,
  };
}
