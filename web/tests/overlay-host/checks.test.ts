// What the overlay host page keeps of the server's messages: the state, the live values and the
// effects after their checks, and messages it ignores.
import { describe, expect, it } from "vitest";
import { checkFx, checkLive, checkState, isAvatarAddress, readMessage } from "../../src/pages/overlay-host/checks";
import { doc, textLayer } from "../overlay/fixtures";

const ORIGIN = "http://127.0.0.1:38517";
const TOKEN = "k3Jd8sLqP0aZxY7wQe2R9t";
const state = (more: Record<string, unknown> = {}) => ({ v: 1, name: "Starting soon", doc: doc([textLayer("t", "Hi")]), values: { title: "Hi" }, images: {}, ...more });

describe("state", () => {
  it("keeps only pictures and sounds of this server's routes and the rest of the state", () => {
    const s = checkState(state({
      images: { logo: `${ORIGIN}/m/${TOKEN}/logo.png`, other: `http://127.0.0.1:9999/m/${TOKEN}/x.png`, far: "https://example.com/m/x.png", long: `${ORIGIN}/m/${"a".repeat(400)}`, n: 5 },
      sounds: { ding: { url: `${ORIGIN}/a/${TOKEN}/ding.mp3`, volume: 3, start: -2, end: 9000 }, bad: { url: "https://example.com/a/x.mp3" }, plain: { url: `${ORIGIN}/a/${TOKEN}/p.ogg` } },
      since: 1765843200000,
    }), ORIGIN);
    expect(s?.name).toBe("Starting soon");
    expect(s?.images).toEqual({ logo: `${ORIGIN}/m/${TOKEN}/logo.png` });
    expect(s?.sounds).toEqual({ ding: { url: `${ORIGIN}/a/${TOKEN}/ding.mp3`, volume: 1, start: 0, end: 3600 }, plain: { url: `${ORIGIN}/a/${TOKEN}/p.ogg`, volume: 1, start: 0, end: 0 } });
    expect(s?.since).toBe(1765843200000);
    expect(s?.doc.layers[0].id).toBe("t");
  });

  it.each([
    ["no v", { ...state(), v: 2 }],
    ["a document that fails its rules", state({ doc: { schema: 1, canvas: { width: 0, height: 0 }, layers: [] } })],
    ["not an object", "state"],
  ])("carries no state with %s", (_, input) => {
    expect(checkState(input, ORIGIN)).toBeNull();
  });

  it("keeps a sound whose 120-character non-ASCII name is percent-encoded, and drops one past 1,600 characters", () => {
    const name = encodeURIComponent("ü".repeat(116) + ".mp3");
    const kept = `${ORIGIN}/a/${"T".repeat(32)}/${name}`;
    const long = `${ORIGIN}/a/${TOKEN}/${"a".repeat(1600)}.mp3`;
    const s = checkState(state({ sounds: { ding: { url: kept }, long: { url: long } } }), ORIGIN)!;
    expect(kept.length).toBeGreaterThan(600);
    expect(Object.keys(s.sounds ?? {})).toEqual(["ding"]);
  });

  it("leaves out sounds when none passes, a name past 100 characters is cut, odd values become empty", () => {
    const s = checkState(state({ name: "x".repeat(150), values: [1], sounds: { a: { url: "x" } }, since: 0 }), ORIGIN)!;
    expect([s.name.length, s.values, "sounds" in s, "since" in s]).toEqual([100, {}, false, false]);
  });

  it.each([
    [{ level: "saver", fps: 90.4, quality: { effects: "minimal", particles: 2, still: true } }, { level: "saver", fps: 60, quality: { effects: "minimal", particles: 1, still: true } }],
    [{ level: "quality", fps: 2.6, quality: { effects: "full", particles: 0.5, still: false } }, { level: "quality", fps: 5, quality: { effects: "full", particles: 0.5, still: false } }],
    [{ level: "turbo", fps: 30, quality: { effects: "full", particles: 1, still: false } }, undefined],
    [{ level: "balanced", fps: 30, quality: { effects: "heavy", particles: 1, still: false } }, undefined],
    [{ level: "balanced", fps: "30", quality: { effects: "lite", particles: 1, still: false } }, undefined],
  ])("performance %j is kept as %j", (perf, want) => {
    expect(checkState(state({ perf }), ORIGIN)?.perf).toEqual(want);
  });
});

