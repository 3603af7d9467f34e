// The interface view in Chromium, run by hand: node bench/interface_view.mjs
// A production build of bench/interface-view/: a shown view of 2,000 elements gets a new tree of
// the same shape each round (identities kept: once with every card changed, once with one), and a keystroke goes into the filter of a 500-row
// table. Prints the median, p90 and max of each, with style and layout, over HX_BENCH_ROUNDS rounds,
// and the main thread's CPU time of a new tree with its painting (which the machine's load sways
// less; the tree is made ahead, outside that time).
// HX_BENCH_AGAINST=<commit> also builds the page with that commit's web/ and draws
// both in the same browser, rounds alternated, so a change is measured under the same load.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { words } from './interface-view/trees.mjs';

const top = path.resolve(import.meta.dirname, '..');
const rounds = Number(process.env.HX_BENCH_ROUNDS || 60);
const against = process.env.HX_BENCH_AGAINST;
const warmup = 10;
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-ui-'));
process.env.NODE_ENV = 'production';

// The bench page of the sources under `root`, built and served.
async function serve(root, name) {
  const config = { root: path.join(root, 'bench/interface-view'), base: '/', logLevel: 'warn', configFile: false, build: { outDir: path.join(temp, name), emptyOutDir: true } };
  await build(config);
  return preview({ ...config, preview: { host: '127.0.0.1', port: 0 } });
}
// The pages' sources of `commit`, with this checkout's bench page, packages and generated files.
function checkout(commit) {
  const root = path.join(temp, 'src');
  fs.mkdirSync(root);
  execFileSync('sh', ['-c', `git -C "${top}" archive "$1" web | tar -x -C "${root}"`, 'sh', commit]);
  fs.cpSync(path.join(top, 'bench/interface-view'), path.join(root, 'bench/interface-view'), { recursive: true });
  for (const p of ['node_modules', 'web/node_modules']) if (fs.existsSync(path.join(top, p))) fs.symlinkSync(path.join(top, p), path.join(root, p));
  for (const p of ['web/src/native/api.gen.ts', 'web/src/shell/regions.gen.ts']) if (fs.existsSync(path.join(top, p))) fs.copyFileSync(path.join(top, p), path.join(root, p));
  return root;
}

const builds = [{ name: 'this checkout', server: await serve(top, 'new') }];
if (against) builds.unshift({ name: against, server: await serve(checkout(against), 'old') });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
for (const b of builds) {
  b.page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  b.cdp = await b.page.context().newCDPSession(b.page);
  await b.cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  await b.page.goto(b.server.resolvedUrls.local[0]);
  await b.page.waitForFunction(() => typeof window.redraw === 'function');
  b.redraw = [];
  b.cpu = [];
  b.single = [];
  b.filter = [];
}
// The main thread's CPU time in ms.
const cpu = async (b) => (await b.cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value * 1000;
// Rounds alternate between the builds, each build's page in front while it draws.
for (let i = 0; i < warmup + rounds; i++) {
  for (const b of builds) {
    await b.page.bringToFront();
    await b.page.evaluate((i) => window.make(i + 1), i);
    const c0 = await cpu(b);
    // The CPU time runs until the frame with the new tree is painted.
    const r = await b.page.evaluate(async (i) => {
      const r = window.redraw(i + 1);
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      return r;
    }, i);
    const c1 = await cpu(b);
    const f = await b.page.evaluate((w) => window.filter(w), words[i % words.length]);
    if (i >= warmup) {
      b.redraw.push(r);
      b.cpu.push(c1 - c0);
      b.filter.push(f);
    }
  }
}
// Then rounds in which only one or two cards differ from the tree before.
for (let i = 0; i < warmup + rounds; i++) {
  for (const b of builds) {
    const o = await b.page.evaluate((i) => window.redraw(1000 + i, true), i);
    if (i >= warmup) b.single.push(o);
  }
}
const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
  return `p25 ${at(0.25).toFixed(2)} ms  median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${s[s.length - 1].toFixed(2)} ms`;
};
console.log(`Chromium ${browser.version()}: ${rounds} rounds, load ${os.loadavg()[0].toFixed(1)}`);
for (const b of builds) {
  const elements = await b.page.evaluate(() => window.elements());
  if (builds.length > 1) console.log(`— ${b.name}:`);
  console.log(`${elements} elements drawn`);
  console.log(`new 2,000-element tree: render ${stat(b.redraw.map((r) => r[0]))}`);
  console.log(`  style and layout             ${stat(b.redraw.map((r) => r[1]))}`);
  console.log(`  in total                     ${stat(b.redraw.map((r) => r[0] + r[1]))}`);
  console.log(`  main thread's CPU            ${stat(b.cpu)}`);
  console.log(`same tree, two cards changed   ${stat(b.single.map((r) => r[0] + r[1]))}`);
  console.log(`keystroke in a 500-row filter  ${stat(b.filter.map((r) => r[0] + r[1]))}`);
  console.log(`  of which style and layout    ${stat(b.filter.map((r) => r[1]))}`);
}
await browser.close();
for (const b of builds) await new Promise((done) => b.server.httpServer.close(done));
fs.rmSync(temp, { recursive: true, force: true });
