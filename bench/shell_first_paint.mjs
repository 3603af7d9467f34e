// The page shell's speed, run by hand: node bench/shell_first_paint.mjs [build dir]
// 1. The JS and CSS that the "/" route loads before anything else (raw, gzip, brotli), from a
//    fresh production build of the pages.
// 2. In the real program under Xvfb, signed in against the loopback fake service: for each of
//    HX_BENCH_STARTS launches, the time from the main window being shown (the page's
//    visibilitychange to "visible") to the first frame painted after it (two animation frames).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { brotliCompressSync, gzipSync } from 'node:zlib';
import { Launch, makeHome, sleep, startFakeService, startXvfb, waitFor } from '../tests/e2e/lib.mjs';

const top = path.resolve(import.meta.dirname, '..');
const build = path.resolve(process.argv[2] || 'build/bench');
const binary = path.join(build, 'tests/e2e/halvetrix-e2e');
const starts = Number(process.env.HX_BENCH_STARTS || 5);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

// 1. Bundle of the shell route.
const dist = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-dist-'));
execFileSync(process.execPath, [path.join(top, 'node_modules/vite/bin/vite.js'), 'build', '--config', path.join(top, 'web/vite.config.ts')],
  { env: { ...process.env, NODE_ENV: 'production', HX_WEB_DIST: dist }, stdio: 'pipe' });
const html = fs.readFileSync(path.join(dist, 'index.html'), 'utf8');
const files = [...html.matchAll(/(?:src|href)="(\/[^"]+\.(?:js|css))"/g)].map((m) => m[1]);
for (const f of files) {
  const bytes = fs.readFileSync(path.join(dist, f));
  console.log(`${f.padEnd(34)} ${String(bytes.length).padStart(8)} B raw  ${String(gzipSync(bytes).length).padStart(7)} B gzip  ` +
    `${String(brotliCompressSync(bytes).length).padStart(7)} B brotli`);
}
fs.rmSync(dist, { recursive: true, force: true });

// 2. Main shown → first paint.
if (!fs.existsSync(binary)) {
  console.error(`no ${binary}: build the test program first`);
  process.exit(1);
}
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const x = await startXvfb();
const service = await startFakeService(build);
const home = makeHome(root);
const screen = (app) => app.eval("return document.querySelector('[data-screen]')?.dataset.screen ?? null;");
const rows = [];
try {
  const first = new Launch({ binary, display: x.display, home, keyring: true, env: { ...service.env, HX_TEST_BOOT: 'run' } });
  await waitFor('the sign-in screen', async () => (await screen(first)) === 'sign-in', { timeout: 30000 });
  await first.eval("document.querySelector('.signin-card .btn.primary').click(); return true;");
  const [address] = await waitFor('the browser to be asked', () =>
    fs.existsSync(home.opened) && fs.readFileSync(home.opened, 'utf8').split('\n').filter(Boolean));
  const link = await service.request({ visit: address });
  const back = new Launch({ binary, display: x.display, home, bus: await first.busAddress(), args: [link], env: service.env });
  await back.exited;
  await waitFor('the frame', async () => (await screen(first)) === 'frame', { timeout: 20000 });
  await sleep(1500);
  await first.stop();
  for (let i = 0; i < starts; i++) {
    const app = new Launch({ binary, display: x.display, home, keyring: true, env: service.env });
    await waitFor('the frame in the hidden window', async () => (await screen(app)) === 'frame', { timeout: 30000 });
    await app.eval(`window.__paint = new Promise((done) => document.addEventListener('visibilitychange', () => {
        if (document.visibilityState !== 'visible') return;
        const shown = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - shown)));
      })); return true;`);
    await app.request({ boot: 'start' });
    rows.push(await app.eval('return await window.__paint;', 'main', 20000));
    await app.stop();
  }
} finally {
  await service.stop();
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`main shown → first paint of the frame, ms: ${rows.map((r) => r.toFixed(0)).join(' ')}  (median ${median(rows).toFixed(0)})`);
