// The overlay host page in Debian's Chromium, served by the real program's overlay server, as an
// OBS browser source loads it. The page's clock is Playwright's, paused: timers and frames advance
// only when a test moves it, so delays are checked to the millisecond without waiting on real time.
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { waitFor } from './lib.mjs';

export const TOKEN = 'e2eOverlayToken_0123456789';

// A document of 1280x720: a title with live figures, an alert, and a box behind both.
export const OVERLAY_DOC = {
  schema: 1, canvas: { width: 1280, height: 720 },
  vars: [{ key: 'title', label: 'Title', type: 'text', default: 'Starting soon' }],
  layers: [
    { id: 'box', name: 'Box', type: 'shape', frame: { x: 80, y: 60, w: 620, h: 120 }, props: { shape: 'rect', radius: 18, fill: { kind: 'solid', color: '#1E1B4BCC' } } },
    { id: 'title', name: 'Title', type: 'text', frame: { x: 110, y: 80, w: 580, h: 80 },
      props: { text: '{{title}} · {{viewers}} watching', fontFamily: 'DejaVu Sans', fontSize: 40, fill: { kind: 'solid', color: '#FFFFFF' } } },
    { id: 'alert', name: 'Alert', type: 'alert', frame: { x: 340, y: 300, w: 600, h: 180 },
      props: { alertTypes: ['superchat', 'member', 'gift', 'subscriber'], titleTemplate: '{{name}} {{action}}', messageTemplate: '{{message}}', accent: '#F472B6', durationMs: 6000 } },
  ],
};

export const overlayState = (title = 'Starting soon') => ({ v: 1, name: 'E2E overlay', doc: OVERLAY_DOC, values: { title }, images: {} });

// Without live values the renderer shows its sample figures (1,284 watching).
export const liveValues = (viewers, events = []) => ({ v: 1, t: Date.now(), viewers, chat: [], events });

