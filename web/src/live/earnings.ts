// Super Chat earnings: from the summed amounts by currency, the count of paid messages, the
// streamer's currency, the exchange rates (units per US dollar) and YouTube's share, the totals
// the Dashboard and Home show. Pure: the callers pass the money settings in.
import { DEFAULT_SHARE, MAX_SHARE, formatMoney } from "../shell/money";

export type EarningsInput = {
  // Summed amounts by ISO currency code.
  totals: Readonly<Record<string, number>>;
  // Paid messages counted.
  superChats: number;
  // The currency totals are shown in.
  currency: string;
  // Units of each currency per US dollar.
  rates: Readonly<Record<string, number>>;
  // YouTube's share in percent, as stored.
  youtubeShare: unknown;
};

// One currency paid in: its amount, and the amount in the streamer's currency when there is a rate.
export type EarningsLine = { currency: string; amount: number; local: number | null };

export type Earnings = {
  currency: string;
  // YouTube's share, a whole percentage from 0 to 50.
  share: number;
  // By the local amount, largest first; lines without one last.
  lines: EarningsLine[];
  gross: number;
  net: number;
  count: number;
  // Currencies without a rate, in line order: left out of gross and net.
  unconverted: string[];
  // True when some amount was converted from another currency.
  approximate: boolean;
};

const rateOf = (rates: Readonly<Record<string, number>>, code: string): number | null => {
  const r = Object.hasOwn(rates, code) ? rates[code] : undefined;
  return typeof r === "number" && Number.isFinite(r) && r > 0 ? r : null;
};

export function shareOf(youtubeShare: unknown): number {
  if (typeof youtubeShare !== "number" || Number.isNaN(youtubeShare)) return DEFAULT_SHARE;
  return Math.min(MAX_SHARE, Math.max(0, Math.round(youtubeShare)));
}

export function earnings(input: EarningsInput): Earnings {
  const { currency, rates } = input;
  const share = shareOf(input.youtubeShare);
  const lines: EarningsLine[] = [];
  for (const [code, amount] of Object.entries(input.totals)) {
    if (typeof amount !== "number" || !Number.isFinite(amount) || !(amount > 0)) continue;
    let local: number | null = null;
    if (code === currency) local = amount;
    else {
      const from = rateOf(rates, code);
      const to = rateOf(rates, currency);
      if (from !== null && to !== null) local = (amount / from) * to;
    }
    lines.push({ currency: code, amount, local });
  }
  lines.sort((a, b) => (b.local ?? -1) - (a.local ?? -1) || b.amount - a.amount);
  const gross = lines.reduce((sum, l) => sum + (l.local ?? 0), 0);
  const count = typeof input.superChats === "number" && input.superChats > 0 ? input.superChats : 0;
  return {
    currency,
    share,
    lines,
    gross,
    net: (gross * (100 - share)) / 100,
    count,
    unconverted: lines.filter((l) => l.local === null).map((l) => l.currency),
    approximate: lines.some((l) => l.currency !== currency && l.local !== null),
  };
}

// "No exchange rate for XYZ, ABC: left out of the totals.", or null when every currency converted.
export function unconvertedNote(e: Earnings): string | null {
  return e.unconverted.length === 0 ? null : `No exchange rate for ${e.unconverted.join(", ")}: left out of the totals.`;
}

// The Super Chats tile's line: "{gross} · you keep {net}", or "None yet" with nothing paid.
export function earningsLine(e: Earnings): string {
  if (e.lines.length === 0) return "None yet";
  return `${formatMoney(e.gross, e.currency, e.approximate)} · you keep ${formatMoney(e.net, e.currency, e.approximate)}`;
}
