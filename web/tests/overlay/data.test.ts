// Render data, templates and bindings: what a template shows for which data, which bound values a
// layer takes, goal progress and the timeline's length.
import { describe, expect, it } from "vitest";
import {
  buildRenderData, fillTemplate, goalProgress, resolveBindings, shortNumber, timelineLength, validateDocument,
  type LiveValues, type OverlayDocument, type RenderData,
} from "../../src/overlay";
import { doc, layer, textLayer, type Json } from "./fixtures";

const valid = (d: Json): OverlayDocument => {
  const r = validateDocument(d);
  if (!r.ok) throw new Error(JSON.stringify(r.problems));
  return r.value;
};

// Live values as the overlay host page keeps them after its checks.
export const LIVE: LiveValues = {
  v: 1, t: 1765843200000, channelName: "Robin Vale", viewers: 1234, likes: 87, subscribers: 12500, members: null,
  latest: { member: { name: "Alex Moreno", level: "Gold" }, superchat: { name: "Jamie Chen", amount: "$5.00" }, subscriber: null, gift: { name: "Sam", count: 5 } },
  chat: [], events: [], hype: 71.6, question: null, captions: { text: "hello", translated: null },
  poll: { question: "Next game?", open: true, options: [{ label: "Chess", votes: 3 }, { label: "Go", votes: 1 }] },
  plugins: { "timer-tools": { left: 42.5, running: true, note: "1,200", title: "Half\u0007time" }, X: { bad: 1 } },
  goals: { subs: { title: "Sub goal", current: 30, target: 40 }, none: { title: "Empty", current: 5, target: 0 } },
};

const VARS = [
  { key: "title", label: "Title", type: "text", default: "Welcome" },
  { key: "goal", label: "Goal", type: "number", default: 20000 },
  { key: "wait", label: "Wait", type: "duration", default: 3725 },
  { key: "short", label: "Short", type: "duration", default: 90 },
  { key: "glow", label: "Glow", type: "toggle", default: true },
  { key: "size", label: "Size", type: "select", options: [{ value: "small", label: "Small one" }, { value: "big", label: "Big one" }], default: "big" },
  { key: "tint", label: "Tint", type: "color", default: "#112233" },
  { key: "enter", label: "Entrance", type: "select", options: [{ value: "pop", label: "Pop in" }, { value: "rise", label: "Rise up" }], default: "rise" },
  { key: "ratio", label: "Ratio", type: "number", default: 1234.56789 },
];

function data(live: LiveValues | null = LIVE, values: Json = {}): RenderData {
  return buildRenderData({ vars: valid(doc([], { vars: VARS })).vars, values, live });
}

describe("templates", () => {
  it.each<[string, string, LiveValues | null]>([
    ["{{viewers|compact}}", "1.2K", LIVE],
    ["{{ viewers }} watching", "1,234 watching", LIVE],
    ["{{viewers|raw}}", "1234", LIVE],
    ["{{nosuch}}", "{{nosuch}}", LIVE],
    ["{{plugin.timer.left}}", "", LIVE],
    ["{{goals.nope.current}}", "", LIVE],
    ["{{plugin.timer-tools.left}} {{plugin.timer-tools.running}} {{plugin.timer-tools.note|raw}} {{plugin.timer-tools.title}}", "42.5 on 1200 Halftime", LIVE],
    ["{{goals.subs.current}}/{{goals.subs.target}} {{goals.subs.percent}}% {{goals.none.percent}}", "30/40 75% 0", LIVE],
    ["{{members}} {{latest.subscriber.name}} {{latest.superchat.message}}|", "– – |", LIVE],
    ["{{latest.member.name}} ({{latest.member.level}}), {{latest.gift.count}} gifts", "Alex Moreno (Gold), 5 gifts", LIVE],
    ["{{hype}} {{channel.name}}", "72 Robin Vale", LIVE],
    ["{{poll.status}} {{poll.total}} {{poll.1.pct}} {{poll.2.percent}} [{{poll.3.pct}}] {{poll.3.track}}", "Vote in chat: !vote 1–2 4 75% 25 [] #00000000", LIVE],
    ["{{question.bg}} {{question.border}} {{captions.bg}}", "#00000000 0 #0A0F24E6", LIVE],
    ["{{goal.current}} of {{goal.target}}", "12,500 of 20,000", LIVE],
    ["{{title}} {{wait}} {{short}} {{glow}} {{size}} {{tint}} {{ratio}}", "Welcome 01:02:05 01:30 on Big one #112233 1,234.568", LIVE],
    ["{{size|raw}} {{glow|raw}} {{name}}{{amount}}{{message}}", "Big one 1 ", LIVE],
    ["{{subscribers}} {{likes}} {{members}}", "13,000 13,000 13,000", null],
  ])("%j", (template, expected, live) => {
    expect(fillTemplate(template, data(live))).toBe(expected);
  });

  it.each<[number, string]>([
    [0, "0"], [999, "999"], [999.4, "999"], [999.6, "1K"], [1000, "1K"], [1234, "1.2K"], [9960, "10K"], [15300, "15K"],
    [999999, "1M"], [1250000, "1.3M"], [2.5e9, "2.5B"], [-1234, "-1.2K"],
  ])("compact %d is %j", (n, text) => {
    expect(shortNumber(n)).toBe(text);
  });

  it("shows a poll with one option and a closed poll in their words", () => {
    const one = { ...LIVE, poll: { question: "?", open: true, options: [{ label: "Only", votes: 0 }] } };
    expect(fillTemplate("{{poll.status}}|{{poll.1.percent}}", data(one))).toBe("Vote in chat: !vote 1|0");
    expect(fillTemplate("{{poll.status}}", data({ ...LIVE, poll: { ...LIVE.poll!, open: false } }))).toBe("Poll closed");
    expect(fillTemplate("[{{poll.status}}]", data({ ...LIVE, poll: null }))).toBe("[]");
  });

  it("takes stored setting values through their rules", () => {
    const d = data(LIVE, { title: "Hi\u0000 there", size: "huge", goal: "5,000" });
    expect(fillTemplate("{{title}}|{{size}}|{{goal.target}}", d)).toBe("Hi there|Big one|5,000");
  });
});

