// The plugin wiring of the page shell over a recording command layer and event source, on fake
// timers: app calls and their one answer, notifications, permission asks, tips, pushes to plugins.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cantDo, createAppCalls, flag, num, SHELL_STOPPED, text } from "../../src/shell/appCalls";
import { createPusher } from "../../src/shell/pluginData";
import { normaliseTip, TIPS_KEY } from "../../src/shell/tips";
import { startPluginWiring, type PluginCommands, type PluginWiring, type WiringDeps } from "../../src/shell/pluginWiring";
import { normaliseList, type SoundRecord } from "../../src/sounds/records";
import { createPluginStore } from "../../src/plugins/store";
import { currentToasts, dismissToast, resetToastsForTests, showToast } from "../../src/shell/toasts";
import type { FeedEvent } from "../../src/shell/eventFeed";

class PageStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
}

const NOW = 1_800_000_000_000;
let handlers: Map<string, (p: unknown) => void>;
let sent: string[];
let feed: FeedEvent[];
let feedListeners: Set<() => void>;
let wiring: PluginWiring | null;
let subscribeGate: Promise<void>;

const record = (name: string) => (...args: unknown[]) => {
  sent.push(`${name} ${JSON.stringify(args)}`);
  return Promise.resolve(null);
};

function commands(over: Partial<PluginCommands> = {}): PluginCommands {
  return {
    pluginCallDone: record("plugin_call_done"),
    pluginAiDone: record("plugin_ai_done"),
    pluginSaveDownload: (...args) => (sent.push(`plugin_save_download ${JSON.stringify(args)}`), Promise.resolve(`/home/mira/Downloads/${String(args[0])}`)),
    revealSavedFile: record("reveal_saved_file"),
    pluginUiEvent: record("plugin_ui_event"),
    pluginSetData: record("plugin_set_data"),
    pluginEmit: record("plugin_emit"),
    pluginGrant: record("plugin_grant"),
    ...over,
  };
}

function start(over: Partial<PluginCommands> = {}, sounds?: WiringDeps["sounds"], plugins?: WiringDeps["plugins"]): PluginWiring {
  wiring = startPluginWiring({
    sounds,
    plugins,
    listen: async (event, handler) => {
      await subscribeGate;
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    commands: commands(over),
    toast: showToast,
    feed: {
      events: () => feed,
      push: (events) => {
        feed = [...events.filter((e) => !feed.some((f) => f.id === e.id)).reverse(), ...feed];
        feedListeners.forEach((l) => l());
      },
      onChange: (l) => (feedListeners.add(l), () => feedListeners.delete(l)),
    },
    devMode: { get: () => false, onChange: () => () => undefined },
    locale: () => "de-AT",
    now: () => Date.now(),
    random: () => 0.5,
  });
  return wiring;
}

async function fire(event: string, payload: unknown): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  const h = handlers.get(event);
  if (h === undefined) throw new Error(`nothing listens to ${event}`);
  h(payload);
  await vi.advanceTimersByTimeAsync(0);
}

const call = (kind: string, id: number, args: unknown = {}, plugin = "quiz") => ({ plugin, name: "Quiz Night", id, kind, args, run: 3 });

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  handlers = new Map();
  sent = [];
  feed = [];
  feedListeners = new Set();
  wiring = null;
  subscribeGate = Promise.resolve();
  resetToastsForTests();
  Object.assign(globalThis, { localStorage: new PageStorage() });
});
afterEach(() => {
  wiring?.stop();
  vi.useRealTimers();
});

describe("overlay values", () => {
  it("keeps each plugin's latest set and drops the plugin once its set is empty", async () => {
    const w = start();
    await fire("plugin://overlay", { plugin: "quiz", values: { score: 5 } });
    await fire("plugin://overlay", { plugin: "timer", values: { left: "1:00" } });
    expect(w.overlayValues().get("quiz")).toEqual({ score: 5 });
    await fire("plugin://overlay", { plugin: "quiz", values: {} });
    expect(w.overlayValues().has("quiz")).toBe(false);
    expect([...w.overlayValues().keys()]).toEqual(["timer"]);
    await fire("plugin://overlay", { plugin: "nobody", values: {} });
    expect(w.overlayValues().size).toBe(1);
  });
});

