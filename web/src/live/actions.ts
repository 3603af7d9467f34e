// What the live store does: its commands (watching, adding, removing, the channel), the event
// wiring that keeps it current in every window, the chat lines it copies into the event feed, and
// the live driver that the main window's page shell runs.
import { nativeApi } from "../native";
import type { ChatMessage, LiveChatBatch, LiveSnapshot, LiveState } from "../native/records";
import { pushFeedEvents, type FeedEvent, type FeedRole } from "../shell/eventFeed";
import { getPreview, onPreviewChange } from "../shell/preview";
import { plainText } from "./chatView";
import { devLinkActions, devLinks, onDevLinksChange } from "./devLinks";
import {
  getLive, idleState, liveStrings, MAX_STREAMS, onLiveChange, reduceBatch, reduceSnapshot, reduceState, setLive, SIMULATOR_ID,
  type ChannelRecord, type LiveStoreState,
} from "./store";
import { playSampleStream, realTimers, SAMPLE_VIDEO_ID, type SampleTimers } from "./sampleStream";

export type LiveApi = {
  liveStart(input: string): Promise<unknown>;
  liveAdd(input: string): Promise<unknown>;
  liveRemove(videoId: string): Promise<unknown>;
  liveStop(): Promise<unknown>;
  liveSnapshot(): Promise<unknown>;
  liveChannel(input: string): Promise<unknown>;
  chatPopoutIsOpen(): Promise<unknown>;
  onLiveState(handler: (s: LiveState) => void): Promise<() => void>;
  onLiveChat(handler: (b: LiveChatBatch) => void): Promise<() => void>;
  onChatPopoutChanged(handler: (open: boolean) => void): Promise<() => void>;
};

let api: LiveApi = nativeApi;
let now: () => number = () => Date.now();
// For tests: the commands and the clock the store uses.
export function useLiveApi(next: LiveApi, clock: () => number = () => Date.now()): void {
  api = next;
  now = clock;
}

const update = (change: (s: LiveStoreState) => LiveStoreState) => setLive(change(getLive()));
const sentence = (error: unknown): string | null => (typeof error === "string" && error.trim() !== "" ? error : null);
const isState = (v: unknown): v is LiveState => typeof v === "object" && v !== null && typeof (v as LiveState).phase === "string";

export const applyState = (s: LiveState) => update((st) => reduceState(st, s));
export const applyBatch = (b: LiveChatBatch) => update((st) => reduceBatch(st, b, now()));
export const applySnapshot = (snap: LiveSnapshot) => update((st) => reduceSnapshot(st, snap));

async function follow(command: "liveStart" | "liveAdd", input: string): Promise<boolean> {
  update((s) => ({ ...s, autoWatch: true, watchError: null, sample: false }));
  try {
    const answer = await api[command](input);
    if (isState(answer) && !getLive().watching.some((w) => w.videoId === answer.videoId)) applyState(answer);
    return true;
  } catch (error) {
    const realCount = getLive().watching.filter((w) => w.videoId !== SIMULATOR_ID).length;
    const fallback = command === "liveAdd" && realCount >= MAX_STREAMS ? liveStrings.tooMany : liveStrings.openFailed;
    update((s) => ({ ...s, watchError: sentence(error) ?? fallback }));
    return false;
  }
}

export const watch = (input: string) => follow("liveStart", input);
export const addStream = (input: string) => follow("liveAdd", input);

export async function removeStream(videoId: string): Promise<void> {
  await api.liveRemove(videoId).catch(() => undefined);
  applyState({ ...idleState(), videoId });
}

export async function stopWatching(): Promise<void> {
  update((s) => ({ ...s, autoWatch: false, watchError: null, sample: false }));
  await api.liveStop().catch(() => undefined);
  applyState(idleState());
}

type ChannelAnswer = { channel: ChannelRecord; streams: unknown[] };
const isChannelAnswer = (v: unknown): v is ChannelAnswer =>
  typeof v === "object" && v !== null && typeof (v as ChannelAnswer).channel === "object" && Array.isArray((v as ChannelAnswer).streams);
const lookupChannel = (input: string) => api.liveChannel(input);

export async function connectChannel(input: string): Promise<boolean> {
  update((s) => ({ ...s, lookup: { ...s.lookup, status: "loading" } }));
  try {
    const answer = await lookupChannel(input);
    if (!isChannelAnswer(answer)) throw null;
    update((s) => ({ ...s, channel: answer.channel, streams: answer.streams, lookup: { status: "idle", at: now() }, autoWatch: true }));
    return true;
  } catch (error) {
    update((s) => ({ ...s, lookup: { status: "error", error: sentence(error) ?? liveStrings.lookupFailed } }));
    return false;
  }
}

