// The live feed from the stores, and the PC's tier.
import { describe, expect, it } from "vitest";
import { buildFeed, feedItem, feedOfStores, nameColour, readCount, type FeedSources } from "../../src/runtime/feed";
import { levelOf, tierOf } from "../../src/runtime/tier";
import type { ChatMessage, LiveState } from "../../src/native/records";
import type { FeedEvent } from "../../src/shell/eventFeed";
import { idleState, initialLiveState } from "../../src/live/store";
import { SAMPLE_VIDEO_ID } from "../../src/live/sampleStream";

const NOW = 1_765_843_200_000;
const author = (name: string, more: Partial<ChatMessage["author"]> = {}): ChatMessage["author"] => ({
  id: "UC" + name, name, avatar: "https://yt4.ggpht.com/a/photo=s64", owner: false, moderator: false, member: false, verified: false, memberLabel: null, memberBadge: null, ...more,
} as ChatMessage["author"]);
const line = (id: string, text: string, more: Partial<ChatMessage> = {}): ChatMessage => ({
  id, streamId: "dQw4w9WgXcQ", ts: NOW - 1000, kind: "text", author: author("Ann"), parts: [{ t: "text", text }], ...more,
});
const event = (type: string, name: string, more: Partial<FeedEvent> = {}): FeedEvent => ({ id: `yt-${type}-${name}`, ts: NOW, type, user: { id: "UC" + name, name, roles: [] }, simulated: false, ...more });
const sources = (more: Partial<FeedSources> = {}): FeedSources => ({ now: NOW, state: null, channel: null, items: [], tests: [], events: [], plugins: new Map(), ...more });

