// The interface view in WebKitGTK, run by hand: node bench/interface_view_webkit.mjs [build dir]
// (default build/bench; it must hold tests/e2e/halvetrix-e2e, whose test pages carry the interface
// gallery). The gallery in a plugin window of the real program under Xvfb gets a new 2,000-element
// tree of the same shape each round (identities kept: once with every card changed, once with
// one), then a 500-row table gets keystrokes in its filter. Prints the median, p90 and max of each.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, startXvfb, waitFor } from '../tests/e2e/lib.mjs';
import { big, table, words } from './interface-view/trees.mjs';

const build = path.resolve(process.argv[2] || 'build/bench');
const binary = path.join(build, 'tests/e2e/halvetrix-e2e');
const rounds = Number(process.env.HX_BENCH_ROUNDS || 60);
const warmup = 10;
if (!fs.existsSync(binary)) {
  console.error(`no ${binary}: build the test program first (scripts/build bench)`);
  process.exit(1);
}
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-bench-'));
const x = await startXvfb();
const label = 'plugin__bench__view';
const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
  return `p25 ${at(0.25).toFixed(2)} ms  median ${at(0.5).toFixed(2)} ms  p90 ${at(0.9).toFixed(2)} ms  max ${s[s.length - 1].toFixed(2)} ms`;
};
try {
  const app = new Launch({ binary, display: x.display, home: makeHome(root) });
  await app.control();
  await app.request({ open_window: { label, url: '/e2e/gallery/', width: 420, height: 800 } });
  await waitFor('the gallery', async () => (await app.eval("return document.body.dataset.ready === '1';", label, 2000).catch(() => false)) === true, { timeout: 30000 });
  const draw = (tree) => app.eval(`const tree = ${JSON.stringify(tree)}; return __timed(() => __draw(tree));`, label);
  await draw(big(0));
  const all = [], one = [], filter = [];
  for (let i = 0; i < warmup + rounds; i++) {
    const r = await draw(big(i + 1));
    if (i >= warmup) all.push(r);
  }
  for (let i = 0; i < warmup + rounds; i++) {
    const r = await draw(big(1000 + i, i % 100));
    if (i >= warmup) one.push(r);
  }
  const elements = await app.eval("return document.querySelectorAll('[data-ui]').length;", label);
  await draw(table);
  for (let i = 0; i < warmup + rounds; i++) {
    const ms = await app.eval(`const box = document.querySelector('input[type=search]');
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const [a, b] = __timed(() => { set.call(box, ${JSON.stringify(words[i % words.length])}); box.dispatchEvent(new Event('input', { bubbles: true })); });
      return a + b;`, label);
    if (i >= warmup) filter.push(ms);
  }
  const version = await app.eval("return navigator.userAgent.match(/AppleWebKit\\/[\\d.]+/)[0];", label);
  await app.stop();
  console.log(`WebKitGTK (${version}): ${rounds} rounds, ${elements} elements drawn, load ${os.loadavg()[0].toFixed(1)}`);
  console.log(`new 2,000-element tree: render ${stat(all.map((r) => r[0]))}`);
  console.log(`  style and layout             ${stat(all.map((r) => r[1]))}`);
  console.log(`  in total                     ${stat(all.map((r) => r[0] + r[1]))}`);
  console.log(`same tree, two cards changed   ${stat(one.map((r) => r[0] + r[1]))}`);
  console.log(`keystroke in a 500-row filter  ${stat(filter)}`);
} finally {
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
