// Preview mode's sample streams, shown only while no real record exists: a pseudo-random series
// over the last 43 days, three evenings a week, each day's stream drawn from a generator seeded
// by that day, so the same day always shows the same sample. Days, weekdays and evenings are the
// streamer's own, in the computer's time zone.
import { seeded as generator } from "../pages/overlay-host/effects";
import type { StreamRecord } from "./records";

const DAY_MS = 86_400_000;
export const SAMPLE_DAYS = 43;
// Monday, Wednesday and Saturday (0 is Sunday).
const STREAM_DAYS = new Set([1, 3, 6]);

// `day` numbers the local calendar day (days since 1970-01-01 of that date); `date` is its midnight.
function sampleOf(day: number, date: Date): StreamRecord {
  const r = generator(day * 7919 + 17);
  const hour = 18 + Math.floor(r() * 3);
  const startedAt = new Date(date.getFullYear(), date.getMonth(), date.getDate(), hour, Math.floor(r() * 4) * 15).getTime();
  const minutes = 75 + Math.floor(r() * 120);
  const stepMin = Math.max(1, Math.ceil(minutes / 60));
  const steps = Math.ceil(minutes / stepMin);
  const base = 60 + Math.floor(r() * 90);
  const viewers = Array.from({ length: steps }, (_, i) => Math.round(base * (0.6 + 0.5 * Math.sin((Math.PI * (i + 1)) / (steps + 1))) + r() * 12));
  const chat = Array.from({ length: steps }, () => Math.round(stepMin * (4 + r() * 10)));
  const superChats = Math.floor(r() * 6);
  return {
    id: `sample-${day}`, videoId: null, title: ["Ranked grind", "Chill build night", "Viewer games", "Speedrun practice"][Math.floor(r() * 4)],
    startedAt, endedAt: startedAt + minutes * 60_000, peakViewers: Math.max(...viewers) + Math.floor(r() * 20),
    avgViewers: Math.round(viewers.reduce((a, b) => a + b, 0) / viewers.length), likes: 100 + Math.floor(r() * 400),
    chatLines: chat.reduce((a, b) => a + b, 0), chatters: 20 + Math.floor(r() * 60), superChats: { count: superChats, totals: superChats > 0 ? { INR: superChats * 100 } : {} },
    members: Math.floor(r() * 4), gifts: Math.floor(r() * 3), clips: 0, hypeMoments: 0, viewers, chat, stepMin, sample: true,
  };
}

// Newest first, as the records are kept.
export function sampleRecords(now: number): StreamRecord[] {
  const today = new Date(now);
  const out: StreamRecord[] = [];
  for (let back = SAMPLE_DAYS; back >= 0; back--) {
    const date = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back);
    if (!STREAM_DAYS.has(date.getDay())) continue;
    const rec = sampleOf(Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / DAY_MS), date);
    if (rec.endedAt <= now) out.push(rec);
  }
  return out.sort((a, b) => b.startedAt - a.startedAt);
}
