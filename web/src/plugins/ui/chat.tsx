// The "chat" element: chat lines a plugin passes in (as chats.get gives them), drawn by the
// Dashboard's chat list. Pictures keep only public https addresses.
import { ChatList } from "../../live/ChatList";
import { compactLook } from "../../live/chatView";
import type { ChatKind, ChatMessage } from "../../native/records";
import { colour, flag, list, num, picture, prop, record, str, text, type Json } from "./readers";
import { DRAWERS } from "./view";

const KINDS: Record<string, ChatKind> = {
  text: "text", super_chat: "superChat", super_sticker: "superSticker", member: "member", milestone: "milestone",
  gift: "gift", gift_received: "giftReceived", jewel: "jewel",
};
// Black text on a light colour, white on a dark one.
export const inkOn = (hex: string): string => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return (299 * r + 587 * g + 114 * b) / 1000 > 150 ? "#000000" : "#ffffff";
};
export function chatLine(v: Json, i: number): ChatMessage | null {
  const r = record(v);
  if (r === null) return null;
  const a = record(prop(r, "author")) ?? {};
  const kind = str(prop(r, "kind"));
  const c = colour(prop(r, "color"));
  const amount = record(prop(r, "amount"));
  const value = amount ? num(prop(amount, "value")) : undefined;
  const line: ChatMessage = {
    id: text(prop(r, "id"), 200) ?? `line-${i + 1}`,
    streamId: text(prop(r, "stream"), 200) ?? "",
    ts: num(prop(r, "ts")) ?? 0,
    kind: kind !== undefined && Object.hasOwn(KINDS, kind) ? KINDS[kind] : "text",
    author: {
      id: text(prop(a, "id"), 200) ?? "",
      name: text(prop(a, "name"), 200) || "Someone",
      avatar: picture(prop(a, "avatar")) ?? null,
      owner: flag(prop(a, "is_owner")) === true,
      moderator: flag(prop(a, "is_mod")) === true,
      member: flag(prop(a, "is_member")) === true,
      verified: flag(prop(a, "is_verified")) === true,
      memberLabel: text(prop(a, "member_label"), 200) ?? null,
      memberBadge: picture(prop(a, "member_badge")) ?? null,
    },
    parts: [{ t: "text", text: text(prop(r, "text"), 2000) ?? "" }],
  };
  const amountText = text(prop(r, "amount_text"), 60);
  if (amountText !== undefined) line.amountText = amountText;
  if (amount && value !== undefined) line.amount = { value, currency: text(prop(amount, "currency"), 10) ?? "" };
  const headline = text(prop(r, "headline"), 200);
  if (headline !== undefined) line.headline = headline;
  const count = num(prop(r, "count"));
  if (count !== undefined) line.count = count;
  if (c !== undefined) {
    line.color = c;
    line.textColor = inkOn(c);
  }
  return line;
}
DRAWERS.chat = ({ node }) => {
  const lines = list(prop(node, "messages"), 300).map(chatLine).filter((l): l is ChatMessage => l !== null);
  const compact = flag(prop(node, "compact")) === true;
  return (
    <div className="ui-chat">
      <ChatList lines={lines} look={compactLook(compact)} empty={str(prop(node, "empty")) ?? "No messages."} />
    </div>
  );
};
