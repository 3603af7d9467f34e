// Motion: easings, animation presets, sampling an animation at a time, a layer's pose, the time a
// layer plays at, and the length of a document's timeline. Everything is a pure function of the
// times the caller gives.
import {
  ANIMATED, ANIMATED_PROPERTIES, type AnimatedProperty, type Animation, type Easing, type Keyframe, type Layer, type OldStep, type OverlayDocument,
} from "./document";

// ---- Easing ----

const C1 = 1.70158;
const C2 = 2.5949095;
const C3 = C1 + 1;

function bounceOut(t: number): number {
  const n = 7.5625;
  const d = 2.75;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) return n * (t -= 1.5 / d) * t + 0.75;
  if (t < 2.5 / d) return n * (t -= 2.25 / d) * t + 0.9375;
  return n * (t -= 2.625 / d) * t + 0.984375;
}

// CSS "ease": the cubic Bézier (0.25, 0.1), (0.25, 1) solved for x.
function bezier(x1: number, y1: number, x2: number, y2: number): (x: number) => number {
  const cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
  const cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
  const sx = (t: number) => ((ax * t + bx) * t + cx) * t;
  const sy = (t: number) => ((ay * t + by) * t + cy) * t;
  const dx = (t: number) => (3 * ax * t + 2 * bx) * t + cx;
  return (x) => {
    let t = x;
    for (let i = 0; i < 8; i++) {
      const err = sx(t) - x;
      if (Math.abs(err) < 1e-6) return sy(t);
      const slope = dx(t);
      if (Math.abs(slope) < 1e-6) break;
      t -= err / slope;
    }
    let lo = 0, hi = 1;
    t = x;
    for (let i = 0; i < 24; i++) {
      if (sx(t) < x) lo = t;
      else hi = t;
      t = (lo + hi) / 2;
    }
    return sy(t);
  };
}
const ease = bezier(0.25, 0.1, 0.25, 1);

const EASE: Record<Easing, (t: number) => number> = {
  linear: (t) => t,
  ease,
  "ease-in": (t) => t * t,
  "ease-out": (t) => 1 - (1 - t) * (1 - t),
  "ease-in-out": (t) => (t < 0.5 ? 2 * t * t : 1 - (-2 * t + 2) ** 2 / 2),
  "sine-in": (t) => 1 - Math.cos((t * Math.PI) / 2),
  "sine-out": (t) => Math.sin((t * Math.PI) / 2),
  "sine-in-out": (t) => -(Math.cos(Math.PI * t) - 1) / 2,
  "cubic-in": (t) => t ** 3,
  "cubic-out": (t) => 1 - (1 - t) ** 3,
  "cubic-in-out": (t) => (t < 0.5 ? 4 * t ** 3 : 1 - (-2 * t + 2) ** 3 / 2),
  "expo-in": (t) => 2 ** (10 * t - 10),
  "expo-out": (t) => 1 - 2 ** (-10 * t),
  "expo-in-out": (t) => (t < 0.5 ? 2 ** (20 * t - 10) / 2 : (2 - 2 ** (-20 * t + 10)) / 2),
  "back-in": (t) => C3 * t ** 3 - C1 * t * t,
  "back-out": (t) => 1 + C3 * (t - 1) ** 3 + C1 * (t - 1) ** 2,
  "back-in-out": (t) =>
    t < 0.5 ? ((2 * t) ** 2 * ((C2 + 1) * 2 * t - C2)) / 2 : ((2 * t - 2) ** 2 * ((C2 + 1) * (t * 2 - 2) + C2) + 2) / 2,
  "elastic-out": (t) => 2 ** (-10 * t) * Math.sin((t * 10 - 0.75) * ((2 * Math.PI) / 3)) + 1,
  "bounce-out": bounceOut,
  spring: (t) => 1 - Math.exp(-5.5 * t) * Math.cos(11 * t),
};

export function easeBy(name: string | undefined, t: number): number {
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  const f = name !== undefined && Object.hasOwn(EASE, name) ? EASE[name as Easing] : EASE.linear;
  return f(t);
}

// ---- Presets ----

