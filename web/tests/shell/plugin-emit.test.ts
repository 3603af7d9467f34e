// The plugin wiring over the generated command layer and the real bridge (a recording fetch):
// what the page tells plugins reaches the core as `plugin_emit` with its event and payload, and a
// refusal of the core is swallowed without reaching the page.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedEvent } from "../../src/shell/eventFeed";
import type { PluginWiring } from "../../src/shell/pluginWiring";

const NOW = 1_800_000_000_000;

class PageStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
}

type Sent = { command: string; body: unknown };

let sent: Sent[];
let handlers: Map<string, (p: unknown) => void>;
let feed: FeedEvent[];
let onFeed: (() => void) | null;
let wiring: PluginWiring | null;

// Every command answers null, except plugin_emit of a name the core refuses.
function recordingFetch() {
  vi.stubGlobal("fetch", vi.fn(async (url: string, init: RequestInit) => {
    const command = decodeURIComponent(url.replace("ipc://localhost/", ""));
    const body: unknown = typeof init.body === "string" ? JSON.parse(init.body) : init.body;
    sent.push({ command, body });
    const event = (body as { event?: unknown } | null)?.event;
    if (command === "plugin_emit" && event === "donations.tip" && (body as { payload: { id: string } }).payload.id === "refused")
      return new Response(JSON.stringify('the app can\'t send "donations.tip" to plugins'), { status: 400 });
    return new Response("null", { status: 200, headers: { "Content-Type": "application/json" } });
  }));
}

async function start(): Promise<void> {
  vi.resetModules();
  globalThis.__HX__ = { invokeKey: "key-123", label: "main" };
  const { nativeApi } = await import("../../src/native/index");
  const { startPluginWiring } = await import("../../src/shell/pluginWiring");
  wiring = startPluginWiring({
    listen: async (event, handler) => (handlers.set(event, handler), () => handlers.delete(event)),
    commands: nativeApi,
    toast: () => undefined,
    feed: { events: () => feed, push: (events) => void feed.unshift(...events), onChange: (l) => ((onFeed = l), () => (onFeed = null)) },
    devMode: { get: () => false, onChange: () => () => undefined },
    locale: () => "en-GB",
    now: () => Date.now(),
    random: () => 0.5,
  });
  await vi.advanceTimersByTimeAsync(0);
}

const emitted = () => sent.filter((s) => s.command === "plugin_emit").map((s) => s.body as { event: string; payload: Record<string, unknown> });
const tip = (id: string, ts: number) => ({ source: "kofi", id, name: "Mira", amount: { value: 3, currency: "GBP" }, message: "coffee", ts });

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  sent = [];
  handlers = new Map();
  feed = [];
  onFeed = null;
  wiring = null;
  Object.assign(globalThis, { localStorage: new PageStorage() });
  recordingFetch();
});

afterEach(() => {
  wiring?.stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  globalThis.__HX__ = undefined;
});

describe("plugin_emit from the page shell", () => {
  it("sends a fresh tip as donations.tip, and a tip over 10 minutes old not at all", async () => {
    await start();
    handlers.get("donations://tip")?.(tip("k1", NOW - 599_000));
    handlers.get("donations://tip")?.(tip("k2", NOW - 601_000));
    await vi.advanceTimersByTimeAsync(0);
    const tips = emitted().filter((e) => e.event === "donations.tip");
    expect(tips.map((e) => e.payload.id)).toEqual(["k1"]);
    expect(tips[0].payload).toMatchObject({ source: "kofi", name: "Mira", amount: { value: 3, currency: "GBP" }, message: "coffee" });
  });

  it("sends each new feed event under its type and again as events.any", async () => {
    await start();
    const user = { id: "UCada", name: "Ada", roles: [] as never[] };
    feed = [{ id: "e1", ts: NOW + 1, type: "subscriber.new", user, simulated: false }, ...feed];
    onFeed?.();
    await vi.advanceTimersByTimeAsync(0);
    expect(emitted().map((e) => [e.event, e.payload.id, e.payload.name])).toEqual([
      ["events.subscriber.new", "e1", "Ada"],
      ["events.any", "e1", "Ada"],
    ]);
  });

  it("keeps going when the core refuses an event", async () => {
    await start();
    handlers.get("donations://tip")?.(tip("refused", NOW - 1000));
    handlers.get("donations://tip")?.(tip("k3", NOW - 1000));
    await vi.advanceTimersByTimeAsync(0);
    expect(emitted().filter((e) => e.event === "donations.tip").map((e) => e.payload.id)).toEqual(["refused", "k3"]);
    expect(feed.map((e) => e.id)).toEqual(["tip:kofi:k3", "tip:kofi:refused"]);
  });
});
