// The end-to-end tests of the real program under Xvfb. Usage: node tests/e2e/run.mjs <build dir>
// [name filter]. Ends with the line "N passed, N failed".
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Launch, makeHome, sleep, startFakeObs, startFakeService, startFakeYouTube, startRealObs, startXvfb, waitFor, withYouTube } from './lib.mjs';
import { alike, readFrame, regionStats, startOpenbox, windowRect, writePng } from './screen.mjs';
import { openBrowser, overlayTests } from './overlay.mjs';
import { soundTests } from './sounds.mjs';

const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https: " +
  "http://127.0.0.1:*; media-src 'self' data: blob: http://127.0.0.1:*; font-src 'self' data: http://127.0.0.1:*; " +
  "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'none'";
const REFUSED = "This call was refused: it didn't come from one of Halvetrix's own pages.";
const PAGE = 'hx://localhost/e2e/index.html';

class Failure extends Error {}
const check = (cond, what) => { if (!cond) throw new Failure(what); };
// JSON with the keys of every object sorted, so that key order never matters.
const canon = (v) => JSON.stringify(v, (k, x) =>
  x && typeof x === 'object' && !Array.isArray(x) ? Object.fromEntries(Object.keys(x).sort().map((k) => [k, x[k]])) : x);
const same = (got, want, what) => {
  const g = canon(got), w = canon(want);
  if (g !== w) throw new Failure(`${what}: got ${g}, want ${w}`);
};

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

// ---------------------------------------------------------------------------------------------
test('windows at start: splash shown 520x340 without frame, main hidden 1360x840', async (t) => {
  const app = t.launch();
  // The splash comes on screen once its page has painted.
  const w = await waitFor('the splash on screen', async () => {
    const all = await app.windows();
    return all.splash.mapped && all;
  }, { timeout: 60000 });
  same(Object.keys(w).sort(), ['main', 'splash'], 'windows');
  const s = w.splash;
  same([s.mapped, s.x_width, s.x_height, s.decorated, s.resizable, s.kept_above, s.skip_taskbar],
    [true, 520, 340, false, false, true, true], 'splash mapped, size, decorated, resizable, above, skip taskbar');
  const info = spawnSync('xwininfo', ['-id', String(s.xid)], { encoding: 'utf8', env: { ...process.env, DISPLAY: t.display } }).stdout;
  check(/Map State: IsViewable/.test(info), 'the X server shows the splash:\n' + info);
  check(/Width: 520\b/.test(info) && /Height: 340\b/.test(info), 'the X window is 520x340:\n' + info);
  check(/Absolute upper-left X:\s+700\b/.test(info) && /Absolute upper-left Y:\s+370\b/.test(info), 'the splash is centred:\n' + info);
  const hints = spawnSync('xprop', ['-id', String(s.xid), '_MOTIF_WM_HINTS'], { encoding: 'utf8', env: { ...process.env, DISPLAY: t.display } }).stdout;
  const fields = (hints.split('=')[1] || '').split(',').map((x) => parseInt(x, 16));
  check((fields[0] & 2) && fields[2] === 0, 'the splash asks for no decorations: ' + hints);
  const m = w.main;
  same([m.mapped, m.visible, m.width, m.height, m.decorated, m.resizable], [false, false, 1360, 840, true, true],
    'main mapped, visible, size, decorated, resizable');
  same([s.uri, m.uri], ['hx://localhost/splash.html', 'hx://localhost/'], 'pages of the windows');
  const shot = path.join(app.home.dir, 'splash.png');
  await waitFor('a snapshot of the splash', () => app.request({ window: 'splash', screenshot: shot }));
  const png = fs.readFileSync(shot);
  same([png.subarray(1, 4).toString(), png.readUInt32BE(16), png.readUInt32BE(20)], ['PNG', 520, 340], 'the snapshot');
});

test('a second launch hands its arguments and folder to the first and ends with 0', async (t) => {
  const first = t.launch();
  await first.control();
  const address = await first.busAddress();
  const cwd = path.join(first.home.dir, 'somewhere');
  fs.mkdirSync(cwd);
  const second = t.launch({ home: first.home, bus: address, cwd, args: ['halvetrix://auth/callback?code=abc', 'https://example.com/not-ours'] });
  const end = await Promise.race([second.exited, sleep(20000).then(() => 'timeout')]);
  same(end, { code: 0, signal: null }, 'the second launch ends');
  const line = await waitFor('the second-instance line', () => first.stderr.split('\n').find((l) => l.startsWith('[e2e] second instance: ')));
  const seen = JSON.parse(line.slice('[e2e] second instance: '.length));
  same(seen.args.slice(1), ['halvetrix://auth/callback?code=abc', 'https://example.com/not-ours'], 'arguments handed over');
  same(seen.cwd, cwd, 'working folder handed over');
  const links = await waitFor('the deep-link line', () => first.stderr.split('\n').find((l) => l.startsWith('[e2e] deep links: ')));
  same(JSON.parse(links.slice('[e2e] deep links: '.length)), ['halvetrix://auth/callback?code=abc'], 'only links of the scheme arrive');
  same(Object.keys(await first.windows()).sort(), ['main', 'splash'], 'the first still has its windows');
  // The boot sequence is held here, so only the second launch can have shown the main window.
  await waitFor('main shown by the second launch', async () => (await first.windows()).main.mapped);
});

test('a sign-in link from a second launch reaches the account, which ignores it with no sign-in waiting', async (t) => {
  const first = t.launch();
  await first.control();
  const address = await first.busAddress();
  const second = t.launch({ home: first.home, bus: address, args: ['halvetrix://auth/callback?code=abc&state=not-waiting'] });
  const end = await Promise.race([second.exited, sleep(20000).then(() => 'timeout')]);
  same(end, { code: 0, signal: null }, 'the second launch ends');
  await waitFor('the account line', () =>
    first.stderr.split('\n').includes('[auth] a sign-in link arrived but no sign-in is waiting'));
});

// Signing in as a streamer does, against the fake of the maker's service: t.service() starts it
// (startFakeService in lib.mjs says how to use it), the opener's file shows what the browser was
// asked to open, the fake plays the browser, and the link back arrives as a second launch.
test('a browser sign-in: begin, the authorisation page, the link back as a second launch, signed in', async (t) => {
  const service = await t.service();
  const first = t.launch({ env: service.env, keyring: true });
  await first.open(PAGE);
  const begun = await first.eval("return await e2e.call('auth_begin', {});");
  same([begun.status, begun.value.status, typeof begun.value.startedAt], [200, 'signing_in', 'number'], 'auth_begin');
  const address = begun.value.url;
  check(address.startsWith('https://halvetrix.app/desktop/authorize?code_challenge='), 'the authorisation address: ' + address);
  const opened = await waitFor('the browser to be asked', () =>
    fs.existsSync(first.home.opened) && fs.readFileSync(first.home.opened, 'utf8').split('\n').filter(Boolean));
  same(opened, [address], 'what the browser was asked to open');
  const link = await service.request({ visit: address });
  check(link.startsWith('halvetrix://auth/callback?'), 'the page sends the browser back: ' + link);
  const [visit] = await service.request({ visits: true });
  same([visit.keys, visit.code_challenge_method, visit.redirect_uri],
    [['code_challenge', 'code_challenge_method', 'redirect_uri', 'state', 'device_name'], 'S256', 'halvetrix://auth/callback'],
    'the authorisation query');
  const second = t.launch({ home: first.home, bus: await first.busAddress(), args: [link], env: service.env });
  const end = await Promise.race([second.exited, sleep(20000).then(() => 'timeout')]);
  same(end, { code: 0, signal: null }, 'the second launch ends');
  const state = await waitFor('the account signed in', async () => {
    const r = await first.eval("return await e2e.call('auth_state', {});");
    return r.value.status !== 'signing_in' && r.value;
  });
  same(state, { status: 'signed_in', offline: false, user: { id: 'u-1001', name: 'Robin Vale', email: 'robin@example.com',
    image: 'https://halvetrix.app/avatars/u-1001.png' } }, 'the account');
  const session = fs.readFileSync(path.join(first.home.appData, 'session.json'), 'utf8');
  same(JSON.parse(session), { user: state.user }, 'session.json');
  same(await service.request({ count: '/api/app/token' }), 1, 'code exchanges');
  // The test program's own "[e2e]" lines repeat the link as it arrived; the program's never may.
  const own = (l) => l.stderr.split('\n').filter((x) => !x.startsWith('[e2e] ')).join('\n');
  for (const secret of await service.request({ issued: true }))
    check(![own(first), own(second), session, JSON.stringify(state)].some((s) => s.includes(secret)), 'a token or code leaked');
});

test('the links of the launch itself are held for setup, other schemes left out', async (t) => {
  const app = t.launch({ args: ['halvetrix://auth/callback?code=1', 'https://example.com/', 'mailto:a@example.com', 'plain-word', 'HALVETRIX://x'] });
  same(await app.request({ launch_urls: true }), ['halvetrix://auth/callback?code=1', 'HALVETRIX://x'], 'held links');
});

test('a sign-in link given to the first launch reaches the account too', async (t) => {
  const app = t.launch({ args: ['halvetrix://auth/callback?code=abc&state=not-waiting'] });
  await app.control();
  await waitFor('the account line', () => app.stderr.split('\n').includes('[auth] a sign-in link arrived but no sign-in is waiting'));
});

test('the clear-cache marker clears the cache folder once', async (t) => {
  const cases = [
    { marker: 'file', cleared: true },
    { marker: 'folder', cleared: true },
    { marker: null, cleared: false },
  ];
  for (const c of cases) {
    const home = t.home();
    fs.mkdirSync(path.join(home.appCache, 'nested'), { recursive: true });
    fs.writeFileSync(path.join(home.appCache, 'nested', 'old-entry'), 'x');
    fs.mkdirSync(home.appData, { recursive: true, mode: 0o700 });
    const marker = path.join(home.appData, 'clear-cache');
    if (c.marker === 'file') fs.writeFileSync(marker, "clear the web view's cache at the next start\n");
    if (c.marker === 'folder') fs.mkdirSync(marker);
    const app = t.launch({ home });
    await app.control();
    const line = app.stderr.includes('[webview] cleared the cache as asked');
    same([line, fs.existsSync(path.join(home.appCache, 'nested', 'old-entry')), fs.existsSync(marker)],
      [c.cleared, !c.cleared, false], `marker ${c.marker}: line written, old entry kept, marker left`);
    await app.stop();
  }
});

test('the policy blocks scripts, connections and frames of other origins', async (t) => {
  const app = t.launch();
  await app.open('hx://localhost/e2e/csp.html');
  const v = await app.eval('return await window.tryForbidden();');
  const has = (dir, url) => v.some((x) => x.directive.startsWith(dir) && x.blocked.startsWith(url));
  check(has('script-src', 'https://example.invalid'), 'script from https blocked: ' + JSON.stringify(v));
  check(has('script-src', 'http://127.0.0.1:9'), 'script from 127.0.0.1 blocked: ' + JSON.stringify(v));
  check(has('connect-src', 'https://example.invalid'), 'connection blocked: ' + JSON.stringify(v));
  check(has('frame-src', 'hx://localhost'), 'frame blocked: ' + JSON.stringify(v));
  const headers = await app.eval(`const r = await fetch('/e2e/index.html');
    return [r.status, r.headers.get('content-security-policy'), r.headers.get('content-type')];`);
  same(headers, [200, CSP, 'text/html; charset=utf-8'], 'a page answer carries the policy and its type');
  const missing = await app.eval(`const r = await fetch('/e2e/no-such-page');
    return [r.status, r.headers.get('content-security-policy')];`);
  same(missing, [404, CSP], 'a missing page answers 404 under the policy');
});

test('calls without the key, with a wrong key or from another origin are refused before they run', async (t) => {
  const app = t.launch();
  await app.open(PAGE);
  const runs = async () => (await app.eval("return await e2e.call('test_runs', {});")).value;
  const before = await runs();
  const echo = { text: 'a', flag: true, whole: 1 };
  const noKey = await app.eval(`return await e2e.call('test_echo', ${JSON.stringify(echo)}, { key: null });`);
  same(noKey, { status: 403, type: 'application/json', value: REFUSED }, 'no key');
  const wrongKey = await app.eval(`return await e2e.call('test_echo', ${JSON.stringify(echo)}, { key: '0'.repeat(64) });`);
  same(wrongKey, { status: 403, type: 'application/json', value: REFUSED }, 'wrong key');
  const key = await app.eval('return e2e.key();');
  same(await runs(), before, 'nothing ran');

  await app.open('hxtest://localhost/e2e/index.html');
  same(await app.eval('return typeof window.__HX__;'), 'undefined', 'pages of another origin get no key');
  const other = await app.eval(`return await e2e.call('test_echo', ${JSON.stringify(echo)}, { key: ${JSON.stringify(key)} });`);
  check(other.failed || other.status === 403, 'a call from hxtest:// is refused: ' + JSON.stringify(other));
  await app.open(PAGE);
  same(await runs(), before, 'still nothing ran');
  const good = await app.eval(`return await e2e.call('test_echo', ${JSON.stringify(echo)});`);
  same([good.status, good.value.text, good.value.window], [200, 'a', 'main'], 'the same call with the key runs');
  same(await runs(), before + 1, 'exactly once');
});

test('app_info answers from a page of hx://localhost', async (t) => {
  const app = t.launch();
  await app.open(PAGE);
  const r = await app.eval("return await e2e.call('app_info', {});");
  same([r.status, r.type, r.value.platform, r.value.version, r.value.native], [200, 'application/json', 'linux', '0.1.6', true], 'app_info');
  const unknown = await app.eval("return await e2e.call('App_info', {});");
  same([unknown.status, unknown.value], [400, 'Command App_info not found'], 'a name that matches nothing');
});

// GTK takes every locale category from the environment; CI runs this suite under de_DE.UTF-8,
// whose decimal comma would reach Lua's number conversions unless the program sets them back.
// Writes a plugin folder into the home's plugins folder.
function writePlugin(home, manifest, main) {
  const dir = path.join(home.appData, 'plugins', manifest.id);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dir, 'plugin.json'), JSON.stringify({ version: '1.0.0', ...manifest }));
  fs.writeFileSync(path.join(dir, 'main.lua'), main);
}

// Enables the plugin (granting `grant`) and answers its first print line.
async function firstPrint(app, id, grant = []) {
  const enabled = await app.eval(`return await e2e.call('plugin_set_enabled', { id: '${id}', enabled: true, grant: ${JSON.stringify(grant)} });`);
  same(enabled.status, 200, `plugin_set_enabled: ${JSON.stringify(enabled.value)}`);
  return waitFor('the print line', async () => {
    const r = await app.eval(`return await e2e.call('plugin_console', { id: '${id}' });`);
    return (r.value || []).find((e) => e.source === 'print');
  });
}

test('a plugin writes and reads 1.5 as "1.5" whatever the user\'s locale', async (t) => {
  const home = t.home();
  writePlugin(home, { id: 'numbers', name: 'Numbers' }, "print(tostring(1.5), string.format('%.2f', 2.25), tonumber('1.5'), 3 / 2)");
  const app = t.launch({ home });
  await app.open(PAGE);
  const printed = await firstPrint(app, 'numbers');
  same(printed.message, '1.5 2.25 1.5 1.5', 'numbers as Lua writes them');
});

test('a plugin opens a public address through the opener in its serialised form', async (t) => {
  const home = t.home();
  writePlugin(home, { id: 'opens', name: 'Opens', permissions: ['app.open_url'] }, [
    "app.open_url('https://Example.COM')",
    "local ok, err = pcall(app.open_url, 'http://x.com')",
    'print(err)',
  ].join('\n'));
  const app = t.launch({ home });
  await app.open(PAGE);
  const printed = await firstPrint(app, 'opens', ['app.open_url']);
  same(printed.message, 'only https:// addresses are allowed', 'an http address is refused');
  const opened = fs.existsSync(app.home.opened) ? fs.readFileSync(app.home.opened, 'utf8').trim().split('\n') : [];
  same(opened, ['https://example.com/'], 'what the opener was asked to open');
});

test('bytes travel both ways, and Blob bodies neither crash nor get lost', async (t) => {
  const app = t.launch();
  await app.open(PAGE);
  const bytes = await app.eval(`
    const body = new Uint8Array([104, 105, 0, 255]).buffer;
    const r = await e2e.call('test_bytes', null, { body, type: 'application/octet-stream', headers: { 'x-test-name': 'n' } });
    return [r.status, r.type, Array.from(new TextEncoder().encode(r.value)).length];`);
  same(bytes.slice(0, 2), [200, 'application/octet-stream'], 'bytes answer');
  const viaBlob = await app.eval(`
    const r = await e2e.call('test_bytes', null, { body: new Blob(['hello']), type: 'application/octet-stream', headers: { 'x-test-name': 'b' } });
    return [r.status, r.value];`);
  same(viaBlob, [200, 'b:hello'], 'a Blob body arrives as its bytes');
  const viaRequest = await app.eval(`
    const req = new Request('ipc://localhost/test_bytes', { method: 'POST', body: new Blob(['req']),
      headers: { 'Content-Type': 'application/octet-stream', 'x-invoke-key': e2e.key(), 'x-test-name': 'r' } });
    const r = await fetch(req);
    return [r.status, await r.text()];`);
  same(viaRequest, [200, 'r:req'], 'a Request with a Blob body');
  const viaXhr = await app.eval(`
    return await new Promise((resolve) => {
      const x = new XMLHttpRequest();
      x.open('POST', 'ipc://localhost/test_bytes');
      x.setRequestHeader('Content-Type', 'application/octet-stream');
      x.setRequestHeader('x-invoke-key', e2e.key());
      x.setRequestHeader('x-test-name', 'x');
      x.onload = () => resolve([x.status, x.responseText]);
      x.onerror = () => resolve(['error']);
      x.send(new Blob(['xhr']));
    });`);
  same(viaXhr, [200, 'x:xhr'], 'XHR with a Blob body');
  const form = await app.eval(`
    const f = new FormData(); f.append('file', new File(['abc'], 'a.txt'));
    const r = await e2e.call('test_bytes', null, { body: f, type: 'application/octet-stream', headers: { 'x-test-name': 'f' } });
    return r.status || r.failed;`);
  check(form === 200 || typeof form === 'string', 'FormData with a File answers or fails cleanly: ' + JSON.stringify(form));
  same(await app.request({ pid: true }), await app.request({ pid: true }), 'the program is still there');
  same((await app.eval("return await e2e.call('test_noop', {});")).status, 200, 'and still answers');
});

