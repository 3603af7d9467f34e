// The plugins' speech and clipboard ("tts.say", "tts.stop", "tts.voices", "clipboard.copy" app
// calls) over the web view's speech synthesis and asynchronous clipboard. One queue of speech for
// every plugin: at most 10 utterances wait or speak at once, and an interrupting say or a stop
// from any plugin cancels the speech of all. A plugin never reads the clipboard.
import { DIDNT_WORK, num, text, type AppCalls } from "./appCalls";

export const CANT_SPEAK = "This PC can't speak text.";
export const NOTHING_TO_SAY = "Nothing to say.";
export const TOO_MUCH_WAITING = "Too much is waiting to be said.";
export const couldntSpeak = (error: string) => `Couldn't speak it (${error}).`;
export const MAX_WAITING = 10;
const VOICES_WAIT_MS = 1000;

// What the calls need of the browser's speech synthesis (window.speechSynthesis).
export type Speech = Pick<SpeechSynthesis, "speak" | "cancel" | "getVoices" | "addEventListener" | "removeEventListener">;
export type Utterance = Pick<SpeechSynthesisUtterance, "voice" | "rate" | "pitch" | "volume" | "addEventListener">;
export type SpeechDeps = {
  speech: Speech | null;
  utterance: (text: string) => Utterance;
  clipboard: Pick<Clipboard, "writeText"> | null;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
};

const limited = (v: unknown, low: number, high: number) => Math.min(high, Math.max(low, num(v) ?? 1));

export function registerSpeechCalls(calls: Pick<AppCalls, "register">, deps: SpeechDeps): { waiting: () => number } {
  let waiting = 0;
  const speech = deps.speech;
  // The says still waiting: a cancel ends each of them with true, also those the engine drops
  // from its queue without a word.
  const pending = new Set<() => void>();
  const cancelAll = () => {
    speech?.cancel();
    for (const end of [...pending]) end();
  };

  const voices = async (): Promise<SpeechSynthesisVoice[]> => {
    if (speech === null) return [];
    const now = speech.getVoices();
    if (now.length > 0) return now;
    // The engine may fill its list a moment later: wait once for it, or a second.
    await new Promise<void>((resolve) => {
      const done = () => {
        speech.removeEventListener("voiceschanged", done);
        deps.clearTimeout(timer);
        resolve();
      };
      const timer = deps.setTimeout(done, VOICES_WAIT_MS);
      speech.addEventListener("voiceschanged", done);
    });
    return speech.getVoices();
  };

  calls.register("tts.say", async (args) => {
    if (speech === null) throw CANT_SPEAK;
    const said = text(args.text, 500).trim();
    if (said === "") throw NOTHING_TO_SAY;
    if (waiting >= MAX_WAITING) throw TOO_MUCH_WAITING;
    if (args.interrupt === true) cancelAll();
    const u = deps.utterance(said);
    const voiceName = text(args.voice, 200);
    if (voiceName !== "") {
      const voice = speech.getVoices().find((v) => v.name === voiceName);
      if (voice !== undefined) u.voice = voice;
    }
    u.rate = limited(args.rate, 0.5, 2);
    u.pitch = limited(args.pitch, 0, 2);
    u.volume = limited(args.volume, 0, 1);
    waiting++;
    let ended = () => undefined as void;
    try {
      return await new Promise<true>((resolve, reject) => {
        ended = () => resolve(true);
        pending.add(ended);
        u.addEventListener("end", ended);
        u.addEventListener("error", (e) => {
          const error = (e as SpeechSynthesisErrorEvent).error;
          if (error === "interrupted" || error === "canceled") resolve(true);
          else reject(couldntSpeak(String(error)));
        });
        speech.speak(u as SpeechSynthesisUtterance);
      });
    } finally {
      waiting--;
      pending.delete(ended);
    }
  });
  calls.register("tts.stop", () => {
    cancelAll();
    return null;
  });
  calls.register("tts.voices", async () =>
    (await voices()).map((v) => ({ name: v.name, lang: v.lang, default: v.default })));
  calls.register("clipboard.copy", async (args) => {
    if (deps.clipboard === null) throw DIDNT_WORK;
    await deps.clipboard.writeText(text(args.text, 100_000));
    return true;
  });
  return { waiting: () => waiting };
}
