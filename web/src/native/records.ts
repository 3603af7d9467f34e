// The record types that command arguments and event payloads name in the command table
// (src/dispatch/commands.json). The generator imports each one it meets from here and stops the
// build when one is missing: add `export type Name = { … }` when a row first names it, with the
// members of its JSON form; until its members are written out, `JsonObject` stands in for it.
export type JsonObject = { [key: string]: unknown };

// The settings of settings_get and settings_set; a patch leaves out what it doesn't change.
export type AppSettings = {
  autoUpdate: boolean;
  channel: 'stable' | 'beta';
  gpu: boolean;
  captureHidden: boolean;
};
export type SettingsPatch = {
  autoUpdate?: boolean | null;
  channel?: string | null;
  gpu?: boolean | null;
  captureHidden?: boolean | null;
};

// The signed-in user's profile; absent values are null.
export type UserInfo = {
  id: string;
  name: string | null;
  email: string | null;
  image: string | null;
};
// The account state: the answer of the auth_ commands and the payload of "auth://changed".
export type AuthState =
  | { status: 'signed_out'; error?: string }
  | { status: 'signing_in'; url: string; startedAt: number }
  | { status: 'signed_in'; user: UserInfo; offline: boolean };

// The OBS connection as obs_state answers it and "obs://state" carries it.
export type ObsAudioInput = {
  name: string;
  label: string;
  kind: 'desktop' | 'mic' | 'other';
  muted: boolean;
};
export type ObsStats = {
  cpuPercent: number | null;
  memoryMb: number | null;
  fps: number | null;
  renderMs: number | null;
  outputSkipped: number;
  outputTotal: number;
  renderSkipped: number;
  renderTotal: number;
  diskFreeMb: number | null;
};
export type ObsState = {
  status: 'disconnected' | 'connecting' | 'connected' | 'error';
  host: string;
  port: number;
  error: string | null;
  obsVersion: string | null;
  websocketVersion: string | null;
  scenes: string[];
  currentScene: string | null;
  streaming: boolean;
  streamReconnecting: boolean;
  streamTimecode: string | null;
  recording: boolean;
  recordPaused: boolean;
  recordTimecode: string | null;
  audio: ObsAudioInput[];
  stats: ObsStats | null;
  streamKbps: number | null;
  streamCongestion: number | null;
  autoConnect: boolean;
  hasPassword: boolean;
};
