// The stream history as plugins read it: the records in snake_case (`PastStream`, the 200 newest)
// and this week's numbers with the week before's, pushed with plugin_set_history 500 ms after the
// records change, at start and every 30 minutes, only when the JSON text differs from the last
// push (a failed push is forgotten, so the next occasion sends it again).
import { lengthMin, periodSummary, WEEK_MS, type PeriodSummary } from "./figures";
import type { StreamRecord } from "./records";
import { repeat, type HistoryTimers } from "./timers";

export const PUSH_DELAY_MS = 500;
export const PUSH_EVERY_MS = 1_800_000;
export const PLUGIN_STREAM_LIMIT = 200;

export function pastStream(r: StreamRecord): Record<string, unknown> {
  return {
    id: r.id, video_id: r.videoId, title: r.title, started_at: r.startedAt, ended_at: r.endedAt, minutes: Math.round(lengthMin(r)),
    peak_viewers: r.peakViewers, avg_viewers: r.avgViewers === null ? null : Math.round(r.avgViewers), likes: r.likes,
    chat_lines: r.chatLines, chatters: r.chatters, super_chats: r.superChats.count, super_chat_totals: { ...r.superChats.totals },
    members: r.members, gifts: r.gifts, clips: r.clips, hype_moments: r.hypeMoments, step_min: r.stepMin, viewers: [...r.viewers], chat: [...r.chat],
  };
}

function weekNumbers(s: PeriodSummary): Record<string, unknown> {
  return {
    streams: s.streams, minutes: s.minutes, avg_viewers: s.avgViewers === null ? null : Math.round(s.avgViewers), peak: s.peakViewers,
    avg_chatters: s.avgChatters, chat_lines: s.chatLines, super_chats: s.superChats, super_chat_totals: { ...s.totals }, members: s.members, gifts: s.gifts,
  };
}

export function historyRecord(records: StreamRecord[], now: number): { streams: Record<string, unknown>[]; week: Record<string, unknown> | null } {
  const real = records.filter((r) => r.sample !== true).sort((a, b) => b.startedAt - a.startedAt);
  if (real.length === 0) return { streams: [], week: null };
  return {
    streams: real.slice(0, PLUGIN_STREAM_LIMIT).map(pastStream),
    week: { ...weekNumbers(periodSummary(real, now - WEEK_MS, now + 1)), previous: weekNumbers(periodSummary(real, now - 2 * WEEK_MS, now - WEEK_MS)) },
  };
}

export type HistoryPushDeps = {
  records(): StreamRecord[];
  onRecords(listener: () => void): () => void;
  send(history: unknown): Promise<unknown>;
  timers: HistoryTimers;
};

export function startHistoryPush(d: HistoryPushDeps): () => void {
  let last: string | null = null;
  let stopped = false;
  const push = () => {
    if (stopped) return;
    const value = historyRecord(d.records(), d.timers.now());
    const json = JSON.stringify(value);
    if (json === last) return;
    last = json;
    d.send(value).catch(() => {
      if (last === json) last = null;
    });
  };
  let soon: unknown = null;
  const onChange = () => {
    if (soon !== null) d.timers.clearTimeout(soon);
    soon = d.timers.setTimeout(() => {
      soon = null;
      push();
    }, PUSH_DELAY_MS);
  };
  const end = d.onRecords(onChange);
  push();
  const stopRepeat = repeat(d.timers, PUSH_EVERY_MS, push);
  return () => {
    stopped = true;
    end();
    stopRepeat();
    if (soon !== null) d.timers.clearTimeout(soon);
  };
}
