// The page's one YouTube controls store, over the page's service client, the account state and
// the live store's look at the public channel page; and the refreshing that keeps it current while
// the main window's shell runs.
import { serviceClient } from "../native/service";
import { getApp, onAppChange } from "../shell/appStore";
import { ytLink } from "../shell/connections";
import { refreshStreams } from "./actions";
import { getLive } from "./store";
import { createYtControls, startYtRefreshing, type YtControls } from "./ytControls";

const CHANNEL_UNCHECKED = "Couldn't check your channel just now.";
let shared: YtControls | null = null;

export function ytControls(): YtControls {
  shared ??= createYtControls({
    service: serviceClient(),
    storage: typeof localStorage === "undefined" ? null : localStorage,
    now: () => Date.now(),
    signedIn: () => getApp().auth.status === "signed_in",
    publicStreams: {
      refresh: refreshStreams,
      looked: () => getLive().lookup.at !== undefined,
      streams: () => getLive().streams,
      error: () => {
        const live = getLive();
        if (live.channel === null) return CHANNEL_UNCHECKED;
        return live.lookup.status === "error" ? live.lookup.error ?? CHANNEL_UNCHECKED : null;
      },
    },
  });
  return shared;
}

export function startControlsRefreshing(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): () => void {
  return startYtRefreshing(ytControls(), {
    onAuth: (listener) => {
      const ends = [onAppChange(listener), ytLink().onChange(listener)];
      return () => ends.forEach((end) => end());
    },
    // A new channel linked through the account has its own allowance.
    linkKey: () => ytLink().get().server?.connection?.channelId ?? null,
    onFocus: (listener) => {
      target.addEventListener("focus", listener);
      return () => target.removeEventListener("focus", listener);
    },
  });
}

// For tests: a fresh page.
export function resetYtControlsForTests(c: YtControls | null = null): void {
  shared = c;
}
