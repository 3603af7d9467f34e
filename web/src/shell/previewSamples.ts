// Preview mode's sample events: three made-up events when it is switched on with an empty feed,
// a random one now and then while its sample broadcast runs, and none left once it is off.
// Every one is marked as a sample, so it reaches alerts but is never kept or counted.
import { feedEvents, pushFeedEvents, removeFeedEvents, type FeedEvent } from "./eventFeed";
import { getPreview, onPreviewChange } from "./preview";
import { realTimers, type SampleTimers } from "../live/sampleStream";

const NAMES = ["Mika Sol", "Jordan Vale", "PixelPanda", "Ravi K", "Luna Park", "Theo_Plays", "Aisha M", "Nightowl42", "Sam Rivers", "Kenji"];
const LINES = ["this stream is so good", "hi from Mumbai!", "gg", "love the new overlay", "what game is next?", "W", "keep it up!"];
const AMOUNTS = [50, 100, 200, 500];

// The kinds of the random events, each with its odds.
export const SAMPLE_ODDS: [string, number][] = [
  ["chat.message", 0.45], ["superchat", 0.17], ["member.new", 0.13], ["subscriber.new", 0.1],
  ["supersticker", 0.07], ["member.gift", 0.05], ["member.milestone", 0.03],
];

export function sampleType(r: number): string {
  let sum = 0;
  for (const [type, p] of SAMPLE_ODDS) {
    sum += p;
    if (r < sum) return type;
  }
  return SAMPLE_ODDS[0][0];
}

const pick = <T>(list: readonly T[], r: number): T => list[Math.min(list.length - 1, Math.floor(r * list.length))];

export function sampleEvent(type: string, ts: number, random: () => number): FeedEvent {
  const name = pick(NAMES, random());
  const id = `sample:${ts}:${Math.floor(random() * 36 ** 6).toString(36).padStart(6, "0")}`;
  const base: FeedEvent = { id, ts, type, user: { id: "sample:" + name, name, roles: [] }, simulated: true };
  const amount = { value: pick(AMOUNTS, random()), currency: "INR" };
  switch (type) {
    case "chat.message":
      return { ...base, text: pick(LINES, random()) };
    case "superchat":
      return { ...base, amount, text: pick(LINES, random()) };
    case "supersticker":
      return { ...base, amount };
    case "member.new":
      return { ...base, user: { ...base.user, roles: ["member"] }, detail: "New member" };
    case "member.gift":
      return { ...base, detail: `${pick([1, 5, 10], random())} gifted` };
    case "member.milestone":
      return { ...base, user: { ...base.user, roles: ["member"] }, detail: "6 months", text: "half a year already!" };
    default:
      return base;
  }
}

// The three events a fresh preview starts with: a subscriber, a member and a Super Chat.
export function firstSamples(now: number, random: () => number): FeedEvent[] {
  const at = (minutes: number) => now - minutes * 60_000;
  return [
    sampleEvent("subscriber.new", at(8), random),
    sampleEvent("member.new", at(5), random),
    { ...sampleEvent("superchat", at(2), random), amount: { value: 200, currency: "INR" } },
  ];
}

export function startPreviewSamples(t: SampleTimers = realTimers): () => void {
  let enabled = false;
  let timer: unknown = null;
  const stopTimer = () => {
    if (timer !== null) t.clearTimeout(timer);
    timer = null;
  };
  const next = (ms: number) => {
    timer = t.setTimeout(() => {
      pushFeedEvents([sampleEvent(sampleType(t.random()), t.now(), t.random)]);
      next(5000 + t.random() * 8000);
    }, ms);
  };
  const sync = () => {
    const p = getPreview();
    if (p.enabled !== enabled) {
      enabled = p.enabled;
      if (enabled && feedEvents().length === 0) pushFeedEvents(firstSamples(t.now(), t.random));
      if (!enabled) removeFeedEvents((e) => e.simulated);
    }
    const running = p.enabled && p.live;
    if (running && timer === null) next(2500);
    else if (!running) stopTimer();
  };
  const end = onPreviewChange(sync);
  sync();
  return () => {
    end();
    stopTimer();
  };
}
