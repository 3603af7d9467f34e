// The recorder on a manual clock: what counts as a stream to record, short streams, resuming a
// checkpoint, finishing one left from an earlier run, and the chat and events it collects.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { idleState, initialLiveState, type LiveStoreState } from "../../src/live/store";
import type { ChatMessage, LiveState } from "../../src/native/records";
import type { FeedEvent } from "../../src/shell/eventFeed";
import { recordable, startRecorder, LEFTOVER_MS } from "../../src/history/recorder";
import { readStreams } from "../../src/history/records";
import { createStreamsStore, type StreamsStore } from "../../src/history/store";
import { ManualTimers } from "../live/manualTimers";

const START = 1_800_000_000_000;
const stream = (over: Partial<LiveState> = {}): LiveState => ({ ...idleState(), phase: "live", videoId: "vid00000001", channelId: "UC1", title: "Tonight", startedAt: START, viewers: 40, ...over });
const line = (id: string, name: string): ChatMessage => ({
  id, streamId: "vid00000001", ts: START, kind: "text", parts: [{ t: "text", text: "hi" }],
  author: { id: `UC-${name}`, name, avatar: null, owner: false, moderator: false, member: false, verified: false, memberLabel: null, memberBadge: null },
});

// Ids are unique across the pages of one test, as the real suffixes are.
let ids = 0;
class Page {
  live: LiveStoreState = initialLiveState();
  feed: FeedEvent[] = [];
  developer = false;
  private liveListeners = new Set<() => void>();
  private feedListeners = new Set<() => void>();
  private leave = new Set<() => void>();
  stop: () => void = () => undefined;
  constructor(readonly t: ManualTimers, readonly store: StreamsStore) {}
  start() {
    this.stop = startRecorder({
      store: this.store, timers: this.t, live: () => this.live, onLive: (l) => (this.liveListeners.add(l), () => this.liveListeners.delete(l)),
      feed: () => this.feed, onFeed: (l) => (this.feedListeners.add(l), () => this.feedListeners.delete(l)), developerMode: () => this.developer,
      onLeave: (l) => (this.leave.add(l), () => this.leave.delete(l)), suffix: () => String(++ids),
    });
    return this;
  }
  setLive(over: Partial<LiveStoreState>) {
    this.live = { ...this.live, ...over };
    for (const l of this.liveListeners) l();
  }
  watch(s: LiveState | null, items: ChatMessage[] = this.live.items) {
    this.setLive({ watching: s === null ? [] : [s], items });
  }
  pushFeed(e: FeedEvent) {
    this.feed = [e, ...this.feed];
    for (const l of this.feedListeners) l();
  }
  hide() {
    for (const l of this.leave) l();
  }
}

// A storage that refuses, as a full one does, any value longer than `quota`.
function memory(quota = Infinity): Storage {
  const items = new Map<string, string>();
  return {
    getItem: (k) => items.get(k) ?? null,
    setItem: (k, v) => {
      if (v.length > quota) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      items.set(k, v);
    },
  } as Storage;
}

describe("which streams are recorded", () => {
  const samples = new Set(["seen-as-sample"]);
  it.each<[string, Partial<LiveState>, Partial<LiveStoreState>, boolean, boolean]>([
    ["the channel's live stream", {}, { channel: { id: "UC1" } }, false, true],
    ["a stream of unknown channel", { channelId: null }, { channel: { id: "UC1" } }, false, true],
    ["another channel's stream", { channelId: "UC2" }, { channel: { id: "UC1" } }, false, false],
    ["no channel, developer mode off", { channelId: "UC2" }, {}, false, true],
    ["no channel, developer mode on", {}, {}, true, false],
    ["a waiting room", { phase: "upcoming" }, {}, false, false],
    ["preview's sample", {}, { sample: true }, false, false],
    ["a video once seen as a sample", { videoId: "seen-as-sample" }, {}, false, false],
    ["the plugin test stream", { videoId: "simulator" }, {}, false, false],
  ])("%s: %s", (_, s, live, developer, yes) => {
    expect(recordable(stream(s), { ...initialLiveState(), ...live }, developer, samples)).toBe(yes);
  });
});

