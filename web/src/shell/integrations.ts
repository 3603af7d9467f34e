// The services connected through the streamer's account ("hx.integrations.v1"): Spotify and
// Google (their connections and the flows that connect them in the browser), the Discord bot,
// Ko-fi, and the plugins' consents to use Spotify or Google, which alone are kept in storage.
// The frame runs the refreshing; the Connections page and the plugins' calls share the one store.
import { useSyncExternalStore } from "react";
import { ServiceError, type ServiceClient } from "../native/service";
import { onSiteOrigin, readTime, UNEXPECTED, type Timers } from "./ytLink";

export const INTEGRATIONS_KEY = "hx.integrations.v1";
export const FLOW_POLL_MS = 2_500;
export const FLOW_MAX_MS = 180_000;

export type Provider = "spotify" | "google";
export type FlowKind = Provider | "discord";
export const PROVIDERS: readonly Provider[] = ["spotify", "google"];
export const PROVIDER_NAMES: Record<FlowKind, string> = { spotify: "Spotify", google: "Google", discord: "Discord" };
export const DEFAULT_SCOPES: Record<Provider, string[]> = {
  spotify: ["user-read-currently-playing", "user-read-playback-state"],
  google: ["drive.file"],
};

export type Connection = { provider: string; account: string | null; scopes: string[] };
export type Discord = { configured: boolean; guild: { name: string } | null; channels: { name: string }[]; missing: boolean };
export type Kofi = { linked: boolean; webhookUrl: string | null };
export type Consent = { name: string; scopes: string[]; at: number };
// Per plugin id, per provider.
export type Consents = Record<string, Partial<Record<Provider, Consent>>>;
export type Waiting = { attemptId: string; url: string; until: number };
export type Row = FlowKind | "kofi";

export type IntegrationsState = {
  connections: Connection[] | null;
  discord: Discord | null;
  kofi: Kofi | null;
  problem: string | null;
  waiting: Partial<Record<FlowKind, Waiting>>;
  consents: Consents;
  // Each row's last failure, and which rows are acting.
  errors: Partial<Record<Row, string>>;
  busy: Partial<Record<Row, boolean>>;
};

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export const DIDNT_WORK = "That didn't work.";
export const SIGN_IN_FIRST = "Sign in to Halvetrix first.";
const OFFLINE = "Can't reach Halvetrix right now.";

// The sentence for a failure of the service, for the service named `name` ("Halvetrix", "Spotify",
// "Google", "Discord" or "Ko-fi").
export function serviceErrorText(thrown: unknown, name: string): string {
  if (!(thrown instanceof ServiceError)) {
    const m = (thrown as { message?: unknown } | null)?.message;
    return typeof m === "string" && m !== "" ? m : typeof thrown === "string" && thrown !== "" ? thrown : DIDNT_WORK;
  }
  if (thrown.status === 0) return OFFLINE;
  switch (thrown.code) {
    case "offline":
      return OFFLINE;
    case "unauthorized":
    case "invalid_token":
      return SIGN_IN_FIRST;
    case "not_configured":
      return name === "Discord" ? "The Halvetrix Discord bot isn't set up on this server yet." : `Connecting ${name} isn't set up on Halvetrix's server yet.`;
    case "not_linked":
      return name === "Discord" ? "Add the Halvetrix bot to your Discord server first (Connections)." : `Connect your ${name} first (Connections).`;
    case "rate_limited": {
      const after = obj(thrown.details)?.retryAfterSec;
      return `${name} asks to slow down.` + (typeof after === "number" && Number.isFinite(after) && after > 0 ? ` Try again in ${Math.ceil(after)} s.` : " Try again in a moment.");
    }
    case "not_found":
    case "validation_error":
    case "forbidden":
    case "bot_missing":
      return thrown.message;
    default:
      return thrown.status >= 500 ? `${name} didn't answer properly. Try again in a moment.` : thrown.message || "It didn't work.";
  }
}

// The sentence for an attempt that ended without a connection.
export function attemptErrorText(code: string | null, name: string): string {
  switch (code) {
    case "denied":
      return `You chose not to connect ${name}.`;
    case "scope_missing":
      return `${name}'s permission wasn't given. Leave it ticked and try again.`;
    case "no_guild":
      return "No Discord server was picked.";
    case "expired":
      return "That took too long. Try again.";
    case "not_configured":
      return `${name} isn't set up on Halvetrix's server yet.`;
    case "invalid":
      return "The connection didn't finish in the browser that started it. Try again.";
    default:
      return `${name} didn't answer properly. Try again in a moment.`;
  }
}
export const cancelledText = (name: string) => `Connecting ${name} was cancelled.`;
export const tookTooLongText = (name: string) => `Connecting ${name} took too long. Try again.`;

