// The curves of a finished stream and what the records add up to.
import { describe, expect, it } from "vitest";
import { addPoint, curvesOf } from "../../src/history/curves";
import {
  againstUsual, axisTicks, bestTimes, chatPerMinute, durationText, graphStreams, periodSummary, weekFigures,
} from "../../src/history/figures";
import type { Timeline } from "../../src/history/records";
import { record } from "./fixtures";

const MIN = 60_000;
const DAY = 86_400_000;
// A point a minute, `viewers` of them, the chat rising by 2 a minute.
const timeline = (minutes: number, viewers: (i: number) => number | null = () => 100): Timeline => ({
  start: 0,
  points: Array.from({ length: minutes }, (_, i) => ({ at: i * MIN, viewers: viewers(i), lines: 2 * i })),
});

describe("the curves of a stream", () => {
  it.each<[string, number, number, number]>([
    ["3 hours", 180, 3, 60],
    ["90 minutes", 90, 2, 45],
    ["under a minute", 0.5, 1, 1],
    ["61 minutes", 61, 2, 31],
  ])("%s: a step of %i minutes and %i points", (_, minutes, step, points) => {
    const c = curvesOf(timeline(Math.ceil(minutes)), minutes * MIN, 0);
    expect([c.stepMin, c.steps, c.viewers.length, c.chat.length]).toEqual([step, points, points, points]);
  });

  it("means each step, fills gaps from the step before and the start from the first known", () => {
    const t: Timeline = { start: 0, points: [
      { at: 0, viewers: null, lines: 0 }, { at: 2 * MIN, viewers: 10, lines: 4 }, { at: 2.5 * MIN, viewers: 21, lines: 6 }, { at: 4 * MIN, viewers: null, lines: 9 },
    ] };
    const c = curvesOf(t, 5 * MIN, 12);
    expect(c.viewers).toEqual([16, 16, 16, 16, 16]);
    expect(c.avgViewers).toBe(16);
    // The last step reaches the collector's count, which is above the last point's.
    expect(c.chat).toEqual([0, 0, 6, 0, 6]);
    expect(c.chat.reduce((a, b) => a + b, 0)).toBe(12);
  });

  it("has no viewer curve without a viewer point", () => {
    expect(curvesOf(timeline(10, () => null), 10 * MIN, 0)).toMatchObject({ viewers: [], avgViewers: null });
  });

  it("adds a point a minute and merges closer ones", () => {
    let t: Timeline = { start: 0, points: [] };
    t = addPoint(t, { at: 0, viewers: null, lines: 1 });
    t = addPoint(t, { at: 30_000, viewers: 5, lines: 3 });
    t = addPoint(t, { at: 59_999, viewers: 9, lines: 2 });
    t = addPoint(t, { at: 60_000, viewers: 7, lines: 4 });
    expect(t.points).toEqual([{ at: 0, viewers: 5, lines: 3 }, { at: 60_000, viewers: 7, lines: 4 }]);
  });
});