test('uploads: read off the main thread in their turn, the calls after them wait; one over 50 MB is refused unread', async (t) => {
  const app = t.launch();
  await app.open(PAGE);
  // An upload of 8 MB (as an ArrayBuffer and as a Blob) and, sent right behind each without
  // waiting, small calls: every call reaches the dispatcher in the order it was sent.
  const sent = await app.eval(`
    const size = 8 * 1024 * 1024;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) & 127;
    const seq = (s) => ({ 'x-e2e-seq': s });
    const calls = [
      e2e.call('test_echo', { text: 'before', flag: true, whole: 1, value: null }, { headers: seq('before') }),
      e2e.call('test_bytes', null, { body: bytes.buffer, type: 'application/octet-stream', headers: { ...seq('upload'), 'x-test-name': 'u' } }),
    ];
    for (let i = 0; i < 5; ++i)
      calls.push(e2e.call('test_echo', { text: 'after ' + i, flag: false, whole: i, value: null }, { headers: seq('after ' + i) }));
    calls.push(e2e.call('test_noop', {}, { headers: seq('last') }));
    // A Blob's request leaves the page once WebKit has read the Blob, so only its bytes count.
    calls.push(e2e.call('test_bytes', null, { body: new Blob([bytes]), type: 'application/octet-stream', headers: { 'x-test-name': 'b' } }));
    const answers = await Promise.all(calls);
    const sum = (text) => { let h = 0; for (let i = 0; i < text.length; i += 4096) h = (h * 31 + text.charCodeAt(i)) >>> 0; return h; };
    let expect = 0; for (let i = 0; i < size; i += 4096) expect = (expect * 31 + bytes[i]) >>> 0;
    return answers.map((a, i) => typeof a.value === 'string' && a.value.length > 100
      ? [a.status, a.value.length, sum(a.value.slice(2)) === expect] : [a.status, a.value && a.value.text !== undefined ? a.value.text : a.value]);`,
    'main', 60000);
  same(sent, [[200, 'before'], [200, 8 * 1024 * 1024 + 2, true], [200, 'after 0'], [200, 'after 1'], [200, 'after 2'],
    [200, 'after 3'], [200, 'after 4'], [200, null], [200, 8 * 1024 * 1024 + 2, true]], 'every answer');
  same(await app.request({ order: true }), ['before', 'upload', 'after 0', 'after 1', 'after 2', 'after 3', 'after 4', 'last'],
    'the order calls reached the dispatcher');

  // Over the largest limit any command has: refused with its sentence (unread when the page's
  // bridge declares the length, else once the read passes the limit), the command never runs,
  // and the calls around it go on.
  const runs = (await app.eval("return await e2e.call('test_runs', {});")).value;
  const big = await app.eval(`
    const body = new Uint8Array(50 * 1024 * 1024 + 1);
    const declared = { 'x-body-length': String(body.byteLength) };
    const a = await e2e.call('test_bytes', null, { body: body.buffer, type: 'application/octet-stream', headers: { ...declared, 'x-test-name': 'big' } });
    const b = await e2e.call('test_bytes', null, { body: new Blob([body]), type: 'application/octet-stream', headers: { 'x-body-length': '10', 'x-test-name': 'big' } });
    const c = await e2e.call('sound_write', null, { body: body.buffer, type: 'application/octet-stream', headers: { ...declared, 'x-sound-file': 'big.mp3' } });
    const p = await e2e.call('overlay_media_save', null, { body: new Blob([body]), type: 'application/octet-stream', headers: { 'x-picture-file': 'big.png' } });
    const exact = await e2e.call('test_bytes', null, { body: body.subarray(0, 50 * 1024 * 1024).buffer.slice(0, 50 * 1024 * 1024), type: 'application/octet-stream', headers: { 'x-test-name': 'x' } });
    return [a.status, a.value, b.status, b.value, c.status, c.value, p.status, p.value, exact.status, exact.value.length];`,
    // Five bodies of 50 MB through the web view: on a busy machine that is more than the usual ten seconds.
    'main', 120000);
  // An upload command's own sentence for a file too big; the channel's for any other command.
  const tooBig = "That's bigger than 50 MB, more than Halvetrix takes in one call.";
  same(big, [413, tooBig, 413, tooBig, 413, 'That file is bigger than 50 MB.', 413, 'That picture is bigger than 20 MB.',
    200, 50 * 1024 * 1024 + 2], 'the answers over and at the limit');
  same((await app.eval("return await e2e.call('test_runs', {});")).value, runs + 1, 'only the call at the limit ran');
  same((await app.eval("return await e2e.call('test_noop', {});")).status, 200, 'and the channel still answers');
});

test('uploads: a declared length is only a first check, many at once keep their bytes, and a window may go while its body is read', async (t) => {
  const app = t.launch();
  await app.open(PAGE);
  const unreadable = "The call's body couldn't be read.";
  const tooBig = "That's bigger than 50 MB, more than Halvetrix takes in one call.";
  // The real bytes decide for a length that is absent or wrong; text that is no length is refused
  // unread with its own sentence, not as a body too big.
  const declared = await app.eval(`
    const body = new Uint8Array(200 * 1024);
    const up = (len) => e2e.call('test_bytes', null, { body: body.buffer, type: 'application/octet-stream',
        headers: { 'x-test-name': 'd', ...(len === undefined ? {} : { 'x-body-length': len }) } })
      .then((a) => [a.status, typeof a.value === 'string' && a.value.length > 1000 ? a.value.length : a.value]);
    return await Promise.all([undefined, '10', '999999', '0204800', '', 'abc', '-1', '1e3', '0x10', '99999999999999999999999999'].map(up));`);
  const whole = [200, 200 * 1024 + 2];
  same(declared, [whole, whole, whole, whole, [400, unreadable], [400, unreadable], [400, unreadable], [400, unreadable],
    [400, unreadable], [413, tooBig]], 'the answers by declared length');

  // Twelve uploads at once, each read on its own: every one answers its own bytes.
  const many = await app.eval(`
    const ups = [];
    for (let i = 0; i < 12; ++i) {
      const bytes = new Uint8Array(3 * 1024 * 1024 + i).fill(65 + i);
      ups.push(e2e.call('test_bytes', null, { body: bytes.buffer, type: 'application/octet-stream',
        headers: { 'x-test-name': String(i), 'x-body-length': String(bytes.byteLength) } }));
    }
    return (await Promise.all(ups)).map((a, i) => a.status === 200 && a.value.length === 3 * 1024 * 1024 + i + String(i).length + 1
      && a.value.startsWith(i + ':' + String.fromCharCode(65 + i)) && a.value.endsWith(String.fromCharCode(65 + i)));`,
    // 36 MB through the web view and back: on a busy machine that is more than the usual ten seconds.
    'main', 120000);
  same(many, Array(12).fill(true), 'each upload its own bytes');

  // A window closed while its upload is still being read: nothing breaks, the other window goes on.
  same(await app.request({ open_window: { label: 'chat-popout' } }), true, 'a second window');
  await waitFor('its page', async () =>
    (await app.eval("return document.readyState === 'complete' && !!window.e2e;", 'chat-popout', 2000).catch(() => false)) === true);
  for (const how of ['destroy']) {
    same(await app.eval(`
      const bytes = new Uint8Array(40 * 1024 * 1024);
      window.sent = [e2e.call('test_bytes', null, { body: bytes.buffer, type: 'application/octet-stream', headers: { 'x-test-name': 'gone' } }),
        e2e.call('test_noop', {})];
      return true;`, 'chat-popout'), true, 'the upload sent');
    await app.request({ shell: how, window: 'chat-popout' });
  }
  await waitFor('the window gone', async () => !Object.keys(await app.windows()).includes('chat-popout'));
  same((await app.eval("return await e2e.call('test_noop', {});")).status, 200, 'the channel still answers');
  same((await app.eval(`const b = new Uint8Array(100000); return (await e2e.call('test_bytes', null, { body: b.buffer, type: 'application/octet-stream', headers: { 'x-test-name': 'n' } })).value.length;`)),
    100002, 'and still takes uploads');
});

test('events reach the pages that listen, until they load anew', async (t) => {
  const app = t.launch();
  await app.open(PAGE);
  const listen = await app.eval("return await e2e.call('plugin:event|listen', { event: 'e2e://ping' });");
  same([listen.status, listen.value], [200, null], 'listen');
  await app.request({ shell: 'emit', event: 'e2e://ping', payload: { n: 1, s: '</script>\u2028' } });
  await app.request({ shell: 'emit', event: 'e2e://other', payload: 2 });
  await app.request({ shell: 'emit_to', window: 'main', event: 'e2e://ping', payload: 3, thread: true });
  same(await app.request({ shell: 'emit_to', window: 'nope', event: 'e2e://ping', payload: 4 }), false, 'emit_to a missing window');
  const events = await waitFor('two events', async () => {
    const e = await app.eval('return e2e.events;');
    return e.length >= 2 && e;
  });
  same(events, [{ event: 'e2e://ping', payload: { n: 1, s: '</script>\u2028' } }, { event: 'e2e://ping', payload: 3 }], 'what arrived');
  await app.eval("await e2e.call('plugin:event|emit', { event: 'e2e://ping', payload: 'from the page' }); return true;");
  await waitFor('the page-sent event', async () => (await app.eval('return e2e.events.length;')) === 3);
  await app.open('hx://localhost/e2e/index.html?again');
  await app.request({ shell: 'emit', event: 'e2e://ping', payload: 5 });
  await sleep(300);
  same(await app.eval('return e2e.events;'), [], 'a new page listens to nothing');
});

