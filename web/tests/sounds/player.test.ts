// The player's failures over a stand-in audio context (the renders run in Chromium): the
// sentences of a context that stays suspended, a missing file and a file that isn't audio; the
// play button's notice; a failed load is not kept, so the next play reads the file again.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSoundPlayer, soundErrorText } from "../../src/sounds/player";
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
