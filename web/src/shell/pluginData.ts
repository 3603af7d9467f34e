// What the page shell tells plugins: data by kind (`plugin_set_data`), sent only when its JSON
// text differs from the last push that succeeded (a failed push forgets it, so the next one goes
// out), and the feed's new events as plugin events, oldest first.
import type { FeedEvent } from "./eventFeed";

export type SetData = (kind: string, value: unknown) => Promise<unknown>;
export type Emit = (event: string, payload: unknown) => Promise<unknown>;

export type Pusher = { push: (kind: string, value: unknown) => void };

export function createPusher(send: SetData): Pusher {
  const last = new Map<string, string>();
  return {
    push: (kind, value) => {
      const json = JSON.stringify(value ?? null);
      if (last.get(kind) === json) return;
      last.set(kind, json);
      send(kind, value ?? null).catch(() => {
        if (last.get(kind) === json) last.delete(kind);
      });
    },
  };
}

export type PluginEventRecord = {
  id: string;
  ts: number;
  type: string;
  name: string | null;
  amount: { value: number; currency: string } | null;
  text: string | null;
  detail: string | null;
  simulated: boolean;
};

export function pluginEventRecord(e: FeedEvent): PluginEventRecord {
  return {
    id: e.id,
    ts: e.ts,
    type: e.type,
    name: typeof e.user?.name === "string" ? e.user.name : null,
    amount: e.amount !== undefined && Number.isFinite(e.amount.value) ? { value: e.amount.value, currency: e.amount.currency } : null,
    text: e.text ?? null,
    detail: e.detail ?? null,
    simulated: e.simulated === true,
  };
}

// The "events" data: the newest 100 that are not for widgets only, newest first.
export function eventsData(feed: FeedEvent[]): PluginEventRecord[] {
  return feed.filter((e) => e.widgetsOnly !== true).slice(0, 100).map(pluginEventRecord);
}

// Emits "events.<type>" and "events.any" for each event the feed did not hold when this started.
export function createFeedAnnouncer(emit: Emit, initial: FeedEvent[]): (feed: FeedEvent[]) => void {
  let known = new Set(initial.map((e) => e.id));
  return (feed) => {
    const fresh = feed.filter((e) => !known.has(e.id));
    // Only the ids the feed still holds are kept: the feed is bounded, so this set is too.
    known = new Set(feed.map((e) => e.id));
    for (const e of fresh.filter((x) => x.widgetsOnly !== true).reverse().sort((a, b) => a.ts - b.ts)) {
      const record = pluginEventRecord(e);
      emit(`events.${e.type}`, record).catch(() => undefined);
      emit("events.any", record).catch(() => undefined);
    }
  };
}
