// Tips from the donation services (Streamlabs, StreamElements, Ko-fi), kept under "hx.tips.v1":
// the 50 newest and the keys of the last 400 seen, so a tip delivered twice counts once. A fresh
// tip (at most 10 minutes old) enters the event feed now and is announced to plugins; an older
// one enters with its own time and is not announced; tips imported from a service's history are
// kept but never enter the feed.
import type { FeedEvent } from "./eventFeed";

export type TipSource = "streamlabs" | "streamelements" | "kofi";
export type Tip = {
  source: TipSource;
  id: string;
  name: string;
  amount: { value: number; currency: string } | null;
  message: string;
  ts: number;
};
export type TipsState = { recent: Tip[]; seen: string[]; kofi: { user: string; cursor: string } | null };

export const TIPS_KEY = "hx.tips.v1";
const TIPS_VERSION = 1;
const RECENT = 50;
const SEEN = 400;
export const FRESH_MS = 600_000;
export const SERVICE_NAMES: Record<TipSource, string> = { streamlabs: "Streamlabs", streamelements: "StreamElements", kofi: "Ko-fi" };

// C0 and C1 controls but the newline, zero-width characters and direction marks, bidirectional
// embeddings and isolates, the byte-order mark.
const INVISIBLE = /[\u0000-\u0009\u000B-\u001F\u007F-\u009F\u200B-\u200F\u061C\u202A-\u202E\u2060-\u2064\u2066-\u2069\uFEFF]/g;
const clean = (v: unknown): string => (typeof v === "string" ? v.replace(INVISIBLE, "").trim() : "");
const isSource = (v: unknown): v is TipSource => v === "streamlabs" || v === "streamelements" || v === "kofi";
export const tipKey = (t: Pick<Tip, "source" | "id">): string => `${t.source}:${t.id}`;

function amountOf(v: unknown): Tip["amount"] {
  const a = v as { value?: unknown; currency?: unknown } | null;
  if (typeof a !== "object" || a === null) return null;
  if (typeof a.value !== "number" || !Number.isFinite(a.value) || a.value < 0) return null;
  if (typeof a.currency !== "string" || !/^[A-Z]{3}$/.test(a.currency)) return null;
  return { value: a.value, currency: a.currency };
}

export function normaliseTip(raw: unknown, now: number): Tip | null {
  const t = raw as Record<string, unknown> | null;
  if (typeof t !== "object" || t === null || !isSource(t.source)) return null;
  const id = clean(t.id).slice(0, 120);
  if (id === "") return null;
  const name = clean(t.name).replace(/\n/g, " ").slice(0, 60);
  const ts = typeof t.ts === "number" && Number.isFinite(t.ts) && t.ts > 0 ? Math.min(t.ts, now) : now;
  return { source: t.source, id, name: name === "" ? "Someone" : name, amount: amountOf(t.amount), message: clean(t.message).slice(0, 500), ts };
}

export function loadTips(): TipsState {
  const empty: TipsState = { recent: [], seen: [], kofi: null };
  try {
    const stored = JSON.parse(localStorage.getItem(TIPS_KEY) ?? "null") as { state?: Partial<TipsState> } | null;
    const s = stored?.state;
    if (typeof s !== "object" || s === null) return empty;
    const now = Date.now();
    const recent = (Array.isArray(s.recent) ? s.recent : []).map((t) => normaliseTip(t, now)).filter((t): t is Tip => t !== null).slice(0, RECENT);
    const seen = (Array.isArray(s.seen) ? s.seen : []).filter((k): k is string => typeof k === "string").slice(-SEEN);
    const k = s.kofi as { user?: unknown; cursor?: unknown } | null | undefined;
    const kofi = typeof k?.user === "string" && typeof k.cursor === "string" && /^\d{1,15}$/.test(k.cursor) ? { user: k.user, cursor: k.cursor } : null;
    return { recent, seen, kofi };
  } catch {
    return empty;
  }
}

function saveTips(state: TipsState): void {
  try {
    localStorage.setItem(TIPS_KEY, JSON.stringify({ state, version: TIPS_VERSION }));
  } catch {
    // a full storage keeps the tips in memory only
  }
}

export type TipSinks = {
  feed: (events: FeedEvent[]) => void;
  announce: (tip: Tip) => void; // the plugin event "donations.tip"
  changed: (recent: Tip[]) => void; // the "donations" data for plugins
};

export type Tips = {
  // Takes tips in; `imported` marks a read of a service's older tips. Answers the accepted ones.
  take: (raw: unknown[], imported: boolean) => Tip[];
  state: () => TipsState;
};

export function createTips(sinks: TipSinks, now: () => number = Date.now, initial: TipsState = loadTips()): Tips {
  let state = initial;
  return {
    state: () => state,
    take: (raw, imported) => {
      const accepted: Tip[] = [];
      const at = now();
      for (const r of raw) {
        const tip = normaliseTip(r, at);
        if (tip === null) continue;
        const key = tipKey(tip);
        if (state.seen.includes(key) || accepted.some((a) => tipKey(a) === key)) continue;
        accepted.push(tip);
      }
      if (accepted.length === 0) return [];
      const keys = new Set(accepted.map(tipKey));
      const recent = [...accepted, ...state.recent.filter((t) => !keys.has(tipKey(t)))].sort((a, b) => b.ts - a.ts).slice(0, RECENT);
      state = { ...state, recent, seen: [...state.seen, ...keys].slice(-SEEN) };
      saveTips(state);
      if (!imported) {
        const events: FeedEvent[] = [];
        for (const tip of accepted) {
          const fresh = at - tip.ts <= FRESH_MS;
          const service = SERVICE_NAMES[tip.source];
          events.push({
            id: `tip:${tipKey(tip)}`,
            ts: fresh ? at : tip.ts,
            type: "superchat",
            user: { id: `${tip.source}:${tip.name}`, name: tip.name, roles: [] },
            ...(tip.amount !== null ? { amount: tip.amount } : {}),
            text: tip.message,
            detail: service,
            via: service,
            simulated: false,
          });
        }
        sinks.feed(events);
        for (const tip of accepted) if (at - tip.ts <= FRESH_MS) sinks.announce(tip);
      }
      sinks.changed(state.recent);
      return accepted;
    },
  };
}
