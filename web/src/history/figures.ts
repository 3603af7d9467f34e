// What the records add up to: a stream's length and chat rate, the summary of a period, this week
// against the one before, a stream against the usual of the ten before it, the axis of the graph,
// durations as words and the best days, times and lengths.
import type { StreamRecord } from "./records";

export const WEEK_MS = 604_800_000;
const DAY_MS = 86_400_000;

export const lengthMin = (r: Pick<StreamRecord, "startedAt" | "endedAt">): number => Math.max(0, (r.endedAt - r.startedAt) / 60_000);
const round1 = (n: number) => Math.round(n * 10) / 10;

export function chatPerMinute(r: StreamRecord): number {
  const m = lengthMin(r);
  return m >= 1 ? round1(r.chatLines / m) : r.chatLines;
}

// A stream's viewers: its average, else its peak.
export const viewersOf = (r: StreamRecord): number => r.avgViewers ?? r.peakViewers;

export type PeriodSummary = {
  streams: number;
  minutes: number;
  avgViewers: number | null;
  peakViewers: number;
  avgChatters: number;
  chatLines: number;
  superChats: number;
  members: number;
  gifts: number;
  totals: Record<string, number>;
};

// Over the records that started in [from, to).
export function periodSummary(records: StreamRecord[], from: number, to: number): PeriodSummary {
  const inside = records.filter((r) => r.startedAt >= from && r.startedAt < to);
  const averaged = inside.filter((r) => r.avgViewers !== null);
  const weight = (r: StreamRecord) => Math.max(1, lengthMin(r));
  const weights = averaged.reduce((a, r) => a + weight(r), 0);
  const totals: Record<string, number> = {};
  for (const r of inside) for (const [c, v] of Object.entries(r.superChats.totals)) totals[c] = (totals[c] ?? 0) + v;
  const sum = (f: (r: StreamRecord) => number) => inside.reduce((a, r) => a + f(r), 0);
  return {
    streams: inside.length,
    minutes: Math.round(sum(lengthMin)),
    avgViewers: averaged.length === 0 ? null : averaged.reduce((a, r) => a + (r.avgViewers as number) * weight(r), 0) / weights,
    peakViewers: inside.reduce((a, r) => Math.max(a, r.peakViewers), 0),
    avgChatters: inside.length === 0 ? 0 : Math.round(sum((r) => r.chatters) / inside.length),
    chatLines: sum((r) => r.chatLines),
    superChats: sum((r) => r.superChats.count),
    members: sum((r) => r.members),
    gifts: sum((r) => r.gifts),
    totals,
  };
}

// A change in whole percent; null when either side is missing or the earlier one is 0.
export function change(now: number | null, before: number | null): number | null {
  if (now === null || before === null || before === 0) return null;
  return Math.round(((now - before) / before) * 100);
}

export type WeekFigures = {
  week: PeriodSummary;
  previous: PeriodSummary;
  changes: { streams: number; minutes: number | null; avgViewers: number | null; peakViewers: number | null; avgChatters: number | null; chatLines: number | null; superChats: number | null };
};

export function weekFigures(records: StreamRecord[], now: number): WeekFigures {
  const week = periodSummary(records, now - WEEK_MS, now + 1);
  const previous = periodSummary(records, now - 2 * WEEK_MS, now - WEEK_MS);
  const side = (s: PeriodSummary, v: number | null) => (s.streams === 0 ? null : v);
  const ch = (f: (s: PeriodSummary) => number | null) => change(side(week, f(week)), side(previous, f(previous)));
  return {
    week,
    previous,
    changes: {
      streams: week.streams - previous.streams,
      minutes: ch((s) => s.minutes),
      avgViewers: ch((s) => s.avgViewers),
      peakViewers: ch((s) => s.peakViewers),
      avgChatters: ch((s) => s.avgChatters),
      chatLines: ch((s) => (s.streams === 0 ? null : s.chatLines / s.streams)),
      superChats: ch((s) => s.superChats),
    },
  };
}

export type Usual = { streams: number; minutes: number; peak: number; avgViewers: number | null; chatters: number; chatPerMin: number; superChats: number };
export type AgainstUsual = { usual: Usual; changes: { minutes: number | null; peak: number | null; avgViewers: number | null; chatters: number | null; chatPerMin: number | null; superChats: number | null } };

