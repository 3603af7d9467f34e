// Start-up of the real program under Xvfb, run by hand (bench/boot_to_main.sh [build dir]): for
// each of HX_BENCH_STARTS launches in a fresh home, the moments (ms since the program started,
// measured inside it) of the splash's first paint, the main page's ready signal and the main
// window's mapping. The splash's 1.3 s minimum and the 260 ms after "Ready" should be the only
// waits between the ready signal and the window.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, startXvfb, waitFor } from '../tests/e2e/lib.mjs';

const build = path.resolve(process.argv[2] || 'build/bench');
const binary = path.join(build, 'tests/e2e/halvetrix-e2e');
const starts = Number(process.env.HX_BENCH_STARTS || 7);
if (!fs.existsSync(binary)) {
  console.error(`no ${binary}: build the test program first (scripts/build bench)`);
  process.exit(1);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const x = await startXvfb();
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
const rows = [];
try {
  for (let i = 0; i < starts; i++) {
    const app = new Launch({ binary, display: x.display, home: makeHome(root), env: { HX_TEST_BOOT: 'run' } });
    const marks = await waitFor('the main window on screen', async () => {
      const m = await app.request({ marks: true });
      return m['main-mapped'] !== undefined && m;
    }, { timeout: 30000 });
    const outside = performance.timeOrigin + performance.now() - app.started;
    rows.push({ paint: marks['splash-painted'], ready: marks['app-ready'], mapped: marks['main-mapped'], outside });
    await app.stop();
  }
} finally {
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
const col = (k) => rows.map((r) => r[k]);
const f = (v) => (v === undefined ? '   -' : v.toFixed(0).padStart(5));
console.log('start   paint  ready  mapped  mapped-ready  (ms since the program started)');
rows.forEach((r, i) => console.log(`${String(i + 1).padStart(5)}  ${f(r.paint)}  ${f(r.ready)}  ${f(r.mapped)}  ${f(r.mapped - r.ready)}`));
console.log(`median ${f(median(col('paint')))}  ${f(median(col('ready')))}  ${f(median(col('mapped')))}  ` +
  `${f(median(rows.map((r) => r.mapped - r.ready)))}   (seen from outside, incl. the bus: ${f(median(col('outside')))})`);