export async function disconnectChannel(): Promise<void> {
  await stopWatching();
  update((s) => ({ ...s, channel: null, streams: [], lookup: { status: "idle" }, autoWatch: true }));
}

const sameJson = <T>(a: T, b: T): T => (JSON.stringify(a) === JSON.stringify(b) ? a : b);

export async function refreshStreams(): Promise<void> {
  const s = getLive();
  if (s.channel === null || s.lookup.status === "loading") return;
  const asked = s.channel;
  const at = s.lookup.at;
  update((st) => ({ ...st, lookup: { status: "loading", at } }));
  try {
    const answer = await lookupChannel(asked.id);
    if (getLive().channel !== asked) return;
    if (!isChannelAnswer(answer)) throw null;
    update((st) => ({ ...st, channel: sameJson(st.channel, answer.channel), streams: sameJson(st.streams, answer.streams), lookup: { status: "idle", at: now() } }));
  } catch (error) {
    if (getLive().channel !== asked) return;
    update((st) => ({ ...st, lookup: { status: "error", error: sentence(error) ?? liveStrings.unreachable, at } }));
  }
}

export const setSample = (sample: boolean) => update((s) => ({ ...s, sample }));
export const setPopoutOpen = (popoutOpen: boolean) => update((s) => ({ ...s, popoutOpen }));
export const setFeedEvents = (feedEvents: boolean) => update((s) => ({ ...s, feedEvents }));

// ---------------------------------------------------------------------------------------------
// Chat lines as feed events.

export function feedEventOf(m: ChatMessage, backlog: boolean, at: number): FeedEvent | null {
  const roles: FeedRole[] = [];
  if (m.author.owner) roles.push("owner");
  if (m.author.moderator) roles.push("mod");
  if (m.author.member) roles.push("member");
  const base: FeedEvent = {
    id: "yt-" + m.id,
    ts: backlog ? m.ts : at,
    type: "",
    user: { id: m.author.id !== "" ? m.author.id : "yt-name-" + m.author.name, name: m.author.name, roles },
    simulated: false,
  };
  const text = plainText(m.parts).trim();
  const withText = text !== "" ? { text } : {};
  const amount = { value: m.amount?.value ?? 0, currency: m.amount?.currency ?? "USD" };
  const noAmount = m.amount === undefined && m.amountText !== undefined ? { detail: m.amountText } : {};
  switch (m.kind) {
    case "text":
      return { ...base, type: "chat.message", text };
    case "superChat":
      return { ...base, type: "superchat", amount, ...withText, ...noAmount };
    case "superSticker":
      return { ...base, type: "supersticker", amount, ...noAmount };
    case "member":
      return { ...base, type: "member.new", detail: m.author.memberLabel || "New member", ...withText };
    case "milestone": {
      const detail = (m.headline ?? "").replace(/^member for /i, "");
      return { ...base, type: "member.milestone", detail: detail || "Member milestone", ...withText };
    }
    case "gift":
      return { ...base, type: "member.gift", detail: `${m.count ?? 1} gifted` };
    default:
      return null;
  }
}

