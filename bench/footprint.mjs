// Memory with the main window open, Halvetrix beside Chromium, run by hand:
//   node bench/footprint.mjs [build dir, default build/release]
// Halvetrix (bin "halvetrix" of the build dir) starts in a fresh home under Xvfb; once main's page
// is on screen and the splash has gone, the proportional set size (PSS) of every process of its
// group is summed. Chromium (Debian's) then shows the same built pages from a loopback HTTP server
// in a 1360x840 window without GPU, measured the same way. Each is sampled after HX_BENCH_SETTLE_MS
// (default 5000) of rest; the ratio is Halvetrix / Chromium.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, sleep, startXvfb, waitFor } from '../tests/e2e/lib.mjs';
import { readFrame, regionStats } from '../tests/e2e/screen.mjs';

const top = path.resolve(import.meta.dirname, '..');
const build = path.resolve(process.argv[2] || 'build/release');
const binary = [path.join(build, 'halvetrix'), path.join(build, 'tests/e2e/halvetrix-e2e')].find((f) => fs.existsSync(f));
const settle = Number(process.env.HX_BENCH_SETTLE_MS || 5000);
if (!binary) {
  console.error(`no program in ${build}: build it first (scripts/build release)`);
  process.exit(1);
}
const MAIN_BAND = { x: 400, y: 200, width: 1120, height: 150 };

// PSS in KiB by process name over a process group.
function pss(group) {
  const out = spawnSync('pgrep', ['-g', String(group)], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  const byName = {};
  for (const pid of out) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = Number((rollup.match(/^Pss:\s+(\d+)/m) || [])[1] || 0);
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      byName[name] = (byName[name] || 0) + kb;
    } catch { /* ended meanwhile */ }
  }
  return byName;
}
const total = (m) => Object.values(m).reduce((a, b) => a + b, 0);
const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);
const painted = (fbdir) => {
  const band = regionStats(readFrame(fbdir), MAIN_BAND);
  return band.black < 0.5 && band.flat < 0.9;
};

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-fb-'));
const x = await startXvfb('1920x1080x24', { fbdir });
const results = {};
try {
  // Halvetrix.
  const app = new Launch({ binary, display: x.display, home: makeHome(root), bus: 'none', env: { HX_TEST_BOOT: 'run' } });
  await waitFor('main on screen with its page', () => painted(fbdir), { timeout: 60000, every: 20 });
  await sleep(settle);
  results.halvetrix = pss(app.pid);
  await app.stop();

  // The same pages in Chromium, from a loopback server.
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
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-chromium-'));
  const chromium = spawn('chromium', ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-extensions', `--user-data-dir=${profile}`, '--window-position=280,120', '--window-size=1360,840',
    `--app=http://127.0.0.1:${server.address().port}/`], { env: { ...process.env, DISPLAY: x.display }, detached: true, stdio: 'ignore' });
  await waitFor('Chromium showing the page', () => painted(fbdir), { timeout: 60000, every: 20 });
  await sleep(settle);
  results.chromium = pss(chromium.pid);
  try { process.kill(-chromium.pid, 'SIGKILL'); } catch { /* gone */ }
  server.close();
  fs.rmSync(dist, { recursive: true, force: true });
  fs.rmSync(profile, { recursive: true, force: true });
} finally {
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
for (const [who, m] of Object.entries(results)) {
  console.log(`${who}: ${mib(total(m))} MiB PSS`);
  for (const [name, kb] of Object.entries(m).sort((a, b) => b[1] - a[1])) console.log(`   ${name.padEnd(18)} ${mib(kb)} MiB`);
}
if (results.halvetrix && results.chromium)
  console.log(`ratio Halvetrix / Chromium: ${(total(results.halvetrix) / total(results.chromium)).toFixed(2)}`);
