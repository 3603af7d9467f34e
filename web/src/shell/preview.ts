// Preview mode: the application-wide switch "Show sample data". While it is on and nothing real is
// connected, screens show samples (a sample OBS with its scene and mutes, a sample stream). Only
// `enabled` is kept, under "hx.preview"; the sample's stream, scene and mutes last for the page.
// The sample profile's name stands for the streamer's own name while no channel is connected.
import { useSyncExternalStore } from "react";

export const PREVIEW_KEY = "hx.preview";
const PREVIEW_VERSION = 0;
export const SAMPLE_SCENES = ["Starting Soon", "Gameplay", "Just Chatting", "BRB", "Ending"] as const;
export const SAMPLE_PROFILE_NAME = "SampleStreamer";

export type Preview = {
  enabled: boolean;
  live: boolean;
  liveSince: number | null;
  scene: string;
  micMuted: boolean;
  desktopMuted: boolean;
  // The sample profile's name, never stored.
  profileName: string;
};

function storedEnabled(): boolean {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(PREVIEW_KEY) ?? "null");
    if (typeof value !== "object" || value === null) return false;
    const record = value as Record<string, unknown>;
    const body = typeof record.state === "object" && record.state !== null ? (record.state as Record<string, unknown>) : record;
    return body.enabled === true;
  } catch {
    return false;
  }
}

const fresh = (enabled: boolean): Preview => ({ enabled, live: false, liveSince: null, scene: SAMPLE_SCENES[0], micMuted: false, desktopMuted: false, profileName: SAMPLE_PROFILE_NAME });

let current: Preview | null = null;
const listeners = new Set<() => void>();

export function getPreview(): Preview {
  current ??= fresh(typeof localStorage === "undefined" ? false : storedEnabled());
  return current;
}

function set(next: Preview): void {
  const before = getPreview();
  current = next;
  if (next.enabled !== before.enabled) {
    try {
      localStorage.setItem(PREVIEW_KEY, JSON.stringify({ state: { enabled: next.enabled }, version: PREVIEW_VERSION }));
    } catch {
      // kept for this page only
    }
  }
  for (const l of listeners) l();
}

// Another window of the application switched it.
if (typeof window !== "undefined")
  window.addEventListener("storage", (e) => {
    if (current === null || (e.key !== PREVIEW_KEY && e.key !== null)) return;
    const enabled = storedEnabled();
    if (enabled === current.enabled) return;
    current = enabled ? { ...current, enabled } : { ...current, enabled, live: false, liveSince: null };
    for (const l of listeners) l();
  });

export const previewActions = {
  // Switching preview off also ends the sample stream.
  setEnabled: (enabled: boolean) => set(enabled ? { ...getPreview(), enabled } : { ...getPreview(), enabled, live: false, liveSince: null }),
  setLive: (live: boolean, now: number = Date.now()) => set({ ...getPreview(), live, liveSince: live ? now : null }),
  setScene: (scene: string) => set({ ...getPreview(), scene }),
  setMicMuted: (micMuted: boolean) => set({ ...getPreview(), micMuted }),
  setDesktopMuted: (desktopMuted: boolean) => set({ ...getPreview(), desktopMuted }),
};

export function onPreviewChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function usePreview(): Preview {
  return useSyncExternalStore(onPreviewChange, getPreview);
}

// For tests: a fresh page.
export function resetPreviewForTests(): void {
  current = null;
}
