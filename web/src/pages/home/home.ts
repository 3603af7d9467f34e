// What Home shows, as pure functions of the stores: the setup steps, the greeting and the line
// under it, the main button, the week's supporters, the recent activity and the tip of the day.
import { clockDuration } from "../../shell/format";
import type { FeedEvent } from "../../shell/eventFeed";
import { strings as s } from "./strings";

export type StepId = "youtube" | "obs" | "overlay" | "alert";
export const STEPS: { id: StepId; href: string }[] = [
  { id: "youtube", href: "/integrations/" },
  { id: "obs", href: "/integrations/" },
  { id: "overlay", href: "/overlays/" },
  { id: "alert", href: "/widgets/?w=alert" },
];
export type Done = Record<StepId, boolean>;
export const doneCount = (d: Done) => STEPS.filter((st) => d[st.id]).length;

export function greeting(hour: number): string {
  if (hour < 5) return s.greetings.evening;
  if (hour < 12) return s.greetings.morning;
  if (hour < 18) return s.greetings.afternoon;
  return s.greetings.evening;
}

export function heading(d: Done, hour: number, accountName: string | null): string {
  const first = (accountName ?? "").trim().split(/\s+/)[0] ?? "";
  return (doneCount(d) === 0 ? s.welcome : greeting(hour)) + (first !== "" ? `, ${first}` : "");
}

export type LiveLine = { live: boolean; startedAt: number | null; viewers: string | null };

export function welcomeLine(d: Done, live: LiveLine, now: number): string {
  if (d.youtube && live.live) {
    const since = live.startedAt === null ? s.aMoment : clockDuration((now - live.startedAt) / 1000);
    return s.liveFor + since + (live.viewers === null ? "" : s.watching(live.viewers)) + s.greatOne;
  }
  if (d.obs && d.youtube) return s.allConnected;
  const left = STEPS.length - doneCount(d);
  return left === 1 ? s.oneStep : s.steps(left);
}

// The first of YouTube and OBS that isn't done, else the Dashboard.
export function mainButton(d: Done, live: boolean): { text: string; href: string } {
  const step = STEPS.slice(0, 2).find((st) => !d[st.id]);
  if (step !== undefined) return { text: s.stepTitles[step.id], href: step.href };
  return { text: live ? s.goDashboard : s.openDashboard, href: "/dashboard/" };
}

export const SUPPORT_KINDS = new Set(["superchat", "supersticker", "member.new", "member.gift", "member.milestone"]);
export const ACTIVITY_KINDS = new Set([...SUPPORT_KINDS, "subscriber.new"]);
const PAID = new Set(["superchat", "supersticker"]);
const WEEK_MS = 604_800_000;

export type Support = { names: string[]; totals: Record<string, number>; paid: number };

// The support of the last 7 days that is neither a sample nor for widgets only.
export function weekSupport(feed: FeedEvent[], now: number): Support {
  const names: string[] = [];
  const totals: Record<string, number> = {};
  let paid = 0;
  for (const e of feed) {
    if (!SUPPORT_KINDS.has(e.type) || e.simulated || e.widgetsOnly === true || e.ts < now - WEEK_MS || e.ts > now) continue;
    if (!names.includes(e.user.name)) names.push(e.user.name);
    if (PAID.has(e.type) && e.amount !== undefined && Number.isFinite(e.amount.value)) {
      totals[e.amount.currency] = (totals[e.amount.currency] ?? 0) + e.amount.value;
      paid++;
    }
  }
  return { names, totals, paid };
}

// A round badge's letter: the first after a leading "@", "?" when there is none.
export const badgeLetter = (name: string): string => [...name.replace(/^@/, "").trim()][0]?.toUpperCase() ?? "?";

// The newest events that are neither chat lines nor for widgets only.
export const activityEvents = (feed: FeedEvent[], limit = 6): FeedEvent[] =>
  feed.filter((e) => e.type !== "chat.message" && e.widgetsOnly !== true && ACTIVITY_KINDS.has(e.type)).slice(0, limit);

export function age(ts: number, now: number): string {
  const minutes = Math.floor(Math.max(0, now - ts) / 60_000);
  if (minutes < 1) return s.now;
  if (minutes < 60) return `${minutes}m`;
  if (minutes < 1440) return `${Math.round(minutes / 60)}h`;
  return `${Math.round(minutes / 1440)}d`;
}

export const kindLabel = (e: FeedEvent): string => (e.via !== undefined && e.type === "superchat" ? s.tip(e.via) : s.kinds[e.type] ?? e.type);

// A copy for widgets only, so the alert box shows it again and nothing counts it twice.
export const replayOf = (e: FeedEvent, now: number, suffix: string): FeedEvent => ({ ...e, id: `replay:${e.id}:${now}:${suffix}`, ts: now, widgetsOnly: true });

export type Tip = { text: string; href: string | null };
export function tips(opts: { mac: boolean; ai: boolean; beta: boolean }): Tip[] {
  const all: (Tip & { when: boolean })[] = [
    { text: `Press ${opts.mac ? "⌘K" : "Ctrl K"} to jump anywhere, play a sound or run a chat action.`, href: null, when: true },
    { text: "Pop the chat out into its own window and keep it beside your game.", href: "/dashboard/", when: true },
    { text: "Chat actions can play a sound when someone types a !command.", href: "/chat-actions/", when: true },
    { text: "Every widget has a Test button: try your alerts before you go live.", href: "/widgets/", when: true },
    { text: "Find thousands of sounds in the catalog and keep the ones you like.", href: "/sounds/", when: true },
    { text: "The OBS page can tune OBS for this computer in one click.", href: "/obs/", when: true },
    { text: "Describe a chat action in your own words and AI writes it.", href: "/chat-actions/", when: opts.ai },
    { text: "AI can design a whole overlay from a description.", href: "/overlays/", when: opts.ai },
    { text: "Beta Lab has features being tried out: switch on the ones you like.", href: "/beta/", when: opts.beta },
  ];
  return all.filter((t) => t.when).map(({ text, href }) => ({ text, href }));
}

// The tip at (whole days since 1970, in UTC) modulo their count.
export function tipOfDay(list: Tip[], now: number): Tip {
  return list[Math.floor(now / 86_400_000) % list.length];
}
