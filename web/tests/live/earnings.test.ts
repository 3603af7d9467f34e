import { describe, expect, it } from "vitest";
import { earnings, earningsLine, shareOf, unconvertedNote } from "../../src/live/earnings";

const rates = { USD: 1, EUR: 0.8, INR: 90, JPY: 150 };
const base = { superChats: 0, currency: "USD", rates, youtubeShare: 30 };

describe("the Super Chat earnings", () => {
  it("keeps 70% of $10 at a share of 30 and writes the tile's line", () => {
    const e = earnings({ ...base, totals: { USD: 10 }, superChats: 1 });
    expect(e).toEqual({ currency: "USD", share: 30, lines: [{ currency: "USD", amount: 10, local: 10 }], gross: 10, net: 7, count: 1, unconverted: [], approximate: false });
    expect(earningsLine(e)).toBe("$10.00 · you keep $7.00");
    expect(unconvertedNote(e)).toBeNull();
  });

  it("leaves a currency without a rate out of the totals, last, and names it", () => {
    const e = earnings({ ...base, totals: { XYZ: 5, USD: 10 }, superChats: 2 });
    expect(e.lines.map((l) => [l.currency, l.local])).toEqual([["USD", 10], ["XYZ", null]]);
    expect([e.gross, e.net, e.unconverted, e.approximate]).toEqual([10, 7, ["XYZ"], false]);
    expect(unconvertedNote(e)).toBe("No exchange rate for XYZ: left out of the totals.");
    const two = earnings({ ...base, totals: { XYZ: 5, ABC: 9 } });
    expect(unconvertedNote(two)).toBe("No exchange rate for ABC, XYZ: left out of the totals.");
    // Nothing converted: the tile still shows the (empty) totals, never "None yet" with money paid.
    expect(earningsLine(two)).toBe("$0.00 · you keep $0.00");
  });

  it("converts through the dollar, marks it approximate and sorts by the local amount, then the amount", () => {
    const e = earnings({ ...base, currency: "INR", totals: { USD: 1, EUR: 2, INR: 90, JPY: 0 }, youtubeShare: 0 });
    // EUR 2 = $2.50 = ₹225; USD 1 = ₹90 ties with INR 90 and goes by the amount; JPY 0 gives no line.
    expect(e.lines).toEqual([
      { currency: "EUR", amount: 2, local: 225 },
      { currency: "INR", amount: 90, local: 90 },
      { currency: "USD", amount: 1, local: 90 },
    ]);
    expect([e.gross, e.net, e.approximate]).toEqual([405, 405, true]);
    expect(earningsLine(e)).toBe("≈ ₹405.00 · you keep ≈ ₹405.00");
    // The streamer's own currency without a rate still counts, in full.
    expect(earnings({ ...base, currency: "XYZ", totals: { XYZ: 4, USD: 1 } }).lines).toEqual([
      { currency: "XYZ", amount: 4, local: 4 },
      { currency: "USD", amount: 1, local: null },
    ]);
  });

  it("reads the share as a whole percentage from 0 to 50, 30 when it isn't a number", () => {
    const table: [unknown, number][] = [[30, 30], [12.4, 12], [12.5, 13], [-5, 0], [75, 50], [NaN, 30], ["20", 30], [null, 30], [undefined, 30]];
    for (const [v, want] of table) expect([v, shareOf(v)]).toEqual([v, want]);
    expect(earnings({ ...base, totals: { USD: 10 }, youtubeShare: 75 }).net).toBe(5);
  });

  it("skips amounts that aren't positive numbers and never counts fewer than no messages", () => {
    const e = earnings({ ...base, totals: { USD: -3, EUR: NaN, INR: Infinity, JPY: 0 } as Record<string, number>, superChats: -2 });
    expect([e.lines, e.gross, e.count, earningsLine(e)]).toEqual([[], 0, 0, "None yet"]);
    // A rate that isn't a positive number is no rate.
    expect(earnings({ ...base, rates: { USD: 1, EUR: 0 }, totals: { EUR: 1 } }).unconverted).toEqual(["EUR"]);
    expect(earnings({ ...base, rates: {}, totals: { constructor: 1 } }).unconverted).toEqual(["constructor"]);
  });
});
