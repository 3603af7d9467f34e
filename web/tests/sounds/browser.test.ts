// The sound player in Debian's Chromium over sound files made with sox at run time: the
// analysis of silence, a tone and a file that isn't audio, and offline renders of voices (level,
// fade-in, trim, loop, stop) through an OfflineAudioContext handed to the player; the caches
// share one load and follow background mode.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { buildSoundsBundle, makeSounds, servePage, type Made } from "./harness.mjs";
import type { HxSounds } from "./page/entry";

let made: Made;
let served: { origin: string; close: () => Promise<void> };
let context: BrowserContext;
let page: Page;
let profile: string;

beforeAll(async () => {
  made = makeSounds();
  served = await servePage(await buildSoundsBundle(), made);
  profile = mkdtempSync(join(tmpdir(), "hx-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium", headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  page = await context.newPage();
  await page.goto(served.origin + "/");
  await page.waitForFunction(() => "hxSounds" in window);
});
afterAll(async () => {
  await context?.close();
  await served?.close();
  made?.remove();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

type Spec = {
  file: string; seconds: number; master?: number; gain?: number; stopAt?: number;
  record?: Record<string, unknown>;
};
// Renders one voice of a record offline; answers the largest sample of every 10 ms.
const render = (spec: Spec) => page.evaluate(async (spec) => {
  const S = (window as unknown as { hxSounds: HxSounds }).hxSounds;
  const bytes = await (await fetch("/f/" + spec.file)).arrayBuffer();
  const played: string[] = [];
  const player = S.createSoundPlayer({
    createContext: () => new OfflineAudioContext(1, Math.round(spec.seconds * 48000), 48000),
    readSound: async () => bytes, previewSound: async () => bytes,
    masterVolume: () => spec.master ?? 100, markPlayed: (id: string) => played.push(id), notify: () => undefined,
  });
  const [record] = S.normaliseList([{ id: "r", name: "R", file: "r.wav", durationSec: 5, ...spec.record }]);
  const playback = await player.playSound(record, { gain: spec.gain });
  const ctx = player.context() as OfflineAudioContext;
  if (spec.stopAt !== undefined) void ctx.suspend(spec.stopAt).then(() => { playback.stop(); void ctx.resume(); });
  const out = (await ctx.startRendering()).getChannelData(0);
  const env: number[] = [];
  for (let i = 0; i < out.length; i += 480) {
    let m = 0;
    for (let j = i; j < Math.min(out.length, i + 480); j++) m = Math.max(m, Math.abs(out[j]));
    env.push(Math.round(m * 1000) / 1000);
  }
  // A loop ends only when stopped.
  if (spec.record?.loop !== true || spec.stopAt !== undefined) await playback.done;
  return { env, played, playing: player.playing.count("r") };
}, spec);

const lastActive = (env: number[]) => env.findLastIndex((v) => v > 0.01);

describe("the sound player in Chromium", () => {
  it("analyses silence as 64 zeros, a tone as full peaks, and refuses a file that isn't audio", async () => {
    const got = await page.evaluate(async () => {
      const S = (window as unknown as { hxSounds: HxSounds }).hxSounds;
      const player = S.createSoundPlayer({ createContext: () => new AudioContext(), readSound: async () => new ArrayBuffer(0), previewSound: async () => new ArrayBuffer(0), masterVolume: () => 80, markPlayed: () => undefined, notify: () => undefined });
      const read = async (f: string) => (await fetch("/f/" + f)).arrayBuffer();
      const silence = await player.analyseAudio(await read("silence.wav"));
      const tone = await player.analyseAudio(await read("tone1.wav"));
      const text = await player.analyseAudio(await read("notes.mp3")).then(() => "decoded", (e: Error) => e.message);
      return { silence, toneDuration: tone.durationSec, tonePeaks: [Math.min(...tone.peaks), Math.max(...tone.peaks), tone.peaks.length], text };
    });
    expect(got.silence.peaks).toEqual(new Array(64).fill(0));
    expect(got.silence.durationSec).toBeCloseTo(1, 2);
    expect(got.toneDuration).toBeCloseTo(1, 2);
    expect(got.tonePeaks[0]).toBeGreaterThan(0.95);
    expect(got.tonePeaks.slice(1)).toEqual([1, 64]);
    expect(got.text).toBe("That file couldn't be read as audio. It may be damaged or in a format this version doesn't support.");
  });

  it("plays volume 50 at master 80 with gain 0.5 at level 0.2 and counts the play when it starts", async () => {
    const { env, played, playing } = await render({ file: "tone1.wav", seconds: 1, master: 80, gain: 0.5, record: { volume: 50 } });
    expect(Math.max(...env)).toBeCloseTo(0.9 * 0.2, 2);
    expect([played, playing]).toEqual([["r"], 0]);
  });

  it("fades a 1 s sound in over 0.5 s when asked for 2000 ms", async () => {
    const { env } = await render({ file: "tone1.wav", seconds: 1.2, record: { fadeInMs: 2000, durationSec: 1 } });
    expect(env[25]).toBeGreaterThan(0.4);
    expect(env[25]).toBeLessThan(0.5);
    expect(env[45]).toBeLessThan(0.87);
    expect(env[52]).toBeGreaterThan(0.88);
    expect(lastActive(env)).toBe(99);
  });

  it("plays a trimmed part: 3 s from second 2 of 5, 0.01 s from second 4.99, and loops without a fade-out", async () => {
    const from2 = await render({ file: "tone5.wav", seconds: 4, record: { startSec: 2, endSec: 0 } });
    expect(lastActive(from2.env)).toBe(299);
    const from5 = await render({ file: "tone5.wav", seconds: 1, record: { startSec: 5 } });
    expect(lastActive(from5.env)).toBe(0);
    const looped = await render({ file: "tone1.wav", seconds: 2, record: { durationSec: 1, startSec: 0.2, endSec: 0.4, loop: true, fadeOutMs: 500 } });
    expect(Math.min(...looped.env.slice(1, 199))).toBeGreaterThan(0.85);
  });

  it("stops a playing voice within 40 ms", async () => {
    const { env, playing } = await render({ file: "tone1.wav", seconds: 1, stopAt: 0.5, record: { durationSec: 1, loop: true } });
    expect(env[49]).toBeGreaterThan(0.85);
    expect(lastActive(env)).toBeLessThanOrEqual(54);
    expect(playing).toBe(0);
  });

  it("shares one load between two quick plays, plays previews at the master volume, and keeps less in background mode", async () => {
    const got = await page.evaluate(async () => {
      const S = (window as unknown as { hxSounds: HxSounds }).hxSounds;
      const bytes = await (await fetch("/f/tone5.wav")).arrayBuffer();
      const reads: string[] = [];
      const played: string[] = [];
      const player = S.createSoundPlayer({
        createContext: () => new OfflineAudioContext(1, 48000 * 6, 48000),
        readSound: async (f: string) => (reads.push(f), bytes), previewSound: async (p: string) => (reads.push(p), bytes),
        masterVolume: () => 80, markPlayed: (id: string) => played.push(id), notify: () => undefined,
      });
      const records = S.normaliseList(Array.from({ length: 10 }, (_, i) => ({ id: `r${i}`, name: "R", file: `r${i}.wav` })));
      await Promise.all([player.playSound(records[0]), player.playSound(records[0])]);
      const twice = { reads: [...reads], playing: player.playing.count("r0") };
      await player.previewSound("boom", "/api/v1/sounds/boom/audio");
      const preview = { playing: player.playing.count("preview:boom"), played: [...played], kept: player.caches.previews.keys() };
      player.setBackground(true);
      for (const r of records) await player.playSound(r);
      await player.previewSound("bang", "/api/v1/sounds/bang/audio");
      return { twice, preview, background: { library: player.caches.library.size(), previews: player.caches.previews.keys() } };
    });
    expect(got.twice).toEqual({ reads: ["r0.wav"], playing: 2 });
    expect(got.preview).toEqual({ playing: 1, played: ["r0", "r0"], kept: ["preview:boom"] });
    expect(got.background.library).toBeLessThanOrEqual(8 * 1_048_576);
    expect(got.background.library).toBeGreaterThan(6 * 1_048_576);
    expect(got.background.previews).toEqual([]);
  });

  it("moves an older version's upload out of the web view's database into the sounds folder", async () => {
    const got = await page.evaluate(async () => {
      const S = (window as unknown as { hxSounds: HxSounds }).hxSounds;
      const bytes = await (await fetch("/f/tone1.wav")).arrayBuffer();
      await new Promise<void>((done, failed) => {
        const open = indexedDB.open("halvetrix-sounds", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("audio");
        open.onsuccess = () => {
          const tx = open.result.transaction("audio", "readwrite");
          tx.objectStore("audio").put(new Blob([bytes], { type: "audio/wav" }), "old1");
          tx.oncomplete = () => (open.result.close(), done());
          tx.onerror = () => failed(tx.error);
        };
      });
      const items = new Map<string, string>([["hx.sounds", JSON.stringify({ state: { sounds: [{ id: "old1", name: "Old Horn", source: "upload" }, { id: "old2", name: "Lost", source: "upload" }] }, version: 1 })]]);
      const writes: string[] = [];
      const library = S.createSoundLibrary({
        storage: { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) },
        commands: {
          soundsList: async () => [{ file: "Old Horn.wav", bytes: bytes.byteLength, modifiedMs: 1 }],
          soundWrite: async (file: string, b: ArrayBuffer | Uint8Array) => (writes.push(`${file} ${b.byteLength}`), { file, bytes: b.byteLength, modifiedMs: 1 }),
          soundRemove: async () => null,
        },
        player: () => ({ analyseAudio: async () => ({ durationSec: 1, peaks: [] }), reanalyseSound: async () => ({ durationSec: 1, peaks: [], bytes: bytes.byteLength }), stopSound: () => undefined, forgetSound: () => undefined }),
        legacyAudio: S.openLegacyAudio,
        now: () => 5,
      });
      await library.syncSoundLibrary();
      // The synchronisation let go of the database: deleting it waits for no open connection.
      const blocked = await new Promise<boolean>((done) => {
        let wasBlocked = false;
        const del = indexedDB.deleteDatabase("halvetrix-sounds");
        del.onblocked = () => (wasBlocked = true);
        del.onsuccess = () => done(wasBlocked);
        del.onerror = () => done(true);
      });
      return { writes, sounds: library.get().sounds.map((r) => [r.id, r.file, r.bytes, r.durationSec]), legacy: library.get().legacy.length, blocked, size: bytes.byteLength };
    });
    expect(got).toEqual({ writes: [`Old Horn.wav ${got.size}`], sounds: [["old1", "Old Horn.wav", got.size, 1]], legacy: 0, blocked: false, size: got.size });
  });
});
