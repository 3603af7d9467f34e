// "hx.streams.v1": the load checks, the defaults, and how records join the list.
import { describe, expect, it } from "vitest";
import { parseStreams, readStreams, RECORD_LIMIT, STREAMS_KEY, withRecord, writeStreams } from "../../src/history/records";
import { record } from "./fixtures";

const valid = { id: "stream1", startedAt: 1000, endedAt: 5000, peakViewers: 12 };
const stored = (records: unknown[], more: Record<string, unknown> = {}) => ({ state: { records, live: null, ...more }, version: 1 });

describe("loading the stream records", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["a complete record", {}, true],
    ["an id that is a number", { id: 7 }, false],
    ["no id", { id: undefined }, false],
    ["a start that is text", { startedAt: "1000" }, false],
    ["an end before the start", { endedAt: 999 }, false],
    ["an end equal to the start", { endedAt: 1000 }, true],
    ["no peak", { peakViewers: null }, false],
    ["a peak that is not finite", { peakViewers: Infinity }, false],
  ])("%s", (_, over, kept) => {
    expect(parseStreams(stored([{ ...valid, ...over }])).records.length).toBe(kept ? 1 : 0);
  });

  it("keeps one record per id, the one that ended later, wherever the two stand", () => {
    const twice = [{ ...valid, endedAt: 3000, title: "cut short" }, { ...valid, id: "other", startedAt: 2000 }, { ...valid, title: "whole" }];
    for (const list of [twice, [...twice].reverse()]) {
      const { records } = parseStreams(stored(list));
      expect(records.map((r) => [r.id, r.title])).toEqual([["other", null], ["stream1", "whole"]]);
    }
  });

  it("gives the other fields their defaults", () => {
    const [r] = parseStreams(stored([{ ...valid, avgViewers: "x", chatLines: -3, superChats: { count: 2, totals: { USD: 5, EUR: "1" } }, viewers: [1, "2", 3], stepMin: 0 }])).records;
    expect(r).toEqual(record({ id: "stream1", startedAt: 1000, endedAt: 5000, peakViewers: 12, avgViewers: null, superChats: { count: 2, totals: { USD: 5 } }, viewers: [1, 3], chat: [] }));
  });

  it.each<[string, unknown]>([
    ["nothing stored", null],
    ["a value of another shape", [1, 2]],
    ["records that are not a list", { state: { records: {} } }],
  ])("%s gives an empty history", (_, value) => {
    expect(parseStreams(value)).toEqual({ records: [], live: null, importedRecaps: false });
  });

  it("drops a checkpoint that can't be restored and keeps one that can", () => {
    expect(parseStreams(stored([], { live: { id: 3 } })).live).toBeNull();
    const live = parseStreams(stored([], { live: { id: "s", startedAt: 10, at: 70, checkpoint: { timeline: { start: 10, points: [[10, 5, 0], ["x"], [70, null, 4]] } } } })).live;
    expect(live?.checkpoint.timeline.points).toEqual([[10, 5, 0], [70, null, 4]]);
  });

  it("reads unreadable text as an empty history and writes no samples", () => {
    const items = new Map<string, string>([[STREAMS_KEY, "{"]]);
    const storage = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
    expect(readStreams(storage).records).toEqual([]);
    expect(writeStreams(storage, { records: [record({ id: "a" }), record({ id: "b", sample: true })], live: null, importedRecaps: true })).toBe(true);
    expect(readStreams(storage)).toEqual({ records: [record({ id: "a" })], live: null, importedRecaps: true });
  });
});

describe("adding a record", () => {
  it("puts it in start order, replaces one with its id and keeps 500", () => {
    const old = Array.from({ length: RECORD_LIMIT }, (_, i) => record({ id: `s${i}`, startedAt: (RECORD_LIMIT - i) * 1000 }));
    const added = withRecord(old, record({ id: "s0", startedAt: 999_999, title: "again" }));
    expect(added.length).toBe(RECORD_LIMIT);
    expect(added[0]).toMatchObject({ id: "s0", title: "again" });
    expect(added.filter((r) => r.id === "s0").length).toBe(1);
    const full = withRecord(old, record({ id: "new", startedAt: 2_000_000 }));
    expect(full.length).toBe(RECORD_LIMIT);
    expect(full[0].id).toBe("new");
    expect(full.at(-1)?.id).toBe(`s${RECORD_LIMIT - 2}`);
  });
});
