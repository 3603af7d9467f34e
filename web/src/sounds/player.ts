// The one sound player of the pages: one Web Audio context (made on first use, again after it
// closed; a test hands in an OfflineAudioContext to render), two decoded-audio caches bounded by
// bytes (library and previews, smaller in background mode), the voices that play with a record's
// trim, level, fades and loop, `PlayingSounds`, and the analysis of uploads into a duration and
// 64 peaks.
import { useSyncExternalStore } from "react";
import { PEAK_COUNT, type SoundRecord } from "./records";
import { strings } from "./strings";

const MIB = 1_048_576;
export const LIBRARY_BUDGET = 48 * MIB;
export const PREVIEW_BUDGET = 12 * MIB;
export const BACKGROUND_LIBRARY_BUDGET = 8 * MIB;
export const BACKGROUND_PREVIEW_BUDGET = 0;
const RESUME_WAIT_MS = 300;
const STOP_RAMP_S = 0.03;
const STOP_AFTER_S = 0.04;

// The sentence of a thrown value, or null when it carries none.
export function sentenceOf(thrown: unknown): string | null {
  if (typeof thrown === "string") return thrown.trim() === "" ? null : thrown;
  const message = (thrown as { message?: unknown } | null)?.message;
  return typeof message === "string" && message.trim() !== "" ? message : null;
}
const fail = (sentence: string): never => {
  throw new Error(sentence);
};

export const bufferBytes = (b: AudioBuffer): number => b.length * b.numberOfChannels * 4;

// A least-recently-used cache of decoded audio with a byte budget; loads of one key are shared.
export class AudioCache {
  private entries = new Map<string, AudioBuffer>();
  private loads = new Map<string, Promise<AudioBuffer>>();
  private total = 0;
  constructor(private budget: number) {}

  get(key: string, loader: () => Promise<AudioBuffer>): Promise<AudioBuffer> {
    const hit = this.entries.get(key);
    if (hit !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, hit);
      return Promise.resolve(hit);
    }
    const running = this.loads.get(key);
    if (running !== undefined) return running;
    const load = loader().then(
      (buffer) => {
        if (this.loads.get(key) === load) {
          this.loads.delete(key);
          this.store(key, buffer);
        }
        return buffer;
      },
      (error: unknown) => {
        if (this.loads.get(key) === load) this.loads.delete(key);
        throw error;
      },
    );
    this.loads.set(key, load);
    return load;
  }

  store(key: string, buffer: AudioBuffer): void {
    this.forget(key);
    const size = bufferBytes(buffer);
    if (size > this.budget) return;
    this.entries.set(key, buffer);
    this.total += size;
    this.evict();
  }

  // Drops the entry and any load in flight, whose answer is then not kept.
  forget(key: string): void {
    this.loads.delete(key);
    const old = this.entries.get(key);
    if (old === undefined) return;
    this.entries.delete(key);
    this.total -= bufferBytes(old);
  }

  setBudget(budget: number): void {
    this.budget = budget;
    this.evict();
  }

  size(): number {
    return this.total;
  }

  keys(): string[] {
    return [...this.entries.keys()];
  }

  private evict(): void {
    for (const [key, buffer] of this.entries) {
      if (this.total <= this.budget) break;
      this.entries.delete(key);
      this.total -= bufferBytes(buffer);
    }
  }
}

// How many voices of each id play now; an id is absent when none does.
export class PlayingSounds {
  private counts = new Map<string, number>();
  private snapshot: ReadonlyMap<string, number> = new Map();
  private listeners = new Set<() => void>();
  add(id: string, by: number): void {
    const n = (this.counts.get(id) ?? 0) + by;
    if (n > 0) this.counts.set(id, n);
    else this.counts.delete(id);
    this.snapshot = new Map(this.counts);
    this.listeners.forEach((l) => l());
  }
  count(id: string): number {
    return this.counts.get(id) ?? 0;
  }
  current = (): ReadonlyMap<string, number> => this.snapshot;
  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
}

