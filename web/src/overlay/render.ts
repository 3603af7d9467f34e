// The overlay renderer: draws one document for a moment the caller gives, into a stage element
// of the document's canvas size. It walks the layers in order (groups hold their children), poses
// each from its animations or the current alert, applies looks and filters and draws it by type.
// It holds no clock; between calls it only touches what changed, so drawing the same moment twice
// writes nothing to the page.
import { alertPose, type Entrance } from "./alerts";
import { cssColour } from "./colour";
import { isShown, resolveBindings, type RenderData } from "./data";
import { particleSurface, type Animation, type Layer, type Look, type OverlayDocument } from "./document";
import {
  alertFor, alertSignature, chatSignature, drawAlert, drawChat, drawEventList, drawGoal, drawImage, drawLabel, drawShape, drawText, drawTimer,
  el, imageSignature, paintCss, shadowCss, textSignature, timerElapsed, type DrawContext, type Quality,
} from "./draw";
import { animationsOf, layerTime, neutralPose, sampledPose, type Pose, type Times } from "./motion";
import { STILL_PARTICLE_MS, drawParticles, particlesAt, type ParticleProps } from "./particles";
import { PictureCache, pictureAddress, type PictureContext } from "./pictures";

export type { Quality } from "./draw";
export type { Times } from "./motion";

export interface RenderOptions {
  // Editor previews load service assets that the state does not carry from this address.
  assetBase?: string;
  // The overlay host page draws particle layers on surfaces of its own and turns this off.
  drawParticles?: boolean;
  pixelRatio?: number;
  // Called when a picture that particles use has loaded, so the caller can draw again.
  onPicture?: () => void;
  // The editor's hand-set pose per layer id, for "manual" animations.
  editorPoses?: Record<string, Partial<Pose>>;
  // Told when a layer could not be drawn this frame; the other layers are drawn all the same.
  onLayerError?: (layerId: string, error: unknown) => void;
}

export interface RenderInput {
  doc: OverlayDocument;
  times: Times;
  data: RenderData;
  quality: Quality;
}

interface View {
  outer: HTMLElement;
  box: HTMLElement;
  body?: HTMLElement;
  canvas?: HTMLCanvasElement;
  written: Map<string, string>;
  sig: string;
}

// Writes a style property only when its value changed since the last frame.
function put(view: View, el: HTMLElement, key: string, value: string): void {
  const slot = el === view.outer ? key : `${key}@${el === view.box ? "box" : "body"}`;
  if (view.written.get(slot) === value) return;
  view.written.set(slot, value);
  el.style.setProperty(key, value);
}

const LOOK_DEFAULTS: Record<Look["kind"], { strength: number; speed: number }> = {
  neon: { strength: 0.6, speed: 1 }, holo: { strength: 0.6, speed: 1 }, glitch: { strength: 0.5, speed: 1 }, tilt: { strength: 0.5, speed: 1 }, float: { strength: 0.5, speed: 1 },
};
export const LOOK_LABELS: Record<Look["kind"], string> = { neon: "Neon", holo: "Hologram", glitch: "Glitch", tilt: "3D tilt", float: "Drift" };

