// Preview mode's sample streams fall on the streamer's own evenings, in the computer's time zone.
import { afterEach, describe, expect, it } from "vitest";
import { sampleRecords } from "../../src/history/samples";

const zone = process.env.TZ;
afterEach(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

// Thursday 17 December 2026, 20:00 UTC: already Friday morning in Tokyo, still midday in Los Angeles.
const NOW = Date.UTC(2026, 11, 17, 20, 0);

describe("the sample streams", () => {
  it.each(["UTC", "Asia/Tokyo", "America/Los_Angeles", "Europe/Berlin", "Pacific/Auckland"])("start on Monday, Wednesday and Saturday evenings in %s", (tz) => {
    process.env.TZ = tz;
    const samples = sampleRecords(NOW);
    expect(samples.length).toBeGreaterThanOrEqual(17);
    for (const r of samples) {
      const start = new Date(r.startedAt);
      expect([1, 3, 6]).toContain(start.getDay());
      expect(start.getHours()).toBeGreaterThanOrEqual(18);
      expect(start.getHours()).toBeLessThan(21);
      expect(r.endedAt).toBeLessThanOrEqual(NOW);
    }
    expect(new Set(samples.map((r) => r.id)).size).toBe(samples.length);
  });

  it("shows the same sample for a day whenever it is asked", () => {
    process.env.TZ = "Asia/Tokyo";
    const monday = (list: ReturnType<typeof sampleRecords>) => list.find((r) => new Date(r.startedAt).getDate() === 14);
    const earlier = monday(sampleRecords(NOW - 3 * 3_600_000));
    expect(earlier).toBeDefined();
    expect(monday(sampleRecords(NOW + 5 * 3_600_000))).toEqual(earlier);
  });
});
