// The live store's steps on the records the native side sends, its commands against a fake of
// the live_ commands, and the chat lines it copies into the event feed.
import { beforeEach, describe, expect, it } from "vitest";
import {
  addStream, applyBatch, applySnapshot, applyState, channelCheck, feedEventOf, mountLiveEvents, removeStream, stopWatching, useLiveApi, watch,
  type LiveApi,
} from "../../src/live/actions";
import { combineStates, getLive, initialLiveState, reduceBatch, reduceState, resetLiveForTests, setLive } from "../../src/live/store";
import type { ChatMessage, LiveChatBatch, LiveState } from "../../src/native/records";
import { feedEvents, resetFeedForTests } from "../../src/shell/eventFeed";
import { batch, line, live, PageStorage, T0 } from "./lines";

let now = T0 + 10_000;
let calls: string[];
let answers: Record<string, unknown>;
let handlers: { state?: (s: LiveState) => void; chat?: (b: LiveChatBatch) => void };

function fakeApi(): LiveApi {
  const answer = (name: string, arg?: string) => {
    calls.push(arg === undefined ? name : `${name} ${arg}`);
    const a = answers[name];
    return typeof a === "string" || a instanceof Error ? Promise.reject(a instanceof Error ? undefined : a) : Promise.resolve(a ?? null);
  };
  return {
    liveStart: (i) => answer("live_start", i), liveAdd: (i) => answer("live_add", i), liveRemove: (i) => answer("live_remove", i),
    liveStop: () => answer("live_stop"), liveSnapshot: () => answer("live_snapshot"), liveChannel: (i) => answer("live_channel", i),
    chatPopoutIsOpen: () => answer("chat_popout_is_open"),
    onLiveState: async (h) => { handlers.state = h; return () => { handlers.state = undefined; }; },
    onLiveChat: async (h) => { handlers.chat = h; return () => { handlers.chat = undefined; }; },
    onChatPopoutChanged: async () => () => undefined,
  };
}

beforeEach(() => {
  Object.assign(globalThis, { localStorage: new PageStorage() });
  resetLiveForTests();
  resetFeedForTests();
  calls = [];
  answers = {};
  handlers = {};
  useLiveApi(fakeApi(), () => now);
});

const ids = (items: ChatMessage[]) => items.map((m) => `${m.streamId}/${m.id}`);

