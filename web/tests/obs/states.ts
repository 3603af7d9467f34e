// ObsState records as the native OBS client sends them after talking to OBS 29.0.2
// (obs-websocket 5.1.0) on this computer, every field present.
import type { ObsState, ObsStats } from "../../src/native/records";

export const STATS: ObsStats = {
  cpuPercent: 3.4082, memoryMb: 212.5703125, fps: 30.000000300000004, renderMs: 1.269428, outputSkipped: 0, outputTotal: 0,
  renderSkipped: 2, renderTotal: 3127, diskFreeMb: 51234.89453125,
};

export function connected(over: Partial<ObsState> = {}): ObsState {
  return {
    status: "connected", host: "127.0.0.1", port: 4455, error: null, obsVersion: "29.0.2", websocketVersion: "5.1.0",
    scenes: ["Scene", "Halvetrix Intro"], currentScene: "Scene", streaming: false, streamReconnecting: false, streamTimecode: null,
    recording: false, recordPaused: false, recordTimecode: null,
    audio: [
      { name: "Desktop Audio", label: "Desktop Audio", kind: "desktop", muted: false },
      { name: "Mic/Aux", label: "Mic/Aux", kind: "mic", muted: true },
    ],
    stats: STATS, streamKbps: null, streamCongestion: null, autoConnect: true, hasPassword: true, ...over,
  };
}

export function disconnected(over: Partial<ObsState> = {}): ObsState {
  return {
    status: "disconnected", host: "127.0.0.1", port: 4455, error: null, obsVersion: null, websocketVersion: null, scenes: [],
    currentScene: null, streaming: false, streamReconnecting: false, streamTimecode: null, recording: false, recordPaused: false,
    recordTimecode: null, audio: [], stats: null, streamKbps: null, streamCongestion: null, autoConnect: false, hasPassword: false, ...over,
  };
}
