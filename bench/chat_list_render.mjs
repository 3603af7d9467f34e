// The live store and the chat list in Chromium, run by hand: node bench/chat_list_render.mjs
// A production build of bench/chat-list/ (the store holding 8 followed streams seeded with 300
// lines each, the list of the "dashboard" surface) in Debian's headless Chromium; each round
// applies one 200-line batch and draws the list after it. Prints the median, p90 and max of the
// store step, of the render (with style and layout) and of both, over HX_BENCH_ROUNDS rounds.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

const top = path.resolve(import.meta.dirname, '..');
const rounds = Number(process.env.HX_BENCH_ROUNDS || 60);
const warmup = 10;
const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-chat-'));
const config = { root: path.join(top, 'bench/chat-list'), base: '/', logLevel: 'warn', configFile: false, build: { outDir: dist, emptyOutDir: true } };
process.env.NODE_ENV = 'production';
await build(config);
const server = await preview({ ...config, preview: { host: '127.0.0.1', port: 0 } });
const url = server.resolvedUrls.local[0];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
// The avatars point at https addresses this machine can't reach; answer them at once, empty.
await page.route(/^https:\/\//, (r) => r.fulfill({ status: 404, body: '' }));
await page.goto(url);
await page.waitForFunction(() => typeof window.batch === 'function');
const runs = await page.evaluate(({ rounds, warmup }) => {
  const out = [];
  for (let i = 0; i < warmup + rounds; i++) {
    const r = window.batch(i);
    if (i >= warmup) out.push(r);
  }
  return { out, lines: window.lines(), rows: document.querySelectorAll('[data-chat-row]').length };
}, { rounds, warmup });
const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
  return `median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${s[s.length - 1].toFixed(2)} ms`;
};
console.log(`Chromium ${browser.version()}: ${rounds} batches of 200 lines, 8 streams, store holds ${runs.lines} lines, ${runs.rows} rows drawn`);
console.log(`store step (applyBatch)        ${stat(runs.out.map((r) => r.apply))}`);
console.log(`chat list render + layout      ${stat(runs.out.map((r) => r.render))}`);
console.log(`batch in total                 ${stat(runs.out.map((r) => r.apply + r.render))}`);
await browser.close();
await new Promise((done) => server.httpServer.close(done));
fs.rmSync(dist, { recursive: true, force: true });