export type PresetGroup = "in" | "out" | "loop" | "attention";
export interface Preset {
  label: string;
  group: PresetGroup;
  durationMs: number;
  easing: Easing;
  iterations: number | "infinite";
  fill: Animation["fill"];
  tracks: (p: Record<string, number>) => Animation["tracks"];
}

type Tracks = Animation["tracks"];
const kf = (...values: number[]): Keyframe[] => values.map((v, i) => ({ t: values.length === 1 ? 0 : i / (values.length - 1), v }));
const param = (p: Record<string, number>, key: string, fallback: number) => (Object.hasOwn(p, key) && Number.isFinite(p[key]) ? p[key] : fallback);
const withFade = (p: Record<string, number>, t: Tracks, from: number, to: number): Tracks => (param(p, "fade", 1) ? { ...t, opacity: kf(from, to) } : t);

function preset(label: string, group: PresetGroup, durationMs: number, easing: Easing, tracks: Preset["tracks"]): Preset {
  const fill = group === "in" ? "backwards" : group === "out" ? "forwards" : "none";
  return { label, group, durationMs, easing, iterations: group === "loop" ? "infinite" : 1, fill, tracks };
}

const slideIn = (label: string, axis: "x" | "y", sign: number) =>
  preset(label, "in", 800, "cubic-out", (p) => withFade(p, { [axis]: kf(sign * param(p, "distance", 200), 0) }, 0, 1));
const slideOut = (label: string, axis: "x" | "y", sign: number) =>
  preset(label, "out", 700, "cubic-in", (p) => withFade(p, { [axis]: kf(0, sign * param(p, "distance", 200)) }, 1, 0));