function lookEffect(look: Look, seconds: number, effects: Quality["effects"]): { transform: string; filter: string } {
  const s = look.strength ?? LOOK_DEFAULTS[look.kind].strength;
  const t = seconds * (look.speed ?? LOOK_DEFAULTS[look.kind].speed);
  switch (look.kind) {
    case "neon": {
      if (effects === "minimal") return { transform: "", filter: "" };
      const colour = cssColour(look.color ?? "#a06bff");
      const breathe = 0.7 + 0.3 * Math.sin(Math.PI * t);
      const wide = `drop-shadow(0 0 ${((4 + 16 * s) * breathe).toFixed(2)}px ${colour})`;
      const near = `drop-shadow(0 0 ${((1 + 5 * s) * breathe).toFixed(2)}px ${colour})`;
      return { transform: "", filter: effects === "lite" ? wide : `${near} ${wide}` };
    }
    case "holo":
      return { transform: "", filter: `hue-rotate(${((t * 90) % 360).toFixed(1)}deg) saturate(${(1 + 0.6 * s).toFixed(3)})` };
    case "glitch": {
      const phase = t % 3.2;
      if (phase >= 0.22) return { transform: "", filter: "" };
      const d = (2 + 8 * s) * Math.sin(phase * 70);
      return {
        transform: `translateX(${(d * 0.4).toFixed(2)}px)`,
        filter: `drop-shadow(${d.toFixed(2)}px 0 0 rgba(255,0,80,0.75)) drop-shadow(${(-d).toFixed(2)}px 0 0 rgba(0,230,255,0.75))`,
      };
    }
    case "tilt":
      return { transform: `perspective(900px) rotateX(${(Math.sin(t * 0.9) * 8 * s).toFixed(3)}deg) rotateY(${(Math.cos(t * 0.7) * 14 * s).toFixed(3)}deg)`, filter: "" };
    case "float":
      return { transform: `translateY(${(Math.sin(t * 1.6) * 12 * s).toFixed(3)}px)`, filter: "" };
  }
}

function transformOf(layer: Layer, pose: Pose, look: string): string {
  const f = layer.frame;
  const sx = pose.scale * pose.scaleX * (f.flipX ? -1 : 1);
  const sy = pose.scale * pose.scaleY * (f.flipY ? -1 : 1);
  const r = (n: number) => +n.toFixed(4);
  return `translate(${r(pose.x)}px, ${r(pose.y)}px) rotate(${r(f.rotation + pose.rotate)}deg) skew(${r((f.skewX ?? 0) + pose.skewX)}deg, ${r((f.skewY ?? 0) + pose.skewY)}deg) scale(${r(sx)}, ${r(sy)}) ${look}`.trim();
}

function filterOf(layer: Layer, pose: Pose, effects: Quality["effects"], look: string): string {
  const fx = layer.fx ?? {};
  const parts: string[] = [];
  let blur = (fx.blur ?? 0) + pose.blur;
  if (effects === "lite") blur = Math.min(4, blur);
  if (effects === "minimal") blur = 0;
  if (blur > 0) parts.push(`blur(${+blur.toFixed(3)}px)`);
  const brightness = (fx.brightness ?? 1) * pose.brightness;
  if (brightness !== 1) parts.push(`brightness(${+brightness.toFixed(4)})`);
  if (fx.contrast !== undefined) parts.push(`contrast(${fx.contrast})`);
  if (fx.saturate !== undefined) parts.push(`saturate(${fx.saturate})`);
  if (fx.hueRotate !== undefined) parts.push(`hue-rotate(${fx.hueRotate}deg)`);
  if (fx.grayscale !== undefined) parts.push(`grayscale(${fx.grayscale})`);
  if (fx.shadow && effects !== "minimal") parts.push(`drop-shadow(${shadowCss(fx.shadow)})`);
  if (look) parts.push(look);
  return parts.join(" ") || "none";
}

// Particle pictures, shared by every renderer of the page.
const pictures = new PictureCache();
const MAX_SURFACE = 4096;

export class OverlayRenderer {
  readonly stage: HTMLElement;
  private readonly backdrop: HTMLElement;
  private readonly layerRoot: HTMLElement;
  private views = new Map<string, View>();
  private structure = "";
  private backgroundKey = "";
  private size = "";
  private readonly options: RenderOptions;

  constructor(host: HTMLElement, options: RenderOptions = {}) {
    this.options = options;
    this.stage = el("div", { position: "relative", overflow: "hidden", "transform-origin": "0 0" }, undefined, "hx-stage");
    this.backdrop = el("div", { position: "absolute", inset: "0" });
    this.layerRoot = el("div", { position: "absolute", inset: "0" });
    this.stage.append(this.backdrop, this.layerRoot);
    host.append(this.stage);
  }

  destroy(): void {
    this.stage.remove();
    this.views.clear();
  }

