// The AI plugin writer's side of a "plugin" AI job: the job's input, its result read from the
// service, the phrase shown for each permission it asks for, and the result as an install
// (switched off, marked as written by the AI).
import type { InstallPackage } from "../native/records";

export type AiPlugin = {
  id: string;
  version: string;
  name: string;
  description: string;
  howTo: string;
  permissions: string[];
  files: { path: string; content: string }[];
};

export const PROMPT_MAX = 1500;
const TAKEN_MAX = 200;
const TITLE_CHARS = 70;

const record = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function jobInput(prompt: string, ctx: Record<string, string>, installed: readonly string[]) {
  const p = prompt.trim();
  return { input: { ctx, prompt: p, taken: installed.slice(0, TAKEN_MAX) }, title: `Plugin: ${[...p].slice(0, TITLE_CHARS).join("")}` };
}

// The result of a finished job; one without an id, a version or files is no plugin.
export function readAiPlugin(v: unknown): AiPlugin | null {
  const r = record(v);
  if (r === null || text(r.id) === "" || text(r.version) === "" || !Array.isArray(r.files)) return null;
  const files = r.files.map(record).filter((f): f is Record<string, unknown> => f !== null && typeof f.path === "string")
    .map((f) => ({ path: text(f.path), content: text(f.content) }));
  if (files.length === 0) return null;
  return {
    id: text(r.id),
    version: text(r.version),
    name: text(r.name) || text(r.id),
    description: text(r.description),
    howTo: text(r.howTo),
    permissions: Array.isArray(r.permissions) ? r.permissions.filter((x): x is string => typeof x === "string") : [],
    files,
  };
}

export const aiInstall = (p: AiPlugin): InstallPackage => ({
  id: p.id, version: p.version, listingId: `ai-${p.id}`, publisher: "Halvetrix AI", verified: false, files: p.files,
});

const PHRASES: Record<string, string> = {
  "chat.read": "Read your chat",
  "chat.middleware": "Hide or change chat messages before you see them",
  "stream.read": "Read your stream's numbers",
  "ui.notify": "Show notifications",
  "ui.modal": "Show dialogs",
  "ui.window": "Open its own windows",
  "ui.dashboard": "Add a section to your Dashboard",
  storage: "Keep its own data on this PC",
  sounds: "Play sounds from your library",
  alerts: "Show alerts on stream",
  bus: "Talk to your other plugins",
  network: "Use the internet",
  "app.open_url": "Open links in your browser",
  overlay: "Show its own values in your overlays",
  obs: "Control OBS: switch scenes, mute audio, show or hide sources",
  ai: "Ask the AI, paid with your credits",
  history: "Read your past streams",
  system: "Read your PC's numbers (processor, memory, graphics)",
  activity: "Know when you're away and which game you're playing",
  media: "See what music is playing",
  tts: "Speak out loud with your PC's voices",
  clipboard: "Copy text to your clipboard",
  "ui.app": "Add a page, commands, chat menu items and name badges",
  points: "Use your channel points (give and take them)",
  viewers: "Know your regular viewers",
  "youtube.chat": "write in the live chat or run a poll as the channel",
  "youtube.moderate": "delete chat messages, time out or ban viewers",
  "youtube.manage": "change the live stream's title or description",
  hotkeys: "react to a keyboard shortcut, even in a game",
  lights: "change or flash the streamer's smart lights",
  homeassistant: "control the streamer's Home Assistant devices",
  midi: "react to a MIDI controller or light its pads",
  microphone: "listen for voice commands or make live captions",
  donations: "react to Ko-fi, Streamlabs and StreamElements tips",
  oauth: "use the streamer's Spotify or Google",
  discord: "post in the streamer's Discord server",
};

// What a permission lets the plugin do, in a phrase; an id the table lacks as it is.
export const permissionPhrase = (id: string): string => (Object.hasOwn(PHRASES, id) ? PHRASES[id] : id);
