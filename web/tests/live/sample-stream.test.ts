// Preview mode's made-up stream in the live store: when it plays, what it shows, and when it stops.
import { beforeEach, describe, expect, it } from "vitest";
import { applyState, connectChannel, startSampleStreams, useLiveApi, watch, type LiveApi } from "../../src/live/actions";
import { devLinkActions, resetDevLinksForTests } from "../../src/live/devLinks";
import { SAMPLE_HISTORY_LIMIT, SAMPLE_VIDEO_ID, sampleKind } from "../../src/live/sampleStream";
import { getLive, resetLiveForTests } from "../../src/live/store";
import { previewActions, resetPreviewForTests } from "../../src/shell/preview";
import { resetFeedForTests } from "../../src/shell/eventFeed";
import { live, PageStorage, T0 } from "./lines";
import { ManualTimers } from "./manualTimers";

let timers: ManualTimers;
const api: LiveApi = {
  liveStart: async () => live("realVideo01"), liveAdd: async () => null, liveRemove: async () => null, liveStop: async () => null,
  liveSnapshot: async () => null, liveChannel: async (id) => ({ channel: { id, name: "Ann Stream" }, streams: [] }),
  chatPopoutIsOpen: async () => false,
  onLiveState: async () => () => undefined, onLiveChat: async () => () => undefined, onChatPopoutChanged: async () => () => undefined,
};

beforeEach(() => {
  Object.assign(globalThis, { localStorage: new PageStorage() });
  resetLiveForTests();
  resetFeedForTests();
  resetPreviewForTests();
  resetDevLinksForTests();
  timers = new ManualTimers(T0);
  useLiveApi(api, timers.now);
});

const ids = () => getLive().watching.map((w) => w.videoId);

describe("the sample stream", () => {
  it("plays while preview's broadcast runs: connecting, then live with its figures, a backlog and new lines", () => {
    const stop = startSampleStreams(timers);
    previewActions.setEnabled(true);
    expect(getLive().sample).toBe(false);
    previewActions.setLive(true, T0);
    let s = getLive();
    expect([s.sample, s.state.phase, s.state.title, s.state.channelName]).toEqual([true, "connecting", "Sample stream (preview mode)", "Sample channel"]);
    timers.advance(500);
    s = getLive();
    const w = s.watching[0];
    expect([w.videoId, w.phase, w.startedAt, w.viewers, w.peakViewers, w.likes, w.totalViews, w.subscribersText, w.chat]).toEqual(
      [SAMPLE_VIDEO_ID, "live", T0 + 500 - 2_820_000, 240, 264, 1180, 4210, "12.4K subscribers", "on"]);
    expect([w.diag.chatIntervalMs, w.diag.metadataIntervalMs, w.diag.chatView]).toEqual([2200, 5000, "sample"]);
    // The backlog: ten lines 4 s apart that count as neither new lines nor arrivals.
    expect(s.items.map((m) => m.ts)).toEqual(Array.from({ length: 10 }, (_, i) => T0 + 500 - (10 - i) * 4000));
    expect(s.total).toBe(0);
    timers.advance(1000);
    expect(getLive().total).toBe(3);
    timers.advance(2400);
    expect(getLive().total).toBe(6);
    stop();
  });

  it("moves its figures every 5 s, never below 20 viewers, with at most 240 points of history", () => {
    let r = 0;
    timers = new ManualTimers(T0, () => (r++ % 7 === 0 ? 0.5 : 0));
    const stop = startSampleStreams(timers);
    previewActions.setEnabled(true);
    previewActions.setLive(true, T0);
    timers.advance(500 + 5000 * 300);
    const w = getLive().watching[0];
    expect(w.viewers).toBeGreaterThanOrEqual(20);
    expect(w.history.length).toBe(SAMPLE_HISTORY_LIMIT);
    expect(w.history.every(([, v]) => v >= 20)).toBe(true);
    expect(getLive().items.length).toBeLessThanOrEqual(300);
    stop();
  });

  it("stops and clears what it showed when the broadcast, preview mode or developer mode ends, or a channel is connected", async () => {
    const stop = startSampleStreams(timers);
    const cases: [string, () => unknown][] = [
      ["the broadcast stopped", () => previewActions.setLive(false)],
      ["preview switched off", () => previewActions.setEnabled(false)],
      ["developer mode on", () => devLinkActions.setDeveloperMode(true)],
      ["a channel connected", () => connectChannel("UC1")],
    ];
    for (const [what, end] of cases) {
      resetLiveForTests();
      devLinkActions.setDeveloperMode(false);
      previewActions.setEnabled(true);
      previewActions.setLive(true, timers.now());
      timers.advance(600);
      expect([what, ids()]).toEqual([what, [SAMPLE_VIDEO_ID]]);
      await end();
      expect([what, ids(), getLive().sample, getLive().items.length]).toEqual([what, [], false, 0]);
      timers.advance(20_000);
      expect([what, timers.pending]).toEqual([what, 0]);
      previewActions.setLive(false);
    }
    stop();
  });

  it("gives way to a stream the streamer opens, and leaves it alone", async () => {
    const stop = startSampleStreams(timers);
    previewActions.setEnabled(true);
    previewActions.setLive(true, T0);
    timers.advance(600);
    await watch("https://youtu.be/realVideo01");
    expect([ids(), getLive().sample, timers.pending]).toEqual([["realVideo01"], false, 0]);
    previewActions.setLive(false);
    applyState(live("realVideo01", { viewers: 5 }));
    expect(ids()).toEqual(["realVideo01"]);
    stop();
  });

  it("draws its lines' kinds with the stated odds", () => {
    expect([0, 0.899, 0.9, 0.949, 0.95, 0.974, 0.975, 0.989, 0.99, 0.999].map(sampleKind)).toEqual(
      ["text", "text", "superChat", "superChat", "member", "member", "gift", "gift", "milestone", "milestone"]);
  });
});
