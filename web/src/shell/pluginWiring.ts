// The plugin side of the main window's background wiring, started with the signed-in frame and
// stopped with it: plugin interface entries and console lines, notifications, alerts from
// plugins, overlay values, AI requests (through the AI task queue), the app-call dispatcher with
// its answers (the overlay effects and the YouTube calls among them), tips, the data
// and events pushed to plugins, and developer mode. Commands the core does not offer yet are
// absent from `PluginCommands`; what needs them is skipped (or, for an app call, answered with
// the "can't do" sentence), never pretended.
import { cantDo, createAppCalls, SHELL_STOPPED, type AppCalls, text } from "./appCalls";
import { eventsData, createFeedAnnouncer, createPusher } from "./pluginData";
import { notificationToast } from "./pluginNotify";
import { createPermissionAsks, type PermissionAsks } from "./permissionAsks";
import { createTips, type Tips } from "./tips";
import { createInterfaceMap, type PluginUiEntry } from "./pluginUi";
import { createAiTasks, type AiDeps, type AiTasks } from "./aiTasks";
import { registerOverlayFx, type FxRuntime } from "./overlayFx";
import { registerYoutubeCalls, type YoutubeControls } from "./youtubeCalls";
import { registerSpeechCalls, type SpeechDeps } from "./speechCalls";
import { changedGoals, goalRecord, type Goals } from "./goals";
import { historyRecord, type PastStream } from "./pluginReadings";
import type { YtControls } from "../live/ytControls";
import type { ServiceClient } from "../native/service";
import type { FeedEvent } from "./eventFeed";
import type { ToastSpec } from "./toasts";
import { strings } from "./strings";
import { createPluginStore, type ConsoleEntry, type PluginStore } from "../plugins/store";
import { strings as soundStrings } from "../sounds/strings";
import { soundErrorText } from "../sounds/player";
import type { SoundRecord } from "../sounds/records";

