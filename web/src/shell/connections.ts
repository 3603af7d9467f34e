// The page's one YouTube link store and one connected-services store, over the page's service
// client, the account, the system browser and the live store; and the refreshing the frame runs.
import { nativeApi } from "../native";
import { serviceClient } from "../native/service";
import { connectChannel, disconnectChannel } from "../live/actions";
import { getLive } from "../live/store";
import { getApp, onAppChange, signedInUser, signIn } from "./appStore";
import { createIntegrations, startIntegrationsRefreshing, type Integrations } from "./integrations";
import { createYtLink, startYtLinkRefreshing, type Timers, type YtLink } from "./ytLink";

const storage = () => (typeof localStorage === "undefined" ? null : localStorage);
const siteOrigin = () => getApp().info?.siteOrigin || null;
const openUrl = (url: string) => nativeApi.openExternal(url);
const realTimers: Timers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

let link: YtLink | null = null;
export function ytLink(): YtLink {
  link ??= createYtLink({
    service: serviceClient(),
    storage: storage(),
    now: () => Date.now(),
    userId: () => signedInUser(),
    siteOrigin,
    signIn: () => signIn().catch(() => undefined),
    openUrl,
    followed: () => getLive().channel?.id ?? null,
    follow: (channelId) => connectChannel(channelId),
    drop: () => disconnectChannel(),
  });
  return link;
}

let services: Integrations | null = null;
export function integrations(): Integrations {
  services ??= createIntegrations({
    service: serviceClient(),
    storage: storage(),
    now: () => Date.now(),
    signedIn: () => signedInUser() !== null,
    siteOrigin,
    openUrl,
    timers: realTimers,
  });
  return services;
}

// Run by the frame for as long as it is mounted.
export function startConnections(target: Pick<Window, "addEventListener" | "removeEventListener"> = window,
  doc: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState"> = document): () => void {
  const linkedListeners = new Set<(host: string) => void>();
  let unlisten: (() => void) | null = null;
  let mounted = true;
  nativeApi.onIntegrationsChanged((host) => {
    for (const l of [...linkedListeners]) l(typeof host === "string" ? host : "");
  }).then((end) => (mounted ? (unlisten = end) : end()), () => undefined);
  const onLinked = (l: (host: string) => void) => {
    linkedListeners.add(l);
    return () => linkedListeners.delete(l);
  };
  const stopLink = startYtLinkRefreshing(ytLink(), {
    userId: () => signedInUser(),
    onAuth: onAppChange,
    onLinked,
    onFocus: (listener) => {
      const visible = () => doc.visibilityState === "visible" && listener();
      target.addEventListener("focus", listener);
      doc.addEventListener("visibilitychange", visible);
      return () => {
        target.removeEventListener("focus", listener);
        doc.removeEventListener("visibilitychange", visible);
      };
    },
    now: () => Date.now(),
    timers: realTimers,
  });
  const stopServices = startIntegrationsRefreshing(integrations(), { userId: () => signedInUser(), onAuth: onAppChange, onLinked });
  return () => {
    mounted = false;
    unlisten?.();
    stopLink();
    stopServices();
  };
}
