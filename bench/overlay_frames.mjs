// Frame time of the overlay renderer in Debian's Chromium, run by hand: node bench/overlay_frames.mjs
// A 200-layer document (animated texts with templates, shapes with looks, pictures, goals, labels,
// timers, chat, particles) is drawn for HX_BENCH_FRAMES animation frames (default 1200) with the
// clock stepping at 60 fps. Per frame: the render call with the style and layout it causes (what
// the page's script costs a frame), and the time between animation frames (whether 60 fps holds).
import { startHarness } from '../web/tests/overlay/harness.mjs';

const count = Number(process.env.HX_BENCH_FRAMES || 1200);
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))]; };

const font = { fontFamily: 'DejaVu Sans', textColor: '#FFFFFF' };
const LOOKS = ['neon', 'holo', 'glitch', 'tilt', 'float'];
const PRESETS = ['pulse', 'float', 'sway', 'spin', 'heartbeat', 'breathe', 'glow-pulse', 'wobble'];
const layers = [];
const at = (i, w, h) => ({ x: (i * 97) % 1800, y: (i * 53) % 1000, w, h });
const animated = (i) => [{ id: 'a', preset: PRESETS[i % PRESETS.length], startMs: (i * 37) % 900, durationMs: 1200 + (i % 7) * 300, iterations: 'infinite', yoyo: i % 2 === 0 }];
for (let i = 0; i < 80; i++) {
  layers.push({ id: `text${i}`, name: `Text ${i}`, type: 'text', frame: at(i, 320, 60), animations: animated(i), bindings: i % 4 === 0 ? { fontSize: '{{size}}' } : undefined,
    props: { text: i % 3 === 0 ? '{{viewers|compact}} watching' : `Line ${i}: {{title}}`, fontFamily: 'DejaVu Sans', fontSize: 28, fill: { kind: 'solid', color: '#FFFFFF' }, shadow: { color: '#00000099', blur: 4, x: 0, y: 2 } } });
}
for (let i = 0; i < 50; i++) {
  layers.push({ id: `shape${i}`, name: `Shape ${i}`, type: 'shape', frame: at(i + 80, 120, 120), look: { kind: LOOKS[i % LOOKS.length] }, animations: i % 2 ? animated(i) : undefined,
    props: { shape: ['rect', 'ellipse', 'star', 'ring', 'heart'][i % 5], radius: 12, fill: { kind: 'gradient', angle: 45, stops: [{ at: 0, color: '#8B5CF6' }, { at: 1, color: '#22D3EE' }] }, stroke: { color: '#FFFFFF', width: 2 } } });
}
for (let i = 0; i < 30; i++) {
  layers.push({ id: `image${i}`, name: `Picture ${i}`, type: 'image', frame: at(i + 130, 96, 96), animations: animated(i), props: { source: { kind: 'builtin', id: 'halvetrix-symbol' }, fit: 'contain', radius: 16 } });
}
for (let i = 0; i < 10; i++) {
  layers.push({ id: `goal${i}`, name: `Goal ${i}`, type: 'goal', frame: at(i + 160, 400, 80), props: { metric: 'subscribers', target: 20000, label: 'Sub goal', barFill: { kind: 'solid', color: '#8B5CF6' }, track: '#FFFFFF22' } });
  layers.push({ id: `label${i}`, name: `Label ${i}`, type: 'label', frame: at(i + 170, 360, 50), props: { source: 'latest.member', template: 'Newest: {{name}}', ...font, fontSize: 24, look: 'pill' } });
  layers.push({ id: `timer${i}`, name: `Timer ${i}`, type: 'timer', frame: at(i + 180, 200, 200), props: { mode: 'countdown', ...font, fontSize: 40, look: 'ring' } });
}
for (let i = 0; i < 8; i++) layers.push({ id: `chat${i}`, name: `Chat ${i}`, type: 'chat', frame: at(i + 190, 420, 300), props: { maxMessages: 8, ...font, fontSize: 18, look: 'bubbles' } });
for (let i = 0; i < 2; i++) layers.push({ id: `particles${i}`, name: `Particles ${i}`, type: 'particles', frame: at(i + 198, 600, 400), props: { seed: i + 1, rate: 60, shape: 'star' } });

const doc = { schema: 1, canvas: { width: 1920, height: 1080 }, vars: [
  { key: 'title', label: 'Title', type: 'text', default: 'Starting soon' }, { key: 'size', label: 'Size', type: 'number', default: 30 },
], layers: layers.map((l) => Object.fromEntries(Object.entries(l).filter(([, v]) => v !== undefined))) };

const h = await startHarness();
try {
  const { page, errors } = await h.open();
  await page.setViewportSize({ width: 1920, height: 1080 });
  // A short warm-up, so that the first frames' compiling does not count.
  await page.evaluate((doc) => window.__overlay.frames({ doc, timeMs: 0, clockMs: 0 }, 60, 60), doc);
  const { work, interval } = await page.evaluate(({ doc, count }) => window.__overlay.frames({ doc, timeMs: 0, clockMs: 0 }, count, 60), { doc, count });
  if (errors.length) throw new Error(errors.join('; '));
  console.log(`overlay renderer, ${doc.layers.length} layers at 60 fps, ${count} frames, Chromium ${h.context.browser()?.version() ?? ''}`);
  console.log(`  render + style + layout, ms per frame: median ${quantile(work, 0.5).toFixed(2)}  p99 ${quantile(work, 0.99).toFixed(2)}  max ${Math.max(...work).toFixed(2)}`);
  console.log(`  time between animation frames, ms:    median ${quantile(interval, 0.5).toFixed(2)}  p99 ${quantile(interval, 0.99).toFixed(2)}`);
} finally {
  await h.stop();
}