describe("bindings", () => {
  const bound = (type: string, props: Json, bindings: Json, values: Json = {}) => {
    const d = valid(doc([layer("l", type, props, { bindings })], { vars: VARS }));
    return resolveBindings(d, data(LIVE, values)).layers[0].props;
  };
  const text = { text: "x", fontFamily: "DejaVu Sans", fontSize: 40, fill: { kind: "solid", color: "#FFFFFF" } };
  const alert = { alertTypes: ["member"], titleTemplate: "t", messageTemplate: "m", accent: "#FFFFFF" };
  const goal = { metric: "subscribers", target: 100, label: "Goal", barFill: { kind: "solid", color: "#FFFFFF" }, track: "#000000" };

  it.each<[string, string, Json, Json, Json, Json]>([
    ["a colour bound to red stays", "text", text, { "fill.color": "red" }, {}, { fill: { kind: "solid", color: "#FFFFFF" } }],
    ["a colour setting in lower case is upper-cased", "text", text, { "fill.color": "#a1b2c3" }, {}, { fill: { kind: "solid", color: "#A1B2C3" } }],
    ["a colour from a setting", "text", text, { "fill.color": "{{tint}}" }, {}, { fill: { kind: "solid", color: "#112233" } }],
    ["a number from a single placeholder, rounded for a whole property", "text", text, { fontSize: "{{ratio}}" }, {}, { fontSize: 1235 }],
    ["a number from filled text with commas", "goal", goal, { target: "{{goal}}" }, { goal: "25,000" }, { target: 25000 }],
    ["a number out of the property's range leaves it", "text", text, { fontSize: "{{viewers}}0" }, {}, { fontSize: 40 }],
    ["text that is no number leaves it", "text", text, { fontSize: "big" }, {}, { fontSize: 40 }],
    ["a choice from a select setting takes its value, not its label", "alert", alert, { entrance: "{{enter}}" }, {}, { entrance: "rise" }],
    ["a choice that is not one of the property's leaves it", "alert", alert, { entrance: "{{size}}" }, {}, { entrance: undefined }],
    ["a choice from a text setting", "alert", { ...alert }, { media: "{{title}}" }, { title: "emoji" }, { media: "emoji" }],
    ["a text property drops control characters", "goal", goal, { label: "{{title}}!" }, { title: "Su\u0007bs" }, { label: "Subs!" }],
    ["a property that is not bindable for its type is left", "text", text, { text: "{{title}}" }, {}, { text: "x" }],
    ["a gradient has no colour to set", "text", { ...text, fill: { kind: "gradient", angle: 90, stops: [{ at: 0, color: "#000000" }, { at: 1, color: "#FFFFFF" }] } },
      { "fill.color": "#FF0000" }, {}, { fill: { kind: "gradient", angle: 90, stops: [{ at: 0, color: "#000000" }, { at: 1, color: "#FFFFFF" }] } }],
  ])("%s", (_, type, props, bindings, values, expected) => {
    const got = bound(type, props, bindings, values);
    for (const [k, v] of Object.entries(expected)) expect(got[k]).toEqual(v);
  });

  it("gives the same document back when nothing is bound", () => {
    const d = valid(doc([textLayer("t", "x")]));
    const rd = data();
    expect(resolveBindings(d, rd)).toBe(d);
  });
});

describe("goal progress", () => {
  it.each<[string, Json, LiveValues | null, [number, number, number]]>([
    ["live subscribers", { metric: "subscribers", target: 20000 }, LIVE, [12500, 20000, 0.625]],
    ["live custom uses its current", { metric: "custom", target: 10, current: 15 }, LIVE, [15, 10, 1]],
    ["a missing live metric counts 0", { metric: "members", target: 10 }, LIVE, [0, 10, 0]],
    ["a preview shows 65 %", { metric: "likes", target: 200 }, null, [130, 200, 0.65]],
    ["a preview of custom shows its current", { metric: "custom", target: 50, current: 5 }, null, [5, 50, 0.1]],
  ])("%s", (_, props, live, [current, target, ratio]) => {
    const g = goalProgress(props as never, data(live));
    expect([g.current, g.target]).toEqual([current, target]);
    expect(g.ratio).toBeCloseTo(ratio, 9);
  });
});

describe("timeline length", () => {
  const anim = (startMs: number, durationMs: number, iterations: number | string = 1) => ({ id: `a${startMs}`, startMs, durationMs, iterations });
  it.each<[string, Json, number]>([
    ["its own duration", doc([], { timeline: { durationMs: 4321 } }), 4321],
    ["at least a second", doc([textLayer("t", "x", { animations: [anim(0, 200)] })]), 1000],
    ["the latest end, rounded up to 100 ms", doc([textLayer("t", "x", { animations: [anim(100, 1001, 2)] })]), 2200],
    ["one round of an infinite animation", doc([textLayer("t", "x", { animations: [anim(500, 3000, "infinite")] })]), 3500],
    ["the older form's out step", doc([textLayer("t", "x", { animation: { in: { preset: "fade", delayMs: 200 }, out: { preset: "fade" } } })]), 2900],
    ["at most two minutes", doc([textLayer("t", "x", { animations: [anim(60000, 100000)] })]), 120000],
  ])("%s", (_, d, ms) => {
    expect(timelineLength(valid(d))).toBe(ms);
  });
});
