// Timers run by hand: `advance` moves the clock and runs what falls due, in order.
import type { SampleTimers } from "../../src/live/sampleStream";

export class ManualTimers implements SampleTimers {
  private clock: number;
  private queue: { at: number; seq: number; run: () => void }[] = [];
  private seq = 0;
  constructor(start: number, private readonly draws: () => number = () => 0.5) {
    this.clock = start;
  }
  now = () => this.clock;
  random = () => this.draws();
  setTimeout = (run: () => void, ms: number) => {
    const entry = { at: this.clock + ms, seq: this.seq++, run };
    this.queue.push(entry);
    return entry;
  };
  clearTimeout = (handle: unknown) => {
    this.queue = this.queue.filter((e) => e !== handle);
  };
  get pending(): number {
    return this.queue.length;
  }
  advance(ms: number): void {
    const end = this.clock + ms;
    for (;;) {
      this.queue.sort((a, b) => a.at - b.at || a.seq - b.seq);
      const next = this.queue[0];
      if (next === undefined || next.at > end) break;
      this.queue.shift();
      this.clock = next.at;
      next.run();
    }
    this.clock = end;
  }
}
