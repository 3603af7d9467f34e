// Home's rules: the greeting by the hour, the heading and the line under it, the main button, the
// week's supporters, the activity rows and the tip of the day.
import { describe, expect, it } from "vitest";
import { activityEvents, age, badgeLetter, greeting, heading, kindLabel, mainButton, replayOf, tipOfDay, tips, weekSupport, welcomeLine, type Done } from "../../src/pages/home/home";
import { curvePath, sharedScale } from "../../src/pages/home/StreamsSection";
import type { FeedEvent } from "../../src/shell/eventFeed";

const none: Done = { youtube: false, obs: false, overlay: false, alert: false };
const NOW = 1_800_000_000_000;
const ev = (id: string, type: string, name: string, over: Partial<FeedEvent> = {}): FeedEvent => ({ id, ts: NOW - 60_000, type, user: { id: name, name, roles: [] }, simulated: false, ...over });

describe("the welcome panel", () => {
  it.each<[number, string]>([[0, "Good evening"], [4, "Good evening"], [5, "Good morning"], [11, "Good morning"], [12, "Good afternoon"], [17, "Good afternoon"], [18, "Good evening"], [23, "Good evening"]])("at %i o'clock: %s", (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });

  it.each<[string, Done, string | null, string]>([
    ["nothing set up", none, null, "Welcome to Halvetrix"],
    ["nothing set up, signed in", none, "Mika Sol", "Welcome to Halvetrix, Mika"],
    ["a step done", { ...none, obs: true }, "Mika Sol", "Good afternoon, Mika"],
    ["a step done, no name", { ...none, obs: true }, "  ", "Good afternoon"],
  ])("heading with %s", (_, done, name, text) => {
    expect(heading(done, 17, name)).toBe(text);
  });

  const quiet = { live: false, startedAt: null, viewers: null };
  it.each<[string, Done, { live: boolean; startedAt: number | null; viewers: string | null }, string]>([
    ["nothing set up", none, quiet, "4 quick steps and you're ready to go live."],
    ["two steps done", { ...none, youtube: true, overlay: true }, quiet, "2 quick steps and you're ready to go live."],
    ["three steps done", { ...none, youtube: true, overlay: true, alert: true }, quiet, "One quick step and you're ready to go live."],
    ["OBS and YouTube", { ...none, youtube: true, obs: true }, quiet, "Everything's connected. Ready when you are."],
    ["live with viewers", { ...none, youtube: true }, { live: true, startedAt: NOW - 3_723_000, viewers: "1.2K" }, "Live for 1:02:03 · 1.2K watching. Have a great one!"],
    ["live under an hour, start unknown", { ...none, youtube: true }, { live: true, startedAt: null, viewers: null }, "Live for a moment. Have a great one!"],
    ["live for 5 minutes", { ...none, youtube: true }, { live: true, startedAt: NOW - 305_000, viewers: null }, "Live for 05:05. Have a great one!"],
  ])("the line with %s", (_, done, live, text) => {
    expect(welcomeLine(done, live, NOW)).toBe(text);
  });

  it.each<[string, Done, boolean, string, string]>([
    ["nothing", none, false, "Connect YouTube", "/integrations/"],
    ["OBS only", { ...none, obs: true }, false, "Connect YouTube", "/integrations/"],
    ["YouTube only", { ...none, youtube: true }, false, "Connect OBS", "/integrations/"],
    ["both, no overlay", { ...none, youtube: true, obs: true }, false, "Open the Dashboard", "/dashboard/"],
    ["both, live", { ...none, youtube: true, obs: true }, true, "Go to the Dashboard", "/dashboard/"],
  ])("the main button with %s", (_, done, live, text, href) => {
    expect(mainButton(done, live)).toEqual({ text, href });
  });
});