export const PRESETS: Record<string, Preset> = {
  "fade-in": preset("Fade in", "in", 700, "ease-out", () => ({ opacity: kf(0, 1) })),
  "slide-in-left": slideIn("Slide in from the left", "x", -1),
  "slide-in-right": slideIn("Slide in from the right", "x", 1),
  "slide-in-up": slideIn("Slide in upwards", "y", 1),
  "slide-in-down": slideIn("Slide in downwards", "y", -1),
  "zoom-in": preset("Zoom in", "in", 700, "ease-out", (p) => ({ scale: kf(param(p, "from", 0.4), 1), opacity: kf(0, 1) })),
  "pop-in": preset("Pop in", "in", 650, "back-out", () => ({ scale: kf(0.3, 1), opacity: [{ t: 0, v: 0 }, { t: 0.4, v: 1 }] })),
  "elastic-in": preset("Elastic in", "in", 1200, "elastic-out", () => ({ scale: kf(0, 1) })),
  "bounce-in": preset("Bounce in", "in", 1000, "bounce-out", (p) => ({ y: kf(-param(p, "distance", 500), 0) })),
  "spin-in": preset("Spin in", "in", 900, "ease-out", (p) => ({ rotate: kf(-param(p, "angle", 180), 0), scale: kf(0.3, 1), opacity: kf(0, 1) })),
  "flip-in": preset("Flip in", "in", 800, "ease-out", () => ({ scaleX: kf(0, 1), opacity: kf(0, 1) })),
  "blur-in": preset("Blur in", "in", 900, "ease-out", (p) => ({ blur: kf(param(p, "amount", 24), 0), opacity: kf(0, 1) })),
  "wipe-in": preset("Wipe in", "in", 900, "ease-out", () => ({ reveal: kf(0, 1) })),
  typewriter: preset("Typewriter", "in", 1800, "linear", () => ({ reveal: kf(0, 1) })),
  "fade-out": preset("Fade out", "out", 600, "ease-in", () => ({ opacity: kf(1, 0) })),
  "slide-out-left": slideOut("Slide out to the left", "x", -1),
  "slide-out-right": slideOut("Slide out to the right", "x", 1),
  "slide-out-up": slideOut("Slide out upwards", "y", -1),
  "slide-out-down": slideOut("Slide out downwards", "y", 1),
  "zoom-out": preset("Zoom out", "out", 600, "ease-in", (p) => ({ scale: kf(1, param(p, "to", 0.4)), opacity: kf(1, 0) })),
  "pop-out": preset("Pop out", "out", 500, "back-in", () => ({ scale: kf(1, 0.3), opacity: [{ t: 0.6, v: 1 }, { t: 1, v: 0 }] })),
  "spin-out": preset("Spin out", "out", 800, "ease-in", (p) => ({ rotate: kf(0, param(p, "angle", 180)), scale: kf(1, 0.3), opacity: kf(1, 0) })),
  "flip-out": preset("Flip out", "out", 600, "ease-in", () => ({ scaleX: kf(1, 0), opacity: kf(1, 0) })),
  "blur-out": preset("Blur out", "out", 700, "ease-in", (p) => ({ blur: kf(0, param(p, "amount", 24)), opacity: kf(1, 0) })),
  "wipe-out": preset("Wipe out", "out", 800, "ease-in", () => ({ reveal: kf(1, 0) })),
  "typewriter-out": preset("Typewriter out", "out", 1200, "linear", () => ({ reveal: kf(1, 0) })),
  pulse: preset("Pulse", "loop", 1600, "ease-in-out", (p) => ({ scale: kf(1, 1 + param(p, "amount", 0.08), 1) })),
  float: preset("Float", "loop", 3200, "ease-in-out", (p) => ({ y: kf(0, -param(p, "distance", 16), 0) })),
  sway: preset("Sway", "loop", 3000, "ease-in-out", (p) => ({ rotate: kf(0, param(p, "angle", 6), 0, -param(p, "angle", 6), 0) })),
  spin: preset("Spin", "loop", 4000, "linear", (p) => ({ rotate: kf(0, param(p, "angle", 360)) })),
  heartbeat: preset("Heartbeat", "loop", 1400, "ease-in-out", (p) => {
    const a = 1 + param(p, "amount", 0.14);
    return { scale: [{ t: 0, v: 1 }, { t: 0.14, v: a }, { t: 0.28, v: 1 }, { t: 0.42, v: a }, { t: 0.7, v: 1 }] };
  }),
  breathe: preset("Breathe", "loop", 3000, "ease-in-out", (p) => ({ opacity: kf(1, param(p, "dim", 0.55), 1) })),
  "glow-pulse": preset("Glow pulse", "loop", 2000, "ease-in-out", (p) => ({ brightness: kf(1, 1 + param(p, "amount", 0.4), 1) })),
  wobble: preset("Wobble", "loop", 2400, "ease-in-out", (p) => ({ rotate: kf(0, param(p, "angle", 4), 0, -param(p, "angle", 4), 0) })),
  shake: preset("Shake", "attention", 600, "linear", (p) => {
    const d = param(p, "distance", 14);
    return { x: kf(0, -d, d, -d, d, -d, 0) };
  }),
  flash: preset("Flash", "attention", 900, "linear", () => ({ opacity: kf(1, 0, 1, 0, 1) })),
  tada: preset("Tada", "attention", 1000, "ease-out", () => ({ scale: kf(1, 0.9, 1.1, 1.1, 1.1, 1), rotate: kf(0, -3, 3, -3, 3, 0) })),
  jello: preset("Jello", "attention", 900, "ease-out", () => ({ skewX: kf(0, -12.5, 6.25, -3.125, 1.5, 0), skewY: kf(0, -12.5, 6.25, -3.125, 1.5, 0) })),
  "rubber-band": preset("Rubber band", "attention", 900, "ease-out", () => ({ scaleX: kf(1, 1.25, 0.75, 1.15, 0.95, 1), scaleY: kf(1, 0.75, 1.25, 0.85, 1.05, 1) })),
  swing: preset("Swing", "attention", 1000, "ease-out", (p) => {
    const a = param(p, "angle", 15);
    return { rotate: kf(0, a, -a * (2 / 3), a / 3, -a / 6, 0) };
  }),
};

const presetTracks = new WeakMap<Animation, [AnimatedProperty, Keyframe[]][]>();

// The tracks an animation plays: its own, or its preset's when it has none.
function tracksOf(a: Animation): [AnimatedProperty, Keyframe[]][] {
  let tracks = presetTracks.get(a);
  if (!tracks) {
    const p = a.preset !== undefined && Object.hasOwn(PRESETS, a.preset) ? PRESETS[a.preset] : null;
    const own = Object.keys(a.tracks).length > 0 ? a.tracks : p ? p.tracks(a.params ?? {}) : {};
    tracks = Object.entries(own) as [AnimatedProperty, Keyframe[]][];
    presetTracks.set(a, tracks);
  }
  return tracks;
}

