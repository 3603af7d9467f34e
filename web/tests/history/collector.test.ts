// The recap collector: moments, the support weights, the thinning chat sample and its stored form.
import { describe, expect, it } from "vitest";
import {
  CHATTER_LIMIT, chatterCount, collectEvent, collectLine, COMPACT_CHATTERS, COMPACT_KEYS, fromStored, giftCount, MOMENT_LIMIT, newCollector, SAMPLE_LIMIT, toCompactStored,
  topChatters, toStored,
} from "../../src/history/collector";
import type { FeedEvent } from "../../src/shell/eventFeed";

const ev = (id: string, type: string, over: Partial<FeedEvent> = {}): FeedEvent => ({ id, ts: 120_000, type, user: { id: "u", name: "Ana", roles: [] }, simulated: false, ...over });

describe("the recap collector", () => {
  it("writes a moment per paid message and new member, and weighs each supporter", () => {
    const c = newCollector(0);
    collectEvent(c, ev("1", "superchat", { amount: { value: 5, currency: "USD" }, text: "hello" }));
    collectEvent(c, ev("2", "supersticker", { amount: { value: 2, currency: "EUR" } }));
    collectEvent(c, ev("3", "member.new", { user: { id: "v", name: "Bo", roles: [] } }));
    collectEvent(c, ev("4", "member.gift", { detail: "gifted" }));
    collectEvent(c, ev("5", "superchat", { widgetsOnly: true }));
    expect(c.moments).toEqual([
      { minute: 2, kind: "superchat", text: 'Ana: 5 USD "hello"' },
      { minute: 2, kind: "supersticker", text: "Ana: 2 EUR" },
      { minute: 2, kind: "member.new", text: "Bo became a member" },
    ]);
    expect(c.support).toEqual({ Ana: 8, Bo: 2 });
    expect([c.superChats, c.members, c.gifts]).toEqual([{ count: 2, totals: { USD: 5, EUR: 2 } }, 1, 1]);
  });

  it("keeps at most 60 moments of at most 200 characters", () => {
    const c = newCollector(0);
    for (let i = 0; i < 70; i++) collectEvent(c, ev(`m${i}`, "superchat", { text: "x".repeat(300) }));
    expect(c.moments.length).toBe(MOMENT_LIMIT);
    expect(c.superChats.count).toBe(70);
    expect([...c.moments[0].text].length).toBe(200);
  });

  it.each<[string, number]>([["5 gifted", 5], ["gifted", 1], ["0 gifted", 1], [undefined as unknown as string, 1]])("a gift's detail %s counts %i", (detail, n) => {
    expect(giftCount(detail)).toBe(n);
  });

  it("thins its chat sample: every other line goes when full, then every second line is sampled", () => {
    const c = newCollector(0);
    for (let i = 0; i <= SAMPLE_LIMIT; i++) collectLine(c, `k${i}`, { id: "a", name: "Ana" }, `line ${i}`);
    expect(c.sample.length).toBe(SAMPLE_LIMIT / 2 + 1);
    expect(c.sample.slice(0, 2).map((s) => s.text)).toEqual(["line 0", "line 2"]);
    for (let i = 0; i < 10; i++) collectLine(c, `later${i}`, { id: "a", name: "Ana" }, `later ${i}`);
    expect(c.sample.length).toBe(SAMPLE_LIMIT / 2 + 1 + 5);
    expect(c.lines).toBe(SAMPLE_LIMIT + 11);
  });

  it("comes back from its stored form with the keys it had seen", () => {
    const c = newCollector(0);
    collectLine(c, "k1", { id: "a", name: "Ana" }, "hi");
    const back = fromStored(JSON.parse(JSON.stringify(toStored(c))), 0);
    collectLine(back, "k1", { id: "a", name: "Ana" }, "hi");
    expect([back.lines, back.chatters]).toEqual([1, { a: { name: "Ana", lines: 1 } }]);
    expect(fromStored({ keys: "no" }, 5)).toEqual(newCollector(5));
  });

  it("stops taking new chatters at 50,000 and still counts every line", () => {
    const c = newCollector(0);
    for (let i = 0; i <= CHATTER_LIMIT; i++) collectLine(c, `k${i}`, { id: `UC${i}`, name: `Viewer ${i}` }, "hi");
    collectLine(c, "again", { id: "UC7", name: "Seven" }, "hi");
    expect([chatterCount(c), c.lines, Object.keys(c.chatters).length]).toEqual([CHATTER_LIMIT, CHATTER_LIMIT + 2, CHATTER_LIMIT]);
    expect(c.chatters.UC7).toEqual({ name: "Seven", lines: 2 });
    expect(c.chatters[`UC${CHATTER_LIMIT}`]).toBeUndefined();
    const back = fromStored(JSON.parse(JSON.stringify(toStored(c))), 0);
    collectLine(back, "new one", { id: "UCnew", name: "New" }, "hi");
    expect(chatterCount(back)).toBe(CHATTER_LIMIT);
  });

  it("keeps the most active chatters by name in its compact form and counts the rest", () => {
    const c = newCollector(0);
    for (let i = 0; i < 3000; i++) collectLine(c, `k${i}`, { id: `UC${i}`, name: `Viewer ${i}` }, "hi");
    for (let i = 0; i < 5; i++) collectLine(c, `ana${i}`, { id: "UC2999", name: "Ana" }, "hi");
    const back = fromStored(JSON.parse(JSON.stringify(toCompactStored(c))), 0);
    expect([chatterCount(back), Object.keys(back.chatters).length, back.keys.size, back.lines]).toEqual([3000, COMPACT_CHATTERS, COMPACT_KEYS, 3005]);
    expect(topChatters(back, 1)).toEqual([{ name: "Ana", lines: 6 }]);
    // The newest keys are the ones kept: a line still in view counts once.
    collectLine(back, "ana4", { id: "UC2999", name: "Ana" }, "hi");
    collectLine(back, "k2999", { id: "UC2999", name: "Ana" }, "hi");
    collectLine(back, "new", { id: "UCnew", name: "New" }, "hi");
    expect([back.lines, chatterCount(back)]).toEqual([3006, 3001]);
  });

  it("keeps only numbers and chatters it can count from a damaged stored form", () => {
    const stored = {
      keys: [], events: [], lines: 2, peakViewers: 3,
      chatters: { a: { name: "Ana", lines: 1 }, b: "Bo", c: null, d: { name: 5, lines: "7" }, e: [] },
      superChats: { count: 1, totals: { USD: "5", EUR: 2, GBP: null } },
      support: { Ana: 3, Bo: "lots" },
    };
    const back = fromStored(stored, 0);
    collectEvent(back, ev("s", "superchat", { amount: { value: 2, currency: "USD" } }));
    collectLine(back, "k", { id: "d", name: "Dee" }, "hi");
    expect(back.superChats).toEqual({ count: 2, totals: { EUR: 2, USD: 2 } });
    expect(back.chatters).toEqual({ a: { name: "Ana", lines: 1 }, d: { name: "Dee", lines: 1 } });
    expect(back.support).toEqual({ Ana: 6 });
  });

  it("restores only well-formed moments and chat sample lines, within their limits", () => {
    const moment = { minute: 3, kind: "superchat", text: "Ana: 5 USD" };
    const stored = {
      keys: [], events: [], lines: 0, chatters: {},
      moments: [moment, null, "Bo became a member", { minute: "4", kind: "member.new", text: "Bo" }, { minute: -1, kind: "x", text: "y" }, { minute: 5, kind: 7, text: "z" },
        { minute: 6, kind: "member.new", text: "x".repeat(300), extra: {} }, ...Array.from({ length: 70 }, () => moment)],
      sample: [{ name: "Ana", text: "hi" }, { name: "Bo" }, 42, { name: "Cy", text: { html: "<b>" } }, ...Array.from({ length: 250 }, () => ({ name: "Dee", text: "yo" }))],
    };
    const back = fromStored(stored, 0);
    expect(back.moments.length).toBe(MOMENT_LIMIT);
    expect(back.moments.slice(0, 2)).toEqual([moment, { minute: 6, kind: "member.new", text: "x".repeat(200) }]);
    expect(back.sample.length).toBe(SAMPLE_LIMIT);
    expect(back.sample.slice(0, 2)).toEqual([{ name: "Ana", text: "hi" }, { name: "Dee", text: "yo" }]);
    expect(fromStored({ ...stored, moments: { 0: moment }, sample: "hi" }, 0)).toMatchObject({ moments: [], sample: [] });
  });
});
