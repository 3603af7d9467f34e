// What the Dashboard's stream controls show, from the controls store's state.
import { describe, expect, it } from "vitest";
import { emptyControls, readQuota, type Broadcast, type Quota, type YtControlsState } from "../../src/live/ytControls";
import {
  allowanceChip, allowanceDetail, broadcastStatus, canRename, chatBoxLine, chatBoxView, pollResultView, publicNote, refreshCost,
} from "../../src/pages/dashboard/controls";

const NOW = Date.parse("2026-12-17T07:00:00Z");
const RESET = new Date(NOW + 90 * 60_000).toISOString();
const quota = (over: Record<string, unknown> = {}): Quota =>
  readQuota({ budget: 10_000, usedToday: 100, projectLeft: 500_000, costs: { chat: 21, poll: 21, endPoll: 20, streams: 3, videos: 2 }, state: "ok", resetsAt: RESET, ...over })!;
const withQuota = (q: Quota | null, over: Partial<YtControlsState> = {}): YtControlsState => ({ ...emptyControls(), quota: q, ...over });
const twentyLeft = quota({ usedToday: 9_980 });

describe("the chat box", () => {
  it.each([
    ["a".repeat(161), "39", false, true],
    ["a".repeat(200), "0", false, true],
    ["a".repeat(201), "\u22121", true, false],
    ["😀".repeat(200), "0", false, true],
    ["  spaced   out  ", null, false, true],
    ["   ", null, false, false],
  ])("%#: counts characters of the normalised text", (text, left, over, canSend) => {
    const v = chatBoxView(withQuota(quota()), text);
    expect([v.left?.text ?? null, v.left?.over ?? false, v.canSend]).toEqual([left, over, canSend]);
  });

  it("20 units left and a cost of 21: disabled, \"Today's allowance is used up\", starts again in 1 h 30 min", () => {
    const s = withQuota(twentyLeft);
    const v = chatBoxView(s, "hello");
    expect([v.canPay, v.disabled, v.placeholder, v.canSend]).toEqual([false, true, "Today's allowance is used up", false]);
    expect(chatBoxLine(s, { refusal: null, sent: false, text: "", now: NOW })).toBe("Starts again in 1 h 30 min.");
  });

  it("is busy while a message is being sent", () => {
    expect(chatBoxView(withQuota(quota(), { busy: { chat: true, poll: false, endPoll: false, edit: null } }), "hi").canSend).toBe(false);
  });

  it.each([
    [{ refusal: { code: "not_live", message: "You're not live, so there's no chat to post in.", retryAt: null, state: null }, sent: false, text: "x" }, quota(), "You're not live, so there's no chat to post in."],
    [{ refusal: null, sent: true, text: "" }, quota(), "Sent"],
    [{ refusal: null, sent: true, text: "typing again" }, quota(), "Posts as your channel · ≈20 units · 9,900 left today"],
    [{ refusal: null, sent: false, text: "" }, null, "Posts as your channel · ≈20 units"],
  ])("%#: the line under the box", (o, q, line) => {
    expect(chatBoxLine(withQuota(q), { ...o, now: NOW })).toBe(line);
  });
});

describe("the poll result", () => {
  it("shares, totals and marks the most voted answer", () => {
    const v = pollResultView({ id: "p", question: "Next?", options: [{ text: "Chess", votes: 3 }, { text: "Go", votes: 1 }, { text: "None", votes: 0 }] });
    expect(v.heading).toBe("Poll ended · 4 votes");
    expect(v.rows.map((r) => [r.share, r.width, r.top])).toEqual([["75% · 3", 75, true], ["25% · 1", 25, false], ["0% · 0", 0, false]]);
  });
  it("unshared votes show \"—\" and no total", () => {
    const v = pollResultView({ id: "p", question: "Next?", options: [{ text: "a", votes: null }, { text: "b", votes: null }] });
    expect([v.heading, v.shared, v.rows.map((r) => r.share)]).toEqual(["Poll ended", false, ["—", "—"]]);
  });
  it("counts a negative or fractional vote from the service as a whole number not below 0", () => {
    const v = pollResultView({ id: "p", question: "q", options: [{ text: "a", votes: -5 }, { text: "b", votes: 9.6 }, { text: "c", votes: 2_500 }] });
    expect(v.heading).toBe("Poll ended · 2,510 votes");
    expect(v.rows.map((r) => [r.share, r.width, r.top])).toEqual([["0% · 0", 0, false], ["0% · 10", 0, false], ["100% · 2,500", 100, true]]);
  });
  it("one vote reads \"1 vote\"", () => {
    expect(pollResultView({ id: "p", question: "q", options: [{ text: "a", votes: 1 }, { text: "b", votes: null }] }).heading).toBe("Poll ended · 1 vote");
  });
});

