// What OBS screens read from the OBS store: the connection view (real OBS, or Preview mode's
// sample while nothing is connected), scene names as pages compare them, OBS's health from its
// figures, the stream and recording wording, and the checks of the connection form.
import type { ObsState, ObsStats } from "../native/records";
import type { Preview } from "../shell/preview";
import { strings } from "./strings";

export const SAMPLE_VERSION = "30.2.3";

export type ConnectionView = {
  state: ObsState["status"];
  version: string | null;
  scene: string | null;
  error: string | null;
  source: "obs" | "sample";
};

export function connectionView(state: ObsState, preview: Preview): ConnectionView {
  if (state.status !== "connected" && preview.enabled)
    return { state: "connected", version: SAMPLE_VERSION, scene: preview.scene, error: null, source: "sample" };
  return { state: state.status, version: state.obsVersion, scene: state.currentScene, error: state.error, source: "obs" };
}

// Scene names are looked up trimmed and regardless of case.
export const sameScene = (a: string | null | undefined, b: string | null | undefined): boolean =>
  a != null && b != null && a.trim().toLowerCase() === b.trim().toLowerCase();

export const fixed1 = (n: number | null | undefined): string => (n == null || !Number.isFinite(n) ? strings.none : n.toFixed(1));

// Frames dropped by the outputs, in percent of their frames (0 without output).
export const droppedPercent = (stats: ObsStats): number => (stats.outputTotal > 0 ? (stats.outputSkipped / stats.outputTotal) * 100 : 0);

export type Health = "struggling" | "load" | "well";
export function health(stats: ObsStats): Health {
  const dropped = droppedPercent(stats);
  const cpu = stats.cpuPercent ?? 0;
  if (dropped >= 3 || cpu >= 90) return "struggling";
  if (dropped >= 0.5 || cpu >= 70) return "load";
  return "well";
}

export function streamText(s: ObsState): string {
  if (!s.streaming) return strings.notStreaming;
  if (s.streamReconnecting) return strings.reconnecting;
  return s.streamTimecode ?? strings.live;
}

export function recordText(s: ObsState): string {
  if (!s.recording) return strings.notRecording;
  if (s.recordPaused) return strings.paused;
  return s.recordTimecode ?? strings.recording;
}

export type ConnectForm = { host: string; port: string; password: string };
export type ConnectCheck = { ok: true; host: string; port: number; password?: string } | { ok: false; error: string };

// The form's checks before anything is sent; the port field holds at most five digits.
export function checkConnectForm(form: ConnectForm): ConnectCheck {
  const host = form.host.trim();
  if (host === "") return { ok: false, error: strings.emptyHost };
  const port = /^[0-9]{1,5}$/.test(form.port.trim()) ? Number(form.port.trim()) : NaN;
  if (!Number.isInteger(port) || port < 1 || port > 65535) return { ok: false, error: strings.badPort };
  return form.password === "" ? { ok: true, host, port } : { ok: true, host, port, password: form.password };
}
