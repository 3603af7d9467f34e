// The account's YouTube link ("hx.ytlink"): what the maker's service knows of the streamer's
// channel, the one-click link flow (start, open the service's page in the browser, wait for the
// answer), the saved channels, and the taking over of a linked channel by the Dashboard. Only the
// link last taken over (`adopted`) is kept in storage. The frame runs the refreshing; the
// Connections page, the Dashboard's controls notice and the plugins share the one store.
import { useSyncExternalStore } from "react";
import { ServiceError, type ServiceClient } from "../native/service";

export const YT_LINK_KEY = "hx.ytlink";
export const YT_LINK_BASE = "/api/v1/integrations/youtube";
export const WAIT_POLL_MS = 2_000;
export const FOCUS_STALE_MS = 15_000;
export const SWITCH_RETRY_MS = 10_000;

export const LINK_TEXTS = {
  denied: "You chose not to connect, so nothing was linked.",
  scope_missing: "The YouTube permission wasn't given. Try again and leave the YouTube box ticked.",
  no_channel: "That Google account has no YouTube channel. Try again with the account you stream with.",
  google: "Google didn't answer properly. Try again in a moment.",
  expired: "That took too long. Start again.",
  invalid: "That link didn't work: it may have been opened in a different browser. Start again.",
  not_configured: "Connecting with one click isn't switched on for this server. Type your @handle instead.",
  youtube_not_configured: "Connecting with one click isn't switched on for this server. Type your @handle instead.",
  too_many_attempts: "Too many unfinished tries. Finish the one in your browser, or wait a few minutes.",
  rate_limited: "Too many tries. Wait a minute and start again.",
} as const satisfies Record<string, string>;
export const UNEXPECTED = "Halvetrix got an unexpected answer. Try again.";
export const START_FAILED = "Couldn't start connecting. Try again.";
export const UNLINK_FAILED = "Couldn't unlink it from your account just now. Check your connection and try again.";
export const SWITCH_FAILED = "Couldn't switch channels just now. Try again.";
export const REMOVE_FAILED = "Couldn't remove that channel just now. Try again.";
export const NO_ANSWER = "Halvetrix couldn't answer just now.";
export const UNREACHABLE = "Can't reach Halvetrix right now.";

export type SavedChannel = { channelId: string; title: string; handle: string | null; thumbnail: string | null; subscribers: number | null };
export type LinkServer = {
  configured: boolean;
  connection: { channelId: string; connectedAt: string } | null;
  saved: SavedChannel[];
  attempt: { id: string; status: string; error: string | null } | null;
};
export type LinkPhase =
  | { kind: "idle" }
  | { kind: "starting" }
  | { kind: "waiting"; attemptId: string; url: string; expiresAt: number }
  | { kind: "failed"; message: string; code: string };
export type Adopted = { userId: string; channelId: string; connectedAt: string };
export type YtLinkState = {
  server: LinkServer | null;
  phase: LinkPhase;
  adopted: Adopted | null;
  problem: string | null;
  busy: boolean;
  changing: string | null;
  // The failure of the last disconnect, switch or remove, shown in its row.
  actionError: string | null;
  refreshedAt: number;
};

// What the store needs of the rest of the page: the service, the account, the browser and the
// channel the Dashboard follows.
export type YtLinkDeps = {
  service: Pick<ServiceClient, "request">;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  now: () => number;
  userId: () => string | null;
  siteOrigin: () => string | null;
  signIn: () => Promise<unknown>;
  openUrl: (url: string) => Promise<unknown>;
  followed: () => string | null;
  follow: (channelId: string) => Promise<boolean>;
  drop: () => Promise<void>;
};

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

function readSaved(v: unknown): SavedChannel[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((raw) => {
    const c = obj(raw);
    const id = text(c?.channelId);
    if (c === null || id === null) return [];
    const subs = c.subscribers;
    return [{ channelId: id, title: text(c.title) ?? id, handle: text(c.handle), thumbnail: text(c.thumbnail), subscribers: typeof subs === "number" && Number.isFinite(subs) ? subs : null }];
  });
}