// A browser of its own for one test, closed by the caller.
export async function openBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-e2e-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--font-render-hinting=none', '--force-color-profile=srgb', '--autoplay-policy=no-user-gesture-required'],
  });
  return {
    context,
    async page({ obs = false } = {}) {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(e.message));
      page.on('console', (m) => { if (m.type() === 'error' && !m.location().url.endsWith('/favicon.ico')) errors.push(m.text()); });
      if (obs) await page.addInitScript(() => { window.obsstudio = { pluginVersion: '2.26.1' }; });
      // Every WebSocket the page makes, with the page's time when it was made and closed.
      await page.addInitScript(() => {
        const Real = window.WebSocket;
        window.__sockets = [];
        window.WebSocket = class extends Real {
          constructor(...a) {
            super(...a);
            const s = { made: Date.now(), closed: null, opened: false };
            window.__sockets.push(s);
            this.addEventListener('open', () => { s.opened = true; });
            this.addEventListener('close', () => { s.closed = Date.now(); });
          }
        };
      });
      // Paused: the page's timers and frames run only when a test moves the clock.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 5000);
      return { page, errors };
    },
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A port in 20000–31999 that nothing listens on now (the system hands out 32768 and up for binds
// to port 0).
async function unusedPort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const free = await new Promise((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (free) return port;
  }
}

export function overlayTests({ test, check, same, PAGE }) {
  // The overlay server of a launched program, started through its command.
  async function serverOf(app) {
    await app.open(PAGE);
    const r = await app.eval("return await e2e.call('overlay_server', {});");
    same(r.status, 200, 'overlay_server');
    return r.value.base;
  }
  const call = async (app, command, args) => {
    const r = await app.eval(`return await e2e.call(${JSON.stringify(command)}, ${JSON.stringify(args)});`);
    if (r.status !== 200) throw new Error(`${command}: ${JSON.stringify(r)}`);
    return r.value;
  };
  const text = (page, id) => page.evaluate((id) => document.querySelector(`[data-layer="${id}"]`)?.textContent ?? null, id);
  const shown = (page, id) => page.evaluate((id) => {
    const e = document.querySelector(`[data-layer="${id}"]`);
    return !!e && e.style.display !== 'none';
  }, id);
  const messageText = (page) => page.evaluate(() => {
    const m = document.querySelector('[data-message]');
    return m && m.style.display !== 'none' ? [...m.querySelectorAll('h1, p')].map((e) => e.textContent).join('\n') : '';
  });
  // Moves the page's clock on until its frames have drawn the condition.
  const until = (what, page, fn) => waitFor(what, async () => { await page.clock.runFor(20); return fn(); });

  test('the overlay page without a code says so after 1.5 s in a browser and stays blank inside OBS', async (t) => {
    const app = t.launch();
    const base = await serverOf(app);
    const b = await openBrowser();
    try {
      const { page, errors } = await b.page();
      await page.goto(`${base}/overlay-host/`);
      await page.clock.runFor(1499);
      same(await messageText(page), '', 'nothing before 1.5 s');
      await page.clock.runFor(1);
      same(await messageText(page), 'This address has no code\nOpen Halvetrix, press Use on an overlay, then open its Settings and choose Preview.', 'the message');
      same(await page.evaluate(() => window.__sockets.length), 0, 'no connection without a code');
      same(await page.evaluate(() => document.body.innerText.includes('Preview · in OBS the background is transparent')), true, 'the preview line');
      const obs = await b.page({ obs: true });
      await obs.page.goto(`${base}/overlay-host/`);
      await obs.page.clock.runFor(5000);
      same(await messageText(obs.page), '', 'blank inside OBS');
      same(await obs.page.evaluate(() => document.body.innerText.trim()), '', 'no text at all inside OBS');
      same([...errors, ...obs.errors], [], 'page errors');
    } finally {
      await b.close();
    }
  });

  test('the overlay page draws the published state, follows live values and plays and limits confetti', async (t) => {
    const app = t.launch();
    const base = await serverOf(app);
    await call(app, 'overlay_publish', { token: TOKEN, payload: { ...overlayState(), images: { far: 'https://example.com/m/x.png', own: `${base}/m/${TOKEN}/a.png` } } });
    const b = await openBrowser();
    try {
      const { page, errors } = await b.page();
      await page.goto(`${base}/overlay-host/?t=${TOKEN}`);
      await until('the state drawn', page, async () => (await text(page, 'title')) === 'Starting soon · 1,284 watching');
      await call(app, 'overlay_live', { payload: liveValues(1234) });
      await until('the live value', page, async () => (await text(page, 'title')) === 'Starting soon · 1,234 watching');
      await call(app, 'overlay_publish', { token: TOKEN, payload: overlayState('We are live') });
      await until('the republished state', page, async () => (await text(page, 'title')) === 'We are live · 1,234 watching');

      same(await call(app, 'overlay_fx', { tokens: [TOKEN], payload: { kind: 'confetti', count: 1000, seconds: 0 } }), 1, 'overlay_fx');
      const effect = () => page.evaluate(() => [...document.querySelectorAll('[data-effect]')].map((e) => [e.dataset.effect, e.dataset.pieces, e.dataset.seconds]));
      await until('the confetti', page, async () => (await effect()).length === 1);
      same(await effect(), [['confetti', '400', '0.5']], 'confetti of 400 pieces for 0.5 s');
      // Confetti lives its seconds plus 2.5 s.
      await page.clock.runFor(2900);
      same((await effect()).length, 1, 'still there before 3 s');
      await until('the confetti gone', page, async () => (await effect()).length === 0);

      for (let i = 0; i < 30; i++) await call(app, 'overlay_fx', { tokens: [TOKEN], payload: { kind: 'confetti', seconds: 3, count: 150 } });
      await until('24 of 30 confetti shown', page, async () => (await effect()).length === 24);
      await page.clock.runFor(600);
      await page.screenshot({ path: path.join(t.logs, 'overlay-confetti.png') });
      same(errors, [], 'page errors');
    } finally {
      await b.close();
    }
  });

  test('the overlay page alerts only new recent events, never those of the first live values', async (t) => {
    const app = t.launch();
    const base = await serverOf(app);
    const member = (id, ts, name) => ({ id, ts, type: 'member', name, amount: '', value: 0, message: '', text: `${name} joined` });
    const b = await openBrowser();
    try {
      const { page, errors } = await b.page();
      const now = Date.now();
      await call(app, 'overlay_live', { payload: liveValues(10, [member('first', now, 'Early Bird')]) });
      await call(app, 'overlay_publish', { token: TOKEN, payload: overlayState('Alerts') });
      await page.goto(`${base}/overlay-host/?t=${TOKEN}`);
      await until('the first live values', page, async () => (await text(page, 'title')) === 'Alerts · 10 watching');
      await page.clock.runFor(500);
      same(await shown(page, 'alert'), false, 'no alert for an event of the first live values');

      const at = await page.evaluate(() => Date.now());
      await call(app, 'overlay_live', { payload: liveValues(11, [member('first', now, 'Early Bird'), member('stale', at - 31000, 'Late Letter')]) });
      await until('the second live values', page, async () => (await text(page, 'title')) === 'Alerts · 11 watching');
      for (let i = 0; i < 10; i++) {
        await page.clock.runFor(100);
        same(await shown(page, 'alert'), false, 'no alert for an event 31 s old');
      }

      const fresh = await page.evaluate(() => Date.now());
      await call(app, 'overlay_live', { payload: liveValues(12, [member('first', now, 'Early Bird'), member('stale', at - 31000, 'Late Letter'), member('new', fresh, 'Mira Sol')]) });
      await until('the alert', page, () => shown(page, 'alert'));
      same((await text(page, 'alert')).includes('Mira Sol just became a member!'), true, 'the alert names the new member');
      await page.clock.runFor(1200);
      await page.screenshot({ path: path.join(t.logs, 'overlay-alert.png') });
      await page.clock.runFor(6000);
      same(await shown(page, 'alert'), false, 'the alert ends after its duration');
      same(errors, [], 'page errors');
    } finally {
      await b.close();
    }
  });

  test('the overlay page retries after 500, 1000, 2000, 4000, then 8000 ms and shows the state again once the server is back', async (t) => {
    // Its own saved port, below the system's range for any-free-port binds: while it is away no
    // other program on this machine (another run's, which would try 38517 first) takes it, so
    // every attempt meets a closed port.
    const home = t.home();
    fs.mkdirSync(home.appData, { recursive: true, mode: 0o700 });
    const port = await unusedPort();
    fs.writeFileSync(path.join(home.appData, 'overlay-server.json'), JSON.stringify({ port }));
    const first = t.launch({ home });
    const base = await serverOf(first);
    same(base, `http://127.0.0.1:${port}`, 'the saved port');
    await call(first, 'overlay_publish', { token: TOKEN, payload: overlayState('Back soon') });
    const b = await openBrowser();
    try {
      const { page, errors } = await b.page();
      await page.goto(`${base}/overlay-host/?t=${TOKEN}`);
      await until('the state drawn', page, async () => (await text(page, 'title')) === 'Back soon · 1,284 watching');
      const sockets = () => page.evaluate(() => window.__sockets);
      await first.stop();
      const gaps = [];
      for (const delay of [500, 1000, 2000, 4000, 8000, 8000]) {
        // The last attempt has failed (its close came), so its retry is waiting on the page's clock.
        await waitFor('the attempt to end', async () => (await sockets()).every((s) => s.closed !== null));
        const before = (await sockets()).length;
        await page.clock.runFor(delay - 1);
        same((await sockets()).length, before, `no attempt before ${delay} ms`);
        await page.clock.runFor(1);
        const after = await sockets();
        same(after.length, before + 1, `an attempt at ${delay} ms`);
        gaps.push(after[after.length - 1].made - after[after.length - 2].closed);
      }
      same(gaps, [500, 1000, 2000, 4000, 8000, 8000], 'the delays');
      same(await text(page, 'title'), 'Back soon · 1,284 watching', 'the state stays while the server is away');

      // The same data folder keeps the port, so the page finds the server again.
      const second = t.launch({ home: first.home });
      same(await serverOf(second), base, 'the server is back on its port');
      await call(second, 'overlay_publish', { token: TOKEN, payload: overlayState('Welcome back') });
      await waitFor('the attempt to end', async () => (await sockets()).every((s) => s.closed !== null));
      await page.clock.runFor(8000);
      await until('the state again', page, async () => (await text(page, 'title')) === 'Welcome back · 1,284 watching');
      const last = (await sockets()).at(-1);
      same([last.opened, last.closed], [true, null], 'connected');
      same(errors.filter((e) => !e.includes('WebSocket')), [], 'page errors');
    } finally {
      await b.close();
    }
  });
}