  render(input: RenderInput): void {
    const doc = resolveBindings(input.doc, input.data);
    const ctx: PictureContext = { images: input.data.images, assetBase: this.options.assetBase };
    const size = `${doc.canvas.width}x${doc.canvas.height}`;
    if (size !== this.size) {
      this.size = size;
      this.stage.style.width = `${doc.canvas.width}px`;
      this.stage.style.height = `${doc.canvas.height}px`;
    }
    this.drawBackground(doc, ctx, input.quality);
    this.build(doc);
    for (const layer of doc.layers) {
      const view = this.views.get(layer.id)!;
      try {
        this.update(view, layer, doc, input, ctx);
      } catch (error) {
        // One layer that cannot be drawn never keeps the layers after it off the stage.
        view.sig = "";
        put(view, view.outer, "display", "none");
        this.options.onLayerError?.(layer.id, error);
      }
    }
  }

  private drawBackground(doc: OverlayDocument, ctx: PictureContext, quality: Quality): void {
    const bg = doc.background;
    const src = bg?.kind === "image" ? pictureAddress(bg.source, ctx) : null;
    const key = JSON.stringify([bg ?? null, src, quality.effects]);
    if (key === this.backgroundKey) return;
    this.backgroundKey = key;
    this.backdrop.style.background = "";
    this.backdrop.replaceChildren();
    if (!bg) return;
    if (bg.kind === "image") {
      if (!src) return;
      const img = el("img", { width: "100%", height: "100%", "object-fit": bg.fit, display: "block" }) as HTMLImageElement;
      img.alt = "";
      img.src = src;
      this.backdrop.append(img);
    } else {
      this.backdrop.style.background = paintCss(bg);
    }
  }

  // Makes the layer elements when the layers or their grouping changed.
  private build(doc: OverlayDocument): void {
    const structure = doc.layers.map((l) => `${l.id}:${l.type}:${l.groupId ?? ""}`).join("|");
    if (structure === this.structure) return;
    this.structure = structure;
    this.views.clear();
    this.layerRoot.replaceChildren();
    const byId = new Map(doc.layers.map((l) => [l.id, l]));
    for (const layer of doc.layers) {
      // Layers that move every frame get a compositor layer of their own, so a move does not
      // paint the layers around them again.
      const moves = (layer.animations?.length ?? 0) > 0 || layer.animation !== undefined || layer.look !== undefined || layer.type === "alert";
      const outer = el("div", { position: "absolute", "will-change": moves ? "transform, opacity" : undefined }, undefined, `hx-layer hx-${layer.type}`);
      outer.dataset.layer = layer.id;
      const box = el("div", { position: "absolute", inset: "0" });
      outer.append(box);
      const view: View = { outer, box, written: new Map(), sig: "" };
      if (layer.type === "group") {
        view.body = el("div", { position: "absolute", left: "0", top: "0", "transform-origin": "0 0" });
        box.append(view.body);
      }
      if (layer.type === "particles") {
        view.canvas = el("canvas", { position: "absolute", left: "0", top: "0" }) as HTMLCanvasElement;
        box.append(view.canvas);
      }
      this.views.set(layer.id, view);
    }
    for (const layer of doc.layers) {
      const parent = layer.groupId !== undefined ? byId.get(layer.groupId) : undefined;
      const into = parent?.type === "group" ? this.views.get(parent.id)!.body! : this.layerRoot;
      into.append(this.views.get(layer.id)!.outer);
    }
  }