describe("applying batches", () => {
  it("adds a batch repeated verbatim only once, and ignores streams it doesn't watch", () => {
    applyState(live("liveVideo01"));
    const b = batch("liveVideo01", [line("a"), line("b")]);
    applyBatch(b);
    const after = getLive();
    applyBatch(b);
    expect(getLive()).toBe(after);
    expect(ids(after.items)).toEqual(["liveVideo01/a", "liveVideo01/b"]);
    expect(after.items.map((m) => m.enter)).toEqual([0, 60]);
    expect([after.total, after.arrivals.length]).toEqual([2, 2]);
    applyBatch(batch("otherVideo1", [line("c", { streamId: "otherVideo1" })]));
    expect(getLive()).toBe(after);
  });

  it("takes a backlog without counting it, merged by time", () => {
    applyState(live("liveVideo01"));
    applyBatch(batch("liveVideo01", [line("new", { ts: T0 + 5000, kind: "superChat", amountText: "$5.00", amount: { value: 5, currency: "USD" }, parts: [] })]));
    const before = getLive();
    applyBatch(batch("liveVideo01", [line("old1", { ts: T0 + 1000 }), line("old2", { ts: T0 + 9000 })], { backlog: true }));
    const after = getLive();
    expect([after.total, after.arrivals, after.stats]).toEqual([before.total, before.arrivals, before.stats]);
    expect(after.items.map((m) => m.id)).toEqual(["old1", "new", "old2"]);
    expect(after.items.every((m) => m.id === "new" || m.enter === undefined)).toBe(true);
  });

  it("counts paid lines, members and gifts; removals take lines and authors of that stream only", () => {
    applyState(live("liveVideo01"));
    applyState(live("otherVideo1"));
    applyBatch(batch("liveVideo01", [
      line("sc", { kind: "superChat", amountText: "€2.00", amount: { value: 2, currency: "EUR" } }),
      line("st", { kind: "superSticker", amountText: "¥", parts: [] }),
      line("m", { kind: "member", headline: "Welcome" }),
      line("g", { kind: "gift", headline: "Gifted 5", count: 5, parts: [] }),
      line("g1", { kind: "gift", headline: "Gifted", parts: [] }),
      line("spam", { author: { ...line("x").author, id: "UCspammer000000000000000" } }),
    ]));
    applyBatch(batch("otherVideo1", [line("sc", { streamId: "otherVideo1", author: { ...line("x").author, id: "UCspammer000000000000000" } })]));
    expect(getLive().stats).toEqual({ superChats: 2, totals: { EUR: 2 }, members: 1, gifts: 6 });
    expect(getLive().highlights.map((m) => m.id)).toEqual(["sc", "st", "m", "g", "g1"]);
    applyBatch(batch("liveVideo01", [], { removedIds: ["sc"], removedAuthors: ["UCspammer000000000000000"] }));
    expect(ids(getLive().items)).toEqual(["liveVideo01/st", "liveVideo01/m", "liveVideo01/g", "liveVideo01/g1", "otherVideo1/sc"]);
    expect(getLive().highlights.map((m) => m.id)).toEqual(["st", "m", "g", "g1"]);
    expect(getLive().total).toBe(7);
  });

  it("keeps the newest 300 lines, 40 highlights and 2000 arrivals of the last 120 s", () => {
    applyState(live("liveVideo01"));
    now = T0;
    applyBatch(batch("liveVideo01", [line("early")]));
    now = T0 + 120_001;
    const many = Array.from({ length: 2100 }, (_, i) => line(`n${i}`, { kind: i % 2 ? "member" : "text" }));
    applyBatch(batch("liveVideo01", many));
    const s = getLive();
    expect([s.items.length, s.items[0].id, s.highlights.length, s.arrivals.length, s.total]).toEqual([300, "n1800", 40, 2000, 2101]);
    expect(s.arrivals.every((t) => t === now)).toBe(true);
    expect(s.items[s.items.length - 1].enter).toBe(900);
  });
});

describe("stream states", () => {
  it("combines several streams", () => {
    const a = live("aaaaaaaaaaa", { viewers: 100, channelName: "Ann", history: [[10, 100], [30, 90]], peakViewers: 120, startedAt: 50, diag: { requests: 4, lastError: null, chatIntervalMs: 2000, metadataIntervalMs: null, chatView: "top chat" } });
    const b = live("bbbbbbbbbbb", { phase: "upcoming", viewers: 50, channelName: "Bo", history: [[20, 50]], startedAt: 10, scheduledAt: 99, chatNote: "Slow", diag: { requests: 9, lastError: "x", chatIntervalMs: 1500, metadataIntervalMs: 5000, chatView: null } });
    const c = combineStates([a, b]);
    expect(c).toMatchObject({ phase: "live", videoId: null, title: "2 streams", channelName: "Ann + Bo", viewers: 150, startedAt: 50, scheduledAt: 99,
      chatNote: "Slow", peakViewers: 150, history: [[10, 100], [20, 150], [30, 140]],
      diag: { requests: 9, lastError: "x", chatIntervalMs: 1500, metadataIntervalMs: 5000, chatView: "top chat" } });
    expect(combineStates([a, b, live("ccccccccccc", { chatNote: "Off" })]).chatNote).toBe("2 streams have a chat note");
    expect(combineStates([])).toMatchObject({ phase: "idle", chat: "off", peakViewers: 0 });
    expect(combineStates([a])).toBe(a);
  });

  it("drops the lines of a stream that goes idle and keeps the other's; the last one clears the chat", () => {
    applyState(live("aaaaaaaaaaa"));
    applyState(live("bbbbbbbbbbb"));
    applyBatch(batch("aaaaaaaaaaa", [line("1", { streamId: "aaaaaaaaaaa" })]));
    applyBatch(batch("bbbbbbbbbbb", [line("2", { streamId: "bbbbbbbbbbb" })]));
    applyState(live("aaaaaaaaaaa", { phase: "idle" }));
    expect([getLive().watching.length, ids(getLive().items), getLive().total]).toEqual([1, ["bbbbbbbbbbb/2"], 2]);
    const before = getLive();
    expect(reduceState(before, live("zzzzzzzzzzz", { phase: "idle" }))).toBe(before);
    expect(reduceState(before, live("x", { videoId: null }))).toBe(before);
    applyState(live("bbbbbbbbbbb", { phase: "idle" }));
    expect([getLive().items, getLive().total, getLive().state.phase]).toEqual([[], 0, "idle"]);
  });

  it("fills itself from a snapshot, except while the sample is shown", () => {
    const snap = { states: [live("aaaaaaaaaaa")], messages: [line("s", { streamId: "aaaaaaaaaaa", kind: "member" })] };
    applySnapshot(snap);
    expect([getLive().watching.length, getLive().items.length, getLive().highlights.length, getLive().total]).toEqual([1, 1, 1, 0]);
    const sampled = { ...initialLiveState(), sample: true };
    setLive(sampled);
    applySnapshot(snap);
    expect(getLive()).toBe(sampled);
  });
});

