// The runtime's occasions in the main window, on a manual clock.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { startRuntimeWiring, type RuntimeWiringDeps } from "../../src/shell/runtimeWiring";
import type { LiveFeed } from "../../src/runtime/feed";

function setup() {
  const calls: string[] = [];
  const fire = { obs: new Set<() => void>(), sounds: new Set<() => void>(), styles: new Set<() => void>(), auth: new Set<() => void>(), live: new Set<() => void>() };
  const on = (set: Set<() => void>) => (l: () => void) => {
    set.add(l);
    return () => set.delete(l);
  };
  const state = { obs: false, signedIn: true, builds: 0 };
  const run = (name: string) => async () => void calls.push(name);
  const d: RuntimeWiringDeps = {
    runtime: { restore: run("restore"), refreshRunning: run("refresh"), syncObs: run("sync"), resendSounds: run("sounds"), restyleRunning: run("restyle"), stopAll: run("stopAll"), sendLive: async (f) => void calls.push(`live ${f.t}`) },
    refreshTier: run("tier"),
    obsConnected: () => state.obs, onObs: on(fire.obs), onSounds: on(fire.sounds), onRestyle: [on(fire.styles)], signedIn: () => state.signedIn, onAuth: on(fire.auth),
    onLiveSources: [on(fire.live)],
    buildFeed: () => ({ t: ++state.builds }) as LiveFeed,
    timers: { setTimeout, clearTimeout, setInterval, clearInterval } as RuntimeWiringDeps["timers"],
  };
  return { calls, fire, state, d };
}
const each = (s: Set<() => void>) => s.forEach((l) => l());

describe("runtime wiring", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("measures the tier before restoring, refreshes every 300 s, syncs when OBS connects, stops all at sign-out", async () => {
    const { calls, fire, state, d } = setup();
    const stop = startRuntimeWiring(d);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["tier", "restore"]);
    await vi.advanceTimersByTimeAsync(300_000);
    state.obs = true;
    each(fire.obs);
    each(fire.obs);
    state.signedIn = false;
    each(fire.auth);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.slice(2)).toEqual(["refresh", "sync", "stopAll"]);
    stop();
  });

  it("builds the feed 500 ms after the first change and the sounds 800 ms after the last", async () => {
    const { calls, fire, d } = setup();
    startRuntimeWiring(d);
    await vi.advanceTimersByTimeAsync(0);
    calls.length = 0;
    each(fire.live);
    await vi.advanceTimersByTimeAsync(300);
    each(fire.live);
    each(fire.sounds);
    await vi.advanceTimersByTimeAsync(200);
    expect(calls).toEqual(["live 1"]);
    await vi.advanceTimersByTimeAsync(500);
    each(fire.sounds);
    await vi.advanceTimersByTimeAsync(799);
    expect(calls).toEqual(["live 1"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["live 1", "sounds"]);
    each(fire.styles);
    await vi.advanceTimersByTimeAsync(200);
    each(fire.styles);
    await vi.advanceTimersByTimeAsync(399);
    expect(calls).toEqual(["live 1", "sounds"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["live 1", "sounds", "restyle"]);
  });
});
