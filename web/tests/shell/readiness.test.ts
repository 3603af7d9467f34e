// The frame's readiness button and YouTube status follow the OBS and live stores.
import { describe, expect, it } from "vitest";
import { initialLiveState, idleState } from "../../src/live/store";
import { missingText, readiness, youtubeSample, youtubeStatus } from "../../src/shell/readiness";

const NOW = 1_800_000_000_000;
const stream = (videoId: string, over: Record<string, unknown> = {}) => ({ ...idleState(), videoId, phase: "live" as const, chat: "on" as const, updatedAt: NOW - 30_000, ...over });
const live = (over: Record<string, unknown> = {}) => ({ ...initialLiveState(), ...over });

describe("the readiness button", () => {
  it.each<[string, "connected" | "disconnected", Record<string, unknown>, boolean, string | null]>([
    ["nothing connected", "disconnected", {}, false, "OBS and YouTube"],
    ["OBS connected, two streams followed", "connected", { watching: [stream("a"), stream("b")] }, false, null],
    ["a channel set, OBS away", "disconnected", { channel: { id: "UC1" } }, false, "OBS"],
    ["the plugin test stream only", "connected", { watching: [stream("simulator")] }, false, "YouTube"],
    ["preview mode's sample OBS", "disconnected", { channel: { id: "UC1" } }, true, null],
    ["preview mode's samples alone", "disconnected", {}, true, null],
    ["preview mode beside the plugin test stream", "disconnected", { watching: [stream("simulator")] }, true, null],
  ])("%s", (_, status, l, preview, missing) => {
    const r = readiness({ status }, live(l), preview);
    expect(r.obs && r.youtube ? null : missingText(r)).toBe(missing);
  });
});

describe("the YouTube side as a sample", () => {
  it.each<[string, Record<string, unknown>, boolean, boolean]>([
    ["preview with nothing real", {}, true, true],
    ["preview with the plugin test stream only", { watching: [stream("simulator")] }, true, true],
    ["preview with a channel", { channel: { id: "UC1" } }, true, false],
    ["preview with a followed stream", { watching: [stream("a")] }, true, false],
    ["no preview", {}, false, false],
  ])("%s", (_, l, preview, sample) => {
    expect(youtubeSample(live(l), preview)).toBe(sample);
  });
});

describe("the YouTube status", () => {
  it.each<[string, Record<string, unknown>, string, string]>([
    ["no channel", {}, "idle", "Not watching a stream"],
    ["a channel", { channel: { id: "UC1" } }, "idle", "Watching your channel for a live stream"],
    ["connecting", { real: stream("a", { phase: "connecting" }) }, "busy", "Connecting to the stream…"],
    ["live", { real: stream("a") }, "good", "Reading the live stream · updated 30 s ago"],
    ["waiting room with limited chat", { real: stream("a", { phase: "upcoming", chat: "limited" }) }, "warn", "Reading the waiting room · updated 30 s ago"],
    ["ended", { real: stream("a", { phase: "ended" }) }, "idle", "The stream has ended"],
    ["error", { real: stream("a", { phase: "error" }) }, "bad", "Couldn't open the stream"],
    ["the plugin test stream alone", { watching: [stream("simulator")] }, "warn", "Plugin test stream open (made-up chat)"],
    ["live beside the plugin test stream", { watching: [stream("a"), stream("simulator")], real: stream("a") }, "good", "Reading the live stream · updated 30 s ago · plugin test stream open"],
  ])("%s", (_, l, tone, text) => {
    expect(youtubeStatus(live(l), NOW)).toEqual({ tone, text });
  });
});
