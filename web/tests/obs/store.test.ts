// The OBS store against a fake of the obs_ commands: what it keeps of arriving states, how a
// connection's outcome is stored, the connection form's checks, and what Preview mode's sample
// changes.
import { beforeEach, describe, expect, it } from "vitest";
import type { ObsState } from "../../src/native/records";
import { getObs, obsActions, resetObsForTests, SERIES_LIMIT, startObsStore, type ObsApi } from "../../src/obs/store";
import { connectionView, health, recordText, sameScene, streamText } from "../../src/obs/view";
import { getPreview, previewActions, resetPreviewForTests } from "../../src/shell/preview";
import { PageStorage } from "../live/lines";
import { connected, disconnected, STATS } from "./states";

let calls: string[];
let answers: Record<string, unknown>;
let onState: ((s: ObsState) => void) | undefined;
// A command held until the test lets it answer.
let held: Record<string, (answer: unknown) => void>;

function fakeApi(): ObsApi {
  const answer = (name: string, ...args: unknown[]) => {
    calls.push([name, ...args.map((a) => JSON.stringify(a))].join(" "));
    if (name in held) return new Promise((resolve, reject) => {
      held[name] = (a) => (typeof a === "string" ? reject(a) : resolve(a));
    });
    const a = answers[name];
    return typeof a === "string" || a instanceof Error ? Promise.reject(a) : Promise.resolve(a ?? null);
  };
  return {
    obsState: () => answer("obs_state"),
    obsConnect: (host, port, password) => answer("obs_connect", host, port, password),
    obsDisconnect: () => answer("obs_disconnect"),
    obsForget: () => answer("obs_forget"),
    obsSetScene: (name) => answer("obs_set_scene", name),
    obsSetMute: (input, muted) => answer("obs_set_mute", input, muted),
    obsScreenshot: (width) => answer("obs_screenshot", width),
    onObsState: async (h) => {
      calls.push("listen obs://state");
      onState = h;
      return () => { onState = undefined; };
    },
  };
}

beforeEach(() => {
  Object.assign(globalThis, { localStorage: new PageStorage() });
  calls = [];
  answers = {};
  held = {};
  onState = undefined;
  resetObsForTests(fakeApi());
  resetPreviewForTests();
});

const settle = () => new Promise((done) => setTimeout(done, 0));

describe("states arriving", () => {
  it("subscribes once to obs://state before its first read, and follows every event after", async () => {
    answers.obs_state = disconnected({ host: "10.0.0.5", port: 4460 });
    const stop = startObsStore();
    await settle();
    expect(calls).toEqual(["listen obs://state", "obs_state"]);
    expect([getObs().loaded, getObs().state.host, getObs().state.port]).toEqual([true, "10.0.0.5", 4460]);
    onState?.(connected());
    expect(getObs().state.status).toBe("connected");
    stop();
    expect(onState).toBeUndefined();
  });

  it("keeps the default record when the first read fails, and counts as loaded", async () => {
    answers.obs_state = "Command obs_state not found";
    await obsActions.load();
    expect(getObs()).toMatchObject({ loaded: true, connecting: false, state: disconnected() });
  });

  it("samples the figures of connected states: same figures once, drops as the rise, empty again when not connected", () => {
    const figures = (over: Partial<typeof STATS>) => connected({ stats: { ...STATS, ...over } });
    const steps: [ObsState, { renderMs: number | null; dropped: number; cpu: number | null }[]][] = [
      [connected(), [{ renderMs: STATS.renderMs, dropped: 0, cpu: STATS.cpuPercent }]],
      [connected(), [{ renderMs: STATS.renderMs, dropped: 0, cpu: STATS.cpuPercent }]],
      [connected({ stats: null }), [{ renderMs: STATS.renderMs, dropped: 0, cpu: STATS.cpuPercent }]],
      [figures({ outputSkipped: 12, renderMs: 2.5 }), [{ renderMs: STATS.renderMs, dropped: 0, cpu: STATS.cpuPercent }, { renderMs: 2.5, dropped: 12, cpu: STATS.cpuPercent }]],
      // OBS restarted its outputs: the count fell, which is no drop.
      [figures({ outputSkipped: 3, renderMs: 2.5 }), [{ renderMs: STATS.renderMs, dropped: 0, cpu: STATS.cpuPercent }, { renderMs: 2.5, dropped: 12, cpu: STATS.cpuPercent }, { renderMs: 2.5, dropped: 0, cpu: STATS.cpuPercent }]],
      [connected({ status: "connecting", stats: null, scenes: [] }), []],
    ];
    for (const [state, series] of steps) {
      obsActions.apply(state);
      expect(getObs().series).toEqual(series);
    }
  });

  it("keeps the last 30 samples", () => {
    for (let i = 0; i < SERIES_LIMIT + 5; i++) obsActions.apply(connected({ stats: { ...STATS, renderMs: i } }));
    expect(getObs().series.map((p) => p.renderMs)).toEqual(Array.from({ length: SERIES_LIMIT }, (_, i) => i + 5));
  });
});