test('shell commands follow the window capabilities', async (t) => {
  const app = t.launch();
  await app.open('hx://localhost/e2e/index.html', 'splash');
  const inSplash = async (cmd, args) => app.eval(`return await e2e.call(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`, 'splash');
  const refused = await inSplash('plugin:window|close', {});
  same([refused.status, refused.value], [400, 'The window "splash" isn\'t allowed to use plugin:window|close.'], 'splash may not close');
  same((await inSplash('plugin:event|listen', { event: 'boot://status' })).status, 200, 'splash may listen');
  same((await inSplash('plugin:opener|open_url', { url: 'https://example.com/' })).status, 400, 'splash may not open links');
  same((await inSplash('plugin:process|restart', {})).status, 400, 'splash may not restart');
  // Not closed: it is (or comes) on screen once its page has painted.
  await waitFor('the splash still up, on screen', async () => (await app.windows()).splash?.mapped, { timeout: 60000 });
  await app.open(PAGE);
  const inMain = async (cmd, args) => app.eval(`return await e2e.call(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);
  same((await inMain('plugin:app|version', {})).value, 'Command plugin:app|version not found', 'a facility the shell lacks');
  same((await inMain('plugin:nothing|x', {})).value, 'Command plugin:nothing|x not found', 'an unknown facility');
  same((await inMain('plugin:window|set_always_on_top', { value: true })).status, 400, 'main may not pin itself');
  same((await inMain('plugin:window|is_maximized', {})).value, false, 'is_maximized');
  same((await inMain('plugin:event|listen', {})).value,
    'invalid args `event` for command `plugin:event|listen`: command plugin:event|listen missing required key event', 'missing argument');
  same((await inMain('plugin:event|listen', { event: 5 })).value,
    'invalid args `event` for command `plugin:event|listen`: invalid type: integer `5`, expected a string', 'wrong type');
});

test('links and open_url go to the opener only within the scope', async (t) => {
  const app = t.launch();
  await app.open('hx://localhost/e2e/links.html');
  const open = async (url) => (await app.eval(`return await e2e.call('plugin:opener|open_url', { url: ${JSON.stringify(url)} });`));
  const cases = [
    ['https://example.com/a?b=1#c', 200],
    ['http://localhost:3000/x', 200],
    ['http://127.0.0.1/', 200],
    ['http://localhost:80@evil.example/', 400],
    ['http://192.168.1.2:8080/', 400],
    ['mailto:a@example.com', 400],
    ['file:///etc/passwd', 400],
    ['javascript:alert(1)', 400],
  ];
  for (const [url, status] of cases) same((await open(url)).status, status, `open_url ${url}`);
  await app.eval("for (const id of ['blank', 'mail', 'lan', 'plain']) document.getElementById(id).click(); return true;");
  await sleep(500);
  same(await app.eval('return location.href;'), 'hx://localhost/e2e/links.html', 'the page stays');
  await app.eval("location.href = 'https://example.com/script-navigation'; return true;");
  await sleep(500);
  same(await app.eval('return location.href;'), 'hx://localhost/e2e/links.html', 'a script cannot navigate away');
  // A plugin window opens https links only.
  same(await app.request({ open_window: { label: 'plugin__clock__face' } }), true, 'a plugin window');
  await waitFor('its page', async () =>
    (await app.eval("return document.readyState === 'complete' && !!window.e2e;", 'plugin__clock__face', 2000).catch(() => false)) === true);
  for (const [url, status] of [['https://example.com/from-plugin', 200], ['http://localhost:3000/x', 400], ['http://example.com/', 400]]) {
    same((await app.eval(`return await e2e.call('plugin:opener|open_url', { url: ${JSON.stringify(url)} });`, 'plugin__clock__face')).status,
      status, `open_url ${url} from a plugin window`);
  }
  const opened = fs.existsSync(app.home.opened) ? fs.readFileSync(app.home.opened, 'utf8').trim().split('\n') : [];
  same(opened, ['https://example.com/a?b=1#c', 'http://localhost:3000/x', 'http://127.0.0.1/',
    'https://example.com/from-link?q=1', 'https://example.com/plain', 'https://example.com/from-plugin'], 'what the opener was asked to open');
});

test('window requests by label from the main thread and from other threads', async (t) => {
  const app = t.launch();
  await app.control();
  for (const thread of [false, true]) {
    const ask = (shell, extra = {}) => app.request({ shell, window: 'main', thread, ...extra });
    same(await ask('monitor_size'), { width: 1920, height: 1080 }, `monitor size (thread ${thread})`);
    same(await ask('outer_size'), { width: 1360, height: 840 }, `outer size before showing (thread ${thread})`);
    same(await ask('set_content_protected'), { failed: "This system can't hide windows from screen capture." }, 'capture protection');
    same(await app.request({ shell: 'show', window: 'nope', thread }), false, 'a missing window');
  }
  same(await app.request({ shell: 'set_size', window: 'main', width: 1200, height: 760, thread: true }), true, 'set_size');
  same(await app.request({ shell: 'show', window: 'main', thread: true }), true, 'show');
  same(await app.request({ shell: 'center', window: 'main', thread: true }), true, 'center');
  const w = await waitFor('main on screen at its new size', async () => {
    const m = (await app.windows()).main;
    return m.mapped && m.x_width === 1200 && m;
  });
  same([w.x_height, w.x, w.y], [760, 360, 160], 'size and centred place');
  same(await app.request({ shell: 'destroy', window: 'splash', thread: true }), true, 'destroy the splash');
  same(await app.request({ shell: 'windows' }), ['main'], 'windows left');
  same(await app.request({ shell: 'has_window', window: 'splash' }), false, 'has_window');
});

test('size of main comes back at the next start; the splash is never remembered; no window, no process', async (t) => {
  const home = t.home();
  const first = t.launch({ home });
  await first.control();
  await first.request({ shell: 'show', window: 'main' });
  await waitFor('main shown', async () => (await first.windows()).main.mapped);
  await first.request({ shell: 'set_size', window: 'main', width: 1250, height: 777 });
  await first.eval('return true;');
  await waitFor('main resized', async () => (await first.windows()).main.x_width === 1250);
  const file = path.join(home.appData, '.window-state.json');
  const saved = await waitFor('the window-state file', () => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')));
  same([saved.windows.main.width, saved.windows.main.height, saved.windows.main.maximized], [1250, 777, false], 'saved');
  check(!('splash' in saved.windows), 'the splash is not remembered');
  // When the last window has gone, the loop ends and so does the process, with status 0.
  await first.request({ shell: 'destroy', window: 'splash' });
  await first.request({ shell: 'close', window: 'main' }).catch(() => {});
  same(await Promise.race([first.exited, sleep(15000).then(() => 'still running')]), { code: 0, signal: null },
    'the program ends with its last window');
  const second = t.launch({ home });
  const w = await second.windows();
  same([w.main.width, w.main.height, w.splash.width, w.splash.height], [1250, 777, 520, 340], 'restored sizes');
  // A garbled file gives the configured sizes.
  await second.stop();
  fs.writeFileSync(file, '{"windows":{"main":{"width":"big"}}');
  const third = t.launch({ home });
  same([(await third.windows()).main.width, (await third.windows()).main.height], [1360, 840], 'after a garbled file');
});

test('without a session bus the program runs without the single-instance guard', async (t) => {
  const app = t.launch({ bus: 'none', env: { DBUS_SESSION_BUS_ADDRESS: undefined } });
  same(Object.keys(await app.windows()).sort(), ['main', 'splash'], 'windows');
  await app.open(PAGE);
  same((await app.eval("return await e2e.call('test_noop', {});")).status, 200, 'commands work');
});

test('the process is named "halvetrix" in ps and top, whatever its file is called', async (t) => {
  const app = t.launch();
  const pid = await app.request({ pid: true });
  // The end-to-end program's file is "halvetrix-e2e"; the list shows the main thread's name.
  same(fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), 'halvetrix', 'the process name');
  const ps = spawnSync('ps', ['-o', 'comm=', '-p', String(pid)], { encoding: 'utf8' }).stdout.trim();
  same(ps, 'halvetrix', 'the name ps shows');
});

test('closed standard streams are reopened on /dev/null before anything else opens', async (t) => {
  const app = t.launch({ closedStdio: true });
  await app.open('hx://localhost/e2e/links.html');
  // Diagnostic lines go to standard error; with the stream closed they would land in whatever
  // file took its number (the display connection, a socket).
  await app.eval("document.getElementById('mail').click(); return true;");
  await sleep(300);
  same((await app.eval("return await e2e.call('test_noop', {});")).status, 200, 'still answering');
  const pid = await app.request({ pid: true });
  same([0, 1, 2].map((n) => fs.readlinkSync(`/proc/${pid}/fd/${n}`)), ['/dev/null', '/dev/null', '/dev/null'],
    'the three streams are /dev/null');
});

test('restart from main execs the program again with its arguments', async (t) => {
  const app = t.launch({ args: ['halvetrix://keep/me'] });
  await app.open(PAGE);
  const pid = await app.request({ pid: true });
  const asked = Date.now();
  await app.eval("e2e.call('plugin:process|restart', {}); return true;").catch(() => {});
  // The program that answers the control channel now has started after the request.
  await waitFor('the program to start again', async () => {
    if (app.ctl) app.ctl.close();
    app.ctl = undefined;
    return (await app.request({ uptime: true }, 2000)) < Date.now() - asked;
  }, { timeout: 30000, every: 200 });
  same(await app.request({ pid: true }), pid, 'the same process');
  same(Object.keys(await app.windows()).sort(), ['main', 'splash'], 'windows again');
  same(await app.request({ launch_urls: true }), ['halvetrix://keep/me'], 'the same arguments');
});


// ---------------------------------------------------------------------------------------------
// The boot sequence and the splash page.

// A call from a page that has only the shell's script (the splash, the product's own main page).
const shellCall = (command, args = {}) => `
  const r = await fetch('ipc://localhost/' + encodeURIComponent(${JSON.stringify(command)}), { method: 'POST',
    headers: { 'Content-Type': 'application/json', 'x-invoke-key': window.__HX__.invokeKey },
    body: ${JSON.stringify(JSON.stringify(args))} });
  return { status: r.status, value: await r.json() };`;

const SPLASH_STATE = `const $ = (id) => document.getElementById(id);
  return { headline: $('headline').textContent, detail: $('detail').textContent, card: $('card').className,
    busy: $('card').getAttribute('aria-busy'), bar: $('bar').className, now: $('bar').getAttribute('aria-valuenow'),
    steps: [...document.querySelectorAll('.steps li')].map((li) => li.textContent + ':' + li.className),
    version: $('version').textContent, badge: $('badge').hidden };`;

const READY = { step: 'ready', message: 'Ready', progress: 1, version: '0.1.6', warn: false };

async function splashPainted(app) {
  await waitFor('the splash page', () => app.eval(
    "return document.readyState === 'complete' && document.querySelector('.symbol').complete;", 'splash'));
}

async function bootDone(app) {
  return waitFor('main shown and the splash closed', async () => {
    const w = await app.windows();
    return w.main && w.main.mapped && !w.splash && w;
  }, { timeout: 30000 });
}

test('the splash before any report; boot_status null; its window may listen but not close', async (t) => {
  const app = t.launch();
  await app.control();
  await splashPainted(app);
  const page = await app.eval(`const $ = (id) => document.getElementById(id);
    return { title: document.title, role: $('card').getAttribute('role'), live: $('card').getAttribute('aria-live'),
      bar: [$('bar').getAttribute('role'), $('bar').getAttribute('aria-label'), $('bar').getAttribute('aria-valuemin'),
        $('bar').getAttribute('aria-valuemax')],
      symbol: document.querySelector('.symbol').naturalWidth > 0 && document.querySelector('.symbol').width,
      tagline: document.querySelector('.tagline').textContent.length > 0 };`, 'splash');
  same(page, { title: 'Halvetrix', role: 'status', live: 'polite', bar: ['progressbar', 'Loading Halvetrix', '0', '100'],
    symbol: 132, tagline: true }, 'the splash page');
  same(await app.eval(SPLASH_STATE, 'splash'), { headline: 'Starting up…', detail: '', card: 'card opaque', busy: 'true',
    bar: 'bar indeterminate', now: null, steps: ['Starting:active', 'Updates:', 'Account:'], version: '', badge: true },
    'its own first rendering, in the opaque form');
  await app.request({ window: 'splash', screenshot: path.join(t.logs, 'splash-start.png') });
  same(await app.eval(shellCall('boot_status'), 'splash'), { status: 200, value: null }, 'boot_status before any report');
  same(await app.eval(shellCall('plugin:window|close'), 'splash'),
    { status: 400, value: 'The window "splash" isn\'t allowed to use plugin:window|close.' }, 'closing from the splash');
  same(await app.eval(shellCall('plugin:event|listen', { event: 'boot://status' }), 'splash'),
    { status: 200, value: null }, 'listening from the splash');
  // Not closed: it is (or comes) on screen once its page has painted.
  await waitFor('the splash still up, on screen', async () => (await app.windows()).splash?.mapped, { timeout: 60000 });
});

test('the boot sequence shows main (1360x840 on a large screen) and closes the splash; boot_status is "ready"', async (t) => {
  const app = t.launch();
  await app.control();
  await splashPainted(app);
  const asked = Date.now();
  await app.request({ boot: 'start' });
  const w = await bootDone(app);
  check(Date.now() - asked >= 1300 + 260, 'the splash stayed at least 1.3 s and "Ready" 260 ms');
  same([w.main.x_width, w.main.x_height, w.main.x, w.main.y], [1360, 840, 280, 120], 'main kept its size, centred');
  same(Object.keys(w), ['main'], 'windows left');
  same(await app.eval(shellCall('boot_status')), { status: 200, value: READY }, 'boot_status after the sequence');
  await waitFor('the sign-in screen drawn', () => app.eval("return !!document.querySelector('[data-screen=\"sign-in\"]');"));
  await app.request({ screenshot: path.join(t.logs, 'main-after-boot.png') });
});

test('on a 1280x800 screen the main window is fitted to 1203x752 and centred', async (t) => {
  const x = await t.xvfb('1280x800x24');
  const app = t.launch({ display: x.display, env: { HX_TEST_BOOT: 'run' } });
  const w = await bootDone(app);
  same([w.main.x_width, w.main.x_height, w.main.x, w.main.y], [1203, 752, 38, 24], 'fitted and centred');
});

test('a main page that never reports ready is shown after 20 s with the diagnostic line', async (t) => {
  const app = t.launch({ env: { HX_TEST_BOOT: 'run', HX_TEST_MAIN_URL: '/e2e/index.html' } });
  await app.control();
  await splashPainted(app);
  const during = await waitFor('the splash at "Opening Halvetrix…"', async () => {
    const s = await app.eval(SPLASH_STATE, 'splash');
    return s.headline === 'Opening Halvetrix…' && s;
  });
  same(during, { headline: 'Opening Halvetrix…', detail: '', card: 'card opaque', busy: 'true', bar: 'bar indeterminate',
    now: null, steps: ['Starting:done', 'Updates:done', 'Account:active'], version: 'v0.1.6', badge: true }, 'the splash during boot');
  await sleep(600);  // the symbol's rings mid-way
  await app.request({ window: 'splash', screenshot: path.join(t.logs, 'splash-boot.png') });
  same((await app.windows()).main.mapped, false, 'main still hidden');
  const LINE = '[boot] the UI did not report ready in time; showing the window anyway';
  await waitFor('the not-ready line', () => app.stderr.includes(LINE), { timeout: 40000, every: 100 });
  const after = performance.timeOrigin + performance.now() - app.started;
  check(after >= 19500, `the line came after about 20 s (${Math.round(after)} ms)`);
  const w = await bootDone(app);
  same([w.main.mapped, w.main.uri], [true, 'hx://localhost/e2e/index.html'], 'main shown anyway');
});

test('closing the main window destroys the secondary windows and the program ends with 0', async (t) => {
  const app = t.launch({ env: { HX_TEST_BOOT: 'run' } });
  await bootDone(app);
  same(await app.request({ open_window: { label: 'chat-popout' } }), true, 'a pop-out opened');
  same(await app.request({ open_window: { label: 'plugin__clock__face' } }), true, 'a plugin window opened');
  same(Object.keys(await app.windows()).sort(), ['chat-popout', 'main', 'plugin__clock__face'], 'three windows');
  await app.request({ shell: 'set_size', window: 'main', width: 1222, height: 777 });
  await waitFor('main resized', async () => (await app.windows()).main.x_width === 1222);
  // Closed as the user would; the answer may not come back.
  app.request({ shell: 'close', window: 'main' }).catch(() => {});
  same(await Promise.race([app.exited, sleep(15000).then(() => 'still running')]), { code: 0, signal: null },
    'the program ends with its main window');
  const saved = JSON.parse(fs.readFileSync(path.join(app.home.appData, '.window-state.json'), 'utf8'));
  same([saved.windows.main.width, saved.windows.main.height], [1222, 777], 'the last size was saved');
});

test('plugin windows open hidden on their page and show once ready, or after 3 s', async (t) => {
  const app = t.launch({ env: { HX_TEST_BOOT: 'run' } });
  await bootDone(app);
  const open = (key, title) => app.request({ plugin_window: { plugin: 'clock', key, title, width: 300, height: 200, min_width: 400 } });
  same(await open('w1', 'Clock'), true, 'opened');
  same(await open('w1', 'Another title'), true, 'opened again');
  let w = await app.windows();
  same(Object.keys(w).filter((l) => l.startsWith('plugin__')), ['plugin__clock__w1'], 'one window for one key');
  const first = w.plugin__clock__w1;
  same([first.visible, first.decorated], [false, false], 'hidden and without the frame');
  check(first.uri.endsWith('/plugin-window/'), `on the plugin-window page (${first.uri})`);
  same(await app.eval(shellCall('plugin_window_ready', { label: 'plugin__clock__w1' })), { status: 200, value: null }, 'ready');
  await waitFor('w1 shown', async () => (await app.windows()).plugin__clock__w1?.visible);
  same(await open('w2', 'Slow'), true, 'a window whose page never reports');
  same((await app.windows()).plugin__clock__w2.visible, false, 'w2 hidden at first');
  await waitFor('w2 shown by the fallback', async () => (await app.windows()).plugin__clock__w2?.visible, { timeout: 15000 });
  await app.request({ shell: 'destroy', window: 'plugin__clock__w2' });
  await waitFor('w2 gone', async () => !(await app.windows()).plugin__clock__w2);
});

// The interface gallery (every element a plugin can draw) in a plugin window of WebKitGTK, at the
// default size of a plugin window and at its smallest, in both themes: nothing reaches past the
// window's edge outside the parts that scroll, no picture is asked for, no error; its https link
// goes to the opener through the window's own grant.
test('the interface gallery in a plugin window, at 420 and 200 wide, in both themes', async (t) => {
  const app = t.launch();
  await app.control();
  const label = 'plugin__demo__gallery';
  same(await app.request({ open_window: { label, url: '/e2e/gallery/?gallery', width: 420, height: 520 } }), true, 'the window');
  await waitFor('the gallery drawn', async () =>
    (await app.eval("return document.body.dataset.ready === '1' && !!document.querySelector('.ui-view [data-ui]');", label, 2000).catch(() => false)) === true,
  { timeout: 30000 });
  for (const dark of [false, true]) {
    for (const width of [420, 200]) {
      await app.request({ shell: 'set_size', window: label, width, height: 520 });
      await waitFor(`the window ${width} wide`, async () => (await app.eval('return innerWidth;', label)) === width);
      const overflow = await app.eval(`document.documentElement.classList.toggle('dark', ${dark});
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const edge = document.documentElement.clientWidth;
        return [...document.querySelectorAll('.ui-view *')].filter((e) => e.getBoundingClientRect().right > edge + 0.5
          && !e.closest('.ui-scroll, .ui-code, .ui-tablist, .ui-kanban, .ui-table-scroll'))
          .map((e) => (e.closest('[data-ui]')?.dataset.ui ?? '') + ' ' + e.tagName + ' ' + Math.round(e.getBoundingClientRect().right));`, label);
      same(overflow, [], `nothing past the edge (${dark ? 'dark' : 'light'}, ${width})`);
      // Off-screen texts are not drawn: the window is made as tall as the page for the picture
      // (their sizes settle as they are drawn).
      for (let h = 0, was = -1, tries = 0; h !== was && tries < 6; tries++) {
        was = h;
        h = await app.eval('return document.documentElement.scrollHeight;', label);
        await app.request({ shell: 'set_size', window: label, width, height: h });
        await waitFor(`the window ${h} high`, async () => (await app.eval('await new Promise((done) => requestAnimationFrame(done)); return innerHeight;', label)) === h);
      }
      await app.request({ window: label, screenshot: path.join(t.logs, `gallery-webkit-${dark ? 'dark' : 'light'}-${width}.png`) });
    }
  }
  same(await app.eval("return [window.__errors, performance.getEntriesByType('resource').filter((r) => r.initiatorType === 'img').map((r) => r.name)];", label),
    [[], []], 'no error, no picture asked for');
  await app.eval("[...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === 'the site (opens in your browser)').click(); return true;", label);
  await waitFor('the link opened', () => fs.existsSync(app.home.opened) && fs.readFileSync(app.home.opened, 'utf8') === 'https://example.com/\n');
  same(await app.eval('return location.pathname;', label), '/e2e/gallery/', 'the page stays');
});

// ---------------------------------------------------------------------------------------------
// What a streamer sees, under a real window manager: frames of the screen read from Xvfb's
// framebuffer file and judged by their pixels.

const SPLASH_ZONE = { x: 700, y: 370, width: 520, height: 340 };  // the splash, centred on 1920x1080
// A band of main's page above the splash; the bare root (black) until main is on screen.
const MAIN_BAND = { x: 400, y: 200, width: 1120, height: 150 };
// Text and the symbol: the card with its content has thousands of such pixels, an empty one none.
const CONTENT_PIXELS = 300;

// A display of its own whose frames can be read, with openbox managing it unless wm is false.
async function managedScreen(t, screen, { wm = true } = {}) {
  const fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-fb-'));
  const x = await t.xvfb(screen, { fbdir });
  if (wm) await startOpenbox(x.display);  // ends with its display
  return { ...x, fbdir };
}

test('the first seconds under openbox: the splash shows its content, main comes with its page', async (t) => {
  const x = await managedScreen(t, '1920x1080x24');
  // The boot is held until a frame shows the splash with its content and main not yet on screen:
  // on a busy machine the boot may otherwise be over between two frames.
  const app = t.launch({ display: x.display });
  let booting = false;
  const shots = path.join(t.logs, 'first-seconds');
  fs.rmSync(shots, { recursive: true, force: true });
  fs.mkdirSync(shots, { recursive: true });
  const frames = [];
  let splashRect = null, after = -1;
  // A frame every 100 ms from the start until main with the sign-in screen has been in 3 frames.
  for (let i = 0; after < 3; i++) {
    const at = performance.timeOrigin + performance.now() - app.started;
    const frame = readFrame(x.fbdir);
    const splash = regionStats(frame, SPLASH_ZONE);
    const main = regionStats(frame, MAIN_BAND);
    frames.push({ i, at: Math.round(at), splash, main });
    writePng(path.join(shots, `${String(i).padStart(3, '0')}-${String(Math.round(at)).padStart(5, '0')}ms.png`), frame, 3);
    if (app.exitCode) throw new Failure('the program ended: ' + app.stderr);
    // Asked only once the program listens, so that no frame waits for it.
    const w = fs.existsSync(app.home.control) ? await app.windows().catch(() => null) : null;
    if (w && w.splash && w.splash.mapped && !splashRect) splashRect = windowRect(x.display, w.splash.xid);
    if (!booting && w && main.black > 0.9 && splash.bright >= CONTENT_PIXELS) {
      await app.request({ boot: 'start' });
      booting = true;
    }
    // Counted by what the screen shows: the page may reach the framebuffer a few frames after
    // the page itself says it is on the sign-in screen, more so on a busy machine.
    if (after >= 0) { if (main.black < 0.5) after++; }
    else if (w && w.main.mapped && !w.splash && (await app.eval(SCREEN).catch(() => null)) === 'sign-in') after = 0;
    check(i < 600, 'the sign-in screen within 600 frames');
    await sleep(Math.max(0, 100 - (performance.timeOrigin + performance.now() - app.started - at)));
  }
  fs.writeFileSync(path.join(shots, 'frames.json'), JSON.stringify(frames, null, 1));
  same(splashRect && [splashRect.x, splashRect.y, splashRect.width, splashRect.height], [700, 370, 520, 340], 'where the splash was');
  const card = frames.filter((f) => f.splash.black < 0.5);
  const emptyCard = card.slice(2).filter((f) => f.splash.bright < CONTENT_PIXELS);
  check(emptyCard.length === 0, 'frames with an empty splash card after its first two: ' +
    emptyCard.map((f) => `#${f.i} at ${f.at} ms`).join(', '));
  const mainUp = frames.filter((f) => f.main.black < 0.5);
  const blank = mainUp.filter((f) => f.main.flat > 0.9);
  check(blank.length === 0, 'frames with main on screen but without its page: ' + blank.map((f) => `#${f.i} at ${f.at} ms`).join(', '));
  check(frames.some((f) => f.main.black > 0.9 && f.splash.bright >= CONTENT_PIXELS), 'a frame of the splash with its content');
  check(mainUp.length >= 3, 'frames of main with its page');
});

test('the splash stays above main while both are up, with or without a window manager', async (t) => {
  for (const wm of [true, false]) {
    const x = await managedScreen(t, '1920x1080x24', { wm });
    const fbdir = x.fbdir;
    // The boot is held: only a second launch shows main, as it does during a real boot.
    const first = t.launch({ display: x.display });
    await waitFor('the splash on screen', async () => (await first.windows()).splash.mapped, { timeout: 60000 });
    // Painted and settled: its heading drawn, and the same in two frames in a row (a frame may
    // catch the card half drawn).
    const heading = { x: SPLASH_ZONE.x + 190, y: SPLASH_ZONE.y + 60, width: 200, height: 60 };
    let previous = null;
    const shown = await waitFor('the splash painted', () => {
      const frame = readFrame(fbdir);
      const settled = previous && regionStats(frame, SPLASH_ZONE).bright >= CONTENT_PIXELS &&
        regionStats(frame, heading).bright >= 50 && alike(previous, frame, heading) >= 0.99;
      previous = frame;
      return settled && frame;
    });
    check(!!shown, `the splash with its content (wm ${wm})`);
    const second = t.launch({ display: x.display, home: first.home, bus: await first.busAddress() });
    same(await Promise.race([second.exited, sleep(20000).then(() => 'timeout')]), { code: 0, signal: null }, 'the second launch ends');
    const w = await waitFor('main on screen', async () => {
      const all = await first.windows();
      return all.main.mapped && all;
    });
    const stacked = await waitFor('main painted around the splash', () => {
      const frame = readFrame(fbdir);
      const band = regionStats(frame, MAIN_BAND);
      return band.black < 0.5 && band.flat < 0.9 && frame;
    });
    writePng(path.join(t.logs, `splash-shown-wm-${wm}.png`), shown, 2);
    writePng(path.join(t.logs, `splash-stacked-wm-${wm}.png`), stacked, 2);
    // The card is still the splash's: its heading as it was before main came.
    const share = alike(shown, stacked, heading);
    check(share >= 0.9, `the heading of the splash is still on top (wm ${wm}): ${share.toFixed(2)} alike`);
    if (wm) {
      const order = (spawnSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { encoding: 'utf8', env: { ...process.env, DISPLAY: x.display } })
        .stdout.split('#')[1] || '').split(',').map((v) => parseInt(v, 16));
      check(order.indexOf(w.splash.xid) > order.indexOf(w.main.xid) && order.indexOf(w.main.xid) >= 0,
        `the window manager stacks the splash above main: ${order}`);
    }
    await second.stop();
    await first.stop();
  }
});

