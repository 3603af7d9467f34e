// A Chromium performance trace of the interface view bench page, run by hand:
//   node bench/interface_view_trace.mjs [redraw|single|filter]
// Draws HX_BENCH_ROUNDS rounds of the chosen case under tracing and prints where the renderer's
// main thread spent its time (self time by event name), then writes the trace to $HX_TRACE_FILE
// (default: a temporary file) for the DevTools performance panel.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { words } from './interface-view/trees.mjs';

const top = path.resolve(import.meta.dirname, '..');
const kind = process.argv[2] || 'redraw';
const rounds = Number(process.env.HX_BENCH_ROUNDS || 10);
const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-ui-'));
const config = { root: path.join(top, 'bench/interface-view'), base: '/', logLevel: 'warn', configFile: false, build: { outDir: dist, emptyOutDir: true } };
process.env.NODE_ENV = 'production';
await build(config);
const server = await preview({ ...config, preview: { host: '127.0.0.1', port: 0 } });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
await page.goto(server.resolvedUrls.local[0]);
await page.waitForFunction(() => typeof window.redraw === 'function');
// Warm up first, so the trace holds steady-state rounds only.
await page.evaluate(() => { for (let i = 0; i < 5; i++) { window.redraw(i + 1); window.filter(i % 2 ? 'v' : ''); } });
const file = process.env.HX_TRACE_FILE || path.join(os.tmpdir(), `hx-interface-${kind}.json`);
await browser.startTracing(page, { path: file, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink'] });
await page.evaluate(({ kind, rounds, words }) => {
  for (let i = 0; i < rounds; i++) {
    if (kind === 'filter') window.filter(words[i % words.length]);
    else window.redraw(100 + i, kind === 'single');
  }
}, { kind, rounds, words });
await browser.stopTracing();
await browser.close();
await new Promise((done) => server.httpServer.close(done));
fs.rmSync(dist, { recursive: true, force: true });

// Self time per event name on the renderer's main thread (complete events, nested by time).
const events = JSON.parse(fs.readFileSync(file, 'utf8')).traceEvents;
const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
const own = events.filter((e) => e.ph === 'X' && e.pid === main.pid && e.tid === main.tid && e.dur > 0).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
const self = new Map();
const stack = [];
for (const e of own) {
  while (stack.length && stack[stack.length - 1].ts + stack[stack.length - 1].dur <= e.ts) stack.pop();
  const parent = stack[stack.length - 1];
  if (parent) self.set(parent.name, (self.get(parent.name) || 0) - e.dur);
  self.set(e.name, (self.get(e.name) || 0) + e.dur);
  stack.push(e);
}
console.log(`${kind}: ${rounds} rounds; self time per round on the main thread`);
for (const [name, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`${(us / 1000 / rounds).toFixed(2).padStart(8)} ms  ${name}`);
console.log(`trace: ${file}`);