export type Playback = { stop: () => void; done: Promise<void> };
export type Analysis = { durationSec: number; peaks: number[] };
export type PlayerDeps = {
  // Makes the audio context; called on first use and again once the context closed.
  createContext: () => BaseAudioContext;
  readSound: (file: string) => Promise<ArrayBuffer>;
  previewSound: (path: string) => Promise<ArrayBuffer>;
  masterVolume: () => number;
  markPlayed: (id: string) => void;
  // Shows a failure of the play button (`toggle_sound`).
  notify: (sentence: string) => void;
};

type Voice = { id: string; stop: () => void };
type Trim = Pick<SoundRecord, "startSec" | "endSec" | "fadeInMs" | "fadeOutMs" | "loop">;
const NO_TRIM: Trim = { startSec: 0, endSec: 0, fadeInMs: 0, fadeOutMs: 0, loop: false };

// Where a voice of a buffer of `d` seconds starts and how long it plays, with its fade times.
export function voicePlan(d: number, t: Trim): { offset: number; length: number; fadeIn: number; fadeOut: number } {
  const end = t.endSec > t.startSec ? Math.min(t.endSec, d) : d;
  const offset = Math.min(t.startSec, Math.max(0, end - 0.01));
  const length = Math.max(0.01, end - offset);
  return { offset, length, fadeIn: Math.min(t.fadeInMs / 1000, length / 2), fadeOut: Math.min(t.fadeOutMs / 1000, length / 2) };
}

export function peaksOf(samples: Float32Array): number[] {
  const n = samples.length;
  const raw: number[] = [];
  for (let i = 0; i < PEAK_COUNT; i++) {
    const from = Math.floor((i * n) / PEAK_COUNT);
    const to = Math.min(n, Math.max(from + 1, Math.floor(((i + 1) * n) / PEAK_COUNT)));
    let peak = 0;
    for (let j = from; j < to; j++) peak = Math.max(peak, Math.abs(samples[j]));
    raw.push(peak);
  }
  const top = Math.max(...raw);
  return top > 0 ? raw.map((p) => Math.round((p / top) * 1000) / 1000) : raw.map(() => 0);
}

export type SoundPlayer = ReturnType<typeof createSoundPlayer>;