describe("connecting", () => {
  it("leaves \"error\" with the command's sentence although no obs://state came, and is not connecting afterwards", async () => {
    held.obs_connect = () => undefined;
    const pending = obsActions.connect("127.0.0.1", 4455, "not-the-password");
    expect(getObs().connecting).toBe(true);
    held.obs_connect("OBS didn't accept the password.");
    const after = await pending;
    expect(calls).toEqual(['obs_connect "127.0.0.1" 4455 "not-the-password"']);
    expect(onState).toBeUndefined();
    expect([after.status, after.error]).toEqual(["error", "OBS didn't accept the password."]);
    expect(getObs()).toMatchObject({ connecting: false, loaded: true, state: { status: "error", error: "OBS didn't accept the password.", host: "127.0.0.1" } });
  });

  it.each([["an empty sentence", ""], ["no sentence at all", new Error("network")]])("says \"Couldn't connect to OBS.\" for %s", async (_, failure) => {
    answers.obs_connect = failure;
    const after = await obsActions.connect("127.0.0.1", 4455);
    expect([after.status, after.error, getObs().state.error]).toEqual(["error", "Couldn't connect to OBS.", "Couldn't connect to OBS."]);
  });

  it("stores the answered state; an omitted password goes as null", async () => {
    answers.obs_connect = connected();
    const after = await obsActions.connect("127.0.0.1", 4455);
    expect(calls).toEqual(['obs_connect "127.0.0.1" 4455 null']);
    expect(after).toEqual(connected());
    expect(getObs().state).toEqual(connected());
  });

  it("keeps a \"connecting\" answer as it is: no outcome yet, no error made up", async () => {
    answers.obs_connect = disconnected({ status: "connecting" });
    const after = await obsActions.connect("127.0.0.1", 4455);
    expect([after.status, after.error, getObs().connecting]).toEqual(["connecting", null, false]);
  });

  it("a state applied after the answer wins", async () => {
    held.obs_connect = () => undefined;
    const pending = obsActions.connect("127.0.0.1", 4455);
    held.obs_connect(connected());
    await pending;
    obsActions.apply(disconnected({ error: "OBS is closing.", status: "error" }));
    expect(getObs().state.error).toBe("OBS is closing.");
  });
});

describe("the connection form", () => {
  const PORT = "The port is a number from 1 to 65535. OBS uses 4455 unless you changed it.";
  const HOST = "Type where OBS is: 127.0.0.1 if it's on this computer.";
  it.each([
    ["127.0.0.1", "0", PORT],
    ["127.0.0.1", "65536", PORT],
    ["127.0.0.1", "", PORT],
    ["127.0.0.1", "99999", PORT],
    ["", "4455", HOST],
    ["   ", "4455", HOST],
  ])("refuses host %j with port %j without sending a command", async (host, port, message) => {
    expect(await obsActions.connectForm({ host, port, password: "secret" })).toEqual({ message });
    expect(calls).toEqual([]);
    expect(getObs().connecting).toBe(false);
  });

  it.each([
    ["1", 1],
    ["65535", 65535],
    ["04455", 4455],
  ])("connects with port %j, the host trimmed and an empty password left out", async (port, number) => {
    answers.obs_connect = connected();
    await obsActions.connectForm({ host: "  192.168.1.20 ", port, password: "" });
    expect(calls).toEqual([`obs_connect "192.168.1.20" ${number} null`]);
  });
});

describe("what pages read", () => {
  it("shows Preview mode's sample only while OBS isn't connected; picking a sample scene sends nothing", () => {
    expect(connectionView(disconnected(), getPreview())).toMatchObject({ state: "disconnected", source: "obs" });
    previewActions.setEnabled(true);
    expect(JSON.parse(localStorage.getItem("hx.preview") ?? "null")).toEqual({ state: { enabled: true }, version: 0 });
    expect(connectionView(disconnected({ status: "error", error: "OBS isn't running." }), getPreview()))
      .toEqual({ state: "connected", version: "30.2.3", scene: "Starting Soon", error: null, source: "sample" });
    previewActions.setScene("Gameplay");
    expect(connectionView(disconnected(), getPreview()).scene).toBe("Gameplay");
    expect(connectionView(connected(), getPreview())).toEqual({ state: "connected", version: "29.0.2", scene: "Scene", error: null, source: "obs" });
    expect(calls).toEqual([]);
    previewActions.setLive(true, 1000);
    previewActions.setEnabled(false);
    expect(getPreview()).toMatchObject({ enabled: false, live: false, liveSince: null, scene: "Gameplay" });
  });

  it.each([
    [" main scene ", "Main Scene", true],
    ["BRB", "brb", true],
    ["Main", "Main Scene", false],
    [null, "Scene", false],
  ])("compares scene %j with %j trimmed and regardless of case", (a, b, same) => {
    expect(sameScene(a, b)).toBe(same);
  });

  it.each([
    [{}, "well"],
    [{ outputSkipped: 5, outputTotal: 1000 }, "load"],
    [{ cpuPercent: 70 }, "load"],
    [{ outputSkipped: 30, outputTotal: 1000 }, "struggling"],
    [{ cpuPercent: 90 }, "struggling"],
    [{ outputSkipped: 4, outputTotal: 1000, cpuPercent: 69.9 }, "well"],
  ])("calls OBS with figures %j %s", (over, expected) => {
    expect(health({ ...STATS, ...over })).toBe(expected);
  });

  it.each([
    [{}, "Not streaming", "Not recording"],
    [{ streaming: true, streamTimecode: "00:12:05", recording: true, recordTimecode: "00:03:10" }, "00:12:05", "00:03:10"],
    [{ streaming: true, streamReconnecting: true, streamTimecode: "00:12:05", recording: true, recordPaused: true, recordTimecode: "00:03:10" }, "Reconnecting…", "Paused"],
    [{ streaming: true, recording: true }, "Live", "Recording"],
  ])("words the outputs of %j", (over, stream, record) => {
    expect([streamText(connected(over)), recordText(connected(over))]).toEqual([stream, record]);
  });
});
