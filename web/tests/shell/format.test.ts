import { describe, expect, it } from "vitest";
import { byteSize, clockDuration, compactNumber, rate, relativeTime } from "../../src/shell/format";

describe("the shared formatting", () => {
  it("writes compact numbers", () => {
    const table: [number, string][] = [
      [0, "0"], [999, "999"], [1_000, "1K"], [1_050, "1.1K"], [12_345, "12.3K"], [99_949, "99.9K"], [100_000, "100K"],
      [123_456, "123K"], [999_499, "999K"], [999_500, "1M"], [999_950, "1M"], [99_950, "100K"], [1_000_000, "1M"], [1_500_000, "1.5M"], [12_340_000, "12.3M"], [-12_345, "-12.3K"], [Number.NaN, "0"],
    ];
    for (const [n, want] of table) expect([n, compactNumber(n)]).toEqual([n, want]);
  });

  it("tells times relatively", () => {
    const now = 1_700_000_000_000;
    const s = 1000, m = 60 * s, h = 60 * m, d = 24 * h;
    const table: [number, string][] = [
      [0, "just now"], [44 * s, "just now"], [45 * s, "1 minute ago"], [2 * m, "2 minutes ago"], [59 * m, "59 minutes ago"],
      [h, "1 hour ago"], [23 * h, "23 hours ago"], [d, "1 day ago"], [29 * d, "29 days ago"], [30 * d, "1 month ago"],
      [359 * d, "11 months ago"], [360 * d, "1 year ago"], [800 * d, "2 years ago"], [-5 * m, "just now"],
    ];
    for (const [age, want] of table) expect([age, relativeTime(now - age, now)]).toEqual([age, want]);
  });

  it("writes sizes, rates and clock durations", () => {
    const sizes: [number, string][] = [
      [0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"], [99.9 * 1024, "99.9 KB"], [100 * 1024, "100 KB"],
      [5 * 1024 ** 2, "5.0 MB"], [250 * 1024 ** 3, "250 GB"], [4096 * 1024 ** 3, "4096 GB"],
    ];
    for (const [n, want] of sizes) expect([n, byteSize(n)]).toEqual([n, want]);
    expect(rate(2048)).toBe("2.0 KB/s");
    const clocks: [number, string][] = [[0, "00:00"], [65, "01:05"], [3599, "59:59"], [3600, "1:00:00"], [36_061, "10:01:01"], [-3, "00:00"]];
    for (const [n, want] of clocks) expect([n, clockDuration(n)]).toEqual([n, want]);
  });
});
