// The particle engine. It keeps no state: every particle alive at a moment is computed from the
// time and a hash of the seed and the particle's number, so two pages that draw the same layer at
// the same time draw the same particles.
import type { PathData } from "./document";
import { rgba, type Rgba } from "./colour";

export interface ParticleProps {
  emitter: "point" | "line" | "rect" | "circle";
  mode: "stream" | "burst";
  rate: number;
  burstCount: number;
  burstEveryMs: number;
  max: number;
  lifeMinMs: number;
  lifeMaxMs: number;
  speedMin: number;
  speedMax: number;
  angle: number;
  spread: number;
  gravityX: number;
  gravityY: number;
  drag: number;
  sizeStart: number;
  sizeEnd: number;
  sizeJitter: number;
  spin: number;
  spinJitter: number;
  opacityStart: number;
  opacityEnd: number;
  fadeIn: number;
  colorStart: string;
  colorEnd: string;
  shape: "circle" | "soft" | "square" | "star" | "heart" | "spark";
  images: unknown[];
  custom?: ({ kind: "path"; path: PathData; mode: "fill" | "stroke"; color?: string } | { kind: "glyph"; text: string; color?: string })[];
  additive: boolean;
  prewarm: boolean;
  seed: number;
}

// A still picture shows the particles as they are this long after the start.
export const STILL_PARTICLE_MS = 1600;

export function hash(seed: number, i: number, c: number): number {
  let x = (seed ^ Math.imul(i + 1, 2654435761) ^ Math.imul(c + 1, 2246822507)) >>> 0;
  x ^= x >>> 16;
  x = Math.imul(x, 2146121005) >>> 0;
  x ^= x >>> 15;
  x = Math.imul(x, 2221713035) >>> 0;
  x ^= x >>> 16;
  return (x >>> 0) / 4294967296;
}

export interface Particle {
  i: number;
  x: number;
  y: number;
  size: number;
  rotation: number;
  opacity: number;
  color: Rgba;
  // A picture (index into the layer's images), a custom shape (index into `custom`), or the shape.
  picture: { kind: "image" | "custom"; index: number } | null;
}

// The particles alive `time` ms into the layer, in a frame of w × h, drawn at `share` (0-1).
export function particlesAt(p: ParticleProps, time: number, w: number, h: number, share = 1): Particle[] {
  const longest = Math.max(p.lifeMinMs, p.lifeMaxMs);
  const shortest = Math.min(p.lifeMinMs, p.lifeMaxMs);
  const n = Math.max(0, time) + (p.prewarm ? longest : 0);
  const burst = p.mode === "burst";
  const o = burst ? p.burstEveryMs : 1000 / p.rate;
  const d = burst ? p.burstCount : 1;
  const numbers: number[] = [];
  const lowest = Math.max(0, Math.ceil((n - longest) / o));
  for (let e = Math.floor(n / o); e >= lowest && numbers.length < p.max; e--) {
    for (let j = d - 1; j >= 0 && numbers.length < p.max; j--) numbers.push(e * d + j);
  }
  numbers.reverse();
  const pictures = p.images.length + (p.custom?.length ?? 0);
  const start = rgba(p.colorStart);
  const end = rgba(p.colorEnd);
  const out: Particle[] = [];
  for (const i of numbers) {
    const q = (k: number) => hash(p.seed, i, k);
    if (!(share >= 1 || (share > 0 && q(11) < share))) continue;
    const born = burst ? Math.floor(i / d) * o : i * o;
    const life = shortest + (longest - shortest) * q(1);
    const u = n - born;
    if (u < 0 || u >= life) continue;
    const progress = u / life;
    const g = u / 1000;
    let x = w / 2;
    let y = h / 2;
    if (p.emitter === "line") x = q(2) * w;
    else if (p.emitter === "rect") {
      x = q(2) * w;
      y = q(3) * h;
    } else if (p.emitter === "circle") {
      const a = q(2) * 2 * Math.PI;
      const r = Math.sqrt(q(3));
      x += Math.cos(a) * r * (w / 2);
      y += Math.sin(a) * r * (h / 2);
    }
    const direction = ((p.angle + (q(4) - 0.5) * p.spread) * Math.PI) / 180;
    const speed = p.speedMin + (p.speedMax - p.speedMin) * q(5);
    let travel = g;
    let fall = (g * g) / 2;
    if (p.drag > 0.000001) {
      travel = (1 - Math.exp(-p.drag * g)) / p.drag;
      fall = (g - travel) / p.drag;
    }
    x += Math.cos(direction) * speed * travel + p.gravityX * fall;
    y += Math.sin(direction) * speed * travel + p.gravityY * fall;
    const size = Math.max(0, (p.sizeStart + (p.sizeEnd - p.sizeStart) * progress) * (1 + p.sizeJitter * (2 * q(6) - 1)));
    const rotation = 360 * q(8) + (p.spin + (2 * q(7) - 1) * p.spinJitter) * g;
    let opacity = p.opacityStart + (p.opacityEnd - p.opacityStart) * progress;
    if (progress < p.fadeIn) opacity *= progress / p.fadeIn;
    opacity = Math.min(1, Math.max(0, opacity));
    if (opacity < 0.003 || size < 0.05) continue;
    const color = start.map((c, k) => c + (end[k] - c) * progress) as Rgba;
    let picture: Particle["picture"] = null;
    if (pictures > 0) {
      const index = Math.min(pictures - 1, Math.floor(q(9) * pictures));
      picture = index < p.images.length ? { kind: "image", index } : { kind: "custom", index: index - p.images.length };
    }
    out.push({ i, x, y, size, rotation, opacity, color, picture });
  }
  return out;
}

