// The shown effects and the motion of confetti and rain. The motion is computed from the time
// since the effect began (no step-by-step simulation), so a frame that comes late draws the right
// picture. Times are milliseconds given by the caller.
import type { Effect } from "./checks";

export const MAX_SHOWN = 24;
export const CONFETTI_COLOURS = ["#a78bfa", "#38bdf8", "#34d399", "#fbbf24", "#fb7185", "#f472b6"];

export interface Shown {
  id: number;
  fx: Exclude<Effect, { kind: "clear_draw" }>;
  key: string | null;
  startMs: number;
  // When it is removed; null keeps it until it is replaced.
  endMs: number | null;
}

// How long an effect stays, in milliseconds (null: until replaced).
export function lifeMs(fx: Shown["fx"]): number | null {
  switch (fx.kind) {
    case "confetti":
    case "rain":
      return (fx.seconds + 2.5) * 1000;
    case "lower_third":
    case "spawn":
      return (fx.seconds + 0.7) * 1000;
    case "draw":
      return fx.seconds === null ? null : fx.seconds * 1000;
    case "canvas":
      return 60_000;
  }
}

export class EffectList {
  shown: Shown[] = [];
  private next = 1;

  // Adds an effect; answers the shown one, or null for "clear_draw" (which only removes).
  add(fx: Effect, nowMs: number): Shown | null {
    const key = "key" in fx ? fx.key : null;
    if (key !== null) this.shown = this.shown.filter((s) => s.key !== key);
    if (fx.kind === "clear_draw") return null;
    const life = lifeMs(fx);
    const s: Shown = { id: this.next++, fx, key, startMs: nowMs, endMs: life === null ? null : nowMs + life };
    this.shown.push(s);
    while (this.shown.length > MAX_SHOWN) {
      const i = this.shown.findIndex((x) => x.key === null);
      this.shown.splice(i >= 0 ? i : 0, 1);
    }
    return s;
  }

  // Drops the effects whose life is over; answers whether any went.
  expire(nowMs: number): boolean {
    const before = this.shown.length;
    this.shown = this.shown.filter((s) => s.endMs === null || nowMs < s.endMs);
    return this.shown.length !== before;
  }
}

// ---- random numbers of one effect ----

// A small seeded generator (mulberry32), so each effect's pieces stay put between frames.
export function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// ---- confetti ----

const GRAVITY = 900;
const MAX_FALL = 700;
const DRAG = 1.2;

export interface ConfettiPiece {
  x0: number;
  y0: number;
  vx: number;
  vy: number;
  size: number;
  spin: number;
  angle: number;
  colour: string;
}

export function confettiPieces(fx: Extract<Effect, { kind: "confetti" }>, width: number, height: number, seed: number): ConfettiPiece[] {
  const rnd = seeded(seed);
  const colours = fx.colors.length > 0 ? fx.colors : CONFETTI_COLOURS;
  const pieces: ConfettiPiece[] = [];
  for (let i = 0; i < fx.count; i++) {
    pieces.push({
      x0: width * (0.15 + 0.7 * rnd()), y0: height * 0.35 + 40 * rnd(),
      vx: (rnd() * 2 - 1) * 700, vy: -(500 + 700 * rnd()),
      size: 8 + 8 * rnd(), spin: (rnd() * 2 - 1) * 12, angle: rnd() * Math.PI * 2,
      colour: colours[i % colours.length],
    });
  }
  return pieces;
}

// Vertical travel under gravity, never falling faster than the limit.
export function fallen(vy: number, t: number): number {
  const tc = (MAX_FALL - vy) / GRAVITY;
  if (t <= tc) return vy * t + (GRAVITY * t * t) / 2;
  return vy * tc + (GRAVITY * tc * tc) / 2 + MAX_FALL * (t - tc);
}

// Where a piece is `t` seconds after the start, and how visible.
export function confettiAt(p: ConfettiPiece, t: number, seconds: number): { x: number; y: number; angle: number; alpha: number } {
  const x = p.x0 + (p.vx * (1 - Math.exp(-DRAG * t))) / DRAG;
  const alpha = Math.min(1, Math.max(0, seconds - t));
  return { x, y: p.y0 + fallen(p.vy, t), angle: p.angle + p.spin * t, alpha };
}

// ---- rain ----

export interface RainDrop {
  x: number;
  size: number;
  speed: number;
  releaseS: number;
}

export function rainDrops(fx: Extract<Effect, { kind: "rain" }>, width: number, seed: number): RainDrop[] {
  const rnd = seeded(seed);
  const drops: RainDrop[] = [];
  for (let i = 0; i < fx.count; i++) {
    const size = 34 + 26 * rnd();
    drops.push({ x: rnd() * Math.max(0, width - size), size, speed: 120 + 160 * rnd(), releaseS: (i * fx.seconds) / fx.count });
  }
  return drops;
}

// A drop's top edge `t` seconds after the effect began, or null while not out or once gone.
export function rainAt(d: RainDrop, t: number, height: number): number | null {
  const age = t - d.releaseS;
  if (age < 0 || age > 20) return null;
  const y = -d.size + fallen(d.speed, age);
  return y > height ? null : y;
}
