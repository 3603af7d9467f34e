// The Points page's rules, without React: the unit word, the amounts' reading, the earning rules'
// sentence and bounds, the pager's numbers, cooldowns, relative times, the wallet's figures and
// the redeems that plugins publish.
import type { Rules } from "../../native/records";

export type AccountRow = { id: string; name: string; points: number; earned: number; spent: number; updated: number; rank: number | null };
export type WalletList = { rules: Rules; accounts: AccountRow[]; count: number; matched: number };
export type ViewerRecord = {
  id: string; name: string; avatar: string | null; first_seen: number; last_seen: number; messages: number;
  streams: number; last_stream: string; member: boolean; moderator: boolean; super_chats: number;
};
export type ViewerList = { viewers: ViewerRecord[]; count: number; matched: number };
export type ViewerDetail = { key: string; viewer: ViewerRecord | null; account: AccountRow | null };

export const DEFAULT_RULES: Rules = { enabled: false, name: "points", chat: 5, chat_every_secs: 60, super_chat: 200, member: 500, gift: 100 };

const grouping = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
export const num = (n: number): string => grouping.format(Math.round(n));

export const pointsName = (name: string | undefined | null): string => {
  const t = (name ?? "").trim();
  return t === "" ? "points" : t;
};

// The name itself, but for a count of exactly one (either way) of a name ending in a lone "s".
export function unitWord(n: number, name: string): string {
  const word = pointsName(name);
  if (Math.abs(Math.round(n)) !== 1) return word;
  const lower = word.toLowerCase();
  if (lower.endsWith("s") && !lower.endsWith("ss")) return word.slice(0, -1);
  return word;
}
export const amount = (n: number, name: string): string => `${num(n)} ${unitWord(n, name)}`;
export const capital = (s: string): string => (s === "" ? s : s[0].toUpperCase() + s.slice(1));

