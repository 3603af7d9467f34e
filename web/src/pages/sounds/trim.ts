// The trim rules of the sound editor and the page's time wording: the start stays 0.05 s before
// the end, the end 0.05 s after the start, and an end within 0.01 s of the duration is kept as 0
// ("to the end").
export const TRIM_GAP = 0.05;
export const END_SNAP = 0.01;
export const ARROW_STEP = 0.1;
export const SHIFT_ARROW_STEP = 0.5;

// Thousandths, so that steps of 0.1 never leave 0.30000000000000004 in a record.
const round = (x: number) => Math.round(x * 1000) / 1000;
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const finite = (x: number) => (Number.isFinite(x) ? x : 0);

export type Trim = { startSec: number; endSec: number; durationSec: number };

// The end the editor shows: `endSec` when it is above the start, else the duration.
export const shownEnd = (t: Trim): number => (t.endSec > t.startSec ? t.endSec : t.durationSec);

// A new start, as saved.
export function startAt(t: Trim, at: number): number {
  return round(clamp(finite(at), 0, Math.max(0, shownEnd(t) - TRIM_GAP)));
}

// A new end, as saved: 0 when it is within 0.01 s of the duration.
export function endAt(t: Trim, at: number): number {
  const end = clamp(finite(at), Math.min(t.durationSec, t.startSec + TRIM_GAP), t.durationSec);
  return t.durationSec - end <= END_SNAP ? 0 : round(end);
}

// "m:ss"
export function minutesSeconds(sec: number): string {
  const s = Math.max(0, Math.floor(finite(sec)));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// "m:ss.t"
export function minutesTenths(sec: number): string {
  const tenths = Math.max(0, Math.round(finite(sec) * 10));
  const s = Math.floor(tenths / 10);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}.${tenths % 10}`;
}
