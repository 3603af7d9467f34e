// The fixture documents of the golden screenshots, each at a fixed moment.
import type { LiveValues } from "../../src/overlay";
import { doc, layer, textLayer, type Json } from "./fixtures";

export interface Scene {
  doc: Json;
  values?: Json;
  images?: Record<string, string>;
  live?: LiveValues | null;
  alert?: Json | null;
  timeMs: number | null;
  clockMs: number;
  quality?: Json;
}

const at = (x: number, y: number, w: number, h: number) => ({ frame: { x, y, w, h } });

export const LIVE: LiveValues = {
  v: 1, t: 1765843200000, channelName: "Robin Vale", viewers: 1234, likes: 87, subscribers: 12500, members: 310,
  latest: { member: { name: "Alex Moreno", level: "Gold" }, superchat: { name: "Jamie Chen", amount: "$5.00", message: "Love it" }, subscriber: { name: "Riley Park" }, gift: null },
  chat: [
    { id: "yt/1", name: "Riley Park", color: "#FB7185", text: "hi everyone!" },
    { id: "yt/2", name: "Nightbot", color: "#A78BFA", text: "Follow the rules" },
    { id: "yt/3", name: "Sasha", color: "#5EA7FF", text: "welcome in", badge: "mod", roles: ["mod"] },
    { id: "yt/4", name: "Casey", color: "#22D3EE", text: "!uptime" },
    { id: "yt/5", name: "Jamie Chen", color: "#FFD54F", text: "$5.00 · <b>bold</b> <img src=x onerror=alert(1)>", badge: "member", roles: ["member", "verified"] },
    { id: "yt/6", name: "Alex Moreno", color: "#34D399", text: "that play was unreal", badge: "member", roles: ["member"], arrivedMs: 9800 },
  ],
  events: [], hype: null, question: null, captions: null, poll: null, plugins: {}, goals: {},
};

