// The pages' sound library and player in the real program (WebKitGTK decoding through
// GStreamer): the test bundle of web/tests/sounds runs in the e2e page over the real sound
// commands; sound files are made at run time with sox and GStreamer; a PulseAudio server with a
// null sink stands in for the speakers, and its monitor is recorded.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildSoundsBundle, makeEndings, makeSounds } from '../../web/tests/sounds/harness.mjs';
import { sleep, waitFor } from './lib.mjs';

// The catalogue's requests: scripted answers are kept for them, so the frame's own reads of the
// service (the account, YouTube, the connections) can't take one first.
const SOUNDS = '/api/v1/sounds';
const TYPES = { wav: 'audio/wav', mp3: 'audio/mpeg', ogg: 'audio/ogg', m4a: 'audio/mp4', aac: 'audio/aac', flac: 'audio/flac', webm: 'audio/webm', opus: 'audio/opus' };

// A PulseAudio server of the test's own with one null sink as the default; `record` reads its
// monitor for a while and answers the largest sample (16-bit).
export async function startNullSink() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'hx-pulse-'));
  const socket = path.join(dir, 'native');
  fs.writeFileSync(path.join(dir, 'default.pa'),
    `load-module module-null-sink sink_name=hxnull\nset-default-sink hxnull\nload-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n`);
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, PULSE_SERVER: `unix:${socket}` };
  const proc = spawn('pulseaudio', ['-n', '-F', path.join(dir, 'default.pa'), '--exit-idle-time=-1', '--daemonize=no', '--use-pid-file=no'],
    { env, stdio: 'ignore' });
  await waitFor('the PulseAudio socket', () => fs.existsSync(socket), { timeout: 10000 });
  return {
    env: { PULSE_SERVER: `unix:${socket}` },
    // Starts recording now; `stop()` ends it and answers the loudest sample heard.
    record() {
      const rec = spawn('parec', ['-d', 'hxnull.monitor', '--format=s16le', '--channels=1', '--rate=8000', '--raw'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
      let peak = 0;
      let odd = null;
      rec.stdout.on('data', (d) => {
        let buf = odd ? Buffer.concat([odd, d]) : d;
        odd = buf.length % 2 ? buf.subarray(buf.length - 1) : null;
        for (let i = 0; i + 1 < buf.length; i += 2) peak = Math.max(peak, Math.abs(buf.readInt16LE(i)));
      });
      const ended = new Promise((done) => rec.on('exit', done));
      return { peak: () => peak, async stop() { rec.kill('SIGTERM'); await ended; return peak; } };
    },
    async stop() {
      proc.kill('SIGTERM');
      await Promise.race([new Promise((done) => proc.on('exit', done)), sleep(3000)]);
      try { proc.kill('SIGKILL'); } catch { /* gone */ }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Runs a test's body with this run's sound files (and a null sink when asked), removed after.
async function withSounds(sinkToo, body) {
  const sink = sinkToo ? await startNullSink() : null;
  const made = makeSounds();
  try {
    return await body(made, sink);
  } finally {
    made.remove();
    await sink?.stop();
  }
}

let bundle = null;
// The e2e page with the pages' sound library and player in it, over the real commands.
async function soundsPage(app, PAGE) {
  bundle ??= await buildSoundsBundle();
  await app.open(PAGE);
  await app.eval(`${bundle}\nreturn true;`);
}

const upload = (app, name, bytes, type) => app.eval(`
  const bin = atob(${JSON.stringify(bytes.toString('base64'))});
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  const r = await hxSounds.soundLibrary().uploadSounds([{ name: ${JSON.stringify(name)}, type: ${JSON.stringify(type)}, size: bytes.length, arrayBuffer: async () => bytes.buffer }]);
  return { added: r.added.map((s) => ({ id: s.id, file: s.file, durationSec: s.durationSec, peaks: s.peaks.filter((p) => p > 0).length })), errors: r.errors };`,
'main', 60000);

export function soundTests({ test, check, same, PAGE, signedIn }) {
  test('each of the eight endings uploads through the pages\' library, decoded by WebKitGTK with its duration', async (t) => withSounds(false, async (made) => {
    const files = makeEndings(made);
    const app = t.launch();
    await soundsPage(app, PAGE);
    for (const file of files) {
      const ext = file.slice(file.lastIndexOf('.') + 1);
      const r = await upload(app, file, made.bytes(file), TYPES[ext]);
      same(r.errors, [], `${file} uploads`);
      same(r.added.length, 1, `${file} makes one record`);
      const got = r.added[0];
      check(Math.abs(got.durationSec - 1.5) <= 0.1, `${file} lasts ${got.durationSec} s, not 1.5 s`);
      check(got.peaks > 50, `${file} has a waveform: ${got.peaks} of 64 peaks above 0`);
      same(fs.existsSync(path.join(app.home.appData, 'sounds', got.file)), true, `${got.file} is in the sounds folder`);
    }
    const text = await upload(app, 'notes.mp3', made.bytes('notes.mp3'), 'audio/mpeg');
    same(text, { added: [], errors: ['"notes.mp3": That file couldn\'t be read as audio. It may be damaged or in a format this version doesn\'t support.'] },
      'a text file is refused with the analysis sentence');
    same(fs.existsSync(path.join(app.home.appData, 'sounds', 'notes.mp3')), false, 'and nothing is written');
    // A file copied into the folder by hand joins the library at the next synchronisation, analysed.
    fs.copyFileSync(made.path('tone1.wav'), path.join(app.home.appData, 'sounds', 'By hand.wav'));
    const found = await app.eval(`await hxSounds.soundLibrary().syncSoundLibrary();
      return hxSounds.soundLibrary().get().sounds.filter((s) => s.file === 'By hand.wav').map((s) => [s.name, s.category, Math.round(s.durationSec * 10) / 10]);`, 'main', 30000);
    same(found, [['By hand', 'sfx', 1]], 'the file copied by hand');
  }));

  test('a played record reaches the speakers (a PulseAudio null sink) and the play is counted', async (t) => withSounds(true, async (made, sink) => {
    const app = t.launch({ env: sink.env });
    await soundsPage(app, PAGE);
    const r = await upload(app, 'tone.wav', made.bytes('tone5.wav'), 'audio/wav');
    same(r.errors, [], 'the upload');
    const id = r.added[0].id;
    const silent = sink.record();
    await sleep(500);
    check((await silent.stop()) < 100, 'the sink is silent before the play');
    const rec = sink.record();
    // A web view may hold its audio until the context resumes: the play is tried like a second click.
    const played = await waitFor('the sound to start', async () => {
      const res = await app.eval(`const lib = hxSounds.soundLibrary(); const s = lib.get().sounds.find((x) => x.id === ${JSON.stringify(id)});
        try { await hxSounds.soundPlayer().playSound(s); return { ok: true, playing: hxSounds.soundPlayer().playing.count(s.id) }; } catch (e) { return { ok: false, error: String(e && e.message) }; }`);
      return res.ok && res;
    }, { timeout: 10000, every: 500 });
    same(played.playing, 1, 'one voice plays');
    await waitFor('sound on the null sink', () => rec.peak() > 3000, { timeout: 10000, every: 100 });
    await rec.stop();
    const after = await app.eval(`const s = hxSounds.soundLibrary().get(); return [s.sounds[0].plays, typeof s.lastUsed[${JSON.stringify(id)}]];`);
    same(after, [1, 'number'], 'the play is counted');
    await app.eval(`hxSounds.soundPlayer().stopAllSounds(); return true;`);
    await waitFor('the voice to end', async () => (await app.eval(`return hxSounds.soundPlayer().playing.count(${JSON.stringify(id)});`)) === 0);
  }));

  test('a catalogue sound is got into the library with its progress, from the service over TLS', async (t) => withSounds(false, async (made) => {
    const { app, service } = await signedIn(t);
    await soundsPage(app, PAGE);
    const size = made.bytes('tone5.wav').length;
    await service.request({ script_api: [{ status: 200, file: made.path('tone5.wav'), path: SOUNDS }] });
    const r = await app.eval(`
      const cat = hxSounds.soundCatalog();
      const seen = [];
      await hxSounds.listen('sounds://progress', (p) => { seen.push(p); cat.progress(p.id, p.received, p.total); });
      const item = { id: 'tone_5', name: 'Tone: five', color: null, format: 'wav', audioPath: '/api/v1/sounds/tone_5/audio',
        sourceUrl: 'https://www.myinstants.com/en/instant/tone-5/' };
      const got = cat.get(item);
      const during = cat.snapshot().downloads.tone_5;
      const rec = await got;
      return { rec: rec && [rec.id, rec.file, rec.source, rec.origin.id, Math.round(rec.durationSec * 10) / 10, rec.bytes], seen, during,
        after: cat.snapshot().downloads, again: (await cat.get(item)) === null ? null : 'the same record' };`, 'main', 60000);
    same(r.rec, ['mi_tone_5', 'Tone_ five.wav', 'download', 'tone_5', 5, size], 'the record');
    same(r.during, { phase: 'downloading', received: 0, total: null }, 'the state while it downloads');
    check(r.seen.length >= 2, 'progress events: ' + JSON.stringify(r.seen));
    same(r.seen[0], { id: 'tone_5', received: 0, total: size }, 'the first event');
    same(r.seen[r.seen.length - 1], { id: 'tone_5', received: size, total: size }, 'the last event');
    same([r.after, r.again], [{}, 'the same record'], 'no state left; a second get finds the record');
    same(fs.statSync(path.join(app.home.appData, 'sounds', 'Tone_ five.wav')).size, size, 'the file in the sounds folder');
    // A preview comes through sound_preview, is decoded and plays without touching the library.
    await service.request({ script_api: [{ status: 200, file: made.path('tone1.wav'), path: SOUNDS }] });
    const preview = await app.eval(`const p = hxSounds.soundPlayer();
      await p.previewSound('tone_1', '/api/v1/sounds/tone_1/audio');
      const playing = p.playing.count('preview:tone_1');
      p.stopAllSounds();
      return [playing, p.caches.previews.keys(), hxSounds.soundLibrary().get().sounds.map((s) => s.plays)];`, 'main', 30000);
    same(preview, [1, ['preview:tone_1'], [0]], 'the preview plays, is kept, and counts no play');
  }));

  test('the Sounds page in the real program: Listen plays a catalogue preview, Get adds it, its card plays it on the speakers, and an upload through the file chooser keeps its name', async (t) => withSounds(true, async (made, sink) => {
    const { app, service } = await signedIn(t, undefined, { env: sink.env });
    // One answer that reads as the category list and as the list of sounds alike, given twice, so
    // that whichever of the two requests the page sends first gets the same.
    const list = path.join(made.dir, 'catalog.json');
    fs.writeFileSync(list, JSON.stringify({ items: [{ id: 'airhorn', name: 'Airhorn', color: null, format: 'wav', audioPath: '/api/v1/sounds/airhorn/audio',
      sourceUrl: 'https://www.myinstants.com/en/instant/airhorn-7/' }] }));
    await service.request({ script_api: [list, list, made.path('tone1.wav'), made.path('tone5.wav')].map((file) => ({ status: 200, file, path: SOUNDS })) });
    await app.eval("document.querySelector('.sidebar a[href=\"/sounds/\"]').click(); return true;");
    await waitFor('the catalogue card', () => app.eval("return !!document.querySelector('[data-catalog=\"airhorn\"]');"), { timeout: 20000 });
    same(await app.eval("return document.querySelector('.sounds-tabs [aria-selected=\"true\"]').textContent;"), 'Find sounds', 'an empty library opens on Find sounds');
    const click = (selector) => app.eval(`const b = document.querySelector(${JSON.stringify(selector)}); if (!b) return false; b.click(); return true;`);

    // A web view may hold its audio until the context resumes, and the first sound of a launch may
    // be lost while the audio output starts: Listen is pressed again (the preview is kept, not
    // fetched again) until the sink hears it.
    let rec = sink.record();
    await waitFor('the preview on the null sink', async () => {
      const label = await app.eval("return document.querySelector('[data-catalog=\"airhorn\"] .play')?.getAttribute('aria-label') ?? null;");
      if (label === 'Listen to Airhorn') await click('[data-catalog="airhorn"] .play');
      await sleep(300);
      return rec.peak() > 3000;
    }, { timeout: 30000, every: 100 });
    await rec.stop();
    await app.request({ screenshot: path.join(t.logs, 'sounds-find-1360x840-dark.png') });

    await click('[data-catalog="airhorn"] .catalog-bottom .btn');
    await waitFor('"In your library"', () => app.eval("return document.querySelector('[data-catalog=\"airhorn\"] .catalog-bottom')?.textContent === 'In your library';"), { timeout: 30000 });
    same(fs.statSync(path.join(app.home.appData, 'sounds', 'Airhorn.wav')).size, made.bytes('tone5.wav').length, 'the file in the sounds folder');
    await click('[data-catalog="airhorn"] .catalog-bottom .btn');
    await waitFor('the editor of the record', () => app.eval("return document.querySelector('.editor-name')?.value === 'Airhorn';"));

    rec = sink.record();
    await click('[data-sound="mi_airhorn"] .play');
    await waitFor('the soundboard\'s play on the null sink', () => rec.peak() > 3000, { timeout: 10000, every: 100 });
    await rec.stop();
    await waitFor('the play counted', () => app.eval("return JSON.parse(localStorage.getItem('hx.sounds')).state.sounds[0].plays === 1;"));
    await app.eval('document.querySelector(\'[aria-label="Stop Airhorn"]\')?.click(); return true;');

    // An upload through the file chooser keeps its name.
    const clap = path.join(made.dir, '拍手.wav');
    fs.copyFileSync(made.path('tone1.wav'), clap);
    same(await app.request({ choose_files: [clap] }), true, 'the next file chooser picks 拍手.wav');
    await click('.sounds-header .btn.primary');
    await waitFor('拍手 in the library', () => app.eval("return JSON.parse(localStorage.getItem('hx.sounds')).state.sounds.some((s) => s.name === '拍手' && s.file === '拍手.wav');"), { timeout: 30000 });
    same(fs.statSync(path.join(app.home.appData, 'sounds', '拍手.wav')).size, made.bytes('tone1.wav').length, 'the file keeps its name in the sounds folder');
    await waitFor('the toast', () => app.eval("return [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Added \"拍手\".');"));

    // Both tabs and the editor at the usual and the smallest size, in both themes.
    const tab = (i) => app.eval(`document.querySelectorAll('.sounds-tabs [role=tab]')[${i}].click(); return true;`);
    const sizes = [[1360, 840], [1100, 700]];
    const shoot = async (name, theme) => {
      for (const [w, h] of sizes) {
        await app.request({ shell: 'set_size', window: 'main', width: w, height: h });
        await waitFor(`main at ${w}x${h}`, async () => { const m = (await app.windows()).main; return m.width === w && m.height === h; });
        same(await app.eval("const c = document.querySelector('.content'); return c.scrollWidth <= c.clientWidth;"), true, `nothing sticks out of ${name} at ${w}x${h} (${theme})`);
        await app.request({ screenshot: path.join(t.logs, `sounds-${name}-${w}x${h}-${theme}.png`) });
      }
    };
    for (const theme of ['dark', 'light']) {
      if (theme === 'light') {
        await app.eval("localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
        await waitFor('the light theme', () => app.eval("return document.documentElement.dataset.theme === 'light' && !!document.querySelector('[data-sound]');"), { timeout: 20000 });
      }
      // The list again, and after the reload the categories too.
      await service.request({ script_api: (theme === 'dark' ? [list] : [list, list]).map((file) => ({ status: 200, file, path: SOUNDS })) });
      await tab(1);
      await waitFor('the catalogue card', () => app.eval("return !!document.querySelector('[data-catalog=\"airhorn\"] .owned');"), { timeout: 20000 });
      await shoot('find', theme);
      await tab(0);
      if (!(await app.eval("return !!document.querySelector('.sound-editor');"))) await click('[data-sound="mi_airhorn"]');
      await waitFor('the editor', () => app.eval("return !!document.querySelector('.sound-editor');"));
      await shoot('editor', theme);
    }
  }));

  test('the signed-in shell finds the sounds folder\'s files at start and plays a plugin\'s sound on the speakers', async (t) => withSounds(true, async (made, sink) => {
    const home = t.home();
    fs.mkdirSync(path.join(home.appData, 'sounds'), { recursive: true });
    fs.copyFileSync(made.path('tone5.wav'), path.join(home.appData, 'sounds', 'Plugin tone.wav'));
    const { app } = await signedIn(t, undefined, { home, env: sink.env });
    const stored = () => app.eval("const v = JSON.parse(localStorage.getItem('hx.sounds') || 'null'); return v && v.state.sounds.map((s) => [s.name, Math.round(s.durationSec)]);");
    same(await waitFor('the file in the library', async () => {
      const s = await stored();
      return s && s.length === 1 && s[0][1] > 0 && s;
    }), [['Plugin tone', 5]], 'the found file, analysed');
    const rec = sink.record();
    // Until the shell has subscribed, the event finds no listener: it is sent until the sound is heard.
    await waitFor('the plugin\'s sound on the null sink', async () => {
      await app.request({ shell: 'emit', event: 'plugin://action', payload: { plugin: 'quiz', kind: 'sound', name: 'PLUGIN TONE' } });
      await sleep(400);
      return rec.peak() > 3000;
    }, { timeout: 20000, every: 100 });
    await rec.stop();
    await app.request({ shell: 'emit', event: 'plugin://action', payload: { plugin: 'quiz', kind: 'sound', name: 'Kazoo' } });
    same(await waitFor('the toast', () => app.eval("const t = document.querySelector('.toast-error .toast-text'); return t && t.textContent;")),
      'A plugin tried to play “Kazoo”, but there is no sound with that name in your Sound Library.', 'a sound the library lacks');
    await app.request({ screenshot: path.join(t.logs, 'sounds-plugin-toast.png') });
    // The toast at the main window's smallest size, in both themes.
    await app.request({ shell: 'set_size', window: 'main', width: 1100, height: 700 });
    await waitFor('main at 1100x700', async () => {
      const w = (await app.windows()).main;
      return w.width === 1100 && w.height === 700;
    });
    await app.request({ screenshot: path.join(t.logs, 'sounds-plugin-toast-small-dark.png') });
    await app.eval("localStorage.setItem('hx.theme', 'light'); setTimeout(() => location.reload(), 0); return true;");
    await waitFor('main in the light theme', () => app.eval("return document.documentElement.dataset.theme === 'light' && !!document.querySelector('.sidebar');"), { timeout: 20000 });
    // The reloaded page subscribes anew: the action is sent until its toast is drawn.
    same(await waitFor('the toast in the light theme', async () => {
      await app.request({ shell: 'emit', event: 'plugin://action', payload: { plugin: 'quiz', kind: 'sound', name: 'Kazoo' } });
      return app.eval("const t = document.querySelector('.toast-error .toast-text'); return t && t.textContent;");
    }, { timeout: 20000, every: 300 }), 'A plugin tried to play “Kazoo”, but there is no sound with that name in your Sound Library.', 'the toast after a reload');
    same(await app.eval("return document.querySelectorAll('.toast-error').length;"), 1, 'repeats of one name replace its toast');
    await app.request({ screenshot: path.join(t.logs, 'sounds-plugin-toast-small-light.png') });
    // A plugin's longest name (2,000 characters, one word) stays inside the toast and the window.
    const long = 'Kazoo'.repeat(400);
    await app.request({ shell: 'emit', event: 'plugin://action', payload: { plugin: 'quiz', kind: 'sound', name: long } });
    const box = await waitFor('the long toast', () => app.eval(`const t = [...document.querySelectorAll('.toast-error')].find((e) => e.textContent.includes('KazooKazoo'));
      if (!t) return null;
      const r = t.getBoundingClientRect();
      const text = t.querySelector('.toast-text');
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: innerWidth, height: innerHeight, overflow: text.scrollWidth > text.clientWidth };`));
    await app.request({ screenshot: path.join(t.logs, 'sounds-plugin-toast-long-light.png') });
    check(box.left >= 0 && box.right <= box.width && box.top >= 0 && box.bottom <= box.height && !box.overflow, 'the long toast inside the window: ' + JSON.stringify(box));
  }));
}