describe("live values", () => {
  const live = (more: Record<string, unknown>) => checkLive({ v: 1, ...more });

  it("keeps the last 60 chat entries that have text, with their fields checked", () => {
    const chat = Array.from({ length: 70 }, (_, i) => ({ id: `c${i}`, name: "N", text: `line ${i}`, color: "#12AB34" }));
    chat.push({ id: "x", name: "N", text: "", color: "#000000" });
    chat.push({
      id: "y".repeat(200), name: "n".repeat(80), text: "t".repeat(400), color: "red", badge: "vip", roles: ["mod", "mod", "admin", "owner"],
      avatar: "https://yt3.ggpht.com/a.jpg", memberBadge: "https://evil.example/b.png",
    } as never);
    const l = live({ chat })!;
    expect(l.chat.length).toBe(59);
    expect(l.chat[0].id).toBe("c12");
    const last = l.chat[l.chat.length - 1];
    expect([last.id!.length, last.name.length, last.text.length, last.color, last.badge, last.roles, last.avatar, last.memberBadge])
      .toEqual([120, 60, 300, "#FFFFFF", undefined, ["owner", "mod"], "https://yt3.ggpht.com/a.jpg", undefined]);
  });

  it("keeps events of the known kinds with an id, from the first 50", () => {
    const events = [
      { id: "e1", type: "superchat", ts: 5, name: "Ann", amount: "$5.00", value: 5, message: "hi" },
      { id: "", type: "member" }, { id: "e3", type: "raid" }, { id: "e4", type: "gift", ts: "x", value: null },
      ...Array.from({ length: 60 }, (_, i) => ({ id: `m${i}`, type: "member" })),
    ];
    const l = live({ events })!;
    expect(l.events.length).toBe(48);
    expect(l.events[0]).toEqual({ id: "e1", ts: 5, type: "superchat", name: "Ann", amount: "$5.00", value: 5, message: "hi", text: "" });
    expect(l.events[1]).toMatchObject({ id: "e4", ts: 0, value: 0 });
  });

  it("checks the figures, panels, plugins and goals", () => {
    const l = live({
      viewers: 12, likes: Infinity, subscribers: "5", hype: 140, t: "now", channelName: 3,
      question: { name: "Q", text: "" }, captions: { text: "hello", translated: 4 },
      poll: { question: "Pick", open: 1, options: [{ label: "A", votes: 2.9 }, { label: "" }, { label: "B", votes: -3 }, { label: "C" }, { label: "D" }] },
      plugins: { "timer-tools": { left: 4, on: true, note: "n".repeat(600), _bad: 1, nested: {} }, X: { a: 1 }, "ok-one": 5 },
      goals: { subs: { title: "", current: -5, target: 40 }, "Bad Key": { title: "x" } },
      latest: { member: { name: "Alex", level: "Gold" }, superchat: { name: "" }, gift: { name: "Sam" } },
    })!;
    expect([l.viewers, l.likes, l.subscribers, l.hype, l.t, l.channelName, l.question, l.captions]).toEqual([12, null, null, 100, 0, null, null, { text: "hello", translated: null }]);
    expect(l.poll).toEqual({ question: "Pick", open: false, options: [{ label: "A", votes: 2 }, { label: "B", votes: 0 }, { label: "C", votes: 0 }] });
    expect(Object.keys(l.plugins)).toEqual(["timer-tools"]);
    expect(l.plugins["timer-tools"]).toEqual({ left: 4, on: true, note: "n".repeat(500) });
    expect(l.goals).toEqual({ subs: { title: "subs", current: 0, target: 40 } });
    expect(l.latest).toEqual({ member: { name: "Alex", level: "Gold" }, superchat: null, subscriber: null, gift: { name: "Sam", count: 1 } });
  });

  it.each([
    ["https://yt3.ggpht.com/abc=s64", true], ["https://i.ytimg.com/vi/x/default.jpg", true], ["http://yt3.ggpht.com/a", false],
    ["https://user:pw@yt3.ggpht.com/a", false], ["https://yt3.ggpht.com:8443/a", false], ["https://ggpht.com.evil.example/a", false],
    ["https://yt3.ggpht.com/a b", false], [`https://yt3.ggpht.com/${"a".repeat(600)}`, false],
  ])("avatar %s allowed: %s", (url, ok) => {
    expect(isAvatarAddress(url)).toBe(ok);
  });

  it("fails without v 1", () => {
    expect(checkLive({ v: 2 })).toBeNull();
    expect(checkLive(null)).toBeNull();
  });
});

