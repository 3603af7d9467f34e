// The stream history's background part, which the main window's frame mounts once: the recorder
// over the live store and the event feed. The plugin wiring pushes the records to plugins.
import { getLive, onLiveChange } from "../live/store";
import { devLinks } from "../live/devLinks";
import { feedEvents, onFeedChange } from "../shell/eventFeed";
import { startRecorder } from "./recorder";
import type { HistoryTimers } from "./timers";
import { streamsStore } from "./store";

const timers: HistoryTimers = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const suffix = () => `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;

export function startHistoryWiring(): () => void {
  const store = streamsStore();
  const stopRecorder = startRecorder({
    store,
    timers,
    live: getLive,
    onLive: onLiveChange,
    feed: feedEvents,
    onFeed: onFeedChange,
    developerMode: () => devLinks().developerMode,
    onLeave: (listener) => {
      window.addEventListener("pagehide", listener);
      return () => window.removeEventListener("pagehide", listener);
    },
    suffix,
  });
  return stopRecorder;
}