describe("app calls", () => {
  it("gives the run of the call back with its answer, and ignores a call without one", async () => {
    start();
    await fire("plugin://call", { ...call("foo", 7), run: 9 });
    await fire("plugin://call", { plugin: "quiz", name: "Quiz Night", id: 8, kind: "foo", args: {} });
    expect(sent.filter((s) => s.startsWith("plugin_call_done"))).toEqual([
      `plugin_call_done ${JSON.stringify(["quiz", 9, 7, null, cantDo("foo")])}`,
    ]);
  });

  it("answers a kind nobody registered with the can't-do sentence, and a call without an id not at all", async () => {
    start();
    await fire("plugin://call", call("foo", 7));
    await fire("plugin://call", call("foo", 0));
    expect(sent.filter((s) => s.startsWith("plugin_call_done"))).toEqual([
      `plugin_call_done ${JSON.stringify(["quiz", 3, 7, null, 'This version of Halvetrix can\'t do "foo".'])}`,
    ]);
    expect(cantDo("tts.say")).toBe('This version of Halvetrix can\'t do "tts.say".');
  });

  it("turns what a handler throws into one sentence", async () => {
    const done: unknown[][] = [];
    const calls = createAppCalls(async (...a) => void done.push(a));
    const cases: [unknown, string][] = [["Nothing to say.", "Nothing to say."], [new Error("Too much is waiting to be said."), "Too much is waiting to be said."],
      ["", "It didn't work."], [{ code: 3 }, "It didn't work."], [null, "It didn't work."]];
    cases.forEach(([thrown], i) => calls.register(`k${i}`, () => { throw thrown; }));
    calls.register("value", () => undefined);
    for (let i = 0; i < cases.length; i++) await calls.handle(call(`k${i}`, i + 1));
    await calls.handle(call("value", 9));
    expect(done).toEqual([...cases.map(([, s], i) => ["quiz", 3, i + 1, null, s]), ["quiz", 3, 9, null, null]]);
  });

  it("answers a waiting call once when the shell stops, and drops its late result", async () => {
    const done: unknown[][] = [];
    const calls = createAppCalls(async (...a) => void done.push(a));
    let finish: (v: unknown) => void = () => undefined;
    calls.register("slow", () => new Promise((resolve) => (finish = resolve)));
    const handled = calls.handle(call("slow", 3));
    expect(calls.waiting()).toBe(1);
    calls.stop();
    finish(true);
    await handled;
    calls.stop();
    expect(done).toEqual([["quiz", 3, 3, null, SHELL_STOPPED]]);
  });

  it("reads arguments as the handlers need them", () => {
    const table: [unknown, unknown][] = [
      [text("abcdef", 3), "abc"], [text(5), ""], [text("x".repeat(2500)), "x".repeat(2000)], [text("😀😀", 1), ""], [text("😀😀", 3), "😀"],
      [num(1.5), 1.5], [num(Infinity), null], [num("2"), null], [flag(true), true], [flag(1), false], [flag("true"), false],
    ];
    for (const [got, want] of table) expect(got).toEqual(want);
  });

  it("saves a file for a plugin, shows where it went and offers to show it", async () => {
    start();
    await fire("plugin://call", call("file.save", 4, { name: "scores.csv", text: "a,b" }));
    expect(sent.filter((s) => !s.startsWith("plugin_set_data"))).toEqual([
      `plugin_save_download ${JSON.stringify(["scores.csv", "a,b"])}`,
      `plugin_call_done ${JSON.stringify(["quiz", 3, 4, true, null])}`,
    ]);
    const [shown] = currentToasts();
    expect([shown.kind, shown.text, shown.source]).toEqual(["success", "Quiz Night saved scores.csv", "In your Downloads folder"]);
    shown.actions?.[0].run();
    expect(sent.at(-1)).toBe(`reveal_saved_file ${JSON.stringify(["/home/mira/Downloads/scores.csv"])}`);
  });

  it("gives a failed save's sentence back to the plugin", async () => {
    start({ pluginSaveDownload: () => Promise.reject("That isn't a file a plugin may save.") });
    await fire("plugin://call", call("file.save", 5, { name: "notes.md", text: "x" }));
    expect(sent).toContain(`plugin_call_done ${JSON.stringify(["quiz", 3, 5, null, "That isn't a file a plugin may save."])}`);
  });

  it("answers the kinds whose commands the core lacks with the can't-do sentence", async () => {
    start({ pluginGrant: undefined, pluginSaveDownload: undefined });
    await fire("plugin://call", call("permission.request", 1, { permission: "obs" }));
    await fire("plugin://call", call("file.save", 2, { name: "a.txt" }));
    expect(sent).toEqual([
      `plugin_set_data ${JSON.stringify(["app", { locale: "de-AT" }])}`,
      `plugin_set_data ${JSON.stringify(["events", []])}`,
      `plugin_set_data ${JSON.stringify(["donations", []])}`,
      `plugin_call_done ${JSON.stringify(["quiz", 3, 1, null, cantDo("permission.request")])}`,
      `plugin_call_done ${JSON.stringify(["quiz", 3, 2, null, cantDo("file.save")])}`,
    ]);
  });
});

