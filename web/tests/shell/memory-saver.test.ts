import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createMemorySaver } from "../../src/shell/memorySaver";

describe("the memory saver", () => {
  beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
  afterEach(() => vi.useRealTimers());

  function saver() {
    const calls: string[] = [];
    const s = createMemorySaver({
      now: () => Date.now(),
      setBackground: (on) => calls.push(on ? "hide tree" : "show tree"),
      lowMemory: (low) => calls.push(`webview_memory(${low})`),
    });
    return { s, calls };
  }

  it("does nothing for 9 s hidden, goes to the background after 10 s, and comes back when shown", () => {
    const table: [number, string[]][] = [
      [9_000, []],
      [10_000, ["hide tree", "webview_memory(true)", "show tree", "webview_memory(false)"]],
    ];
    for (const [hiddenFor, want] of table) {
      const { s, calls } = saver();
      s.visibility(true);
      vi.advanceTimersByTime(hiddenFor);
      s.visibility(false);
      vi.advanceTimersByTime(20_000);
      expect([hiddenFor, calls]).toEqual([hiddenFor, want]);
      s.dispose();
    }
  });

  it("releases the low-memory mode when the frame goes away in the background, and only then", () => {
    const { s, calls } = saver();
    s.visibility(true);
    vi.advanceTimersByTime(10_000);
    s.dispose();
    expect(calls).toEqual(["hide tree", "webview_memory(true)", "webview_memory(false)"]);
    const quiet = saver();
    quiet.s.visibility(true);
    quiet.s.dispose();
    vi.advanceTimersByTime(20_000);
    expect(quiet.calls).toEqual([]);
  });
});
