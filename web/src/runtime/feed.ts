// The live feed every running overlay shares: built from the live store, the event feed, the
// plugins' overlay values and the widgets page's test lines, and sent only when it changed.
import type { ChatMessage, LiveState } from "../native/records";
import { combineStates, type LiveStoreState } from "../live/store";
import { SAMPLE_VIDEO_ID } from "../live/sampleStream";
import type { FeedEvent } from "../shell/eventFeed";
import { isAvatarAddress } from "../pages/overlay-host/checks";
import type { ChatLine, FeedEvent as LiveEvent, LiveValues } from "../overlay";
import { cut } from "../sounds/names";

export const FEED_CHAT_LINES = 30;
export const FEED_CHAT_ITEMS = 60;
export const FEED_EVENTS = 20;
export const TEST_LINE_MS = 120_000;
export const TEST_LINE_LIMIT = 20;

export type FeedLine = ChatLine & { id: string };
export type FeedItem = LiveEvent;
// What `overlay_live` carries; the host page keeps it as `LiveValues` after its checks.
export type LiveFeed = Omit<LiveValues, "plugins" | "chat"> & { chat: FeedLine[]; plugins: Record<string, unknown> };

// A line the widgets page sent as a test; it shows for two minutes.
export type TestLine = { line: ChatMessage; at: number };

export type FeedSources = {
  now: number;
  state: LiveState | null;
  channel: { name?: string; subscribers?: number } | null;
  items: readonly ChatMessage[];
  tests: readonly TestLine[];
  events: readonly FeedEvent[];
  plugins: ReadonlyMap<string, unknown>;
  // The amount in the streamer's currency; absent when no converter is set.
  convert?: (value: number, currency: string) => number | null;
};

const SUFFIX: Record<string, number> = { K: 1e3, M: 1e6, B: 1e9 };

// "1.2K subscribers" reads 1200; a text without a number reads null.
export function readCount(text: string | null | undefined): number | null {
  if (typeof text !== "string") return null;
  const m = /(\d[\d,]*(?:\.\d+)?)\s*([KMB])?/i.exec(text);
  if (!m) return null;
  const n = Number(m[1].replace(/,/g, ""));
  if (!Number.isFinite(n)) return null;
  return Math.round(n * (m[2] ? SUFFIX[m[2].toUpperCase()] : 1));
}

const OTHER_COLOURS = ["#FB7185", "#F59E0B", "#A78BFA", "#22D3EE", "#F472B6", "#84CC16", "#60A5FA", "#FB923C"];

export function nameColour(name: string): string {
  let hash = 0;
  for (let i = 0; i < name.length; i++) hash = (Math.imul(hash, 31) + name.charCodeAt(i)) >>> 0;
  return OTHER_COLOURS[hash % 8];
}

const plain = (m: ChatMessage) => m.parts.map((p) => (p.t === "text" ? p.text : p.label)).join("");

const PAID = new Set(["superChat", "superSticker", "jewel"]);

function lineColour(m: ChatMessage): string {
  if (PAID.has(m.kind)) return m.color && /^#[0-9a-fA-F]{6}$/.test(m.color) ? m.color.toUpperCase() : "#FFD54F";
  if (m.author.owner) return "#FFD54F";
  if (m.author.moderator) return "#5EA7FF";
  if (m.author.member) return "#34D399";
  return nameColour(m.author.name);
}

export function feedLine(m: ChatMessage): FeedLine | null {
  let text = plain(m).trim();
  if (text === "") text = (m.headline ?? "").trim();
  if (m.kind !== "text") text = [m.amountText ?? "", plain(m).trim()].filter((s) => s !== "").join(" · ") || text;
  if (text === "") return null;
  const a = m.author;
  const line: FeedLine = { name: a.name, color: lineColour(m), text: cut(text, 300), id: cut(`${m.streamId}/${m.id}`, 120) };
  const badge = a.owner ? "owner" : a.moderator ? "mod" : a.member ? "member" : null;
  if (badge) line.badge = badge;
  const roles = ([["owner", a.owner], ["mod", a.moderator], ["verified", a.verified], ["member", a.member]] as const).filter(([, on]) => on).map(([r]) => r);
  if (roles.length > 0) line.roles = roles;
  if (isAvatarAddress(a.memberBadge)) line.memberBadge = a.memberBadge;
  if (isAvatarAddress(a.avatar)) line.avatar = a.avatar;
  return line;
}

function moneyText(e: FeedEvent): string {
  if (e.amount === undefined) return e.detail ?? "";
  if (e.amount.value === 0 && e.detail !== undefined) return e.detail;
  try {
    return new Intl.NumberFormat("en-US", { style: "currency", currency: e.amount.currency }).format(e.amount.value);
  } catch {
    return `${e.amount.value.toLocaleString("en-US")} ${e.amount.currency}`;
  }
}

