// Drawing the shown effects above the overlay: confetti and rain on one shared surface, name
// cards, spawned documents, plugin drawings and plugin canvases as elements of their own. Every
// text goes in as a text node; pictures only from addresses the effect checks let through.
import { OverlayRenderer, PictureCache, buildRenderData, drawableDocument, timelineTime, type LiveValues, type RenderData, type OverlayDocument, type Quality } from "../../overlay";
import { isEffectImage, type Effect } from "./checks";
import { confettiAt, confettiPieces, rainAt, rainDrops, type ConfettiPiece, type RainDrop, type Shown } from "./effects";

type Fx<K extends Effect["kind"]> = Extract<Effect, { kind: K }>;

export interface Stage {
  width: number;
  height: number;
}
export interface FrameInput {
  nowMs: number;
  // The shared surface of confetti and rain, cleared once per frame at its first use.
  surface: Surface;
  stage: Stage;
  live: LiveValues | null;
  quality: Quality;
}

function el(tag: string, style: Record<string, string> = {}, text?: string): HTMLElement {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(style)) e.style.setProperty(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));
const cubicOut = (x: number) => 1 - (1 - clamp01(x)) ** 3;

// Pictures used by effects, loaded once per address and reused while they are among the recent
// ones: over a long stream of plugin drawings the page keeps only so many.
const images = new PictureCache();
const picture = (src: string, onLoad: () => void): HTMLImageElement | null => images.get(src, onLoad);

export interface EffectView {
  readonly element: HTMLElement;
  // Draws the moment; answers whether the effect still moves (needs further frames).
  update(f: FrameInput): boolean;
  destroy(): void;
}

// ---- confetti and rain: pieces on the shared surface ----

export class PieceSurface {
  readonly canvas = el("canvas", { position: "absolute", left: "0", top: "0" }) as HTMLCanvasElement;
  // Clears the surface for a new frame at the given size and density.
  begin(stage: Stage, ratio: number): CanvasRenderingContext2D | null {
    const w = Math.max(1, Math.round(stage.width * ratio)), h = Math.max(1, Math.round(stage.height * ratio));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
      this.canvas.style.width = `${stage.width}px`;
      this.canvas.style.height = `${stage.height}px`;
    }
    const g = this.canvas.getContext("2d");
    if (!g) return null;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, w, h);
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    return g;
  }
}

// The shared surface of this frame and its pixel density.
export type Surface = () => { g: CanvasRenderingContext2D; ratio: number } | null;

class ConfettiView implements EffectView {
  readonly element = el("div", { display: "none" });
  private pieces: ConfettiPiece[] | null = null;
  private size = "";
  constructor(private readonly s: Shown, private readonly fx: Fx<"confetti">) {
    this.element.dataset.pieces = String(fx.count);
    this.element.dataset.seconds = String(fx.seconds);
  }
  update(f: FrameInput): boolean {
    const size = `${f.stage.width}x${f.stage.height}`;
    if (!this.pieces || size !== this.size) {
      this.pieces = confettiPieces(this.fx, f.stage.width, f.stage.height, this.s.id * 7919);
      this.size = size;
    }
    const t = (f.nowMs - this.s.startMs) / 1000;
    if (t >= this.fx.seconds) return false;
    const surface = f.surface();
    if (!surface) return true;
    const { g, ratio: r } = surface;
    for (const p of this.pieces) {
      const at = confettiAt(p, t, this.fx.seconds);
      if (at.alpha <= 0 || at.y > f.stage.height + 20) continue;
      g.globalAlpha = at.alpha;
      g.fillStyle = p.colour;
      g.setTransform(r * Math.cos(at.angle), r * Math.sin(at.angle), -r * Math.sin(at.angle) * 0.6, r * Math.cos(at.angle) * 0.6, at.x * r, at.y * r);
      g.fillRect(-p.size / 2, -p.size / 2, p.size, p.size);
    }
    g.globalAlpha = 1;
    g.setTransform(r, 0, 0, r, 0, 0);
    return true;
  }
  destroy(): void {
    this.element.remove();
  }
}

