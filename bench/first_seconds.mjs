// What a streamer sees at start, timed from the outside, run by hand:
//   node bench/first_seconds.mjs [build dir, default build/release]
// The program of the build dir (bin "halvetrix") starts under Xvfb with openbox, HX_BENCH_STARTS
// times (default 5) in a fresh home each ("cold") and then as often in one home used before
// ("warm"). The screen is read from Xvfb's framebuffer file every few milliseconds; the moments,
// in ms since the program was started:
//   splash  the splash's card shows its content (text and symbol pixels)
//   main    main's page is on screen (its area is neither the bare root nor a flat fill)
//   blank   how long main was on screen without its page before that (0 when it comes painted)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, sleep, startXvfb } from '../tests/e2e/lib.mjs';
import { readFrame, regionStats, startOpenbox } from '../tests/e2e/screen.mjs';

const build = path.resolve(process.argv[2] || 'build/release');
const binary = [path.join(build, 'halvetrix'), path.join(build, 'tests/e2e/halvetrix-e2e')].find((f) => fs.existsSync(f));
const starts = Number(process.env.HX_BENCH_STARTS || 5);
// HX_BENCH_APP_ENV="NAME=value,…": variables for the program only, to compare a setting.
const trial = Object.fromEntries((process.env.HX_BENCH_APP_ENV || '').split(',').filter(Boolean).map((kv) => kv.split('=')));
if (!binary) {
  console.error(`no program in ${build}: build it first (scripts/build release)`);
  process.exit(1);
}
const SPLASH = { x: 700, y: 370, width: 520, height: 340 };
const MAIN_BAND = { x: 400, y: 200, width: 1120, height: 150 };
const median = (xs) => { const s = xs.filter((v) => v !== undefined).sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)] : undefined; };

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-fb-'));
const x = await startXvfb('1920x1080x24', { fbdir });
await startOpenbox(x.display);

async function once(home) {
  const app = new Launch({ binary, display: x.display, home, env: { HX_TEST_BOOT: 'run', ...trial } });
  const got = {};
  const limit = Date.now() + 60000;
  while (got.main === undefined && Date.now() < limit) {
    const at = performance.timeOrigin + performance.now() - app.started;
    const frame = readFrame(fbdir);
    const splash = regionStats(frame, SPLASH), band = regionStats(frame, MAIN_BAND);
    if (got.splash === undefined && band.black > 0.9 && splash.bright >= 300) got.splash = at;
    if (got.mapped === undefined && band.black < 0.5) got.mapped = at;
    if (band.black < 0.5 && band.flat < 0.9) got.main = at;
    await sleep(1);
  }
  got.blank = got.main - got.mapped;
  await app.stop();
  await sleep(300);
  return got;
}

const rows = { cold: [], warm: [] };
try {
  for (let i = 0; i < starts; i++) rows.cold.push(await once(makeHome(root)));
  const home = makeHome(root);
  await once(home);  // fills the home; the starts after it are warm
  for (let i = 0; i < starts; i++) rows.warm.push(await once(home));
} finally {
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
const f = (v) => (v === undefined || Number.isNaN(v) ? '     -' : v.toFixed(0).padStart(6));
console.log(`${path.relative(process.cwd(), binary)}${process.env.HX_BENCH_APP_ENV ? ` (${process.env.HX_BENCH_APP_ENV})` : ''}, ms since start; median of ${starts}`);
console.log('kind    splash    main   blank');
for (const kind of ['cold', 'warm']) {
  for (const r of rows[kind]) console.log(`  ${kind}  ${f(r.splash)}  ${f(r.main)}  ${f(r.blank)}`);
  const col = (k) => median(rows[kind].map((r) => r[k]));
  console.log(`${kind} median ${f(col('splash'))}  ${f(col('main'))}  ${f(col('blank'))}`);
}