describe("feed", () => {
  it.each([["1.2K subscribers", 1200], ["3.45M", 3_450_000], ["2B", 2_000_000_000], ["12,400 subscribers", 12400], ["no count", null], [null, null]])("reads %s as %s", (text, n) => {
    expect(readCount(text)).toBe(n);
  });

  it("takes the stream's figures and channel, and nulls without a stream", () => {
    const state: LiveState = { ...idleState(), phase: "live", videoId: "dQw4w9WgXcQ", channelName: "Ann Plays", viewers: 412, likes: 88, subscribersText: "1.2K subscribers" };
    const f = buildFeed(sources({ state }));
    expect([f.channelName, f.viewers, f.likes, f.subscribers, f.members]).toEqual(["Ann Plays", 412, 88, 1200, null]);
    const none = buildFeed(sources());
    expect([none.viewers, none.chat, none.events, none.hype, none.goals, none.captions]).toEqual([null, [], [], null, {}, null]);
  });

  it("turns events into the feed's records and latest values, newest first", () => {
    const events = [
      event("member.gift", "Ann", { detail: "5 gifted" }),
      event("superchat", "Bo", { amount: { value: 5, currency: "USD" }, text: "great" }),
      event("member.milestone", "Cy", { detail: "" }),
      event("subscriber.new", "Di"),
      event("chat.message", "Ed", { text: "hi" }),
    ];
    const f = buildFeed(sources({ events }));
    expect(f.events.map((e) => e.text)).toEqual(["Ann gifted 5 memberships", "Bo sent $5.00", "Cy · member for a while", "Di subscribed"]);
    expect(f.latest).toEqual({ member: null, superchat: { name: "Bo", amount: "$5.00", message: "great" }, subscriber: { name: "Di" }, gift: { name: "Ann", count: 5 } });
    expect(feedItem(event("superchat", "Bo", { amount: { value: 5, currency: "USD" } }), () => null)?.value).toBe(-1);
    expect(feedItem(event("member.gift", "Ann", { detail: "1 gifted" }))?.text).toBe("Ann gifted 1 membership");
  });

  it("keeps the last 30 usable lines with their colours, badges and ids, and test lines for two minutes", () => {
    const items = Array.from({ length: 65 }, (_, i) => line(`l${i}`, i === 64 ? "" : `line ${i}`, { ts: NOW - 100_000 + i }));
    items.push(line("mod", "hello", { ts: NOW - 10, author: author("Mo", { moderator: true, member: true, avatar: "https://evil.example.com/a.png" }) }));
    const tests = [{ line: line("t-old", "old test", { ts: NOW - 130_000 }), at: NOW - 121_000 }, { line: line("t-new", "new test", { ts: NOW - 5 }), at: NOW - 5 }];
    const f = buildFeed(sources({ items, tests }));
    expect(f.chat).toHaveLength(30);
    expect(f.chat.some((l) => l.text === "old test")).toBe(false);
    expect(f.chat.at(-1)).toEqual({ name: "Ann", color: nameColour("Ann"), text: "new test", id: "dQw4w9WgXcQ/t-new", avatar: "https://yt4.ggpht.com/a/photo=s64" });
    expect(f.chat.at(-2)).toEqual({ name: "Mo", color: "#5EA7FF", badge: "mod", roles: ["mod", "member"], text: "hello", id: "dQw4w9WgXcQ/mod" });
    const paid = buildFeed(sources({ items: [line("sc", "thanks", { kind: "superChat", amountText: "$5.00", color: "#1de9b6" })] }));
    expect(paid.chat[0]).toMatchObject({ color: "#1DE9B6", text: "$5.00 · thanks" });
    // A new member's line is not paid: it takes the member colour.
    const joined = buildFeed(sources({ items: [line("m", "", { kind: "member", headline: "Welcome to the club", author: author("Jo", { member: true }) })] }));
    expect(joined.chat[0]).toMatchObject({ color: "#34D399", text: "Welcome to the club" });
  });

  it("cuts a long line and its id without leaving half of an emoji, which no JSON reader of the core takes", () => {
    const long = "a".repeat(299) + "😀 and more";
    const f = buildFeed(sources({ items: [line("x".repeat(107) + "😀😀😀😀😀😀", long)] }));
    expect(f.chat[0].text).toBe("a".repeat(299));
    expect(f.chat[0].id).toBe(`dQw4w9WgXcQ/${"x".repeat(107)}`);
    expect(JSON.stringify(f.chat[0])).not.toMatch(/\\ud83d/);
  });

  it("leaves out preview mode's sample stream, its lines and sample events", () => {
    const live = { ...initialLiveState(), watching: [{ ...idleState(), phase: "live" as const, videoId: SAMPLE_VIDEO_ID, viewers: 1284 }], items: [line("s1", "hi", { streamId: SAMPLE_VIDEO_ID })] };
    const events = [event("superchat", "Jamie", { id: "sample:1:abc", amount: { value: 5, currency: "USD" } }), event("member.new", "Alex", { id: "yt-sample-2" })];
    const f = feedOfStores(live, events, [], new Map(), NOW);
    expect([f.viewers, f.chat, f.events, f.latest.superchat]).toEqual([null, [], [], null]);
  });

  it("colours a name by its hash", () => {
    const colours = ["#FB7185", "#F59E0B", "#A78BFA", "#22D3EE", "#F472B6", "#84CC16", "#60A5FA", "#FB923C"];
    let h = 0;
    for (const c of "PixelPanda") h = (h * 31 + c.charCodeAt(0)) % 2 ** 32;
    expect(nameColour("PixelPanda")).toBe(colours[h % 8]);
  });
});

describe("tier", () => {
  const GIB = 1024 ** 3;
  it.each([
    [{ physicalCores: 8, memoryBytes: 16 * GIB, gpus: [{ dedicatedBytes: 6 * GIB }] }, "high"],
    [{ logicalCores: 8, memoryBytes: 8 * GIB, gpus: [{ dedicatedBytes: 2 * GIB }] }, "mid"],
    [{ physicalCores: 2, memoryBytes: 4 * GIB, gpus: [] }, "low"],
    [{ logicalCores: 16, memoryBytes: 15 * GIB, gpus: [{ dedicatedBytes: 0.5 * GIB }] }, "mid"],
    // 16 threads count as 8 cores, whatever the physical count.
    [{ physicalCores: 6, logicalCores: 16, memoryBytes: 8 * GIB, gpus: [{ dedicatedBytes: 6 * GIB }] }, "high"],
  ])("%j is %s", (p, tier) => {
    expect(tierOf(p)).toBe(tier);
  });
  it("picks the level of auto by the tier, balanced without one", () => {
    expect([levelOf("auto", "high"), levelOf(undefined, "low"), levelOf("auto", null), levelOf("saver", "high")]).toEqual(["quality", "saver", "balanced", "saver"]);
  });
});
