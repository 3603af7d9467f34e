// The overlay runtime's part of the main window's background wiring: restore at start, refresh
// the running items every 300 s, sync OBS when it connects, resend sounds 800 ms after the sound
// library's last change, stop everything when the streamer signs out, and build the live feed
// 500 ms after the first change of any live source since the last build.
import type { LiveFeed } from "../runtime/feed";

export const REFRESH_EVERY_MS = 300_000;
export const SOUNDS_AFTER_MS = 800;
export const FEED_AFTER_MS = 500;
export const RESTYLE_AFTER_MS = 400;

type Change = (listener: () => void) => () => void;

export type RuntimeWiringDeps = {
  runtime: {
    restore(): Promise<void>;
    refreshRunning(): Promise<void>;
    syncObs(): Promise<void>;
    resendSounds(): Promise<void>;
    restyleRunning(): Promise<void>;
    stopAll(): Promise<void>;
    sendLive(feed: LiveFeed): Promise<void>;
  };
  // Measures the PC's tier again when it is due; done before restoring.
  refreshTier: () => Promise<void>;
  obsConnected: () => boolean;
  onObs: Change;
  onSounds: Change;
  // The widget styles, `inOverlays`, and the widgets' settings and pictures.
  onRestyle: Change[];
  signedIn: () => boolean;
  onAuth: Change;
  // Every live source: the live store, the event feed, the plugins' overlay values, test lines.
  onLiveSources: Change[];
  buildFeed: () => LiveFeed;
  timers: Pick<typeof globalThis, "setTimeout" | "clearTimeout" | "setInterval" | "clearInterval">;
};

export function startRuntimeWiring(d: RuntimeWiringDeps): () => void {
  const ends: (() => void)[] = [];
  const quiet = () => undefined;
  void d.refreshTier().catch(quiet).then(() => d.runtime.restore()).catch(quiet);
  const refresh = d.timers.setInterval(() => void d.runtime.refreshRunning().catch(quiet), REFRESH_EVERY_MS);
  ends.push(() => d.timers.clearInterval(refresh));

  let connected = d.obsConnected();
  ends.push(d.onObs(() => {
    const now = d.obsConnected();
    if (now && !connected) void d.runtime.syncObs().catch(quiet);
    connected = now;
  }));

  // Runs `work` once the changes of `on` have rested for `ms`.
  const afterLast = (on: Change[], ms: number, work: () => Promise<void>) => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const changed = () => {
      if (timer !== null) d.timers.clearTimeout(timer);
      timer = d.timers.setTimeout(() => {
        timer = null;
        void work().catch(quiet);
      }, ms);
    };
    for (const o of on) ends.push(o(changed));
    ends.push(() => timer !== null && d.timers.clearTimeout(timer));
  };
  afterLast([d.onSounds], SOUNDS_AFTER_MS, () => d.runtime.resendSounds());
  afterLast(d.onRestyle, RESTYLE_AFTER_MS, () => d.runtime.restyleRunning());

  let signedIn = d.signedIn();
  ends.push(d.onAuth(() => {
    const now = d.signedIn();
    if (signedIn && !now) void d.runtime.stopAll().catch(quiet);
    signedIn = now;
  }));

  let feed: ReturnType<typeof setTimeout> | null = null;
  const liveChanged = () => {
    if (feed !== null) return;
    feed = d.timers.setTimeout(() => {
      feed = null;
      void d.runtime.sendLive(d.buildFeed()).catch(quiet);
    }, FEED_AFTER_MS);
  };
  for (const on of d.onLiveSources) ends.push(on(liveChanged));
  ends.push(() => feed !== null && d.timers.clearTimeout(feed));
  return () => {
    for (const end of ends) end();
  };
}
