// The plugins' YouTube calls ("youtube.*" app calls): each one asks the maker's service under
// /api/v1/youtube through the request bridge and answers the plugin with the service's record, or
// with one sentence made from the service's error. The YouTube-controls state they share (the
// open poll, the last poll result, the streams, the allowance, one change at a time) lives here;
// of it only the open poll is kept, under "hx.ytcontrols".
import { ServiceError, type ServiceClient } from "../native/service";
import { text, type AppCalls } from "./appCalls";

export const YT_CONTROLS_KEY = "hx.ytcontrols";
export const STILL_SAVING = "Still saving.";
export const NO_STREAM_TO_CHANGE = "There's no live or scheduled stream to change.";
export const NOT_LIVE_NOW = "You're not live right now.";
export const SOMETHING_WRONG = "Something went wrong. Try again.";

const ERROR_TEXTS: Record<string, string> = {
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
const PROJECT_QUOTA = "Halvetrix's shared YouTube allowance is used up for today.";

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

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

// The one sentence a plugin gets for a failed YouTube call.
export function youtubeErrorText(thrown: unknown, now: number): string {
  if (!(thrown instanceof ServiceError)) {
    const message = (thrown as { message?: unknown } | null)?.message;
    return typeof message === "string" && message !== "" ? message : typeof thrown === "string" && thrown !== "" ? thrown : SOMETHING_WRONG;
  }
  if (thrown.code === "not_found" && thrown.message !== "") return thrown.message;
  const code = thrown.status === 0 ? "offline" : thrown.status === 401 ? "unauthorized" : thrown.code;
  if (code === "validation_error") return thrown.message;
  if (code === "quota_exhausted") {
    const details = obj(thrown.details);
    const base = details?.scope === "project" ? PROJECT_QUOTA : ERROR_TEXTS.quota_exhausted;
    return typeof details?.resetsAt === "string" ? `${base} It starts again ${startsAgainIn(details.resetsAt, now)}.` : base;
  }
  return ERROR_TEXTS[code] ?? ERROR_TEXTS.google;
}

export type Broadcast = Obj & { id: string };
export type YoutubeControls = {
  openPoll: () => Obj | null;
  lastResult: () => Obj | null;
  quota: () => Obj | null;
  streams: () => { live: Broadcast[]; upcoming: Broadcast[] };
  onChange: (listener: () => void) => () => void;
};

export type YoutubeDeps = {
  service: Pick<ServiceClient, "request">;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  now: () => number;
};

const broadcasts = (v: unknown): Broadcast[] =>
  Array.isArray(v) ? v.filter((b): b is Broadcast => typeof obj(b)?.id === "string") : [];
const enc = encodeURIComponent;
// An id as one segment of a path. "." and ".." (also percent-encoded) would be read as steps
// up the path, to another address of the service, so they are refused with the plugin's sentence.
const DOT_SEGMENT = /^(\.|%2e){1,2}$/i;
export const NO_MESSAGE_ID = "that message has no id YouTube knows";
export const NO_BAN_ID = "youtube.unban(ban): give what youtube.ban or youtube.timeout answered";
const segment = (id: string, refusal: string): string => {
  if (id === "" || DOT_SEGMENT.test(id)) throw new Error(refusal);
  return enc(id);
};

// Registers the YouTube kinds on the dispatcher; answers the state they share.
export function registerYoutubeCalls(calls: Pick<AppCalls, "register">, deps: YoutubeDeps): YoutubeControls {
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const l of listeners) l();
  };
  const readStored = (): Obj | null => {
    try {
      return obj(obj(JSON.parse(deps.storage?.getItem(YT_CONTROLS_KEY) ?? "null"))?.openPoll);
    } catch {
      return null;
    }
  };
  let openPoll: Obj | null = readStored();
  let lastResult: Obj | null = null;
  let quota: Obj | null = null;
  let streams = { live: [] as Broadcast[], upcoming: [] as Broadcast[] };
  let saving = false;

  const setOpenPoll = (poll: Obj | null) => {
    openPoll = poll;
    try {
      if (poll === null) deps.storage?.removeItem(YT_CONTROLS_KEY);
      else deps.storage?.setItem(YT_CONTROLS_KEY, JSON.stringify({ openPoll: poll }));
    } catch {
      // A full or refused store keeps the poll for this session only.
    }
    changed();
  };
  // Every answer that carries the allowance refreshes its display.
  const call = async (method: "GET" | "POST" | "PATCH" | "DELETE", path: string, body?: unknown): Promise<Obj> => {
    const answer = obj(await deps.service.request(method, `/api/v1/youtube${path}`, body)) ?? {};
    const q = obj(answer.quota);
    if (q !== null) {
      quota = q;
      changed();
    }
    return answer;
  };
  const guarded = (run: (args: Obj) => Promise<unknown>) => async (args: Obj) => {
    try {
      return await run(args);
    } catch (thrown) {
      throw new Error(youtubeErrorText(thrown, deps.now()));
    }
  };
  const findStream = async (liveOnly: boolean): Promise<Broadcast> => {
    const answer = await call("GET", "/broadcasts");
    const live = broadcasts(answer.live), upcoming = broadcasts(answer.upcoming);
    streams = { live, upcoming };
    changed();
    const found = live[0] ?? (liveOnly ? undefined : upcoming[0]);
    if (found === undefined) throw new Error(liveOnly ? NOT_LIVE_NOW : NO_STREAM_TO_CHANGE);
    return found;
  };
  const merge = (b: Broadcast) => {
    const swap = (list: Broadcast[]) => list.map((x) => (x.id === b.id ? { ...x, ...b } : x));
    streams = { live: swap(streams.live), upcoming: swap(streams.upcoming) };
    changed();
  };

  calls.register("youtube.send_chat", guarded(async (a) => {
    const answer = await call("POST", "/chat", { text: text(a.text, 200) });
    return { id: obj(answer.message)?.id ?? answer.id ?? null };
  }));
  calls.register("youtube.poll", guarded(async (a) => {
    const options = Array.isArray(a.options) ? a.options.map((o) => text(o, 35)) : [];
    const answer = await call("POST", "/polls", { question: text(a.question, 100), options });
    const poll = obj(answer.poll) ?? {};
    setOpenPoll(poll);
    lastResult = null;
    return { id: poll.id ?? null, question: poll.question ?? null, options: poll.options ?? null };
  }));
  calls.register("youtube.end_poll", guarded(async (a) => {
    const id = text(a.id, 200) || (typeof openPoll?.id === "string" ? openPoll.id : "");
    try {
      const answer = await call("POST", "/polls/end", id === "" ? {} : { id });
      setOpenPoll(null);
      lastResult = obj(answer.poll);
      changed();
      return answer.poll ?? null;
    } catch (thrown) {
      if (thrown instanceof ServiceError && (thrown.code === "no_poll" || thrown.code === "not_live")) setOpenPoll(null);
      throw thrown;
    }
  }));
  calls.register("youtube.delete_message", guarded(async (a) => {
    const id = text(a.id, 300), author = text(a.author, 40);
    const query = author !== "" && !id.startsWith("LCC.") ? `?author=${enc(author)}&text=${enc(text(a.text, 500))}` : "";
    await call("DELETE", `/chat/${segment(id, NO_MESSAGE_ID)}${query}`);
    return true;
  }));
  calls.register("youtube.ban", guarded(async (a) => {
    const seconds = typeof a.seconds === "number" && Number.isFinite(a.seconds) ? { seconds: a.seconds } : {};
    const answer = await call("POST", "/bans", { channelId: text(a.channelId, 40), ...seconds });
    return answer.ban ?? null;
  }));
  calls.register("youtube.unban", guarded(async (a) => {
    await call("DELETE", `/bans/${segment(text(a.id, 200), NO_BAN_ID)}`);
    return true;
  }));
  calls.register("youtube.edit", guarded(async (a) => {
    if (saving) throw new Error(STILL_SAVING);
    saving = true;
    try {
      const stream = await findStream(false);
      const change = {
        ...(typeof a.title === "string" ? { title: text(a.title, 100) } : {}),
        ...(typeof a.description === "string" ? { description: text(a.description, 5000) } : {}),
      };
      const answer = await call("PATCH", `/broadcasts/${enc(stream.id)}`, change);
      const updated = obj(answer.broadcast);
      if (updated !== null && typeof updated.id === "string") merge(updated as Broadcast);
      return true;
    } finally {
      saving = false;
    }
  }));
  calls.register("youtube.health", guarded(async () => (await call("GET", "/health")).streams ?? []));
  calls.register("youtube.stats", guarded(async (a) => {
    const given = text(a.video, 11);
    const video = VIDEO_ID.test(given) ? given : (await findStream(true)).id;
    return (await call("GET", `/stats?video=${enc(video)}`)).stats ?? null;
  }));
  calls.register("youtube.quota", guarded(async () => {
    const answer = await call("GET", "/quota");
    const q = obj(answer.quota) ?? answer;
    return { state: q.state ?? null, usedToday: q.usedToday ?? null, budget: q.budget ?? null, resetsAt: q.resetsAt ?? null };
  }));

  return {
    openPoll: () => openPoll,
    lastResult: () => lastResult,
    quota: () => quota,
    streams: () => streams,
    onChange: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