describe("the figures", () => {
  const NOW = 100 * DAY;

  it("reads the week's change as null, not infinity, after a week of 0 minutes", () => {
    const records = [record({ id: "this", startedAt: NOW - DAY, endedAt: NOW - DAY + 60 * MIN }), record({ id: "before", startedAt: NOW - 8 * DAY, endedAt: NOW - 8 * DAY })];
    const w = weekFigures(records, NOW);
    expect(w.previous.minutes).toBe(0);
    expect(w.changes.minutes).toBeNull();
    expect(w.changes.streams).toBe(0);
    expect(weekFigures([records[0]], NOW).changes).toMatchObject({ streams: 1, avgViewers: null, minutes: null });
  });

  it("sums a period and weighs the average viewers by length", () => {
    const s = periodSummary([
      record({ id: "a", startedAt: 0, endedAt: 30 * MIN, avgViewers: 10, peakViewers: 40, chatters: 3, chatLines: 10, superChats: { count: 1, totals: { USD: 5 } } }),
      record({ id: "b", startedAt: DAY, endedAt: DAY + 90 * MIN, avgViewers: 30, peakViewers: 20, chatters: 4, chatLines: 5, superChats: { count: 2, totals: { USD: 1, EUR: 2 } } }),
      record({ id: "c", startedAt: 2 * DAY, endedAt: 2 * DAY + 0.5 * MIN, avgViewers: null, chatters: 0 }),
      record({ id: "later", startedAt: 3 * DAY }),
    ], 0, 3 * DAY);
    expect(s).toEqual({ streams: 3, minutes: 121, avgViewers: 25, peakViewers: 40, avgChatters: 2, chatLines: 15, superChats: 3, members: 0, gifts: 0, totals: { USD: 6, EUR: 2 } });
  });

  it("compares a stream with the ten before it", () => {
    const before = Array.from({ length: 12 }, (_, i) => record({ id: `b${i}`, startedAt: i * DAY, endedAt: i * DAY + 60 * MIN, peakViewers: i < 2 ? 1000 : 50, avgViewers: 40, chatLines: 60 }));
    const r = record({ id: "r", startedAt: 20 * DAY, endedAt: 20 * DAY + 120 * MIN, peakViewers: 75, avgViewers: 20, chatLines: 240 });
    const u = againstUsual([...before, r], r);
    expect(u?.usual).toMatchObject({ streams: 10, minutes: 60, peak: 50, avgViewers: 40, chatPerMin: 1 });
    expect(u?.changes).toMatchObject({ minutes: 100, peak: 50, avgViewers: -50, chatPerMin: 100 });
    expect(againstUsual([r], r)).toBeNull();
  });

  it.each<[number, number[]]>([
    [0, [0, 1]],
    [-5, [0, 1]],
    [3, [0, 1, 2, 3]],
    [10, [0, 5, 10, 15]],
    [7, [0, 2.5, 5, 7.5]],
    [250, [0, 100, 200, 300]],
    [0.5, [0, 0.2, 0.4, 0.6]],
  ])("axis ticks for a maximum of %d", (max, ticks) => {
    expect(axisTicks(max)).toEqual(ticks);
  });

  it.each<[number, string]>([[0, "0 min"], [42, "42 min"], [60, "1 h 00 min"], [125, "2 h 05 min"]])("%d minutes read %s", (m, text) => {
    expect(durationText(m)).toBe(text);
  });

  it.each<[number, number, number]>([[0.5, 7, 7], [10, 25, 2.5], [3, 10, 3.3]])("chat per minute over %d minutes", (minutes, lines, rate) => {
    expect(chatPerMinute(record({ endedAt: minutes * MIN, chatLines: lines }))).toBe(rate);
  });

  it("shows the 40 newest of 41 streams in range, oldest first", () => {
    const records = Array.from({ length: 41 }, (_, i) => record({ id: `s${i}`, startedAt: NOW - (i + 1) * 10 * MIN }));
    const shown = graphStreams(records, "30d", NOW);
    expect(shown.length).toBe(40);
    expect(shown[0].id).toBe("s39");
    expect(shown.at(-1)?.id).toBe("s0");
    expect(graphStreams([record({ startedAt: NOW - 8 * DAY })], "7d", NOW)).toEqual([]);
  });

  it("finds the best day, time and length among groups of two streams or more", () => {
    // Local times: two Monday evenings of 2 hours, one Tuesday morning with more viewers.
    const at = (y: number, m: number, d: number, h: number) => new Date(y, m, d, h).getTime();
    const records = [
      record({ id: "a", startedAt: at(2026, 11, 7, 19), endedAt: at(2026, 11, 7, 21) + 1, avgViewers: 30 }),
      record({ id: "b", startedAt: at(2026, 11, 14, 18), endedAt: at(2026, 11, 14, 20) + 1, avgViewers: 50 }),
      record({ id: "c", startedAt: at(2026, 11, 8, 9), endedAt: at(2026, 11, 8, 9) + 30 * MIN, avgViewers: null, peakViewers: 500 }),
    ];
    const b = bestTimes(records, at(2026, 11, 16, 12));
    expect(b.best).toEqual({ day: "Monday", part: "Evening", length: "2 to 3 hours" });
    expect(b.byDay.find((g) => g.label === "Tuesday")).toEqual({ label: "Tuesday", streams: 1, avgViewers: 500 });
    expect(bestTimes(records.slice(2), at(2026, 11, 16, 12)).best).toEqual({ day: null, part: null, length: null });
  });
});
