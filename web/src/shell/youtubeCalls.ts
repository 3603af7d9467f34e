// The plugins' YouTube calls ("youtube.*" app calls): each one asks the maker's service under
// /api/v1/youtube through the request bridge and answers the plugin with the service's record, or
// with one sentence made from the service's error. They act through the page's YouTube controls store
// (web/src/live/ytControls.ts), so the open poll, the last result, the streams, the allowance and
// the one change at a time are those the Dashboard shows.
import { ServiceError, type ServiceClient } from "../native/service";
import {
  answeredPoll, broadcasts, BUSY_TEXTS, createYtControls, readPollResult, refusalOf, SOMETHING_WRONG, startsAgainIn, ytPaths, YT_CONTROLS_KEY,
  type Broadcast, type YtControls,
} from "../live/ytControls";
import { text, type AppCalls } from "./appCalls";

export { SOMETHING_WRONG, startsAgainIn, YT_CONTROLS_KEY };
export const STILL_SAVING = BUSY_TEXTS.edit;
export const NO_STREAM_TO_CHANGE = "There's no live or scheduled stream to change.";
export const NOT_LIVE_NOW = "You're not live right now.";

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;

// The one sentence a plugin gets for a failed YouTube call: the controls' refusal, except that a
// "not_found" with a message of the service's own gives that message.
export function youtubeErrorText(thrown: unknown, now: number): string {
  if (thrown instanceof ServiceError && thrown.status !== 0 && thrown.code === "not_found" && thrown.message !== "") return thrown.message;
  return refusalOf(thrown, now).message;
}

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
  // The page's controls store, shared with the Dashboard; made from the deps above when absent.
  controls?: YtControls;
};

export const NO_MESSAGE_ID = "that message has no id YouTube knows";
export const NO_BAN_ID = "youtube.unban(ban): give what youtube.ban or youtube.timeout answered";
const orRefuse = (path: string | null, refusal: string): string => {
  if (path === null) throw new Error(refusal);
  return path;
};

// Registers the YouTube kinds on the dispatcher; answers the state they share.
export function registerYoutubeCalls(calls: Pick<AppCalls, "register">, deps: YoutubeDeps): YoutubeControls {
  const c = deps.controls ?? createYtControls({ service: deps.service, storage: deps.storage, now: deps.now, signedIn: () => true });
  const call = c.request;
  // The last ended poll as the service answered it.
  let lastResult: Obj | null = null;
  const guarded = (run: (args: Obj) => Promise<unknown>) => async (args: Obj) => {
    try {
      return await run(args);
    } catch (thrown) {
      throw new Error(youtubeErrorText(thrown, deps.now()));
    }
  };
  const findStream = async (liveOnly: boolean): Promise<Broadcast> => {
    const answer = await call("GET", ytPaths.broadcasts());
    const live = broadcasts(answer.live), upcoming = broadcasts(answer.upcoming);
    c.rememberStreams(live, upcoming);
    const found = live[0] ?? (liveOnly ? undefined : upcoming[0]);
    if (found === undefined) throw new Error(liveOnly ? NOT_LIVE_NOW : NO_STREAM_TO_CHANGE);
    return found;
  };

  calls.register("youtube.send_chat", guarded(async (a) => {
    const answer = await call("POST", ytPaths.chat(), { text: text(a.text, 200) });
    return { id: obj(answer.message)?.id ?? answer.id ?? null };
  }));
  calls.register("youtube.poll", guarded(async (a) => {
    const options = Array.isArray(a.options) ? a.options.map((o) => text(o, 35)) : [];
    const question = text(a.question, 100);
    const answer = await call("POST", ytPaths.polls(), { question, options });
    const poll = obj(answer.poll) ?? {};
    c.rememberPoll(answeredPoll(poll, question, options), null);
    return { id: poll.id ?? null, question: poll.question ?? null, options: poll.options ?? null };
  }));
  calls.register("youtube.end_poll", guarded(async (a) => {
    const id = text(a.id, 200) || (c.get().poll?.id ?? "");
    try {
      const answer = await call("POST", ytPaths.endPoll(), id === "" ? {} : { id });
      c.rememberPoll(null, readPollResult(answer.poll));
      lastResult = obj(answer.poll);
      return answer.poll ?? null;
    } catch (thrown) {
      if (thrown instanceof ServiceError && (thrown.code === "no_poll" || thrown.code === "not_live")) c.rememberPoll(null);
      throw thrown;
    }
  }));
  calls.register("youtube.delete_message", guarded(async (a) => {
    const id = text(a.id, 300);
    await call("DELETE", orRefuse(ytPaths.chatLine(id, text(a.author, 40), text(a.text, 500)), NO_MESSAGE_ID));
    return true;
  }));
  calls.register("youtube.ban", guarded(async (a) => {
    const seconds = typeof a.seconds === "number" && Number.isFinite(a.seconds) ? { seconds: a.seconds } : {};
    const answer = await call("POST", ytPaths.bans(), { channelId: text(a.channelId, 40), ...seconds });
    return answer.ban ?? null;
  }));
  calls.register("youtube.unban", guarded(async (a) => {
    await call("DELETE", orRefuse(ytPaths.unban(text(a.id, 200)), NO_BAN_ID));
    return true;
  }));
  calls.register("youtube.edit", guarded(async (a) => {
    // One change at a time, shared with the Dashboard's renaming.
    const run = c.saving("", async () => {
      const stream = await findStream(false);
      const change = {
        ...(typeof a.title === "string" ? { title: text(a.title, 100) } : {}),
        ...(typeof a.description === "string" ? { description: text(a.description, 5000) } : {}),
      };
      const answer = await call("PATCH", orRefuse(ytPaths.broadcast(stream.id), NO_STREAM_TO_CHANGE), change);
      c.mergeBroadcast(answer.broadcast);
      return true;
    });
    if (run === null) throw new Error(STILL_SAVING);
    return run;
  }));
  calls.register("youtube.health", guarded(async () => (await call("GET", ytPaths.health())).streams ?? []));
  calls.register("youtube.stats", guarded(async (a) => {
    const given = text(a.video, 11);
    const video = VIDEO_ID.test(given) ? given : (await findStream(true)).id;
    return (await call("GET", ytPaths.stats(video))).stats ?? null;
  }));
  calls.register("youtube.quota", guarded(async () => {
    const answer = await call("GET", ytPaths.quota());
    const q = obj(answer.quota) ?? answer;
    return { state: q.state ?? null, usedToday: q.usedToday ?? null, budget: q.budget ?? null, resetsAt: q.resetsAt ?? null };
  }));

  return {
    openPoll: () => c.get().poll,
    lastResult: () => (c.get().pollResult === null ? null : lastResult),
    quota: () => c.get().quota,
    streams: () => {
      const st = c.get().streams;
      return { live: st?.live ?? [], upcoming: st?.upcoming ?? [] };
    },
    onChange: c.onChange,
  };
}