// Digits, or one to three digits followed by groups of three each led by "." or ","; white space,
// apostrophes and underscores are left out first. Anything else is not a number.
export function parseAmount(text: string): number | null {
  const t = text.replace(/[\s'\u2019_]/g, "");
  if (/^\d+$/.test(t)) return Number(t);
  if (/^\d{1,3}([.,]\d{3})+$/.test(t)) return Number(t.replace(/[.,]/g, ""));
  return null;
}

export type RulesForm = { enabled: boolean; name: string; chat: string; chat_every_secs: string; super_chat: string; member: string; gift: string };
export const AMOUNT_FIELDS = ["chat", "super_chat", "member", "gift"] as const;

export const formOf = (r: Rules): RulesForm => ({
  enabled: r.enabled, name: r.name, chat: String(r.chat), chat_every_secs: String(r.chat_every_secs),
  super_chat: String(r.super_chat), member: String(r.member), gift: String(r.gift),
});

const bound = (v: number | null, fallback: number, low: number, high: number) => Math.min(high, Math.max(low, Math.round(v ?? fallback)));

export function normalizeRules(f: RulesForm): Rules {
  const name = [...f.name.trim()].slice(0, 20).join("");
  return {
    enabled: f.enabled,
    name: name === "" ? "points" : name,
    chat: bound(parseAmount(f.chat), 0, 0, 1_000_000),
    chat_every_secs: bound(parseAmount(f.chat_every_secs), 60, 10, 3600),
    super_chat: bound(parseAmount(f.super_chat), 0, 0, 1_000_000),
    member: bound(parseAmount(f.member), 0, 0, 1_000_000),
    gift: bound(parseAmount(f.gift), 0, 0, 1_000_000),
  };
}
export const fieldInvalid = (text: string): boolean => text.trim() !== "" && parseAmount(text) === null;
export const sameRules = (a: Rules, b: Rules): boolean =>
  (Object.keys(DEFAULT_RULES) as (keyof Rules)[]).every((k) => a[k] === b[k]);

const joined = (items: string[]): string =>
  items.length <= 1 ? items.join("") : `${items.slice(0, -1).join(", ")} and ${items[items.length - 1]}`;

export function rulesSummary(r: Rules): string {
  const name = pointsName(r.name);
  const items: [string, number][] = [];
  if (r.super_chat > 0) items.push(["a Super Chat", r.super_chat]);
  if (r.member > 0) items.push(["a membership", r.member]);
  if (r.gift > 0) items.push(["each gifted membership", r.gift]);
  const listed = items.map(([label, n]) => `${label} ${num(n)}`);
  if (r.chat > 0) {
    const a = Math.max(1, Math.round(r.chat_every_secs));
    const period = a === 60 ? "a minute" : a === 3600 ? "an hour" : a % 3600 === 0 ? `every ${a / 3600} hours`
      : a % 60 === 0 ? `every ${a / 60} minutes` : `every ${a} seconds`;
    const head = `Chatting earns ${amount(r.chat, name)} ${period}`;
    return listed.length > 0 ? `${head}; ${joined(listed)}.` : `${head}.`;
  }
  if (items.length > 0) {
    const [label, n] = items[0];
    return joined([`${capital(label)} earns ${amount(n, name)}`, ...listed.slice(1)]) + ".";
  }
  return `Nothing in chat earns ${name} by itself.`;
}

// The page buttons: every page up to 7; else 1–5 … last, 1 … the last five, or 1 … p-1 p p+1 … last.
export type PageMark = number | "gap";
export function pageMarks(page: number, pages: number): PageMark[] {
  if (pages <= 7) return Array.from({ length: pages }, (_, i) => i + 1);
  if (page <= 4) return [1, 2, 3, 4, 5, "gap", pages];
  if (page > pages - 4) return [1, "gap", pages - 4, pages - 3, pages - 2, pages - 1, pages];
  return [1, "gap", page - 1, page, page + 1, "gap", pages];
}
export const pageCount = (total: number, size: number): number => Math.max(1, Math.ceil(total / size));
export const boundedPage = (page: number, pages: number): number => Math.min(pages, Math.max(1, page));

export function cooldownText(seconds: number): string {
  const n = Math.round(seconds);
  if (!(n > 0)) return "no cooldown";
  if (n < 120 || n % 60 !== 0) return `every ${n} s`;
  if (n % 3600 === 0) return `every ${n / 3600} h`;
  return `every ${n / 60} min`;
}

export function relativeText(t: number, now: number): string {
  if (!(t > 0)) return "";
  const s = Math.max(0, Math.round((now - t) / 1000));
  if (s < 45) return "just now";
  const m = Math.round(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.round(h / 24);
  if (d < 30) return `${d}d ago`;
  const o = Math.round(d / 30);
  if (o < 12) return `${o}mo ago`;
  return `${Math.round(o / 12)}y ago`;
}

export function dateText(t: number, now: number): string {
  const d = new Date(t);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  return d.toLocaleDateString(undefined, sameYear ? { day: "numeric", month: "short" } : { day: "numeric", month: "short", year: "numeric" });
}

export type WalletFigures = { complete: boolean; holders: number; total: number; earned: number; spent: number; top: AccountRow | null };
export function walletFigures(w: WalletList): WalletFigures {
  const complete = w.count <= w.accounts.length;
  let top: AccountRow | null = null;
  let total = 0, earned = 0, spent = 0, holders = 0;
  for (const a of w.accounts) {
    total += a.points; earned += a.earned; spent += a.spent;
    if (a.points > 0) holders++;
    if (a.points > 0 && (top === null || a.points > top.points)) top = a;
  }
  return { complete, holders, total, earned, spent, top };
}

export const searchForm = (text: string): string => text.trim().replace(/^@/, "").toLowerCase();

// "Not enough {name}: {who} has {amount}." for the wallet's refusal, else the text itself.
export function changeFailure(error: unknown, name: string): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  const m = /^not enough points \((.*) has (-?\d+)\)$/i.exec(text.trim());
  if (m !== null) return `Not enough ${pointsName(name)}: ${m[1]} has ${amount(Number(m[2]), name)}.`;
  return text.trim() === "" ? "Something went wrong." : capital(text);
}
export const errorText = (error: unknown): string =>
  typeof error === "string" && error !== "" ? error : error instanceof Error && error.message !== "" ? error.message : "Something went wrong.";

export const isChannelId = (id: string): boolean => /^UC[A-Za-z0-9_-]{22}$/.test(id);

export function avatarLetter(name: string): string {
  const t = name.replace(/^@+/, "").trim();
  return t === "" ? "?" : [...t][0].toUpperCase();
}
export function avatarShade(name: string): number {
  let hash = 0;
  for (const ch of name) hash = (Math.imul(hash, 31) + (ch.codePointAt(0) ?? 0)) >>> 0;
  return hash % 5;
}

export type Redeem = { name: string; cost: number; description: string | null; cooldown: number };
export type RedeemGroup = { plugin: string; pluginName: string; items: Redeem[] };
type Surface = { plugin: string; target: string; tree: unknown; meta: Record<string, unknown> };

const numberOf = (v: unknown): number => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0;
};
const record = (v: unknown): Record<string, unknown> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const byBytes = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function redeemGroups(surfaces: Iterable<Surface>): RedeemGroup[] {
  const groups: RedeemGroup[] = [];
  for (const s of surfaces) {
    const tree = record(s.tree);
    if (s.target !== "redeems" || tree === null || tree.type !== "redeems" || !Array.isArray(tree.items)) continue;
    const items: Redeem[] = [];
    for (const raw of tree.items) {
      const it = record(raw);
      if (it === null || typeof it.name !== "string" || it.name.trim() === "") continue;
      const description = typeof it.description === "string" && it.description.trim() !== "" ? it.description.trim() : null;
      items.push({ name: it.name, cost: numberOf(it.cost), description, cooldown: numberOf(it.cooldown) });
    }
    if (items.length === 0) continue;
    items.sort((a, b) => a.cost - b.cost || byBytes(a.name, b.name));
    const given = typeof s.meta.pluginName === "string" ? s.meta.pluginName.trim() : "";
    groups.push({ plugin: s.plugin, pluginName: given === "" ? s.plugin : given, items });
  }
  return groups.sort((a, b) => byBytes(a.pluginName, b.pluginName) || byBytes(a.plugin, b.plugin));
}

// The core's answers as the page reads them; anything else is a failed read.
const BAD_ANSWER = "Something went wrong.";
export function walletAnswer(v: unknown): WalletList {
  const r = record(v);
  if (r === null || !Array.isArray(r.accounts) || record(r.rules) === null || typeof r.count !== "number" || typeof r.matched !== "number") throw BAD_ANSWER;
  return r as unknown as WalletList;
}
export function viewersAnswer(v: unknown): ViewerList {
  const r = record(v);
  if (r === null || !Array.isArray(r.viewers) || typeof r.count !== "number" || typeof r.matched !== "number") throw BAD_ANSWER;
  return r as unknown as ViewerList;
}
export function viewerAnswer(v: unknown): ViewerDetail {
  const r = record(v);
  if (r === null || typeof r.key !== "string") throw BAD_ANSWER;
  return { key: r.key, viewer: record(r.viewer) as ViewerRecord | null, account: record(r.account) as AccountRow | null };
}