describe("the store's commands", () => {
  it("answers the fallbacks when a command fails without a sentence, and the sentence when it has one", async () => {
    for (let i = 0; i < 8; i++) applyState(live(`stream0000${i}`));
    answers.live_add = new Error();
    expect(await addStream("stream00009")).toBe(false);
    expect(getLive().watchError).toBe("Halvetrix follows up to 8 streams at once.");
    answers.live_start = new Error();
    expect(await watch("x")).toBe(false);
    expect(getLive().watchError).toBe("Couldn't open that stream.");
    answers.live_add = "That isn't a stream id.";
    expect(await addStream("x")).toBe(false);
    expect(getLive().watchError).toBe("That isn't a stream id.");
  });

  it("applies an answered state it doesn't hold yet; removing and stopping go idle even when the command fails", async () => {
    answers.live_add = live("liveVideo01", { phase: "connecting" });
    expect(await addStream("https://youtu.be/liveVideo01")).toBe(true);
    expect(getLive().watching.map((w) => w.phase)).toEqual(["connecting"]);
    answers.live_remove = "gone";
    await removeStream("liveVideo01");
    expect(getLive().watching).toEqual([]);
    applyState(live("liveVideo01"));
    await stopWatching();
    expect([getLive().watching, getLive().autoWatch]).toEqual([[], false]);
    expect(calls).toEqual(["live_add https://youtu.be/liveVideo01", "live_remove liveVideo01", "live_stop"]);
  });

  it("checks the channel: nothing while the real stream is live; a finished stream isn't reopened", async () => {
    const channel = { id: "UCtestChannel0000000000x", name: "Test Channel" };
    const streams = [{ videoId: "endedVideo1", status: "live" }, { videoId: "otherLive01", status: "live" }];
    answers.live_channel = { channel, streams };
    setLive({ ...getLive(), channel });
    applyState(live("endedVideo1"));
    await channelCheck();
    expect(calls).toEqual(["live_channel UCtestChannel0000000000x"]);
    applyState(live("endedVideo1", { phase: "ended" }));
    answers.live_start = live("otherLive01");
    await channelCheck();
    expect(calls.slice(1)).toEqual(["live_channel UCtestChannel0000000000x", "live_start otherLive01"]);
  });
});

describe("channel checks at the same moment", () => {
  it("run as one check that opens the live stream once", async () => {
    const channel = { id: "UCtestChannel0000000000x", name: "Test Channel" };
    answers.live_channel = { channel, streams: [{ videoId: "otherLive01", status: "live" }] };
    answers.live_start = live("otherLive01");
    setLive({ ...getLive(), channel, autoWatch: true });
    await Promise.all([channelCheck(), channelCheck()]);
    expect(calls).toEqual(["live_channel UCtestChannel0000000000x", "live_start otherLive01"]);
    // A later check runs again, and finds the stream open.
    await channelCheck();
    expect(calls.slice(2)).toEqual(["live_channel UCtestChannel0000000000x"]);
  });
});

