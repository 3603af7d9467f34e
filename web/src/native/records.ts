// The record types that command arguments and event payloads name in the command table
// (src/*/commands.json). The generator imports each one it meets from here and stops the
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

// A request to the maker's service through api_request: a path under "/api/v1/" with an optional
// JSON body; the answer is {status, body}, body null when it was empty or not JSON.
export type ApiRequest = {
  method: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  path: string;
  body?: unknown;
};

// A plugin package for plugin_install: the plugin's text files with their paths in its folder.
export type PackageFile = { path: string; content: string };
export type InstallPackage = {
  id: string;
  version: string;
  listingId: string;
  publisher: string;
  verified: boolean;
  files: (PackageFile | [string, string])[];
};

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

// The live records of "live://state", "live://chat" and the live_ commands; absent values are null
// in a state and left out in a chat line.
export type StreamPhase = 'idle' | 'connecting' | 'live' | 'upcoming' | 'ended' | 'error';
export type ChatStatus = 'off' | 'connecting' | 'on' | 'limited' | 'unavailable';
export type LiveDiag = {
  requests: number;
  lastError: string | null;
  chatIntervalMs: number | null;
  metadataIntervalMs: number | null;
  chatView: string | null;
};
export type LiveState = {
  phase: StreamPhase;
  videoId: string | null;
  title: string | null;
  channelId: string | null;
  channelName: string | null;
  thumbnail: string | null;
  startedAt: number | null;
  scheduledAt: number | null;
  viewers: number | null;
  peakViewers: number;
  likes: number | null;
  totalViews: number | null;
  subscribersText: string | null;
  chat: ChatStatus;
  chatNote: string | null;
  updatedAt: number | null;
  history: [number, number][];
  error: string | null;
  diag: LiveDiag;
};
export type ChatKind = 'text' | 'superChat' | 'superSticker' | 'member' | 'milestone' | 'gift' | 'giftReceived' | 'jewel';
export type AuthorInfo = {
  id: string;
  name: string;
  avatar: string | null;
  owner: boolean;
  moderator: boolean;
  member: boolean;
  verified: boolean;
  memberLabel: string | null;
  memberBadge: string | null;
};
export type MessagePart = { t: 'text'; text: string } | { t: 'emoji'; url: string; label: string };
export type Money = { value: number; currency: string };
export type ChatMessage = {
  id: string;
  streamId: string;
  ts: number;
  kind: ChatKind;
  author: AuthorInfo;
  parts: MessagePart[];
  amountText?: string;
  amount?: Money;
  color?: string;
  textColor?: string;
  headline?: string;
  image?: string;
  count?: number;
  // Set by the live store on lines that just arrived: the delay of their arrival animation (ms).
  enter?: number;
};
export type LiveChatBatch = {
  videoId: string;
  messages: ChatMessage[];
  removedIds: string[];
  removedAuthors: string[];
  backlog: boolean;
};
export type LiveSnapshot = { states: LiveState[]; messages: ChatMessage[] };

// What plugin_simulate makes up; every key but `kind` may be left out.
export type SimSpec = {
  kind: 'text' | 'super_chat' | 'super_sticker' | 'member' | 'milestone' | 'gift' | 'jewel';
  name?: string | null;
  text?: string | null;
  amount?: number | null;
  currency?: string | null;
  count?: number | null;
  member?: boolean | null;
  moderator?: boolean | null;
  owner?: boolean | null;
  repeat?: number | null;
};
// The simulator stream's figures that plugin_simulate_stats moves.
export type SimStats = {
  viewers?: number | null;
  likes?: number | null;
  title?: string | null;
};

// The channel's earning rules (points_set_rules and the `rules` of points_list).
export type Rules = {
  enabled: boolean;
  name: string;
  chat: number;
  chat_every_secs: number;
  super_chat: number;
  member: number;
  gift: number;
};