export function readConnections(v: unknown): Connection[] {
  const list = obj(v)?.connections ?? v;
  if (!Array.isArray(list)) return [];
  return list.flatMap((raw) => {
    const c = obj(raw);
    const provider = text(c?.provider);
    return provider === null ? [] : [{ provider, account: text(c?.account), scopes: texts(c?.scopes) }];
  });
}

export function readDiscord(v: unknown): Discord {
  const d = obj(v) ?? {};
  const guild = obj(d.guild);
  const name = text(guild?.name);
  return {
    configured: d.configured !== false,
    guild: name === null ? null : { name },
    channels: Array.isArray(d.channels) ? d.channels.flatMap((c) => { const n = text(obj(c)?.name); return n === null ? [] : [{ name: n }]; }) : [],
    missing: d.missing === true,
  };
}

export const readKofi = (v: unknown): Kofi => {
  const k = obj(v) ?? {};
  return { linked: k.linked === true, webhookUrl: text(k.webhookUrl) };
};

// Only entries for Spotify and Google with a text name and a list of scopes come back.
export function readConsents(v: unknown): Consents {
  const out: Consents = {};
  for (const [plugin, raw] of Object.entries(obj(v) ?? {})) {
    const per = obj(raw);
    if (per === null) continue;
    for (const p of PROVIDERS) {
      const c = obj(per[p]);
      if (c === null || typeof c.name !== "string" || !Array.isArray(c.scopes)) continue;
      (out[plugin] ??= {})[p] = { name: [...c.name].slice(0, 60).join(""), scopes: texts(c.scopes), at: typeof c.at === "number" && Number.isFinite(c.at) ? c.at : 0 };
    }
  }
  return out;
}

// The scopes a connection must hold: every scope granted to a plugin, or the defaults.
export function wantedScopes(consents: Consents, provider: Provider): string[] {
  const all = new Set<string>();
  for (const per of Object.values(consents)) for (const s of per[provider]?.scopes ?? []) all.add(s);
  return all.size > 0 ? [...all] : DEFAULT_SCOPES[provider];
}

export type IntegrationsDeps = {
  service: Pick<ServiceClient, "request">;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  now: () => number;
  signedIn: () => boolean;
  siteOrigin: () => string | null;
  openUrl: (url: string) => Promise<unknown>;
  timers: Timers;
};

export type Integrations = {
  get: () => IntegrationsState;
  onChange: (listener: () => void) => () => void;
  refresh: () => Promise<void>;
  // The signed-in user changed (or signed out): what was asked for before is dropped, the rest
  // is read again for the new user (cleared when signed out).
  userChanged: () => Promise<void>;
  refreshConnections: () => Promise<boolean>;
  connect: (provider: Provider) => Promise<void>;
  disconnect: (provider: Provider) => Promise<void>;
  addDiscord: () => Promise<void>;
  removeDiscord: () => Promise<void>;
  saveKofi: (token: string) => Promise<boolean>;
  unlinkKofi: () => Promise<void>;
  reopen: (kind: FlowKind) => Promise<void>;
  cancel: (kind: FlowKind) => void;
  forgetConsent: (pluginId: string, provider: Provider) => void;
};