describe("the event wiring and the feed", () => {
  it("copies lines of watched streams only, leaves out backlog chat messages, and stays out of the feed with events off", async () => {
    answers.live_snapshot = { states: [live("liveVideo01"), live("simulator")], messages: [] };
    const stop = mountLiveEvents({ events: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(getLive().watching.length).toBe(2);
    handlers.chat?.(batch("liveVideo01", [line("bl", { kind: "text" }), line("blm", { kind: "member", ts: T0 - 5 })], { backlog: true }));
    handlers.chat?.(batch("liveVideo01", [line("a")]));
    handlers.chat?.(batch("notWatched1", [line("n", { streamId: "notWatched1", kind: "superChat", amountText: "$1" })]));
    handlers.chat?.(batch("simulator", [line("sim-1", { streamId: "simulator" })]));
    expect(feedEvents().map((e) => [e.id, e.type, e.simulated, e.ts])).toEqual([
      ["yt-sim-1", "chat.message", true, now], ["yt-a", "chat.message", false, now], ["yt-blm", "member.new", false, T0 - 5],
    ]);
    stop();
    expect(handlers.chat).toBeUndefined();
    resetFeedForTests();
    localStorage.clear();
    answers.live_snapshot = null;
    const stopQuiet = mountLiveEvents({ events: false });
    await new Promise((r) => setTimeout(r, 0));
    handlers.chat?.(batch("liveVideo01", [line("b")]));
    expect([feedEvents(), getLive().items.map((m) => m.id)]).toEqual([[], ["bl", "blm", "a", "sim-1", "b"]]);
    stopQuiet();
  });

  it("converts each kind of line", () => {
    const owner = { ...line("x").author, id: "", name: "Ann", owner: true, member: true, memberLabel: "Member (6 months)" };
    const table: [Partial<ChatMessage> & { text?: string }, Record<string, unknown> | null][] = [
      [{ text: "  hi  " }, { type: "chat.message", text: "hi" }],
      [{ kind: "superChat", amountText: "$5.00", amount: { value: 5, currency: "USD" }, parts: [] }, { type: "superchat", amount: { value: 5, currency: "USD" } }],
      [{ kind: "superChat", amountText: "5 coins", text: "yo" }, { type: "superchat", amount: { value: 0, currency: "USD" }, text: "yo", detail: "5 coins" }],
      [{ kind: "superSticker", amountText: "¥100", amount: { value: 100, currency: "JPY" }, parts: [] }, { type: "supersticker", amount: { value: 100, currency: "JPY" } }],
      [{ kind: "member", parts: [], author: owner }, { type: "member.new", detail: "Member (6 months)" }],
      [{ kind: "member", parts: [] }, { type: "member.new", detail: "New member" }],
      [{ kind: "milestone", headline: "Member for 6 months", text: "thanks" }, { type: "member.milestone", detail: "6 months", text: "thanks" }],
      [{ kind: "milestone", parts: [] }, { type: "member.milestone", detail: "Member milestone" }],
      [{ kind: "gift", parts: [] }, { type: "member.gift", detail: "1 gifted" }],
      [{ kind: "giftReceived", parts: [] }, null],
      [{ kind: "jewel", parts: [] }, null],
    ];
    for (const [over, want] of table) {
      const e = feedEventOf(line("l", over), false, now);
      expect(e === null ? null : { ...e, id: undefined, ts: undefined, user: undefined, simulated: undefined }).toEqual(
        want === null ? null : { id: undefined, ts: undefined, user: undefined, simulated: undefined, ...want });
    }
    expect(feedEventOf(line("o", { author: owner, parts: [{ t: "emoji", url: "https://yt3.ggpht.com/e", label: ":wave:" }] }), false, now)?.user)
      .toEqual({ id: "yt-name-Ann", name: "Ann", roles: ["owner", "member"] });
  });

  it("the same batch through the reducer leaves the items as they were", () => {
    const s = reduceState(initialLiveState(), live("liveVideo01"));
    const once = reduceBatch(s, batch("liveVideo01", [line("a")]), now);
    expect(reduceBatch(once, batch("liveVideo01", [line("a")]), now).items).toBe(once.items);
  });
});
