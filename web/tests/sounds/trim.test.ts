// The sound editor's trim rules and time wording.
import { describe, expect, it } from "vitest";
import { endAt, minutesSeconds, minutesTenths, shownEnd, startAt } from "../../src/pages/sounds/trim";

const five = { startSec: 0, endSec: 0, durationSec: 5 };

describe("the trim rules", () => {
  it.each([
    ["a start inside the part", five, 1.2, 1.2],
    ["a start below 0", five, -3, 0],
    ["a start at the end stops 0.05 s before it", five, 5, 4.95],
    ["a start past a trimmed end", { ...five, endSec: 2 }, 3, 1.95],
    ["steps of 0.1 leave no float noise", { ...five, startSec: 0.2 }, 0.2 + 0.1, 0.3],
    ["a start that isn't a number", five, Number.NaN, 0],
  ])("%s", (_, trim, at, want) => expect(startAt(trim, at)).toBe(want));

  it.each([
    ["an end inside the part", five, 3.5, 3.5],
    ["an end before the start stops 0.05 s after it", { ...five, startSec: 1 }, 0, 1.05],
    ["an end within 0.01 s of the duration is kept as 0", five, 4.995, 0],
    ["an end 0.02 s before the duration stays", five, 4.98, 4.98],
    ["an end past the duration", five, 9, 0],
  ])("%s", (_, trim, at, want) => expect(endAt(trim, at)).toBe(want));

  it("shows the duration as the end while the end is not above the start", () => {
    expect([shownEnd(five), shownEnd({ ...five, endSec: 2 }), shownEnd({ ...five, startSec: 3, endSec: 2 })]).toEqual([5, 2, 5]);
  });

  it("words times as minutes and seconds, with tenths for the trim line", () => {
    expect([minutesSeconds(0), minutesSeconds(5.9), minutesSeconds(61), minutesSeconds(600)]).toEqual(["0:00", "0:05", "1:01", "10:00"]);
    expect([minutesTenths(0.4), minutesTenths(4.96), minutesTenths(59.99), minutesTenths(75.25)]).toEqual(["0:00.4", "0:05.0", "1:00.0", "1:15.3"]);
  });
});
