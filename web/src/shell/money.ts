// The money settings ("hx.money": the currency totals are shown in, YouTube's share, the last
// exchange rates fetched), the streamer's region and its currency, the exchange-rate rules over
// the pages' service client (the latest rates, the older path, the history) and conversion.
// The Settings page and the Dashboard's earnings share them.
import { useSyncExternalStore } from "react";
import { ServiceError, serviceClient, type ServiceClient } from "../native/service";
import { COUNTRY_CURRENCY, CURRENCY_CODES, ZONE_COUNTRY } from "./regions.gen";

export const MONEY_KEY = "hx.money";
const MONEY_VERSION = 1;
export const DEFAULT_SHARE = 30;
export const MAX_SHARE = 50;
export const RATES_STALE_MS = 86_400_000;
export const RATES_RETRY_MS = 900_000;
export const HISTORY_FRESH_MS = 10_800_000;
export const HISTORY_DAYS = 30;
const HISTORY_KEPT = 400;

export type RateSource = { name?: string; url?: string; [key: string]: unknown };
export type Rates = { base: "USD"; date: string; source: RateSource; fetchedAt: number; rates: Record<string, number> };
export type Money = { currency: string | null; youtubeShare: number; rates: Rates | null };

const KNOWN = new Set(CURRENCY_CODES);
export const isKnownCode = (v: unknown): v is string => typeof v === "string" && KNOWN.has(v);
const DATE = /^\d{4}-\d{2}-\d{2}$/;
// A day of the calendar: "2026-02-31" would otherwise be read as 3 March.
const wellFormedDate = (v: unknown): v is string => {
  if (typeof v !== "string" || !DATE.test(v)) return false;
  const at = Date.parse(v + "T00:00:00Z");
  return !Number.isNaN(at) && new Date(at).toISOString().slice(0, 10) === v;
};
const obj = (v: unknown): Record<string, unknown> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

// A rates table as the service or the store gives it, or null when it fails the checks: base
// USD, a date, USD at 1, at least two rates, each a known code with a value in (0, 1e9).
export function checkRates(v: unknown, fetchedAt?: number): Rates | null {
  const r = obj(v);
  if (r === null || r.base !== "USD" || !wellFormedDate(r.date)) return null;
  const table = obj(r.rates);
  if (table === null) return null;
  const entries = Object.entries(table);
  if (entries.length < 2) return null;
  for (const [code, value] of entries)
    if (!isKnownCode(code) || typeof value !== "number" || !Number.isFinite(value) || value <= 0 || value >= 1_000_000_000) return null;
  if (typeof table.USD !== "number" || Math.abs(table.USD - 1) > 0.000001) return null;
  const at = fetchedAt ?? r.fetchedAt;
  return { base: "USD", date: r.date, source: obj(r.source) ?? {}, fetchedAt: typeof at === "number" && Number.isFinite(at) ? at : 0, rates: table as Record<string, number> };
}

// A stored value: {state, version} or the bare fields.
export function readMoney(raw: unknown): Money {
  const wrapper = obj(raw);
  const body = wrapper !== null && "state" in wrapper ? obj(wrapper.state) : wrapper;
  const f = body ?? {};
  const share = f.youtubeShare;
  return {
    currency: isKnownCode(f.currency) ? f.currency : null,
    youtubeShare: typeof share === "number" && Number.isInteger(share) && share >= 0 && share <= MAX_SHARE ? share : DEFAULT_SHARE,
    rates: checkRates(f.rates),
  };
}

let money: Money | null = null;
const listeners = new Set<() => void>();
const changed = () => {
  for (const l of [...listeners]) l();
};

export function getMoney(): Money {
  if (money === null) {
    let raw: unknown = null;
    try {
      raw = JSON.parse(localStorage.getItem(MONEY_KEY) ?? "null");
    } catch {
      raw = null;
    }
    money = readMoney(raw);
  }
  return money;
}

function setMoney(next: Money): void {
  money = next;
  try {
    localStorage.setItem(MONEY_KEY, JSON.stringify({ state: next, version: MONEY_VERSION }));
  } catch {
    // kept for this page only
  }
  changed();
}

export const moneyActions = {
  setCurrency: (currency: string | null) => setMoney({ ...getMoney(), currency: isKnownCode(currency) ? currency : null }),
  setShare: (share: number) => setMoney({ ...getMoney(), youtubeShare: Math.min(MAX_SHARE, Math.max(0, Math.round(share))) }),
  setRates: (rates: Rates) => setMoney({ ...getMoney(), rates }),
};

// ---- the region --------------------------------------------------------------------------------