export const SCENES: Record<string, Scene> = {
  // Text: a gradient title sliding in, a bound colour, a stroked caption, a shadowed counter.
  text: {
    doc: doc([
      layer("bg", "shape", { shape: "rect", radius: 24, fill: { kind: "gradient", angle: 135, stops: [{ at: 0, color: "#1E1B4B" }, { at: 1, color: "#0F766E" }] } }, at(20, 20, 760, 410)),
      textLayer("title", "{{title}}", { ...at(60, 60, 680, 90), animations: [{ id: "in", preset: "slide-in-left", startMs: 0, durationMs: 800 }] },
        { fontSize: 52, fontWeight: 800, uppercase: true, fill: { kind: "gradient", angle: 90, stops: [{ at: 0, color: "#F472B6" }, { at: 1, color: "#FBBF24" }] } }),
      textLayer("count", "{{viewers|compact}} watching · {{subscribers}} subs", { ...at(60, 180, 680, 60), bindings: { "fill.color": "{{tint}}" } },
        { fontSize: 36, shadow: { color: "#000000CC", blur: 6, x: 0, y: 3 } }),
      textLayer("note", "Back in {{wait}}", { ...at(60, 260, 680, 120), opacity: 0.9 },
        { fontSize: 56, align: "center", valign: "middle", italic: true, stroke: { color: "#0B0E1A", width: 2 } }),
    ], { vars: [{ key: "title", label: "Title", type: "text", default: "Starting soon" }, { key: "tint", label: "Tint", type: "color", default: "#a5f3fc" }, { key: "wait", label: "Wait", type: "duration", default: 300 }] }),
    values: { title: "Starting <soon>" }, live: LIVE, timeMs: 400, clockMs: 400,
  },
  // Pictures: the overlay's own picture, a picture of the pages, a radial background.
  picture: {
    doc: doc([
      layer("own", "image", { source: { kind: "var", key: "logo" }, fit: "cover", radius: 40, stroke: { color: "#FFFFFF", width: 6, align: "inside" } }, at(60, 90, 270, 270)),
      layer("mark", "image", { source: { kind: "builtin", id: "halvetrix-symbol" }, fit: "contain" }, { ...at(420, 110, 230, 230), frame: { x: 420, y: 110, w: 230, h: 230, rotation: 12 } }),
      layer("gone", "image", { source: { kind: "asset", id: "3f2b8c1e-0d4a-4c6e-9b7f-1a2b3c4d5e6f" } }, at(700, 20, 80, 80)),
    ], { vars: [{ key: "logo", label: "Logo", type: "image" }], background: { kind: "radial", stops: [{ at: 0, color: "#334155" }, { at: 1, color: "#020617" }] } }),
    images: {}, live: LIVE, timeMs: 0, clockMs: 0,
  },
  // Chat: badges, bots and commands hidden, a line entering, markup shown as text.
  chat: {
    doc: doc([
      layer("chat", "chat", { maxMessages: 4, fontFamily: "DejaVu Sans", fontSize: 24, textColor: "#F8FAFC", look: "bubbles", showAvatars: true }, at(40, 30, 720, 390)),
    ], { background: { kind: "solid", color: "#111827" } }),
    live: LIVE, timeMs: 10010, clockMs: 10010,
  },
  // An alert one second in: the card, its media and the marked name.
  alert: {
    doc: doc([
      layer("alert", "alert", {
        alertTypes: ["superchat", "member"], titleTemplate: "{{name}} {{action}}", messageTemplate: "{{message}}", accent: "#F472B6", words: "wave", look: "neon", entrance: "rise",
      }, at(100, 125, 600, 200)),
    ], { background: { kind: "solid", color: "#0B1020" } }),
    live: LIVE, alert: { type: "superchat", name: "Jamie Chen", amount: "$5.00", value: 5, message: "Love the stream!", sinceMs: 1000 }, timeMs: 0, clockMs: 0,
  },
  // Particles: stars and circles from a circle emitter, two seconds in.
  particles: {
    doc: doc([
      layer("stars", "particles", { emitter: "circle", shape: "star", seed: 7, rate: 40, sizeStart: 26, sizeEnd: 10, colorStart: "#FDE68A", colorEnd: "#F472B680", spin: 90 }, at(150, 75, 500, 300)),
      layer("dots", "particles", { emitter: "line", shape: "circle", seed: 3, rate: 20, angle: 90, spread: 20, gravityY: 120, colorStart: "#38BDF8", additive: true }, at(0, 0, 800, 40)),
    ], { background: { kind: "solid", color: "#0F172A" } }),
    timeMs: 2000, clockMs: 2000,
  },
  // Widgets: a goal, a timer ring, a label and an event list.
  widgets: {
    doc: doc([
      layer("goal", "goal", { metric: "subscribers", target: 20000, label: "Sub goal", barFill: { kind: "gradient", angle: 90, stops: [{ at: 0, color: "#8B5CF6" }, { at: 1, color: "#22D3EE" }] }, track: "#FFFFFF22", look: "segments" }, at(40, 30, 720, 90)),
      layer("timer", "timer", { mode: "countdown", durationSec: 300, label: "Back in", fontFamily: "DejaVu Sans", fontSize: 44, textColor: "#FFFFFF", look: "ring", accent: "#F472B6" }, at(40, 150, 260, 260)),
      layer("label", "label", { source: "latest.member", template: "Newest: {{name}}", fontFamily: "DejaVu Sans", fontSize: 26, textColor: "#FFFFFF", look: "pill", accent: "#7C3AED" }, at(340, 160, 420, 60)),
      layer("events", "eventlist", { maxItems: 3, types: ["superchat", "member", "gift"], fontFamily: "DejaVu Sans", fontSize: 22, textColor: "#E2E8F0", look: "cards" }, at(340, 240, 420, 180)),
    ], { background: { kind: "solid", color: "#111827" } }),
    timeMs: 0, clockMs: 75000,
  },
};
