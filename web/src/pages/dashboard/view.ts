// What the Dashboard shows of the live store, as pure functions: the subscriber text, the phase and
// chat words, the six number tiles, the viewers chart's range, the highlight labels and the
// Diagnostics rows.
import type { ChatMessage, ChatStatus, LiveState, StreamPhase } from "../../native/records";
import { chatPerMinute, type LiveStoreState } from "../../live/store";
import { earningsLine, type Earnings } from "../../live/earnings";
import { formatMoney } from "../../shell/money";
import { relativeTime } from "../../shell/format";

export const MISSING = "–";
export const grouped = (n: number | null | undefined): string => (typeof n === "number" && Number.isFinite(n) ? Math.round(n).toLocaleString("en-US") : MISSING);

// "Ann Stream · 12.3K subscribers": the channel name and its subscriber text without its own word.
export function channelLine(name: string | null | undefined, subscribers: string | null | undefined): string {
  const n = name ?? "";
  const sub = (subscribers ?? "").trim().replace(/\s*subscribers?$/i, "").trim();
  return sub === "" ? n : `${n} · ${sub} subscribers`;
}

export const PHASE_TAG: Record<StreamPhase, string> = { live: "LIVE", upcoming: "SCHEDULED", ended: "ENDED", connecting: "CONNECTING", error: "ERROR", idle: "OFFLINE" };
export const CHAT_STATUS: Record<ChatStatus, string> = { on: "Chat connected", connecting: "Connecting to chat…", limited: "Chat slowed down", unavailable: "No chat", off: "Chat off" };
export const CHAT_WORD: Record<ChatStatus, string> = { on: "Live", connecting: "Connecting…", limited: "Slowed down", unavailable: "No chat", off: "Off" };

// "Waiting for a stream", or the chat word with the merged streams.
export function chatCardStatus(state: LiveState, streams: number): string {
  if (state.phase === "idle") return "Waiting for a stream";
  return CHAT_WORD[state.chat] + (streams > 1 ? ` · ${streams} streams merged` : "");
}

// h:mm:ss, or mm:ss under an hour.
export function clock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  const two = (v: number) => String(v).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export type Tile = { key: string; label: string; value: string; unit?: string; sub: string };

export function timeTile(state: LiveState, streams: number, now: number): Tile {
  const several = streams > 1;
  if (state.phase === "upcoming") {
    const at = state.scheduledAt;
    return {
      key: "time", label: "Starts in",
      value: at === null ? MISSING : at <= now ? "Soon" : clock(at - now),
      sub: at === null ? "Not live" : "Scheduled " + new Date(at).toLocaleString(undefined, { weekday: "short", hour: "numeric", minute: "2-digit" }),
    };
  }
  const label = several ? "Live for (longest)" : "Live for";
  if (state.phase === "live" && state.startedAt !== null)
    return { key: "time", label, value: clock(now - state.startedAt), sub: "Started " + new Date(state.startedAt).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }) };
  if (state.phase === "ended") return { key: "time", label, value: MISSING, sub: "This stream has ended" };
  return { key: "time", label, value: MISSING, sub: "Not live" };
}

export function numberTiles(live: Pick<LiveStoreState, "state" | "stats" | "total" | "arrivals" | "watching">, e: Earnings, now: number): Tile[] {
  const { state, stats } = live;
  const streams = live.watching.length;
  const several = streams > 1;
  const upcoming = state.phase === "upcoming";
  return [
    {
      key: "viewers", label: upcoming ? "Waiting in the room" : several ? `Viewers, ${streams} streams` : "Watching now",
      value: grouped(state.viewers), sub: state.peakViewers > 0 ? `Peak ${grouped(state.peakViewers)}` : "",
    },
    { key: "likes", label: several ? "Likes, all streams" : "Likes", value: grouped(state.likes), sub: state.totalViews !== null ? `${grouped(state.totalViews)} total views` : "" },
    timeTile(state, streams, now),
    { key: "chat", label: "Chat", value: grouped(chatPerMinute(live.arrivals, now)), unit: "/min", sub: `${grouped(live.total)} since you started watching` },
    { key: "superChats", label: "Super Chats", value: grouped(stats.superChats), sub: earningsLine(e) },
    { key: "members", label: "New members", value: grouped(stats.members), sub: stats.gifts > 0 ? `${grouped(stats.gifts)} memberships gifted` : "None yet" },
  ];
}

// The viewers chart: the last 60 points, drawn when there are two, between min − m and max + m.
export function chartOf(history: [number, number][]): { points: number[]; low: number; high: number } | null {
  const points = history.slice(-60).map((h) => h[1]);
  if (points.length < 2) return null;
  const min = Math.min(...points), max = Math.max(...points);
  const m = Math.max(2, Math.round(0.2 * (max - min)));
  return { points, low: Math.max(0, min - m), high: max + m };
}

export function highlightLabel(m: ChatMessage): string {
  switch (m.kind) {
    case "superChat":
    case "superSticker":
      return m.amount ? formatMoney(m.amount.value, m.amount.currency) : m.amountText ?? "Super Chat";
    case "member":
      return "New member";
    case "milestone":
      return m.headline || "Member milestone";
    case "gift":
      return m.count === undefined ? "Gifted memberships" : `Gifted ${m.count} ${m.count === 1 ? "membership" : "memberships"}`;
    default:
      return "";
  }
}

const seconds = (ms: number | null) => (ms === null ? MISSING : `${(ms / 1000).toFixed(1)} s`);
const chatWithView = (s: LiveState) => CHAT_STATUS[s.chat] + (s.diag.chatView ? ` (${s.diag.chatView})` : "");

export function diagnosticsRows(live: Pick<LiveStoreState, "state" | "watching" | "items" | "total" | "sample">, now: number): [string, string][] {
  const s = live.state;
  const several = live.watching.length > 1;
  return [
    ["Source", live.sample ? "Preview sample" : "YouTube's public watch page and its live chat and metadata feeds"],
    several ? ["Streams", live.watching.map((w) => w.videoId ?? MISSING).join(", ")] : ["Video id", s.videoId ?? MISSING],
    ["State", s.phase],
    ["Chat", chatWithView(s)],
    ["Chat lines on screen / seen", `${grouped(live.items.length)} / ${grouped(live.total)}`],
    ["Chat is read every", seconds(s.diag.chatIntervalMs)],
    ["Viewers and likes every", seconds(s.diag.metadataIntervalMs)],
    ["Requests since the app started", grouped(s.diag.requests)],
    ["Last refresh", s.updatedAt === null ? MISSING : relativeTime(s.updatedAt, now)],
    ["Last problem", s.diag.lastError ?? "none"],
  ];
}

export const eachStreamLine = (w: LiveState) => `${w.phase} · chat ${chatWithView(w)} · ${seconds(w.diag.chatIntervalMs)}`;