  private update(view: View, layer: Layer, doc: OverlayDocument, input: RenderInput, ctx: PictureContext): void {
    const { data, quality, times } = input;
    const alert = layer.type === "alert" ? alertFor(layer, data, times.clockMs, times.timeMs === null) : null;
    if (!isShown(layer, data) || (layer.type === "alert" && !alert)) {
      put(view, view.outer, "display", "none");
      return;
    }
    const animations: Animation[] = animationsOf(layer, doc);
    const lt = layerTime(layer, animations, times);
    let pose: Pose | null;
    if (alert) {
      const D = layer.props.durationMs as number;
      const hold = !!layer.playback && !layer.playback.loop;
      if (animations.length > 0) pose = alert.n >= 0 && alert.n < D ? sampledPose(animations, alert.n, hold) : null;
      else pose = alertPose(alert.n, D, ((layer.props.entrance as Entrance | undefined) ?? "pop"), layer.frame);
    } else if (quality.still || lt.t === null) {
      pose = neutralPose();
    } else {
      pose = sampledPose(animations, lt.t, lt.hold, this.options.editorPoses?.[layer.id]);
    }
    if (!pose) {
      put(view, view.outer, "display", "none");
      return;
    }
    put(view, view.outer, "display", "block");
    const f = layer.frame;
    put(view, view.outer, "left", `${f.x}px`);
    put(view, view.outer, "top", `${f.y}px`);
    put(view, view.outer, "width", `${f.w}px`);
    put(view, view.outer, "height", `${f.h}px`);
    const lookSeconds = quality.still || times.timeMs === null ? 0 : times.clockMs / 1000;
    const look = layer.look ? lookEffect(layer.look, lookSeconds, quality.effects) : { transform: "", filter: "" };
    put(view, view.outer, "transform", transformOf(layer, pose, look.transform));
    put(view, view.outer, "opacity", String(+(layer.opacity * pose.opacity).toFixed(4)));
    put(view, view.outer, "filter", filterOf(layer, pose, quality.effects, look.filter));
    put(view, view.outer, "mix-blend-mode", layer.blend && layer.blend !== "normal" ? layer.blend : "normal");
    const backdrop = layer.fx?.backdropBlur && quality.effects === "full" ? `blur(${layer.fx.backdropBlur}px)` : "none";
    put(view, view.outer, "backdrop-filter", backdrop);
    const reveal = pose.reveal;
    put(view, view.box, "clip-path", layer.type !== "text" && reveal < 1 ? `inset(0 ${+((1 - reveal) * 100).toFixed(3)}% 0 0)` : "none");
    if (view.body) put(view, view.body, "transform", `scale(${(layer.props.scale as number | undefined) ?? 1})`);
    const c: DrawContext = { data, quality, pictures: ctx, clockMs: times.clockMs, reveal };
    this.content(view, layer, doc.canvas, c, lt, alert, times);
  }

  private content(view: View, layer: Layer, canvas: OverlayDocument["canvas"], c: DrawContext, lt: ReturnType<typeof layerTime>, alert: ReturnType<typeof alertFor>, times: Times): void {
    const p = layer.props;
    // Every drawer depends on the props; bindings give new props only when a bound value changed.
    const draw = (sig: string, paint: () => void) => {
      const full = `${propsKey(p)}\u0001${sig}`;
      if (view.sig === full) return;
      view.sig = full;
      paint();
    };
    switch (layer.type) {
      case "text":
        return draw(textSignature(layer, c), () => drawText(view.box, layer, c));
      case "image":
        return draw(imageSignature(layer, c), () => drawImage(view.box, layer, c));
      case "shape":
        return draw(`${layer.frame.w}x${layer.frame.h}|${c.quality.effects}`, () => drawShape(view.box, layer, c));
      case "chat":
        return draw(chatSignature(layer, c), () => drawChat(view.box, layer, c));
      case "alert":
        return draw(alertSignature(alert!) + `|${layer.frame.w}x${layer.frame.h}|${c.quality.effects}`, () => drawAlert(view.box, layer, c, alert!));
      case "goal":
        return draw(`${dataKey(c.data)}|${layer.frame.h}`, () => drawGoal(view.box, layer, c));
      case "eventlist":
        return draw(`${c.data.live}|${c.data.events.map((e) => e.id).join(",")}`, () => drawEventList(view.box, layer, c));
      case "label":
        return draw(dataKey(c.data), () => drawLabel(view.box, layer, c));
      case "timer": {
        const elapsed = timerElapsed(layer, lt, times);
        return draw(`${Math.floor(Math.max(0, elapsed) / 1000)}|${layer.frame.w}x${layer.frame.h}`, () => drawTimer(view.box, layer, elapsed));
      }
      case "particles": {
        if (this.options.drawParticles === false) return;
        const time = lt.waiting ? null : c.quality.still || times.timeMs === null ? STILL_PARTICLE_MS : lt.elapsed;
        const f = layer.frame;
        return draw(`${time}|${c.quality.particles}|${f.x},${f.y},${f.w},${f.h}|${canvas.width}x${canvas.height}|${this.loaded}`, () => this.drawParticleLayer(view, layer, canvas, c, time));
      }
      case "group":
        return;
    }
  }