// The ten streams that started before `r`; null when there is none.
export function againstUsual(records: StreamRecord[], r: StreamRecord): AgainstUsual | null {
  const before = records.filter((x) => x.startedAt < r.startedAt && x.id !== r.id).sort((a, b) => b.startedAt - a.startedAt).slice(0, 10);
  if (before.length === 0) return null;
  const mean = (f: (x: StreamRecord) => number) => before.reduce((a, x) => a + f(x), 0) / before.length;
  const averaged = before.filter((x) => x.avgViewers !== null);
  const usual: Usual = {
    streams: before.length,
    minutes: mean(lengthMin),
    peak: mean((x) => x.peakViewers),
    avgViewers: averaged.length === 0 ? null : averaged.reduce((a, x) => a + (x.avgViewers as number), 0) / averaged.length,
    chatters: mean((x) => x.chatters),
    chatPerMin: round1(mean(chatPerMinute)),
    superChats: round1(mean((x) => x.superChats.count)),
  };
  return {
    usual,
    changes: {
      minutes: change(lengthMin(r), usual.minutes),
      peak: change(r.peakViewers, usual.peak),
      avgViewers: change(r.avgViewers, usual.avgViewers),
      chatters: change(r.chatters, usual.chatters),
      chatPerMin: change(chatPerMinute(r), usual.chatPerMin),
      superChats: change(r.superChats.count, usual.superChats),
    },
  };
}

// 0 to 3 steps, the step being the first of 1, 2, 2.5, 5 and 10 times the power of ten at or
// below M ÷ 3 that reaches M ÷ 3.
export function axisTicks(max: number, steps = 3): number[] {
  if (!(max > 0)) return [0, 1];
  const target = max / steps;
  const power = 10 ** Math.floor(Math.log10(target));
  const step = [1, 2, 2.5, 5, 10].map((f) => f * power).find((s) => s >= target - 1e-12) ?? 10 * power;
  return Array.from({ length: steps + 1 }, (_, i) => Math.round(i * step * 100) / 100);
}

// "1 h 05 min" from an hour on, else "42 min".
export function durationText(minutes: number): string {
  const m = Math.max(0, Math.round(minutes));
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, "0")} min`;
}

// Best times: groups by weekday, part of the day and length over the last 90 days.
export const WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"] as const;
export const DAY_PARTS = ["Morning", "Afternoon", "Evening", "Night"] as const;
export const LENGTHS = ["Under 1 hour", "1 to 2 hours", "2 to 3 hours", "Over 3 hours"] as const;

export type Group = { label: string; streams: number; avgViewers: number };
export type BestTimes = { streams: number; byDay: Group[]; byPart: Group[]; byLength: Group[]; best: { day: string | null; part: string | null; length: string | null } };

export const dayPartOf = (hour: number): (typeof DAY_PARTS)[number] =>
  hour >= 5 && hour < 12 ? "Morning" : hour >= 12 && hour < 17 ? "Afternoon" : hour >= 17 && hour < 21 ? "Evening" : "Night";
export const lengthGroupOf = (minutes: number): (typeof LENGTHS)[number] =>
  minutes < 60 ? "Under 1 hour" : minutes < 120 ? "1 to 2 hours" : minutes < 180 ? "2 to 3 hours" : "Over 3 hours";

function grouped(records: StreamRecord[], labels: readonly string[], key: (r: StreamRecord) => string): Group[] {
  return labels.map((label) => {
    const inside = records.filter((r) => key(r) === label);
    return { label, streams: inside.length, avgViewers: inside.length === 0 ? 0 : inside.reduce((a, r) => a + viewersOf(r), 0) / inside.length };
  });
}

// The group with the most average viewers among those of at least 2 streams.
const bestOf = (groups: Group[]): string | null =>
  groups.filter((g) => g.streams >= 2).reduce<Group | null>((best, g) => (best === null || g.avgViewers > best.avgViewers ? g : best), null)?.label ?? null;

// Days and hours in the computer's own time zone.
export function bestTimes(records: StreamRecord[], now: number): BestTimes {
  const recent = records.filter((r) => r.startedAt >= now - 90 * DAY_MS && r.startedAt <= now);
  const byDay = grouped(recent, WEEKDAYS, (r) => WEEKDAYS[(new Date(r.startedAt).getDay() + 6) % 7]);
  const byPart = grouped(recent, DAY_PARTS, (r) => dayPartOf(new Date(r.startedAt).getHours()));
  const byLength = grouped(recent, LENGTHS, (r) => lengthGroupOf(lengthMin(r)));
  return { streams: recent.length, byDay, byPart, byLength, best: { day: bestOf(byDay), part: bestOf(byPart), length: bestOf(byLength) } };
}

// The ranges of the graph, in days.
export const RANGES = { "7d": 7, "30d": 30, "90d": 90 } as const;
export type Range = keyof typeof RANGES;
export const GRAPH_LIMIT = 40;

// The streams of the range, oldest first, at most the 40 newest.
export function graphStreams(records: StreamRecord[], range: Range, now: number): StreamRecord[] {
  const from = now - RANGES[range] * DAY_MS;
  return records.filter((r) => r.startedAt >= from).sort((a, b) => a.startedAt - b.startedAt).slice(-GRAPH_LIMIT);
}
