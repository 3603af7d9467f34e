// The YouTube controls: acting on YouTube as the streamer's channel through the maker's service
// (posting in chat, polls, the channel's streams and uploads, renaming, deleting lines, bans).
// Offers every path under /api/v1/youtube, the text rules checked before an act, the sentence of
// every refusal, the allowance's arithmetic, and the page's one controls store: the allowance, the
// lists, the open poll (kept under "hx.ytcontrols"), the acts with their busy guards, and the
// refreshing on sign-in, focus and sign-out. The Dashboard's controls and the plugins' YouTube
// calls share that store.
import { useSyncExternalStore } from "react";
import { ServiceError, type ServiceClient } from "../native/service";

// ---- paths -------------------------------------------------------------------------------------

export const YT_BASE = "/api/v1/youtube";
const enc = encodeURIComponent;
// An id as one path segment, or null: "", "." and ".." (also percent-encoded) would be read as
// steps along the path, to another address of the service.
const DOT_SEGMENT = /^(\.|%2e){1,2}$/i;
export const segment = (id: string): string | null => (id === "" || DOT_SEGMENT.test(id) ? null : enc(id));
const fresh = (force: boolean | undefined, sep: "?" | "&") => (force ? `${sep}fresh=1` : "");
const withSegment = (head: string, id: string, tail = ""): string | null => {
  const s = segment(id);
  return s === null ? null : `${YT_BASE}${head}${s}${tail}`;
};

// A path that holds an id answers null when the id can't stand in a path.
export const ytPaths = {
  quota: () => `${YT_BASE}/quota`,
  broadcasts: (force?: boolean) => `${YT_BASE}/broadcasts${fresh(force, "?")}`,
  videos: (o: { force?: boolean; publicSource?: boolean } = {}) => {
    const q = [o.force ? "fresh=1" : "", o.publicSource ? "source=public" : ""].filter((x) => x !== "");
    return `${YT_BASE}/videos${q.length > 0 ? "?" + q.join("&") : ""}`;
  },
  chat: () => `${YT_BASE}/chat`,
  polls: () => `${YT_BASE}/polls`,
  endPoll: () => `${YT_BASE}/polls/end`,
  broadcast: (id: string) => withSegment("/broadcasts/", id),
  // Unless the id is YouTube's own ("LCC."), the author and the first 500 characters of the text
  // say which line is meant.
  chatLine: (id: string, author = "", text = "") =>
    withSegment("/chat/", id, author !== "" && !id.startsWith("LCC.") ? `?author=${enc(author)}&text=${enc(firstChars(text, 500))}` : ""),
  bans: () => `${YT_BASE}/bans`,
  unban: (channelId: string) => withSegment("/bans/", channelId),
  health: (force?: boolean) => `${YT_BASE}/health${fresh(force, "?")}`,
  stats: (video: string, force?: boolean) => `${YT_BASE}/stats?video=${enc(video)}${fresh(force, "&")}`,
};

// ---- text rules --------------------------------------------------------------------------------

// Characters are Unicode scalar values: an emoji outside the basic plane is one, not two.
export const chars = (text: string): number => {
  let n = 0;
  for (const _ of text) n++;
  return n;
};
export const firstChars = (text: string, n: number): string => {
  if (text.length <= n) return text;
  let out = "";
  let i = 0;
  for (const c of text) {
    if (i++ >= n) break;
    out += c;
  }
  return out;
};
export const normalise = (text: string): string => text.replace(/\s+/gu, " ").trim();
// A text longer than n: its first n − 1 characters, trimmed at the end, and "…".
export const shorten = (text: string, n = 200): string => (chars(text) <= n ? text : firstChars(text, n - 1).trimEnd() + "…");

export const CHAT_MAX = 200;
export const CHAT_TYPING_MAX = 800;
export const QUESTION_MAX = 100;
export const ANSWER_MAX = 35;
export const ANSWERS_MAX = 4;
export const TITLE_MAX = 100;