class RainView implements EffectView {
  readonly element = el("div", { display: "none" });
  private drops: RainDrop[] | null = null;
  constructor(private readonly s: Shown, private readonly fx: Fx<"rain">, private readonly redraw: () => void) {
    this.element.dataset.pieces = String(fx.count);
  }
  update(f: FrameInput): boolean {
    if (!this.drops) this.drops = rainDrops(this.fx, f.stage.width, this.s.id * 104729);
    const t = (f.nowMs - this.s.startMs) / 1000;
    const surface = f.surface();
    if (!surface) return true;
    const { g, ratio } = surface;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const img = this.fx.image ? picture(this.fx.image, this.redraw) : null;
    let out = false;
    for (const d of this.drops) {
      const y = rainAt(d, t, f.stage.height);
      if (y === null) continue;
      out = true;
      if (img) g.drawImage(img, d.x, y, d.size, d.size * (img.naturalHeight / Math.max(1, img.naturalWidth)));
      else if (this.fx.text) {
        g.font = `${Math.round(d.size * 0.8)}px "Noto Color Emoji", "DejaVu Sans", sans-serif`;
        g.textBaseline = "top";
        g.fillStyle = "#FFFFFF";
        g.fillText(this.fx.text, d.x, y);
      }
    }
    return out || t < this.fx.seconds;
  }
  destroy(): void {
    this.element.remove();
  }
}

// ---- lower third ----

class LowerThirdView implements EffectView {
  readonly element = el("div", { position: "absolute", "pointer-events": "none" });
  private readonly card: HTMLElement;
  constructor(private readonly s: Shown, private readonly fx: Fx<"lower_third">) {
    const accent = fx.accent ?? "#8b5cf6";
    this.card = el("div", {
      display: "flex", "align-items": "stretch", gap: "16px", background: "rgba(12,16,32,0.92)", "border-radius": "14px", padding: "14px 24px 14px 14px",
      color: "#FFFFFF", "font-family": '"DejaVu Sans", system-ui, sans-serif', "max-width": "100%", "box-sizing": "border-box",
    });
    const bar = el("div", { width: "8px", "border-radius": "4px", background: accent, "flex-shrink": "0" });
    const words = el("div", { display: "flex", "flex-direction": "column", "justify-content": "center", "min-width": "0" });
    words.append(el("div", { "font-size": "38px", "font-weight": "800", "line-height": "1.15", "overflow-wrap": "anywhere" }, fx.title));
    if (fx.subtitle) words.append(el("div", { "font-size": "24px", opacity: "0.82", "line-height": "1.25", "margin-top": "4px", "overflow-wrap": "anywhere" }, fx.subtitle));
    this.card.append(bar, words);
    this.element.append(this.card);
  }
  update(f: FrameInput): boolean {
    const { width, height } = f.stage;
    const scale = Math.min(2, Math.max(0.5, width / 1920));
    const t = f.nowMs - this.s.startMs;
    const into = cubicOut(t / 500);
    const fade = clamp01((t - this.fx.seconds * 1000) / 500);
    const side = this.fx.position;
    const e = this.element.style;
    this.card.style.boxShadow = f.quality.effects === "minimal" ? "none" : "0 10px 30px rgba(0,0,0,0.35)";
    e.bottom = `${Math.max(40, height * 0.09)}px`;
    e.maxWidth = `${(width * 0.6) / scale}px`;
    e.left = side === "right" ? "" : side === "center" ? "50%" : "64px";
    e.right = side === "right" ? "64px" : "";
    e.transformOrigin = side === "right" ? "100% 100%" : side === "center" ? "50% 100%" : "0 100%";
    const away = (1 - into) * (side === "center" ? 80 : 600);
    const move = side === "left" ? `translateX(${-away}px)` : side === "right" ? `translateX(${away}px)` : `translate(-50%, ${away}px)`;
    e.transform = `${move} scale(${scale})`;
    e.opacity = String(+(into * (1 - fade)).toFixed(3));
    return t < this.fx.seconds * 1000 + 500;
  }
  destroy(): void {
    this.element.remove();
  }
}

