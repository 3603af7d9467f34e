// The interface view in Chromium, run by hand: node bench/interface_view.mjs
// A production build of bench/interface-view/: a shown view of 2,000 elements gets a new tree of
// the same shape each round (identities kept: once with every card changed, once with one), and a keystroke goes into the filter of a 500-row
// table. Prints the median, p90 and max of each, with style and layout, over HX_BENCH_ROUNDS rounds.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { words } from './interface-view/trees.mjs';

const top = path.resolve(import.meta.dirname, '..');
const rounds = Number(process.env.HX_BENCH_ROUNDS || 60);
const warmup = 10;
const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-ui-'));
const config = { root: path.join(top, 'bench/interface-view'), base: '/', logLevel: 'warn', configFile: false, build: { outDir: dist, emptyOutDir: true } };
process.env.NODE_ENV = 'production';
await build(config);
const server = await preview({ ...config, preview: { host: '127.0.0.1', port: 0 } });
const url = server.resolvedUrls.local[0];
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
const page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
await page.goto(url);
await page.waitForFunction(() => typeof window.redraw === 'function');
const runs = await page.evaluate(({ rounds, warmup, words }) => {
  const redraw = [], single = [], filter = [];
  for (let i = 0; i < warmup + rounds; i++) {
    const r = window.redraw(i + 1);
    const f = window.filter(words[i % words.length]);
    if (i >= warmup) { redraw.push(r); filter.push(f); }
  }
  // Then rounds in which only one or two cards differ from the tree before.
  for (let i = 0; i < warmup + rounds; i++) {
    const o = window.redraw(1000 + i, true);
    if (i >= warmup) single.push(o);
  }
  return { redraw, single, filter, elements: window.elements() };
}, { rounds, warmup, words });
const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
  return `median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${s[s.length - 1].toFixed(2)} ms`;
};
console.log(`Chromium ${browser.version()}: ${rounds} rounds, ${runs.elements} elements drawn`);
console.log(`new 2,000-element tree: render ${stat(runs.redraw.map((r) => r[0]))}`);
console.log(`  style and layout             ${stat(runs.redraw.map((r) => r[1]))}`);
console.log(`  in total                     ${stat(runs.redraw.map((r) => r[0] + r[1]))}`);
console.log(`same tree, two cards changed   ${stat(runs.single.map((r) => r[0] + r[1]))}`);
console.log(`keystroke in a 500-row filter  ${stat(runs.filter.map((r) => r[0] + r[1]))}`);
console.log(`  of which style and layout    ${stat(runs.filter.map((r) => r[1]))}`);
await browser.close();
await new Promise((done) => server.httpServer.close(done));
fs.rmSync(dist, { recursive: true, force: true });
