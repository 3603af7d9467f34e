// From `overlay_fx` in the native core to the effect's first frame in the overlay page, run by
// hand: node bench/overlay_fx.mjs [build dir, default build/bench]. The command harness (a real App
// with the real overlay server and the embedded pages) publishes one overlay that Debian's
// Chromium shows from the server; then HX_BENCH_EFFECTS effects (default 1,000) are fired one at a
// time. Each is timed from the moment its command line is handed to the harness to the
// requestAnimationFrame timestamp of the page's first frame that draws it (both on the system
// clock: Node's and Chromium's time origins plus their monotonic clocks).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const build = path.resolve(process.argv[2] || 'build/bench');
const binary = path.join(build, 'tests/halvetrix-harness');
const count = Number(process.env.HX_BENCH_EFFECTS || 1000);
const kind = process.env.HX_BENCH_KIND || 'confetti';
const level = process.env.HX_BENCH_LEVEL || '';
if (!fs.existsSync(binary)) {
  console.error(`no ${binary}: build it first (scripts/build bench)`);
  process.exit(1);
}
const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))]; };
const now = () => performance.timeOrigin + performance.now();

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-fx-'));
const harness = spawn(binary, [], {
  env: { PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') },
  stdio: ['pipe', 'pipe', 'inherit'],
});
const answers = [];
const waiting = [];
readline.createInterface({ input: harness.stdout }).on('line', (line) => {
  const m = JSON.parse(line);
  if (!('answer' in m) && !('error' in m)) return;
  const w = waiting.shift();
  if (w) w(m);
  else answers.push(m);
});
const call = (name, args) => new Promise((resolve, reject) => {
  waiting.push((m) => ('error' in m ? reject(new Error(`${name}: ${m.error}`)) : resolve(m.answer)));
  harness.stdin.write(JSON.stringify({ call: name, args }) + '\n');
});

const TOKEN = 'benchOverlayToken_0123456789';
const doc = {
  schema: 1, canvas: { width: 1920, height: 1080 }, vars: [],
  layers: [{ id: 'title', name: 'Title', type: 'text', frame: { x: 80, y: 60, w: 900, h: 90 }, props: { text: '{{viewers}} watching', fontFamily: 'DejaVu Sans', fontSize: 48, fill: { kind: 'solid', color: '#FFFFFF' } } }],
};
const PERF = { quality: { level: 'quality', fps: 60, quality: { effects: 'full', particles: 1, still: false } } };
const effect = {
  confetti: { kind: 'confetti', seconds: 0.5, count: 150 },
  lower_third: { kind: 'lower_third', title: 'Bench', subtitle: 'first frame', seconds: 0.5 },
}[kind];

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-chromium-'));
let context;
try {
  const { base } = await call('overlay_server', {});
  await call('overlay_publish', { token: TOKEN, payload: { v: 1, name: 'Bench', doc, values: {}, images: {}, ...(PERF[level] ? { perf: PERF[level] } : {}) } });
  await call('overlay_live', { payload: { v: 1, viewers: 1 } });
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1920, height: 1080 }, deviceScaleFactor: 1,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
  });
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__frames = [];
    addEventListener('hx-effect-frame', (e) => window.__frames.push(e.detail.at));
  });
  await page.goto(`${base}/overlay-host/?t=${TOKEN}&bg=none`);
  await page.waitForFunction(() => document.querySelector('[data-layer="title"]')?.textContent === '1 watching');
  const times = [];
  for (let i = 0; i < count + 20; i++) {
    const sent = now();
    await call('overlay_fx', { tokens: [TOKEN], payload: effect });
    const at = await page.waitForFunction((n) => window.__frames.length > n && window.__frames[n], i, { polling: 'raf' });
    // The first 20 warm the page up.
    if (i >= 20) times.push((await at.jsonValue()) - sent);
  }
  console.log(`overlay_fx → first frame of the effect in the page (${kind}${level ? `, ${level}` : ', balanced 30 fps'}), ${count} effects, Chromium ${context.browser()?.version() ?? ''}`);
  console.log(`  ms: median ${quantile(times, 0.5).toFixed(2)}  p99 ${quantile(times, 0.99).toFixed(2)}  min ${Math.min(...times).toFixed(2)}  max ${Math.max(...times).toFixed(2)}`);
} finally {
  await context?.close();
  harness.stdin.end();
  await new Promise((r) => harness.on('exit', r));
  for (const d of [home, profile]) fs.rmSync(d, { recursive: true, force: true });
}
