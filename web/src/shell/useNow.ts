// The time of now, drawn again every `everyMs`: for texts that age (relative times, the time
// since going live) and for what the frame re-reads on a beat.
import { useEffect, useState } from "react";

export function useNow(everyMs: number, clock: () => number = Date.now): number {
  const [now, setNow] = useState(clock);
  useEffect(() => {
    setNow(clock());
    const timer = setInterval(() => setNow(clock()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs, clock]);
  return now;
}