export function createIntegrations(deps: IntegrationsDeps): Integrations {
  const listeners = new Set<() => void>();
  const stored = (): Consents => {
    try {
      return readConsents(obj(JSON.parse(deps.storage?.getItem(INTEGRATIONS_KEY) ?? "null"))?.consents);
    } catch {
      return {};
    }
  };
  // Nothing of a user read or waited for: how the state starts, and what signing out leaves.
  const cleared = { connections: null, discord: null, kofi: null, problem: null, waiting: {}, errors: {} } as const;
  let s: IntegrationsState = { ...cleared, consents: stored(), busy: {} };
  const set = (patch: Partial<IntegrationsState>) => {
    const before = s.consents;
    s = { ...s, ...patch };
    if (s.consents !== before) {
      try {
        deps.storage?.setItem(INTEGRATIONS_KEY, JSON.stringify({ consents: s.consents }));
      } catch {
        // A refused store keeps the consents for this session only.
      }
    }
    for (const l of [...listeners]) l();
  };
  const rowError = (row: Row, message: string | null) => {
    const errors = { ...s.errors };
    if (message === null) delete errors[row];
    else errors[row] = message;
    set({ errors });
  };
  const rowBusy = (row: Row, on: boolean) => set({ busy: { ...s.busy, [row]: on } });
  const setWaiting = (kind: FlowKind, w: Waiting | null) => {
    const waiting = { ...s.waiting };
    if (w === null) delete waiting[kind];
    else waiting[kind] = w;
    set({ waiting });
  };

  // Bumped on a change of user: an answer asked for before it is another user's, and dropped.
  let generation = 0;

  async function refreshConnections(): Promise<boolean> {
    const mine = generation;
    try {
      const answer = await deps.service.request("GET", "/api/v1/oauth/connections");
      if (mine !== generation) return false;
      set({ connections: readConnections(answer), problem: null });
      return true;
    } catch (thrown) {
      if (mine === generation) set({ problem: serviceErrorText(thrown, "Halvetrix") });
      return false;
    }
  }
  const fetchDiscord = async (fresh: boolean): Promise<Discord | null> => {
    const mine = generation;
    try {
      const d = readDiscord(await deps.service.request("GET", `/api/v1/discord${fresh ? "?fresh=1" : ""}`));
      if (mine !== generation) return null;
      set({ discord: d });
      return d;
    } catch {
      return null;
    }
  };
  const fetchKofi = async () => {
    const mine = generation;
    try {
      const kofi = readKofi(await deps.service.request("GET", "/api/v1/donations/kofi"));
      if (mine === generation) set({ kofi });
    } catch {
      // The old value stays.
    }
  };

  async function refresh(): Promise<void> {
    if (!deps.signedIn()) {
      set(cleared);
      return;
    }
    await Promise.all([refreshConnections(), fetchDiscord(false), fetchKofi()]);
  }

  function userChanged(): Promise<void> {
    generation++;
    // The waits end (their flows drop what they find) and nothing of the last user stays shown.
    set(cleared);
    return refresh();
  }

  const holds = (provider: Provider, scopes: string[]) => {
    const c = s.connections?.find((x) => x.provider === provider);
    return c !== undefined && scopes.every((x) => c.scopes.includes(x));
  };
  const sleep = (ms: number) => new Promise<void>((done) => deps.timers.setTimeout(done, ms));

  // Starts an attempt, opens its page and polls it until it ends; `check` is the final check.
  async function browserFlow(kind: FlowKind, start: () => Promise<unknown>, check: (attemptError: string | null) => Promise<string | null>): Promise<string | null> {
    const name = PROVIDER_NAMES[kind];
    let answer: Obj | null;
    try {
      answer = obj(await start());
    } catch (thrown) {
      return serviceErrorText(thrown, name);
    }
    const url = onSiteOrigin(answer?.url, deps.siteOrigin());
    const attemptId = text(answer?.attemptId);
    if (url === null || attemptId === null) return UNEXPECTED;
    const expires = readTime(answer?.expiresAt);
    const until = Math.min(deps.now() + FLOW_MAX_MS, expires ?? Infinity);
    const mine: Waiting = { attemptId, url, until };
    setWaiting(kind, mine);
    await deps.openUrl(url).catch(() => undefined);
    try {
      for (;;) {
        await sleep(FLOW_POLL_MS);
        if (s.waiting[kind] !== mine) return cancelledText(name);
        let attempt: Obj | null = null;
        try {
          attempt = obj(await deps.service.request("GET", `/api/v1/oauth/attempts/${encodeURIComponent(attemptId)}`));
        } catch {
          // A failed read is skipped; the next poll asks again.
        }
        if (s.waiting[kind] !== mine) return cancelledText(name);
        const status = text(attempt?.status);
        const error = text(attempt?.error);
        if (status === "done") return await check(error);
        if (status === "failed" || status === "cancelled") return attemptErrorText(error ?? (status === "cancelled" ? "denied" : null), name);
        if (deps.now() >= until) return tookTooLongText(name);
      }
    } finally {
      if (s.waiting[kind] === mine) setWaiting(kind, null);
    }
  }

  const running: Partial<Record<FlowKind, Promise<void>>> = {};
  // One flow per kind: a second request joins the running one. Its failure shows in its row.
  function once(kind: FlowKind, run: () => Promise<string | null>): Promise<void> {
    running[kind] ??= (async () => {
      const mine = generation;
      rowError(kind, null);
      rowBusy(kind, true);
      try {
        const failure = !deps.signedIn() ? SIGN_IN_FIRST : await run();
        // A flow cut short by a change of user leaves the new user's row as it is.
        if (failure !== null && mine === generation) rowError(kind, failure);
      } finally {
        rowBusy(kind, false);
        delete running[kind];
      }
    })();
    return running[kind];
  }

  const connect = (provider: Provider) => once(provider, async () => {
    const name = PROVIDER_NAMES[provider];
    const scopes = wantedScopes(s.consents, provider);
    if (!(await refreshConnections())) return s.problem;
    if (holds(provider, scopes)) return null;
    return browserFlow(provider, () => deps.service.request("POST", `/api/v1/oauth/${provider}/start`, { scopes }), async (attemptError) => {
      if ((await refreshConnections()) && holds(provider, scopes)) return null;
      return attemptErrorText(attemptError === "scope_missing" ? "scope_missing" : null, name);
    });
  });

  const addDiscord = () => once("discord", () =>
    browserFlow("discord", () => deps.service.request("POST", "/api/v1/discord/start"), async (attemptError) => {
      const d = await fetchDiscord(true);
      if (d?.guild) return null;
      return attemptErrorText(attemptError === "scope_missing" ? "scope_missing" : null, "Discord");
    }));

  // `run` is told whether its answer is still the signed-in user's.
  async function act(row: Row, name: string, run: (current: () => boolean) => Promise<void>): Promise<boolean> {
    if (s.busy[row]) return false;
    const mine = generation;
    rowError(row, null);
    rowBusy(row, true);
    try {
      await run(() => mine === generation);
      return true;
    } catch (thrown) {
      if (mine === generation) rowError(row, serviceErrorText(thrown, name));
      return false;
    } finally {
      rowBusy(row, false);
    }
  }

  return {
    get: () => s,
    onChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    refresh,
    userChanged,
    refreshConnections,
    connect,
    disconnect: (provider) => act(provider, PROVIDER_NAMES[provider], async (current) => {
      await deps.service.request("DELETE", `/api/v1/oauth/${provider}`);
      if (current()) set({ connections: (s.connections ?? []).filter((c) => c.provider !== provider) });
    }).then(() => undefined),
    addDiscord,
    removeDiscord: () => act("discord", "Discord", async (current) => {
      await deps.service.request("DELETE", "/api/v1/discord");
      if (current()) set({ discord: { configured: s.discord?.configured ?? true, guild: null, channels: [], missing: false } });
    }).then(() => undefined),
    saveKofi: (token) => act("kofi", "Ko-fi", async (current) => {
      const answer = obj(await deps.service.request("PUT", "/api/v1/donations/kofi", { verificationToken: token.trim() }));
      if (current()) set({ kofi: { linked: true, webhookUrl: text(answer?.webhookUrl) } });
    }),
    unlinkKofi: () => act("kofi", "Ko-fi", async (current) => {
      await deps.service.request("DELETE", "/api/v1/donations/kofi");
      if (current()) set({ kofi: { linked: false, webhookUrl: null } });
    }).then(() => undefined),
    reopen: async (kind) => {
      const w = s.waiting[kind];
      if (w !== undefined) await deps.openUrl(w.url).catch(() => undefined);
    },
    cancel: (kind) => setWaiting(kind, null),
    forgetConsent: (pluginId, provider) => {
      const per = { ...s.consents[pluginId] };
      delete per[provider];
      const consents = { ...s.consents };
      if (Object.keys(per).length === 0) delete consents[pluginId];
      else consents[pluginId] = per;
      set({ consents });
    },
  };
}

// Keeps the services current: on a change of the signed-in user (fetched when signed in, cleared
// when signed out) and on every connected link other than YouTube's.
export function startIntegrationsRefreshing(store: Integrations, hooks: {
  userId: () => string | null;
  onAuth: (listener: () => void) => () => void;
  onLinked: (listener: (host: string) => void) => () => void;
}): () => void {
  let user = hooks.userId();
  const endAuth = hooks.onAuth(() => {
    const next = hooks.userId();
    if (next === user) return;
    user = next;
    void store.userChanged();
  });
  const endLinked = hooks.onLinked((host) => {
    if (host !== "youtube") void store.refresh();
  });
  void store.refresh();
  return () => {
    endAuth();
    endLinked();
  };
}

export function useIntegrations(store: Integrations): IntegrationsState {
  return useSyncExternalStore(store.onChange, store.get);
}