export const RULE_TEXTS = {
  noQuestion: "Write a question.",
  longQuestion: "Keep the question to 100 characters.",
  fewAnswers: "Add at least two answers.",
  manyAnswers: "Up to 4 answers.",
  longAnswer: "Keep each answer to 35 characters.",
  emptyTitle: "The title can't be empty.",
  longTitle: "Up to 100 characters.",
  anglesInTitle: "YouTube doesn't allow < or > in titles.",
};

// The poll rule's sentence, or null when the question and answers may be sent.
export function pollProblem(question: string, answers: readonly string[]): string | null {
  const q = normalise(question);
  if (q === "") return RULE_TEXTS.noQuestion;
  if (chars(q) > QUESTION_MAX) return RULE_TEXTS.longQuestion;
  const given = answers.map(normalise).filter((a) => a !== "");
  if (given.length < 2) return RULE_TEXTS.fewAnswers;
  if (given.length > ANSWERS_MAX) return RULE_TEXTS.manyAnswers;
  if (given.some((a) => chars(a) > ANSWER_MAX)) return RULE_TEXTS.longAnswer;
  return null;
}

export function titleProblem(title: string): string | null {
  const t = normalise(title);
  if (t === "") return RULE_TEXTS.emptyTitle;
  if (chars(t) > TITLE_MAX) return RULE_TEXTS.longTitle;
  if (/[<>]/.test(t)) return RULE_TEXTS.anglesInTitle;
  return null;
}

// ---- refusals ----------------------------------------------------------------------------------

export const SOMETHING_WRONG = "Something went wrong. Try again.";
export const ERROR_TEXTS: Record<string, string> = {
  not_configured: "YouTube controls aren't available on this Halvetrix server.",
  not_linked: "Connect your YouTube channel through your Halvetrix account to use controls.",
  needs_relink: "Turn on controls: connect your channel again and allow Halvetrix to manage it.",
  not_live: "You're not live, so there's no chat to post in.",
  chat_disabled: "Live chat is turned off for this stream.",
  poll_active: "A poll is already open. End it first.",
  no_poll: "There's no open poll to end.",
  rate_limited: "YouTube asks to slow down. Try again in a few seconds.",
  quota_exhausted: "Today's YouTube allowance is used up.",
  rejected: "YouTube didn't accept that text. Change it and try again.",
  not_found: "That stream isn't on your channel any more.",
  cant_ban_owner: "That's your own channel: it can't be banned from your chat.",
  forbidden: "YouTube didn't allow that on this channel.",
  live_not_enabled: "Live streaming isn't enabled on this YouTube channel yet.",
  google: "YouTube didn't answer properly. Try again in a moment.",
  offline: "Can't reach Halvetrix right now.",
  unauthorized: "Sign in to Halvetrix to use YouTube controls.",
};
export const PROJECT_QUOTA = "Halvetrix's shared YouTube allowance is used up for today.";

export type AllowanceState = "ok" | "needs_relink" | "not_linked" | "not_configured";
const ALLOWANCE_STATES: ReadonlySet<string> = new Set(["ok", "needs_relink", "not_linked", "not_configured"]);
export const isAllowanceState = (v: unknown): v is AllowanceState => typeof v === "string" && ALLOWANCE_STATES.has(v);

export type Refusal = { code: string; message: string; retryAt: number | null; state: AllowanceState | null };
export type Outcome = { ok: true } | { ok: false; refusal: Refusal };

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);

// "in a moment", "in 5 min", "in 1 h 30 min" or "in 4 h": how far the time `at` lies ahead.
export function startsAgainIn(at: string, now: number): string {
  const when = Date.parse(at);
  if (!Number.isFinite(when) || when - now <= 60_000) return "in a moment";
  const n = Math.round((when - now) / 60_000);
  if (n < 60) return `in ${n} min`;
  const h = Math.floor(n / 60), m = n % 60;
  if (m >= 30 && h < 3) return `in ${h} h ${m} min`;
  return `in ${Math.round(n / 60)} h`;
}