export function readLinkServer(v: unknown): LinkServer {
  const a = obj(v) ?? {};
  const conn = obj(a.connection);
  const att = obj(a.attempt);
  const channelId = text(conn?.channelId);
  const attemptId = text(att?.id);
  return {
    configured: a.configured !== false,
    connection: channelId === null ? null : { channelId, connectedAt: typeof conn?.connectedAt === "string" ? conn.connectedAt : "" },
    saved: readSaved(a.saved),
    attempt: attemptId === null ? null : { id: attemptId, status: text(att?.status) ?? "pending", error: text(att?.error) },
  };
}

function readAdopted(storage: YtLinkDeps["storage"]): Adopted | null {
  try {
    const a = obj(obj(JSON.parse(storage?.getItem(YT_LINK_KEY) ?? "null"))?.adopted);
    const userId = text(a?.userId), channelId = text(a?.channelId);
    return userId === null || channelId === null ? null : { userId, channelId, connectedAt: typeof a?.connectedAt === "string" ? a.connectedAt : "" };
  } catch {
    return null;
  }
}

// An address the service answered, kept only when it lies on the website's own origin: with the
// origin unknown nothing passes ("https://halvetrix.app.evil.example" is not "https://halvetrix.app").
export function onSiteOrigin(url: unknown, siteOrigin: string | null): string | null {
  if (typeof url !== "string" || siteOrigin === null || siteOrigin === "") return null;
  try {
    const want = new URL(siteOrigin).origin;
    const got = new URL(url);
    return want !== "null" && got.origin === want ? got.href : null;
  } catch {
    return null;
  }
}

// A time the service answered (ISO text or milliseconds), or null when it can't be read.
export function readTime(v: unknown): number | null {
  const t = typeof v === "number" ? v : typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : null;
}

const linkText = (code: string | null): string => LINK_TEXTS[(code ?? "google") as keyof typeof LINK_TEXTS] ?? LINK_TEXTS.google;
const refreshProblem = (thrown: unknown): string =>
  thrown instanceof ServiceError && thrown.status !== 0 && thrown.status !== 401 ? NO_ANSWER : UNREACHABLE;

export type YtLink = {
  get: () => YtLinkState;
  onChange: (listener: () => void) => () => void;
  refresh: () => Promise<void>;
  connect: () => Promise<void>;
  reopen: () => Promise<void>;
  cancel: () => void;
  disconnect: () => Promise<void>;
  switchChannel: (channelId: string) => Promise<void>;
  removeChannel: (channelId: string) => Promise<void>;
  // The signed-in user changed: the old user's link goes and the new one is read.
  userChanged: () => void;
};

