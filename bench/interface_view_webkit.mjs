// The interface view in WebKitGTK, run by hand: node bench/interface_view_webkit.mjs [build dir…]
// (default build/bench; each must hold tests/e2e/halvetrix-e2e, whose test pages carry the interface
// gallery). The gallery in a plugin window of the real program under Xvfb gets a new 2,000-element
// tree of the same shape each round (identities kept: once with every card changed, once with
// one), then a 500-row table gets keystrokes in its filter. Prints the median, p90 and max of each.
// With several build dirs each runs its own program on the same display, rounds alternated, so
// builds are measured under the same load.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, startXvfb, waitFor } from '../tests/e2e/lib.mjs';
import { big, table, words } from './interface-view/trees.mjs';

const builds = (process.argv.length > 2 ? process.argv.slice(2) : ['build/bench']).map((dir) => ({ dir, binary: path.join(path.resolve(dir), 'tests/e2e/halvetrix-e2e') }));
const rounds = Number(process.env.HX_BENCH_ROUNDS || 60);
const warmup = 10;
for (const b of builds) {
  if (!fs.existsSync(b.binary)) {
    console.error(`no ${b.binary}: build the test program first (scripts/build bench)`);
    process.exit(1);
  }
}
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const x = await startXvfb();
const label = 'plugin__bench__view';
const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
  return `p25 ${at(0.25).toFixed(2)} ms  median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${s[s.length - 1].toFixed(2)} ms`;
};
// Each round, every build in turn.
const each = async (f) => {
  for (const b of builds) await f(b);
};
try {
  await each(async (b) => {
    b.app = new Launch({ binary: b.binary, display: x.display, home: makeHome(root) });
    await b.app.control();
    await b.app.request({ open_window: { label, url: '/e2e/gallery/', width: 420, height: 800 } });
    await waitFor('the gallery', async () => (await b.app.eval("return document.body.dataset.ready === '1';", label, 2000).catch(() => false)) === true, { timeout: 30000 });
    b.all = [];
    b.one = [];
    b.filter = [];
  });
  const draw = (b, tree) => b.app.eval(`const tree = ${JSON.stringify(tree)}; return __timed(() => __draw(tree));`, label);
  await each((b) => draw(b, big(0)));
  for (let i = 0; i < warmup + rounds; i++) {
    await each(async (b) => {
      const r = await draw(b, big(i + 1));
      if (i >= warmup) b.all.push(r);
    });
  }
  for (let i = 0; i < warmup + rounds; i++) {
    await each(async (b) => {
      const r = await draw(b, big(1000 + i, i % 100));
      if (i >= warmup) b.one.push(r);
    });
  }
  await each(async (b) => {
    b.elements = await b.app.eval("return document.querySelectorAll('[data-ui]').length;", label);
    await draw(b, table);
  });
  for (let i = 0; i < warmup + rounds; i++) {
    await each(async (b) => {
      const ms = await b.app.eval(`const box = document.querySelector('input[type=search]');
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        const [a, b] = __timed(() => { set.call(box, ${JSON.stringify(words[i % words.length])}); box.dispatchEvent(new Event('input', { bubbles: true })); });
        return a + b;`, label);
      if (i >= warmup) b.filter.push(ms);
    });
  }
  const version = await builds[0].app.eval("return navigator.userAgent.match(/AppleWebKit\\/[\\d.]+/)[0];", label);
  await each((b) => b.app.stop());
  console.log(`WebKitGTK (${version}): ${rounds} rounds, load ${os.loadavg()[0].toFixed(1)}`);
  for (const b of builds) {
    if (builds.length > 1) console.log(`— ${b.dir}:`);
    console.log(`${b.elements} elements drawn`);
    console.log(`new 2,000-element tree: render ${stat(b.all.map((r) => r[0]))}`);
    console.log(`  style and layout             ${stat(b.all.map((r) => r[1]))}`);
    console.log(`  in total                     ${stat(b.all.map((r) => r[0] + r[1]))}`);
    console.log(`same tree, two cards changed   ${stat(b.one.map((r) => r[0] + r[1]))}`);
    console.log(`keystroke in a 500-row filter  ${stat(b.filter)}`);
  }
} finally {
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