export const localRefusal = (message: string): Refusal => ({ code: "error", message, retryAt: null, state: null });

export function refusalOf(thrown: unknown, now: number): Refusal {
  if (!(thrown instanceof ServiceError)) {
    const message = (thrown as { message?: unknown } | null)?.message;
    return localRefusal(typeof message === "string" && message !== "" ? message : typeof thrown === "string" && thrown !== "" ? thrown : SOMETHING_WRONG);
  }
  const code = thrown.status === 0 ? "offline" : thrown.status === 401 ? "unauthorized" : thrown.code;
  const details = obj(thrown.details);
  const state = isAllowanceState(code) ? code : null;
  if (code === "quota_exhausted") {
    const base = details?.scope === "project" ? PROJECT_QUOTA : ERROR_TEXTS.quota_exhausted;
    const resetsAt = typeof details?.resetsAt === "string" ? details.resetsAt : null;
    const at = resetsAt === null ? NaN : Date.parse(resetsAt);
    return {
      code,
      message: resetsAt === null ? base : `${base} It starts again ${startsAgainIn(resetsAt, now)}.`,
      retryAt: Number.isFinite(at) ? at : null,
      state,
    };
  }
  const after = details?.retryAfterSec;
  const retryAt = typeof after === "number" && Number.isFinite(after) && after > 0 ? now + Math.ceil(after) * 1000 : null;
  const message = code === "validation_error" ? thrown.message : ERROR_TEXTS[code] ?? ERROR_TEXTS.google;
  return { code, message, retryAt, state };
}

// ---- the allowance -----------------------------------------------------------------------------

export type Costs = { chat: number; poll: number; endPoll: number; streams: number; videos: number };
export const DEFAULT_COSTS: Costs = { chat: 21, poll: 21, endPoll: 20, streams: 3, videos: 2 };
export const RENAME_COST = 2;
export type Quota = { budget: number; usedToday: number; projectLeft: number; costs: Partial<Costs>; state: AllowanceState; resetsAt: string | null };

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
// The allowance as the service answers it, or null when it isn't one.
export function readQuota(v: unknown): Quota | null {
  const q = obj(v);
  if (q === null || !isAllowanceState(q.state)) return null;
  const c = obj(q.costs) ?? {};
  const costs: Partial<Costs> = {};
  // A cost below 0 or not a number is no cost: the default applies, so nothing looks free.
  for (const k of Object.keys(DEFAULT_COSTS) as (keyof Costs)[]) {
    const v = c[k];
    if (typeof v === "number" && Number.isFinite(v) && v >= 0) costs[k] = v;
  }
  return {
    budget: num(q.budget), usedToday: num(q.usedToday),
    projectLeft: typeof q.projectLeft === "number" && Number.isFinite(q.projectLeft) ? q.projectLeft : Infinity,
    costs, state: q.state, resetsAt: typeof q.resetsAt === "string" ? q.resetsAt : null,
  };
}

export const costOf = (q: Quota | null, act: keyof Costs): number => q?.costs[act] ?? DEFAULT_COSTS[act];
export const unitsLeft = (q: Quota): number => Math.max(0, Math.min(q.budget - q.usedToday, q.projectLeft));
export const affordable = (q: Quota | null, cost: number): boolean => q !== null && q.state === "ok" && unitsLeft(q) >= cost;
export function tone(q: Quota): "bad" | "warn" | "good" {
  const left = unitsLeft(q);
  if (left < costOf(q, "chat")) return "bad";
  if (left < 0.2 * q.budget) return "warn";
  return "good";
}

// ---- the store ---------------------------------------------------------------------------------

export const YT_CONTROLS_KEY = "hx.ytcontrols";
const YT_CONTROLS_VERSION = 1;
export const QUOTA_STALE_MS = 30_000;
export const BUSY_TEXTS = {
  chat: "Still sending the last one.",
  poll: "Still starting the poll.",
  endPoll: "Still ending the poll.",
  edit: "Still saving.",
};

