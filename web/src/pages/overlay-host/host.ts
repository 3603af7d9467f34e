// The overlay host page: one published overlay drawn live from the overlay server's messages, with
// its effects on top, its alert queue, sounds and timers, and a plain message when there is
// nothing to show. It never calls the app; everything arrives over the WebSocket.
import {
  OverlayRenderer, animationsOf, buildRenderData, currentValue, needsFrames, timelineTime,
  type LiveValues, type OverlayDocument, type Quality, type RenderData,
} from "../../overlay";
import { AlertQueue, alertRules } from "./alert-queue";
import { PERF_LEVELS, readMessage, type HostState, type Message, type Perf } from "./checks";
import { Connection, socketAddress, type OpenSocket } from "./connection";
import { PieceSurface, makeView, type EffectView, type FrameInput } from "./effect-views";
import { EffectList } from "./effects";
import { SoundPlayer, SoundTriggers } from "./sounds";
import { strings } from "./strings";

export const MESSAGE_DELAY_MS = 1500;
export const PRESS_FRAMES_MS = 12_000;
export const CHAT_ENTRANCE_MS = 420 + 120;
const TICK_MS = 250;

export interface HostOptions {
  token: string;
  // Inside OBS, or with bg=none: transparent, full size, no messages.
  preview: boolean;
  origin: string;
  location: { protocol: string; host: string };
  openSocket?: OpenSocket;
}

// The address parameters: the token and whether the page previews.
export function readAddress(search: string, inObs: boolean): { token: string; preview: boolean } {
  const q = new URLSearchParams(search);
  return { token: q.get("t") ?? "", preview: !inObs && q.get("bg") !== "none" };
}

const json = (v: unknown) => JSON.stringify(v ?? null);

// The new state with the parts that did not change kept as they were, so caches keyed by them
// hold and their animations do not start over.
export function mergeState(old: HostState | null, next: HostState): HostState {
  if (!old) return next;
  const merged: HostState = { ...next };
  if (json(old.doc) === json(next.doc)) merged.doc = old.doc;
  if (json(old.values) === json(next.values)) merged.values = old.values;
  if (json(old.images) === json(next.images)) merged.images = old.images;
  if (old.sounds && json(old.sounds) === json(next.sounds)) merged.sounds = old.sounds;
  if (old.perf && json(old.perf) === json(next.perf)) merged.perf = old.perf;
  return merged;
}

// Whether a press of a button setting shows on the document: alert layers, or layers started by a
// button that move or emit particles.
export function reactsToButtons(doc: OverlayDocument): boolean {
  return doc.layers.some((l) => l.type === "alert" || (l.playback?.startOn !== undefined && (animationsOf(l, doc).length > 0 || l.type === "particles")));
}

function buttonValues(state: HostState): string {
  return json(state.doc.vars.filter((v) => v.type === "button").map((v) => currentValue(v, state.values) ?? null));
}