test('under openbox on a 1280x800 screen main is fitted to 1203x752 with its frame, and centred', async (t) => {
  const x = await managedScreen(t, '1280x800x24');
  const app = t.launch({ display: x.display, env: { HX_TEST_BOOT: 'run' } });
  const w = await bootDone(app);
  const r = windowRect(x.display, w.main.xid);
  check(r.frame.top > 0, 'openbox put a frame around main: ' + JSON.stringify(r));
  same([r.width + r.frame.left + r.frame.right, r.height + r.frame.top + r.frame.bottom, r.x - r.frame.left, r.y - r.frame.top],
    [1203, 752, 38, 24], 'the outer size and place');
});

// ---------------------------------------------------------------------------------------------
// The page shell in the main window: sign-in, the frame and the storage mirror.

const SCREEN = "return document.querySelector('[data-screen]')?.dataset.screen ?? null;";
const screenIs = (app, name, opts) => waitFor(`the ${name} screen`, async () => (await app.eval(SCREEN)) === name, opts);

// Boots a launch against the fake service and signs in through the sign-in screen's own button.
// With `youtube` (a started hx-fake-youtube) the launch reaches the loopback YouTube too; `extra`
// may give the home (prepared beforehand) and more of the environment.
async function signedIn(t, youtube, extra = {}) {
  const service = await t.service();
  if (extra.onService) await extra.onService(service);
  const home = extra.home || t.home();
  const env = youtube ? withYouTube(service, youtube, home.dir) : service.env;
  const app = t.launch({ home, env: { ...env, ...extra.env, HX_TEST_BOOT: 'run' }, keyring: true });
  await bootDone(app);
  await screenIs(app, 'sign-in');
  await app.request({ screenshot: path.join(t.logs, 'shell-sign-in.png') });
  await app.eval("document.querySelector('.signin-card .btn.primary').click(); return true;");
  const [address] = await waitFor('the browser to be asked', () =>
    fs.existsSync(app.home.opened) && fs.readFileSync(app.home.opened, 'utf8').split('\n').filter(Boolean));
  await screenIs(app, 'sign-in');
  await waitFor('the waiting card', () => app.eval("return !!document.querySelector('.signin-card.waiting');"));
  const link = await service.request({ visit: address });
  const back = t.launch({ home: app.home, bus: await app.busAddress(), args: [link], env: service.env });
  same(await Promise.race([back.exited, sleep(20000).then(() => 'timeout')]), { code: 0, signal: null }, 'the link back');
  await screenIs(app, 'frame');
  return { app, service };
}

// Turns developer mode on through the Settings page's own switch, as the streamer does.
async function developerMode(app) {
  await app.eval("document.querySelector('.sidebar a[href=\"/settings/\"]').click(); return true;");
  await waitFor('the settings screen', () => app.eval("return !!document.querySelector('[data-screen=\"settings\"]');"));
  await app.eval("location.hash = 'developer'; return true;");
  await waitFor('developer mode on', () => app.eval(`const row = [...document.querySelectorAll('[data-tab=developer] .set-switch')]
    .find((r) => r.textContent.includes('Developer mode')); const sw = row?.querySelector('input[role=switch]');
    if (!sw) return false; if (!sw.checked) sw.click(); return sw.checked;`));
}

const dataFile = (app, name) => path.join(app.home.appData, 'data', name);

test('the shell signs in through its own screen, lands on Home in the frame and mirrors hx. keys but never samples', async (t) => {
  const { app } = await signedIn(t);
  same(await app.eval("return document.querySelector('.account-name').textContent;"), 'Robin Vale', 'the account button');
  same(await app.eval("return document.querySelector('.nav-link[aria-current=page]').textContent;"), 'Home', 'the current entry');
  // Signing in lands on Home, which welcomes the streamer by name while nothing is set up.
  same(await waitFor('Home', () => app.eval("return document.querySelector('.content h1')?.textContent;")), 'Welcome to Halvetrix, Robin', 'the screen after signing in');
  await sleep(800);
  await app.request({ screenshot: path.join(t.logs, 'shell-frame.png') });
  await app.eval("localStorage.setItem('hx.t.a', '{}'); localStorage.setItem('hx.mock.x', '1'); return true;");
  // A pass runs every 4 s: within two passes the value is in the native store.
  await waitFor('data/hx.t.a.json', () => fs.existsSync(dataFile(app, 'hx.t.a.json')), { timeout: 9000, every: 100 });
  same(fs.readFileSync(dataFile(app, 'hx.t.a.json'), 'utf8'), '{}', 'the value as the page holds it');
  await sleep(4500);
  const names = fs.readdirSync(path.join(app.home.appData, 'data'));
  check(!names.some((n) => n.startsWith('hx.mock.')), 'a sample key was written: ' + names.join(' '));
  check(!names.some((n) => n.startsWith('hx.device.')), 'the marker was written: ' + names.join(' '));
  // Signing out from the account menu brings the sign-in screen back.
  await app.eval("document.querySelector('.account-button').click(); return true;");
  await app.eval("[...document.querySelectorAll('.menu [role=menuitem]')].find((b) => b.textContent.includes('Sign out')).click(); return true;");
  await screenIs(app, 'sign-in');
});

// The shell's plugin wiring in the real program: a plugin's app call is answered through
// plugin_call_done and its notification is drawn as text. No plugin runs yet (the plugin manager
// that starts them is not built), so the core's events are sent through the test channel.
test('the signed-in shell answers an app call once and shows a plugin notification as text', async (t) => {
  const { app } = await signedIn(t);
  // Until the page has subscribed, an event finds no listener: send until the answer arrives.
  let id = 7;
  await waitFor('plugin_call_done', async () => {
    await app.request({ shell: 'emit', event: 'plugin://call', payload: { plugin: 'quiz', name: 'Quiz Night', id: id++, kind: 'foo', args: {}, run: 1 } });
    return (await app.request({ gaps: 'plugin_call_done' })).calls >= 1;
  }, { timeout: 15000, every: 300 });
  const notify = { plugin: 'quiz', pluginName: 'Quiz Night', id: 'n1', title: '<img src=x onerror="document.title=1">', message: '<b>3</b> winners',
    level: 'warning', duration: 0, actions: [] };
  await waitFor('the toast', async () => {
    await app.request({ shell: 'emit', event: 'plugin://notify', payload: notify });
    return app.eval("return !!document.querySelector('.toast-warning');");
  }, { timeout: 15000, every: 300 });
  same(await app.eval(`const t = document.querySelector('.toast-warning');
    return [t.querySelector('.toast-title').textContent, t.querySelector('.toast-text').textContent, t.querySelectorAll('img, b').length,
      document.querySelectorAll('.toast-warning').length];`),
  ['<img src=x onerror="document.title=1">', '<b>3</b> winners', 0, 1], 'drawn as text, one toast for one id');
  await app.request({ screenshot: path.join(t.logs, 'shell-plugin-toast.png') });
  // A call without an id gets no answer: of the two calls below, only the second is answered.
  const before = (await app.request({ gaps: 'plugin_call_done' })).calls;
  await app.request({ shell: 'emit', event: 'plugin://call', payload: { plugin: 'quiz', name: 'Quiz Night', id: 0, kind: 'tts.stop', args: {}, run: 1 } });
  await app.request({ shell: 'emit', event: 'plugin://call', payload: { plugin: 'quiz', name: 'Quiz Night', id: 99, kind: 'tts.stop', args: {}, run: 1 } });
  await waitFor('the answer of call 99', async () => (await app.request({ gaps: 'plugin_call_done' })).calls > before);
  same((await app.request({ gaps: 'plugin_call_done' })).calls, before + 1, 'one answer for the two calls');
});

