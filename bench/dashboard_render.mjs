// The whole Dashboard against the chat list alone in Chromium, run by hand:
// node bench/dashboard_render.mjs. A production build of bench/dashboard/ (8 followed streams of
// 300 lines each) opened twice, once with the chat list of the "dashboard" surface alone and once
// with the whole Dashboard; each round applies one 200-line batch and draws the page after it.
// Prints the median, p90 and max of each over HX_BENCH_ROUNDS rounds, their ratio, and how many
// times the chat row changed during 2.5 s of the page's own timers (the 1 s tick among them).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

const top = path.resolve(import.meta.dirname, '..');
const rounds = Number(process.env.HX_BENCH_ROUNDS || 60);
const warmup = 10;
const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-dash-'));
const config = { root: path.join(top, 'bench/dashboard'), base: '/', logLevel: 'warn', configFile: false, build: { outDir: dist, emptyOutDir: true } };
process.env.NODE_ENV = 'production';
await build(config);
const server = await preview({ ...config, preview: { host: '127.0.0.1', port: 0 } });
const url = server.resolvedUrls.local[0];
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });

async function run(mode) {
  const page = await browser.newPage({ viewport: { width: 1360, height: 840 } });
  // The avatars point at https addresses this machine can't reach: answer them at once with a
  // picture, so that no fallback is drawn while the chat row is watched.
  await page.route(/^https:\/\//, (r) => r.fulfill({ status: 200, contentType: 'image/png', body: PIXEL }));
  await page.goto(`${url}?mode=${mode}`);
  await page.waitForFunction(() => typeof window.batch === 'function');
  const out = await page.evaluate(({ rounds, warmup }) => {
    const xs = [];
    for (let i = 0; i < warmup + rounds; i++) {
      const r = window.batch(i);
      if (i >= warmup) xs.push(r.apply + r.render);
    }
    return xs;
  }, { rounds, warmup });
  const quiet = mode === 'dashboard' ? await page.evaluate(() => window.quiet(2500)) : null;
  await page.close();
  return { out, quiet };
}
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const at = (s, q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
const stat = (xs) => { const s = sorted(xs); return `median ${at(s, 0.5).toFixed(2)} ms  p90 ${at(s, 0.9).toFixed(2)} ms  max ${s[s.length - 1].toFixed(2)} ms`; };
// Alternate the two, so that a busy machine weighs on both alike.
const list = [], dash = [];
let quiet = 0;
for (let k = 0; k < 3; k++) {
  list.push(...(await run('list')).out);
  const d = await run('dashboard');
  dash.push(...d.out);
  quiet += d.quiet;
}
console.log(`Chromium ${browser.version()}: ${list.length} batches of 200 lines each way, 8 streams of 300 lines`);
console.log(`chat list alone      ${stat(list)}`);
console.log(`whole Dashboard      ${stat(dash)}`);
console.log(`ratio of medians     ${(at(sorted(dash), 0.5) / at(sorted(list), 0.5)).toFixed(3)} (at most 1.25)`);
console.log(`chat row changes in 3 × 2.5 s without a batch: ${quiet} (none expected)`);
await browser.close();
await new Promise((done) => server.httpServer.close(done));
fs.rmSync(dist, { recursive: true, force: true });
