// The stream recorder, one per page load of the main window: it follows the live store and the
// event feed, keeps a checkpoint of the stream being recorded in "hx.streams.v1", and turns each
// stream into a record when it ends. A stream is recorded when it is live, is no sample, and is
// the set channel's (or, with no channel and developer mode off, any followed stream). A page
// reopened within the same stream resumes its checkpoint; one left from a stream that ended is
// finished 180 s after the recorder starts. A checkpoint the storage refuses is written again in
// the collector's compact form; when even that is refused the console says so, once a stream.
import type { FeedEvent } from "../shell/eventFeed";
import type { LiveState } from "../native/records";
import type { LiveStoreState } from "../live/store";
import { SIMULATOR_ID } from "../live/store";
import { plainText } from "../live/chatView";
import { chatterCount, collectEvent, collectFigures, collectLine, fromStored, newCollector, toCompactStored, toStored, type Collector } from "./collector";
import { addPoint, curvesOf } from "./curves";
import { withRecord, type LiveCheckpoint, type StreamRecord, type Timeline } from "./records";
import type { StreamsStore } from "./store";
import { repeat, type HistoryTimers } from "./timers";

export const TICK_MS = 60_000;
export const CHECKPOINT_EVERY_MS = 30_000;
export const LEFTOVER_MS = 180_000;
export const SAME_STREAM_MS = 120_000;
export const SHORTEST_MS = 60_000;
const FEED_LOOK = 40;

export type RecorderDeps = {
  store: StreamsStore;
  timers: HistoryTimers;
  live(): LiveStoreState;
  onLive(listener: () => void): () => void;
  feed(): FeedEvent[];
  onFeed(listener: () => void): () => void;
  developerMode(): boolean;
  // The page going away for good (pagehide).
  onLeave?(listener: () => void): () => void;
  // A fresh id's suffix.
  suffix(): string;
};

type Recording = {
  id: string;
  videoId: string | null;
  title: string | null;
  startedAt: number;
  viewers: number | null;
  collector: Collector;
  timeline: Timeline;
  savedAt: number;
  // Whether the console was told that its checkpoint can't be saved.
  unsaved?: true;
};

// Whether `s` is a stream to record, given the store and what was seen as a sample.
export function recordable(s: LiveState, live: Pick<LiveStoreState, "channel" | "sample">, developer: boolean, samples: ReadonlySet<string>): boolean {
  if (s.phase !== "live" || live.sample || s.videoId === null || s.videoId === SIMULATOR_ID || samples.has(s.videoId)) return false;
  if (live.channel !== null) return s.channelId === null || s.channelId === live.channel.id;
  return !developer;
}

function sameStream(c: LiveCheckpoint, s: LiveState, now: number): boolean {
  if (c.videoId !== null && c.videoId === s.videoId) return true;
  return Math.abs((s.startedAt ?? now) - c.startedAt) < SAME_STREAM_MS;
}

function fromCheckpoint(c: LiveCheckpoint): Recording {
  return {
    id: c.id, videoId: c.videoId, title: c.title, startedAt: c.startedAt, viewers: c.viewers, savedAt: c.at,
    collector: fromStored(c.checkpoint.recap, c.startedAt),
    timeline: { start: c.checkpoint.timeline.start, points: c.checkpoint.timeline.points.map(([at, viewers, lines]) => ({ at, viewers, lines })) },
  };
}

function checkpointOf(r: Recording, at: number, compact = false): LiveCheckpoint {
  return {
    id: r.id, videoId: r.videoId, startedAt: r.startedAt, title: r.title, at, peak: r.collector.peakViewers, viewers: r.viewers,
    lines: r.collector.lines, chatters: chatterCount(r.collector),
    checkpoint: { recap: compact ? toCompactStored(r.collector) : toStored(r.collector), timeline: { start: r.timeline.start, points: r.timeline.points.map((p) => [p.at, p.viewers, p.lines]) } },
  };
}

// The record of a recording that ended at `end`; null when it lasted under a minute.
export function recordOf(r: Recording, end: number): StreamRecord | null {
  if (end - r.startedAt < SHORTEST_MS) return null;
  const c = r.collector;
  const curves = curvesOf(r.timeline, end, c.lines);
  return {
    id: r.id, videoId: r.videoId, title: r.title, startedAt: r.startedAt, endedAt: end,
    peakViewers: r.timeline.points.reduce((peak, p) => Math.max(peak, p.viewers ?? 0), c.peakViewers),
    avgViewers: curves.avgViewers, likes: c.likes, chatLines: c.lines, chatters: chatterCount(c),
    superChats: { count: c.superChats.count, totals: { ...c.superChats.totals } }, members: c.members, gifts: c.gifts,
    clips: 0, hypeMoments: 0, viewers: curves.viewers, chat: curves.chat, stepMin: curves.stepMin,
  };
}