// ---- The older animation form ----

const OLD_IN: Record<string, string> = {
  fade: "fade-in", "slide-up": "slide-in-up", "slide-down": "slide-in-down", "slide-left": "slide-in-left", "slide-right": "slide-in-right",
  zoom: "zoom-in", bounce: "pop-in", pulse: "fade-in", float: "fade-in", glow: "fade-in",
};
const OLD_OUT: Record<string, string> = {
  fade: "fade-out", "slide-up": "slide-out-up", "slide-down": "slide-out-down", "slide-left": "slide-out-left", "slide-right": "slide-out-right",
  zoom: "zoom-out", bounce: "pop-out", pulse: "fade-out", float: "fade-out", glow: "fade-out",
};
const OLD_IDLE: Record<string, string> = { pulse: "pulse", float: "float", glow: "glow-pulse", bounce: "pulse" };

function fromPreset(id: string, name: string, startMs: number, step: OldStep | null): Animation {
  const p = PRESETS[name];
  return {
    id, preset: name, startMs, durationMs: Math.max(1, step ? step.durationMs : p.durationMs), easing: step ? step.easing : p.easing,
    iterations: p.iterations, yoyo: false, fill: p.fill, tracks: p.tracks({}),
  };
}

// The older {in, out, idle} form as animations. `timelineMs` is the document's own timeline length.
export function olderAnimations(layer: Layer, timelineMs: number | undefined): Animation[] {
  const old = layer.animation;
  if (!old) return [];
  const out: Animation[] = [];
  const inStep = old.in && old.in.preset !== "none" ? old.in : undefined;
  const inEnd = inStep ? inStep.delayMs + inStep.durationMs : 0;
  if (inStep && OLD_IN[inStep.preset]) out.push(fromPreset("in", OLD_IN[inStep.preset], inStep.delayMs, inStep));
  if (old.idle && OLD_IDLE[old.idle.preset]) out.push(fromPreset("idle", OLD_IDLE[old.idle.preset], inEnd, null));
  if (old.out && OLD_OUT[old.out.preset]) {
    const start = timelineMs !== undefined ? Math.max(0, timelineMs - old.out.durationMs) : inEnd + 1500;
    out.push(fromPreset("out", OLD_OUT[old.out.preset], start, old.out));
  }
  return out;
}

const older = new WeakMap<Layer, { timeline: number | undefined; all: Animation[] }>();
const NONE: Animation[] = [];

// A layer's animations followed by those of its older form.
export function animationsOf(layer: Layer, doc: OverlayDocument): Animation[] {
  const own = layer.animations ?? NONE;
  if (!layer.animation) return own;
  const timeline = doc.timeline?.durationMs;
  let cached = older.get(layer);
  if (!cached || cached.timeline !== timeline) older.set(layer, (cached = { timeline, all: [...own, ...olderAnimations(layer, timeline)] }));
  return cached.all;
}

const endOf = (a: Animation) => a.startMs + (a.iterations === "infinite" ? a.durationMs : a.durationMs * a.iterations);

// ---- Timeline ----

export function timelineLength(doc: OverlayDocument): number {
  if (doc.timeline) return doc.timeline.durationMs;
  let end = 0;
  for (const layer of doc.layers) for (const a of animationsOf(layer, doc)) end = Math.max(end, endOf(a));
  return Math.min(120000, Math.max(1000, Math.ceil(end / 100) * 100));
}

export function timelineTime(doc: OverlayDocument, clockMs: number): number {
  const length = timelineLength(doc);
  const t = Math.max(0, clockMs);
  return doc.timeline && !doc.timeline.loop ? Math.min(t, length) : t % length;
}

// ---- Sampling ----

// The progress of an animation at local time t, or null when it does nothing then.
export function animationProgress(a: Animation, t: number, hold = false): number | null {
  const local = t - a.startMs;
  const d = Math.max(1, a.durationMs);
  if (local < 0) return a.fill === "backwards" || a.fill === "both" ? 0 : null;
  if (a.iterations !== "infinite" && local >= d * a.iterations) {
    if (!(a.fill === "forwards" || a.fill === "both" || hold)) return null;
    const lastReversed = a.yoyo && (a.iterations - 1) % 2 === 1;
    return lastReversed ? 0 : 1;
  }
  const iteration = Math.floor(local / d);
  const p = (local - iteration * d) / d;
  return a.yoyo && iteration % 2 === 1 ? 1 - p : p;
}