export function feedEventsOf(b: LiveChatBatch, at: number): FeedEvent[] {
  const out: FeedEvent[] = [];
  for (const m of b.messages) {
    const e = feedEventOf(m, b.backlog, at);
    if (e === null || (b.backlog && e.type === "chat.message")) continue;
    out.push(b.videoId === SIMULATOR_ID ? { ...e, simulated: true } : e);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The event wiring, mounted with the feed on (the main window) or off (the pop-out).

const isSnapshot = (v: unknown): v is LiveSnapshot =>
  typeof v === "object" && v !== null && Array.isArray((v as LiveSnapshot).states) && Array.isArray((v as LiveSnapshot).messages);

export function mountLiveEvents({ events }: { events: boolean }): () => void {
  let mounted = true;
  const ends: (() => void)[] = [];
  const keep = (p: Promise<() => void>) =>
    p.then((end) => (mounted ? ends.push(end) : end()), () => undefined);
  const onChat = (b: LiveChatBatch) => {
    // Only streams this store follows: a batch that outlived its stream neither shows nor fires.
    if (!getLive().watching.some((w) => w.videoId === b.videoId)) return;
    applyBatch(b);
    if (events && getLive().feedEvents) {
      const feed = feedEventsOf(b, now());
      if (feed.length > 0) pushFeedEvents(feed);
    }
  };
  void (async () => {
    await Promise.all([keep(api.onLiveState(applyState)), keep(api.onLiveChat(onChat))]);
    try {
      const snap = await api.liveSnapshot();
      if (mounted && isSnapshot(snap)) applySnapshot(snap);
    } catch {
      // the events keep the store current from here on
    }
  })();
  return () => {
    mounted = false;
    for (const end of ends.splice(0)) end();
  };
}

// ---------------------------------------------------------------------------------------------
// The live driver, run by the main window's page shell.

export const CHANNEL_CHECK_MS = 60_000;
type ChannelStream = { videoId?: unknown; status?: unknown };
const active = (phase: string) => phase === "connecting" || phase === "live" || phase === "upcoming";

// One check at a time: leaving developer mode, the channel's change and the timer may each ask for
// one at the same moment, and two checks would both open the live stream they found.
let checking: Promise<void> | null = null;
export function channelCheck(): Promise<void> {
  checking ??= checkChannelOnce().finally(() => {
    checking = null;
  });
  return checking;
}

async function checkChannelOnce(): Promise<void> {
  await refreshStreams();
  const s = getLive();
  if (s.channel === null || !s.autoWatch || active(s.real.phase)) return;
  const finished = s.real.phase === "ended" || s.real.phase === "error" ? s.watching.find((w) => w.videoId !== SIMULATOR_ID)?.videoId : null;
  const next = (s.streams as ChannelStream[]).find((x) => x?.status === "live" && typeof x.videoId === "string" && x.videoId !== finished);
  if (next) await watch(next.videoId as string);
}

async function followLinks(): Promise<void> {
  const [head, ...rest] = devLinks().links;
  if (head === undefined) return;
  await watch(head.url);
  for (const link of rest) await addStream(link.url);
}

// Preview mode's made-up stream plays while its sample broadcast runs, no channel is connected and
// developer mode is off. When any of these ends it stops, and the idle state clears what it showed;
// a stream the streamer opens meanwhile takes over and only the sample's own stream is removed.
export function startSampleStreams(t: SampleTimers = realTimers): () => void {
  let stop: (() => void) | null = null;
  let takenOver = false;
  const sync = () => {
    const p = getPreview();
    const want = p.enabled && p.live && getLive().channel === null && !devLinks().developerMode;
    if (!want) {
      takenOver = false;
      if (stop === null) return;
      stop();
      stop = null;
      if (getLive().sample) {
        applyState(idleState());
        setSample(false);
      }
      return;
    }
    if (stop !== null && !getLive().sample) {
      stop();
      stop = null;
      takenOver = true;
      applyState({ ...idleState(), videoId: SAMPLE_VIDEO_ID });
      return;
    }
    if (stop !== null || takenOver) return;
    stop = () => undefined;
    setSample(true);
    stop = playSampleStream({ state: applyState, batch: applyBatch }, t);
  };
  const ends = [onPreviewChange(sync), onLiveChange(sync), onDevLinksChange(sync)];
  sync();
  return () => {
    for (const end of ends) end();
    stop?.();
    stop = null;
    if (getLive().sample) {
      applyState(idleState());
      setSample(false);
    }
  };
}

export function startLiveDriver(): () => void {
  const unwire = mountLiveEvents({ events: true });
  const unsample = startSampleStreams();
  let timer: ReturnType<typeof setInterval> | null = null;
  const follow = () => {
    const on = !devLinks().developerMode && getLive().channel !== null;
    if (on && timer === null) {
      void channelCheck();
      timer = setInterval(() => void channelCheck(), CHANNEL_CHECK_MS);
    } else if (!on && timer !== null) {
      clearInterval(timer);
      timer = null;
    }
  };
  let developer = devLinks().developerMode;
  if (developer && getLive().autoWatch) void followLinks();
  const onDev = () => {
    const next = devLinks().developerMode;
    if (next === developer) return;
    developer = next;
    void stopWatching().then(async () => {
      if (next) await followLinks();
      else {
        update((s) => ({ ...s, autoWatch: true }));
        await channelCheck();
      }
      follow();
    });
  };
  const undev = onDevLinksChange(onDev);
  // Connecting or disconnecting the channel starts or ends the checks.
  const unlive = onLiveChange(follow);
  follow();
  let mounted = true;
  let unpop: (() => void) | null = null;
  api.onChatPopoutChanged((open) => setPopoutOpen(open === true)).then((end) => (mounted ? (unpop = end) : end()), () => undefined);
  api.chatPopoutIsOpen().then((open) => mounted && setPopoutOpen(open === true), () => undefined);
  return () => {
    mounted = false;
    unwire();
    unsample();
    undev();
    unlive();
    unpop?.();
    if (timer !== null) clearInterval(timer);
  };
}

export { devLinkActions };