export type Broadcast = {
  id: string; title: string; description?: string; status: string; lifeCycle?: string; privacy: string;
  scheduledStart?: string | null; actualStart?: string | null; actualEnd?: string | null; thumbnail?: string | null; liveChatId?: string | null;
  [key: string]: unknown;
};
export type Upload = { id: string; title: string; publishedAt?: string | null; privacy: string; thumbnail?: string | null; [key: string]: unknown };
export type Poll = { id: string; question: string; options: string[] };
export type PollResult = { id: string; question: string; options: { text: string; votes: number | null }[] };
export type StreamLists = { live: Broadcast[]; upcoming: Broadcast[]; recent: Broadcast[] };
export type Source = "api" | "public";
export type ControlsState = "signed_out" | AllowanceState | "loading" | "unknown";

export type YtControlsState = {
  quota: Quota | null;
  quotaError: Refusal | null;
  quotaAt: number;
  // The allowance state carried by the last refusal that named one.
  refusedState: AllowanceState | null;
  streams: StreamLists | null;
  streamsError: Refusal | null;
  streamsLoading: boolean;
  streamsAt: number;
  streamsSource: Source;
  videos: Upload[] | null;
  videosError: Refusal | null;
  videosLoading: boolean;
  videosAt: number;
  videosSource: Source;
  poll: Poll | null;
  pollResult: PollResult | null;
  busy: { chat: boolean; poll: boolean; endPoll: boolean; edit: string | null };
};

// The public channel page's streams, as the live store keeps them.
export type PublicStreams = { refresh: () => Promise<void>; looked: () => boolean; streams: () => unknown[]; error: () => string | null };

export type YtControlsDeps = {
  service: Pick<ServiceClient, "request">;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  now: () => number;
  signedIn: () => boolean;
  publicStreams?: PublicStreams;
};

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const strOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);

// The fields of a broadcast that the pages read, each a text (the times and links also null).
const BROADCAST_TEXTS = ["title", "description", "status", "lifeCycle", "privacy"] as const;
const BROADCAST_NULLABLE = ["scheduledStart", "actualStart", "actualEnd", "thumbnail", "liveChatId"] as const;
// The answered fields of a broadcast, without those of the wrong type; null without an id.
function broadcastFields(v: unknown): (Partial<Broadcast> & { id: string }) | null {
  const b = obj(v);
  if (b === null || typeof b.id !== "string" || b.id === "") return null;
  const out: Partial<Broadcast> & { id: string } = { id: b.id };
  for (const k of BROADCAST_TEXTS) if (typeof b[k] === "string") out[k] = b[k] as string;
  for (const k of BROADCAST_NULLABLE) if (typeof b[k] === "string" || b[k] === null) out[k] = b[k] as string | null;
  return out;
}
export function readBroadcast(v: unknown): Broadcast | null {
  const b = broadcastFields(v);
  return b === null ? null : { ...b, title: b.title ?? "", status: b.status ?? "", privacy: b.privacy || "public" };
}
export const broadcasts = (v: unknown): Broadcast[] => (Array.isArray(v) ? v.map(readBroadcast).filter((b): b is Broadcast => b !== null) : []);
function readUpload(v: unknown): Upload | null {
  const u = obj(v);
  if (u === null || typeof u.id !== "string" || u.id === "") return null;
  return { id: u.id, title: str(u.title), privacy: str(u.privacy) || "public", publishedAt: strOrNull(u.publishedAt), thumbnail: strOrNull(u.thumbnail) };
}
// An open poll; `withoutId` also takes one the service didn't name (id ""), ended with {}.
export function readPoll(v: unknown, withoutId = false): Poll | null {
  const p = obj(v);
  if (p === null || typeof p.id !== "string" || (p.id === "" && !withoutId)) return null;
  const options = Array.isArray(p.options) ? p.options.map((o) => (typeof o === "string" ? o : str(obj(o)?.text))) : [];
  return { id: p.id, question: str(p.question), options };
}
// The poll a started poll's answer tells of, filled in from what was sent where the answer is
// silent: an answer without a poll still means the poll is open in chat, so it stays shown and
// "End poll" ends the open poll (an id of "" sends {}).
export function answeredPoll(answer: unknown, question: string, options: readonly string[]): Poll {
  const p = readPoll(answer);
  return { id: p?.id ?? "", question: p?.question || question, options: p !== null && p.options.length > 0 ? p.options : [...options] };
}
export function readPollResult(v: unknown): PollResult | null {
  const p = obj(v);
  if (p === null) return null;
  const options = Array.isArray(p.options)
    ? p.options.map((o) => {
      const e = obj(o);
      const votes = e?.votes;
      return { text: typeof o === "string" ? o : str(e?.text), votes: typeof votes === "number" && Number.isFinite(votes) ? votes : null };
    })
    : [];
  return { id: str(p.id), question: str(p.question), options };
}