export function trackValue(frames: Keyframe[], e: number): number {
  const first = frames[0];
  if (frames.length === 1) return first.v;
  const last = frames[frames.length - 1];
  const slope = (a: Keyframe, b: Keyframe) => (b.t > a.t ? (b.v - a.v) / (b.t - a.t) : 0);
  if (e < 0) return first.v + e * slope(first, frames[1]);
  if (e > 1) return last.v + (e - 1) * slope(frames[frames.length - 2], last);
  if (e <= first.t) return first.v;
  if (e >= last.t) return last.v;
  let i = 0;
  while (frames[i + 1].t < e) i++;
  const a = frames[i];
  const b = frames[i + 1];
  return a.v + (b.v - a.v) * easeBy(a.ease ?? "linear", (e - a.t) / (b.t - a.t));
}

export type Pose = Record<AnimatedProperty, number>;
const MULTIPLIED = new Set<AnimatedProperty>(["scale", "scaleX", "scaleY", "opacity", "brightness", "reveal"]);

// Written out: a pose is made for every layer on every frame.
export function neutralPose(): Pose {
  return { x: 0, y: 0, scale: 1, scaleX: 1, scaleY: 1, rotate: 0, skewX: 0, skewY: 0, opacity: 1, blur: 0, brightness: 1, reveal: 1 };
}

function combine(pose: Pose, property: AnimatedProperty, value: number): void {
  if (MULTIPLIED.has(property)) pose[property] *= value;
  else pose[property] += value;
}

export function clampPose(pose: Pose): Pose {
  for (const p of ANIMATED_PROPERTIES) pose[p] = Math.min(ANIMATED[p][2], Math.max(ANIMATED[p][1], pose[p]));
  return pose;
}

// `editorPose` is what the editor set by hand for the layer; "manual" animations stand for it.
export function sampledPose(animations: Animation[], t: number, hold = false, editorPose?: Partial<Pose>): Pose {
  const pose = neutralPose();
  let manual = false;
  for (const a of animations) {
    if (a.preset === "manual") {
      manual = true;
      continue;
    }
    const progress = animationProgress(a, t, hold);
    if (progress === null) continue;
    const eased = progress === 0 || progress === 1 ? progress : easeBy(a.easing, progress);
    for (const [property, frames] of tracksOf(a)) {
      combine(pose, property, trackValue(frames, eased));
    }
  }
  if (manual && editorPose) for (const [p, v] of Object.entries(editorPose) as [AnimatedProperty, number][]) combine(pose, p, v);
  return clampPose(pose);
}

// ---- Playback ----

export interface Times {
  // Position on the document's timeline; null draws a still picture.
  timeMs: number | null;
  // Time since the overlay started.
  clockMs: number;
  // Milliseconds since each button setting's last press.
  sincePress?: Record<string, number>;
}

export interface LayerTime {
  // The time the layer's animations play at (null: still, neutral pose).
  t: number | null;
  // The time its timers and particles count.
  elapsed: number;
  waiting: boolean;
  hold: boolean;
}

export function layerTime(layer: Layer, animations: Animation[], times: Times): LayerTime {
  if (times.timeMs === null) return { t: null, elapsed: 0, waiting: false, hold: false };
  const playback = layer.playback;
  if (!playback) return { t: times.timeMs, elapsed: times.clockMs, waiting: false, hold: false };
  let t: number;
  let waiting = false;
  if (playback.startOn !== undefined) {
    const since = times.sincePress?.[playback.startOn];
    waiting = since === undefined;
    t = waiting ? 0 : Math.max(0, since!);
  } else {
    t = Math.max(0, times.clockMs);
  }
  if (playback.loop && !waiting) {
    const end = animations.reduce((m, a) => Math.max(m, endOf(a)), 0);
    t %= playback.everyMs ?? Math.max(100, end);
  }
  return { t, elapsed: t, waiting, hold: !playback.loop };
}
