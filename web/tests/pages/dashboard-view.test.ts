// What the Dashboard shows of the live store: tiles, the chart's range, labels and diagnostics.
import { describe, expect, it } from "vitest";
import type { ChatMessage, LiveState } from "../../src/native/records";
import { earnings } from "../../src/live/earnings";
import { idleState, initialLiveState } from "../../src/live/store";
import { channelLine, chartOf, chatCardStatus, clock, diagnosticsRows, highlightLabel, numberTiles, timeTile } from "../../src/pages/dashboard/view";

const NOW = Date.parse("2026-12-17T18:00:00Z");
const state = (over: Partial<LiveState>): LiveState => ({ ...idleState(), ...over });
const noEarnings = earnings({ totals: {}, superChats: 0, currency: "USD", rates: {}, youtubeShare: 30 });

describe("the Dashboard's words", () => {
  it.each([
    ["Ann", "12.3K subscribers", "Ann · 12.3K subscribers"],
    ["Ann", "1 Subscriber", "Ann · 1 subscribers"],
    ["Ann", "  ", "Ann"],
    ["Ann", null, "Ann"],
  ])("%#: the channel line", (name, sub, line) => {
    expect(channelLine(name, sub)).toBe(line);
  });

  it.each([
    [state({}), 0, "Waiting for a stream"],
    [state({ phase: "live", chat: "on" }), 1, "Live"],
    [state({ phase: "live", chat: "limited" }), 3, "Slowed down · 3 streams merged"],
  ])("%#: the chat card's status", (s, n, text) => {
    expect(chatCardStatus(s, n)).toBe(text);
  });

  it.each([[59_000, "00:59"], [3_599_000, "59:59"], [3_600_000, "1:00:00"], [-5, "00:00"]])("%#: clock %i", (ms, text) => {
    expect(clock(ms)).toBe(text);
  });

  it("the time tile: live, a schedule that's due reads Soon, ended, not live", () => {
    expect(timeTile(state({ phase: "live", startedAt: NOW - 65_000 }), 1, NOW)).toMatchObject({ label: "Live for", value: "01:05" });
    expect(timeTile(state({ phase: "live", startedAt: NOW - 65_000 }), 2, NOW).label).toBe("Live for (longest)");
    expect(timeTile(state({ phase: "upcoming", scheduledAt: NOW - 60_000 }), 1, NOW)).toMatchObject({ label: "Starts in", value: "Soon" });
    expect(timeTile(state({ phase: "upcoming", scheduledAt: NOW + 90_000 }), 1, NOW).value).toBe("01:30");
    expect(timeTile(state({ phase: "ended" }), 1, NOW)).toMatchObject({ value: "–", sub: "This stream has ended" });
    expect(timeTile(state({}), 0, NOW)).toMatchObject({ value: "–", sub: "Not live" });
  });

  it("six tiles, in en-US grouping, with forms for several streams", () => {
    const live = {
      ...initialLiveState(),
      state: state({ phase: "live", viewers: 1234, peakViewers: 1500, likes: 56, totalViews: 7890 }),
      watching: [state({ videoId: "a" }), state({ videoId: "b" })],
      total: 12, arrivals: [NOW - 61_000, NOW - 1000, NOW],
      stats: { superChats: 2, totals: { USD: 10 }, members: 1, gifts: 5 },
    };
    const e = earnings({ totals: { USD: 10 }, superChats: 2, currency: "USD", rates: {}, youtubeShare: 30 });
    expect(numberTiles(live, e, NOW).map((t) => [t.label, t.value, t.sub])).toEqual([
      ["Viewers, 2 streams", "1,234", "Peak 1,500"],
      ["Likes, all streams", "56", "7,890 total views"],
      ["Live for (longest)", "–", "Not live"],
      ["Chat", "2", "12 since you started watching"],
      ["Super Chats", "2", "$10.00 · you keep $7.00"],
      ["New members", "1", "5 memberships gifted"],
    ]);
    const one = { ...initialLiveState(), state: state({ phase: "upcoming" }), watching: [state({ videoId: "a" })] };
    expect(numberTiles(one, noEarnings, NOW).map((t) => t.label).slice(0, 2)).toEqual(["Waiting in the room", "Likes"]);
    expect(numberTiles(one, noEarnings, NOW)[4].sub).toBe("None yet");
  });

  it("the chart: none under two points, else the range with its margin", () => {
    expect(chartOf([[1, 5]])).toBeNull();
    expect(chartOf([[1, 100], [2, 150]])).toEqual({ points: [100, 150], low: 90, high: 160 });
    expect(chartOf([[1, 1], [2, 1]])).toEqual({ points: [1, 1], low: 0, high: 3 });
    expect(chartOf(Array.from({ length: 80 }, (_, i) => [i, i] as [number, number]))!.points).toHaveLength(60);
  });

  const line = (over: Partial<ChatMessage>): ChatMessage => ({
    id: "x", streamId: "s", ts: NOW, kind: "superChat", parts: [],
    author: { id: "UC1", name: "Mira", avatar: null, owner: false, moderator: false, member: false, verified: false, memberLabel: null, memberBadge: null }, ...over,
  } as ChatMessage);
  it.each([
    [line({ amount: { value: 5, currency: "USD" }, amountText: "$5.00" }), "$5.00"],
    [line({ amountText: "₹100.00" }), "₹100.00"],
    [line({}), "Super Chat"],
    [line({ kind: "member" }), "New member"],
    [line({ kind: "milestone", headline: "Member for 6 months" }), "Member for 6 months"],
    [line({ kind: "milestone" }), "Member milestone"],
    [line({ kind: "gift", count: 1 }), "Gifted 1 membership"],
    [line({ kind: "gift", count: 5 }), "Gifted 5 memberships"],
    [line({ kind: "gift" }), "Gifted memberships"],
  ])("%#: a highlight's label", (m, label) => {
    expect(highlightLabel(m)).toBe(label);
  });

  it("diagnostics of one stream and of several", () => {
    const one = { ...initialLiveState(), state: state({ phase: "live", videoId: "liveVideo01", chat: "on", diag: { requests: 12345, lastError: null, chatIntervalMs: 2200, metadataIntervalMs: null, chatView: "top chat" } }), watching: [state({ videoId: "liveVideo01" })], total: 3 };
    expect(diagnosticsRows(one, NOW).filter(([k]) => k !== "Source")).toEqual([
      ["Video id", "liveVideo01"], ["State", "live"], ["Chat", "Chat connected (top chat)"], ["Chat lines on screen / seen", "0 / 3"],
      ["Chat is read every", "2.2 s"], ["Viewers and likes every", "–"], ["Requests since the app started", "12,345"], ["Last refresh", "–"], ["Last problem", "none"],
    ]);
    const two = { ...one, sample: true, watching: [state({ videoId: "a" }), state({ videoId: "b" })] };
    expect(diagnosticsRows(two, NOW).slice(0, 2)).toEqual([["Source", "Preview sample"], ["Streams", "a, b"]]);
  });
});
