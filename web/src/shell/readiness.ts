// What the frame tells about the connections: the readiness button of the sidebar (OBS and
// YouTube) and the YouTube status of the status bar, from the OBS and live stores.
import type { LiveStoreState } from "../live/store";
import { SIMULATOR_ID } from "../live/store";
import type { ObsState } from "../native/records";
import { strings } from "./strings";

const f = strings.frame;

export type Readiness = { obs: boolean; youtube: boolean };

// Whether the YouTube side is something real: a channel set or a stream other than the plugin
// test stream followed.
export const youtubeReal = (live: Pick<LiveStoreState, "channel" | "watching">): boolean =>
  live.channel !== null || live.watching.some((w) => w.videoId !== SIMULATOR_ID);

// The YouTube side is preview mode's sample: preview is on and nothing real is connected.
export const youtubeSample = (live: Pick<LiveStoreState, "channel" | "watching">, preview: boolean): boolean =>
  preview && !youtubeReal(live);

// One rule for the sidebar's button, Home's welcome panel and its first step. OBS is ready when
// connected (a preview's sample connection counts); YouTube when it is real or preview's sample.
export function readiness(obs: Pick<ObsState, "status">, live: Pick<LiveStoreState, "channel" | "watching">, preview: boolean): Readiness {
  return {
    obs: obs.status === "connected" || preview,
    youtube: youtubeReal(live) || preview,
  };
}

// The words after "Connect " for what is missing.
export function missingText(r: Readiness): string {
  return !r.obs && !r.youtube ? f.both : !r.obs ? f.obs : f.youtube;
}

export type Tone = "idle" | "busy" | "good" | "warn" | "bad";

// "updated" and how long ago, told roughly.
export function relativeTime(atMs: number, nowMs: number): string {
  const s = Math.max(0, Math.round((nowMs - atMs) / 1000));
  if (s < 10) return "just now";
  if (s < 60) return `${s} s ago`;
  const m = Math.round(s / 60);
  return m < 60 ? `${m} min ago` : `${Math.round(m / 60)} h ago`;
}

export function youtubeStatus(live: Pick<LiveStoreState, "channel" | "watching" | "real" | "sample">, nowMs: number): { tone: Tone; text: string } {
  const s = live.real;
  const test = live.watching.some((w) => w.videoId === SIMULATOR_ID);
  let tone: Tone = "idle";
  let text = live.channel !== null ? "Watching your channel for a live stream" : f.notWatching;
  if (s.phase === "connecting") {
    tone = "busy";
    text = "Connecting to the stream…";
  } else if (s.phase === "live" || s.phase === "upcoming") {
    tone = s.chat === "limited" || s.diag?.lastError ? "warn" : "good";
    text = live.sample ? "Sample stream" : s.phase === "live" ? "Reading the live stream" : "Reading the waiting room";
    if (s.updatedAt !== null) text += ` · updated ${relativeTime(s.updatedAt, nowMs)}`;
  } else if (s.phase === "ended") {
    text = "The stream has ended";
  } else if (s.phase === "error") {
    tone = "bad";
    text = "Couldn't open the stream";
  }
  if (test) {
    if (s.phase === "idle") return { tone: "warn", text: "Plugin test stream open (made-up chat)" };
    text += " · plugin test stream open";
  }
  return { tone, text };
}