export type Region = { country: string | null; from: "zone" | "language" | null; currency: string };
export type RegionInput = { timeZone: string | undefined; languages: readonly string[] };

function regionOfTag(tag: string): string | null {
  try {
    const region = new Intl.Locale(tag).region;
    return region !== undefined && /^[A-Z]{2}$/.test(region) ? region : null;
  } catch {
    return null;
  }
}

export function regionOf(input: RegionInput): Region {
  const zone = input.timeZone !== undefined && Object.hasOwn(ZONE_COUNTRY, input.timeZone) ? ZONE_COUNTRY[input.timeZone] : undefined;
  const fromZone = zone ?? null;
  let country = fromZone;
  let from: Region["from"] = fromZone === null ? null : "zone";
  if (country === null) {
    for (const tag of input.languages) {
      const r = regionOfTag(tag);
      if (r !== null) {
        country = r;
        from = "language";
        break;
      }
    }
  }
  const currency = country !== null && Object.hasOwn(COUNTRY_CURRENCY, country) ? COUNTRY_CURRENCY[country] : "INR";
  return { country, from, currency };
}

function systemInput(): RegionInput {
  let timeZone: string | undefined;
  let numberLocale: string | undefined;
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  } catch {
    timeZone = undefined;
  }
  try {
    numberLocale = Intl.NumberFormat().resolvedOptions().locale;
  } catch {
    numberLocale = undefined;
  }
  const languages = typeof navigator !== "undefined" && Array.isArray(navigator.languages) ? [...navigator.languages] : [];
  return { timeZone, languages: numberLocale === undefined ? languages : [...languages, numberLocale] };
}

let region: Region | null = null;
// Computed once per page load.
export function myRegion(): Region {
  region ??= regionOf(systemInput());
  return region;
}

// The currency totals are shown in: the choice, else the region's.
export const shownCurrency = (m: Money = getMoney()): string => m.currency ?? myRegion().currency;

// ---- names, symbols, amounts ------------------------------------------------------------------

export function currencyName(code: string): string {
  try {
    return new Intl.DisplayNames(["en"], { type: "currency" }).of(code) ?? code;
  } catch {
    return code;
  }
}

export function countryName(code: string): string {
  try {
    return new Intl.DisplayNames(["en"], { type: "region" }).of(code) ?? code;
  } catch {
    return code;
  }
}

export function currencySymbol(code: string): string {
  try {
    const part = new Intl.NumberFormat("en", { style: "currency", currency: code, currencyDisplay: "narrowSymbol" }).formatToParts(0).find((p) => p.type === "currency");
    return part?.value ?? code;
  } catch {
    return code;
  }
}

export function formatMoney(amount: number, code: string, approximate = false): string {
  let text: string;
  try {
    text = new Intl.NumberFormat("en", { style: "currency", currency: code, currencyDisplay: "narrowSymbol" }).format(amount);
  } catch {
    text = `${amount.toFixed(2)} ${code}`;
  }
  return approximate ? "≈ " + text : text;
}

// ---- rates -------------------------------------------------------------------------------------

export const BUILT_IN_DATE = "2026-10-11";
// Units of each currency per US dollar on that day.
const BUILT_IN_TABLE: Record<string, number> = {
  USD: 1, EUR: 0.8924, INR: 96.83, JPY: 158.29, GBP: 0.7712, CAD: 1.3981, AUD: 1.5327, AED: 3.6725, SGD: 1.3262, PKR: 281.4,
  BDT: 121.6, IDR: 16408, PHP: 58.21, BRL: 5.482, MXN: 18.63, CHF: 0.8061, CNY: 7.183, HKD: 7.781, NZD: 1.6874, SEK: 9.864,
  NOK: 10.41, DKK: 6.659, PLN: 3.812, CZK: 21.87, HUF: 357.2, RON: 4.541, TRY: 41.86, ZAR: 17.62, KRW: 1391.5, TWD: 30.42,
  THB: 32.61, MYR: 4.228, VND: 26240, SAR: 3.75, QAR: 3.64, KWD: 0.3062, BHD: 0.376, OMR: 0.3845, ILS: 3.341, EGP: 48.51,
  NGN: 1532, KES: 129.2, GHS: 12.21, MAD: 9.071, ARS: 1384, CLP: 951.3, COP: 3912, PEN: 3.492, UAH: 41.43, LKR: 301.2,
  NPR: 154.9, RUB: 81.27, ISK: 122.4, BGN: 1.745, RSD: 104.6, KZT: 538.1, JOD: 0.709, TND: 2.912,
};
export const BUILT_IN_RATES: Rates = { base: "USD", date: BUILT_IN_DATE, source: { name: "Built-in table" }, fetchedAt: 0, rates: BUILT_IN_TABLE };

