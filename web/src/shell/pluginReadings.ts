// What the page shell pushes for plugins to read, built from its own stores: "money" (the
// streamer's currency and the rates in use), "channel" (the followed channel and its scheduled
// streams) and the history record of plugin_set_history (the stream records as the history
// module reads them, newest first, and the last 7 days against the 7 before). Each is a pure
// function of its sources.
import type { StreamRecord } from "../history/records";
import type { Rates } from "./money";

const DAY_MS = 86_400_000;
const MAX_PUSHED_STREAMS = 200;

const obj = (v: unknown): Record<string, unknown> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const int = (v: unknown): number => (finite(v) ? Math.round(v) : 0);
const intOrNull = (v: unknown): number | null => (finite(v) ? Math.round(v) : null);
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

export const moneyData = (currency: string, rates: Rates) => ({ currency, rates });

// The followed channel as plugins read it; null without one. Nothing fetches its videos, so the
// list is empty; its scheduled streams come from the channel's lookup.
export function channelData(channel: Record<string, unknown> | null, streams: readonly unknown[]) {
  if (channel === null || typeof channel.id !== "string") return null;
  const upcoming = [];
  for (const s of streams) {
    const r = obj(s);
    if (r === null || r.status !== "upcoming" || typeof r.videoId !== "string") continue;
    upcoming.push({ id: r.videoId, title: textOrNull(r.title) ?? "", starts_at: null, thumbnail: textOrNull(r.thumbnail) });
  }
  return {
    id: channel.id,
    name: textOrNull(channel.name) ?? channel.id,
    handle: textOrNull(channel.handle),
    subscribers: intOrNull(channel.subscribers),
    avatar: textOrNull(channel.avatar),
    videos: [],
    upcoming,
  };
}

export type PastStream = {
  id: string; video_id: string | null; title: string | null; started_at: number; ended_at: number; minutes: number;
  peak_viewers: number; avg_viewers: number | null; likes: number | null; chat_lines: number; chatters: number;
  super_chats: number; super_chat_totals: Record<string, number>; members: number; gifts: number; clips: number;
  hype_moments: number; step_min: number; viewers: number[]; chat: number[];
};

// The stream records as plugins get them: whole numbers, minutes and snake_case names. Preview
// mode's sample records are not the streamer's and are left out.
export function pluginStreams(records: readonly StreamRecord[]): PastStream[] {
  const out: PastStream[] = [];
  for (const r of records) {
    if (r.sample === true) continue;
    out.push({
      id: r.id,
      video_id: r.videoId,
      title: r.title,
      started_at: r.startedAt,
      ended_at: r.endedAt,
      minutes: Math.max(0, Math.round((r.endedAt - r.startedAt) / 60_000)),
      peak_viewers: int(r.peakViewers),
      avg_viewers: intOrNull(r.avgViewers),
      likes: intOrNull(r.likes),
      chat_lines: int(r.chatLines),
      chatters: int(r.chatters),
      super_chats: int(r.superChats.count),
      super_chat_totals: { ...r.superChats.totals },
      members: int(r.members),
      gifts: int(r.gifts),
      clips: int(r.clips),
      hype_moments: int(r.hypeMoments),
      step_min: Math.max(1, int(r.stepMin)),
      viewers: [...r.viewers],
      chat: [...r.chat],
    });
  }
  return out;
}

export type WeekNumbers = {
  streams: number; minutes: number; avg_viewers: number | null; peak: number; avg_chatters: number; chat_lines: number;
  super_chats: number; super_chat_totals: Record<string, number>; members: number; gifts: number;
};

export function rangeNumbers(streams: readonly PastStream[]): WeekNumbers {
  let minutes = 0, weighted = 0, weights = 0, peak = 0, chatters = 0, lines = 0, supers = 0, members = 0, gifts = 0;
  const totals: Record<string, number> = {};
  for (const s of streams) {
    const m = Math.max(0, (s.ended_at - s.started_at) / 60_000);
    minutes += m;
    if (s.avg_viewers !== null) {
      weighted += s.avg_viewers * Math.max(1, m);
      weights += Math.max(1, m);
    }
    peak = Math.max(peak, s.peak_viewers);
    chatters += s.chatters;
    lines += s.chat_lines;
    supers += s.super_chats;
    members += s.members;
    gifts += s.gifts;
    for (const [code, amount] of Object.entries(s.super_chat_totals)) totals[code] = (totals[code] ?? 0) + amount;
  }
  return {
    streams: streams.length,
    minutes: Math.round(minutes),
    avg_viewers: weights > 0 ? Math.round(weighted / weights) : null,
    peak,
    avg_chatters: streams.length > 0 ? Math.round(chatters / streams.length) : 0,
    chat_lines: lines,
    super_chats: supers,
    super_chat_totals: totals,
    members,
    gifts,
  };
}

// The record pushed with plugin_set_history at `now`.
export function historyRecord(records: readonly PastStream[], now: number) {
  const sorted = [...records].sort((a, b) => b.started_at - a.started_at);
  const week = sorted.length === 0 ? null : {
    ...rangeNumbers(sorted.filter((s) => s.started_at >= now - 7 * DAY_MS && s.started_at <= now)),
    previous: rangeNumbers(sorted.filter((s) => s.started_at >= now - 14 * DAY_MS && s.started_at < now - 7 * DAY_MS)),
  };
  return { streams: sorted.slice(0, MAX_PUSHED_STREAMS), week };
}
