// The event feed: the page's list of recent events (chat lines and stream events), newest first,
// at most 200, one per id. What is neither made up nor meant for widgets only is kept under
// "hx.events.v1", so a new page starts with it.
import { useSyncExternalStore } from "react";

export type FeedRole = "owner" | "mod" | "member";
export type FeedEvent = {
  id: string;
  ts: number;
  type: string;
  user: { id: string; name: string; roles: FeedRole[] };
  text?: string;
  amount?: { value: number; currency: string };
  detail?: string;
  via?: string;
  simulated: boolean;
  widgetsOnly?: boolean;
};

export const FEED_KEY = "hx.events.v1";
const FEED_VERSION = 1;
export const FEED_LIMIT = 200;

function isEvent(v: unknown): v is FeedEvent {
  const e = v as FeedEvent | null;
  return typeof e === "object" && e !== null && typeof e.id === "string" && typeof e.ts === "number" &&
    typeof e.type === "string" && typeof e.user === "object" && e.user !== null;
}

function load(): FeedEvent[] {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(FEED_KEY) ?? "null");
    const events = (stored as { state?: { events?: unknown } } | null)?.state?.events;
    return Array.isArray(events) ? events.filter(isEvent).slice(0, FEED_LIMIT) : [];
  } catch {
    return [];
  }
}

let events: FeedEvent[] | null = null;
const listeners = new Set<() => void>();

export function feedEvents(): FeedEvent[] {
  events ??= typeof localStorage === "undefined" ? [] : load();
  return events;
}

function save(list: FeedEvent[]): void {
  try {
    const kept = list.filter((e) => !e.simulated && e.widgetsOnly !== true);
    localStorage.setItem(FEED_KEY, JSON.stringify({ state: { events: kept }, version: FEED_VERSION }));
  } catch {
    // a full storage keeps the feed in memory only
  }
}

// Adds events (any order); ids the feed holds already are ignored.
export function pushFeedEvents(added: FeedEvent[]): void {
  const current = feedEvents();
  const known = new Set(current.map((e) => e.id));
  const fresh: FeedEvent[] = [];
  for (const e of added) {
    if (known.has(e.id)) continue;
    known.add(e.id);
    fresh.push(e);
  }
  if (fresh.length === 0) return;
  events = [...fresh.reverse(), ...current].slice(0, FEED_LIMIT);
  save(events);
  for (const l of listeners) l();
}

// Removes the events that `drop` picks.
export function removeFeedEvents(drop: (e: FeedEvent) => boolean): void {
  const current = feedEvents();
  const kept = current.filter((e) => !drop(e));
  if (kept.length === current.length) return;
  events = kept;
  save(events);
  for (const l of listeners) l();
}

export function onFeedChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useFeed(): FeedEvent[] {
  return useSyncExternalStore(onFeedChange, feedEvents);
}

// For tests: a fresh page.
export function resetFeedForTests(): void {
  events = null;
}