describe("support this week", () => {
  it("counts one supporter's three Super Chats as one person and sums the money", () => {
    const feed = [
      ev("1", "superchat", "Ana", { amount: { value: 5, currency: "USD" } }),
      ev("2", "superchat", "Ana", { amount: { value: 3, currency: "USD" } }),
      ev("3", "supersticker", "Ana", { amount: { value: 100, currency: "INR" } }),
      ev("4", "member.new", "Bo"),
      ev("5", "subscriber.new", "Cy"),
      ev("6", "superchat", "Old", { ts: NOW - 8 * 86_400_000, amount: { value: 9, currency: "USD" } }),
      ev("7", "superchat", "Sample", { simulated: true, amount: { value: 9, currency: "USD" } }),
      ev("8", "superchat", "Test", { widgetsOnly: true, amount: { value: 9, currency: "USD" } }),
    ];
    expect(weekSupport(feed, NOW)).toEqual({ names: ["Ana", "Bo"], totals: { USD: 8, INR: 100 }, paid: 3 });
  });

  it.each<[string, string]>([["@mika", "M"], ["bo", "B"], ["", "?"], ["@", "?"], ["élan", "É"]])("%s has the badge %s", (name, letter) => {
    expect(badgeLetter(name)).toBe(letter);
  });
});

describe("recent activity", () => {
  it("shows the newest six that are neither chat nor for widgets only", () => {
    const feed = [ev("c", "chat.message", "A"), ev("w", "superchat", "B", { widgetsOnly: true }), ...Array.from({ length: 8 }, (_, i) => ev(`e${i}`, "member.new", `M${i}`))];
    expect(activityEvents(feed).map((e) => e.id)).toEqual(["e0", "e1", "e2", "e3", "e4", "e5"]);
  });

  it.each<[number, string]>([[0, "now"], [59_999, "now"], [60_000, "1m"], [59 * 60_000, "59m"], [90 * 60_000, "2h"], [1439 * 60_000, "24h"], [1440 * 60_000, "1d"], [3.6 * 86_400_000, "4d"]])("an age of %i ms reads %s", (ms, text) => {
    expect(age(NOW - ms, NOW)).toBe(text);
  });

  it("names a tip by its service and replays as a copy for widgets only", () => {
    expect(kindLabel(ev("t", "superchat", "A", { via: "Ko-fi" }))).toBe("Ko-fi tip");
    expect(kindLabel(ev("g", "member.gift", "A"))).toBe("Gifted Membership");
    const copy = replayOf(ev("x", "superchat", "A"), NOW, "abc");
    expect(copy).toMatchObject({ id: "replay:x:1800000000000:abc", ts: NOW, widgetsOnly: true, user: { name: "A" } });
  });
});

describe("the tip of the day", () => {
  it("picks by whole days since 1970 in UTC among the tips that apply", () => {
    const list = tips({ mac: false, ai: false, beta: false });
    expect(list.length).toBe(6);
    expect(list[0].text).toBe("Press Ctrl K to jump anywhere, play a sound or run a chat action.");
    const day = 20_000 * 86_400_000;
    expect(tipOfDay(list, day)).toBe(list[20_000 % 6]);
    expect(tipOfDay(list, day + 86_399_999)).toBe(list[20_000 % 6]);
    expect(tipOfDay(list, day + 86_400_000)).toBe(list[20_001 % 6]);
    expect(tips({ mac: true, ai: true, beta: true }).map((t) => t.href).slice(-3)).toEqual(["/chat-actions/", "/overlays/", "/beta/"]);
    expect(tips({ mac: true, ai: false, beta: false })[0].text).toContain("⌘K");
  });
});

describe("Compare's chart through the stream", () => {
  // The y of each point of a path, in order.
  const ys = (d: string) => [...d.matchAll(/(?:M|\s)[\d.]+,([\d.]+)(?=\s|$| C)/g)].map((m) => Number(m[1]));
  const xs = (d: string) => [...d.matchAll(/(?:M| )([\d.]+),[\d.]+(?= C|$)/g)].map((m) => Number(m[1]));

  it("draws two streams on one scale of viewers and of minutes", () => {
    const small = { values: [10, 10, 10, 10], stepMin: 1 };
    const big = { values: [1000, 1000, 1000, 1000, 1000, 1000, 1000], stepMin: 1 };
    const { top, spans } = sharedScale(small, big);
    expect([top, spans]).toEqual([1000, [0.5, 1]]);
    const d = curvePath(small.values, 80, top, spans[0]);
    expect(Math.min(...ys(d))).toBeGreaterThan(75);
    expect(Math.max(...xs(d))).toBe(50);
    expect(Math.min(...ys(curvePath(big.values, 80, top, spans[1])))).toBe(2);
  });

  it("spreads steps of different lengths by their minutes", () => {
    expect(sharedScale({ values: [1, 2, 3], stepMin: 3 }, { values: [1, 2, 3, 4, 5], stepMin: 1 }).spans).toEqual([1, 4 / 6]);
  });
});