describe("effects", () => {
  it.each([
    [{ kind: "confetti", count: 1000, seconds: 0 }, { kind: "confetti", count: 400, seconds: 0.5, colors: [] }],
    [{ kind: "confetti", colors: ["red", "#00FF00", "#12345"] }, { kind: "confetti", count: 150, seconds: 4, colors: ["#00FF00"] }],
    [{ kind: "confetti", count: 12.6, seconds: "3" }, { kind: "confetti", count: 13, seconds: 4, colors: [] }],
    [{ kind: "rain" }, null],
    [{ kind: "rain", image: "http://example.com/a.png" }, null],
    [{ kind: "rain", image: "http://example.com/a.png", text: "🔥🔥🔥🔥🔥🔥🔥🔥🔥🔥" }, { kind: "rain", text: "🔥🔥🔥🔥🔥🔥🔥🔥", count: 40, seconds: 5 }],
    [{ kind: "rain", image: "http://127.0.0.1:38517/p/my-plugin/e.png", text: "x", count: 500 }, { kind: "rain", image: "http://127.0.0.1:38517/p/my-plugin/e.png", count: 200, seconds: 5 }],
    [{ kind: "rain", image: "http://127.0.0.1:1/p/a", text: "x" }, { kind: "rain", text: "x", count: 40, seconds: 5 }],
    [{ kind: "lower_third", title: "" }, null],
    [{ kind: "lower_third", title: "Ann", subtitle: 3, accent: "#8b5cf6", position: "top", seconds: 99 },
      { kind: "lower_third", title: "Ann", subtitle: null, accent: "#8b5cf6", position: "left", seconds: 60 }],
    [{ kind: "spawn", doc: { layers: [] } }, null],
    [{ kind: "spawn", doc: { canvas: {} }, x: 3, scale: 0 }, { kind: "spawn", doc: { canvas: {} }, values: {}, seconds: 8, x: 1, y: 0.5, scale: 0.1 }],
    [{ kind: "draw", plugin: "my-plugin", id: "score", tree: { type: "text" }, width: "wide" },
      { kind: "draw", key: "my-plugin:score", tree: { type: "text" }, x: 0.5, y: 0.5, width: null, seconds: null }],
    [{ kind: "draw", plugin: "My_Plugin", id: "score", tree: {} }, null],
    [{ kind: "draw", plugin: "my-plugin", id: "score" }, null],
    [{ kind: "clear_draw", plugin: "my-plugin", id: "score" }, { kind: "clear_draw", key: "my-plugin:score" }],
    [{ kind: "clear_draw", plugin: "pl", id: "score" }, null],
    [{ kind: "canvas", plugin: "my-plugin", id: "c", width: 5000, ops: Array(600).fill(["clear"]) },
      { kind: "canvas", key: "my-plugin:c", width: 1920, height: 360, x: 0.5, y: 0.5, ops: Array(500).fill(["clear"]) }],
    [{ kind: "fireworks" }, null],
  ])("%j becomes %j", (input, want) => {
    expect(checkFx(input)).toEqual(want);
  });
});

describe("messages", () => {
  it.each([["not json"], ["[1]"], ['{"type":"hello"}'], ['{"type":"fx","fx":{"kind":"rain"}}']])("%s is ignored", (text) => {
    expect(readMessage(text, ORIGIN)).toBeNull();
  });

  it("reads the first message with its state and live values, and gone", () => {
    const m = readMessage(JSON.stringify({ type: "state", state: state({ images: { far: "https://other.example/m/a.png" } }), live: { v: 1 } }), ORIGIN);
    expect(m).toMatchObject({ type: "state", state: { name: "Starting soon", images: {} }, live: { v: 1, chat: [] } });
    expect(readMessage('{"type":"state","state":null,"live":null}', ORIGIN)).toEqual({ type: "state", state: null, live: null });
    expect(readMessage('{"type":"gone"}', ORIGIN)).toEqual({ type: "gone" });
  });

  it.each([["null"], ["no document"], ['"text"'], ["[]"]])("a state whose document is %s carries no state and keeps its live values", (doc) => {
    const body = doc === "no document" ? { v: 1 } : { v: 1, doc: JSON.parse(doc) };
    expect(readMessage(JSON.stringify({ type: "state", state: body, live: { v: 1 } }), ORIGIN)).toMatchObject({ type: "state", state: null, live: { v: 1 } });
  });
});
