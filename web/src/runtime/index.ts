// The web UI's one overlay runtime over the native commands and the service client, and the test
// lines the widgets page adds to the live feed.
import type { ChatMessage } from "../native/records";
import { nativeApi } from "../native";
import { serviceClient } from "../native/service";
import { soundLibrary } from "../sounds";
import { getObs } from "../obs/store";
import { TEST_LINE_LIMIT, TEST_LINE_MS, type LiveFeed, type TestLine } from "./feed";
import { PICTURE_ITEM, pictureItem, pictureLook } from "./items";
import type { ObsCall } from "./obs";
import { createRuntime, type Notice, type Runtime } from "./runtime";
import { storedTier } from "./tier";
import { loadChoices, widgetItem, widgetKindOf } from "./widgets";

export * from "./feed";
export * from "./items";
export * from "./obs";
export * from "./runs";
export * from "./runtime";
export * from "./strings";
export * from "./tier";
export * from "./widgets";

const obj = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

// The guarded OBS request; an answer that is not an object reads as an empty one.
export const obsCall: ObsCall = async (kind, data) => obj(await nativeApi.obsRequest(kind, data ?? null));

let tests: TestLine[] = [];
const testListeners = new Set<() => void>();

// A test line of the widgets page: in the feed for two minutes, at most 20 at once.
export function addTestLine(line: ChatMessage, at: number = Date.now()): void {
  tests = [...tests.filter((t) => at - t.at < TEST_LINE_MS), { line, at }].slice(-TEST_LINE_LIMIT);
  const changed = () => {
    for (const l of testListeners) l();
  };
  changed();
  // The feed is built again when the line's two minutes are over, so it leaves the overlays.
  setTimeout(changed, TEST_LINE_MS);
}
export const testLines = (): readonly TestLine[] => tests;
export function onTestLines(listener: () => void): () => void {
  testListeners.add(listener);
  return () => testListeners.delete(listener);
}

let shared: Runtime | null = null;
let noticeSink: ((n: Notice) => void) | null = null;
let feedSource: (() => LiveFeed) | null = null;

export function setRuntimeNotices(sink: ((n: Notice) => void) | null, feed: (() => LiveFeed) | null): void {
  noticeSink = sink;
  feedSource = feed;
}

export function overlayRuntime(): Runtime {
  return (shared ??= createRuntime({
    storage: localStorage,
    now: () => Date.now(),
    item: (id) => {
      if (id === PICTURE_ITEM) return Promise.resolve(pictureItem(pictureLook(localStorage)));
      const kind = widgetKindOf(id);
      if (kind) return Promise.resolve(widgetItem(kind, loadChoices(localStorage)));
      if (id.startsWith("local:")) return Promise.reject(Object.assign(new Error("That widget isn't in this version of Halvetrix."), { status: 404 }));
      return serviceClient().get(`/api/v1/items/${encodeURIComponent(id)}`);
    },
    asset: (id) => serviceClient().get(`/api/v1/assets/${encodeURIComponent(id)}`),
    serverBase: async () => {
      const s = obj(await nativeApi.overlayServer());
      if (typeof s.base === "string") return s.base;
      if (typeof s.port === "number") return `http://127.0.0.1:${s.port}`;
      throw new Error("The overlay server isn't running.");
    },
    publish: (token, payload) => nativeApi.overlayPublish(token, payload),
    unpublish: (token) => nativeApi.overlayUnpublish(token),
    live: (payload) => nativeApi.overlayLive(payload),
    clear: () => nativeApi.overlayClear(),
    media: {
      save: (file, bytes) => nativeApi.overlayMediaSave(file, bytes),
      list: () => nativeApi.overlayMediaList(),
      remove: (file) => nativeApi.overlayMediaRemove(file),
    },
    obs: obsCall,
    obsConnected: () => getObs().state.status === "connected",
    sounds: () => soundLibrary().get().sounds,
    tier: () => storedTier(localStorage, Date.now()),
    widgets: () => loadChoices(localStorage),
    feed: () => feedSource?.() ?? null,
    notify: (n) => noticeSink?.(n),
  }));
}
