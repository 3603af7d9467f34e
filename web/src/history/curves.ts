// The curves of a finished stream: its timeline cut into at most 60 steps of whole minutes, the
// viewers of each step (the rounded mean of its points, gaps filled from the step before) and the chat
// lines of each step, and the timeline's rule for adding points while recording.
import type { Timeline, TimelinePoint } from "./records";

export const POINT_EVERY_MS = 60_000;
const MINUTE = 60_000;

// A new point only once the last is a minute old; otherwise the last takes the viewers when it
// had none and the larger line count.
export function addPoint(t: Timeline, p: TimelinePoint): Timeline {
  const last = t.points[t.points.length - 1];
  if (last === undefined || p.at - last.at >= POINT_EVERY_MS) return { ...t, points: [...t.points, p] };
  const merged = { at: last.at, viewers: last.viewers ?? p.viewers, lines: Math.max(last.lines, p.lines) };
  return { ...t, points: [...t.points.slice(0, -1), merged] };
}

export type Curves = { stepMin: number; viewers: number[]; chat: number[]; avgViewers: number | null; steps: number };

const mean = (values: number[]): number | null => (values.length === 0 ? null : values.reduce((a, b) => a + b, 0) / values.length);

// The line count at `at`: that of the last point at or before it.
function linesAt(points: TimelinePoint[], at: number): number {
  let lines = 0;
  for (const p of points) if (p.at <= at) lines = p.lines;
  return lines;
}

// Ended at `end`; `totalLines` is the collector's count, which the last step reaches at least.
export function curvesOf(t: Timeline, end: number, totalLines: number): Curves {
  const minutes = Math.max(1, Math.ceil((end - t.start) / MINUTE));
  const stepMin = Math.max(1, Math.ceil(minutes / 60));
  const steps = Math.max(1, Math.ceil(minutes / stepMin));
  const withViewers = t.points.filter((p): p is TimelinePoint & { viewers: number } => p.viewers !== null);
  // Whole viewers: the curves and the average are kept rounded.
  const rounded = (v: number | null) => (v === null ? null : Math.round(v));
  const avgViewers = rounded(mean(withViewers.map((p) => p.viewers)));
  const bounds = (i: number): [number, number] => [t.start + i * stepMin * MINUTE, i === steps - 1 ? Infinity : t.start + (i + 1) * stepMin * MINUTE];
  const raw: (number | null)[] = [];
  const chat: number[] = [];
  for (let i = 0; i < steps; i++) {
    const [from, to] = bounds(i);
    raw.push(rounded(mean(withViewers.filter((p) => p.at >= from && p.at < to).map((p) => p.viewers))));
    const atEnd = i === steps - 1 ? Math.max(linesAt(t.points, end), totalLines) : linesAt(t.points, to - 1);
    chat.push(Math.max(0, atEnd - (i === 0 ? 0 : linesAt(t.points, from - 1))));
  }
  let viewers: number[] = [];
  if (withViewers.length > 0) {
    let known = raw.find((v) => v !== null) as number;
    viewers = raw.map((v) => (v === null ? known : (known = v)));
  }
  return { stepMin, viewers, chat, avgViewers, steps };
}
