// The alert queue: events of the live values become alerts once, in order, only when they are new
// to this page and recent. Times are given by the caller (milliseconds since 1970).
import type { CurrentAlert, FeedEvent, OverlayDocument } from "../../overlay";

export const MAX_SEEN = 500;
export const MAX_PENDING = 20;
export const MAX_AGE_MS = 30_000;
export const DEFAULT_ALERT_MS = 6000;

export type QueueMode = "sequential" | "stack";

// The queue mode of the document's first alert layer, and the longest alert duration.
export function alertRules(doc: OverlayDocument): { mode: QueueMode; durationMs: number } {
  const alerts = doc.layers.filter((l) => l.type === "alert");
  const mode = alerts[0]?.props.queue === "stack" ? "stack" : "sequential";
  const durations = alerts.map((l) => l.props.durationMs).filter((d): d is number => typeof d === "number");
  return { mode, durationMs: durations.length > 0 ? Math.max(...durations) : DEFAULT_ALERT_MS };
}

export class AlertQueue {
  // Insertion order is age order, so the first ids are the oldest.
  private seen = new Set<string>();
  private primed = false;
  private pending: FeedEvent[] = [];
  private current: { event: FeedEvent; startMs: number } | null = null;

  // Feeds one delivery of events. The first only marks them seen: alerts from before the page
  // opened are never shown.
  feed(events: FeedEvent[], nowMs: number, mode: QueueMode): void {
    const fresh: FeedEvent[] = [];
    for (const e of events) {
      if (this.seen.has(e.id)) continue;
      this.seen.add(e.id);
      if (this.primed && nowMs - e.ts <= MAX_AGE_MS) fresh.push(e);
    }
    while (this.seen.size > MAX_SEEN) this.seen.delete(this.seen.values().next().value!);
    this.primed = true;
    if (fresh.length === 0) return;
    fresh.sort((a, b) => a.ts - b.ts);
    if (mode === "stack") {
      this.pending = [];
      this.current = { event: fresh[fresh.length - 1], startMs: nowMs };
    } else {
      this.pending.push(...fresh);
      if (this.pending.length > MAX_PENDING) this.pending = this.pending.slice(-MAX_PENDING);
    }
  }

  // Called every frame: ends an alert past its duration and starts the next pending one.
  tick(nowMs: number, durationMs: number): void {
    if (this.current && nowMs - this.current.startMs >= durationMs) this.current = null;
    if (!this.current && this.pending.length > 0) this.current = { event: this.pending.shift()!, startMs: nowMs };
  }

  get busy(): boolean {
    return this.current !== null || this.pending.length > 0;
  }

  // The id of the current alert and when it began, so callers can tell a new alert.
  get currentStart(): { id: string; startMs: number } | null {
    return this.current && { id: this.current.event.id, startMs: this.current.startMs };
  }

  // The current alert as the renderer takes it.
  shown(nowMs: number): CurrentAlert | null {
    if (!this.current) return null;
    const e = this.current.event;
    const alert: CurrentAlert = { type: e.type, name: e.name, amount: e.amount, message: e.message, sinceMs: Math.max(0, nowMs - this.current.startMs) };
    if ((e.type === "superchat" || e.type === "supersticker") && e.value >= 0) alert.value = e.value;
    return alert;
  }
}