type Listen = (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
type Cmd<A extends unknown[]> = ((...args: A) => Promise<unknown>) | undefined;

// The commands the wiring calls; a member is missing while the core has no such command.
export type PluginCommands = {
  pluginCallDone: Cmd<[plugin: string, run: number, request: number, result?: unknown, error?: string]>;
  pluginAiDone: Cmd<[plugin: string, run: number, request: number, answer: unknown, error: string | null]>;
  pluginSaveDownload: Cmd<[name: string, text: string]>;
  revealSavedFile: Cmd<[path: string]>;
  pluginUiSnapshot?: Cmd<[]>;
  pluginUiEvent?: Cmd<[plugin: string, target: string, handler: string, value?: unknown]>;
  pluginSetData?: Cmd<[kind: string, value: unknown]>;
  pluginSetHistory?: Cmd<[history: unknown]>;
  pluginEmit?: Cmd<[event: string, payload: unknown]>;
  pluginGrant?: Cmd<[id: string, permission: string]>;
  pluginSetDev?: Cmd<[on: boolean]>;
  overlayFx?: Cmd<[tokens: string[], payload: unknown]>;
};

export type WiringDeps = {
  listen: Listen;
  commands: PluginCommands;
  toast: (spec: ToastSpec) => void;
  feed: { events: () => FeedEvent[]; push: (events: FeedEvent[]) => void; onChange: (l: () => void) => () => void };
  devMode: { get: () => boolean; onChange: (l: () => void) => () => void };
  locale: () => string;
  now: () => number;
  // The shared plugin store, which keeps the console lines; a store of its own when left out.
  plugins?: PluginStore;
  random: () => number;
  // The sound library, for plugins' sound actions: a sound by id or by name, and playing it.
  sounds?: { find: (name: string) => SoundRecord | null; play: (sound: SoundRecord) => Promise<unknown> };
  // The maker's service, for the YouTube calls and the AI jobs; without it they answer "can't do".
  service?: Pick<ServiceClient, "request">;
  // The overlay runtime, for the overlay effects.
  overlays?: FxRuntime;
  // The stored values of the page (the open poll of the YouTube controls).
  storage?: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  // The page's YouTube controls store, which the Dashboard shows too.
  youtubeControls?: YtControls;
  // The streamer's AI settings and what the AI is told about the channel.
  ai?: Pick<AiDeps, "workers" | "context">;
  timers?: Pick<AiDeps, "setTimeout" | "clearTimeout">;
  // The web view's speech and clipboard, for "tts.*" and "clipboard.copy".
  speech?: SpeechDeps;
  // The streamer's goals, for "goals.*", the "goals" data and "goals.change".
  goals?: Goals;
  // What "money" and "channel" are made of, each read again when it changes.
  readings?: { kind: "money" | "channel"; get: () => unknown; onChange: (l: () => void) => () => void }[];
  // The stream records, for the history record.
  history?: { records: () => readonly PastStream[]; onChange: (l: () => void) => () => void };
};

export type { PluginUiEntry };
export type ConsoleLine = { plugin: string; entry: unknown };

export type PluginWiring = {
  stop: () => void;
  calls: AppCalls;
  permissions: PermissionAsks;
  tips: Tips;
  ui: () => ReadonlyMap<string, PluginUiEntry>;
  onUi: (listener: () => void) => () => void;
  // Forgets one entry at once, before the core removes it (a dialog that finished).
  forgetUi: (key: string) => void;
  consoles: () => ReadonlyMap<string, readonly ConsoleEntry[]>;
  overlayValues: () => ReadonlyMap<string, unknown>;
  onOverlayValues: (listener: () => void) => () => void;
  ai: AiTasks | null;
  youtube: YoutubeControls | null;
};

const LOG_BATCH_MS = 100;
// The history record goes out a moment after the records change, and again now and then so
// that its last 7 days follow the clock.
export const HISTORY_DELAY_MS = 500;
export const HISTORY_EVERY_MS = 1_800_000;
const ALERT_TYPES = new Set(["superchat", "supersticker", "member.new", "member.gift", "member.milestone", "subscriber.new"]);

const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

function base36(random: () => number, n: number): string {
  let out = "";
  for (let i = 0; i < n; i++) out += Math.floor(random() * 36).toString(36);
  return out;
}

export function startPluginWiring(deps: WiringDeps): PluginWiring {
  const c = deps.commands;
  let live = true;
  const unlistens: (() => void)[] = [];
  const subscribe = (event: string, handler: (payload: unknown) => void): Promise<void> =>
    deps.listen(event, (p) => live && handler(p)).then(
      (end) => void (live ? unlistens.push(end) : end()), // a subscription that completes after the stop ends at once
      () => undefined, // a failing subscription leaves the rest in place
    );

  // Interface entries, console lines and overlay values.
  const ui = createInterfaceMap();
  const store = deps.plugins ?? createPluginStore({ list: () => Promise.reject(""), console: () => Promise.reject("") });
  const uiListeners = new Set<() => void>();
  const uiChanged = () => {
    for (const l of [...uiListeners]) l();
  };
  unlistens.push(
    store.onRemoved((plugin) => {
      ui.dropPlugin(plugin);
      uiChanged();
    }),
  );
  let logBatch: unknown[] = [];
  let logTimer: ReturnType<typeof setTimeout> | null = null;
  const flushLogs = () => {
    logTimer = null;
    const batch = logBatch;
    logBatch = [];
    store.applyLogs(batch);
  };
  const overlayValues = new Map<string, unknown>();
  const overlayListeners = new Set<() => void>();

  const uiEvent = (plugin: string, target: string, handler: string) => {
    c.pluginUiEvent?.(plugin, target, handler, null).catch(() => undefined);
  };

  // Data and events for plugins.
  const pusher = c.pluginSetData ? createPusher(c.pluginSetData) : null;
  const emit = (event: string, payload: unknown) => (c.pluginEmit ? c.pluginEmit(event, payload) : Promise.resolve(null));
  const announce = createFeedAnnouncer(emit, deps.feed.events());
  const tips = createTips({
    feed: deps.feed.push,
    announce: (tip) => void emit("donations.tip", tip).catch(() => undefined),
    changed: (recent) => pusher?.push("donations", recent),
  }, deps.now);

  const permissions = createPermissionAsks(
    (plugin, permission) => (c.pluginGrant ? c.pluginGrant(plugin, permission) : Promise.reject(cantDo("permission.request"))),
  );

  const calls = createAppCalls((plugin, run, request, result, error) =>
    c.pluginCallDone ? c.pluginCallDone(plugin, run, request, result, error ?? undefined) : Promise.resolve(null));
  if (c.pluginSaveDownload) {
    const save = c.pluginSaveDownload;
    calls.register("file.save", async (args, call) => {
      const name = text(args.name, 80);
      const path = await save(name, text(args.text, 2_097_152));
      deps.toast({
        kind: "success",
        text: strings.plugins.saved(typeof call.name === "string" && call.name !== "" ? call.name : call.plugin, name),
        source: strings.plugins.savedWhere,
        actions: typeof path === "string" && c.revealSavedFile
          ? [{ label: strings.plugins.show, run: () => void c.revealSavedFile?.(path).catch(() => undefined) }]
          : [],
      });
      return true;
    });
  }
  if (c.pluginGrant) calls.register("permission.request", (args, call) => permissions.ask(args, call));
  if (deps.overlays && c.overlayFx) registerOverlayFx(calls, { runtime: deps.overlays, overlayFx: c.overlayFx, now: deps.now });
  const youtube = deps.service ? registerYoutubeCalls(calls, { service: deps.service, storage: deps.storage ?? null, now: deps.now, controls: deps.youtubeControls }) : null;
  const aiDone = c.pluginAiDone;
  const ai = deps.service && aiDone
    ? createAiTasks({
      service: deps.service,
      workers: deps.ai?.workers ?? (() => 1),
      context: deps.ai?.context ?? (() => ({})),
      done: aiDone,
      setTimeout: deps.timers?.setTimeout ?? ((run, ms) => setTimeout(run, ms)),
      clearTimeout: deps.timers?.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)),
    })
    : null;

  const uiSubscribed = subscribe("plugin://ui", (p) => {
    ui.apply(p);
    uiChanged();
  });
  subscribe("plugin://log", (p) => {
    logBatch.push(p);
    logTimer ??= setTimeout(flushLogs, LOG_BATCH_MS);
  });
  subscribe("plugin://notify", (p) => {
    const spec = notificationToast(p, uiEvent);
    if (spec !== null) deps.toast(spec);
  });
  const playForPlugin = (plugin: string, name: string) => {
    const sound = deps.sounds?.find(name) ?? null;
    if (sound === null) {
      deps.toast({ id: `plugin-sound:${plugin}:${name.toLowerCase()}`, kind: "error", text: soundStrings.pluginNoSound(name) });
      return;
    }
    deps.sounds?.play(sound).catch((e: unknown) =>
      deps.toast({ id: "plugin-sound", kind: "error", text: soundStrings.pluginCantPlay(soundErrorText(e)) }));
  };
  subscribe("plugin://action", (p) => {
    const a = record(p);
    if (a !== null && typeof a.plugin === "string" && a.kind === "sound" && typeof a.name === "string") return playForPlugin(a.plugin, text(a.name));
    const alert = record(a?.alert);
    if (a === null || typeof a.plugin !== "string" || a.kind !== "alert" || alert === null) return;
    if (typeof alert.type !== "string" || !ALERT_TYPES.has(alert.type)) return;
    const value = alert.amount;
    const now = deps.now();
    deps.feed.push([{
      id: `plugin:${a.plugin}:${now}:${base36(deps.random, 6)}`,
      ts: now,
      type: alert.type,
      user: { id: `plugin:${a.plugin}`, name: text(alert.name, 100), roles: [] },
      ...(typeof value === "number" && Number.isFinite(value) ? { amount: { value, currency: text(alert.currency, 3) } } : {}),
      text: text(alert.message),
      ...(typeof alert.detail === "string" ? { detail: text(alert.detail) } : {}),
      simulated: true,
    }]);
  });
  subscribe("plugin://overlay", (p) => {
    const o = record(p);
    if (o === null || typeof o.plugin !== "string") return;
    // A set with no value left (the plugin cleared them or stopped) drops the plugin.
    const values = record(o.values);
    if (values === null || Object.keys(values).length === 0) overlayValues.delete(o.plugin);
    else overlayValues.set(o.plugin, { ...values });
    for (const l of overlayListeners) l();
  });
  subscribe("plugin://ai", (p) => {
    if (ai !== null) return ai.take(p);
    // Without the service the request is answered at once, so the plugin's callback learns it
    // instead of waiting for ever.
    const r = record(p);
    if (r === null || typeof r.plugin !== "string" || typeof r.request !== "number" || r.request === 0) return;
    if (typeof r.run !== "number") return;
    c.pluginAiDone?.(r.plugin, r.run, r.request, null, cantDo("ai")).catch(() => undefined);
  });
  subscribe("plugin://call", (p) => void calls.handle(p));
  subscribe("donations://tip", (p) => void tips.take([p], false));
  // Seeded, not applied: an event that came while the snapshot was on its way is newer.
  void uiSubscribed.then(() => (live ? c.pluginUiSnapshot?.() : undefined)).then((entries) => {
    if (!live) return;
    ui.seed(entries);
    uiChanged();
  }, () => undefined);

  // Developer mode, now and whenever it changes.
  let dev = deps.devMode.get();
  c.pluginSetDev?.(dev).catch(() => undefined);
  const undev = deps.devMode.onChange(() => {
    const next = deps.devMode.get();
    if (next === dev) return;
    dev = next;
    c.pluginSetDev?.(dev).catch(() => undefined);
  });

  // Data at start, then on every change of what it is made from.
  const readings = deps.readings ?? [];
  const pushReading = (kind: string) => {
    for (const r of readings) if (r.kind === kind) pusher?.push(r.kind, r.get());
  };
  const goals = deps.goals;
  pusher?.push("app", { locale: deps.locale() || "en" });
  pushReading("money");
  pusher?.push("events", eventsData(deps.feed.events()));
  if (goals !== undefined) pusher?.push("goals", goals.list().map(goalRecord));
  pushReading("channel");
  pusher?.push("donations", tips.state().recent);
  const unfeed = deps.feed.onChange(() => {
    const feed = deps.feed.events();
    pusher?.push("events", eventsData(feed));
    announce(feed);
  });
  const unreadings = readings.map((r) => r.onChange(() => pusher?.push(r.kind, r.get())));
  if (goals !== undefined) {
    calls.register("goals.set", (args) => goals.set(args));
    calls.register("goals.add", (args) => goals.add(args));
    unreadings.push(goals.onChange((before, after) => {
      pusher?.push("goals", after.map(goalRecord));
      for (const g of changedGoals(before, after)) emit("goals.change", goalRecord(g)).catch(() => undefined);
    }));
  }
  if (deps.speech !== undefined) registerSpeechCalls(calls, deps.speech);
  const stopHistory = deps.history && c.pluginSetHistory ? startHistoryPush(deps.history, c.pluginSetHistory, deps) : () => undefined;

  const onPageHide = () => {
    calls.stop();
    ai?.stop();
  };
  if (typeof window !== "undefined") window.addEventListener("pagehide", onPageHide);

  return {
    stop: () => {
      if (!live) return;
      live = false;
      for (const end of unlistens.splice(0)) end();
      undev();
      unfeed();
      for (const end of unreadings) end();
      stopHistory();
      if (logTimer !== null) clearTimeout(logTimer);
      if (typeof window !== "undefined") window.removeEventListener("pagehide", onPageHide);
      permissions.drop(SHELL_STOPPED);
      calls.stop();
      ai?.stop();
    },
    calls,
    permissions,
    tips,
    ui: () => ui.entries(),
    forgetUi: (key) => {
      if (ui.remove(key)) uiChanged();
    },
    onUi: (listener) => {
      uiListeners.add(listener);
      return () => uiListeners.delete(listener);
    },
    consoles: () => store.consoles(),
    overlayValues: () => overlayValues,
    onOverlayValues: (listener) => {
      overlayListeners.add(listener);
      return () => overlayListeners.delete(listener);
    },
    ai,
    youtube,
  };
}