// ---- spawn: a document of its own ----

class SpawnView implements EffectView {
  readonly element = el("div", { position: "absolute", left: "0", top: "0", "transform-origin": "0 0" });
  private readonly renderer: OverlayRenderer | null;
  private readonly doc: OverlayDocument | null;
  private data: { live: LiveValues | null; data: RenderData } | null = null;
  constructor(private readonly s: Shown, private readonly fx: Fx<"spawn">) {
    const checked = drawableDocument(fx.doc);
    this.doc = checked.ok ? checked.value : null;
    this.renderer = this.doc ? new OverlayRenderer(this.element) : null;
  }
  update(f: FrameInput): boolean {
    if (!this.doc || !this.renderer) return false;
    const t = f.nowMs - this.s.startMs;
    if (this.data?.live !== f.live) this.data = { live: f.live, data: buildRenderData({ vars: this.doc.vars, values: this.fx.values, live: f.live }) };
    const data = this.data.data;
    this.renderer.render({ doc: this.doc, times: { timeMs: timelineTime(this.doc, t), clockMs: t }, data, quality: f.quality });
    const w = this.doc.canvas.width * this.fx.scale, h = this.doc.canvas.height * this.fx.scale;
    const x = Math.min(Math.max(0, f.stage.width - w), Math.max(0, this.fx.x * f.stage.width - w / 2));
    const y = Math.min(Math.max(0, f.stage.height - h), Math.max(0, this.fx.y * f.stage.height - h / 2));
    const rise = cubicOut(t / 400);
    const fade = clamp01((t - this.fx.seconds * 1000) / 500);
    this.element.style.transform = `translate(${x}px, ${y + (1 - rise) * 40}px) scale(${this.fx.scale})`;
    this.element.style.opacity = String(+(rise * (1 - fade)).toFixed(3));
    return true;
  }
  destroy(): void {
    this.renderer?.destroy();
    this.element.remove();
  }
}

// ---- draw: a plugin's small tree of elements ----