const idleBusy = () => ({ chat: false, poll: false, endPoll: false, edit: null });
export function emptyControls(poll: Poll | null = null): YtControlsState {
  return {
    quota: null, quotaError: null, quotaAt: 0, refusedState: null,
    streams: null, streamsError: null, streamsLoading: false, streamsAt: 0, streamsSource: "api",
    videos: null, videosError: null, videosLoading: false, videosAt: 0, videosSource: "api",
    poll, pollResult: null, busy: idleBusy(),
  };
}

// The controls state the pages show. "loading" until the first allowance read has answered.
export function controlsState(s: YtControlsState, signedIn: boolean): ControlsState {
  if (!signedIn) return "signed_out";
  if (s.quota !== null) return s.quota.state;
  if (s.refusedState !== null) return s.refusedState;
  return s.quotaError === null ? "loading" : "unknown";
}

export type YtControls = {
  get: () => YtControlsState;
  onChange: (listener: () => void) => () => void;
  signedIn: () => boolean;
  state: () => ControlsState;
  refreshQuota: () => Promise<void>;
  refreshQuotaIfStale: () => Promise<void>;
  loadStreams: (force?: boolean) => Promise<void>;
  loadVideos: (force?: boolean) => Promise<void>;
  sendChat: (text: string, broadcastId?: string) => Promise<Outcome>;
  relayChat: (text: string) => Promise<void>;
  createPoll: (question: string, answers: readonly string[]) => Promise<Outcome>;
  endPoll: () => Promise<Outcome>;
  editBroadcast: (id: string, changes: { title: string; description?: string }) => Promise<Outcome>;
  dismissPollResult: () => void;
  reset: () => void;
  // For the plugins' calls: a request whose answered allowance is stored (a failure throws the
  // service's error), and the shared state they change.
  request: (method: "GET" | "POST" | "PATCH" | "DELETE", path: string, body?: unknown) => Promise<Obj>;
  rememberPoll: (poll: Poll | null, result?: PollResult | null) => void;
  rememberStreams: (live: Broadcast[], upcoming: Broadcast[]) => void;
  mergeBroadcast: (answered: unknown) => void;
  // Runs a change of one broadcast, one at a time; null when another is being saved.
  saving: <T>(id: string, run: () => Promise<T>) => Promise<T> | null;
};

