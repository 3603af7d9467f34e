// Preview mode's sample events in the event feed.
import { beforeEach, describe, expect, it } from "vitest";
import { feedEvents, pushFeedEvents, resetFeedForTests, type FeedEvent } from "../../src/shell/eventFeed";
import { previewActions, resetPreviewForTests } from "../../src/shell/preview";
import { SAMPLE_ODDS, sampleType, startPreviewSamples } from "../../src/shell/previewSamples";
import { PageStorage, T0 } from "../live/lines";
import { ManualTimers } from "../live/manualTimers";

let timers: ManualTimers;
beforeEach(() => {
  Object.assign(globalThis, { localStorage: new PageStorage() });
  resetFeedForTests();
  resetPreviewForTests();
  timers = new ManualTimers(T0);
});

const real: FeedEvent = { id: "yt-1", ts: T0 - 1000, type: "superchat", user: { id: "UC1", name: "Ann", roles: [] }, amount: { value: 5, currency: "USD" }, simulated: false };
const shape = () => feedEvents().map((e) => [e.type, T0 - e.ts, e.amount ?? null, e.simulated]);

describe("preview mode's sample events", () => {
  it("start an empty feed with a subscriber, a member and a Super Chat of 200 INR, and are all gone when it is off", () => {
    const stop = startPreviewSamples(timers);
    previewActions.setEnabled(true);
    expect(shape()).toEqual([
      ["superchat", 120_000, { value: 200, currency: "INR" }, true],
      ["member.new", 300_000, null, true],
      ["subscriber.new", 480_000, null, true],
    ]);
    expect(feedEvents().every((e) => /^sample:\d+:[0-9a-z]{6}$/.test(e.id))).toBe(true);
    // None of them is kept for a new page.
    expect(localStorage.getItem("hx.events.v1")).not.toContain("sample:");
    pushFeedEvents([real]);
    previewActions.setEnabled(false);
    expect(feedEvents()).toEqual([real]);
    // A feed that holds events gets no starting samples.
    previewActions.setEnabled(true);
    expect(feedEvents()).toEqual([real]);
    stop();
  });

  it("arrive 2.5 s after the sample broadcast starts, then every 5 to 13 s, and stop with it", () => {
    let r = 0;
    const draws = [0.5, 0, 1 - 1e-9];
    timers = new ManualTimers(T0, () => draws[r++ % 3]);
    const stop = startPreviewSamples(timers);
    previewActions.setEnabled(true);
    const start = feedEvents().length;
    previewActions.setLive(true, T0);
    timers.advance(2499);
    expect(feedEvents().length).toBe(start);
    timers.advance(1);
    expect(feedEvents().length).toBe(start + 1);
    expect(feedEvents()[0].ts).toBe(T0 + 2500);
    const gaps: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = timers.now();
      while (feedEvents().length === start + 1 + i) timers.advance(100);
      gaps.push(timers.now() - before);
    }
    expect(gaps.every((g) => g >= 5000 && g <= 13_000)).toBe(true);
    previewActions.setLive(false);
    expect(timers.pending).toBe(0);
    stop();
  });

  it("draw their kinds with the stated odds", () => {
    expect(SAMPLE_ODDS.reduce((a, [, p]) => a + p, 0)).toBeCloseTo(1);
    expect([0, 0.449, 0.45, 0.619, 0.62, 0.75, 0.85, 0.92, 0.97, 0.999].map(sampleType)).toEqual([
      "chat.message", "chat.message", "superchat", "superchat", "member.new", "subscriber.new", "supersticker", "member.gift", "member.milestone", "member.milestone",
    ]);
  });
});