// The rates in use: the fetched ones, else the built-in table.
export const ratesInUse = (m: Money = getMoney()): Rates => m.rates ?? BUILT_IN_RATES;

// Through USD: amount ÷ the rate of its currency × the rate of the target; null without both.
export function convert(amount: number, from: string, to: string, rates: Rates = ratesInUse()): number | null {
  if (from === to) return amount;
  const a = rates.rates[from];
  const b = rates.rates[to];
  if (a === undefined || b === undefined || !(a > 0) || !(b > 0)) return null;
  return (amount / a) * b;
}

export const RATE_FAILURES = {
  offline: "Can't reach Halvetrix right now.",
  unreadable: "The rates the website sent couldn't be read.",
  other: "The rates couldn't be updated.",
};

class Unreadable extends Error {}

function failureText(e: unknown): string {
  if (e instanceof Unreadable) return RATE_FAILURES.unreadable;
  if (e instanceof ServiceError) {
    if (e.offline) return RATE_FAILURES.offline;
    // The client's own fallback is not the service's message.
    if (e.message.trim() !== "" && e.message !== `Request failed (${e.status})`) return e.message;
  }
  return RATE_FAILURES.other;
}

export type RatesStatus = { busy: boolean; error: string | null; lastTry: number };
let status: RatesStatus = { busy: false, error: null, lastTry: -Infinity };
const setStatus = (next: Partial<RatesStatus>) => {
  status = { ...status, ...next };
  changed();
};
export const ratesStatus = (): RatesStatus => status;

async function fetchRates(client: ServiceClient, now: number): Promise<Rates> {
  const accept = (answer: unknown) => {
    const r = checkRates(answer, now);
    if (r === null) throw new Unreadable();
    return r;
  };
  try {
    return accept(await client.get("/api/v1/fx/latest?base=USD"));
  } catch (e) {
    if (e instanceof ServiceError && (e.offline || e.status === 429)) throw e;
    return accept(await client.get("/api/v1/rates"));
  }
}

// Fetches when the saved rates are missing or a day old, at most every 15 minutes unless forced,
// never two at a time. A failure keeps the saved rates and is kept for the row's line.
export async function updateRates(opts: { force?: boolean; client?: ServiceClient; now?: () => number } = {}): Promise<void> {
  const now = opts.now ?? Date.now;
  const t = now();
  const saved = getMoney().rates;
  if (status.busy) return;
  // A time after now (the clock was wrong, then set right) counts as long ago, not as fresh.
  const within = (since: number, ms: number) => since <= t && t - since < ms;
  if (!opts.force && saved !== null && within(saved.fetchedAt, RATES_STALE_MS)) return;
  if (!opts.force && within(status.lastTry, RATES_RETRY_MS)) return;
  setStatus({ busy: true, lastTry: t });
  try {
    const rates = await fetchRates(opts.client ?? serviceClient(), now());
    moneyActions.setRates(rates);
    setStatus({ busy: false, error: null });
  } catch (e) {
    setStatus({ busy: false, error: failureText(e) });
  }
}

export type HistoryPoint = { date: string; rate: number };
// The history answer's points: well-formed dates and positive rates, by date, at most 400.
export function historyPoints(answer: unknown): HistoryPoint[] {
  const list = obj(answer)?.history;
  if (!Array.isArray(list)) throw new Unreadable();
  const points: HistoryPoint[] = [];
  for (const p of list) {
    const e = obj(p);
    if (e !== null && wellFormedDate(e.date) && typeof e.rate === "number" && Number.isFinite(e.rate) && e.rate > 0) points.push({ date: e.date, rate: e.rate });
  }
  points.sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0));
  return points.slice(-HISTORY_KEPT);
}

export const historyPath = (code: string, days = HISTORY_DAYS) => `/api/v1/fx/history?base=USD&symbols=${encodeURIComponent(code)}&days=${days}`;
export const historyKey = (code: string, days = HISTORY_DAYS) => `fx:history:${code}:${days}`;
export const loadHistory = (code: string, days = HISTORY_DAYS, client: ServiceClient = serviceClient()) => () => client.get(historyPath(code, days)).then(historyPoints);

// ---- the store's hooks ---------------------------------------------------------------------------

export function onMoneyChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useMoney(): Money {
  return useSyncExternalStore(onMoneyChange, getMoney);
}

export function useRatesStatus(): RatesStatus {
  return useSyncExternalStore(onMoneyChange, ratesStatus);
}

// For tests: a fresh page.
export function resetMoneyForTests(): void {
  money = null;
  region = null;
  status = { busy: false, error: null, lastTry: -Infinity };
}
