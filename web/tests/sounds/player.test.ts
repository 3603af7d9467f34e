// The player's failures over a stand-in audio context (the renders run in Chromium): the
// sentences of a context that stays suspended, a missing file and a file that isn't audio; the
// play button's notice; a failed load is not kept, so the next play reads the file again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AudioCache, BACKGROUND_LIBRARY_BUDGET, createSoundPlayer, LIBRARY_BUDGET, soundErrorText } from "../../src/sounds/player";
import { normaliseList } from "../../src/sounds/records";

const [record] = normaliseList([{ id: "r", name: "R", file: "r.wav" }]);

function player(state: AudioContextState, read: () => Promise<ArrayBuffer>) {
  const notes: string[] = [];
  const reads: string[] = [];
  const context = {
    state, resume: () => new Promise<void>(() => undefined),
    decodeAudioData: () => Promise.reject(new Error("EncodingError")),
  } as unknown as BaseAudioContext;
  const p = createSoundPlayer({
    createContext: () => context, readSound: (f) => (reads.push(f), read()), previewSound: () => Promise.reject(""),
    masterVolume: () => 80, markPlayed: () => undefined, notify: (s) => notes.push(s),
  });
  return { p, notes, reads };
}

describe("the player's failures", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("says so when the computer hasn't let it play yet, after waiting 300 ms for the context", async () => {
    const { p } = player("suspended", async () => new ArrayBuffer(8));
    const play = p.playSound(record).then(() => "played", (e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(299);
    let settled = false;
    void play.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await play).toBe("Your computer hasn't let Halvetrix play sound yet. Click anywhere in the app once and try again.");
  });

  it("gives the command's sentence, the missing-audio sentence or the damaged-file sentence, and tries again next time", async () => {
    const answers: (() => Promise<ArrayBuffer>)[] = [
      () => Promise.reject("That sound's file is missing from the sounds folder."), () => Promise.reject(""), async () => new ArrayBuffer(8),
    ];
    const { p, notes, reads } = player("running", () => answers.shift()!());
    for (let i = 0; i < 3; i++) await p.toggleSound(record);
    expect(notes).toEqual([
      "That sound's file is missing from the sounds folder.",
      "The audio for this sound is missing from the sounds folder.",
      "This sound's file couldn't be read as audio. It may be damaged. Replace the sound to fix it.",
    ]);
    expect([reads.length, soundErrorText(null)]).toEqual([3, "This sound couldn't be played. Check that an audio output device is connected."]);
    expect(await p.previewSound("x", "/api/v1/sounds/x/audio").catch((e: Error) => e.message)).toBe("The preview couldn't be loaded. Check your connection and try again.");
  });
});

describe("the decoded-audio cache over a day of plays", () => {
  it("stays within its budget, counts exactly what it keeps and lets go of every load", async () => {
    const cache = new AudioCache(LIBRARY_BUDGET);
    const buffer = (seconds: number, channels: number) => ({ length: Math.round(seconds * 48000), numberOfChannels: channels }) as AudioBuffer;
    let seed = 7;
    const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32);
    for (let play = 0; play < 20_000; play++) {
      if (play % 1000 === 0) cache.setBudget(play % 2000 === 0 ? BACKGROUND_LIBRARY_BUDGET : LIBRARY_BUDGET);
      const key = `snd_${Math.floor(random() * 300)}`;
      // Now and then a load fails, or the record's audio changes while it loads.
      const outcome = random();
      const load = cache.get(key, async () => {
        if (outcome < 0.05) throw new Error("missing");
        return buffer(random() * 120, random() < 0.5 ? 1 : 2);
      });
      if (outcome > 0.97) cache.forget(key);
      await load.catch(() => undefined);
      const kept = cache.keys();
      expect(cache.size()).toBeLessThanOrEqual(play % 2000 < 1000 ? BACKGROUND_LIBRARY_BUDGET : LIBRARY_BUDGET);
      expect(new Set(kept).size).toBe(kept.length);
    }
    // Every load has ended: a key not kept loads anew; and the count never drifted from what is kept.
    for (let i = 0; i < 300; i++) {
      const key = `snd_${i}`;
      let loaded = false;
      const kept = cache.keys().includes(key);
      await cache.get(key, async () => ((loaded = true), buffer(0.1, 1)));
      expect([key, loaded]).toEqual([key, !kept]);
    }
    cache.setBudget(0);
    expect([cache.size(), cache.keys()]).toEqual([0, []]);
  });
});
