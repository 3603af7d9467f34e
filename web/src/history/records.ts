// The stream history file, "hx.streams.v1" in local storage: what each recorded stream was (the
// stream records, newest first, at most 500), the checkpoint of the stream being recorded, and
// whether the Beta Lab's recaps were once turned into records. This module is the one reader and
// writer of that key: `parseStreams` applies the load checks to any stored value (a record without
// a text id, numeric times in order or a numeric peak is dropped; of two with one id one stays;
// every other field falls back to its default), `readStreams` and `writeStreams` go through a Storage, and `withRecord` /
// `withoutRecord` are the only ways a record joins or leaves the list. Stored as
// {state: {records, live, importedRecaps}, version: 1}, as the pages' other stores are.

export const STREAMS_KEY = "hx.streams.v1";
export const STREAMS_VERSION = 1;
export const RECORD_LIMIT = 500;
export const CURVE_LIMIT = 120;

export type SuperChats = { count: number; totals: Record<string, number> };

export type StreamRecord = {
  id: string;
  videoId: string | null;
  title: string | null;
  startedAt: number;
  endedAt: number;
  peakViewers: number;
  avgViewers: number | null;
  likes: number | null;
  chatLines: number;
  chatters: number;
  superChats: SuperChats;
  members: number;
  gifts: number;
  clips: number;
  hypeMoments: number;
  viewers: number[];
  chat: number[];
  stepMin: number;
  // Preview mode's made-up records; never stored.
  sample?: true;
};

// One point of the curve being recorded, stored as [at, viewers, lines].
export type TimelinePoint = { at: number; viewers: number | null; lines: number };
export type Timeline = { start: number; points: TimelinePoint[] };

// The checkpoint of the stream being recorded. `recap` is the collector's own stored form.
export type LiveCheckpoint = {
  id: string;
  videoId: string | null;
  startedAt: number;
  title: string | null;
  at: number;
  peak: number;
  viewers: number | null;
  lines: number;
  chatters: number;
  checkpoint: { recap: unknown; timeline: { start: number; points: [number, number | null, number][] } };
};

export type StreamsFile = { records: StreamRecord[]; live: LiveCheckpoint | null; importedRecaps: boolean };

export const emptyStreams = (): StreamsFile => ({ records: [], live: null, importedRecaps: false });

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const count = (v: unknown): number => (finite(v) && v > 0 ? v : 0);
const numOrNull = (v: unknown): number | null => (finite(v) ? v : null);
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const curve = (v: unknown): number[] => (Array.isArray(v) ? v.filter(finite).slice(0, CURVE_LIMIT) : []);

function totals(v: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [currency, amount] of Object.entries(obj(v) ?? {})) if (finite(amount)) out[currency] = amount;
  return out;
}

export function parseRecord(v: unknown): StreamRecord | null {
  const r = obj(v);
  if (r === null || typeof r.id !== "string" || !finite(r.startedAt) || !finite(r.endedAt) || r.endedAt < r.startedAt || !finite(r.peakViewers))
    return null;
  const sc = obj(r.superChats);
  return {
    id: r.id,
    videoId: textOrNull(r.videoId),
    title: textOrNull(r.title),
    startedAt: r.startedAt,
    endedAt: r.endedAt,
    peakViewers: r.peakViewers,
    avgViewers: numOrNull(r.avgViewers),
    likes: numOrNull(r.likes),
    chatLines: count(r.chatLines),
    chatters: count(r.chatters),
    superChats: { count: count(sc?.count), totals: totals(sc?.totals) },
    members: count(r.members),
    gifts: count(r.gifts),
    clips: count(r.clips),
    hypeMoments: count(r.hypeMoments),
    viewers: curve(r.viewers),
    chat: curve(r.chat),
    stepMin: finite(r.stepMin) && r.stepMin >= 1 ? r.stepMin : 1,
  };
}

// A checkpoint that can't be restored is dropped.
export function parseCheckpoint(v: unknown): LiveCheckpoint | null {
  const c = obj(v);
  if (c === null || typeof c.id !== "string" || !finite(c.startedAt) || !finite(c.at)) return null;
  const inner = obj(c.checkpoint);
  const tl = obj(inner?.timeline);
  const points: [number, number | null, number][] = [];
  if (Array.isArray(tl?.points))
    for (const p of tl.points)
      if (Array.isArray(p) && finite(p[0])) points.push([p[0], numOrNull(p[1]), count(p[2])]);
  return {
    id: c.id,
    videoId: textOrNull(c.videoId),
    startedAt: c.startedAt,
    title: textOrNull(c.title),
    at: c.at,
    peak: count(c.peak),
    viewers: numOrNull(c.viewers),
    lines: count(c.lines),
    chatters: count(c.chatters),
    checkpoint: { recap: inner?.recap ?? null, timeline: { start: finite(tl?.start) ? tl.start : c.startedAt, points } },
  };
}

const newestFirst = (a: StreamRecord, b: StreamRecord) => b.startedAt - a.startedAt;

export function parseStreams(stored: unknown): StreamsFile {
  const s = obj(obj(stored)?.state);
  if (s === null) return emptyStreams();
  // One record per id (the list draws them by id): of two with one id, the one that ended later.
  const byId = new Map<string, StreamRecord>();
  for (const r of Array.isArray(s.records) ? s.records.map(parseRecord) : []) {
    if (r === null) continue;
    const kept = byId.get(r.id);
    if (kept === undefined || r.endedAt > kept.endedAt) byId.set(r.id, r);
  }
  return { records: [...byId.values()].sort(newestFirst).slice(0, RECORD_LIMIT), live: parseCheckpoint(s.live), importedRecaps: s.importedRecaps === true };
}

export function readStreams(storage: Pick<Storage, "getItem">): StreamsFile {
  try {
    return parseStreams(JSON.parse(storage.getItem(STREAMS_KEY) ?? "null"));
  } catch {
    return emptyStreams();
  }
}

// False when the storage refused the value (it is full or can't be written).
export function writeStreams(storage: Pick<Storage, "setItem">, file: StreamsFile): boolean {
  const records = file.records.filter((r) => r.sample !== true);
  try {
    storage.setItem(STREAMS_KEY, JSON.stringify({ state: { records, live: file.live, importedRecaps: file.importedRecaps }, version: STREAMS_VERSION }));
    return true;
  } catch {
    return false;
  }
}

// The record goes first; an older one with its id goes; newest first, at most 500.
export function withRecord(records: StreamRecord[], record: StreamRecord): StreamRecord[] {
  return [record, ...records.filter((r) => r.id !== record.id)].sort(newestFirst).slice(0, RECORD_LIMIT);
}

export const withoutRecord = (records: StreamRecord[], id: string): StreamRecord[] => records.filter((r) => r.id !== id);