// A plugin asks for an optional permission in the real program: the prompt over the shell, one
// prompt for two asks, Allow saves the grant and answers both, Escape counts as "Not now".
test('a plugin asks for an optional permission and the streamer answers in the prompt', async (t) => {
  const home = t.home();
  writePlugin(home, { id: 'scenes', name: 'Scene Switcher', optional_permissions: ['obs', 'tts'] }, [
    "function ask(p, why) plugin.request(p, why, function(ok) print(p .. ' ' .. tostring(ok)) end) end",
    "ask('obs', 'to switch scenes')",
    "ask('obs', 'to switch scenes')",
  ].join('\n'));
  const { app } = await signedIn(t, null, { home });
  const enabled = await app.eval(shellCall('plugin_set_enabled', { id: 'scenes', enabled: true, grant: [] }));
  same(enabled.status, 200, `plugin_set_enabled: ${JSON.stringify(enabled.value)}`);
  await waitFor('the prompt', () => app.eval("return !!document.querySelector('[role=dialog] .permission-ask');"));
  const PROMPT = `const d = document.querySelector('[role=dialog]');
    return d && [document.querySelectorAll('[role=dialog]').length, d.querySelector('h2').textContent, !!d.querySelector('h2 svg'),
      d.querySelector('p.muted').textContent, d.querySelector('.permission-title').textContent, !!d.querySelector('.badge.warn svg'),
      d.querySelector('.quote')?.textContent ?? null, getComputedStyle(d.querySelector('.quote') ?? d).fontStyle,
      [...d.querySelectorAll('.dialog-buttons button')].map((b) => b.textContent)];`;
  same(await app.eval(PROMPT), [1, 'Scene Switcher asks for something new', true, 'It works without it; this part needs your yes.',
    'Control OBSBe careful', true, '“to switch scenes”', 'italic', ['Not now', 'Allow']], 'one prompt for the two asks');
  for (const dark of [false, true]) {
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main ${width} wide`, async () => (await app.eval('return innerWidth;')) === width);
      const inside = await app.eval(`document.documentElement.classList.toggle('dark', ${dark});
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const r = document.querySelector('[role=dialog]').getBoundingClientRect();
        return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;`);
      same(inside, true, `the prompt inside the window (${dark ? 'dark' : 'light'}, ${width}x${height})`);
      await app.request({ screenshot: path.join(t.logs, `permission-prompt-${dark ? 'dark' : 'light'}-${width}x${height}.png`) });
    }
  }

  await app.eval("[...document.querySelectorAll('[role=dialog] .dialog-buttons button')].find((b) => b.textContent === 'Allow').click(); return true;");
  const prints = async () => ((await app.eval(shellCall('plugin_console', { id: 'scenes' }))).value || [])
    .filter((e) => e.source === 'print').map((e) => e.message);
  await waitFor('both answers', async () => (await prints()).length === 2);
  same(await prints(), ['obs true', 'obs true'], 'one Allow answers both asks');
  const saved = JSON.parse(fs.readFileSync(path.join(app.home.appData, 'plugins-state.json'), 'utf8'));
  check(JSON.stringify(saved).includes('"obs"'), 'the grant is saved: ' + JSON.stringify(saved));
  const has = async () => (await app.eval(shellCall('plugin_eval', { id: 'scenes', code: 'return plugin.has("obs")' }))).value?.output;
  await waitFor('plugin.has("obs")', async () => (await has()) === 'true');
  same(await app.eval("return document.querySelectorAll('[role=dialog]').length;"), 0, 'the prompt is gone');

  same((await app.eval(shellCall('plugin_eval', { id: 'scenes', code: 'ask("tts") return "asked"' }))).value?.output, 'asked', 'a second ask');
  await waitFor('the second prompt', async () => (await app.eval(PROMPT))?.[4] === 'Speak out loud');
  await app.eval("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return true;");
  await waitFor('the answer to the second ask', async () => (await prints()).length === 3);
  same((await prints())[2], 'tts false', 'Escape is "Not now"');
});

test('a fresh web profile over a non-empty native store is restored, reloads once and writes the marker', async (t) => {
  const first = t.launch({ env: { HX_TEST_BOOT: 'run' } });
  await bootDone(first);
  await screenIs(first, 'sign-in');
  same(await first.eval(shellCall('data_write', { key: 'hx.t.seed', value: '{"a":1}' })), { status: 200, value: null }, 'a stored value');
  await first.stop();
  fs.rmSync(path.join(first.home.appData, 'webview'), { recursive: true, force: true });
  const app = t.launch({ home: first.home, env: { HX_TEST_BOOT: 'run' } });
  await bootDone(app);
  await screenIs(app, 'sign-in');
  const page = `return { seed: localStorage.getItem('hx.t.seed'), marker: JSON.parse(localStorage.getItem('hx.device.v1')),
    load: performance.getEntriesByType('navigation')[0].type };`;
  const got = await app.eval(page);
  same([got.seed, got.marker.restored, typeof got.marker.since, got.load], ['{"a":1}', 1, 'number', 'reload'], 'restored, then reloaded');
  await sleep(1500);
  same(await app.eval(page), got, 'one reload only: the second load found the marker');
});

// ---------------------------------------------------------------------------------------------
// Live chat on screen: the main window's chat and the chat pop-out, against the loopback YouTube.

// Sets a React-controlled input the way typing does.
const typeInto = (selector, value) => `const i = document.querySelector(${JSON.stringify(selector)});
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, ${JSON.stringify(value)});
  i.dispatchEvent(new Event('input', { bubbles: true })); return true;`;
const hasText = (text) => `return [...document.querySelectorAll('[data-chat-row] .chat-text')].some((e) => e.textContent === ${JSON.stringify(text)});`;

test('made-up chat of the simulator reaches the chat list of main like real chat', async (t) => {
  const { app } = await signedIn(t);
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the Dashboard', () => app.eval("return !!document.querySelector('[data-screen=\"dashboard\"]');"));
  same(await app.eval(shellCall('plugin_simulate', { spec: { kind: 'text', name: '@Kim', text: 'hello from the simulator', repeat: 2 } })),
    { status: 200, value: 2 }, 'two lines delivered');
  await waitFor('the lines in main', () => app.eval(hasText('hello from the simulator')), { timeout: 20000 });
  same(await app.eval("return [...document.querySelectorAll('[data-chat-row] .chat-text')].filter((e) => e.textContent === 'hello from the simulator').length;"),
    2, 'both rows');
  same(await app.eval(shellCall('plugin_simulate', { spec: { kind: 'Text' } })), { status: 400, value: 'Unknown kind "Text".' }, 'a kind spelled otherwise');
});

// How a window's chat list stands: its distance to the bottom, whether it scrolls itself, whether
// its newest row is on screen and drawn, and whether the "new messages" button shows.
const CHAT_STANDING = `const el = [...document.querySelectorAll('.chat-scroll')].pop();
  const rows = el.querySelectorAll('[data-chat-row]'); const last = rows[rows.length - 1];
  const box = el.getBoundingClientRect(); const r = last.getBoundingClientRect();
  return { distance: Math.round(el.scrollHeight - el.scrollTop - el.clientHeight), scrolls: el.scrollHeight > el.clientHeight + 100,
    inView: r.bottom <= Math.min(box.bottom, innerHeight) + 1 && r.bottom > box.top, drawn: Number(getComputedStyle(last).opacity) > 0.5,
    newest: last.querySelector('.chat-text, .chat-paid-body')?.textContent ?? '', button: !!document.querySelector('.chat-new') };`;
const simulate = (app, spec) => app.eval(shellCall('plugin_simulate', { spec }));
async function atNewest(app, text, window) {
  let last = null;
  try {
    return await waitFor(`the newest line "${text}" at the bottom of ${window ?? 'main'}`, async () => {
      // In main the chat card sits below the stream's cards and numbers: the streamer scrolls down
      // to it, again if cards that came in later (after a reload) pushed it down.
      if (!window) await app.eval("document.querySelector('[data-card=\"live-chat\"]')?.scrollIntoView({ block: 'end' }); return true;");
      const s = (last = await app.eval(CHAT_STANDING, window));
      return s.distance === 0 && s.scrolls && s.inView && s.drawn && !s.button && s.newest.includes(text) && s;
    }, { timeout: 20000 });
  } catch (error) {
    throw new Error(`${error.message}; it stood at ${JSON.stringify(last)}`);
  }
}

test('the chat list stays at its newest line after 300 lines and bursts, in main and the pop-out at their smallest, in both themes', async (t) => {
  const { app } = await signedIn(t);
  await app.request({ shell: 'set_size', window: 'main', width: 1100, height: 700 });
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the Dashboard', () => app.eval("return !!document.querySelector('[data-screen=\"dashboard\"]');"));
  const long = 'and then it goes on and on '.repeat(6);
  // 300 lines of real heights: long names, wrapped text, paid messages, emoji.
  for (let i = 0; i < 3; i++) {
    await simulate(app, { kind: 'text', name: '@A very long display name of someone watching', text: `wrapped ${i} ${long}`, repeat: 40, moderator: true });
    await simulate(app, { kind: 'super_chat', name: '@Payer', text: `paid ${i} thanks for the stream 🎉`, amount: 20, repeat: 20 });
    await simulate(app, { kind: 'text', name: '@Emo', text: `emoji ${i} 🛡🎁🔧👑😀`, repeat: 40 });
  }
  await atNewest(app, 'emoji 2');
  await simulate(app, { kind: 'text', name: '@Burst', text: `burst one ${long}`, repeat: 150 });
  await atNewest(app, 'burst one');
  await app.request({ screenshot: path.join(t.logs, 'chat-newest-main-dark.png') });

  same(await app.eval(shellCall('chat_popout_open')), { status: 200, value: null }, 'the pop-out opened');
  await waitFor('the pop-out shown', async () => (await app.windows())['chat-popout']?.mapped);
  await app.request({ shell: 'set_size', window: 'chat-popout', width: 280, height: 260 });
  await waitFor('the pop-out at 280x260', async () => {
    const w = (await app.windows())['chat-popout'];
    return w.width === 280 && w.height === 260;
  });
  await atNewest(app, 'burst one', 'chat-popout');
  await simulate(app, { kind: 'super_chat', name: '@Burst', text: 'burst two, paid', amount: 5, repeat: 150 });
  await atNewest(app, 'burst two', 'chat-popout');
  await atNewest(app, 'burst two');
  await app.request({ window: 'chat-popout', screenshot: path.join(t.logs, 'chat-newest-popout-dark.png') });

  // The light theme; both pages load anew and read the kept lines back from the core.
  for (const w of ['main', 'chat-popout']) await app.eval("localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;", w);
  await waitFor('main in the light theme', () => app.eval("return document.documentElement.dataset.theme === 'light' && !!document.querySelector('.sidebar');"), { timeout: 20000 });
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the pop-out in the light theme', () => app.eval("return document.documentElement.dataset.theme === 'light' && !!document.querySelector('[data-chat-row]');", 'chat-popout'), { timeout: 20000 });
  await atNewest(app, 'burst two', 'chat-popout');
  await atNewest(app, 'burst two');
  await simulate(app, { kind: 'text', name: '@Burst', text: `burst three ${long}`, repeat: 150 });
  await atNewest(app, 'burst three');
  await atNewest(app, 'burst three', 'chat-popout');
  await app.request({ screenshot: path.join(t.logs, 'chat-newest-main-light.png') });
  await app.request({ window: 'chat-popout', screenshot: path.join(t.logs, 'chat-newest-popout-light.png') });
});

test('one chat_popout_open brings the pop-out on screen, signed out too', async (t) => {
  const app = t.launch({ env: { HX_TEST_BOOT: 'run' } });
  await bootDone(app);
  same(await app.eval(shellCall('chat_popout_open')), { status: 200, value: null }, 'chat_popout_open once');
  const w = await waitFor('the pop-out on screen', async () => (await app.windows())['chat-popout']?.mapped && (await app.windows()),
    { timeout: 20000 });
  same([w['chat-popout'].visible, w['chat-popout'].warming], [true, false], 'shown, no longer warming');
});

// The overlay runtime in the real program: a run stored by an earlier launch is restored at start
// (its token kept), published before any stream with an empty feed, and then fed the followed
// stream's figures and chat, as a browser source of OBS shows them.
test('a stored run is restored: its overlay, at its address from OBS, shows the followed stream, never the samples', async (t) => {
  const youtube = await t.youtube();
  const home = t.home();
  const token = 'e2eRestoredRunToken_0123456789ab';
  const run = { itemId: 'ov1', name: 'Neon frame', kind: 'overlay', running: true, scenes: [], roleScenes: {}, createdScenes: [],
    pieces: { ov1: { token, values: { title: 'Live now' }, images: {}, placement: { anchor: 'c', scale: 100 }, inputName: null } } };
  fs.mkdirSync(path.join(home.appData, 'data'), { recursive: true });
  fs.writeFileSync(path.join(home.appData, 'data', 'hx.runtime.v1.json'), JSON.stringify({ state: { runs: { ov1: run } }, version: 1 }));
  const document = {
    schema: 1, canvas: { width: 1280, height: 720 }, vars: [{ key: 'title', label: 'Title', type: 'text', default: 'Soon' }],
    layers: [
      { id: 'title', name: 'Title', type: 'text', frame: { x: 40, y: 40, w: 900, h: 80 },
        props: { text: '{{title}} · {{viewers}} watching', fontFamily: 'DejaVu Sans', fontSize: 40, fill: { kind: 'solid', color: '#FFFFFF' } } },
      { id: 'chat', name: 'Chat', type: 'chat', frame: { x: 40, y: 160, w: 600, h: 500 },
        props: { maxMessages: 8, fontFamily: 'DejaVu Sans', fontSize: 22, textColor: '#FFFFFF' } },
      { id: 'alert', name: 'Alert', type: 'alert', frame: { x: 660, y: 300, w: 580, h: 180 },
        props: { alertTypes: ['superchat'], titleTemplate: '{{name}} sent {{amount}}', messageTemplate: '{{message}}', accent: '#F472B6', durationMs: 6000 } },
    ],
  };
  const obs = await t.fakeObs();
  const { app } = await signedIn(t, youtube, { home, onService: (service) => service.request({ item: { id: 'ov1', name: 'Neon frame', itemKind: 'overlay', document } }) });
  const server = await app.eval(shellCall('overlay_server'));
  same(server.status, 200, 'overlay_server');
  // Once OBS connects, the restored overlay goes into the scene on air as a browser source.
  const connected = await app.eval(shellCall('obs_connect', { host: '127.0.0.1', port: obs.first.port, password: null }));
  same(connected.status, 200, 'OBS connected: ' + JSON.stringify(connected.value));
  const source = await waitFor('the browser source in OBS', () => obs.request({ input: 'Halvetrix: Neon frame' }), { timeout: 20000, every: 200 });
  const address = `${server.value.base}/overlay-host/?t=${token}&bg=none`;
  same([source.kind, source.settings.url, source.settings.width, source.settings.height, source.settings.fps, source.settings.shutdown],
    ['browser_source', address, 1280, 720, 30, true], 'the browser source');
  const placed = await waitFor('its scene item placed', async () => {
    const items = await obs.request({ items: 'Scene' });
    return items.length === 1 && items[0].transform.boundsType !== undefined && items[0];
  }, { timeout: 20000, every: 200 });
  same([placed.source, placed.transform.boundsType, placed.transform.positionX, placed.transform.positionY],
    ['Halvetrix: Neon frame', 'OBS_BOUNDS_SCALE_INNER', 960, 540], 'centred in the scene, within its bounds');
  const b = await openBrowser();
  try {
    const { page, errors } = await b.page({ obs: true });
    await page.goto(source.settings.url);
    const title = () => page.evaluate(() => document.querySelector('[data-layer="title"]')?.textContent ?? null);
    const until = (what, fn) => waitFor(what, async () => { await page.clock.runFor(50); return fn(); }, { timeout: 30000, every: 100 });
    await until('the restored overlay', async () => (await title()) === 'Live now · – watching');
    check(!(await page.evaluate(() => document.body.innerText.includes('1,284'))), 'no sample figures before a stream');
    check(!(await page.evaluate(() => document.querySelector('[data-layer="alert"]')?.textContent.trim())), 'no sample alert before a stream');
    await app.request({ screenshot: path.join(t.logs, 'runtime-restored-main.png') });
    await page.screenshot({ path: path.join(t.logs, 'runtime-no-stream.png') });

    // Stream links are followed in developer mode; without it the Dashboard follows the channel.
    await developerMode(app);
    await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
    await waitFor('the Dashboard', () => app.eval("return !!document.querySelector('[data-screen=\"dashboard\"]');"));
    await app.eval(typeInto('#live-link', 'https://www.youtube.com/watch?v=liveVideo01'));
    await app.eval("document.querySelector('.live-add button[type=submit]').click(); return true;");
    const viewers = await waitFor('the stream followed', async () => {
      const r = await app.eval(shellCall('live_snapshot'));
      return r.value?.states?.[0]?.viewers ?? null;
    }, { timeout: 20000 });
    await until('YouTube\'s figures', async () => (await title()) === `Live now · ${viewers.toLocaleString('en-US')} watching`);
    await waitFor('the first chat poll', async () => (await youtube.request({ polls: true })) >= 1);
    await youtube.request({ say: { id: 'e2e-runtime-1', name: 'Mira', text: 'hello overlay' } });
    await until('the chat line', () => page.evaluate(() => document.querySelector('[data-layer="chat"]')?.textContent.includes('hello overlay') ?? false));
    await youtube.request({ say: { id: 'e2e-runtime-2', name: 'Ann', text: 'great stream', amount: '$5.00' } });
    // Overlays draw their alert layers in the Widgets page's alert style (by default its first).
    await until('the Super Chat alert', () => page.evaluate(() => {
      const shown = [...document.querySelectorAll('[data-layer^="alert"]')].filter((e) => e.style.display !== 'none');
      return shown.some((e) => e.textContent.includes('Ann') && e.textContent.includes('great stream'));
    }));
    await page.screenshot({ path: path.join(t.logs, 'runtime-live.png') });
    same(errors, [], 'page errors');
  } finally {
    await b.close();
  }
});

// The Marketplace in the real program: Use on an inventory item puts it into the scene on air in
// OBS with its notice, and Stop takes the browser source out again.
test('Use on the Marketplace puts the item into the scene on air in OBS; Stop takes it out', async (t) => {
  const document = {
    schema: 1, canvas: { width: 1280, height: 720 }, vars: [{ key: 'title', label: 'Title', type: 'text', default: 'Soon' }],
    layers: [{ id: 'title', name: 'Title', type: 'text', frame: { x: 40, y: 40, w: 900, h: 80 },
      props: { text: '{{title}}', fontFamily: 'DejaVu Sans', fontSize: 40, fill: { kind: 'solid', color: '#FFFFFF' } } }],
  };
  const item = { id: 'ov-neon', name: 'Neon frame', description: 'A glowing frame', itemKind: 'overlay', category: 'decor',
    addedAt: '2026-12-01T10:00:00Z', updatedAt: '2026-12-01T10:00:00Z', owned: true, author: 'Halvetrix', document };
  const obs = await t.fakeObs(['Gameplay', 'Starting soon']);
  const { app } = await signedIn(t, null, { onService: async (service) => {
    await service.request({ item });
    await service.request({ inventory: [item] });
    await service.request({ marketplace: [{ ...item, id: 'arrow', slug: 'arrow', name: 'Arrow', owned: false }] });
  } });
  const connected = await app.eval(shellCall('obs_connect', { host: '127.0.0.1', port: obs.first.port, password: null }));
  same(connected.status, 200, 'OBS connected: ' + JSON.stringify(connected.value));
  await app.eval("document.querySelector('.sidebar a[href=\"/overlays/\"]').click(); return true;");
  await waitFor('the inventory', () => app.eval("return !!document.querySelector('[data-item=\"ov-neon\"]');"), { timeout: 20000 });
  await app.request({ screenshot: path.join(t.logs, 'market-inventory.png') });
  await app.eval("[...document.querySelectorAll('[data-item=\"ov-neon\"] button')].find((b) => b.textContent === 'Use').click(); return true;");
  await waitFor('"In OBS" on its card', () => app.eval("return document.querySelector('[data-item=\"ov-neon\"] .market-status')?.textContent === 'In OBS';"), { timeout: 20000 });
  const notice = await waitFor('the notice', () => app.eval("return [...document.querySelectorAll('.toast')].map((t) => t.textContent).find((x) => x.includes('is in OBS')) ?? null;"), { timeout: 20000 });
  check(notice.includes('Neon frame is in OBS') && notice.includes('Added to the scene “Gameplay”.'), 'the notice: ' + notice);
  const items = await obs.request({ items: 'Gameplay' });
  same(items.map((i) => i.source), ['Halvetrix: Neon frame'], 'in the scene on air');
  same((await obs.request({ items: 'Starting soon' })).length, 0, 'not in the other scene');
  await app.request({ screenshot: path.join(t.logs, 'market-in-obs.png') });
  await app.eval("[...document.querySelectorAll('[data-item=\"ov-neon\"] button')].find((b) => b.textContent === 'Stop').click(); return true;");
  await waitFor('the input removed', async () => (await obs.request({ input: 'Halvetrix: Neon frame' })) === null, { timeout: 20000, every: 200 });
  same(await obs.request({ items: 'Gameplay' }), [], 'the scene is empty again');
});

// The Plugins page in the real program against the fake service's plugin marketplace: a folder
// dropped into the plugins folder shows "Off" and runs once approved; a plugin from the
// marketplace installs switched off, updates to the listing's newer version and uninstalls; one the
// AI wrote installs switched off.
test('the Plugins page: a dropped-in folder is approved and runs; a marketplace plugin installs, updates and uninstalls; one written with the AI installs switched off', async (t) => {
  const manifest = (id, name, version, permissions) => JSON.stringify({ id, name, version, author: 'Halvetrix', description: 'Says hello to first-time chatters', main: 'main.lua', api: 1, permissions }, null, 2);
  const listing = (version) => ({
    id: 'lst_first-hello', slug: 'first-hello', name: 'First Hello', description: 'Says hello to first-time chatters', version, downloads: 1520,
    publisher: { kind: 'halvetrix', name: 'Halvetrix', verified: true }, permissions: ['chat.read'], mine: false,
    files: [{ path: 'plugin.json', content: manifest('first-hello', 'First Hello', version, ['chat.read']) },
      { path: 'main.lua', content: `log.info("first hello ${version}")\n` }],
  });
  const written = { id: 'gg-count', version: '1.0.0', name: 'GG Count', description: 'Counts gg in chat', howTo: 'Turn it on.', permissions: ['chat.read'],
    files: [{ path: 'plugin.json', content: manifest('gg-count', 'GG Count', '1.0.0', ['chat.read']) }, { path: 'main.lua', content: 'log.info("gg")\n' }] };
  const { app, service } = await signedIn(t, null, { onService: async (s) => {
    await s.request({ plugins: [listing('1.0.0')] });
    await s.request({ ai_plugin: written, steps: ['Reading what you asked', 'Writing main.lua'] });
  } });
  const plugins = path.join(app.home.appData, 'plugins');
  const q = (s) => JSON.stringify(s);
  const status = (id) => `return document.querySelector('[data-plugin=${q(id)}] .plugin-status')?.textContent ?? null;`;
  const click = (scope, label) => `const b = [...document.querySelectorAll(${q(scope + ' button')})].find((x) => x.textContent.trim() === ${q(label)} && !x.disabled);
    if (!b) return false; b.click(); return true;`;
  const tab = (label) => `const b = [...document.querySelectorAll('.plugins-tabs [role=tab]')].find((x) => x.textContent.startsWith(${q(label)}));
    if (!b) return false; b.click(); return true;`;
  const clickWhen = (what, scope, label) => waitFor(what, () => app.eval(click(scope, label)), { timeout: 20000, every: 200 });
  const toast = (part) => waitFor(`the notice "${part}"`, () => app.eval(`return [...document.querySelectorAll('.toast')].map((x) => x.textContent).find((x) => x.includes(${q(part)})) ?? null;`), { timeout: 20000 });

  await app.eval("document.querySelector('.sidebar a[href=\"/plugins/\"]').click(); return true;");
  await waitFor('the Plugins page', () => app.eval("return !!document.querySelector('.plugins-screen [data-empty]');"), { timeout: 20000 });
  // A folder put into the plugins folder shows up at the next read, switched off.
  fs.mkdirSync(path.join(plugins, 'drop-in'), { recursive: true });
  fs.writeFileSync(path.join(plugins, 'drop-in', 'plugin.json'), manifest('drop-in', 'Drop In', '1.0.0', ['chat.read']));
  fs.writeFileSync(path.join(plugins, 'drop-in', 'main.lua'), 'log.info("dropped in")\n');
  await waitFor('"Off" on the dropped-in card', async () => (await app.eval(status('drop-in'))) === 'Off', { timeout: 20000, every: 200 });
  await app.request({ screenshot: path.join(t.logs, 'plugins-installed.png') });
  await app.eval("document.querySelector('[data-plugin=\"drop-in\"] [role=switch]').click(); return true;");
  await waitFor('the permission dialog', () => app.eval("return document.querySelector('#plugin-permissions-title')?.textContent === 'Turn on Drop In?';"), { timeout: 20000 });
  await app.request({ screenshot: path.join(t.logs, 'plugins-permissions.png') });
  await clickWhen('Allow and turn on', '.plugin-permissions', 'Allow and turn on');
  await waitFor('"Running" on the dropped-in card', async () => (await app.eval(status('drop-in'))) === 'Running', { timeout: 20000, every: 200 });

  // The marketplace lists the official listing; it installs at once, switched off.
  await app.eval(tab('Marketplace'));
  await waitFor('the listing', () => app.eval("return !!document.querySelector('[data-listing=\"first-hello\"]');"), { timeout: 20000 });
  await app.request({ screenshot: path.join(t.logs, 'plugins-marketplace.png') });
  same((await service.request({ plugin_listings: true }))[0].downloads, 1520, 'no download before the install');
  await clickWhen('Install', '[data-listing="first-hello"]', 'Install');
  await toast('First Hello installed');
  const installed = JSON.parse(fs.readFileSync(path.join(plugins, 'first-hello', 'plugin.json'), 'utf8'));
  same([installed.id, installed.version], ['first-hello', '1.0.0'], 'the installed manifest');
  same((await service.request({ plugin_listings: true }))[0].downloads, 1521, 'one download');

  // A newer version on the marketplace (a search asks the service anew): the listing offers the
  // update; the plugin stays off.
  await service.request({ plugins: [listing('1.2.0')] });
  await app.eval(`const i = document.querySelector('.plugins-screen input[type=search]');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, 'first hello'); i.dispatchEvent(new Event('input', { bubbles: true })); return true;`);
  await clickWhen('Update', '[data-listing="first-hello"]', 'Update');
  await toast('First Hello updated');
  same(JSON.parse(fs.readFileSync(path.join(plugins, 'first-hello', 'plugin.json'), 'utf8')).version, '1.2.0', 'the updated manifest');
  await app.eval(tab('Installed'));
  await waitFor('v1.2.0, off', () => app.eval(`const c = document.querySelector('[data-plugin="first-hello"]');
    return c !== null && c.textContent.includes('v1.2.0') && c.querySelector('.plugin-status').textContent === 'Off';`), { timeout: 20000 });

  // Uninstall from its card's menu, after asking.
  await app.eval("document.querySelector('[data-plugin=\"first-hello\"] [aria-label=\"More for First Hello\"]').click(); return true;");
  await app.eval("[...document.querySelectorAll('[data-plugin=\"first-hello\"] [role=menuitem]')].find((b) => b.textContent === 'Uninstall').click(); return true;");
  await clickWhen('Uninstall in the dialog', '.dialog', 'Uninstall');
  await toast('First Hello was uninstalled');
  await waitFor('the card gone', () => app.eval("return document.querySelector('[data-plugin=\"first-hello\"]') === null;"), { timeout: 20000 });
  check(!fs.existsSync(path.join(plugins, 'first-hello')), 'its folder is gone');
  same(await app.eval(status('drop-in')), 'Running', 'the other plugin runs on');

  // Written with the AI: installed switched off, as the AI's.
  await clickWhen('Write with AI', '.plugins-buttons', 'Write with AI');
  await waitFor('the AI dialog', () => app.eval("return !!document.querySelector('.write-ai textarea');"), { timeout: 20000 });
  await app.eval(`const i = document.querySelector('.write-ai textarea');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(i, 'Count gg in chat'); i.dispatchEvent(new Event('input', { bubbles: true })); return true;`);
  await clickWhen('Write it', '.write-ai', 'Write it');
  await clickWhen('Install it (switched off)', '.write-ai', 'Install it (switched off)');
  await toast('"GG Count" is installed.');
  await waitFor('"Off" on the AI\'s card', async () => (await app.eval(status('gg-count'))) === 'Off', { timeout: 20000, every: 200 });
  same(JSON.parse(fs.readFileSync(path.join(plugins, 'gg-count', 'plugin.json'), 'utf8')).id, 'gg-count', 'the written manifest');
});

test('a stream link added in main shows its chat in main and in the pop-out; the pop-out opens once and its end reaches main', async (t) => {
  const youtube = await t.youtube();
  const { app } = await signedIn(t, youtube);
  // Every "chat-popout://changed" that reaches the main page, in order.
  await app.eval(`const hx = window.__HX__, own = hx.dispatch; window.__changes = [];
    hx.dispatch = (e, p) => { if (e === 'chat-popout://changed') window.__changes.push(p); return own(e, p); }; return true;`);
  // Stream links are followed in developer mode; without it the Dashboard follows the channel.
  await developerMode(app);
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the Dashboard', () => app.eval("return !!document.querySelector('[data-screen=\"dashboard\"]');"));
  await app.eval(typeInto('#live-link', 'https://www.youtube.com/watch?v=liveVideo01'));
  await app.eval("document.querySelector('.live-add button[type=submit]').click(); return true;");
  await waitFor('the stream followed', () => app.eval("return document.querySelector('[data-card=stream] h2')?.textContent === 'Late night coding stream';"));
  // Lines said after the first chat poll arrive as new chat, not backlog.
  await waitFor('the first chat poll', async () => (await youtube.request({ polls: true })) >= 1);
  await youtube.request({ say: { id: 'e2e-line-1', name: 'Mira', text: 'hello from the loopback chat' } });
  await waitFor('the line in main', () => app.eval(hasText('hello from the loopback chat')), { timeout: 20000 });
  const feed = await app.eval("return JSON.parse(localStorage.getItem('hx.events.v1')).state.events.map((e) => e.id);");
  same(feed, ['yt-e2e-line-1'], 'the event feed of main');

  const first = await app.eval(shellCall('chat_popout_open'));
  const second = await app.eval(shellCall('chat_popout_open'));
  same([first, second], [{ status: 200, value: null }, { status: 200, value: null }], 'chat_popout_open twice');
  const w = await waitFor('the pop-out shown', async () => {
    const all = await app.windows();
    return all['chat-popout'] && all['chat-popout'].mapped && all;
  });
  same([w['chat-popout'].uri, w['chat-popout'].decorated, w['chat-popout'].width, w['chat-popout'].height],
    ['hx://localhost/chat-popout/', false, 400, 680], 'the pop-out window');
  await waitFor('the earlier line in the pop-out', () => app.eval(hasText('hello from the loopback chat'), 'chat-popout'));
  await youtube.request({ say: { id: 'e2e-line-2', name: 'Jonas', text: 'a second line for both windows' } });
  await waitFor('the new line in the pop-out', () => app.eval(hasText('a second line for both windows'), 'chat-popout'), { timeout: 20000 });
  await waitFor('the new line in main', () => app.eval(hasText('a second line for both windows')));
  same(await app.eval('return document.title;', 'chat-popout'), 'Chat · Test Channel', 'the pop-out title');
  same(await app.eval("return document.querySelector('.popout-foot').innerText;", 'chat-popout'), 'Test Channel\n1.2K watching', 'its footer');
  same(await app.eval('return window.__changes;'), [true], 'main heard "changed" true once');
  const popFeed = await app.eval("return JSON.parse(localStorage.getItem('hx.events.v1')).state.events.map((e) => e.id);");
  same(popFeed, ['yt-e2e-line-2', 'yt-e2e-line-1'], 'each line reached the feed once');
  await waitFor('main offers to bring the pop-out forward', () =>
    app.eval("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Bring pop-out forward');"));
  await sleep(600);  // the rows' arrival animation
  await app.request({ screenshot: path.join(t.logs, 'live-chat-main.png') });
  await app.request({ window: 'chat-popout', screenshot: path.join(t.logs, 'live-chat-popout.png') });

  // The pop-out's own close button; its end reaches main as false.
  await app.eval("document.querySelector('.popout-bar [aria-label=\"Close\"]').click(); return true;", 'chat-popout');
  await waitFor('the pop-out gone', async () => !(await app.windows())['chat-popout']);
  await waitFor('main heard false', async () => (await app.eval('return window.__changes;')).length === 2);
  same(await app.eval('return window.__changes;'), [true, false], 'the changes main heard');
  same(await app.eval(shellCall('chat_popout_is_open')), { status: 200, value: false }, 'chat_popout_is_open');
  await waitFor('main offers the pop-out again', () =>
    app.eval("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Pop out chat');"));
});

// ---------------------------------------------------------------------------------------------
// The Points page over live chat from the loopback YouTube.

// The Dashboard signed in, with both loopback peers: the remembered channel's live stream is
// followed by itself, its figures stay in en-US grouping under a German locale, and the chat box,
// the poll card and renaming act on YouTube through the fake service with the account's bearer.
test('the Dashboard follows the channel\'s live stream and posts, polls and renames through the service', async (t) => {
  const youtube = await t.youtube();
  const home = t.home();
  fs.mkdirSync(path.join(home.appData, 'data'), { recursive: true });
  fs.writeFileSync(path.join(home.appData, 'data', 'hx.live.json'),
    JSON.stringify({ state: { channel: { id: 'UCSJ4gkVC6NrvII8umztf0Ow', name: 'Lofi Girl' }, feedEvents: true }, version: 1 }));
  const { app, service } = await signedIn(t, youtube, { home, env: { LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8' } });
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the Dashboard', () => app.eval("return !!document.querySelector('[data-screen=\"dashboard\"]');"));
  await waitFor('the channel\'s live stream selected', () => app.eval(
    "return document.querySelector('[data-card=channel] .dash-row.selected .dash-selected')?.textContent === 'Selected';"), { timeout: 30000 });
  await waitFor('the stream live', () => app.eval("return document.querySelector('[data-card=stream] .dash-phase')?.textContent === 'LIVE';"), { timeout: 30000 });
  await waitFor('the viewers', () => app.eval(`const t = document.querySelector('[data-tile=viewers]');
    return t?.querySelector('.dash-tile-label')?.textContent === 'Watching now' && t.querySelector('.dash-tile-value')?.textContent === '1,234';`), { timeout: 30000 });
  await waitFor('the chat box', () => app.eval("return !!document.querySelector('.yt-chatbox input:not([disabled])');"), { timeout: 20000 });
  // The channel's list, the watch page and the service tell of one stream, live for minutes.
  same(await app.eval("return [...document.querySelectorAll('[data-card=channel] .dash-row.selected strong, [data-card=stream] h2')].map((e) => e.textContent);"),
    ['Late night coding stream', 'Late night coding stream'], 'the stream\'s title in the channel\'s list and on its card');
  const liveFor = await app.eval("return document.querySelector('[data-tile=time] .dash-tile-value')?.textContent;");
  check(/^\d\d:\d\d$/.test(liveFor ?? '') && Number(liveFor.slice(0, 2)) >= 47, `live for 47 minutes and more, under an hour: ${liveFor}`);

  await app.eval(typeInto('.yt-chatbox input', 'hello from the dashboard'));
  await app.eval("document.querySelector('.yt-chatbox button').click(); return true;");
  await waitFor('the post on YouTube', async () => (await service.request({ youtube_chat: true })).includes('hello from the dashboard'));
  await waitFor('"Sent"', () => app.eval("return document.querySelector('.yt-chatbox-line')?.textContent === 'Sent';"));

  await app.eval(typeInto('[aria-label="Poll question"]', 'Next game?'));
  await app.eval(typeInto('[aria-label="Answer 1"]', 'Chess'));
  await app.eval(typeInto('[aria-label="Answer 2"]', 'Go'));
  await app.eval(clickText('.yt-poll button', 'Start poll'));
  await waitFor('the open poll', () => app.eval("return !!document.querySelector('.yt-poll.open');"));
  same(await service.request({ count: '/api/v1/youtube/polls' }), 1, 'one poll started');

  await waitFor('the rename button', () => app.eval(`const b = document.querySelector('[aria-label="Rename “Late night coding stream”"]'); if (!b) return false; b.click(); return true;`), { timeout: 20000 });
  await app.eval(typeInto('[aria-label="Stream title"]', 'Renamed from the Dashboard'));
  await app.eval(clickText('.yt-rename button', 'Save title'));
  await waitFor('the new title on YouTube', async () => (await service.request({ youtube_broadcasts: true })).live[0].title === 'Renamed from the Dashboard');

  for (const theme of ['dark', 'light']) {
    if (theme === 'light') {
      await app.eval("window.__before = true; localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
      await waitFor('the light Dashboard', async () => (await app.eval(
        "return !window.__before && !!document.querySelector('[data-screen=dashboard] [data-tile=viewers]') && document.documentElement.dataset.theme === 'light';").catch(() => false)), { timeout: 30000 });
      await waitFor('the viewers again', () => app.eval("return document.querySelector('[data-tile=viewers] .dash-tile-value')?.textContent === '1,234';"), { timeout: 30000 });
    }
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main at ${width}x${height}`, async () => (await app.windows()).main.x_width === width);
      await sleep(400);
      await app.request({ screenshot: path.join(t.logs, `dashboard-${width}x${height}-${theme}.png`) });
      await app.eval("document.querySelector('[data-card=\"controls\"]')?.scrollIntoView({ block: 'end' }); return true;");
      await sleep(200);
      await app.request({ screenshot: path.join(t.logs, `dashboard-${width}x${height}-${theme}-controls.png`) });
      await app.eval("document.querySelector('[data-screen=\"dashboard\"]')?.scrollIntoView({ block: 'start' }); return true;");
    }
  }
});

