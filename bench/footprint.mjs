// Memory with the main window open, and again with the chat pop-out open too, Halvetrix beside
// Chromium in one run, by hand:
//   node bench/footprint.mjs [build dir, default build/release]
// Halvetrix (bin "halvetrix" of the build dir, else its end-to-end program; HX_BENCH_E2E=1 takes
// the latter) starts in a fresh home under Xvfb; once main's page is on screen and the splash has
// gone, the proportional set size (PSS) of every process of its tree is summed: its descendants by parent, and every member of its
// process group (what was started and left to run on its own). The end-to-end program can be
// asked to open the pop-out ("chat_popout_open", as main's page asks), so with it the second
// figure is taken too; the shipped program has no way in from outside.
// Chromium (Debian's) then shows the same built pages from a loopback HTTP server without GPU:
// main's page in a 1360x840 window, then the pop-out's page in a second 400x680 window of the same
// browser, measured the same way. Each figure is taken after HX_BENCH_SETTLE_MS (default 5000) of
// rest; "to main" is the time from the start to main's page on screen. The ratio is
// Halvetrix / Chromium.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, sleep, startXvfb, waitFor } from '../tests/e2e/lib.mjs';
import { readFrame, regionStats } from '../tests/e2e/screen.mjs';

const top = path.resolve(import.meta.dirname, '..');
const build = path.resolve(process.argv[2] || 'build/release');
// HX_BENCH_E2E=1 takes the end-to-end program even when the shipped one is there.
const programs = process.env.HX_BENCH_E2E ? ['tests/e2e/halvetrix-e2e'] : ['halvetrix', 'tests/e2e/halvetrix-e2e'];
const binary = programs.map((f) => path.join(build, f)).find((f) => fs.existsSync(f));
const settle = Number(process.env.HX_BENCH_SETTLE_MS || 5000);
if (!binary) {
  console.error(`no program in ${build}: build it first (scripts/build release)`);
  process.exit(1);
}
const withControl = binary.endsWith('halvetrix-e2e');
// HX_BENCH_APP_ENV="NAME=value,…": variables for Halvetrix only, to try a setting without a build.
const trial = Object.fromEntries((process.env.HX_BENCH_APP_ENV || '').split(',').filter(Boolean).map((kv) => kv.split('=')));
const MAIN_BAND = { x: 400, y: 200, width: 1120, height: 150 };

// Every process of the tree of `root`: descendants by parent pid, and the members of its group.
function tree(root) {
  const procs = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.push({ pid: Number(name), ppid: Number(fields[1]), pgrp: Number(fields[2]) });
    } catch { /* ended meanwhile */ }
  }
  const members = new Set([root]);
  for (const p of procs) if (p.pgrp === root) members.add(p.pid);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of procs)
      if (!members.has(p.pid) && members.has(p.ppid)) { members.add(p.pid); grew = true; }
  }
  return [...members];
}

// PSS in KiB by process name over the tree of `root`.
function pss(root) {
  const byName = {};
  for (const pid of tree(root)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = Number((rollup.match(/^Pss:\s+(\d+)/m) || [])[1] || 0);
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      byName[name] = (byName[name] || 0) + kb;
    } catch { /* ended meanwhile */ }
  }
  return byName;
}
// Chromium's page processes in the tree of `root`.
function renderers(root) {
  return tree(root).filter((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer'); } catch { return false; }
  }).length;
}
const total = (m) => Object.values(m).reduce((a, b) => a + b, 0);
const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);
const shows = (fbdir, band) => {
  const stats = regionStats(readFrame(fbdir), band);
  return stats.black < 0.5 && stats.flat < 0.9;
};

