// Figures of the real program under Xvfb (run by hand: bench/webkit_roundtrip.sh [build dir]):
//  1. round trip of a no-op command from a page through WebKit's channel and back: the gaps
//     between successive arrivals at the native side (µs clock), over 10,000 sequential calls;
//  2. time from process start to the splash's first paint (its load event plus two frames);
//  3. resident memory of the whole process tree with the main window idle.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, sleep, startXvfb, waitFor } from '../tests/e2e/lib.mjs';

const build = path.resolve(process.argv[2] || 'build/bench');
const binary = path.join(build, 'tests/e2e/halvetrix-e2e');
const calls = Number(process.env.HX_BENCH_CALLS || 10000);
const starts = Number(process.env.HX_BENCH_STARTS || 5);
if (!fs.existsSync(binary)) {
  console.error(`no ${binary}: build the test program first (scripts/build bench)`);
  process.exit(1);
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const x = await startXvfb();
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };

function memory(pids) {
  let rss = 0, pss = 0;
  const each = [];
  for (const pid of pids) {
    let name, kb = 0, p = 0;
    try {
      name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] || 0);
      p = Number(/Pss:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] || 0);
    } catch { continue; }
    // The private session bus is the test's, not the program's.
    if (name.startsWith('dbus-') || name.startsWith('at-spi')) continue;
    rss += kb;
    pss += p;
    each.push(`${name}:${Math.round(kb / 1024)}MiB`);
  }
  return { rss, pss, each };
}

try {
  // 2. Start-up to first paint, fresh home each time.
  const paints = [], spawned = [];
  for (let i = 0; i < starts; i++) {
    const app = new Launch({ binary, display: x.display, home: makeHome(root) });
    const marks = await waitFor('the splash paint mark', async () => {
      const m = await app.request({ marks: true });
      return m['splash-painted'] !== undefined && m;
    }, { timeout: 30000 });
    const uptime = await app.request({ uptime: true });
    const now = performance.timeOrigin + performance.now();
    paints.push(marks['splash-painted']);
    // The program's own clock starts a little after the spawn; this adds that part.
    spawned.push(marks['splash-painted'] + (now - uptime - app.started));
    await app.stop();
  }

  // 1. Round trip, with the main window on screen.
  const app = new Launch({ binary, display: x.display, home: makeHome(root) });
  await app.control();
  await app.request({ shell: 'show', window: 'main' });
  await app.open('hx://localhost/e2e/bench.html');
  await app.eval('return await bench(200);');  // warm-up
  await app.request({ gaps_reset: true });
  const pageMs = await app.eval(`return await bench(${calls});`, 'main', 600000);
  const gaps = await app.request({ gaps: 'test_noop' });

  // 3. Memory with the main window idle: with the splash still up, and once the splash has gone
  // (as the boot sequence leaves it) and its page process has ended.
  await sleep(5000);
  const withSplash = memory(app.groupPids());
  await app.request({ shell: 'destroy', window: 'splash' });
  await sleep(5000);
  const mem = memory(app.groupPids());
  await app.stop();

  console.log(`round trip of test_noop, ${gaps.calls} sequential calls (native gaps between arrivals):`);
  console.log(`  median ${(gaps.median_us / 1000).toFixed(3)} ms, p99 ${(gaps.p99_us / 1000).toFixed(3)} ms, max ${(gaps.max_us / 1000).toFixed(3)} ms; page: ${(pageMs / calls).toFixed(3)} ms per call`);
  console.log(`start to the splash's first paint over ${starts} starts (median, all):`);
  console.log(`  since the program started: ${median(paints).toFixed(0)} ms [${paints.map((v) => v.toFixed(0)).join(', ')}]`);
  console.log(`  since the spawn:           ${median(spawned).toFixed(0)} ms [${spawned.map((v) => v.toFixed(0)).join(', ')}]`);
  console.log(`memory of the process tree, splash and main up: RSS ${(withSplash.rss / 1024).toFixed(0)} MiB, PSS ${(withSplash.pss / 1024).toFixed(0)} MiB (${withSplash.each.join(' ')})`);
  console.log(`memory of the process tree, main window idle: RSS ${(mem.rss / 1024).toFixed(0)} MiB, PSS ${(mem.pss / 1024).toFixed(0)} MiB (${mem.each.join(' ')})`);
} finally {
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
