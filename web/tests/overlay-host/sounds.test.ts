// Which sounds of an overlay fire when: the start, a button press, a new alert, a goal reached
// and a countdown at zero, each once.
import { describe, expect, it } from "vitest";
import { buildRenderData, validateDocument, type OverlayDocument } from "../../src/overlay";
import { SoundTriggers, type SoundMoment } from "../../src/pages/overlay-host/sounds";
import { doc, layer } from "../overlay/fixtures";

const NOW = 1_765_843_200_000;
const sound = (key: string, on: string, more: Record<string, unknown> = {}) => ({ key, label: key, type: "sound", on, ...more });

function valid(layers: Record<string, unknown>[], vars: Record<string, unknown>[]): OverlayDocument {
  const d = validateDocument(doc(layers, { vars }));
  if (!d.ok) throw new Error(JSON.stringify(d.problems));
  return d.value;
}

function moment(d: OverlayDocument, nowMs: number, more: Partial<SoundMoment> = {}): SoundMoment {
  const values = more.values ?? {};
  const clockMs = nowMs - NOW;
  return {
    doc: d, values, since: undefined, nowMs, alert: null,
    data: buildRenderData({ vars: d.vars, values, live: { v: 1, t: 0, channelName: null, viewers: null, likes: null, subscribers: null, members: null,
      latest: { member: null, superchat: null, subscriber: null, gift: null }, chat: [], events: [], hype: null, question: null, captions: null, poll: null, plugins: {}, goals: {} } }),
    times: { timeMs: clockMs, clockMs }, ...more,
  };
}

describe("sound triggers", () => {
  it("plays the start sound when the start is new and at most 15 s ago", () => {
    const d = valid([], [sound("hello", "start")]);
    const t = new SoundTriggers();
    expect(t.check(moment(d, NOW, { since: NOW - 15_000 }))).toEqual(["hello"]);
    expect(t.check(moment(d, NOW + 100, { since: NOW - 15_000 }))).toEqual([]);
    expect(t.check(moment(d, NOW + 200, { since: NOW - 20_000 }))).toEqual([]);
  });

  it("plays a press sound on a new press, and on the first check only for a press at most 4 s old", () => {
    const d = valid([], [{ key: "go", label: "Go", type: "button" }, sound("boom", "press", { button: "go" })]);
    const fresh = new SoundTriggers();
    expect(fresh.check(moment(d, NOW, { values: { go: NOW - 4000 } }))).toEqual(["boom"]);
    const late = new SoundTriggers();
    expect(late.check(moment(d, NOW, { values: { go: NOW - 4001 } }))).toEqual([]);
    expect(late.check(moment(d, NOW + 10, { values: { go: NOW - 4001 } }))).toEqual([]);
    expect(late.check(moment(d, NOW + 20, { values: { go: NOW + 15 } }))).toEqual(["boom"]);
  });

  it("plays the alert sound when a shown alert begins, never on the first check", () => {
    const alert = layer("a", "alert", { alertTypes: ["member"], titleTemplate: "t", messageTemplate: "", accent: "#FFFFFF" });
    const d = valid([alert], [sound("ding", "alert")]);
    const t = new SoundTriggers();
    const shown = (id: string, at: number) => moment(d, at, {
      alert: { id, startMs: at },
      data: { ...moment(d, at).data, alert: { type: "member", name: "A", amount: "", message: "", sinceMs: 0 } },
    });
    expect(t.check(shown("e1", NOW))).toEqual([]);
    expect(t.check(shown("e1", NOW + 16))).toEqual([]);
    expect(t.check(shown("e2", NOW + 32))).toEqual(["ding"]);
  });

  it("plays the timer sound when a countdown reaches 0 from above", () => {
    const timer = layer("c", "timer", { mode: "countdown", durationSec: 2, autoStart: true, fontFamily: "DejaVu Sans", fontSize: 40, textColor: "#FFFFFF" });
    const d = valid([timer], [sound("end", "timer")]);
    const t = new SoundTriggers();
    expect([NOW + 1000, NOW + 1999, NOW + 2000, NOW + 3000].map((at) => t.check(moment(d, at)))).toEqual([[], [], ["end"], []]);
  });
});
