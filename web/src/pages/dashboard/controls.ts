// What the Dashboard's stream controls show, as pure functions of the controls store: the chat
// box's count and line, a poll result's rows, a broadcast's status line, the refresh cost and the
// public-page note of the streams card, and the allowance's chip and detail.
import { relativeTime } from "../../shell/format";
import {
  affordable, CHAT_MAX, chars, costOf, normalise, RENAME_COST, startsAgainIn, unitsLeft,
  type Broadcast, type PollResult, type Quota, type Refusal, type YtControlsState,
} from "../../live/ytControls";
import { strings } from "./strings";

const count = (n: number) => Math.max(0, Math.round(n)).toLocaleString("en-US");
// A signed count, with the minus sign below 0.
const signed = (n: number) => (n < 0 ? "\u2212" + (-n).toLocaleString("en-US") : n.toLocaleString("en-US"));

// ---- the chat box --------------------------------------------------------------------------------

export type ChatBoxView = {
  cost: number;
  canPay: boolean;
  placeholder: string;
  disabled: boolean;
  // Characters left, shown above 160 characters.
  left: { text: string; over: boolean } | null;
  canSend: boolean;
};

export function chatBoxView(s: YtControlsState, text: string, placeholder = strings.chatBox.placeholder): ChatBoxView {
  const cost = costOf(s.quota, "chat");
  const canPay = affordable(s.quota, cost);
  const n = chars(normalise(text));
  return {
    cost,
    canPay,
    placeholder: canPay ? placeholder : strings.chatBox.usedUp,
    disabled: !canPay,
    left: n > 160 ? { text: signed(CHAT_MAX - n), over: n > CHAT_MAX } : null,
    canSend: n > 0 && n <= CHAT_MAX && !s.busy.chat && canPay,
  };
}

// The line under the chat box: the refusal, "Sent", the allowance's reset, or who posts at what cost.
export function chatBoxLine(s: YtControlsState, o: { refusal: Refusal | null; sent: boolean; text: string; now: number }): string {
  const c = strings.chatBox;
  if (o.refusal !== null) return o.refusal.message;
  if (o.sent && o.text === "") return c.sent;
  const cost = costOf(s.quota, "chat");
  if (s.quota !== null && !affordable(s.quota, cost)) return c.startsAgain(startsAgainIn(s.quota.resetsAt ?? "", o.now));
  return c.postsAs + c.units(Math.max(0, cost - 1)) + (s.quota !== null ? c.leftToday(Math.round(unitsLeft(s.quota))) : "");
}

// ---- the poll card -------------------------------------------------------------------------------

export type ResultRow = { text: string; share: string; width: number; top: boolean };
export type ResultView = { heading: string; shared: boolean; rows: ResultRow[] };

export function pollResultView(r: PollResult): ResultView {
  // Vote counts as whole numbers, never below 0, whatever the service answered.
  const votes = r.options.map((o) => (o.votes === null ? null : Math.max(0, Math.round(o.votes))));
  const shared = votes.some((v) => v !== null);
  const total = votes.reduce<number>((sum, v) => sum + (v ?? 0), 0);
  const most = votes.reduce<number>((m, v) => Math.max(m, v ?? 0), 0);
  return {
    heading: strings.poll.ended + (shared ? strings.poll.votes(total) : ""),
    shared,
    rows: r.options.map((o, i) => {
      const v = votes[i];
      const p = total === 0 || v === null ? 0 : Math.round((100 * v) / total);
      return {
        text: o.text,
        share: v === null ? "—" : `${p}% · ${count(v)}`,
        width: p,
        top: most > 0 && v === most,
      };
    }),
  };
}

// ---- the streams card ----------------------------------------------------------------------------

const SIX_DAYS_MS = 518_400_000;

export function broadcastTime(b: Broadcast, now: number): string {
  const t = strings.streams;
  const at = (v: unknown) => (typeof v === "string" ? Date.parse(v) : NaN);
  if (b.status === "live" || b.status === "testing") {
    const start = at(b.actualStart);
    return Number.isFinite(start) ? t.started(relativeTime(start, now)) : t.starting;
  }
  if (b.status === "upcoming") {
    const start = at(b.scheduledStart);
    if (!Number.isFinite(start)) return t.notScheduled;
    const soon = start - now < SIX_DAYS_MS;
    return new Date(start).toLocaleString(undefined, soon
      ? { weekday: "short", hour: "numeric", minute: "2-digit" }
      : { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
  }
  const end = at(b.actualEnd), start = at(b.actualStart);
  if (Number.isFinite(end)) return relativeTime(end, now);
  if (Number.isFinite(start)) return relativeTime(start, now);
  return t.finished;
}

export const privacySuffix = (privacy: string) => (privacy === "unlisted" ? strings.streams.unlisted : privacy === "private" ? strings.streams.private : "");

export function broadcastStatus(b: Broadcast, now: number): string {
  const t = strings.streams;
  const head = b.status === "live" ? t.live + " · " : b.status === "testing" ? t.testing + " · " : "";
  return head + broadcastTime(b, now) + privacySuffix(b.privacy);
}

// "free" when the allowance is known and can't pay (the public channel page answers), else units.
export function refreshCost(q: Quota | null, tab: "streams" | "uploads"): string {
  const cost = costOf(q, tab === "streams" ? "streams" : "videos");
  return q !== null && !affordable(q, cost) ? strings.streams.free : strings.streams.units(cost);
}

export function publicNote(q: Quota | null): string {
  const t = strings.streams;
  if (q === null || q.state !== "ok") return t.publicOff;
  if (unitsLeft(q) <= 0) return t.publicUsedUp;
  return t.publicLow;
}

// Live and upcoming entries can be renamed when they came from the service and a rename is affordable.
export const canRename = (s: YtControlsState) => s.streamsSource === "api" && affordable(s.quota, RENAME_COST);

// ---- the allowance -------------------------------------------------------------------------------

export function allowanceChip(q: Quota, now: number): { fraction: number; text: string; title: string } {
  const a = strings.allowance;
  const left = unitsLeft(q);
  const phrase = startsAgainIn(q.resetsAt ?? "", now);
  return {
    fraction: q.budget > 0 ? Math.min(1, left / q.budget) : 0,
    text: left > 0 ? a.chipLeft(count(left)) : a.usedUp,
    title: a.chipTitle(count(q.usedToday), count(q.budget), count(left), phrase),
  };
}

export function allowanceDetail(q: Quota, now: number): { phrase: string; usedWidth: number; line: string; costs: string } {
  const a = strings.allowance;
  const left = unitsLeft(q);
  const used = Math.max(0, q.usedToday);
  const share = q.budget > 0 ? Math.min(100, (100 * used) / q.budget) : 0;
  const ownLeft = Math.max(0, q.budget - q.usedToday);
  return {
    phrase: a.startsAgain(startsAgainIn(q.resetsAt ?? "", now)),
    usedWidth: used > 0 ? Math.max(2, share) : 0,
    line: a.line(count(left), count(used), count(q.budget)),
    costs: a.costs(count(costOf(q, "chat") - 1), count(costOf(q, "endPoll")), count(costOf(q, "streams"))) + (q.projectLeft < ownLeft ? a.sharedLow : ""),
  };
}
