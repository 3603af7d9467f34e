// The page shell's side of the plugins' speech, clipboard, goals, money, channel and history:
// the app-call answers over a scripted speech engine and clipboard, the goal rules over the
// page's stored values, and the data pushed to plugins with its timing, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppCalls, type AppCalls } from "../../src/shell/appCalls";
import { CANT_SPEAK, NOTHING_TO_SAY, TOO_MUCH_WAITING, registerSpeechCalls, type Speech, type Utterance } from "../../src/shell/speechCalls";
import { createGoals, GOAL_CANT, GOALS_KEY, goalPercent, readGoals } from "../../src/shell/goals";
import { parseStreams } from "../../src/history/records";
import { channelData, historyRecord, pluginStreams } from "../../src/shell/pluginReadings";
import { HISTORY_DELAY_MS, HISTORY_EVERY_MS, startPluginWiring, type PluginWiring } from "../../src/shell/pluginWiring";

class PageStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
}

const NOW = Date.parse("2026-12-17T07:00:00Z");
type Answer = { request: number; result: unknown; error: string | null };
let answers: Answer[];
let calls: AppCalls;
let nextId = 1;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  answers = [];
  calls = createAppCalls((_p, _r, request, result, error) => (answers.push({ request, result, error }), Promise.resolve(null)));
});
afterEach(() => vi.useRealTimers());

// Sends the call and answers its answer once the handler is done (undefined while it waits).
function ask(kind: string, args: unknown, id = nextId++) {
  const done = calls.handle({ plugin: "quiz", name: "Quiz", id, kind, args, run: 1 });
  return { id, done, answer: () => answers.find((a) => a.request === id) };
}

// A speech engine that speaks nothing until the test ends an utterance.
class ScriptedSpeech {
  queue: (Utterance & { text: string; fire: (type: string, e?: unknown) => void })[] = [];
  cancels = 0;
  voiceList: SpeechSynthesisVoice[] = [];
  listeners = new Map<string, () => void>();
  speak = (u: SpeechSynthesisUtterance) => void this.queue.push(u as never);
  // As WebKit does: the utterance speaking ends with "interrupted", the queued ones are dropped
  // without an event.
  cancel = () => {
    this.cancels++;
    this.queue.splice(0)[0]?.fire("error", { error: "interrupted" });
  };
  getVoices = () => this.voiceList;
  addEventListener = (type: string, l: () => void) => void this.listeners.set(type, l);
  removeEventListener = (type: string) => void this.listeners.delete(type);
}
function utterance(said: string) {
  const listeners = new Map<string, (e: unknown) => void>();
  return {
    text: said, voice: null as SpeechSynthesisVoice | null, rate: 1, pitch: 1, volume: 1,
    addEventListener: (type: string, l: (e: unknown) => void) => void listeners.set(type, l),
    fire: (type: string, e?: unknown) => listeners.get(type)?.(e ?? {}),
  };
}
const voice = (name: string, lang: string, isDefault = false) => ({ name, lang, default: isDefault, localService: true, voiceURI: name }) as SpeechSynthesisVoice;

function speaking(clipboard: { writeText: (t: string) => Promise<void> } | null = null) {
  const speech = new ScriptedSpeech();
  registerSpeechCalls(calls, {
    speech: speech as unknown as Speech,
    utterance: utterance as unknown as (t: string) => Utterance,
    clipboard,
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  });
  return speech;
}

const record = (id: string, daysAgo: number, minutes: number, extra: Record<string, unknown> = {}) => ({
  id, videoId: null, title: id, startedAt: NOW - daysAgo * 86_400_000, endedAt: NOW - daysAgo * 86_400_000 + minutes * 60_000,
  peakViewers: 10, avgViewers: 6, likes: null, chatLines: 100, chatters: 9, superChats: { count: 1, totals: { USD: 5 } },
  members: 1, gifts: 0, clips: 0, hypeMoments: 0, viewers: [5, 7], chat: [40, 60], stepMin: 1, ...extra,
});