export function createSoundPlayer(deps: PlayerDeps) {
  let ctx: BaseAudioContext | null = null;
  const library = new AudioCache(LIBRARY_BUDGET);
  const previews = new AudioCache(PREVIEW_BUDGET);
  const active = new Set<Voice>();
  const playing = new PlayingSounds();

  const context = (): BaseAudioContext => {
    if (ctx === null || ctx.state === "closed") ctx = deps.createContext();
    return ctx;
  };

  async function ready(): Promise<BaseAudioContext> {
    const c = context();
    // An offline context renders when asked; only a live one needs the streamer's first click.
    if (typeof (c as OfflineAudioContext).startRendering === "function") return c;
    if (c.state === "suspended") {
      const live = c as AudioContext;
      await Promise.race([live.resume().catch(() => undefined), new Promise((done) => setTimeout(done, RESUME_WAIT_MS))]);
    }
    if (c.state !== "running") fail(strings.notAllowed);
    return c;
  }

  const decode = (bytes: ArrayBuffer): Promise<AudioBuffer> => context().decodeAudioData(bytes.slice(0));

  function startVoice(c: BaseAudioContext, id: string, buffer: AudioBuffer, trim: Trim, level: number, started: () => void): Playback {
    const plan = voicePlan(buffer.duration, trim);
    const source = c.createBufferSource();
    source.buffer = buffer;
    const gain = c.createGain();
    const t0 = c.currentTime;
    gain.gain.setValueAtTime(plan.fadeIn > 0 ? 0 : level, t0);
    if (plan.fadeIn > 0) gain.gain.linearRampToValueAtTime(level, t0 + plan.fadeIn);
    if (trim.loop) {
      source.loop = true;
      source.loopStart = plan.offset;
      source.loopEnd = plan.offset + plan.length;
    } else if (plan.fadeOut > 0) {
      gain.gain.setValueAtTime(level, t0 + Math.max(plan.fadeIn, plan.length - plan.fadeOut));
      gain.gain.linearRampToValueAtTime(0, t0 + plan.length);
    }
    source.connect(gain);
    gain.connect(c.destination);
    let stopped = false;
    let finish: () => void = () => undefined;
    const done = new Promise<void>((resolve) => (finish = resolve));
    const voice: Voice = {
      id,
      stop: () => {
        if (stopped) return;
        stopped = true;
        playing.add(id, -1);
        const now = c.currentTime;
        try {
          gain.gain.cancelScheduledValues(now);
          gain.gain.setValueAtTime(gain.gain.value, now);
          gain.gain.linearRampToValueAtTime(0, now + STOP_RAMP_S);
          source.stop(now + STOP_AFTER_S);
        } catch {
          // already ended
        }
      },
    };
    source.onended = () => {
      if (!stopped) playing.add(id, -1);
      stopped = true;
      active.delete(voice);
      finish();
    };
    active.add(voice);
    playing.add(id, 1);
    if (trim.loop) source.start(t0, plan.offset);
    else source.start(t0, plan.offset, plan.length);
    started();
    return { stop: voice.stop, done };
  }

  async function playSound(record: SoundRecord, options: { gain?: number; preview?: boolean } = {}): Promise<Playback> {
    const c = await ready();
    const buffer = await library.get(record.id, async () => {
      let bytes: ArrayBuffer;
      try {
        bytes = await deps.readSound(record.file);
      } catch (e) {
        return fail(sentenceOf(e) ?? strings.missingAudio);
      }
      return decode(bytes).catch(() => fail(strings.damaged));
    });
    const gain = typeof options.gain === "number" && Number.isFinite(options.gain) ? Math.min(1, Math.max(0, options.gain)) : 1;
    const level = (record.volume / 100) * (deps.masterVolume() / 100) * gain;
    return startVoice(c, record.id, buffer, record, level, () => {
      if (options.preview !== true) deps.markPlayed(record.id);
    });
  }

  async function previewSound(catalogId: string, path: string): Promise<Playback> {
    const c = await ready();
    const key = `preview:${catalogId}`;
    const buffer = await previews.get(key, async () => {
      let bytes: ArrayBuffer;
      try {
        bytes = await deps.previewSound(path);
      } catch (e) {
        return fail(sentenceOf(e) ?? strings.previewFailed);
      }
      return decode(bytes).catch(() => fail(strings.previewUnreadable));
    });
    return startVoice(c, key, buffer, NO_TRIM, deps.masterVolume() / 100, () => undefined);
  }

  const stopSound = (id: string) => [...active].filter((v) => v.id === id).forEach((v) => v.stop());

  async function analyseAudio(bytes: ArrayBuffer): Promise<Analysis> {
    let buffer: AudioBuffer;
    try {
      buffer = await decode(bytes);
    } catch {
      return fail(strings.unreadable);
    }
    const samples = buffer.numberOfChannels > 0 ? buffer.getChannelData(0) : new Float32Array(0);
    return { durationSec: buffer.duration, peaks: peaksOf(samples) };
  }

  return {
    playSound,
    previewSound,
    stopSound,
    stopAllSounds: () => [...active].forEach((v) => v.stop()),
    forgetSound: (id: string) => library.forget(id),
    analyseAudio,
    async reanalyseSound(record: Pick<SoundRecord, "id" | "file">): Promise<Analysis & { bytes: number }> {
      library.forget(record.id);
      const bytes = await deps.readSound(record.file);
      return { ...(await analyseAudio(bytes)), bytes: bytes.byteLength };
    },
    async toggleSound(record: SoundRecord, options: { gain?: number; preview?: boolean } = {}): Promise<void> {
      if (playing.count(record.id) > 0) return stopSound(record.id);
      try {
        await playSound(record, options);
      } catch (e) {
        deps.notify(soundErrorText(e));
      }
    },
    // Background mode (the memory saver's): smaller budgets, evicting at once.
    setBackground(on: boolean): void {
      library.setBudget(on ? BACKGROUND_LIBRARY_BUDGET : LIBRARY_BUDGET);
      previews.setBudget(on ? BACKGROUND_PREVIEW_BUDGET : PREVIEW_BUDGET);
    },
    playing,
    caches: { library, previews },
    context,
  };
}

export const soundErrorText = (failure: unknown): string => sentenceOf(failure) ?? strings.cantPlay;

export const usePlayingSounds = (player: SoundPlayer): ReadonlyMap<string, number> =>
  useSyncExternalStore(player.playing.subscribe, player.playing.current);