class Skip extends Error {}
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-fb-'));
const x = await startXvfb('1920x1080x24', { fbdir });
const results = {};
const toMain = {};
try {
  // Halvetrix.
  const app = new Launch({ binary, display: x.display, home: makeHome(root), bus: 'none', env: { HX_TEST_BOOT: 'run', ...trial } });
  await waitFor('main on screen with its page', () => shows(fbdir, MAIN_BAND), { timeout: 60000, every: 20 });
  toMain.halvetrix = performance.timeOrigin + performance.now() - app.started;
  await sleep(settle);
  results['halvetrix, main'] = pss(app.pid);
  if (withControl) {
    const opened = await app.eval(`const r = await fetch('ipc://localhost/chat_popout_open', { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'x-invoke-key': window.__HX__.invokeKey }, body: '{}' });
      return [r.status, await r.text()];`);
    if (opened[0] !== 200) throw new Error(`chat_popout_open answered ${JSON.stringify(opened)}`);
    await waitFor('the pop-out on screen', async () => (await app.windows())['chat-popout']?.mapped, { timeout: 30000 });
    await sleep(settle);
    results['halvetrix, main + pop-out'] = pss(app.pid);
  }
  await app.stop();

  // The same pages in Chromium, from a loopback server (HX_BENCH_CHROMIUM=0 leaves it out, for trials).
  if (process.env.HX_BENCH_CHROMIUM === '0') throw new Skip();
  const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-dist-'));
  execFileSync(process.execPath, [path.join(top, 'node_modules/vite/bin/vite.js'), 'build', '--config', path.join(top, 'web/vite.config.ts')],
    { env: { ...process.env, NODE_ENV: 'production', HX_WEB_DIST: dist }, stdio: 'pipe' });
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = path.join(dist, path.normalize(url.pathname));
    if (!file.startsWith(dist)) { res.writeHead(403).end(); return; }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
    if (!fs.existsSync(file)) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-chromium-'));
  const chromiumArgs = (pos, size, url) => ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-extensions', `--user-data-dir=${profile}`, `--window-position=${pos}`, `--window-size=${size}`, `--app=${url}`];
  const env = { ...process.env, DISPLAY: x.display };
  const asked = performance.timeOrigin + performance.now();
  const chromium = spawn('chromium', chromiumArgs('280,120', '1360,840', `${origin}/`), { env, detached: true, stdio: 'ignore' });
  await waitFor('Chromium showing the page', () => shows(fbdir, MAIN_BAND), { timeout: 60000, every: 20 });
  toMain.chromium = performance.timeOrigin + performance.now() - asked;
  await sleep(settle);
  results['chromium, main'] = pss(chromium.pid);
  if (withControl) {
    const rendering = renderers(chromium.pid);
    // A second launch with the same profile hands its window to the running browser and ends.
    const second = spawn('chromium', chromiumArgs('1510,120', '400,680', `${origin}/chat-popout/`), { env, stdio: 'ignore' });
    await new Promise((r) => second.on('exit', r));
    // Its window may land anywhere without a window manager: wait for its page's renderer.
    await waitFor('Chromium rendering the pop-out', () => renderers(chromium.pid) > rendering, { timeout: 60000, every: 50 });
    await sleep(settle);
    results['chromium, main + pop-out'] = pss(chromium.pid);
  }
  try { process.kill(-chromium.pid, 'SIGKILL'); } catch { /* gone */ }
  server.close();
  fs.rmSync(dist, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
} catch (e) {
  if (!(e instanceof Skip)) throw e;
} finally {
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${path.relative(process.cwd(), binary)}; settled ${settle} ms${process.env.HX_BENCH_APP_ENV ? `; ${process.env.HX_BENCH_APP_ENV}` : ''}`);
for (const [who, m] of Object.entries(results)) {
  console.log(`${who}: ${mib(total(m))} MiB PSS`);
  for (const [name, kb] of Object.entries(m).sort((a, b) => b[1] - a[1])) console.log(`   ${name.padEnd(18)} ${mib(kb)} MiB`);
}
for (const state of ['main', 'main + pop-out']) {
  const a = results[`halvetrix, ${state}`], b = results[`chromium, ${state}`];
  if (a && b) console.log(`ratio Halvetrix / Chromium, ${state}: ${(total(a) / total(b)).toFixed(2)}`);
}
console.log(`to main: Halvetrix ${toMain.halvetrix?.toFixed(0)} ms, Chromium ${toMain.chromium?.toFixed(0)} ms`);