export function startRecorder(d: RecorderDeps): () => void {
  const samples = new Set<string>();
  let rec: Recording | null = null;
  let stopped = false;

  const save = (file = d.store.get()) => d.store.set(file);
  const checkpoint = (force: boolean) => {
    if (rec === null) return;
    const now = d.timers.now();
    if (!force && now - rec.savedAt < CHECKPOINT_EVERY_MS) return;
    rec.savedAt = now;
    const file = d.store.get();
    if (save({ ...file, live: checkpointOf(rec, now) }) || save({ ...file, live: checkpointOf(rec, now, true) }) || rec.unsaved) return;
    rec.unsaved = true;
    console.warn("Stream history: the stream being recorded can't be saved on this PC (its storage for Halvetrix is full); it is kept until the window closes.");
  };
  // Ends a recording: its record joins the list (unless it was too short) and the checkpoint goes.
  const finish = (r: Recording, end: number) => {
    const file = d.store.get();
    const record = recordOf(r, end);
    const live = file.live?.id === r.id ? null : file.live;
    save({ ...file, records: record === null ? file.records : withRecord(file.records, record), live });
  };

  const streamOf = (live: LiveStoreState, videoId: string | null) => live.watching.find((w) => w.videoId === videoId);

  const step = () => {
    if (stopped) return;
    const live = d.live();
    const now = d.timers.now();
    if (live.sample) for (const w of live.watching) if (w.videoId !== null) samples.add(w.videoId);
    const developer = d.developerMode();
    const candidate = live.watching.find((w) => recordable(w, live, developer, samples));
    if (candidate !== undefined && rec === null) {
      const stored = d.store.get().live;
      if (stored !== null && sameStream(stored, candidate, now)) rec = { ...fromCheckpoint(stored), videoId: candidate.videoId };
      else {
        if (stored !== null) finish(fromCheckpoint(stored), stored.at);
        const start = candidate.startedAt ?? now;
        rec = { id: `stream${d.suffix()}`, videoId: null, title: null, startedAt: start, viewers: null, collector: newCollector(start), timeline: { start, points: [] }, savedAt: -Infinity };
      }
    }
    if (rec === null) return;
    const s = rec.videoId === null ? candidate : streamOf(live, rec.videoId);
    if (s !== undefined && s.phase === "live") {
      rec.videoId ??= s.videoId;
      rec.title = s.title ?? rec.title;
      rec.viewers = s.viewers;
      collectFigures(rec.collector, Math.max(s.viewers ?? 0, s.peakViewers), s.likes);
      for (const m of live.items)
        if (m.streamId === rec.videoId && m.kind === "text") collectLine(rec.collector, `${rec.id}/${m.id}`, m.author, plainText(m.parts));
      rec.timeline = addPoint(rec.timeline, { at: now, viewers: s.viewers, lines: rec.collector.lines });
      checkpoint(false);
      return;
    }
    if (s?.phase === "connecting") return;
    const ended = rec;
    rec = null;
    finish(ended, now);
  };

  const onFeed = () => {
    if (stopped || rec === null) return;
    for (const e of d.feed().slice(0, FEED_LOOK)) if (e.ts >= rec.startedAt) collectEvent(rec.collector, e);
  };

  // A checkpoint from an earlier run that nothing resumed is finished at its last time.
  const leftover = d.store.get().live;
  const leftoverTimer = leftover === null ? null : d.timers.setTimeout(() => {
    const stored = d.store.get().live;
    if (stopped || stored === null || stored.id !== leftover.id || rec?.id === stored.id) return;
    finish(fromCheckpoint(stored), stored.at);
  }, LEFTOVER_MS);

  const ends = [d.onLive(step), d.onFeed(onFeed), d.onLeave?.(() => checkpoint(true)) ?? (() => undefined)];
  step();
  onFeed();
  ends.push(repeat(d.timers, TICK_MS, step));
  return () => {
    checkpoint(true);
    stopped = true;
    for (const end of ends) end();
    if (leftoverTimer !== null) d.timers.clearTimeout(leftoverTimer);
  };
}