// ---- Drawing ----

// The fixed shapes at unit size, centred on the origin.
function unitPolygon(count: number, inner: number): Path2D {
  const path = new Path2D();
  for (let k = 0; k < count * 2; k++) {
    const a = (k * Math.PI) / count - Math.PI / 2;
    const r = k % 2 === 0 ? 0.5 : inner;
    if (k === 0) path.moveTo(Math.cos(a) * r, Math.sin(a) * r);
    else path.lineTo(Math.cos(a) * r, Math.sin(a) * r);
  }
  path.closePath();
  return path;
}
let unit: Record<"circle" | "square" | "star" | "spark" | "heart", Path2D> | null = null;
function unitShapes(): NonNullable<typeof unit> {
  if (unit) return unit;
  const circle = new Path2D();
  circle.arc(0, 0, 0.5, 0, Math.PI * 2);
  const square = new Path2D();
  square.roundRect(-0.5, -0.5, 1, 1, 0.12);
  const heart = new Path2D("M0,0.45C-0.6,0.05 -0.45,-0.5 0,-0.225C0.45,-0.5 0.6,0.05 0,0.45Z");
  return (unit = { circle, square, star: unitPolygon(5, 0.2), spark: unitPolygon(4, 0.08), heart });
}

const paths = new Map<string, Path2D>();
function pathOf(d: string): Path2D {
  let path = paths.get(d);
  if (!path) {
    // Only a few shapes are in use at once; a document that cycles through many starts over.
    if (paths.size >= 64) paths.clear();
    path = new Path2D(d);
    paths.set(d, path);
  }
  return path;
}

const css = (c: Rgba, alpha = 1) => `rgba(${Math.round(c[0])},${Math.round(c[1])},${Math.round(c[2])},${(c[3] * alpha).toFixed(4)})`;

// Draws the particles with the frame's top left at the context's origin. `images` holds the loaded
// pictures of the layer's `images`, in order (a picture not loaded yet is skipped). Each particle
// is one transform set from numbers, without saving and restoring the context.
export function drawParticles(ctx: CanvasRenderingContext2D, p: ParticleProps, particles: Particle[], images: (CanvasImageSource | null)[]): void {
  const base = ctx.getTransform();
  const shapes = unitShapes();
  ctx.globalCompositeOperation = p.additive ? "lighter" : "source-over";
  for (const part of particles) {
    const r = (part.rotation * Math.PI) / 180;
    const cos = Math.cos(r);
    const sin = Math.sin(r);
    // base × translate(x, y) × rotate(r) × scale(k)
    const place = (k: number) => ctx.setTransform(
      (base.a * cos + base.c * sin) * k, (base.b * cos + base.d * sin) * k, (base.c * cos - base.a * sin) * k, (base.d * cos - base.b * sin) * k,
      base.a * part.x + base.c * part.y + base.e, base.b * part.x + base.d * part.y + base.f,
    );
    ctx.globalAlpha = part.opacity;
    const s = part.size;
    if (part.picture?.kind === "image") {
      const img = images[part.picture.index];
      if (!img) continue;
      place(s);
      ctx.drawImage(img, -0.5, -0.5, 1, 1);
    } else if (part.picture?.kind === "custom") {
      const shape = p.custom![part.picture.index];
      const color = css(shape.color ? rgba(shape.color) : part.color);
      if (shape.kind === "glyph") {
        place(1);
        ctx.fillStyle = color;
        ctx.font = `${s}px sans-serif`;
        ctx.textAlign = "center";
        ctx.textBaseline = "middle";
        ctx.fillText(shape.text, 0, 0);
      } else {
        const k = s / Math.max(shape.path.vw, shape.path.vh);
        place(k);
        ctx.translate(-shape.path.vw / 2, -shape.path.vh / 2);
        if (shape.mode === "stroke") {
          ctx.strokeStyle = color;
          ctx.lineWidth = 2 / k;
          ctx.stroke(pathOf(shape.path.d));
        } else {
          ctx.fillStyle = color;
          ctx.fill(pathOf(shape.path.d));
        }
      }
    } else {
      place(s);
      if (p.shape === "soft") {
        const g = ctx.createRadialGradient(0, 0, 0, 0, 0, 0.5);
        g.addColorStop(0, css(part.color));
        g.addColorStop(1, css(part.color, 0));
        ctx.fillStyle = g;
        ctx.fillRect(-0.5, -0.5, 1, 1);
      } else {
        ctx.fillStyle = css(part.color);
        ctx.fill(shapes[p.shape]);
      }
    }
  }
  ctx.setTransform(base);
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = "source-over";
}