function el(tag: string, style: Record<string, string>, text?: string): HTMLElement {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(style)) e.style.setProperty(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

export class OverlayHost {
  private state: HostState | null = null;
  private live: LiveValues | null = null;
  private gone = false;
  private readonly openedAt = Date.now();
  private lastPressMs = -Infinity;
  private chatSeen = new Map<string, number>();
  private chatEnteringUntil = -Infinity;
  private liveSeen = false;

  private readonly queue = new AlertQueue();
  private readonly effects = new EffectList();
  private readonly views = new Map<number, EffectView>();
  private readonly pieces = new PieceSurface();
  private readonly triggers = new SoundTriggers();
  private readonly player = new SoundPlayer();

  private readonly frame: HTMLElement;
  private readonly fxLayer: HTMLElement;
  private readonly message: HTMLElement;
  private renderer: OverlayRenderer;
  private rendererRatio: number;
  private connection: Connection | null = null;

  private frameRequested = false;
  private tickTimer: ReturnType<typeof setTimeout> | null = null;
  private lastDrawMs = -Infinity;
  private firstFrameSeen = new Set<number>();
  private wakeAt: number | null = null;

  constructor(root: HTMLElement, private readonly o: HostOptions) {
    document.documentElement.style.background = o.preview ? "repeating-conic-gradient(#1f2738 0% 25%, #151b29 0% 50%) 0 0 / 56px 56px" : "transparent";
    document.body.style.background = "transparent";
    this.frame = el("div", { position: "absolute", left: "0", top: "0", "transform-origin": "0 0" });
    this.fxLayer = el("div", { position: "absolute", left: "0", top: "0", overflow: "hidden", "pointer-events": "none" });
    this.fxLayer.dataset.effects = "";
    this.fxLayer.append(this.pieces.canvas);
    this.rendererRatio = this.pixelRatio(PERF_LEVELS.balanced);
    this.renderer = new OverlayRenderer(this.frame, { pixelRatio: this.rendererRatio, onPicture: () => this.requestDraw() });
    this.frame.append(this.fxLayer);
    this.message = el("div", {
      position: "absolute", inset: "0", display: "none", "align-items": "center", "justify-content": "center", padding: "32px",
      "font-family": '"DejaVu Sans", system-ui, sans-serif', color: "#E5E7EB", "text-align": "center",
    });
    this.message.dataset.message = "";
    root.append(this.frame, this.message);
    if (o.preview) root.append(el("div", { position: "fixed", left: "12px", bottom: "10px", font: '12px "DejaVu Sans", sans-serif', color: "rgba(229,231,235,0.7)" }, strings.preview));
    addEventListener("resize", () => this.requestDraw());
  }

  start(): void {
    setTimeout(() => this.showMessage(), MESSAGE_DELAY_MS);
    if (!this.o.token) return;
    this.connection = new Connection(socketAddress(this.o.location, this.o.token), (text) => this.receive(text), this.o.openSocket);
    this.connection.start();
    addEventListener("pagehide", () => this.connection?.stop());
  }

  receive(text: string): void {
    const m = readMessage(text, this.o.origin);
    if (m) this.handle(m);
  }

  handle(m: Message): void {
    const now = Date.now();
    switch (m.type) {
      case "gone":
        this.state = null;
        this.gone = true;
        break;
      case "state": {
        const next = m.state;
        if (next && this.state && reactsToButtons(next.doc) && buttonValues(next) !== buttonValues(this.state)) this.lastPressMs = now;
        this.state = next ? mergeState(this.state, next) : null;
        this.gone = false;
        if (m.live) this.takeLive(m.live, now);
        break;
      }
      case "live":
        if (m.live) this.takeLive(m.live, now);
        break;
      case "fx":
        this.effects.add(m.fx, now);
        break;
    }
    this.showMessage();
    this.requestDraw();
  }

  private takeLive(live: LiveValues, now: number): void {
    const clock = this.clockMs(now);
    let entering = false;
    for (const line of live.chat) {
      if (line.id === undefined) continue;
      let at = this.chatSeen.get(line.id);
      if (at === undefined) {
        at = this.liveSeen ? Math.max(1, clock) : 0;
        this.chatSeen.set(line.id, at);
        if (at > 0) entering = true;
      }
      line.arrivedMs = at;
    }
    // Only the ids still shown are remembered.
    const ids = new Set(live.chat.map((l) => l.id));
    for (const id of this.chatSeen.keys()) if (!ids.has(id)) this.chatSeen.delete(id);
    if (entering) this.chatEnteringUntil = now + CHAT_ENTRANCE_MS;
    this.liveSeen = true;
    this.live = live;
    this.queue.feed(live.events, now, this.state ? alertRules(this.state.doc).mode : "sequential");
  }

  private clockMs(now: number): number {
    return now - (this.state?.since ?? this.openedAt);
  }

  private perf(): Perf {
    return this.state?.perf ?? PERF_LEVELS.balanced;
  }

  private pixelRatio(perf: Perf): number {
    const r = (globalThis.devicePixelRatio || 1) * (perf.level === "saver" ? 0.6 : 1);
    return Math.min(2, Math.max(0.25, r));
  }

  private showMessage(): void {
    const show = this.o.preview && !this.state && Date.now() - this.openedAt >= MESSAGE_DELAY_MS;
    if (!show) {
      this.message.style.display = "none";
      return;
    }
    const m = !this.o.token ? strings.noCode : this.gone ? strings.stopped : strings.waiting;
    const card = el("div", { "max-width": "560px", background: "rgba(10,14,28,0.9)", "border-radius": "16px", padding: "28px 32px" });
    card.append(el("h1", { margin: "0 0 10px", "font-size": "22px", "font-weight": "700" }, m.title), el("p", { margin: "0", "font-size": "15px", "line-height": "1.5", opacity: "0.85" }, m.text));
    this.message.replaceChildren(card);
    this.message.style.display = "flex";
  }

  // ---- drawing ----

  requestDraw(): void {
    if (this.frameRequested) return;
    this.frameRequested = true;
    requestAnimationFrame((t) => this.onFrame(t));
  }

  private onFrame(rafTime: number): void {
    this.frameRequested = false;
    const perf = this.perf();
    // At most the state's frame rate; a frame that comes early waits for the next one.
    if (rafTime - this.lastDrawMs < 1000 / perf.fps - 2) {
      this.requestDraw();
      return;
    }
    this.lastDrawMs = rafTime;
    let need: "frames" | "ticks" | "none";
    try {
      need = this.draw(rafTime);
    } catch (error) {
      // A frame that fails never ends the loop: effects, alerts and sounds go on next frame.
      this.report(error);
      need = "frames";
    }
    if (this.tickTimer !== null) clearTimeout(this.tickTimer);
    this.tickTimer = null;
    if (need === "frames") this.requestDraw();
    else if (need === "ticks" || this.wakeAt !== null) {
      const wait = Math.min(need === "ticks" ? TICK_MS : Infinity, this.wakeAt === null ? Infinity : Math.max(0, this.wakeAt - Date.now()));
      this.tickTimer = setTimeout(() => this.requestDraw(), wait);
    }
  }

  private draw(rafTime: number): "frames" | "ticks" | "none" {
    const now = Date.now();
    const perf = this.perf();
    const quality: Quality = perf.quality;
    const ratio = this.pixelRatio(perf);
    if (ratio !== this.rendererRatio) {
      this.rendererRatio = ratio;
      this.renderer.destroy();
      this.renderer = new OverlayRenderer(this.frame, { pixelRatio: ratio, onPicture: () => this.requestDraw() });
      this.frame.prepend(this.renderer.stage);
    }
    const state = this.state;
    const stage = state ? state.doc.canvas : { width: innerWidth, height: innerHeight };
    this.place(stage);
    let need: "frames" | "ticks" | "none" = "none";
    if (state) {
      const { durationMs } = alertRules(state.doc);
      this.queue.tick(now, durationMs);
      const clockMs = this.clockMs(now);
      const sincePress: Record<string, number> = {};
      for (const v of state.doc.vars) {
        const at = v.type === "button" ? currentValue(v, state.values) : undefined;
        if (typeof at === "number") sincePress[v.key] = Math.max(0, now - at);
      }
      const times = { timeMs: timelineTime(state.doc, clockMs), clockMs, sincePress };
      const data = this.renderData(state, this.queue.shown(now));
      this.renderer.stage.style.display = "";
      this.guarded(() => this.renderer.render({ doc: state.doc, times, data, quality }));
      this.guarded(() => this.playSounds(state, data, times, now));
      const doc = needsFrames(state.doc, quality);
      if (doc === "frames" || this.queue.busy || now - this.lastPressMs < PRESS_FRAMES_MS || now < this.chatEnteringUntil) need = "frames";
      else if (doc === "ticks") need = "ticks";
    } else {
      this.renderer.stage.style.display = "none";
    }
    if (this.guarded(() => this.drawEffects(now, stage, quality, ratio, rafTime)) !== false) need = "frames";
    return need;
  }

  // Runs one part of a frame; a part that throws is reported and the frame's other parts still run.
  // Answers undefined when it threw.
  private guarded<T>(part: () => T): T | undefined {
    try {
      return part();
    } catch (error) {
      this.report(error);
      return undefined;
    }
  }

  private reported = new Set<string>();
  // Each distinct failure is written to the console once, so a failing layer cannot flood it.
  private report(error: unknown): void {
    const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    if (this.reported.has(text) || this.reported.size >= 20) return;
    this.reported.add(text);
    console.warn("overlay frame:", text);
  }

  // The render data changes only with the settings, pictures or live values; between those the
  // same maps are handed over, so the renderer's caches hold and unchanged layers are not redrawn.
  private dataFor: { vars: unknown; values: unknown; images: unknown; live: unknown; data: RenderData } | null = null;
  private renderData(state: HostState, alert: RenderData["alert"]): RenderData {
    const d = this.dataFor;
    let base: RenderData;
    if (d && d.vars === state.doc.vars && d.values === state.values && d.images === state.images && d.live === this.live) base = d.data;
    else {
      base = buildRenderData({ vars: state.doc.vars, values: state.values, images: state.images, live: this.live, alert: null });
      this.dataFor = { vars: state.doc.vars, values: state.values, images: state.images, live: this.live, data: base };
    }
    return alert === null && base.alert === null ? base : { ...base, alert };
  }

  // Scales the stage down (never up) to the window in preview; full size from the top left else.
  private place(stage: { width: number; height: number }): void {
    this.fxLayer.style.width = `${stage.width}px`;
    this.fxLayer.style.height = `${stage.height}px`;
    if (!this.o.preview) {
      this.frame.style.transform = "";
      return;
    }
    const scale = Math.min(1, innerWidth / stage.width, innerHeight / stage.height);
    const x = (innerWidth - stage.width * scale) / 2, y = (innerHeight - stage.height * scale) / 2;
    this.frame.style.transform = `translate(${x}px, ${y}px) scale(${scale})`;
  }

  private playSounds(state: HostState, data: RenderData, times: { timeMs: number; clockMs: number; sincePress: Record<string, number> }, now: number): void {
    const keys = this.triggers.check({ doc: state.doc, values: state.values, since: state.since, data, times, alert: this.queue.currentStart, nowMs: now });
    for (const k of keys) {
      const s = state.sounds?.[k];
      if (s) this.player.play(s);
    }
  }

  // Draws the shown effects; answers whether any still moves.
  private drawEffects(now: number, stage: { width: number; height: number }, quality: Quality, ratio: number, rafTime: number): boolean {
    this.effects.expire(now);
    const alive = new Set(this.effects.shown.map((s) => s.id));
    for (const [id, view] of this.views) {
      if (alive.has(id)) continue;
      view.destroy();
      this.views.delete(id);
      this.firstFrameSeen.delete(id);
    }
    let g: CanvasRenderingContext2D | null | undefined;
    const surface = () => {
      if (g === undefined) g = this.pieces.begin(stage, ratio);
      return g ? { g, ratio } : null;
    };
    // The shared surface is cleared even when no piece effect is left.
    if (this.effects.shown.every((s) => s.fx.kind !== "confetti" && s.fx.kind !== "rain")) surface();
    const f: FrameInput = { nowMs: now, surface, stage, live: this.live, quality };
    let moving = false;
    for (const s of this.effects.shown) {
      let view = this.views.get(s.id);
      if (!view) {
        view = makeView(s, () => this.requestDraw());
        this.views.set(s.id, view);
        this.fxLayer.append(view.element);
      }
      if (view.update(f)) moving = true;
      if (!this.firstFrameSeen.has(s.id)) {
        this.firstFrameSeen.add(s.id);
        // When each effect first reached the screen, for anyone measuring the page.
        dispatchEvent(new CustomEvent("hx-effect-frame", { detail: { kind: s.fx.kind, at: performance.timeOrigin + rafTime } }));
      }
    }
    // Still effects wait for their end without drawing in between.
    const ends = this.effects.shown.map((s) => s.endMs).filter((e): e is number => e !== null);
    this.wakeAt = ends.length > 0 ? Math.min(...ends) : null;
    return moving;
  }
}