export function createYtControls(deps: YtControlsDeps): YtControls {
  const listeners = new Set<() => void>();
  const readStored = (): Poll | null => {
    try {
      const raw = obj(JSON.parse(deps.storage?.getItem(YT_CONTROLS_KEY) ?? "null"));
      // {state: {poll}, version}; an older page kept {openPoll}.
      return readPoll(obj(raw?.state)?.poll ?? raw?.openPoll, true);
    } catch {
      return null;
    }
  };
  let s = emptyControls(readStored());
  const set = (patch: Partial<YtControlsState>) => {
    const before = s.poll;
    s = { ...s, ...patch };
    if (s.poll !== before) {
      try {
        if (s.poll === null) deps.storage?.removeItem(YT_CONTROLS_KEY);
        else deps.storage?.setItem(YT_CONTROLS_KEY, JSON.stringify({ state: { poll: s.poll }, version: YT_CONTROLS_VERSION }));
      } catch {
        // A full or refused store keeps the poll for this session only.
      }
    }
    for (const l of [...listeners]) l();
  };
  const busy = (patch: Partial<YtControlsState["busy"]>) => set({ busy: { ...s.busy, ...patch } });
  // A store that was reset while a request ran takes none of its answer.
  let generation = 0;

  const storeQuota = (answer: Obj) => {
    const q = readQuota(answer.quota);
    if (q !== null) set({ quota: q });
  };
  const request = async (method: "GET" | "POST" | "PATCH" | "DELETE", path: string, body?: unknown): Promise<Obj> => {
    const g = generation;
    const answer = obj(await deps.service.request(method, path, body)) ?? {};
    if (g === generation) storeQuota(answer);
    return answer;
  };

  let reading: Promise<void> | null = null;
  // A refusal that names an allowance state sets it; "quota_exhausted" reads the allowance again.
  const refused = (thrown: unknown, readAgain = true): Refusal => {
    const r = refusalOf(thrown, deps.now());
    if (r.state !== null) set({ refusedState: r.state, ...(s.quota !== null ? { quota: { ...s.quota, state: r.state } } : {}) });
    if (r.code === "quota_exhausted" && readAgain) void refreshQuota();
    return r;
  };

  function refreshQuota(): Promise<void> {
    if (reading !== null) return reading;
    const run: Promise<void> = (async () => {
      const g = generation;
      if (!deps.signedIn()) {
        set({ quota: null, quotaError: null, quotaAt: deps.now() });
        return;
      }
      set({ quotaAt: deps.now() });
      try {
        const answer = obj(await deps.service.request("GET", ytPaths.quota())) ?? {};
        if (g !== generation) return;
        const q = readQuota(answer.quota ?? answer);
        if (q === null) set({ quotaError: localRefusal(ERROR_TEXTS.google) });
        else set({ quota: q, quotaError: null, refusedState: null });
      } catch (thrown) {
        // The allowance read itself is never asked again for a used-up allowance.
        if (g === generation) set({ quotaError: refused(thrown, false) });
      }
    })().finally(() => {
      // A read from before a reset leaves the read that followed it in place.
      if (reading === run) reading = null;
    });
    reading = run;
    return run;
  }

  const refreshQuotaIfStale = () => (s.quotaAt === 0 || deps.now() - s.quotaAt >= QUOTA_STALE_MS ? refreshQuota() : Promise.resolve());

  const publicPath = async (force: boolean): Promise<void> => {
    const pub = deps.publicStreams;
    if (pub === undefined) throw new Error(SOMETHING_WRONG);
    if (force || !pub.looked()) await pub.refresh();
    const problem = pub.error();
    if (problem !== null) throw new Error(problem);
    const live: Broadcast[] = [], upcoming: Broadcast[] = [];
    for (const raw of pub.streams()) {
      const x = obj(raw);
      const id = x?.videoId;
      if (typeof id !== "string" || id === "") continue;
      const status = x?.status === "live" ? "live" : x?.status === "upcoming" ? "upcoming" : null;
      if (status === null) continue;
      const b: Broadcast = { id, title: str(x?.title) || "Untitled stream", status, privacy: "public", thumbnail: strOrNull(x?.thumbnail) };
      (status === "live" ? live : upcoming).push(b);
    }
    set({ streams: { live, upcoming, recent: [] }, streamsSource: "public", streamsError: null, streamsAt: deps.now() });
  };
  const FALLBACK = new Set(["quota_exhausted", "rate_limited", "needs_relink", "not_configured"]);

  async function loadStreams(force = false): Promise<void> {
    if (s.streamsLoading || !deps.signedIn()) return;
    const g = generation;
    set({ streamsLoading: true });
    try {
      if (s.quota !== null && !affordable(s.quota, costOf(s.quota, "streams"))) {
        await publicPath(force);
        return;
      }
      try {
        const answer = await request("GET", ytPaths.broadcasts(force));
        if (g !== generation) return;
        set({ streams: { live: broadcasts(answer.live), upcoming: broadcasts(answer.upcoming), recent: broadcasts(answer.recent) }, streamsSource: "api", streamsError: null, streamsAt: deps.now() });
      } catch (thrown) {
        if (g !== generation) return;
        const r = refused(thrown);
        if (!FALLBACK.has(r.code)) {
          set({ streamsError: r, streamsAt: deps.now() });
          return;
        }
        try {
          await publicPath(force);
        } catch {
          if (g === generation) set({ streamsError: r, streamsAt: deps.now() });
        }
      }
    } catch (thrown) {
      if (g === generation) set({ streamsError: refusalOf(thrown, deps.now()), streamsAt: deps.now() });
    } finally {
      if (g === generation) set({ streamsLoading: false });
    }
  }

  async function loadVideos(force = false): Promise<void> {
    if (s.videosLoading || !deps.signedIn()) return;
    const g = generation;
    set({ videosLoading: true });
    try {
      const publicSource = s.quota !== null && !affordable(s.quota, costOf(s.quota, "videos"));
      const answer = await request("GET", ytPaths.videos({ force, publicSource }));
      if (g !== generation) return;
      const list = Array.isArray(answer.videos) ? answer.videos.map(readUpload).filter((u): u is Upload => u !== null) : [];
      set({ videos: list, videosSource: answer.source === "public" ? "public" : "api", videosError: null, videosAt: deps.now() });
    } catch (thrown) {
      if (g === generation) set({ videosError: refused(thrown), videosAt: deps.now() });
    } finally {
      if (g === generation) set({ videosLoading: false });
    }
  }

  const post = async (text: string, broadcastId?: string) =>
    request("POST", ytPaths.chat(), broadcastId ? { text, broadcastId } : { text });

  async function sendChat(text: string, broadcastId?: string): Promise<Outcome> {
    if (s.busy.chat) return { ok: false, refusal: localRefusal(BUSY_TEXTS.chat) };
    const t = normalise(text);
    if (t === "" || chars(t) > CHAT_MAX) return { ok: false, refusal: localRefusal(SOMETHING_WRONG) };
    busy({ chat: true });
    try {
      await post(t, broadcastId);
      return { ok: true };
    } catch (thrown) {
      return { ok: false, refusal: refused(thrown) };
    } finally {
      busy({ chat: false });
    }
  }

  // For the chat actions: posts without a broadcast id and raises the refusal.
  async function relayChat(text: string): Promise<void> {
    try {
      await post(shorten(normalise(text), CHAT_MAX));
    } catch (thrown) {
      throw refused(thrown);
    }
  }

  async function createPoll(question: string, answers: readonly string[]): Promise<Outcome> {
    if (s.busy.poll) return { ok: false, refusal: localRefusal(BUSY_TEXTS.poll) };
    const problem = pollProblem(question, answers);
    if (problem !== null) return { ok: false, refusal: localRefusal(problem) };
    busy({ poll: true });
    const g = generation;
    const sent = { question: normalise(question), options: answers.map(normalise).filter((a) => a !== "") };
    try {
      const answer = await request("POST", ytPaths.polls(), sent);
      if (g === generation) set({ poll: answeredPoll(answer.poll, sent.question, sent.options), pollResult: null });
      return { ok: true };
    } catch (thrown) {
      return { ok: false, refusal: refused(thrown) };
    } finally {
      busy({ poll: false });
    }
  }

  async function endPoll(): Promise<Outcome> {
    if (s.busy.endPoll) return { ok: false, refusal: localRefusal(BUSY_TEXTS.endPoll) };
    busy({ endPoll: true });
    const g = generation;
    try {
      const answer = await request("POST", ytPaths.endPoll(), s.poll === null || s.poll.id === "" ? {} : { id: s.poll.id });
      if (g === generation) set({ poll: null, pollResult: readPollResult(answer.poll) });
      return { ok: true };
    } catch (thrown) {
      const r = refused(thrown);
      if (g === generation && (r.code === "no_poll" || r.code === "not_live")) set({ poll: null });
      return { ok: false, refusal: r };
    } finally {
      busy({ endPoll: false });
    }
  }

  // Only the answered fields of the right type replace the listed ones.
  const mergeBroadcast = (answered: unknown) => {
    const b = broadcastFields(answered);
    if (s.streams === null || b === null) return;
    const swap = (list: Broadcast[]) => list.map((x) => (x.id === b.id ? { ...x, ...b } : x));
    set({ streams: { live: swap(s.streams.live), upcoming: swap(s.streams.upcoming), recent: swap(s.streams.recent) } });
  };

  function saving<T>(id: string, run: () => Promise<T>): Promise<T> | null {
    if (s.busy.edit !== null) return null;
    busy({ edit: id });
    return run().finally(() => busy({ edit: null }));
  }

  async function editBroadcast(id: string, changes: { title: string; description?: string }): Promise<Outcome> {
    const path = ytPaths.broadcast(id);
    if (path === null) return { ok: false, refusal: localRefusal(SOMETHING_WRONG) };
    const problem = titleProblem(changes.title);
    if (problem !== null) return { ok: false, refusal: localRefusal(problem) };
    const body = changes.description === undefined ? { title: normalise(changes.title) } : { title: normalise(changes.title), description: changes.description };
    const g = generation;
    const run = saving(id, async (): Promise<Outcome> => {
      try {
        const answer = await request("PATCH", path, body);
        // Only the fields the answer gives replace the listed ones.
        if (obj(answer.broadcast)?.id === id && g === generation) mergeBroadcast(answer.broadcast);
        return { ok: true };
      } catch (thrown) {
        return { ok: false, refusal: refused(thrown) };
      }
    });
    return run ?? { ok: false, refusal: localRefusal(BUSY_TEXTS.edit) };
  }

  return {
    get: () => s,
    onChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    signedIn: deps.signedIn,
    state: () => controlsState(s, deps.signedIn()),
    refreshQuota,
    refreshQuotaIfStale,
    loadStreams,
    loadVideos,
    sendChat,
    relayChat,
    createPoll,
    endPoll,
    editBroadcast,
    dismissPollResult: () => set({ pollResult: null }),
    reset: () => {
      generation++;
      reading = null;
      set(emptyControls());
    },
    request,
    rememberPoll: (poll, result) => set(result === undefined ? { poll } : { poll, pollResult: result }),
    rememberStreams: (live, upcoming) => set({ streams: { live, upcoming, recent: s.streams?.recent ?? [] } }),
    mergeBroadcast,
    saving,
  };
}

// Keeps the store current while controls are shown: reset when signed out, read on sign-in and
// on focus when stale, read again when the linked channel changes.
export function startYtRefreshing(c: YtControls, hooks: {
  onAuth: (listener: () => void) => () => void;
  linkKey: () => unknown;
  onFocus: (listener: () => void) => () => void;
}): () => void {
  let signedIn = c.signedIn();
  let link = hooks.linkKey();
  if (signedIn) void c.refreshQuotaIfStale();
  else c.reset();
  const endAuth = hooks.onAuth(() => {
    const now = c.signedIn();
    const key = hooks.linkKey();
    if (now !== signedIn) {
      signedIn = now;
      link = key;
      if (now) void c.refreshQuotaIfStale();
      else c.reset();
    } else if (now && key !== link) {
      link = key;
      void c.refreshQuota();
    }
  });
  const endFocus = hooks.onFocus(() => {
    if (c.signedIn()) void c.refreshQuotaIfStale();
  });
  return () => {
    endAuth();
    endFocus();
  };
}

export function useYtControls(c: YtControls): YtControlsState {
  return useSyncExternalStore(c.onChange, c.get);
}
