// Driving the real program: one Xvfb per runner, one temporary home per launch (HOME and the XDG
// folders inside it), a private session bus from dbus-run-session, the control channel of
// halvetrix-e2e, and a kill of the whole process group at the end.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeout = 15000, every = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''));
    await sleep(every);
  }
}

// Starts Xvfb on a free display with one screen of `screen` (WxHxDepth); answers { display, stop }.
// fbdir: the screen is also kept as a file there (screen.mjs reads it), on a black root.
export async function startXvfb(screen = '1920x1080x24', { fbdir } = {}) {
  const extra = fbdir ? ['-fbdir', fbdir, '-br'] : [];
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', ...extra], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  const display = await new Promise((resolve, reject) => {
    proc.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return {
    display,
    stop() {
      try { proc.kill('SIGKILL'); } catch { /* gone */ }
      if (fbdir) fs.rmSync(fbdir, { recursive: true, force: true });
    },
  };
}

const UBSAN_SUPPRESSIONS = path.resolve(import.meta.dirname, '../ubsan.supp');
function ubsanOptions() {
  const given = process.env.UBSAN_OPTIONS || 'print_stacktrace=1:halt_on_error=1';
  return given.includes('suppressions=') ? given : `${given}:suppressions=${UBSAN_SUPPRESSIONS}`;
}

