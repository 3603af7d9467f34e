// The clock and timers the history's background parts run on: the page's own, or a manual clock
// in tests.
export type HistoryTimers = {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
};

// Runs `run` every `ms` until the answer is called.
export function repeat(t: HistoryTimers, ms: number, run: () => void): () => void {
  let handle: unknown = null;
  const next = () => {
    handle = t.setTimeout(() => {
      run();
      next();
    }, ms);
  };
  next();
  return () => t.clearTimeout(handle);
}
