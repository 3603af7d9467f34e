// The test lines and events that "Send test" adds: chat lines into the overlays' feed only, events
// into the event feed for widgets only, so plugins and the saved feed never see them.
import type { ChatMessage } from "../../native/records";
import type { FeedEvent } from "../../shell/eventFeed";
import type { OverlayDocument } from "../../overlay";

export type TestRole = "viewer" | "member" | "moderator";
export const TEST_MESSAGE_MAX = 200;
export const TEST_NAME = "Test viewer";

let counter = 0;
const nextId = (what: string, now: number) => `test-${what}-${now}-${++counter}`;

export function testChatLine(text: string, role: TestRole, now: number): ChatMessage {
  return {
    id: nextId("chat", now), streamId: "test", ts: now, kind: "text",
    author: { id: "test-viewer", name: TEST_NAME, avatar: null, owner: false, moderator: role === "moderator", member: role === "member", verified: false, memberLabel: role === "member" ? "Member" : null } as ChatMessage["author"],
    parts: [{ t: "text", text: [...text].slice(0, TEST_MESSAGE_MAX).join("") }],
  };
}

// The least amount the document's alert layers show; 0 when none is set.
export function minimumAmount(doc: OverlayDocument | null, values: Record<string, unknown>): number {
  const own = values.minAmount;
  if (typeof own === "number" && Number.isFinite(own) && own > 0) return own;
  let least = 0;
  for (const l of doc?.layers ?? []) {
    const m = (l as { type?: string; props?: { minAmount?: unknown } }).props?.minAmount;
    if ((l as { type?: string }).type === "alert" && typeof m === "number" && Number.isFinite(m)) least = Math.max(least, m);
  }
  return least;
}

export const TEST_EVENT_TYPES = ["superchat", "member", "gift", "subscriber"] as const;
export type TestEventType = (typeof TEST_EVENT_TYPES)[number];
const FEED_TYPES: Record<TestEventType, string> = { superchat: "superchat", member: "member.new", gift: "member.gift", subscriber: "subscriber.new" };

// A test event at the widget's minimum amount (a Super Chat of at least 1 USD, at least 1 gift).
export function testEvent(type: TestEventType, minimum: number, now: number): FeedEvent {
  const e: FeedEvent = { id: nextId(type, now), ts: now, type: FEED_TYPES[type], user: { id: "test-viewer", name: TEST_NAME, roles: [] }, simulated: false, widgetsOnly: true };
  if (type === "superchat") return { ...e, amount: { value: Math.max(1, minimum), currency: "USD" }, text: "This is a test Super Chat" };
  if (type === "gift") return { ...e, detail: String(Math.max(1, Math.round(minimum))) };
  return e;
}

// The event a label shows, by its "shows" setting: the one its test sends.
export function labelEvent(values: Record<string, unknown>): TestEventType {
  return (TEST_EVENT_TYPES as readonly unknown[]).includes(values.shows) ? (values.shows as TestEventType) : "member";
}