  private loaded = 0;

  // Particles fly out of their frame: the surface covers the stage and the frame together.
  private drawParticleLayer(view: View, layer: Layer, canvasSize: OverlayDocument["canvas"], c: DrawContext, time: number | null): void {
    const canvas = view.canvas!;
    const { x, y, w, h } = layer.frame;
    const { left, top, width, height } = particleSurface(layer.frame, canvasSize);
    let ratio = Math.min(2, Math.max(0.25, this.options.pixelRatio ?? (globalThis.devicePixelRatio || 1)));
    // Keeps one surface within what a browser source can hold.
    ratio = Math.min(ratio, MAX_SURFACE / Math.max(width, height));
    const cw = Math.max(1, Math.round(width * ratio));
    const ch = Math.max(1, Math.round(height * ratio));
    const place = `${left - x}px|${top - y}px|${width}|${height}`;
    if (canvas.width !== cw || canvas.height !== ch || canvas.dataset.place !== place) {
      canvas.width = cw;
      canvas.height = ch;
      canvas.dataset.place = place;
      Object.assign(canvas.style, { left: `${left - x}px`, top: `${top - y}px`, width: `${width}px`, height: `${height}px` });
    }
    const g = canvas.getContext("2d");
    if (!g) return;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, cw, ch);
    if (time === null) return;
    g.setTransform(ratio, 0, 0, ratio, (x - left) * ratio, (y - top) * ratio);
    const p = layer.props as unknown as ParticleProps;
    const images = (p.images as Parameters<typeof pictureAddress>[0][]).map((s) => this.picture(pictureAddress(s, c.pictures)));
    drawParticles(g, p, particlesAt(p, time, w, h, c.quality.particles), images);
  }

  private readonly pictureLoaded = () => {
    this.loaded++;
    this.options.onPicture?.();
  };

  private picture(src: string | null): HTMLImageElement | null {
    return src ? pictures.get(src, this.pictureLoaded) : null;
  }
}

const propsKeys = new WeakMap<object, string>();
let propsCount = 0;
// An id per props object: a layer's props are a new object only when the document or a bound
// value changed.
function propsKey(p: object): string {
  let key = propsKeys.get(p);
  if (!key) propsKeys.set(p, (key = String(++propsCount)));
  return key;
}

const dataKeys = new WeakMap<RenderData["vars"], string>();
// The texts of the render data as one key, for the layers that show several of them.
function dataKey(data: RenderData): string {
  let key = dataKeys.get(data.vars);
  if (key === undefined) dataKeys.set(data.vars, (key = `${data.live}\u0002${[...data.vars.values()].join("\u0002")}`));
  return key;
}

export type FrameNeed = "frames" | "ticks" | "none";

// How often the document needs drawing: every frame, once a second for timers, or only on change.
export function needsFrames(doc: OverlayDocument, quality: Quality, particlesByRenderer = true): FrameNeed {
  let ticks = false;
  for (const layer of doc.layers) {
    if (!layer.visible) continue;
    if (layer.type === "particles" && particlesByRenderer) return "frames";
    const exempt = layer.type === "alert" || layer.playback?.startOn !== undefined;
    if (!exempt && !quality.still && ((layer.animations?.length ?? 0) > 0 || layer.animation || layer.look)) return "frames";
    if (layer.type === "timer") ticks = true;
  }
  return ticks ? "ticks" : "none";
}