const clickText = (selector, text) => `const b = [...document.querySelectorAll(${JSON.stringify(selector)})]
  .find((e) => e.textContent.trim() === ${JSON.stringify(text)}); if (!b) return false; b.click(); return true;`;

// The Connections page links YouTube through the account: the service's connection page is
// played by the fake, its link back arrives as a second launch, and the Dashboard follows the
// linked channel. Signed out again, the @handle connects the channel without the account.
test('Connect YouTube through the account: the browser\'s visit, the link back as a second launch, the Dashboard follows; signed out, by @handle', async (t) => {
  const youtube = await t.youtube();
  const { app, service } = await signedIn(t, youtube);
  const openConnections = async () => {
    await app.eval("document.querySelector('.sidebar a[href=\"/integrations/\"]').click(); return true;");
    await waitFor('the Connections page', () => app.eval("return !!document.querySelector('[data-screen=\"integrations\"] [data-card=youtube]');"));
  };
  await openConnections();
  const ytStatus = "return document.querySelector('[data-card=youtube] .conn-status')?.textContent;";
  same(await app.eval(ytStatus), 'Not connected', 'before linking');
  const opened = () => (fs.existsSync(app.home.opened) ? fs.readFileSync(app.home.opened, 'utf8').split('\n').filter(Boolean) : []);
  const before = opened().length;
  await waitFor('Connect YouTube', () => app.eval(clickText('[data-card=youtube] .yt-link button', 'Connect YouTube')));
  const address = await waitFor('the connection page opened', () => opened().length > before && opened().at(-1));
  check(address.startsWith('https://halvetrix.app/connect/'), 'the service\'s own page: ' + address);
  await waitFor('the waiting note', () => app.eval("return !!document.querySelector('[data-card=youtube] .yt-link.waiting');"));
  const link = await service.request({ visit: address, outcome: 'done' });
  same(link, 'halvetrix://youtube/connected', 'the page sends the browser back');
  const back = t.launch({ home: app.home, bus: await app.busAddress(), args: [link], env: service.env });
  same(await Promise.race([back.exited, sleep(20000).then(() => 'timeout')]), { code: 0, signal: null }, 'the link back');
  await waitFor('"Connected: " and the channel', async () => (await app.eval(ytStatus)) === 'Connected: Lofi Girl', { timeout: 30000 });
  await waitFor('linked through the account', () => app.eval(
    "return document.querySelector('[data-card=youtube] .yt-facts')?.textContent.includes(' · linked through your Halvetrix account');"), { timeout: 20000 });
  same((await service.request({ youtube_link: true })).connection.channelId, 'UCSJ4gkVC6NrvII8umztf0Ow', 'the service links the channel');

  for (const theme of ['dark', 'light']) {
    if (theme === 'light') {
      await app.eval("window.__before = true; localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
      await waitFor('the light page', async () => (await app.eval(
        "return !window.__before && !!document.querySelector('[data-screen=integrations]') && document.documentElement.dataset.theme === 'light';").catch(() => false)), { timeout: 30000 });
      await waitFor('the channel again', async () => (await app.eval(ytStatus)) === 'Connected: Lofi Girl', { timeout: 30000 });
    }
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main at ${width}x${height}`, async () => (await app.windows()).main.x_width === width);
      same(await app.eval('return document.documentElement.scrollWidth - innerWidth;'), 0, `nothing wider than ${width}`);
      // The whole page, screen by screen, from the top.
      const pages = await app.eval("const s = document.querySelector('main.content'); return Math.ceil(s.scrollHeight / s.clientHeight);");
      for (let i = 0; i < Math.max(1, pages); i++) {
        await app.eval(`document.querySelector('main.content').scrollTop = ${i} * document.querySelector('main.content').clientHeight;
          await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;`);
        await app.request({ screenshot: path.join(t.logs, `connections-${width}x${height}-${theme}-${i + 1}.png`) });
      }
    }
  }

  // The Dashboard follows the linked channel.
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the Dashboard on the channel\'s live stream', () => app.eval(
    "return document.querySelector('[data-card=channel] .dash-row.selected .dash-selected')?.textContent === 'Selected';"), { timeout: 30000 });

  // Disconnected, the channel is typed as its @handle instead (signed out, the frame shows only the
  // sign-in screen, so the page is not reachable there).
  await openConnections();
  await waitFor('Disconnect', () => app.eval(clickText('[data-card=youtube] .conn-buttons button', 'Disconnect')));
  await waitFor('not connected', async () => (await app.eval(ytStatus)) === 'Not connected', { timeout: 20000 });
  check((await service.request({ youtube_link: true })).connection === null, 'unlinked from the account');
  await waitFor('the handle form', () => app.eval(clickText('[data-card=youtube] button', 'Or type your @handle instead')));
  await app.eval(typeInto('#yt-handle', '@LofiGirl'));
  await app.eval("document.querySelector('.yt-handle button[type=submit]').click(); return true;");
  await waitFor('"Connected: " by handle', async () => (await app.eval(ytStatus)) === 'Connected: Lofi Girl', { timeout: 30000 });
  check(!(await app.eval("return document.querySelector('[data-card=youtube] .yt-facts')?.textContent.includes('linked through');")), 'not the account\'s link');
});

test('earning switched on in the Points page fills its wallet and viewers from 30 chatters; a gift of 50 lands; a plugin\'s redeems show', async (t) => {
  const youtube = await t.youtube();
  const home = t.home();
  writePlugin(home, { id: 'hydrate', name: 'Hydrate', permissions: ['points'] },
    "redeems.__list({{ name = 'Drink', cost = 50, description = 'Drink some water', cooldown = 90 }})");
  const { app } = await signedIn(t, youtube, { home });
  const enabled = await app.eval(shellCall('plugin_set_enabled', { id: 'hydrate', enabled: true, grant: ['points'] }));
  same(enabled.status, 200, `plugin_set_enabled: ${JSON.stringify(enabled.value)}`);
  // Stream links are followed in developer mode; without it the Dashboard follows the channel.
  await developerMode(app);
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the Dashboard', () => app.eval("return !!document.querySelector('[data-screen=\"dashboard\"]');"));
  await app.eval(typeInto('#live-link', 'https://www.youtube.com/watch?v=liveVideo01'));
  await app.eval("document.querySelector('.live-add button[type=submit]').click(); return true;");
  await waitFor('the stream followed', () => app.eval("return document.querySelector('[data-card=stream] h2')?.textContent === 'Late night coding stream';"));

  const pointsShown = "return !!document.querySelector('[data-screen=\"points\"]');";
  await app.eval("document.querySelector('.sidebar a[href=\"/points/\"]').click(); return true;");
  await waitFor('the points screen', () => app.eval(pointsShown));
  await waitFor('the empty wallet', () => app.eval("return !!document.querySelector('[data-panel=\"empty\"]');"));
  await app.eval(click('[data-tab="earning"]'));
  await waitFor('the earning switch', () => app.eval("return !!document.querySelector('input[role=switch]');"));
  await app.eval(click('input[role=switch]'));
  await waitFor('the rules saved', async () => {
    await app.eval(clickText('button', 'Save'));
    return (await app.eval(shellCall('points_list', { limit: 0 }))).value.rules.enabled === true;
  });

  await waitFor('the first chat poll', async () => (await youtube.request({ polls: true })) >= 1);
  for (let i = 1; i <= 30; i++)
    await youtube.request({ say: { id: `e2e-points-${i}`, name: `Chatter ${i}`, text: `line ${i} for the wallet` } });
  await waitFor('30 accounts', async () => (await app.eval(shellCall('points_list', { limit: 0 }))).value.count === 30, { timeout: 20000 });
  same((await app.eval(shellCall('viewers_list', { limit: 0 }))).value.count, 30, 'the viewer book');

  await app.eval(click('[data-tab="redeems"]'));
  await waitFor("the plugin's redeem", () => app.eval("return document.querySelector('[data-plugin=\"hydrate\"] [data-redeem=\"Drink\"] [data-cost]')?.textContent === '50 points';"));
  await app.eval(click('[data-tab="wallet"]'));
  await waitFor('the wallet list', () => app.eval("return document.querySelectorAll('[data-list=\"wallet\"] tr[data-row]').length === 25;"), { timeout: 20000 });
  same(await app.eval("return document.querySelector('[data-count]').textContent;"), '30 viewers, richest first', 'the count line');
  await app.eval(click('[data-tab="viewers"]'));
  await waitFor('the viewers list', () => app.eval("return document.querySelectorAll('[data-list=\"viewers\"] tr[data-row]').length === 25;"));

  // The viewer dialog gives 50.
  await app.eval(click('[data-list="viewers"] tr[data-row]'));
  await waitFor('the give box', () => app.eval("return !!document.querySelector('.points-viewer input[inputmode=numeric]');"), { timeout: 20000 });
  const who = await app.eval("return document.querySelector('[data-list=\"viewers\"] tr[data-row]').dataset.row;");
  const before = (await app.eval(shellCall('viewer_get', { id: who, name: '' }))).value.account.points;
  await app.eval(typeInto('.points-viewer input[inputmode=numeric]', '50'));
  await waitFor('Give pressed', () => app.eval(clickText('.points-viewer button', 'Give')));
  await waitFor('the gift landed', async () =>
    (await app.eval(shellCall('viewer_get', { id: who, name: '' }))).value.account.points === before + 50);
  await app.eval("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); document.querySelector('.dialog-backdrop')?.click(); return true;");

  for (const theme of ['dark', 'light']) {
    if (theme === 'light') {
      await app.eval("window.__before = true; localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
      await waitFor('the light points screen', async () => (await app.eval(
        "return !window.__before && !!document.querySelector('[data-tab]') && document.documentElement.dataset.theme === 'light';").catch(() => false)));
    }
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main at ${width}x${height}`, async () => (await app.windows()).main.x_width === width);
      for (const tab of ['wallet', 'earning', 'redeems', 'viewers']) {
        await waitFor(`the ${tab} tab button`, () => app.eval(`const b = document.querySelector('[role=tab][data-tab="${tab}"]');
          if (!b) return false; b.click(); return true;`));
        await waitFor(`the ${tab} tab`, () => app.eval(`return document.querySelector('[data-screen="points"]')?.dataset.tab === '${tab}' &&
          !document.querySelector('[data-panel="loading"]');`));
        await app.request({ screenshot: path.join(t.logs, `points-${tab}-${width}x${height}-${theme}.png`) });
      }
    }
  }
});