export function createYtLink(deps: YtLinkDeps): YtLink {
  const listeners = new Set<() => void>();
  let s: YtLinkState = { server: null, phase: { kind: "idle" }, adopted: readAdopted(deps.storage), problem: null, busy: false, changing: null, actionError: null, refreshedAt: 0 };
  const set = (patch: Partial<YtLinkState>) => {
    const before = s.adopted;
    s = { ...s, ...patch };
    if (s.adopted !== before) {
      try {
        if (s.adopted === null) deps.storage?.removeItem(YT_LINK_KEY);
        else deps.storage?.setItem(YT_LINK_KEY, JSON.stringify({ adopted: s.adopted }));
      } catch {
        // A refused store keeps the link for this session only.
      }
    }
    for (const l of [...listeners]) l();
  };
  let noSwitchUntil = 0;
  let taking = false;

  const fail = (message: string, code: string) => set({ phase: { kind: "failed", message, code } });

  // Compares the service's connection, the Dashboard's channel and the link taken over last.
  async function adopt(): Promise<void> {
    const user = deps.userId();
    if (taking || user === null || s.server === null) return;
    const conn = s.server.connection;
    const followed = deps.followed();
    const adopted = s.adopted !== null && s.adopted.userId === user ? s.adopted : null;
    if (conn !== null) {
      if (adopted !== null && adopted.channelId === conn.channelId && adopted.connectedAt === conn.connectedAt) return;
      const record = { userId: user, channelId: conn.channelId, connectedAt: conn.connectedAt };
      if (conn.channelId === followed) {
        set({ adopted: record });
        return;
      }
      if (deps.now() < noSwitchUntil) return;
      taking = true;
      try {
        if (await deps.follow(conn.channelId)) set({ adopted: record });
        else noSwitchUntil = deps.now() + SWITCH_RETRY_MS;
      } finally {
        taking = false;
      }
      return;
    }
    if (adopted === null) return;
    if (adopted.channelId === followed) {
      taking = true;
      try {
        await deps.drop();
      } finally {
        taking = false;
      }
    }
    set({ adopted: null });
  }

  // While waiting, the service's answer ends the wait one way or the other.
  function settle(): void {
    const p = s.phase;
    if (p.kind !== "waiting") return;
    const server = s.server;
    if (server !== null && !server.configured) return fail(LINK_TEXTS.not_configured, "not_configured");
    const a = server?.attempt;
    if (a != null && a.id === p.attemptId) {
      if (a.status === "done") return set({ phase: { kind: "idle" } });
      if (a.status === "failed" || a.status === "cancelled") {
        const code = a.error ?? (a.status === "cancelled" ? "denied" : "google");
        return fail(linkText(code), code);
      }
    }
    if (deps.now() >= p.expiresAt) fail(LINK_TEXTS.expired, "expired");
  }

  // Bumped by whatever makes an answer asked for earlier out of date (a change of user, an unlink,
  // a switch or a removal): such an answer is dropped, and the next refresh asks again.
  let generation = 0;
  let refreshing: { generation: number; run: Promise<void> } | null = null;
  function refresh(): Promise<void> {
    if (refreshing !== null && refreshing.generation === generation) return refreshing.run;
    const mine = generation;
    const run = (async () => {
      // Signed out, the link isn't asked for: there is nothing to show but the sign-in.
      if (deps.userId() === null) {
        set({ server: null, problem: null });
        return;
      }
      set({ refreshedAt: deps.now() });
      let answer: unknown;
      try {
        answer = await deps.service.request("GET", YT_LINK_BASE);
      } catch (thrown) {
        if (mine !== generation) return;
        set({ problem: refreshProblem(thrown) });
        settle();
        return;
      }
      if (mine !== generation) return;
      set({ server: readLinkServer(answer), problem: null, refreshedAt: deps.now() });
      settle();
      await adopt();
    })().finally(() => {
      if (refreshing?.run === run) refreshing = null;
    });
    refreshing = { generation: mine, run };
    return run;
  }

  async function connect(): Promise<void> {
    if (s.phase.kind === "starting") return;
    if (deps.userId() === null) {
      await deps.signIn();
      return;
    }
    set({ phase: { kind: "starting" } });
    const mine = generation;
    // An answer for another user, or after the start was called off, opens nothing.
    const stale = () => mine !== generation || s.phase.kind !== "starting";
    let answer: Obj | null;
    try {
      answer = obj(await deps.service.request("POST", `${YT_LINK_BASE}/start`));
    } catch (thrown) {
      if (stale()) return;
      const code = thrown instanceof ServiceError ? thrown.code : "error";
      fail(code in LINK_TEXTS && code !== "denied" ? linkText(code) : START_FAILED, code);
      return;
    }
    if (stale()) return;
    const url = onSiteOrigin(answer?.url, deps.siteOrigin());
    const attemptId = text(answer?.attemptId);
    const expiresAt = readTime(answer?.expiresAt);
    if (url === null || attemptId === null || expiresAt === null) {
      fail(UNEXPECTED, "unexpected");
      return;
    }
    set({ phase: { kind: "waiting", attemptId, url, expiresAt } });
    await deps.openUrl(url).catch(() => undefined);
  }

  async function reopen(): Promise<void> {
    if (s.phase.kind === "waiting") await deps.openUrl(s.phase.url).catch(() => undefined);
  }

  async function disconnect(): Promise<void> {
    if (s.busy) return;
    set({ busy: true, actionError: null });
    try {
      if (deps.userId() !== null && s.server?.connection) {
        try {
          await deps.service.request("DELETE", YT_LINK_BASE);
        } catch {
          set({ actionError: UNLINK_FAILED });
          return;
        }
        generation++;
        set({ server: { ...s.server, connection: null }, adopted: null });
      }
      await deps.drop();
      set({ adopted: null });
    } finally {
      set({ busy: false });
    }
  }

  async function change(channelId: string, run: () => Promise<void>, failure: string): Promise<void> {
    if (s.changing !== null) return;
    set({ changing: channelId, actionError: null });
    try {
      await run();
    } catch {
      set({ actionError: failure });
    } finally {
      set({ changing: null });
    }
  }

  return {
    get: () => s,
    onChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    refresh,
    connect,
    reopen,
    cancel: () => set({ phase: { kind: "idle" } }),
    disconnect,
    switchChannel: (channelId) => change(channelId, async () => {
      await deps.service.request("POST", `${YT_LINK_BASE}/channels`, { channelId });
      generation++;
      await refresh();
    }, SWITCH_FAILED),
    removeChannel: (channelId) => change(channelId, async () => {
      const answer = obj(await deps.service.request("DELETE", `${YT_LINK_BASE}/channels?channelId=${encodeURIComponent(channelId)}`));
      generation++;
      if (s.server !== null) set({ server: { ...s.server, saved: readSaved(answer?.saved) } });
    }, REMOVE_FAILED),
    userChanged: () => {
      generation++;
      noSwitchUntil = 0;
      set({ server: null, problem: null, phase: { kind: "idle" }, actionError: null });
      void refresh();
    },
  };
}