// A temporary home with the XDG folders (0700) inside.
export function makeHome(root) {
  const dir = fs.mkdtempSync(path.join(root || os.tmpdir(), 'hx-e2e-'));
  const p = (...parts) => path.join(dir, ...parts);
  const home = {
    dir,
    home: p('home'),
    data: p('home/.local/share'),
    cache: p('home/.cache'),
    config: p('home/.config'),
    runtime: p('runtime'),
    appData: p('home/.local/share/app.halvetrix.desktop'),
    appCache: p('home/.cache/app.halvetrix.desktop'),
    control: p('control.sock'),
    opened: p('opened.log'),
    busFile: p('bus-address'),
  };
  for (const d of [home.home, home.data, home.cache, home.config, home.runtime]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return home;
}

class Control {
  constructor(socket) {
    this.socket = socket;
    this.buffer = '';
    this.waiting = [];
    socket.on('data', (d) => {
      this.buffer += d.toString();
      let nl;
      while ((nl = this.buffer.indexOf('\n')) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        const w = this.waiting.shift();
        if (w) w.resolve(JSON.parse(line));
      }
    });
    const failAll = (e) => { for (const w of this.waiting.splice(0)) w.reject(e); };
    socket.on('error', failAll);
    socket.on('close', () => failAll(new Error('control channel closed')));
  }
  static connect(file) {
    return new Promise((resolve, reject) => {
      const s = net.createConnection(file);
      s.once('connect', () => resolve(new Control(s)));
      s.once('error', reject);
    });
  }
  request(obj, timeout = 20000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no answer to ' + JSON.stringify(obj).slice(0, 120))), timeout);
      this.waiting.push({
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.socket.write(JSON.stringify(obj) + '\n');
    });
  }
  close() { this.socket.destroy(); }
}

// One launch of the program. bus: 'private' (dbus-run-session), 'none', or a bus address to join.
export class Launch {
  // closedStdio: the program starts with its standard streams closed. keyring: the private bus
  // gets an unlocked gnome-keyring (a Secret Service that never asks for a password).
  constructor({ binary, display, home, args = [], bus = 'private', cwd, env = {}, closedStdio = false, keyring = false }) {
    this.home = home;
    this.stderr = '';
    this.stdout = '';
    const base = {
      PATH: process.env.PATH,
      DISPLAY: display,
      HOME: home.home,
      XDG_DATA_HOME: home.data,
      XDG_CACHE_HOME: home.cache,
      XDG_CONFIG_HOME: home.config,
      XDG_RUNTIME_DIR: home.runtime,
      HX_TEST_CONTROL: home.control,
      HX_TEST_OPENED: home.opened,
      NO_AT_BRIDGE: '1',
      // CI runs the suites under a locale with a decimal comma (scripts/test): the program must
      // write its numbers the same way under any locale.
      LANG: process.env.LANG || 'C.UTF-8',
      // Sanitizer builds: leaks of GTK and WebKit at exit are not this program's findings.
      ASAN_OPTIONS: process.env.ASAN_OPTIONS || 'detect_leaks=0',
      // Sanitizer builds: what tests/ubsan.supp names is not this program's finding either.
      UBSAN_OPTIONS: ubsanOptions(),
      ...env,
    };
    for (const k of Object.keys(base)) if (base[k] === undefined) delete base[k];
    let cmd = binary;
    let argv = args;
    if (bus === 'private') {
      cmd = 'dbus-run-session';
      const unlock = keyring ? 'eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null; ' : '';
      const run = unlock + (closedStdio ? 'exec "$@" <&- >&- 2>&-' : 'exec "$@"');
      argv = ['--', 'sh', '-c', `printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0"; ${run}`, home.busFile, binary, ...args];
    } else if (bus !== 'none') {
      base.DBUS_SESSION_BUS_ADDRESS = bus;
    }
    this.started = performance.timeOrigin + performance.now();
    this.proc = spawn(cmd, argv, { env: base, cwd: cwd || home.dir, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.stdout += d.toString(); });
    this.proc.stderr.on('data', (d) => { this.stderr += d.toString(); });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.exitCode = undefined;
    this.exited.then((r) => { this.exitCode = r; });
  }

  get pid() { return this.proc.pid; }

  async busAddress() {
    return waitFor('the bus address', () => fs.existsSync(this.home.busFile) && fs.readFileSync(this.home.busFile, 'utf8'));
  }

  async control(timeout = 30000) {
    if (this.ctl) return this.ctl;
    await waitFor('the control socket', async () => {
      if (this.exitCode) throw new Error(`the program ended (${JSON.stringify(this.exitCode)}):\n${this.stderr}`);
      if (!fs.existsSync(this.home.control)) return false;
      this.ctl = await Control.connect(this.home.control);
      return true;
    }, { timeout });
    return this.ctl;
  }

  async request(obj, timeout) {
    const c = await this.control();
    const r = await c.request(obj, timeout);
    if (r.error !== undefined) throw new Error(`control: ${r.error} (for ${JSON.stringify(obj).slice(0, 160)})`);
    return r.ok;
  }

  eval(body, window = 'main', timeout = 10000) {
    return this.request({ eval: body, window, timeout_ms: timeout }, timeout + 5000);
  }

  async windows() {
    const list = await this.request({ windows: true });
    return Object.fromEntries(list.map((w) => [w.label, w]));
  }

  // Loads a test page in a window and waits until its scripts have run.
  async open(url, window = 'main') {
    await this.eval(`location.href = ${JSON.stringify(url)}; return true;`, window);
    await waitFor(`${url} in ${window}`, async () =>
      this.eval(`return location.href === ${JSON.stringify(url)} && document.readyState === 'complete' && !!window.e2e;`, window, 2000));
  }

  // Every process of the launch's group (the program, its web processes, the bus daemon).
  groupPids() {
    const out = spawnSync('pgrep', ['-g', String(this.pid)], { encoding: 'utf8' }).stdout || '';
    return out.split('\n').filter(Boolean).map(Number);
  }

  async stop() {
    if (this.ctl) this.ctl.close();
    try { process.kill(-this.pid, 'SIGTERM'); } catch { /* gone */ }
    const ended = await Promise.race([this.exited.then(() => true), sleep(3000).then(() => false)]);
    try { process.kill(-this.pid, 'SIGKILL'); } catch { /* gone */ }
    if (!ended) await this.exited;
    await waitFor('the process group to end', () => this.groupPids().length === 0, { timeout: 5000 }).catch(() => {});
  }
}

// The loopback fake of the maker's service (tests/peers/service), for signing in to the real
// program. How a test uses it (t.service() in run.mjs starts one per test and stops it after):
//   const service = await t.service();
//   const app = t.launch({ env: service.env, keyring: true });   // HTTP clients reach the fake;
//                                         // keyring: the tokens need a Secret Service
//   ... e2e.call('auth_begin', {}) → the address the opener wrote to app.home.opened
//   const link = await service.request({ visit: address });   // the browser's part
//   t.launch({ home: app.home, bus: await app.busAddress(), args: [link] });   // the link back
// service.env points https://halvetrix.app at the fake and trusts only its test CA, so the
// program's other HTTPS requests fail in such a launch. Requests and knobs: the comment at the
// top of tests/peers/service/cli/fake_service.cpp.
export async function startFakeService(build) {
  const peer = await startPeerProgram(build, 'hx-fake-service');
  return { ...peer, env: { HX_TEST_SERVICE_CONNECT_TO: peer.first.connect_to, HX_TEST_SERVICE_CA_FILE: peer.first.ca_file } };
}

// The loopback YouTube (tests/peers/youtube/cli/fake_youtube.cpp): every watch page is the live
// stream "liveVideo01", and {"say": {id, name, text}} puts a chat line into the next chat poll.
// Its env goes with a service's (withYouTube below), since the two fakes' CAs must both be trusted.
export async function startFakeYouTube(build) {
  return startPeerProgram(build, 'hx-fake-youtube');
}

// The env of a launch that reaches both the fake service and the fake YouTube: one CA bundle.
export function withYouTube(service, youtube, dir) {
  const bundle = path.join(dir, 'test-cas.pem');
  fs.writeFileSync(bundle, fs.readFileSync(service.first.ca_file, 'utf8') + fs.readFileSync(youtube.first.ca_file, 'utf8'));
  return { ...service.env, HX_TEST_SERVICE_CA_FILE: bundle, HX_TEST_YOUTUBE_CONNECT_TO: youtube.first.connect_to.join(',') };
}

// Real OBS Studio under an Xvfb of its own (tests/peers/obs/cli/real_obs.cpp): `first` holds its
// port and password; {"request": type, "data": …} asks it as a second OBS client would. A cold
// start of OBS takes a while, hence the long wait for its first line.
export async function startRealObs(build) {
  const peer = await startPeerProgram(build, 'hx-real-obs', 90000);
  if (peer.first.error !== undefined) {
    await peer.stop();
    throw new Error(peer.first.error);
  }
  return peer;
}

// The fake OBS (tests/peers/obs/cli/fake_obs.cpp) with the scene "Scene" on air (or the scenes
// named, the first on air) and no password: `first` holds its port; {"input": name} and
// {"items": scene} read its model.
export async function startFakeObs(build, scenes = []) {
  return startPeerProgram(build, 'hx-fake-obs', 20000, scenes);
}

// A fake peer program of tests/e2e: its first line says where it listens; then one JSON request
// a line on its standard input, one answer a line on its standard output.
async function startPeerProgram(build, name, firstTimeout = 20000, args = []) {
  // From the build folder: the peers find their fixtures relative to it.
  const proc = spawn(path.join(build, 'tests/e2e', name), args, { cwd: build, stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = '';
  let stderr = '';
  const lines = [];
  const waiting = [];
  proc.stderr.on('data', (d) => { stderr += d.toString(); });
  proc.stdout.on('data', (d) => {
    buffer += d.toString();
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = JSON.parse(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
      const w = waiting.shift();
      if (w) w(line); else lines.push(line);
    }
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const next = (what, timeout = 20000) => new Promise((resolve, reject) => {
    if (lines.length) return resolve(lines.shift());
    const timer = setTimeout(() => reject(new Error(`${name} gave no ${what}:\n${stderr}`)), timeout);
    waiting.push((l) => { clearTimeout(timer); resolve(l); });
  });
  const first = await next('address', firstTimeout);
  return {
    first,
    async request(obj) {
      proc.stdin.write(JSON.stringify(obj) + '\n');
      const r = await next('answer to ' + JSON.stringify(obj).slice(0, 120));
      if (r.error !== undefined) throw new Error(`${name}: ${r.error}`);
      return r.ok;
    },
    async stop() {
      proc.stdin.end();
      const ended = await Promise.race([exited.then(() => true), sleep(3000).then(() => false)]);
      if (!ended) { try { proc.kill('SIGKILL'); } catch { /* gone */ } }
    },
  };
}