// ---------------------------------------------------------------------------------------------
// A plugin's places in the real program: its notification with a button, a dialog, a Dashboard
// section, a window of its own; each click reaches its Lua callback. Screenshots of main at its
// default size and its smallest, and of the window, in both themes.
test('a plugin\'s toast, dialog, Dashboard section and window, each click reaching its callback, in both themes', async (t) => {
  const home = t.home();
  writePlugin(home, { id: 'quiz', name: 'Quiz Night', permissions: ['ui.notify', 'ui.modal', 'ui.window', 'ui.dashboard'] }, `
local function ask()
  ui.modal({ title = "Ready for round 2?", body = "Everyone gets 30 seconds.", width = "sm",
    buttons = { { id = "later", label = "Later" }, { id = "go", label = "Start", primary = true } },
    on_result = function(r) print("result " .. tostring(r.button) .. " " .. tostring(r.dismissed)) end })
end
local function tell()
  ui.notify({ title = "Round 1 is over", message = "Robin leads with 12 points.", level = "success", duration = 0,
    actions = { { label = "Show scores", on_click = function() print("scores") end } } })
end
local function text(t) return { type = "text", text = t } end
dashboard.section({ id = "scores", title = "Scores", size = "wide", height = 300.5, content = { type = "column", children = {
  text("Robin 12 · Sam 9 · Alex 7"),
  { type = "row", gap = 8, children = {
    { type = "button", label = "Ask", variant = "primary", on_click = ask },
    { type = "button", label = "Tell", on_click = tell },
  } },
} } })
window.create({ key = "board", title = "Scoreboard", width = 360, height = 300, content = { type = "column", children = {
  { type = "heading", text = "Robin leads" }, text("12 points after round 1"),
} } })
print("ready")
`);
  const { app } = await signedIn(t, undefined, { home });
  const enabled = await app.eval(shellCall('plugin_set_enabled', { id: 'quiz', enabled: true, grant: ['ui.notify', 'ui.modal', 'ui.window', 'ui.dashboard'] }));
  same(enabled.status, 200, `plugin_set_enabled: ${JSON.stringify(enabled.value)}`);
  const printed = async (message) => ((await app.eval(shellCall('plugin_console', { id: 'quiz' }))).value || [])
    .some((e) => e.source === 'print' && e.message === message);
  await waitFor('the plugin started', () => printed('ready'), { timeout: 20000 });

  // The window opens hidden and shows once its page has drawn the plugin's tree (or, on a slow
  // machine, 3 s after it opened: then the tree may come after the window).
  const label = 'plugin__quiz__board';
  await waitFor('the plugin window on screen', async () => (await app.windows())[label]?.visible, { timeout: 15000 });
  await waitFor('the plugin\'s tree in its window', () => app.eval("return !!document.querySelector('.plugin-window-name') && !!document.querySelector('.ui-view');", label));
  same(await app.eval("return [document.title, document.querySelector('.plugin-window-title').textContent, document.querySelector('.plugin-window-name').textContent, document.querySelector('.ui-view').innerText];", label),
    ['Scoreboard', 'Scoreboard', 'Quiz Night', 'Robin leads\n12 points after round 1'], 'the window page');

  // A window whose plugin draws nothing comes after 3 s, waiting for the plugin.
  same(await app.request({ plugin_window: { plugin: 'quiz', key: 'empty', title: 'Empty', width: 300, height: 200 } }), true, 'an empty window');
  await waitFor('the empty window shown by the fallback', async () => (await app.windows()).plugin__quiz__empty?.visible, { timeout: 15000 });
  same(await app.eval("return document.querySelector('.plugin-window-waiting')?.textContent;", 'plugin__quiz__empty'), 'Waiting for the plugin…', 'the waiting line');
  await app.request({ window: 'plugin__quiz__empty', screenshot: path.join(t.logs, 'plugin-window-waiting.png') });
  await app.request({ shell: 'destroy', window: 'plugin__quiz__empty' });

  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the section', () => app.eval("return document.querySelector('[data-section=\"quiz|panel:scores\"]')?.classList.contains('full') === true;"));
  same(await app.eval("return document.querySelector('[data-section=\"quiz|panel:scores\"] .plugin-section-body').style.maxHeight;"), '301px', 'the height');

  for (const theme of ['dark', 'light']) {
    if (theme === 'light') {
      await app.eval("window.__before = true; localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
      await waitFor('the light Dashboard', async () => (await app.eval(
        "return !window.__before && document.documentElement.dataset.theme === 'light' && !!document.querySelector('[data-section=\"quiz|panel:scores\"]');").catch(() => false)));
      await app.eval("window.__before = true; setTimeout(() => location.reload(), 0); return true;", label);
      await waitFor('the light window', async () => (await app.eval(
        "return !window.__before && document.documentElement.dataset.theme === 'light' && !!document.querySelector('.ui-view');", label).catch(() => false)));
    }
    await app.eval(clickText('[data-section="quiz|panel:scores"] button', 'Tell'));
    await waitFor('the toast', () => app.eval("return !!document.querySelector('.toast-success .toast-icon');"));
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main at ${width}x${height}`, async () => (await app.windows()).main.x_width === width);
      await app.eval("document.querySelector('.plugin-sections').scrollIntoView(); return true;");
      await app.request({ screenshot: path.join(t.logs, `plugin-places-${theme}-${width}x${height}.png`) });
    }
    await app.eval(clickText('.toast-success button', 'Show scores'));
    await waitFor('the action reached its callback', () => printed('scores'));
    await waitFor('the toast closed', async () => !(await app.eval("return !!document.querySelector('.toast-success');")));

    await app.eval(clickText('[data-section="quiz|panel:scores"] button', 'Ask'));
    await waitFor('the dialog', () => app.eval("return document.querySelector('.plugin-dialog h2')?.textContent === 'Ready for round 2?';"));
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main at ${width}x${height}`, async () => (await app.windows()).main.x_width === width);
      await app.request({ screenshot: path.join(t.logs, `plugin-dialog-${theme}-${width}x${height}.png`) });
    }
    await app.eval(clickText('.plugin-dialog button', 'Start'));
    await waitFor('the result reached on_result', () => printed('result go false'));
    await waitFor('the dialog gone', async () => !(await app.eval("return !!document.querySelector('.plugin-dialog');")));
    await app.request({ window: label, screenshot: path.join(t.logs, `plugin-window-${theme}.png`) });
  }
});

// A plugin's sidebar pages, its badges on the chat lines, its speech and its copies to the clipboard.

// Writes the plugin, enables it with its permissions granted and waits for its "ready" line;
// answers a reader of its print lines.
// The plugin folder is read when the app starts: the plugin is written before signing in.
async function runningPlugin(t, home, manifest, main) {
  writePlugin(home, manifest, main);
  const { app } = await signedIn(t, undefined, { home });
  const enabled = await app.eval(shellCall('plugin_set_enabled', { id: manifest.id, enabled: true, grant: manifest.permissions }));
  same(enabled.status, 200, `plugin_set_enabled: ${JSON.stringify(enabled.value)}`);
  const prints = async () => ((await app.eval(shellCall('plugin_console', { id: manifest.id }))).value || [])
    .filter((e) => e.source === 'print').map((e) => e.message);
  await waitFor(`${manifest.id} started`, async () => (await prints()).includes('ready'), { timeout: 20000 });
  return { app, prints };
}

test('a plugin\'s pages sit in the sidebar under its name and open on the plugin page, in both themes', async (t) => {
  const home = t.home();
  const { app } = await runningPlugin(t, home, { id: 'scores', name: 'Score Keeper', permissions: ['ui.app'] }, `
ui.page({ content = { type = "column", children = { { type = "heading", text = "Round 1" }, { type = "text", text = "Robin 12 · Sam 9" } } } })
ui.page({ id = "ladder", title = "<b>Ladder</b>", icon = "trophy", order = -1, tabs = {
  { id = "today", title = "Today", icon = "clock", content = { type = "text", text = "Today's ladder" } },
  { id = "week", title = "This week" },
} })
print("ready")
`);
  const pages = "return [...document.querySelectorAll('.nav-plugin-pages .nav-plugin-group[data-plugin=\"scores\"] a.nav-link')].map((a) => [a.getAttribute('href'), a.textContent]);";
  const links = await waitFor('the pages in the sidebar', async () => {
    const l = await app.eval(pages);
    return l.length === 2 && l;
  });
  same(links, [['/plugin-page/?p=scores&id=ladder', '<b>Ladder</b>'], ['/plugin-page/?p=scores&id=main', 'Score Keeper']], 'the links, by order');
  same(await app.eval("return document.querySelector('.nav-plugin-group[data-plugin=\"scores\"] .nav-plugin-head').textContent;"), 'SScore Keeper', 'the heading (its mark and its name)');
  await app.eval("document.querySelector('.nav-plugin-pages a[href=\"/plugin-page/?p=scores&id=main\"]').click(); return true;");
  await waitFor('the main page', () => app.eval("return [...document.querySelectorAll('[data-plugin-page=\"scores/main\"] .ui-view :is(.ui-heading, .ui-text)')].map((e) => e.textContent).join(' | ') === 'Round 1 | Robin 12 · Sam 9';"));
  same(await app.eval('return location.pathname + location.search;'), '/plugin-page/?p=scores&id=main', 'the address');
  same(await app.eval("return [document.querySelector('.plugin-page-head h1').textContent, document.querySelector('.plugin-from span:last-child').textContent.trim()];"),
    ['Score Keeper', 'From Score Keeper'], 'its title and plugin');
  await app.eval("document.querySelector('.nav-plugin-pages a[href=\"/plugin-page/?p=scores&id=ladder\"]').click(); return true;");
  await waitFor('the ladder with its tabs', () => app.eval("return document.querySelector('[data-plugin-page=\"scores/ladder\"] .ui-view')?.textContent === \"Today's ladder\";"));
  same(await app.eval("return [...document.querySelectorAll('.plugin-page-tabs a')].map((a) => a.textContent);"), ['Today', 'This week'], 'the tabs');
  same(await app.eval("return document.querySelector('.plugin-page-head h1').innerHTML;"), '&lt;b&gt;Ladder&lt;/b&gt;', 'a title is text, never markup');
  for (const theme of ['dark', 'light']) {
    if (theme === 'light') {
      await app.eval("window.__before = true; localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
      await waitFor('the light page', async () => (await app.eval(
        "return !window.__before && document.documentElement.dataset.theme === 'light' && !!document.querySelector('[data-plugin-page=\"scores/ladder\"] .ui-view');").catch(() => false)));
    }
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main at ${width}x${height}`, async () => (await app.windows()).main.x_width === width);
      await sleep(300);  // a paint at the new size
      await app.request({ screenshot: path.join(t.logs, `plugin-page-${theme}-${width}x${height}.png`) });
    }
  }
});

test('a plugin\'s badge shows on its viewer\'s lines in main and in the pop-out, and goes with undecorate', async (t) => {
  const home = t.home();
  const { app, prints } = await runningPlugin(t, home, { id: 'vips', name: 'VIP List', permissions: ['ui.app'] }, `
local ok, err = pcall(chats.decorate, "UCaaaaaaaaaaaaaaaaaaaaaa", { color = "green" })
print(err)
chats.decorate({ id = "sim-user-kim", name = "@Kim" }, { badge = "  VIP  ", title = "<i>since 2024</i>" })
chats.decorate("sim-user-lou", { color = "#00FF00" })
print("ready")
`);
  same((await prints())[0], 'a badge\'s colour is "#rrggbb"', 'a colour that is a name');
  await app.eval("document.querySelector('.sidebar a[href=\"/dashboard/\"]').click(); return true;");
  await waitFor('the Dashboard', () => app.eval("return !!document.querySelector('[data-screen=\"dashboard\"]');"));
  await app.eval("document.querySelector('[data-card=\"live-chat\"]')?.scrollIntoView({ block: 'end' }); return true;");
  await simulate(app, { kind: 'text', name: 'Kim', text: 'hello from Kim' });
  await simulate(app, { kind: 'text', name: 'Lou', text: 'hello from Lou' });
  const marks = (who) => `return [...document.querySelectorAll('[data-chat-row]')].filter((r) => r.querySelector('.chat-text')?.textContent === 'hello from ${who}')
    .map((r) => [...r.querySelectorAll('.chat-decor, .chat-decor-dot')].map((m) => [m.className, m.textContent, m.title, m.style.background || '']));`;
  const want = { Kim: [[['chat-decor violet', 'VIP', '<i>since 2024</i>', '']]], Lou: [[['chat-decor-dot', '', '', 'rgb(0, 255, 0)']]] };
  for (const win of [undefined, 'chat-popout']) {
    if (win) {
      same(await app.eval(shellCall('chat_popout_open')), { status: 200, value: null }, 'the pop-out opens');
      await waitFor('the pop-out shown', async () => (await app.windows())['chat-popout']?.mapped);
    }
    for (const who of ['Kim', 'Lou']) {
      const got = await waitFor(`${who}'s mark in ${win ?? 'main'}`, async () => {
        const m = await app.eval(marks(who), win).catch(() => null);
        return m && m.length === 1 && m[0].length > 0 && m;
      }, { timeout: 20000 });
      same(got, want[who], `${who}'s line in ${win ?? 'main'}`);
    }
  }
  await sleep(600);  // the rows' arrival animation
  await app.request({ screenshot: path.join(t.logs, 'chat-badges-main.png') });
  await app.request({ window: 'chat-popout', screenshot: path.join(t.logs, 'chat-badges-popout.png') });
  same((await app.eval(shellCall('plugin_eval', { id: 'vips', code: 'return chats.undecorate({ id = "sim-user-kim" })' }))).value?.output,
    'true', 'undecorated');
  for (const win of [undefined, 'chat-popout'])
    await waitFor(`Kim's badge gone from ${win ?? 'main'}`, async () => {
      const m = await app.eval(marks('Kim'), win);
      return m.length === 1 && m[0].length === 0;
    });
});

test('a plugin speaks through the web view\'s voices, and its copy lands on the X clipboard', async (t) => {
  const home = t.home();
  const { app, prints } = await runningPlugin(t, home, { id: 'talker', name: 'Talker', permissions: ['tts', 'clipboard'] }, `
print(select(2, pcall(tts.say, "   ")))
tts.voices(function(v) print("voices " .. #v) end)
function say_eleven()
  for i = 1, 11 do
    tts.say("Line number " .. i .. " of a long list that takes its time to say out loud.", { rate = 0.5 }, function(ok, err)
      print("said " .. i .. " " .. tostring(ok) .. " " .. tostring(err))
    end)
  end
  tts.stop()
end
function copy_x()
  clipboard.copy("x", function(ok, err) print("copied " .. tostring(ok) .. " " .. tostring(err)) end)
end
print("ready")
`);
  same((await prints())[0], 'tts.say speaks 1 to 500 characters', 'a blank text');
  const voices = await waitFor('the voices', async () => (await prints()).find((l) => l.startsWith('voices ')));
  check(Number(voices.slice(7)) > 0, `the web view has voices: ${voices}`);
  await app.eval(shellCall('plugin_eval', { id: 'talker', code: 'say_eleven()' }));
  const said = await waitFor('every say answered', async () => {
    const lines = (await prints()).filter((l) => l.startsWith('said '));
    return lines.length === 11 && lines;
  }, { timeout: 20000 });
  same(said.filter((l) => l === 'said 11 nil Too much is waiting to be said.').length, 1, `the 11th waits for nothing: ${JSON.stringify(said)}`);
  same(said.filter((l) => / true nil$/.test(l)).length, 10, 'the stop ends the ten that waited, each with true');

  await app.eval(shellCall('plugin_eval', { id: 'talker', code: 'copy_x()' }));
  await waitFor('the copy answered', async () => (await prints()).includes('copied true nil'));
  const clip = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', env: { ...process.env, DISPLAY: t.display }, timeout: 10000 });
  same([clip.status, clip.stdout], [0, 'x'], 'the X clipboard');
});

// ---------------------------------------------------------------------------------------------
// OBS in the app: the OBS card and the Scenes page against real OBS Studio.

const click = (selector) => `document.querySelector(${JSON.stringify(selector)}).click(); return true;`;
const textOf = (selector) => `return document.querySelector(${JSON.stringify(selector)})?.innerText ?? null;`;