export type Timers = { setTimeout: (run: () => void, ms: number) => unknown; clearTimeout: (handle: unknown) => void };

// Keeps the link current: on every connected link, on a change of the signed-in user, on focus or
// visibility when the last refresh is 15 s old (or a link is waiting), and every 2 s while waiting.
export function startYtLinkRefreshing(link: YtLink, hooks: {
  userId: () => string | null;
  onAuth: (listener: () => void) => () => void;
  onLinked: (listener: (host: string) => void) => () => void;
  onFocus: (listener: () => void) => () => void;
  now: () => number;
  timers: Timers;
}): () => void {
  let user = hooks.userId();
  let timer: unknown = null;
  const schedule = () => {
    const waiting = link.get().phase.kind === "waiting";
    if (waiting && timer === null) {
      timer = hooks.timers.setTimeout(() => {
        timer = null;
        void link.refresh().finally(schedule);
      }, WAIT_POLL_MS);
    } else if (!waiting && timer !== null) {
      hooks.timers.clearTimeout(timer);
      timer = null;
    }
  };
  const endChange = link.onChange(schedule);
  const endAuth = hooks.onAuth(() => {
    const next = hooks.userId();
    if (next === user) return;
    user = next;
    link.userChanged();
  });
  const endLinked = hooks.onLinked(() => void link.refresh());
  const endFocus = hooks.onFocus(() => {
    const s = link.get();
    if (s.phase.kind === "waiting" || hooks.now() - s.refreshedAt >= FOCUS_STALE_MS) void link.refresh();
  });
  void link.refresh();
  return () => {
    endChange();
    endAuth();
    endLinked();
    endFocus();
    if (timer !== null) hooks.timers.clearTimeout(timer);
  };
}

export function useYtLink(link: YtLink): YtLinkState {
  return useSyncExternalStore(link.onChange, link.get);
}
