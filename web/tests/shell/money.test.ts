import { beforeEach, describe, expect, it } from "vitest";
import { ServiceError, type ServiceClient } from "../../src/native/service";
import { BUILT_IN_RATES, checkRates, convert, getMoney, historyPoints, ratesStatus, readMoney, regionOf, resetMoneyForTests, updateRates } from "../../src/shell/money";

const good = { base: "USD", date: "2026-12-16", rates: { USD: 1, INR: 90, EUR: 0.9 }, source: { name: "Halvetrix FX" } };

describe("the money settings", () => {
  it("accepts only a USD table with a date, USD at 1 and at least two known, finite, positive rates", () => {
    const table: [string, unknown, boolean][] = [
      ["good", good, true],
      ["base EUR", { ...good, base: "EUR" }, false],
      ["date with a time", { ...good, date: "2026-12-16T00:00" }, false],
      ["a day the month lacks", { ...good, date: "2026-02-31" }, false],
      ["a leap day", { ...good, date: "2028-02-29" }, true],
      ["USD off by more than a millionth", { ...good, rates: { ...good.rates, USD: 1.00001 } }, false],
      ["one rate", { ...good, rates: { USD: 1 } }, false],
      ["an unknown code", { ...good, rates: { ...good.rates, ZZZ: 2 } }, false],
      ["zero", { ...good, rates: { ...good.rates, INR: 0 } }, false],
      ["a billion", { ...good, rates: { ...good.rates, INR: 1_000_000_000 } }, false],
      ["text", { ...good, rates: { ...good.rates, INR: "90" } }, false],
    ];
    for (const [what, v, ok] of table) expect([what, checkRates(v, 5) !== null]).toEqual([what, ok]);
  });

  it("reads a share outside 0..50 or not whole as 30, an unknown currency as the region's, and drops a bad table", () => {
    for (const share of [75, -1, 12.5, "20", null]) expect(readMoney({ state: { youtubeShare: share } }).youtubeShare).toBe(30);
    expect(readMoney({ state: { youtubeShare: 0, currency: "EUR", rates: { ...good, fetchedAt: 9 } }, version: 1 })).toEqual({ currency: "EUR", youtubeShare: 0, rates: { ...good, fetchedAt: 9 } });
    expect(readMoney({ state: { currency: "XYZ", rates: { ...good, base: "EUR" } } })).toEqual({ currency: null, youtubeShare: 30, rates: null });
  });

  it("finds the country from the time zone (old names too), else the first language with a region", () => {
    const table: [string | undefined, string[], unknown][] = [
      ["Asia/Calcutta", ["pt-BR"], { country: "IN", from: "zone", currency: "INR" }],
      ["Europe/Berlin", [], { country: "DE", from: "zone", currency: "EUR" }],
      ["Africa/Dakar", [], { country: "SN", from: "zone", currency: "XOF" }],
      ["Etc/UTC", ["en", "pt-BR"], { country: "BR", from: "language", currency: "BRL" }],
      [undefined, ["en", "de"], { country: null, from: null, currency: "INR" }],
    ];
    for (const [timeZone, languages, want] of table) expect([timeZone, regionOf({ timeZone, languages })]).toEqual([timeZone, want]);
  });

  it("keeps the newest 400 of 10,000 history points, by date, without bad dates or rates", () => {
    const day = (i: number) => new Date(Date.UTC(2000, 0, 1) + i * 86_400_000).toISOString().slice(0, 10);
    const list: unknown[] = Array.from({ length: 10_000 }, (_, i) => ({ date: day(9_999 - i), rate: 80 + (i % 7) }));
    list.push({ date: "2099-02-30", rate: 1 }, { date: day(20_000), rate: -1 }, { date: day(20_001), rate: "90" }, { date: day(20_002), rate: null }, null, "x");
    const points = historyPoints({ history: list });
    expect([points.length, points[0].date, points[399].date, points.every((p, i) => i === 0 || points[i - 1].date < p.date)]).toEqual([400, day(9_600), day(9_999), true]);
    expect(() => historyPoints({ history: "many" })).toThrow();
  });

  it("converts through USD, and not without a rate on both sides", () => {
    const r = checkRates(good)!;
    expect(convert(100, "EUR", "INR", r)).toBeCloseTo(10_000, 6);
    expect(convert(1, "EUR", "JPY", r)).toBe(null);
    expect(Object.keys(BUILT_IN_RATES.rates).length).toBe(58);
    expect(checkRates(BUILT_IN_RATES)).not.toBe(null);
  });
});

describe("the rates rules", () => {
  const store = new Map<string, string>();
  beforeEach(() => {
    store.clear();
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k),
    };
    resetMoneyForTests();
  });
  const client = (answers: Record<string, unknown>, asked: string[]): ServiceClient => ({
    get: async (path) => {
      asked.push(path);
      const a = answers[path];
      if (a instanceof Error) throw a;
      return a;
    },
    request: async () => null,
    siteOrigin: () => null,
  });

  it("asks again only after 15 minutes unless forced, and keeps fresh rates for a day", async () => {
    const asked: string[] = [];
    let t = 1_000_000_000;
    const c = client({ "/api/v1/fx/latest?base=USD": new ServiceError(0, "offline", "Can't reach Halvetrix right now.") }, asked);
    await updateRates({ client: c, now: () => t });
    expect([asked, ratesStatus().error]).toEqual([["/api/v1/fx/latest?base=USD"], "Can't reach Halvetrix right now."]);
    t += 899_999;
    await updateRates({ client: c, now: () => t });
    expect(asked.length).toBe(1);
    await updateRates({ client: c, now: () => t, force: true });
    expect(asked.length).toBe(2);
    const ok = client({ "/api/v1/fx/latest?base=USD": new ServiceError(500, "error", "Request failed (500)"), "/api/v1/rates": good }, asked);
    await updateRates({ client: ok, now: () => t, force: true });
    expect([asked.slice(2), ratesStatus().error, getMoney().rates?.fetchedAt]).toEqual([["/api/v1/fx/latest?base=USD", "/api/v1/rates"], null, t]);
    t += 86_399_999;
    await updateRates({ client: ok, now: () => t });
    expect(asked.length).toBe(4);
  });

  it("takes rates or a try dated after now (a clock set back) as old", async () => {
    const asked: string[] = [];
    const t = 1_000_000_000_000;
    const c = client({ "/api/v1/fx/latest?base=USD": good }, asked);
    store.set("hx.money", JSON.stringify({ state: { currency: null, youtubeShare: 30, rates: { ...good, fetchedAt: t + 30 * 86_400_000 } }, version: 1 }));
    await updateRates({ client: c, now: () => t });
    expect([asked.length, getMoney().rates?.fetchedAt]).toEqual([1, t]);
    const failing = client({ "/api/v1/fx/latest?base=USD": new ServiceError(0, "offline", "Can't reach Halvetrix right now.") }, asked);
    resetMoneyForTests();
    store.clear();
    await updateRates({ client: failing, now: () => t + 3_600_000 });
    await updateRates({ client: failing, now: () => t });
    expect(asked.length).toBe(3);
  });
});
