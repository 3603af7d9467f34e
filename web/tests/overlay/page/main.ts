// The renderer on a bare page, for the browser tests and the frame-time benchmark: the page keeps
// one renderer and draws whatever document, data and times the test hands it.
import { OverlayRenderer, buildRenderData, problemText, timelineTime, validateDocument, type CurrentAlert, type LiveValues, type Quality, type RenderOptions } from "../../../src/overlay";

interface Scene {
  doc: unknown;
  values?: Record<string, unknown>;
  images?: Record<string, string>;
  live?: LiveValues | null;
  alert?: CurrentAlert | null;
  timeMs: number | null;
  clockMs: number;
  sincePress?: Record<string, number>;
  quality?: Quality;
}

const root = document.getElementById("root")!;
let renderer: OverlayRenderer | null = null;

function start(options: RenderOptions = {}): void {
  renderer?.destroy();
  last = null;
  renderer = new OverlayRenderer(root, { pixelRatio: 1, ...options });
}

// Like the overlay host page, unchanged parts keep their identity from one frame to the next.
let last: { doc: string; checked: ReturnType<typeof validateDocument>; data: string; rendered?: ReturnType<typeof buildRenderData> } | null = null;

// Draws a scene and answers the problems of a refused document.
function render(scene: Scene): string[] {
  const docText = JSON.stringify(scene.doc);
  const checked = last?.doc === docText ? last.checked : validateDocument(scene.doc);
  if (!checked.ok) return checked.problems.map(problemText);
  if (!renderer) start();
  const dataText = JSON.stringify([scene.values, scene.images, scene.live, scene.alert]);
  const data = last?.doc === docText && last.data === dataText && last.rendered
    ? last.rendered
    : buildRenderData({ vars: checked.value.vars, values: scene.values ?? {}, images: scene.images, live: scene.live ?? null, alert: scene.alert ?? null });
  last = { doc: docText, checked, data: dataText, rendered: data };
  renderer!.render({
    doc: checked.value, data, quality: scene.quality ?? { effects: "full", particles: 1, still: false },
    times: { timeMs: scene.timeMs, clockMs: scene.clockMs, sincePress: scene.sincePress },
  });
  return [];
}

function load(src: string): Promise<HTMLImageElement> {
  return new Promise((done, fail) => {
    const img = new Image();
    img.onload = () => done(img);
    img.onerror = () => fail(new Error("a picture did not load"));
    img.src = src;
  });
}

// The share of pixels that differ by more than `tolerance` in any channel, between two PNGs.
async function difference(a: string, b: string, tolerance: number): Promise<number> {
  const [x, y] = await Promise.all([load(a), load(b)]);
  if (x.naturalWidth !== y.naturalWidth || x.naturalHeight !== y.naturalHeight) return 1;
  const pixels = (img: HTMLImageElement) => {
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const g = c.getContext("2d")!;
    g.drawImage(img, 0, 0);
    return g.getImageData(0, 0, c.width, c.height).data;
  };
  const p = pixels(x);
  const q = pixels(y);
  let off = 0;
  for (let i = 0; i < p.length; i += 4) {
    if (Math.max(Math.abs(p[i] - q[i]), Math.abs(p[i + 1] - q[i + 1]), Math.abs(p[i + 2] - q[i + 2]), Math.abs(p[i + 3] - q[i + 3])) > tolerance) off++;
  }
  return off / (p.length / 4);
}

// Draws `count` frames, one an animation frame at `fps` steps of the clock, and answers the time
// each render took with the style and layout it caused, and the time between animation frames.
async function frames(scene: Scene, count: number, fps: number, layout = true): Promise<{ work: number[]; interval: number[] }> {
  const checked = validateDocument(scene.doc);
  if (!checked.ok) throw new Error(checked.problems.map(problemText).join("; "));
  start();
  const doc = checked.value;
  const data = buildRenderData({ vars: doc.vars, values: scene.values ?? {}, images: scene.images, live: scene.live ?? null, alert: null });
  const quality = scene.quality ?? { effects: "full", particles: 1, still: false };
  const work: number[] = [];
  const interval: number[] = [];
  let previous = 0;
  for (let i = 0; i < count; i++) {
    const now = await new Promise<number>((done) => requestAnimationFrame(done));
    if (i > 0) interval.push(now - previous);
    previous = now;
    const clockMs = (i * 1000) / fps;
    const t0 = performance.now();
    renderer!.render({ doc, data, quality, times: { timeMs: timelineTime(doc, clockMs), clockMs } });
    if (layout) void root.getBoundingClientRect().height;
    work.push(performance.now() - t0);
  }
  return { work, interval };
}

Object.assign(window, { __overlay: { start, render, difference, frames, ready: true } });