describe("permission asks", () => {
  it("shows one dialog for two asks of the same plugin and permission, and both get its answer", async () => {
    const w = start();
    const ask = { permission: "obs", title: "Control OBS", description: "Switch scenes and sources.", sensitive: true, why: "to show the <b>quiz</b> scene" };
    await fire("plugin://call", call("permission.request", 1, ask));
    await fire("plugin://call", call("permission.request", 2, ask));
    await fire("plugin://call", call("permission.request", 3, { permission: "tts" }));
    expect([w.permissions.waiting(), w.permissions.current()?.title, w.permissions.current()?.why]).toEqual([2, "Control OBS", "to show the <b>quiz</b> scene"]);
    await w.permissions.answer(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.filter((s) => !s.startsWith("plugin_set_data"))).toEqual([
      `plugin_grant ${JSON.stringify(["quiz", "obs"])}`,
      `plugin_call_done ${JSON.stringify(["quiz", 3, 1, true, null])}`,
      `plugin_call_done ${JSON.stringify(["quiz", 3, 2, true, null])}`,
    ]);
    expect(w.permissions.current()?.title).toBe("tts"); // no title: the permission itself
    await w.permissions.answer(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.at(-1)).toBe(`plugin_call_done ${JSON.stringify(["quiz", 3, 3, false, null])}`);
  });

  it("cuts what the plugin says it asks for to 200 characters and reads nothing else as it", async () => {
    const w = start();
    await fire("plugin://call", call("permission.request", 1, { permission: "obs", why: "é".repeat(150) + "x".repeat(150) }));
    await fire("plugin://call", call("permission.request", 2, { permission: "tts", reason: "an older name", why: 42 }));
    expect(w.permissions.current()?.why).toBe("é".repeat(150) + "x".repeat(50));
    await w.permissions.answer(false);
    expect(w.permissions.current()?.why).toBe("");
    await w.permissions.answer(false);
    // An emoji that the 200th code unit would cut in half goes whole; one that fits stays.
    await fire("plugin://call", call("permission.request", 3, { permission: "obs", why: "x" + "😀".repeat(150) }));
    await fire("plugin://call", call("permission.request", 4, { permission: "tts", why: "😀".repeat(150) }));
    expect(w.permissions.current()?.why).toBe("x" + "😀".repeat(99));
    await w.permissions.answer(false);
    expect(w.permissions.current()?.why).toBe("😀".repeat(100));
  });

  it("ends the asks still waiting when the shell stops", async () => {
    const w = start();
    await fire("plugin://call", call("permission.request", 8, { permission: "obs" }));
    w.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(sent.filter((s) => s.startsWith("plugin_call_done"))).toEqual([`plugin_call_done ${JSON.stringify(["quiz", 3, 8, null, SHELL_STOPPED])}`]);
  });
});