describe("recording", () => {
  beforeEach(() => {
    ids = 0;
  });
  it("leaves no record of a 50 s stream and one of a 70 s stream", () => {
    for (const [seconds, records] of [[50, 0], [70, 1]] as const) {
      const t = new ManualTimers(START);
      const page = new Page(t, createStreamsStore(memory())).start();
      page.watch(stream());
      expect(page.store.get().live).not.toBeNull();
      t.advance(seconds * 1000);
      page.watch(stream({ phase: "ended" }));
      expect(page.store.get().records.length).toBe(records);
      expect(page.store.get().live).toBeNull();
      page.stop();
    }
  });

  it("waits while the stream reconnects", () => {
    const t = new ManualTimers(START);
    const page = new Page(t, createStreamsStore(memory())).start();
    page.watch(stream());
    t.advance(120_000);
    page.watch(stream({ phase: "connecting" }));
    expect(page.store.get().records).toEqual([]);
    page.watch(stream({ viewers: 60 }));
    t.advance(60_000);
    page.watch(null);
    expect(page.store.get().records).toMatchObject([{ videoId: "vid00000001", title: "Tonight", startedAt: START, endedAt: START + 180_000, peakViewers: 60 }]);
  });

  it("counts each chat line once, the chatters, and the support events of its time", () => {
    const t = new ManualTimers(START);
    const page = new Page(t, createStreamsStore(memory())).start();
    page.watch(stream(), [line("1", "Ana"), line("2", "Bo")]);
    page.watch(stream(), [line("1", "Ana"), line("2", "Bo"), line("3", "Ana")]);
    const sc = (id: string, ts: number, over: Partial<FeedEvent> = {}): FeedEvent => ({ id, ts, type: "superchat", user: { id: "u", name: "Ana", roles: [] }, amount: { value: 5, currency: "USD" }, simulated: false, ...over });
    page.pushFeed(sc("e1", START + 1));
    page.pushFeed(sc("e1", START + 1));
    page.pushFeed(sc("old", START - 1));
    page.pushFeed(sc("sample", START + 2, { simulated: true }));
    page.pushFeed({ id: "g", ts: START + 3, type: "member.gift", user: { id: "v", name: "Cy", roles: [] }, detail: "5 gifted", simulated: false });
    t.advance(120_000);
    page.watch(null);
    expect(page.store.get().records[0]).toMatchObject({ chatLines: 3, chatters: 2, superChats: { count: 1, totals: { USD: 5 } }, gifts: 5 });
  });

  it("resumes the checkpoint when reopened within the same stream", () => {
    const storage = memory();
    const t = new ManualTimers(START);
    const first = new Page(t, createStreamsStore(storage)).start();
    first.watch(stream(), [line("1", "Ana")]);
    t.advance(40_000);
    first.hide();
    first.stop();
    // The application opens again, with a new page, on the same stream.
    t.advance(20_000);
    const again = new Page(t, createStreamsStore(storage)).start();
    again.watch(stream(), [line("1", "Ana"), line("2", "Bo")]);
    t.advance(LEFTOVER_MS);
    again.watch(null);
    const records = again.store.get().records;
    expect(records.length).toBe(1);
    expect(records[0]).toMatchObject({ id: "stream1", startedAt: START, endedAt: START + 60_000 + LEFTOVER_MS, chatLines: 2 });
  });

  it("writes a checkpoint the storage refuses whole in its compact form, and resumes it", () => {
    const storage = memory(120_000);
    const t = new ManualTimers(START);
    const first = new Page(t, createStreamsStore(storage)).start();
    first.watch(stream(), Array.from({ length: 3000 }, (_, i) => line(`c${i}`, `Viewer ${i}`)));
    expect(readStreams(storage).live).toMatchObject({ id: "stream1", lines: 3000, chatters: 3000 });
    first.stop();
    t.advance(20_000);
    const again = new Page(t, createStreamsStore(storage)).start();
    again.watch(stream(), [line("new", "Newcomer")]);
    t.advance(120_000);
    again.watch(null);
    expect(readStreams(storage)).toMatchObject({ records: [{ id: "stream1", chatLines: 3001, chatters: 3001 }], live: null });
  });

  it("says once on the console when not even the compact checkpoint is taken, and still records the stream", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    try {
      const t = new ManualTimers(START);
      const page = new Page(t, createStreamsStore(memory(0))).start();
      page.watch(stream());
      t.advance(60_000);
      page.watch(stream());
      t.advance(60_000);
      page.watch(null);
      expect(warn).toHaveBeenCalledTimes(1);
      expect(page.store.get()).toMatchObject({ records: [{ id: "stream1", endedAt: START + 120_000 }], live: null });
    } finally {
      warn.mockRestore();
    }
  });

  it("finishes a checkpoint left from a stream that ended 180 s after start", () => {
    const storage = memory();
    const t = new ManualTimers(START);
    const first = new Page(t, createStreamsStore(storage)).start();
    first.watch(stream());
    t.advance(300_000);
    first.watch(stream({ viewers: 80 }));
    first.stop();
    t.advance(3_600_000);
    const again = new Page(t, createStreamsStore(storage)).start();
    t.advance(LEFTOVER_MS - 1);
    expect(again.store.get().records).toEqual([]);
    t.advance(1);
    expect(again.store.get().records).toMatchObject([{ id: "stream1", endedAt: START + 300_000, peakViewers: 80 }]);
    expect(again.store.get().live).toBeNull();
  });

  it("finishes the old checkpoint first when another stream goes live", () => {
    const storage = memory();
    const t = new ManualTimers(START);
    const first = new Page(t, createStreamsStore(storage)).start();
    first.watch(stream());
    t.advance(120_000);
    first.watch(stream());
    first.stop();
    t.advance(3_600_000);
    const again = new Page(t, createStreamsStore(storage)).start();
    again.watch(stream({ videoId: "vid00000002", startedAt: t.now() }));
    expect(again.store.get().records).toMatchObject([{ id: "stream1", videoId: "vid00000001", endedAt: START + 120_000 }]);
    expect(again.store.get().live).toMatchObject({ id: "stream2", videoId: "vid00000002" });
  });

  // A stored value can hold any number of points (a stream followed for weeks, or a damaged
  // file): finishing it must not give up, or no stream would ever be recorded again.
  it("finishes a stored checkpoint of 200,000 points and then records the next stream", () => {
    const storage = memory();
    const points = Array.from({ length: 200_000 }, (_, i) => [START + i * 60_000, 10 + (i % 7), i]);
    const live = { id: "streamOld", videoId: "vidOld", startedAt: START, title: "Long", at: START + 199_999 * 60_000, peak: 16, viewers: 12, lines: 0, chatters: 0,
      checkpoint: { recap: null, timeline: { start: START, points } } };
    storage.setItem("hx.streams.v1", JSON.stringify({ state: { records: [], live, importedRecaps: false }, version: 1 }));
    const t = new ManualTimers(START + 200_000 * 60_000);
    const page = new Page(t, createStreamsStore(storage)).start();
    page.watch(stream({ startedAt: t.now() }));
    expect(page.store.get().records).toMatchObject([{ id: "streamOld", peakViewers: 16, stepMin: 3334 }]);
    expect(page.store.get().records[0].viewers).toHaveLength(60);
    expect(page.store.get().live).toMatchObject({ videoId: "vid00000001" });
  });

  it("records nothing of preview's sample stream, even after it stops being marked a sample", () => {
    const t = new ManualTimers(START);
    const page = new Page(t, createStreamsStore(memory())).start();
    page.setLive({ sample: true, watching: [stream({ videoId: "sample-stream" })] });
    page.setLive({ sample: false });
    t.advance(120_000);
    page.watch(null);
    expect(page.store.get()).toMatchObject({ records: [], live: null });
  });
});