describe("the streams card", () => {
  const b = (over: Partial<Broadcast>): Broadcast => ({ id: "x", title: "T", status: "live", privacy: "public", ...over });
  it.each([
    [b({ actualStart: new Date(NOW - 5 * 60_000).toISOString() }), "Live · started 5 minutes ago"],
    [b({ status: "testing", privacy: "unlisted" }), "Testing · starting · Unlisted"],
    [b({ status: "upcoming", scheduledStart: null, privacy: "private" }), "not scheduled · Private"],
    [b({ status: "complete", actualEnd: new Date(NOW - 2 * 3_600_000).toISOString() }), "2 hours ago"],
    [b({ status: "complete" }), "finished"],
  ])("%#: the status line", (broadcast, line) => {
    expect(broadcastStatus(broadcast, NOW)).toBe(line);
  });
  it("an upcoming one within six days gives weekday and time, later ones the date", () => {
    const soon = broadcastStatus(b({ status: "upcoming", scheduledStart: new Date(NOW + 86_400_000).toISOString() }), NOW);
    const later = broadcastStatus(b({ status: "upcoming", scheduledStart: new Date(NOW + 10 * 86_400_000).toISOString() }), NOW);
    expect(soon).toMatch(/^(Mon|Tue|Wed|Thu|Fri|Sat|Sun)/);
    expect(later).toMatch(/^Dec 27/);
  });
  it.each([
    [null, "streams", "3 units"],
    [quota(), "uploads", "2 units"],
    [quota({ costs: { videos: 1 } }), "uploads", "1 unit"],
    [quota({ usedToday: 10_000 }), "streams", "free"],
    [quota({ state: "needs_relink" }), "streams", "free"],
  ] as const)("%#: the refresh cost", (q, tab, text) => {
    expect(refreshCost(q, tab)).toBe(text);
  });
  it.each([
    [quota({ state: "needs_relink" }), "From your public channel page. Turn on YouTube controls to see private streams and rename them."],
    [quota({ usedToday: 10_000 }), "Today's allowance is used up, so this is your public channel page (free). Renaming is back after the reset."],
    [quota({ usedToday: 9_999 }), "Your allowance is low, so this is your public channel page (free): public streams and videos only."],
  ])("%#: the public page's note", (q, note) => {
    expect(publicNote(q)).toBe(note);
  });
  it("renames only lists from the service with 2 units to spare", () => {
    expect([
      canRename(withQuota(quota())),
      canRename(withQuota(quota(), { streamsSource: "public" })),
      canRename(withQuota(quota({ usedToday: 9_999 }))),
    ]).toEqual([true, false, false]);
  });
});

describe("the allowance", () => {
  it("chip and detail", () => {
    const q = quota({ usedToday: 1_234, projectLeft: 100 });
    const chip = allowanceChip(q, NOW);
    expect([chip.text, chip.title]).toEqual(["100 left",
      "YouTube allowance: 1,234 of 10,000 units used today, 100 left. Starts again in 1 h 30 min (midnight Pacific)."]);
    const d = allowanceDetail(q, NOW);
    expect(d).toEqual({
      phrase: "Starts again in 1 h 30 min", usedWidth: 12.34, line: "100 left · 1,234 of 10,000 used today",
      costs: "Chat message or poll ≈ 20 · ending a poll 20 · refreshing streams 3 · renaming a stream 2 · Halvetrix's shared allowance is running low today",
    });
    expect(allowanceChip(quota({ usedToday: 10_000 }), NOW).text).toBe("Used up");
    expect(allowanceDetail(quota({ usedToday: 1 }), NOW).usedWidth).toBe(2);
  });
});