describe("speech", () => {
  it("refuses what it can't say", async () => {
    registerSpeechCalls(calls, { speech: null, utterance: utterance as never, clipboard: null, setTimeout, clearTimeout: () => undefined });
    const none = ask("tts.say", { text: "hi" });
    await none.done;
    expect(none.answer()?.error).toBe(CANT_SPEAK);
    const voices = ask("tts.voices", {});
    await voices.done;
    expect(voices.answer()?.result).toEqual([]);
  });

  it("speaks with the limits, answers at the end, and an eleventh waits for nothing", async () => {
    const speech = speaking();
    speech.voiceList = [voice("Alan", "en-GB"), voice("kal", "en-US", true)];
    const blank = ask("tts.say", { text: `   ${"\u3000"}  ` });
    await blank.done;
    expect(blank.answer()?.error).toBe(NOTHING_TO_SAY);
    const first = ask("tts.say", { text: ` ${"a".repeat(600)} `, rate: 5, pitch: null, volume: -1, voice: "Alan" });
    await vi.advanceTimersByTimeAsync(0);
    const u = speech.queue[0];
    expect([u.text.length, u.rate, u.pitch, u.volume, u.voice?.name]).toEqual([499, 2, 1, 0, "Alan"]);
    const unknown = ask("tts.say", { text: "x", voice: "Nobody", rate: Number.NaN });
    await vi.advanceTimersByTimeAsync(0);
    expect([speech.queue[1].voice, speech.queue[1].rate]).toEqual([null, 1]);
    for (let i = 0; i < 8; i++) ask("tts.say", { text: `line ${i}` });
    await vi.advanceTimersByTimeAsync(0);
    expect(speech.queue).toHaveLength(10);
    const eleventh = ask("tts.say", { text: "one more", interrupt: true });
    await eleventh.done;
    expect(eleventh.answer()?.error).toBe(TOO_MUCH_WAITING);
    expect(speech.cancels).toBe(0);
    speech.queue[0].fire("end");
    speech.queue[1].fire("error", { error: "synthesis-failed" });
    await Promise.all([first.done, unknown.done]);
    expect(first.answer()).toMatchObject({ result: true, error: null });
    expect(unknown.answer()?.error).toBe("Couldn't speak it (synthesis-failed).");
    // A stop ends every waiting say with true and answers nothing itself (its id is 0).
    const stop = ask("tts.stop", {}, 0);
    await stop.done;
    await vi.advanceTimersByTimeAsync(0);
    expect(speech.cancels).toBe(1);
    expect(answers.filter((a) => a.result === true)).toHaveLength(9);
    expect(answers.some((a) => a.request === 0)).toBe(false);
    const again = ask("tts.say", { text: "after", interrupt: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(speech.cancels).toBe(2);
    speech.queue[0].fire("end");
    await again.done;
    expect(again.answer()?.result).toBe(true);
  });

  it("lists the voices, waiting once for the engine to fill its list", async () => {
    const speech = speaking();
    const late = ask("tts.voices", {});
    await vi.advanceTimersByTimeAsync(10);
    speech.voiceList = [voice("kal", "en-US", true)];
    speech.listeners.get("voiceschanged")?.();
    await late.done;
    expect(late.answer()?.result).toEqual([{ name: "kal", lang: "en-US", default: true }]);
    speech.voiceList = [];
    const none = ask("tts.voices", {});
    await vi.advanceTimersByTimeAsync(999);
    expect(none.answer()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await none.done;
    expect(none.answer()?.result).toEqual([]);
  });

  it("copies text, cut to 100,000 units, and answers the browser's refusal", async () => {
    const written: string[] = [];
    let refuse = false;
    speaking({ writeText: async (t) => { if (refuse) throw new DOMException("Write permission denied.", "NotAllowedError"); written.push(t); } });
    const ok = ask("clipboard.copy", { text: `  ${"c".repeat(100_001)}` });
    await ok.done;
    expect(ok.answer()?.result).toBe(true);
    expect(written[0].length).toBe(100_000);
    expect(written[0].startsWith("  c")).toBe(true);
    refuse = true;
    const no = ask("clipboard.copy", { text: "x" });
    await no.done;
    expect(no.answer()?.error).toBe("Write permission denied.");
  });
});

describe("goals", () => {
  it("makes and changes goals by the rules, at most 30", () => {
    const storage = new PageStorage();
    const goals = createGoals(storage);
    expect(() => goals.set({ name: "Subs" })).toThrow(GOAL_CANT);
    expect(goals.set({ name: "subs", current: 5, target: 20, title: "Subs" })).toEqual({ name: "subs", title: "Subs", current: 5, target: 20, percent: 25 });
    expect(goals.set({ name: "subs", current: null, target: 8 })).toEqual({ name: "subs", title: "Subs", current: 5, target: 8, percent: 63 });
    expect(goals.add({ name: "subs", amount: -50 })).toMatchObject({ current: 0, percent: 0 });
    expect(goals.add({ name: "likes", amount: 7 })).toEqual({ name: "likes", title: "likes", current: 7, target: 100, percent: 7 });
    expect(goals.set({ name: "big", current: 5e12, target: 0 })).toMatchObject({ current: 1e12, percent: 0 });
    for (let i = goals.list().length; i < 30; i++) goals.set({ name: `g${i}` });
    expect(() => goals.set({ name: "one_more" })).toThrow(GOAL_CANT);
    expect(() => goals.add({ name: "one_more", amount: 1 })).toThrow(GOAL_CANT);
    expect(goals.set({ name: "subs", title: "t".repeat(70) }).title).toHaveLength(60);
    expect(readGoals(JSON.parse(storage.getItem(GOALS_KEY) ?? "[]"))).toHaveLength(30);
    expect(createGoals(storage).list()).toEqual(goals.list());
  });

  it("rounds the percentage half up, within 0 to 100", () => {
    expect([goalPercent({ name: "a", title: "", current: 1, target: 8 }), goalPercent({ name: "a", title: "", current: 300, target: 100 }),
      goalPercent({ name: "a", title: "", current: 5, target: 0 })]).toEqual([13, 100, 0]);
  });
});

describe("readings", () => {
  it("makes the channel record from the followed channel and its scheduled streams", () => {
    expect(channelData(null, [])).toBeNull();
    expect(channelData({ id: "UCaaaaaaaaaaaaaaaaaaaaaa", name: "Mira", handle: "@mira", subscribers: 1200, avatar: null }, [
      { videoId: "v1", title: "Live now", status: "live" },
      { videoId: "v2", title: "Sunday", status: "upcoming", thumbnail: "https://i.ytimg.com/vi/v2/hq.jpg" },
    ])).toEqual({
      id: "UCaaaaaaaaaaaaaaaaaaaaaa", name: "Mira", handle: "@mira", subscribers: 1200, avatar: null, videos: [],
      upcoming: [{ id: "v2", title: "Sunday", starts_at: null, thumbnail: "https://i.ytimg.com/vi/v2/hq.jpg" }],
    });
  });

  it("reads the stream records as plugins get them, and adds up the weeks", () => {
    const readStreamRecords = (stored: unknown) => pluginStreams(parseStreams(stored).records);
    expect(readStreamRecords(null)).toEqual([]);
    expect(pluginStreams([{ ...parseStreams({ state: { records: [record("p", 1, 30)] } }).records[0], sample: true }])).toEqual([]);
    const stored = { version: 1, state: { records: [record("s1", 10, 60), record("s2", 1, 30, { avgViewers: 12 }), record("s3", 0.5, 90, { peakViewers: 40, avgViewers: null }), { id: 5 }, record("bad", 1, -5)] } };
    const streams = readStreamRecords(stored);
    expect(streams.map((s) => s.id)).toEqual(["s3", "s2", "s1"]);
    expect(streams[2]).toMatchObject({ minutes: 60, super_chats: 1, super_chat_totals: { USD: 5 }, step_min: 1, viewers: [5, 7], chat: [40, 60] });
    const h = historyRecord(streams, NOW);
    expect(h.streams.map((s) => s.id)).toEqual(["s3", "s2", "s1"]);
    expect(h.week).toEqual({
      streams: 2, minutes: 120, avg_viewers: 12, peak: 40, avg_chatters: 9, chat_lines: 200, super_chats: 2,
      super_chat_totals: { USD: 10 }, members: 2, gifts: 0,
      previous: { streams: 1, minutes: 60, avg_viewers: 6, peak: 10, avg_chatters: 9, chat_lines: 100, super_chats: 1, super_chat_totals: { USD: 5 }, members: 1, gifts: 0 },
    });
    expect(historyRecord([], NOW)).toEqual({ streams: [], week: null });
  });
});

describe("wiring", () => {
  let wiring: PluginWiring | null = null;
  afterEach(() => wiring?.stop());

  it("pushes money, goals, channel and history, and tells plugins of changed goals", async () => {
    const sent: string[] = [];
    const rec = (name: string) => (...args: unknown[]) => (sent.push(`${name} ${JSON.stringify(args)}`), Promise.resolve(null));
    let failHistory = false;
    let records = pluginStreams(parseStreams({ state: { records: [record("s1", 1, 30)] } }).records);
    const historyListeners = new Set<() => void>();
    const moneyListeners = new Set<() => void>();
    let currency = "EUR";
    const goals = createGoals(new PageStorage());
    const handlers = new Map<string, (p: unknown) => void>();
    wiring = startPluginWiring({
      listen: async (event, handler) => (handlers.set(event, handler), () => handlers.delete(event)),
      commands: {
        pluginCallDone: rec("plugin_call_done"), pluginAiDone: undefined, pluginSaveDownload: undefined, revealSavedFile: undefined,
        pluginSetData: rec("plugin_set_data"), pluginEmit: rec("plugin_emit"),
        pluginSetHistory: (...args) => (sent.push(`plugin_set_history ${JSON.stringify(args).length}`), failHistory ? Promise.reject(new Error("no")) : Promise.resolve(null)),
      },
      toast: () => undefined,
      feed: { events: () => [], push: () => undefined, onChange: () => () => undefined },
      devMode: { get: () => false, onChange: () => () => undefined },
      locale: () => "en-GB",
      now: () => Date.now(),
      random: () => 0.5,
      goals,
      readings: [
        { kind: "money", get: () => ({ currency }), onChange: (l) => (moneyListeners.add(l), () => moneyListeners.delete(l)) },
        { kind: "channel", get: () => null, onChange: () => () => undefined },
      ],
      history: { records: () => records, onChange: (l) => (historyListeners.add(l), () => historyListeners.delete(l)) },
    });
    const kinds = () => sent.filter((s) => s.startsWith("plugin_set_data")).map((s) => JSON.parse(s.slice(16))[0]);
    expect(kinds()).toEqual(["app", "money", "events", "goals", "channel", "donations"]);
    expect(sent.filter((s) => s.startsWith("plugin_set_history"))).toHaveLength(1);
    currency = "INR";
    moneyListeners.forEach((l) => l());
    moneyListeners.forEach((l) => l());
    expect(kinds().filter((k) => k === "money")).toHaveLength(2);

    await vi.advanceTimersByTimeAsync(0);
    handlers.get("plugin://call")?.({ plugin: "quiz", name: "Quiz", id: 4, kind: "goals.set", args: { name: "subs", target: 10 }, run: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent).toContain(`plugin_call_done ${JSON.stringify(["quiz", 3, 4, { name: "subs", title: "subs", current: 0, target: 10, percent: 0 }, null])}`);
    expect(sent).toContain(`plugin_emit ${JSON.stringify(["goals.change", { name: "subs", title: "subs", current: 0, target: 10, percent: 0 }])}`);
    handlers.get("plugin://call")?.({ plugin: "quiz", name: "Quiz", id: 5, kind: "goals.set", args: { name: "subs" }, run: 3 });
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.filter((s) => s.startsWith("plugin_emit"))).toHaveLength(1);

    // History: 500 ms after a change, only when different; a failed push goes again next time.
    const pushes = () => sent.filter((s) => s.startsWith("plugin_set_history")).length;
    historyListeners.forEach((l) => l());
    await vi.advanceTimersByTimeAsync(HISTORY_DELAY_MS);
    expect(pushes()).toBe(1);
    records = pluginStreams(parseStreams({ state: { records: [record("s1", 1, 30), record("s2", 0.1, 30)] } }).records);
    failHistory = true;
    historyListeners.forEach((l) => l());
    await vi.advanceTimersByTimeAsync(HISTORY_DELAY_MS - 1);
    expect(pushes()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pushes()).toBe(2);
    failHistory = false;
    await vi.advanceTimersByTimeAsync(HISTORY_EVERY_MS);
    expect(pushes()).toBe(3);
    await vi.advanceTimersByTimeAsync(HISTORY_EVERY_MS);
    expect(pushes()).toBe(3); // nothing changed
    await vi.advanceTimersByTimeAsync(6.5 * 86_400_000);
    expect(pushes()).toBe(4); // the first stream left the last 7 days for the 7 before
  });
});