test('the OBS card connects to real OBS with its password, the scenes appear, a tile switches the program scene, a wrong password says so', async (t) => {
  const obs = await t.obs();
  const { port, password } = obs.first;
  await obs.request({ request: 'CreateScene', data: { sceneName: 'Halvetrix Intro' } });
  // A coloured scene, so that its live picture shows something of OBS's own; and a microphone.
  await obs.request({ request: 'CreateInput', data: { sceneName: 'Halvetrix Intro', inputName: 'Halvetrix Colour', inputKind: 'color_source_v3',
    inputSettings: { color: 0xffff7054, width: 1920, height: 1080 } } });
  await obs.request({ request: 'CreateInput', data: { sceneName: 'Scene', inputName: 'Halvetrix Mic', inputKind: 'pulse_input_capture', inputSettings: {} } });
  const { app } = await signedIn(t);
  await app.eval(click('.nav-link[href="/integrations/"]'));
  await waitFor('the OBS form', () => app.eval("return !!document.querySelector('#obs-port');"));
  same(await app.eval(textOf('[data-card="obs"] .obs-status')), 'Not connected', 'the status before connecting');
  await app.eval(typeInto('#obs-port', String(port)));
  await app.eval(typeInto('#obs-password', 'not-the-password'));
  await app.eval(click('.obs-form button[type=submit]'));
  const refused = await waitFor('the wrong password refused', () => app.eval(textOf('.obs-form [role=alert]')), { timeout: 30000 });
  same(refused, "OBS didn't accept the password.", 'the sentence of a wrong password');
  await waitFor('the attempt over', () => app.eval("return !document.querySelector('.obs-form button[type=submit]').disabled;"));
  same(await app.eval(textOf('.obs-form [role=alert]')), "OBS didn't accept the password.", 'the sentence once the attempt is over');
  await sleep(600);  // the screen's entry animation
  await app.request({ screenshot: path.join(t.logs, 'obs-card-wrong-password.png') });

  await app.eval(typeInto('#obs-password', password));
  await app.eval(click('.obs-form button[type=submit]'));
  const status = await waitFor('connected', async () => {
    const s = await app.eval(textOf('[data-card="obs"] .obs-status'));
    return s && s.startsWith('Connected: OBS ') && s;
  }, { timeout: 30000 });
  check(/^Connected: OBS 29\./.test(status), 'the status names OBS 29: ' + status);
  same(await app.eval(textOf('[data-card="obs"] .obs-address')), `127.0.0.1:${port} · WebSocket 5.1.0`, 'the address line');
  same(await app.eval("return !!document.querySelector('#obs-password');"), false, 'the form is gone once connected');
  await sleep(300);
  await app.request({ screenshot: path.join(t.logs, 'obs-card-connected.png') });

  await app.eval("[...document.querySelectorAll('[data-card=\"obs\"] button')].find((b) => b.textContent === 'Open Scenes').click(); return true;");
  await waitFor('the Scenes page', () => app.eval("return !!document.querySelector('[data-screen=\"scenes\"]');"));
  const tiles = "return [...document.querySelectorAll('.scene-tile')].map((b) => b.dataset.scene + '|' + b.querySelector('.scene-mark, .scene-action').textContent);";
  await waitFor('the scenes of OBS', async () => (await app.eval(tiles)).length === 2);
  same(await app.eval(tiles), ['Scene|ON AIR', 'Halvetrix Intro|Switch to this'], 'the tiles in OBS\'s order');
  // A scene made by another program joins the list.
  await obs.request({ request: 'CreateScene', data: { sceneName: 'Halvetrix BRB' } });
  await waitFor('the new scene', async () => (await app.eval(tiles)).length === 3, { timeout: 20000 });
  // The live picture of the scene on air comes from OBS itself.
  const alt = await waitFor('the live picture', () => app.eval(
    "const i = document.querySelector('.scene-tile.on-air img'); return i && i.complete && i.naturalWidth > 0 && i.src.startsWith('data:image/') && i.alt;"), { timeout: 20000 });
  same(alt, 'What OBS shows now: Scene', 'the picture\'s alt text');

  await app.eval(click('[data-scene="Halvetrix Intro"]'));
  const onAir = await waitFor('OBS switched', async () => {
    const r = await obs.request({ request: 'GetCurrentProgramScene' });
    return r.currentProgramSceneName === 'Halvetrix Intro' && r.currentProgramSceneName;
  }, { timeout: 20000, every: 200 });
  same(onAir, 'Halvetrix Intro', 'the program scene, as a second OBS client sees it');
  await waitFor('the tile on air', async () => (await app.eval(tiles))[1] === 'Halvetrix Intro|ON AIR', { timeout: 20000 });
  same(await app.eval(tiles), ['Scene|Switch to this', 'Halvetrix Intro|ON AIR', 'Halvetrix BRB|Switch to this'], 'the tiles after switching');
  await waitFor('the new picture', () => app.eval(
    "const i = document.querySelector('.scene-tile.on-air img'); return i && i.alt === 'What OBS shows now: Halvetrix Intro';"), { timeout: 20000 });
  // Muting from the page mutes in OBS.
  const rows = "return [...document.querySelectorAll('.audio-row')].map((r) => r.innerText.trim().replaceAll('\\n', '|'));";
  await waitFor('the microphone row', async () => (await app.eval(rows)).length === 1, { timeout: 20000 });
  same(await app.eval(rows), ['Halvetrix Mic|Live|Mute'], 'the audio rows');
  await app.eval(click('.audio-row button'));
  await waitFor('OBS muted it', async () => (await obs.request({ request: 'GetInputMute', data: { inputName: 'Halvetrix Mic' } })).inputMuted === true,
    { timeout: 20000, every: 200 });
  await waitFor('the row muted', async () => (await app.eval(rows))[0] === 'Halvetrix Mic|Muted|Unmute');
  await sleep(300);
  await app.request({ screenshot: path.join(t.logs, 'obs-scenes.png') });
});
// Home in the real program: real OBS and a followed loopback stream make the sidebar ready and
// bring OBS's picture; a stream that went live 70 s before it ends leaves a record in "Your
// streams", which reaches a plugin's "history.recorded" handler.
test('Home: real OBS and a followed stream are ready with OBS\'s picture; a 70 s stream leaves a record that reaches a Lua handler', async (t) => {
  const obs = await t.obs();
  const { port, password } = obs.first;
  const youtube = await t.youtube();
  const home = t.home();
  writePlugin(home, { id: 'recorded', name: 'Recorded', permissions: ['history'] },
    "history.on(Event.StreamRecorded, function(s) print('recorded ' .. s.id .. ' ' .. s.minutes .. ' min') end)\nprint('ready')");
  const { app } = await signedIn(t, youtube, { home });
  const enabled = await app.eval(shellCall('plugin_set_enabled', { id: 'recorded', enabled: true, grant: ['history'] }));
  same(enabled.status, 200, `plugin_set_enabled: ${JSON.stringify(enabled.value)}`);
  const prints = async () => ((await app.eval(shellCall('plugin_console', { id: 'recorded' }))).value || [])
    .filter((e) => e.source === 'print').map((e) => e.message);
  await waitFor('the plugin runs', async () => (await prints())[0] === 'ready');
  await waitFor('Home', () => app.eval("return !!document.querySelector('[aria-label=\"Welcome\"]');"));
  same(await app.eval(textOf('.ready-title')), 'Setup needed', 'the sidebar before');
  const connected = await app.eval(shellCall('obs_connect', { host: '127.0.0.1', port, password }));
  same(connected.status, 200, `obs_connect: ${JSON.stringify(connected.value)}`);
  const started = new Date(Date.now() - 70_000).toISOString().replace(/\.\d+Z$/, 'Z');
  await youtube.request({ started });
  const followed = await app.eval(shellCall('live_start', { input: 'liveVideo01' }));
  same(followed.status, 200, `live_start: ${JSON.stringify(followed.value)}`);
  await waitFor('the sidebar ready', async () => (await app.eval(textOf('.ready-title'))) === 'Ready to stream', { timeout: 30000 });
  same(await app.eval(textOf('.ready-detail')), 'OBS and YouTube connected', 'the detail');
  await waitFor('reading the stream', async () => /^Reading the live stream · updated /.test(await app.eval(textOf('.yt-status')) ?? ''), { timeout: 30000 });
  const alt = await waitFor('OBS\'s picture on Home', () => app.eval(
    "const i = document.querySelector('.home-obs img'); return i && i.complete && i.naturalWidth > 0 && i.src.startsWith('data:image/') && i.alt;"), { timeout: 30000 });
  same(alt, 'What OBS shows now: Scene', 'the picture\'s alt text');
  same(await app.eval(textOf('.home-streams .muted')), 'Recording this stream now. It shows here when it ends.', 'Your streams while recording');
  for (const dark of [false, true]) {
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main ${width} wide`, async () => (await app.eval('return innerWidth;')) === width);
      await app.eval(`document.documentElement.classList.toggle('dark', ${dark});
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))); return true;`);
      await app.request({ screenshot: path.join(t.logs, `home-${dark ? 'dark' : 'light'}-${width}x${height}.png`) });
    }
  }
  // The stream ends: its record joins "Your streams" and the plugins hear of it.
  const removed = await app.eval(shellCall('live_remove', { videoId: 'liveVideo01' }));
  same(removed.status, 200, `live_remove: ${JSON.stringify(removed.value)}`);
  await waitFor('the record on Home', () => app.eval("return document.querySelectorAll('.home-streams .bar').length === 1;"), { timeout: 20000 });
  const stored = await app.eval("return JSON.parse(localStorage.getItem('hx.streams.v1')).state;");
  same([stored.records.length, stored.records[0].videoId, stored.live], [1, 'liveVideo01', null], 'the record kept');
  const length = stored.records[0].endedAt - stored.records[0].startedAt;
  check(length >= 70_000 && length < 600_000, 'the record lasts from the stream\'s start: ' + length);
  await waitFor('history.recorded', async () => (await prints()).length === 2, { timeout: 20000 });
  same((await prints())[1], `recorded ${stored.records[0].id} ${Math.round(length / 60_000)} min`, 'the plugin heard the new record');
  await app.request({ screenshot: path.join(t.logs, 'home-recorded.png') });
});

// app_stats in the real program: its own process tree (the web process is one of its windows'),
// and the counters that YouTube, the network and real OBS raise.
test('app_stats: YouTube requests, the network counters and OBS bytes grow; the web process is a window', async (t) => {
  const youtube = await t.youtube();
  const obs = await t.obs();
  const { port, password } = obs.first;
  const { app } = await signedIn(t, youtube);
  const stats = async () => {
    const r = await app.eval(shellCall('app_stats'));
    same(r.status, 200, 'app_stats answers');
    return r.value;
  };
  const before = await stats();
  // The key order as the page reads it (the test's own channel doesn't keep it).
  const keys = await app.eval(shellCall('app_stats').replace('value: await r.json()', 'value: Object.keys(await r.json())'));
  same(keys.value, ['pid', 'uptimeSec', 'cores', 'cpuPercent', 'threads', 'memory', 'processes', 'gpu', 'network',
    'plugins', 'streams', 'youtubeRequests', 'at'], 'the keys in order');
  same([before.threads, before.gpu.available, before.gpu.note], [null, false, "Graphics use isn't shown on this system."],
    'threads and graphics');
  const own = before.processes.find((p) => p.kind === 'app');
  // The end-to-end build of the program is "halvetrix-e2e".
  same([own?.pid, own?.name], [before.pid, 'halvetrix-e2e'], 'the program is the app');

  same((await app.eval(shellCall('live_add', { input: 'https://www.youtube.com/watch?v=liveVideo01' }))).status, 200, 'a stream followed');
  await waitFor('the first chat poll', async () => (await youtube.request({ polls: true })) >= 1, { timeout: 30000 });
  const connected = await app.eval(shellCall('obs_connect', { host: '127.0.0.1', port, password }));
  same(connected.status, 200, 'OBS connected: ' + JSON.stringify(connected.value));
  const after = await waitFor('the counters to grow', async () => {
    const s = await stats();
    return s.youtubeRequests > before.youtubeRequests && s.network.requests > before.network.requests &&
      s.network.receivedBytes > before.network.receivedBytes && s.network.obsReceivedBytes > before.network.obsReceivedBytes &&
      s.network.obsSentBytes > before.network.obsSentBytes && s;
  }, { timeout: 30000, every: 500 });
  same(after.streams, 1, 'one stream watched');
  const web = after.processes.filter((p) => p.name === 'WebKitWebProcess');
  check(web.length >= 1 && web.every((p) => p.kind === 'window'), 'the web process is a window: ' + JSON.stringify(after.processes));
  check(after.memory.windowsBytes > 0 && after.memory.totalBytes >= after.memory.appBytes + after.memory.windowsBytes,
    'the memory split: ' + JSON.stringify(after.memory));
  check(after.cores >= 1 && after.memory.systemTotalBytes > after.memory.systemUsedBytes, 'the computer: ' + JSON.stringify(after));
});

// ---------------------------------------------------------------------------------------------
// The Settings page in the real program: every tab in both themes at two sizes, the web process in
// App stats, a backup brought back, and a full clearing that the next start doesn't undo.

test('the Settings page: every tab at 1360x840 and 1100x700 in both themes; Back up now then Restore brings a value back; Clear everything stays cleared', async (t) => {
  const { app } = await signedIn(t);
  const tabs = ['account', 'appearance', 'currency', 'data', 'stats', 'preview', 'developer', 'about'];
  const openTab = (tab) => waitFor(`the ${tab} tab`, () => app.eval(`const b = document.querySelector('[role=tab][data-tab="${tab}"]');
    if (!b) return false; b.click(); return document.querySelector('[data-screen="settings"]')?.dataset.tab === '${tab}';`));
  await app.eval("document.querySelector('.sidebar a[href=\"/settings/\"]').click(); return true;");
  await waitFor('the settings screen', () => app.eval("return !!document.querySelector('[data-screen=\"settings\"]');"));

  await openTab('stats');
  const kind = await waitFor('the web process in the table', () => app.eval(`const row = [...document.querySelectorAll('.set-table tbody tr')]
    .find((r) => r.cells[0].textContent.startsWith('WebKitWebProcess')); return row ? row.cells[1].textContent : false;`), { timeout: 20000 });
  same(kind, "A window's web view", 'what the web process is');

  for (const theme of ['dark', 'light']) {
    if (theme === 'light') {
      await app.eval("window.__before = true; localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
      await waitFor('the light settings screen', async () => (await app.eval(
        "return !window.__before && !!document.querySelector('[data-screen=settings]') && document.documentElement.dataset.theme === 'light';").catch(() => false)));
    }
    for (const [width, height] of [[1360, 840], [1100, 700]]) {
      await app.request({ shell: 'set_size', window: 'main', width, height });
      await waitFor(`main at ${width}x${height}`, async () => (await app.windows()).main.x_width === width);
      for (const tab of tabs) {
        await openTab(tab);
        if (tab === 'data') await waitFor('the overview', () => app.eval("return !!document.querySelector('[data-part]');"));
        if (tab === 'stats') await waitFor('the figures', () => app.eval("return !!document.querySelector('[data-tile]');"), { timeout: 20000 });
        if (tab === 'currency') await waitFor('the rates fetched', () => app.eval("return document.querySelector('[data-row=rates] .set-row-label')?.textContent.startsWith('Rates from ');"));
        const wide = await app.eval('return document.documentElement.scrollWidth - innerWidth;');
        same([tab, wide], [tab, 0], 'nothing wider than the window');
        await app.request({ screenshot: path.join(t.logs, `settings-${tab}-${width}x${height}-${theme}.png`) });
      }
    }
  }

  // A value the mirror keeps, a backup of it, a change, and the backup restored.
  await app.eval("localStorage.setItem('hx.t.keep', '\"one\"'); return true;");
  await waitFor('the value in the store', () => fs.existsSync(dataFile(app, 'hx.t.keep.json')) && fs.readFileSync(dataFile(app, 'hx.t.keep.json'), 'utf8') === '"one"', { timeout: 9000, every: 100 });
  await openTab('data');
  await waitFor('Back up now', () => app.eval(clickText('[data-box=backups] button', 'Back up now')));
  await waitFor('the manual backup listed', () => app.eval("return [...document.querySelectorAll('[data-backup]')].some((b) => b.textContent.includes('Made by you'));"), { timeout: 10000 });
  await app.eval("localStorage.setItem('hx.t.keep', '\"two\"'); return true;");
  await waitFor('the change in the store', () => fs.readFileSync(dataFile(app, 'hx.t.keep.json'), 'utf8') === '"two"', { timeout: 9000, every: 100 });
  const mine = "[...document.querySelectorAll('[data-backup]')].find((b) => b.textContent.includes('Made by you')).querySelector('button')";
  const restore = `${mine}.click(); return true;`;
  await app.eval(restore);
  await waitFor('the first click to ask', async () => (await app.eval(`return ${mine}.textContent;`)) === "Replace what's here now");
  await app.eval('window.__before = true; return true;');
  await app.eval(restore);
  await waitFor('the page reloaded with the value back', async () => (await app.eval(
    "return !window.__before && !!document.querySelector('[data-screen=settings]') && localStorage.getItem('hx.t.keep');").catch(() => false)) === '"one"', { timeout: 15000 });

  // Clear everything: the values go, here and in the store, and the next start brings none back.
  await openTab('data');
  await waitFor('Clear everything…', () => app.eval(clickText('[data-box=clear] button', 'Clear everything…')));
  await app.eval('window.__before = true; return true;');
  await waitFor('Clear everything', () => app.eval(clickText('.dialog button', 'Clear everything')));
  const marker = await waitFor('the page reloaded after clearing', async () => (await app.eval(
    "return !window.__before && !!document.querySelector('[data-screen]') && localStorage.getItem('hx.device.v1');").catch(() => false)), { timeout: 15000 });
  same(JSON.parse(marker).reset, true, 'the reset marker');
  same(await app.eval("return localStorage.getItem('hx.t.keep');"), null, 'the value is gone from the page');
  check(!fs.existsSync(dataFile(app, 'hx.t.keep.json')), 'the value is gone from the store');
  await app.stop();
  const again = t.launch({ home: app.home, env: { HX_TEST_BOOT: 'run' }, keyring: true });
  await bootDone(again);
  await waitFor('a screen', async () => ['sign-in', 'frame'].includes(await again.eval(SCREEN)));
  same(await again.eval("return [localStorage.getItem('hx.t.keep'), JSON.parse(localStorage.getItem('hx.device.v1')).reset];"), [null, true], 'nothing restored at the next start');
});

overlayTests({ test, check, same, PAGE });
soundTests({ test, check, same, PAGE, signedIn });

// ---------------------------------------------------------------------------------------------
async function main() {
  const build = path.resolve(process.argv[2] || 'build/test');
  const filter = process.argv[3] || '';
  const binary = path.join(build, 'tests/e2e/halvetrix-e2e');
  if (!fs.existsSync(binary)) {
    console.log(`no ${binary}`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-e2e-run-'));
  const logs = path.join(build, 'test-logs');
  fs.mkdirSync(logs, { recursive: true });
  const x = await startXvfb();
  let passed = 0, failed = 0;
  for (const { name, fn } of tests) {
    if (filter && !new RegExp(filter).test(name)) continue;
    const launches = [];
    const screens = [];
    const services = [];
    const t = {
      display: x.display,
      logs,
      // A display of its own with another screen size, for this test only.
      xvfb: async (screen, opts) => {
        const extra = await startXvfb(screen, opts);
        screens.push(extra);
        return extra;
      },
      home: () => makeHome(root),
      // The fake of the maker's service, stopped after the test.
      service: async () => {
        const s = await startFakeService(build);
        services.push(s);
        return s;
      },
      // The loopback YouTube, stopped after the test.
      youtube: async () => {
        const y = await startFakeYouTube(build);
        services.push(y);
        return y;
      },
      // The fake OBS with its scenes, stopped after the test.
      fakeObs: async (scenes) => {
        const o = await startFakeObs(build, scenes);
        services.push(o);
        return o;
      },
      // Real OBS Studio, stopped after the test.
      obs: async () => {
        const o = await startRealObs(build);
        services.push(o);
        return o;
      },
      launch: (opts = {}) => {
        const l = new Launch({ binary, display: x.display, home: opts.home || makeHome(root), ...opts });
        launches.push(l);
        return l;
      },
    };
    const t0 = Date.now();
    try {
      await Promise.race([fn(t), sleep(120000).then(() => { throw new Failure('the test took over 120 s'); })]);
      passed++;
      console.log(`ok   ${name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${e instanceof Failure ? e.message : e.stack}`);
      for (const l of launches) console.log(l.stderr.split('\n').filter((s) => !s.startsWith('dbus-daemon')).slice(-60).map((s) => '     | ' + s).join('\n'));
    }
    for (const l of launches.reverse()) await l.stop();
    for (const extra of screens) extra.stop();
    for (const s of services) await s.stop();
    const left = launches.flatMap((l) => l.groupPids());
    if (left.length) console.log(`     processes left: ${left.join(' ')}`);
  }
  x.stop();
  fs.rmSync(root, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main();
