// The history as plugins read it, and when it is pushed.
import { describe, expect, it } from "vitest";
import { historyRecord, PUSH_DELAY_MS, PUSH_EVERY_MS, startHistoryPush } from "../../src/history/forPlugins";
import type { StreamRecord } from "../../src/history/records";
import { ManualTimers } from "../live/manualTimers";
import { record } from "./fixtures";

const DAY = 86_400_000;
const NOW = 100 * DAY;

describe("the history record", () => {
  it("has no week without records", () => {
    expect(historyRecord([], NOW)).toEqual({ streams: [], week: null });
  });

  it("gives each stream in snake_case, newest first, and the week with the one before", () => {
    const records = [
      record({ id: "old", startedAt: NOW - 10 * DAY, endedAt: NOW - 10 * DAY + 90 * 60_000, avgViewers: 20.4, superChats: { count: 1, totals: { USD: 2 } } }),
      record({ id: "new", videoId: "vid00000001", title: "Hi", startedAt: NOW - DAY, endedAt: NOW - DAY + 30 * 60_000, peakViewers: 9, avgViewers: 7.6, viewers: [6, 9], chat: [1, 2], stepMin: 1 }),
      record({ id: "sample", startedAt: NOW, sample: true }),
    ];
    const h = historyRecord(records, NOW);
    expect(h.streams.map((s) => s.id)).toEqual(["new", "old"]);
    expect(h.streams[0]).toEqual({
      id: "new", video_id: "vid00000001", title: "Hi", started_at: NOW - DAY, ended_at: NOW - DAY + 30 * 60_000, minutes: 30, peak_viewers: 9,
      avg_viewers: 8, likes: null, chat_lines: 0, chatters: 0, super_chats: 0, super_chat_totals: {}, members: 0, gifts: 0, clips: 0,
      hype_moments: 0, step_min: 1, viewers: [6, 9], chat: [1, 2],
    });
    expect(h.week).toMatchObject({ streams: 1, minutes: 30, avg_viewers: 8, previous: { streams: 1, minutes: 90, avg_viewers: 20, super_chat_totals: { USD: 2 } } });
  });
});

describe("pushing it", () => {
  it("sends at start, 500 ms after a change, every 30 minutes when it differs, and again after a failure", async () => {
    const t = new ManualTimers(NOW);
    let records: StreamRecord[] = [];
    const listeners = new Set<() => void>();
    const sent: unknown[] = [];
    let fail = false;
    const stop = startHistoryPush({
      records: () => records, onRecords: (l) => (listeners.add(l), () => listeners.delete(l)), timers: t,
      send: (h) => (sent.push(h), fail ? Promise.reject("no") : Promise.resolve(null)),
    });
    const change = (next: StreamRecord[]) => {
      records = next;
      for (const l of listeners) l();
    };
    expect(sent).toEqual([{ streams: [], week: null }]);
    fail = true;
    change([record({ id: "a", startedAt: NOW - DAY })]);
    t.advance(PUSH_DELAY_MS - 1);
    expect(sent.length).toBe(1);
    t.advance(1);
    expect(sent.length).toBe(2);
    await Promise.resolve();
    fail = false;
    change(records);
    t.advance(PUSH_DELAY_MS);
    expect(sent.length).toBe(3);
    change(records);
    t.advance(PUSH_DELAY_MS);
    expect(sent.length).toBe(3);
    // A week on, the same record falls out of this week's numbers: the value differs.
    t.advance(7 * DAY);
    expect(sent.length).toBe(4);
    t.advance(PUSH_EVERY_MS);
    expect(sent.length).toBe(4);
    stop();
  });
});
