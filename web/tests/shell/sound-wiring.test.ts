// The shell's sound wiring over a fake window: the synchronisation at start and again on focus or
// visibility at most every 5 s, and "sounds://progress" handed to the catalogue.
import { describe, expect, it } from "vitest";
import { startSoundWiring } from "../../src/shell/soundWiring";

class Target {
  handlers = new Map<string, () => void>();
  document = {
    visibilityState: "visible" as DocumentVisibilityState,
    handlers: new Map<string, () => void>(),
    addEventListener(e: string, h: () => void) { this.handlers.set(e, h); },
    removeEventListener(e: string) { this.handlers.delete(e); },
  };
  addEventListener(e: string, h: () => void) { this.handlers.set(e, h); }
  removeEventListener(e: string) { this.handlers.delete(e); }
}

describe("the shell's sound wiring", () => {
  it("synchronises at start, on focus and on visibility after 5 s, and forwards progress until stopped", async () => {
    let now = 1000;
    const log: string[] = [];
    const listeners = new Map<string, (p: unknown) => void>();
    const target = new Target();
    const stop = startSoundWiring({
      listen: async (event, h) => (listeners.set(event, h), () => listeners.delete(event)),
      sync: async () => void log.push(`sync at ${now}`),
      progress: (id, received, total) => log.push(`progress ${id} ${String(received)} ${String(total)}`),
      now: () => now,
      target: target as unknown as Window,
    });
    await Promise.resolve();
    now = 5999;
    target.handlers.get("focus")?.();
    now = 6000;
    target.document.visibilityState = "hidden";
    target.document.handlers.get("visibilitychange")?.();
    target.document.visibilityState = "visible";
    target.document.handlers.get("visibilitychange")?.();
    target.handlers.get("focus")?.();
    listeners.get("sounds://progress")?.({ id: "boom", received: 10, total: null });
    listeners.get("sounds://progress")?.({ received: 10 });
    stop();
    expect([log, listeners.size, target.handlers.size, target.document.handlers.size]).toEqual([
      ["sync at 1000", "sync at 6000", "progress boom 10 null"], 0, 0, 0,
    ]);
  });
});