const giftCount = (e: FeedEvent) => Math.max(1, Number.parseInt(e.detail ?? "", 10) || 1);

export function feedItem(e: FeedEvent, convert?: FeedSources["convert"]): FeedItem | null {
  const name = e.user?.name ?? "";
  const base = { id: e.id, ts: e.ts, name, message: e.text ?? "" };
  const paid = () => {
    if (e.amount === undefined || e.amount.value === 0) return 0;
    if (!convert) return e.amount.value;
    const v = convert(e.amount.value, e.amount.currency);
    return v === null || !Number.isFinite(v) ? -1 : Math.round(v * 100) / 100;
  };
  switch (e.type) {
    case "superchat": {
      const amount = moneyText(e);
      return { ...base, type: "superchat", amount, value: paid(), text: `${name} sent ${amount || "a Super Chat"}` };
    }
    case "supersticker": {
      const amount = moneyText(e);
      return { ...base, type: "supersticker", amount, value: paid(), text: `${name} sent a Super Sticker${amount ? " " + amount : ""}` };
    }
    case "member.new":
      return { ...base, type: "member", amount: e.detail ?? "", value: 0, text: `${name} became a member` };
    case "member.gift": {
      const n = giftCount(e);
      return { ...base, type: "gift", amount: String(n), value: n, text: `${name} gifted ${n} membership${n === 1 ? "" : "s"}` };
    }
    case "member.milestone":
      return { ...base, type: "milestone", amount: e.detail ?? "", value: 0, text: `${name} · member for ${e.detail || "a while"}` };
    case "subscriber.new":
      return { ...base, type: "subscriber", amount: "", value: 0, text: `${name} subscribed` };
    default:
      return null;
  }
}

export function buildFeed(src: FeedSources): LiveFeed {
  const tests = src.tests.filter((t) => src.now - t.at < TEST_LINE_MS).slice(-TEST_LINE_LIMIT).map((t) => t.line);
  const newest = [...src.items, ...tests].sort((a, b) => a.ts - b.ts).slice(-FEED_CHAT_ITEMS);
  const chat = newest.map(feedLine).filter((l): l is FeedLine => l !== null).slice(-FEED_CHAT_LINES);
  const real = src.events;
  const items = real.map((e) => feedItem(e, src.convert)).filter((e): e is FeedItem => e !== null);
  const firstOf = (type: string) => real.find((e) => e.type === type) ?? null;
  const member = firstOf("member.new");
  const superchat = firstOf("superchat");
  const subscriber = firstOf("subscriber.new");
  const gift = firstOf("member.gift");
  const s = src.state;
  const plugins: Record<string, unknown> = {};
  for (const [id, values] of src.plugins) plugins[id] = values;
  return {
    v: 1,
    t: src.now,
    channelName: src.channel?.name || s?.channelName || null,
    viewers: s?.viewers ?? null,
    likes: s?.likes ?? null,
    subscribers: typeof src.channel?.subscribers === "number" ? src.channel.subscribers : readCount(s?.subscribersText),
    members: null,
    latest: {
      member: member ? { name: member.user.name, level: member.detail ?? "" } : null,
      superchat: superchat ? { name: superchat.user.name, amount: moneyText(superchat), message: superchat.text ?? "" } : null,
      subscriber: subscriber ? { name: subscriber.user.name } : null,
      gift: gift ? { name: gift.user.name, count: giftCount(gift) } : null,
    },
    chat,
    events: items.slice(0, FEED_EVENTS),
    hype: null,
    question: null,
    poll: null,
    plugins,
    goals: {},
    captions: null,
  };
}

// Whether two feeds say the same, whatever their time.
export const sameFeed = (a: LiveFeed | null, b: LiveFeed): boolean => a !== null && JSON.stringify({ ...a, t: 0 }) === JSON.stringify({ ...b, t: 0 });

// Preview mode's sample stream and sample events never reach the overlays.
const isSampleEvent = (e: FeedEvent) => e.id.startsWith("sample:") || e.id.startsWith("yt-sample-");

export function feedOfStores(live: Pick<LiveStoreState, "watching" | "channel" | "items">, events: readonly FeedEvent[], tests: readonly TestLine[], plugins: ReadonlyMap<string, unknown>, now: number): LiveFeed {
  const real = live.watching.filter((w) => w.videoId !== SAMPLE_VIDEO_ID);
  const channel = live.channel;
  return buildFeed({
    now,
    state: real.length > 0 ? combineStates(real) : null,
    channel: channel ? { name: channel.name, subscribers: typeof channel.subscribers === "number" ? channel.subscribers : undefined } : null,
    items: live.items.filter((m) => m.streamId !== SAMPLE_VIDEO_ID),
    tests,
    events: events.filter((e) => !isSampleEvent(e)),
    plugins,
  });
}