describe("plugin notifications", () => {
  const notify = (id: string, duration: number) => ({
    plugin: "quiz", pluginName: "Quiz Night", id, title: "Round over", message: "<i>3</i> winners", level: "success", duration,
    actions: [{ id: "again", label: "Play again" }],
  });

  it("keeps a 500 ms notification 1,000 ms and one of duration 0 until dismissed", async () => {
    start();
    await fire("plugin://notify", notify("n1", 500));
    await fire("plugin://notify", notify("n2", 0));
    expect(currentToasts().map((t) => t.id)).toEqual(["plugin:quiz:n1", "plugin:quiz:n2"]);
    await vi.advanceTimersByTimeAsync(999);
    expect(currentToasts()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(currentToasts().map((t) => t.id)).toEqual(["plugin:quiz:n2"]);
    await vi.advanceTimersByTimeAsync(3_600_000);
    const [stays] = currentToasts();
    expect([stays.title, stays.text, stays.source, stays.ms]).toEqual(["Round over", "<i>3</i> winners", "Quiz Night", null]);
    stays.actions?.[0].run();
    expect(sent.at(-1)).toBe(`plugin_ui_event ${JSON.stringify(["quiz", "notify:n2", "again", null])}`);
    dismissToast(stays.key);
    expect(currentToasts()).toEqual([]);
  });

  it("replaces a toast shown under the same id", async () => {
    start();
    await fire("plugin://notify", { ...notify("n1", 0), message: "first" });
    await fire("plugin://notify", { ...notify("n1", 0), message: "second" });
    expect(currentToasts().map((t) => t.text)).toEqual(["second"]);
  });
});

describe("plugin sound actions", () => {
  it("plays a library sound named by id or by name, and says so when there is none or it can't play", async () => {
    const sounds = normaliseList([
      { id: "snd_a", name: "Air Horn", file: "air.mp3" },
      { id: "snd_b", name: "Broken", file: "broken.mp3" },
    ]);
    const played: string[] = [];
    start({}, {
      find: (name) => sounds.find((r) => r.id === name) ?? sounds.find((r) => r.name.toLowerCase() === name.toLowerCase()) ?? null,
      play: (r: SoundRecord) => (played.push(r.id), r.id === "snd_b" ? Promise.reject(new Error("This sound's file couldn't be read as audio. It may be damaged. Replace the sound to fix it.")) : Promise.resolve(null)),
    });
    for (const name of ["snd_a", "AIR HORN", "Kazoo", "kazoo", "Broken"]) await fire("plugin://action", { plugin: "quiz", kind: "sound", name });
    expect(played).toEqual(["snd_a", "snd_a", "snd_b"]);
    expect(currentToasts().map((t) => [t.id, t.kind, t.text])).toEqual([
      ["plugin-sound:quiz:kazoo", "error", "A plugin tried to play “kazoo”, but there is no sound with that name in your Sound Library."],
      ["plugin-sound", "error", "A plugin's sound couldn't play. This sound's file couldn't be read as audio. It may be damaged. Replace the sound to fix it."],
    ]);
  });
});

describe("tips", () => {
  const tip = (id: string, ts: number, extra: object = {}) => ({ source: "streamlabs", id, name: "Mira", amount: { value: 5, currency: "EUR" }, message: "gg", ts, ...extra });

  it("counts a tip delivered twice once; an 11-minute-old tip enters the feed with its own time unannounced", async () => {
    start();
    await fire("donations://tip", tip("t1", NOW - 1000));
    await fire("donations://tip", tip("t1", NOW - 1000));
    await fire("donations://tip", tip("t2", NOW - 660_000));
    expect(feed.map((e) => [e.id, e.ts, e.type, e.detail, e.via])).toEqual([
      ["tip:streamlabs:t2", NOW - 660_000, "superchat", "Streamlabs", "Streamlabs"],
      ["tip:streamlabs:t1", NOW, "superchat", "Streamlabs", "Streamlabs"],
    ]);
    const announced = sent.filter((s) => s.startsWith("plugin_emit") && s.includes("donations.tip"));
    expect(announced).toHaveLength(1);
    expect(announced[0]).toContain('"id":"t1"');
    const stored = JSON.parse(localStorage.getItem(TIPS_KEY) ?? "null");
    expect([stored.version, stored.state.seen, stored.state.recent.map((t: { id: string }) => t.id)]).toEqual([1, ["streamlabs:t1", "streamlabs:t2"], ["t1", "t2"]]);
    expect(sent.filter((s) => s.startsWith('plugin_set_data ["donations"')).length).toBe(3); // at start, then after each accepted tip
  });

  it("keeps tips read from a service's history without putting them in the feed", async () => {
    const w = start();
    await vi.advanceTimersByTimeAsync(0);
    expect(w.tips.take([tip("h1", NOW - 1000), tip("h2", NOW - 2000)], true).map((t) => t.id)).toEqual(["h1", "h2"]);
    expect([feed, w.tips.state().recent.map((t) => t.id)]).toEqual([[], ["h1", "h2"]]);
    expect(sent.filter((s) => s.includes("donations.tip"))).toEqual([]);
    await fire("donations://tip", tip("h1", NOW));
    expect(feed).toEqual([]); // seen already
  });

  it("cleans a tip before it is kept", () => {
    const table: [unknown, unknown][] = [
      [{ source: "kofi", id: " \u200bk1\u202e ", name: "A\nB\u0007", message: "hi\nthere\u2066", ts: NOW + 5000 },
        { source: "kofi", id: "k1", name: "A B", amount: null, message: "hi\nthere", ts: NOW }],
      [{ source: "streamelements", id: "e", name: "  ", amount: { value: -1, currency: "USD" }, ts: -5 },
        { source: "streamelements", id: "e", name: "Someone", amount: null, message: "", ts: NOW }],
      [{ source: "streamelements", id: "e", amount: { value: 2, currency: "usd" } }, { source: "streamelements", id: "e", name: "Someone", amount: null, message: "", ts: NOW }],
      [{ source: "patreon", id: "x" }, null],
      [{ source: "kofi", id: "\u200b" }, null],
      [{ source: "kofi", id: "i".repeat(130), name: "n".repeat(70) }, { source: "kofi", id: "i".repeat(120), name: "n".repeat(60), amount: null, message: "", ts: NOW }],
    ];
    for (const [raw, want] of table) expect(normaliseTip(raw, NOW)).toEqual(want);
  });
});

describe("pushes to plugins", () => {
  it("sends a kind only when its JSON text changed since the last push that succeeded", async () => {
    let fail = false;
    const texts: string[] = [];
    const pusher = createPusher(async (kind, value) => {
      texts.push(`${kind} ${JSON.stringify(value)}`);
      if (fail) throw "offline";
    });
    pusher.push("goals", [{ name: "subs", current: 1 }]);
    pusher.push("goals", [{ name: "subs", current: 1 }]);
    fail = true;
    pusher.push("goals", [{ name: "subs", current: 2 }]);
    await vi.advanceTimersByTimeAsync(0);
    fail = false;
    pusher.push("goals", [{ name: "subs", current: 2 }]); // the failed push was forgotten
    pusher.push("goals", [{ name: "subs", current: 2 }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(texts).toEqual(['goals [{"name":"subs","current":1}]', 'goals [{"name":"subs","current":2}]', 'goals [{"name":"subs","current":2}]']);
  });

  it("announces each new feed event twice, oldest first, and sends the events data", async () => {
    feed = [{ id: "old", ts: NOW - 5, type: "subscriber.new", user: { id: "u", name: "Old", roles: [] }, simulated: false }];
    start();
    await vi.advanceTimersByTimeAsync(0);
    sent = [];
    wiring?.tips.take([], false);
    const user = { id: "u1", name: "Ada", roles: [] as never[] };
    const added: FeedEvent[] = [
      { id: "b", ts: NOW + 2, type: "member.new", user, simulated: false },
      { id: "w", ts: NOW + 3, type: "superchat", user, simulated: false, widgetsOnly: true },
      { id: "a", ts: NOW + 1, type: "superchat", user, amount: { value: 5, currency: "USD" }, text: "<b>hi</b>", simulated: false },
    ];
    feed = [...added, ...feed];
    feedListeners.forEach((l) => l());
    const record = { id: "a", ts: NOW + 1, type: "superchat", name: "Ada", amount: { value: 5, currency: "USD" }, text: "<b>hi</b>", detail: null, simulated: false };
    expect(sent.map((s) => s.split(" ")[0] + " " + JSON.parse(s.slice(s.indexOf(" ") + 1))[0])).toEqual([
      "plugin_set_data events", "plugin_emit events.superchat", "plugin_emit events.any", "plugin_emit events.member.new", "plugin_emit events.any",
    ]);
    expect(JSON.parse(sent[1].slice(sent[1].indexOf(" ") + 1))[1]).toEqual(record);
    expect(JSON.parse(sent[0].slice(sent[0].indexOf(" ") + 1))[1].map((r: { id: string }) => r.id)).toEqual(["b", "a", "old"]);
  });
});

describe("the wiring's life", () => {
  it("ends a subscription that completes after the stop at once", async () => {
    let open: () => void = () => undefined;
    subscribeGate = new Promise((resolve) => (open = resolve));
    const w = start();
    w.stop();
    open();
    await vi.advanceTimersByTimeAsync(0);
    expect([...handlers.keys()]).toEqual([]);
  });

  it("collects console lines and applies them in one batch 100 ms after the first", async () => {
    const w = start();
    await fire("plugin://log", { plugin: "quiz", entry: { seq: 1, message: "a" } });
    await vi.advanceTimersByTimeAsync(50);
    await fire("plugin://log", { plugin: "quiz", entry: { seq: 2, message: "b" } });
    expect(w.consoles().get("quiz")).toBeUndefined();
    await vi.advanceTimersByTimeAsync(50);
    expect(w.consoles().get("quiz")).toEqual([{ seq: 1, message: "a" }, { seq: 2, message: "b" }]);
    await fire("plugin://log", { plugin: "quiz", cleared: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(w.consoles().get("quiz")).toEqual([]);
  });

  it("answers an AI request at once, since this version has no AI features", async () => {
    start();
    await fire("plugin://ai", { plugin: "quiz", name: "Quiz Night", request: 12, prompt: "hi", mode: "ask", run: 3 });
    expect(sent.at(-1)).toBe(`plugin_ai_done ${JSON.stringify(["quiz", 3, 12, null, cantDo("ai")])}`);
  });
});

describe("interface surfaces", () => {
  it("forgets the surfaces of a plugin the store removes, and keeps the others'", async () => {
    const store = createPluginStore({ list: async () => null, console: async () => [] });
    const w = start({ pluginUiSnapshot: async () => [] }, undefined, store);
    await fire("plugin://ui", { plugin: "clock", target: "panel:s1", tree: { type: "text", text: "12:00" }, meta: null });
    await fire("plugin://ui", { plugin: "quiz", target: "settings", tree: [], meta: null });
    store.remove("clock");
    expect([...w.ui().keys()]).toEqual(["quiz|settings"]);
  });

  it("asks for the snapshot once it listens, and a snapshot after an event keeps the event's tree", async () => {
    let answer: (entries: unknown) => void = () => undefined;
    let asked = 0;
    let gateOpen: () => void = () => undefined;
    subscribeGate = new Promise((resolve) => (gateOpen = resolve));
    const w = start({ pluginUiSnapshot: () => (asked++, new Promise((resolve) => (answer = resolve))) });
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(0); // not before "plugin://ui" is heard
    gateOpen();
    await fire("plugin://ui", { plugin: "clock", target: "panel:s1", tree: { type: "text", text: "new" }, meta: null });
    expect(asked).toBe(1);
    answer([
      { plugin: "clock", target: "panel:s1", tree: { type: "text", text: "old" }, meta: null },
      { plugin: "clock", target: "window:w1", tree: [], meta: { title: "Clock" } },
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(Object.fromEntries([...w.ui()].map(([k, e]) => [k, e.tree]))).toEqual({
      "clock|panel:s1": { type: "text", text: "new" },
      "clock|window:w1": [],
    });
  });
});
