// The OBS store: the page's copy of the native OBS client's state (`ObsState`), fed by
// "obs://state" and obs_state, a short series of OBS's figures for charts, and the actions that
// drive the connection, the scene on air and the mutes. One per page; the page shell starts it.
import { useSyncExternalStore } from "react";
import { nativeApi } from "../native";
import type { ObsState, ObsStats } from "../native/records";
import { strings } from "./strings";
import { checkConnectForm, type ConnectForm } from "./view";

export const SERIES_LIMIT = 30;

export type ObsSample = { renderMs: number | null; dropped: number; cpu: number | null };
export type ObsStoreState = {
  state: ObsState;
  loaded: boolean;
  connecting: boolean;
  series: ObsSample[];
  // The figures of the newest sample, which the next drop count starts from.
  sampled: ObsStats | null;
};

export type ObsApi = {
  obsState(): Promise<unknown>;
  obsConnect(host: string, port: number, password?: string | null): Promise<unknown>;
  obsDisconnect(): Promise<unknown>;
  obsForget(): Promise<unknown>;
  obsSetScene(name: string): Promise<unknown>;
  obsSetMute(input: string, muted: boolean): Promise<unknown>;
  obsScreenshot(width?: number | null): Promise<unknown>;
  onObsState(handler: (s: ObsState) => void): Promise<() => void>;
};

export function defaultObsState(): ObsState {
  return {
    status: "disconnected", host: "127.0.0.1", port: 4455, error: null, obsVersion: null, websocketVersion: null, scenes: [],
    currentScene: null, streaming: false, streamReconnecting: false, streamTimecode: null, recording: false, recordPaused: false,
    recordTimecode: null, audio: [], stats: null, streamKbps: null, streamCongestion: null, autoConnect: false, hasPassword: false,
  };
}

export const initialObs = (): ObsStoreState => ({ state: defaultObsState(), loaded: false, connecting: false, series: [], sampled: null });

const STATUSES = new Set(["disconnected", "connecting", "connected", "error"]);
export const isObsState = (v: unknown): v is ObsState =>
  typeof v === "object" && v !== null && STATUSES.has((v as ObsState).status) && Array.isArray((v as ObsState).scenes);

// A sample is taken when a connected state brings figures that differ from the stored ones; any
// state that isn't connected starts the series again.
export function reduceApply(s: ObsStoreState, next: ObsState): ObsStoreState {
  if (next.status !== "connected") return { ...s, state: next, loaded: true, series: [], sampled: null };
  if (next.stats === null || JSON.stringify(next.stats) === JSON.stringify(s.state.stats)) return { ...s, state: next, loaded: true };
  const rise = s.sampled === null ? 0 : next.stats.outputSkipped - s.sampled.outputSkipped;
  const sample: ObsSample = { renderMs: next.stats.renderMs, dropped: rise > 0 ? rise : 0, cpu: next.stats.cpuPercent };
  return { ...s, state: next, loaded: true, series: [...s.series, sample].slice(-SERIES_LIMIT), sampled: next.stats };
}

let current: ObsStoreState = initialObs();
const listeners = new Set<() => void>();
let api: ObsApi = nativeApi;

export const getObs = (): ObsStoreState => current;

function update(change: (s: ObsStoreState) => ObsStoreState): void {
  const next = change(current);
  if (next === current) return;
  current = next;
  for (const l of listeners) l();
}

const sentence = (error: unknown): string | null => (typeof error === "string" && error.trim() !== "" ? error : null);

export const obsActions = {
  apply: (state: ObsState) => update((s) => reduceApply(s, state)),

  async load(): Promise<void> {
    try {
      const answer = await api.obsState();
      if (isObsState(answer)) obsActions.apply(answer);
      else update((s) => ({ ...s, loaded: true }));
    } catch {
      update((s) => ({ ...s, loaded: true }));
    }
  },

  // The state after the connection's first outcome; a failure is kept as an "error" state even
  // when no "obs://state" tells of it. A "connecting" answer is not an outcome yet: it is stored
  // as it is and the events bring the rest.
  async connect(host: string, port: number, password?: string): Promise<ObsState> {
    update((s) => ({ ...s, connecting: true }));
    try {
      const answer = await api.obsConnect(host, port, password ?? null);
      const state = isObsState(answer) ? answer : getObs().state;
      obsActions.apply(state);
      return state;
    } catch (error) {
      const failed: ObsState = { ...getObs().state, status: "error", error: sentence(error) ?? strings.connectFailed };
      obsActions.apply(failed);
      return failed;
    } finally {
      update((s) => ({ ...s, connecting: false }));
    }
  },

  // The connection form: its checks first, and only a form that passes them reaches OBS.
  async connectForm(form: ConnectForm): Promise<{ message: string } | { state: ObsState }> {
    const check = checkConnectForm(form);
    if (!check.ok) return { message: check.error };
    return { state: await obsActions.connect(check.host, check.port, check.password) };
  },

  // The state events bring the outcome of these two.
  disconnect: () => api.obsDisconnect().then(() => undefined, () => undefined),
  forget: () => api.obsForget().then(() => undefined, () => undefined),

  // Failures go to the caller, which shows the sentence.
  setScene: (name: string) => api.obsSetScene(name).then(() => undefined),
  setMuted: (input: string, muted: boolean) => api.obsSetMute(input, muted).then(() => undefined),

  // A small picture of the scene on air as a data URL; anything else is a failure.
  async screenshot(width: number): Promise<string> {
    const answer = await api.obsScreenshot(width);
    if (typeof answer !== "string" || !answer.startsWith("data:image/")) throw strings.didntDoThat;
    return answer;
  },
};

// The page shell's part: one subscription to "obs://state", then the first read.
export function startObsStore(): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void api.onObsState(obsActions.apply).then(
    (u) => {
      if (stopped) u();
      else unlisten = u;
      return obsActions.load();
    },
    () => obsActions.load(),
  );
  return () => {
    stopped = true;
    unlisten?.();
  };
}

export function onObsChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useObs(): ObsStoreState {
  return useSyncExternalStore(onObsChange, getObs);
}

// For tests: a fresh page talking to `next` in place of the native core.
export function resetObsForTests(next: ObsApi): void {
  current = initialObs();
  api = next;
}
