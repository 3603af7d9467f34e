#!/usr/bin/env node
// Compiles units of a build again, without ccache, and prints the CPU time each took: the sum per
// target, the total and the heaviest units. User time is what counts on a shared machine; wall
// time says little there. The objects go to a temporary folder, so the build stays as it is.
//
//   node scripts/compile-cpu.mjs [build folder] [--jobs N] [--match REGEX] [--top N] [-- extra flags]
//
// `--match` keeps the units whose source path matches; extra flags are added to every command
// (to try a flag before changing the build). Needs a build with compile_commands.json.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const argv = process.argv.slice(2);
const dashes = argv.indexOf('--');
const extra = dashes >= 0 ? argv.slice(dashes + 1) : [];
const own = dashes >= 0 ? argv.slice(0, dashes) : argv;
let build = 'build/test';
let jobs = 2;
let match = /./;
let top = 10;
for (let i = 0; i < own.length; i++) {
  if (own[i] === '--jobs') jobs = Number(own[++i]);
  else if (own[i] === '--match') match = new RegExp(own[++i]);
  else if (own[i] === '--top') top = Number(own[++i]);
  else build = own[i];
}
build = resolve(build);

// A command line as CMake writes it: words split at spaces, quotes and backslashes as in sh.
function words(line) {
  const out = [];
  let word = null;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (c === ' ' || c === '\t') {
      if (word !== null) out.push(word);
      word = null;
    } else if (c === '\\') {
      word = (word ?? '') + line[++i];
    } else if (c === '"' || c === "'") {
      const end = line.indexOf(c, i + 1);
      let part = line.slice(i + 1, end);
      if (c === '"') part = part.replace(/\\(.)/g, '$1');
      word = (word ?? '') + part;
      i = end;
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) out.push(word);
  return out;
}

// The target a unit belongs to, from its object path (CMakeFiles/<target>.dir/...).
function target(args, file) {
  const object = args[args.indexOf('-o') + 1] ?? '';
  return object.match(/([^/]+)\.dir\//)?.[1] ?? file;
}

const units = JSON.parse(readFileSync(join(build, 'compile_commands.json'), 'utf8'))
  .filter((e) => match.test(e.file))
  .map((e) => {
    const args = e.arguments ?? words(e.command);
    return { ...e, args, target: target(args, e.file) };
  });
const scratch = mkdtempSync(join(tmpdir(), 'hx-compile-cpu-'));

function compile(unit, n) {
  const args = unit.args.slice();
  args[args.indexOf('-o') + 1] = join(scratch, `${n}.o`);
  const times = join(scratch, `${n}.t`);
  return new Promise((done) => {
    const child = spawn('/usr/bin/time', ['-f', '%U %S %M', '-o', times, ...args, ...extra], {
      cwd: unit.directory,
      env: { ...process.env, CCACHE_DISABLE: '1' },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let errors = '';
    child.stderr.on('data', (d) => (errors += d));
    child.on('close', (status) => {
      const [user, sys, rss] = readFileSync(times, 'utf8').trim().split('\n').pop().split(' ').map(Number);
      rmSync(join(scratch, `${n}.o`), { force: true });
      if (status !== 0) process.stderr.write(`${unit.file} failed:\n${errors.slice(-2000)}\n`);
      done({ ...unit, user, sys, rss, status });
    });
  });
}

const results = [];
let next = 0;
async function worker() {
  while (next < units.length) {
    const n = next++;
    const r = await compile(units[n], n);
    results.push(r);
    process.stderr.write(`[${results.length}/${units.length}] ${r.user.toFixed(1)} s ${r.file}\n`);
  }
}
await Promise.all(Array.from({ length: Math.max(1, jobs) }, worker));
rmSync(scratch, { recursive: true, force: true });

const sum = (list, key) => list.reduce((s, r) => s + r[key], 0);
const targets = [...new Set(results.map((r) => r.target))]
  .map((t) => ({ t, list: results.filter((r) => r.target === t) }))
  .sort((a, b) => sum(b.list, 'user') - sum(a.list, 'user'));
for (const { t, list } of targets)
  console.log(`${t.padEnd(20)} ${String(list.length).padStart(4)} units  user ${sum(list, 'user').toFixed(0).padStart(6)} s  sys ${sum(list, 'sys').toFixed(0).padStart(5)} s`);
const user = sum(results, 'user');
const sys = sum(results, 'sys');
console.log(`${'total'.padEnd(20)} ${String(results.length).padStart(4)} units  user ${user.toFixed(0).padStart(6)} s  sys ${sys.toFixed(0).padStart(5)} s  (user+sys)/${jobs} = ${((user + sys) / jobs / 60).toFixed(1)} min`);
console.log('heaviest:');
for (const r of [...results].sort((a, b) => b.user - a.user).slice(0, top))
  console.log(`  ${r.user.toFixed(1).padStart(6)} s  ${(r.rss / 1024).toFixed(0).padStart(5)} MB  ${r.file.replace(resolve('.') + '/', '')}`);
process.exit(results.some((r) => r.status !== 0) ? 1 : 0);
