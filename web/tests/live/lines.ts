// Chat lines and stream states in the shape the native side sends them ("live://chat",
// "live://state"), with only what a case changes given.
import type { AuthorInfo, ChatMessage, LiveChatBatch, LiveState } from "../../src/native/records";
import { idleState } from "../../src/live/store";

export const T0 = 1_714_586_400_000;

export function author(over: Partial<AuthorInfo> = {}): AuthorInfo {
  return { id: "UCviewer0000000000000000", name: "Viewer", avatar: null, owner: false, moderator: false, member: false, verified: false,
    memberLabel: null, memberBadge: null, ...over };
}

export function line(id: string, over: Partial<ChatMessage> & { text?: string } = {}): ChatMessage {
  const { text, ...rest } = over;
  return { id, streamId: "liveVideo01", ts: T0, kind: "text", author: author(), parts: [{ t: "text", text: text ?? `line ${id}` }], ...rest };
}

export function live(videoId: string, over: Partial<LiveState> = {}): LiveState {
  return { ...idleState(), phase: "live", videoId, title: `Stream ${videoId}`, chat: "on", ...over };
}

export function batch(videoId: string, messages: ChatMessage[], over: Partial<LiveChatBatch> = {}): LiveChatBatch {
  return { videoId, messages, removedIds: [], removedAuthors: [], backlog: false, ...over };
}

// A page's local storage.
export class PageStorage {
  items = new Map<string, string>();
  get length() { return this.items.size; }
  key(i: number) { return [...this.items.keys()][i] ?? null; }
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
  clear() { this.items.clear(); }
}