const TONES: Record<string, string> = { success: "#34D399", warning: "#FBBF24", error: "#F87171", info: "#38BDF8", accent: "#A78BFA", neutral: "#9CA3AF" };
const HEX6 = /^#[0-9A-Fa-f]{6}$/;
const colourOf = (v: unknown, fallback: string) => (typeof v === "string" && HEX6.test(v) ? v : typeof v === "string" && Object.hasOwn(TONES, v) ? TONES[v] : fallback);
const numIn = (v: unknown, lo: number, hi: number, d: number) => (typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d);
const textOf = (v: unknown, max = 500) => (typeof v === "string" ? Array.from(v).slice(0, max).join("") : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const TEXT_SIZES: Record<string, string> = { xs: "12px", sm: "14px", lg: "20px" };
const JUSTIFY: Record<string, string> = { start: "flex-start", center: "center", end: "flex-end", between: "space-between", around: "space-around" };

function treeNode(n: unknown, depth: number): HTMLElement | null {
  if (depth > 12 || typeof n !== "object" || n === null || Array.isArray(n)) return null;
  const node = n as Record<string, unknown>;
  const kids = (box: HTMLElement) => {
    for (const c of Array.isArray(node.children) ? node.children : []) {
      const e = treeNode(c, depth + 1);
      if (e) box.append(e);
    }
    return box;
  };
  const gap = `${numIn(node.gap, 0, 64, 8)}px`;
  const colour = (d: string) => colourOf(node.color, d);
  switch (node.type) {
    case "column":
      return kids(el("div", { display: "flex", "flex-direction": "column", gap }));
    case "card":
      return kids(el("div", { display: "flex", "flex-direction": "column", gap, background: "rgba(255,255,255,0.06)", "border-radius": "10px", padding: "12px" }));
    case "row":
      return kids(el("div", { display: "flex", "flex-direction": "row", "align-items": "center", gap, "justify-content": JUSTIFY[node.justify as string] ?? "flex-start", "flex-wrap": node.wrap === true ? "wrap" : "nowrap" }));
    case "heading": {
      const level = numIn(node.level, 1, 3, 2);
      return el("div", { "font-size": ["28px", "22px", "18px"][Math.round(level) - 1], "font-weight": "800", color: colour("#FFFFFF") }, textOf(node.text));
    }
    case "text":
      return el("div", {
        "font-size": TEXT_SIZES[node.size as string] ?? "16px", "font-weight": node.bold === true ? "700" : "400",
        color: node.muted === true ? "rgba(255,255,255,0.6)" : colour("#FFFFFF"), "overflow-wrap": "anywhere",
      }, textOf(node.text));
    case "badge": {
      const c = colour(TONES.accent);
      return el("span", { display: "inline-block", "align-self": "flex-start", padding: "2px 10px", "border-radius": "999px", background: `${c}33`, color: c, "font-size": "13px", "font-weight": "700" }, textOf(node.text, 60));
    }
    case "image": {
      if (!isEffectImage(node.src)) return null;
      const img = el("img", { width: `${numIn(node.width, 8, 1920, 64)}px`, height: `${numIn(node.height, 8, 1080, 64)}px`, "object-fit": "contain" }) as HTMLImageElement;
      img.alt = "";
      img.src = node.src;
      return img;
    }
    case "progress": {
      const track = el("div", { height: "10px", "border-radius": "5px", background: "rgba(255,255,255,0.15)", overflow: "hidden" });
      track.append(el("div", { height: "100%", width: `${numIn(node.value, 0, 1, 0) * 100}%`, background: colour(TONES.accent) }));
      return track;
    }
    case "divider":
      return el("div", { height: "1px", background: "rgba(255,255,255,0.18)" });
    case "spacer":
      return el("div", { height: `${numIn(node.size, 0, 200, 8)}px`, "flex-shrink": "0" });
    case "table": {
      const table = el("table", { "border-collapse": "collapse", "font-size": "14px", width: "100%" });
      const rows = Array.isArray(node.rows) ? node.rows.slice(0, 30) : [];
      const head = Array.isArray(node.columns) ? node.columns.slice(0, 8) : [];
      if (head.length) {
        const tr = el("tr");
        for (const h of head) tr.append(el("th", { "text-align": "left", padding: "4px 8px", opacity: "0.7" }, textOf(h, 60)));
        table.append(tr);
      }
      for (const r of rows) {
        const tr = el("tr");
        for (const cell of Array.isArray(r) ? r.slice(0, 8) : []) tr.append(el("td", { padding: "4px 8px" }, textOf(cell, 200)));
        table.append(tr);
      }
      return table;
    }
    default:
      return null;
  }
}

class DrawView implements EffectView {
  readonly element = el("div", { position: "absolute", "box-sizing": "border-box", padding: "20px", background: "rgba(10,14,28,0.92)", "border-radius": "14px", color: "#FFFFFF", "font-family": '"DejaVu Sans", system-ui, sans-serif' });
  constructor(private readonly fx: Fx<"draw">) {
    const tree = treeNode(fx.tree, 1);
    if (tree) this.element.append(tree);
  }
  update(f: FrameInput): boolean {
    const width = this.fx.width ?? Math.min(560, f.stage.width * 0.4);
    const e = this.element.style;
    e.width = `${width}px`;
    e.left = `${this.fx.x * f.stage.width}px`;
    e.top = `${this.fx.y * f.stage.height}px`;
    e.transform = "translate(-50%, -50%)";
    return false;
  }
  destroy(): void {
    this.element.remove();
  }
}

// ---- canvas: a plugin's drawing operations ----

const opColour = (v: unknown) => (typeof v === "string" && HEX6.test(v) ? v : "#FFFFFF");
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function runOps(g: CanvasRenderingContext2D, ops: unknown[], redraw: () => void): void {
  for (const op of ops) {
    if (!Array.isArray(op) || typeof op[0] !== "string") continue;
    const [name, ...a] = op;
    switch (name) {
      case "clear":
        g.clearRect(0, 0, g.canvas.width, g.canvas.height);
        if (a[0] !== undefined) {
          g.fillStyle = opColour(a[0]);
          g.fillRect(0, 0, g.canvas.width, g.canvas.height);
        }
        break;
      case "rect":
        if (!a.slice(0, 4).every(isNum)) break;
        g.fillStyle = opColour(a[4]);
        g.fillRect(a[0], a[1], a[2], a[3]);
        break;
      case "circle":
        if (!a.slice(0, 3).every(isNum) || a[2] < 0) break;
        g.fillStyle = opColour(a[3]);
        g.beginPath();
        g.arc(a[0], a[1], a[2], 0, Math.PI * 2);
        g.fill();
        break;
      case "line":
        if (!a.slice(0, 4).every(isNum)) break;
        g.strokeStyle = opColour(a[4]);
        g.lineWidth = numIn(a[5], 1, 40, 1);
        g.beginPath();
        g.moveTo(a[0], a[1]);
        g.lineTo(a[2], a[3]);
        g.stroke();
        break;
      case "text":
        if (!isNum(a[0]) || !isNum(a[1]) || typeof a[2] !== "string") break;
        g.fillStyle = opColour(a[3]);
        g.font = `${numIn(a[4], 6, 200, 16)}px "DejaVu Sans", sans-serif`;
        g.textAlign = a[5] === "center" || a[5] === "right" ? a[5] : "left";
        g.textBaseline = "top";
        g.fillText(Array.from(a[2]).slice(0, 200).join(""), a[0], a[1]);
        break;
      case "image": {
        if (!isEffectImage(a[0]) || !a.slice(1, 5).every(isNum)) break;
        const img = picture(a[0], redraw);
        if (img) g.drawImage(img, a[1], a[2], a[3], a[4]);
        break;
      }
    }
  }
}

class CanvasView implements EffectView {
  readonly element = el("canvas", { position: "absolute" }) as HTMLCanvasElement;
  private drawn = false;
  constructor(private readonly fx: Fx<"canvas">, private readonly redraw: () => void) {
    this.element.width = Math.round(fx.width);
    this.element.height = Math.round(fx.height);
  }
  update(f: FrameInput): boolean {
    const x = Math.min(Math.max(0, f.stage.width - this.fx.width), Math.max(0, this.fx.x * f.stage.width - this.fx.width / 2));
    const y = Math.min(Math.max(0, f.stage.height - this.fx.height), Math.max(0, this.fx.y * f.stage.height - this.fx.height / 2));
    this.element.style.left = `${x}px`;
    this.element.style.top = `${y}px`;
    if (!this.drawn) {
      this.drawn = true;
      const g = this.element.getContext("2d");
      if (g) runOps(g, this.fx.ops, () => {
        this.drawn = false;
        this.redraw();
      });
    }
    return false;
  }
  destroy(): void {
    this.element.remove();
  }
}

// The view of one shown effect.
export function makeView(s: Shown, redraw: () => void): EffectView {
  let view: EffectView;
  switch (s.fx.kind) {
    case "confetti":
      view = new ConfettiView(s, s.fx);
      break;
    case "rain":
      view = new RainView(s, s.fx, redraw);
      break;
    case "lower_third":
      view = new LowerThirdView(s, s.fx);
      break;
    case "spawn":
      view = new SpawnView(s, s.fx);
      break;
    case "draw":
      view = new DrawView(s.fx);
      break;
    case "canvas":
      view = new CanvasView(s.fx, redraw);
      break;
  }
  view.element.dataset.effect = s.fx.kind;
  return view;
}
