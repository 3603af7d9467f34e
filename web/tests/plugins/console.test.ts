// The Console tab's rules: which lines show, the prompt's history and the copied text.
import { describe, expect, it } from "vitest";
import { copyText, lineShows, pushHistory } from "../../src/pages/plugins/ConsoleTab";

const at = new Date(2026, 11, 17, 5, 4, 3, 7).getTime();
const line = (level: string, source: string, message: string, detail: string | null = null) => ({ seq: 1, ts: at, level, source, message, detail });

describe("the console", () => {
  it.each([
    ["a level that is off", line("info", "chat", "hi"), ["warn"], "", [], false],
    ["every word in source, message or detail", line("warn", "timer", "slow", "took 120 ms"), ["warn"], "", ["timer", "120"], true],
    ["one word missing", line("warn", "timer", "slow"), ["warn"], "", ["timer", "fast"], false],
    ["another source", line("warn", "timer", "slow"), ["warn"], "chat", [], false],
  ])("%s", (_, e, levels, source, words, want) => {
    expect(lineShows(e, new Set(levels), source, words)).toBe(want);
  });

  it("keeps 50 history entries, one of each, the newest first", () => {
    let h: string[] = [];
    for (let i = 0; i < 60; i++) h = pushHistory(h, `code ${i}`);
    expect(h).toHaveLength(50);
    h = pushHistory(h, "code 30");
    expect(h.slice(0, 2)).toEqual(["code 30", "code 59"]);
    expect(h.filter((c) => c === "code 30")).toHaveLength(1);
  });

  it("copies time, tag, source and message, with the detail on the next line", () => {
    expect(copyText([line("error", "lua", "boom", "stack"), line("info", "chat", "hi")])).toBe("05:04:03.007 ERR [lua] boom\nstack\n05:04:03.007 INF [chat] hi");
  });
});
