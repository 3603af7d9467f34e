// The App stats tab's figures: percentages and the running time.
import { describe, expect, it } from "vitest";
import { percent, uptime } from "../../src/pages/settings/StatsTab";

describe("the App stats figures", () => {
  it("show percentages with one decimal below 10 and none from 10 up, rounding first", () => {
    const table: [number, string][] = [[0, "0.0%"], [9.5, "9.5%"], [9.94, "9.9%"], [9.95, "10%"], [9.99, "10%"], [10, "10%"], [12.4, "12%"], [99.6, "100%"]];
    expect(table.map(([v]) => [v, percent(v)])).toEqual(table);
  });

  it("write the running time in its largest two units", () => {
    const table: [number, string][] = [[59.9, "59 s"], [60, "1 min 0 s"], [3725, "1 h 2 min"], [90_061, "1 d 1 h"], [-5, "0 s"]];
    expect(table.map(([v]) => [v, uptime(v)])).toEqual(table);
  });
});