// Pushes the history record HISTORY_DELAY_MS after the records change and every HISTORY_EVERY_MS,
// only when its text differs from the last one that went out; a failed push goes again next time.
function startHistoryPush(
  history: NonNullable<WiringDeps["history"]>,
  send: (history: unknown) => Promise<unknown>,
  deps: Pick<WiringDeps, "now" | "timers">,
): () => void {
  const setT = deps.timers?.setTimeout ?? ((run, ms) => setTimeout(run, ms));
  const clearT = deps.timers?.clearTimeout ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let last: string | null = null;
  let soon: unknown = null;
  let every: unknown = null;
  let live = true;
  const push = () => {
    const json = JSON.stringify(historyRecord(history.records(), deps.now()));
    if (json === last) return;
    last = json;
    send(JSON.parse(json)).catch(() => {
      if (last === json) last = null;
    });
  };
  const tick = () => {
    if (!live) return;
    push();
    every = setT(tick, HISTORY_EVERY_MS);
  };
  push();
  every = setT(tick, HISTORY_EVERY_MS);
  const unwatch = history.onChange(() => {
    if (soon !== null) clearT(soon);
    soon = setT(() => {
      soon = null;
      if (live) push();
    }, HISTORY_DELAY_MS);
  });
  return () => {
    live = false;
    unwatch();
    if (soon !== null) clearT(soon);
    if (every !== null) clearT(every);
  };
}
