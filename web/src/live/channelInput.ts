// The page's copy of the native channel-input rule, with the same sentences: the handle form of
// the Connections page checks what the streamer typed before live_channel is asked.
import { parseLink, segments, WEB_HOSTS } from "./streamLinks";

export const ENTER_CHANNEL = "Enter your YouTube @handle or channel link.";
export const NOT_A_CHANNEL = "That doesn't look like a YouTube channel. Use your @handle or the link to your channel page.";
export const VIDEO_LINK = "That's a video link. Paste your channel link or @handle here (to watch one stream by link, turn on Developer mode).";

export type ChannelInput = { kind: "channelId"; id: string } | { kind: "handle"; name: string } | { kind: "custom"; prefix: "c" | "user"; name: string };
export type ChannelInputResult = { ok: true; input: ChannelInput } | { ok: false; error: string };

const CHANNEL_ID = /^UC[A-Za-z0-9_-]{22}$/;
// Letters and digits in the Unicode sense, '-', '.', '_' and the middle dot.
const NAME_CHARS = /^[\p{Alphabetic}\p{N}\-._\u00b7]+$/u;
const length = (text: string): number => [...text].length;

export const isChannelId = (text: string): boolean => CHANNEL_ID.test(text);
export const isHandle = (text: string): boolean => length(text) >= 3 && length(text) <= 30 && NAME_CHARS.test(text);
export const isChannelName = (text: string): boolean => length(text) >= 1 && length(text) <= 100 && NAME_CHARS.test(text);

const refuse = (error: string): ChannelInputResult => ({ ok: false, error });
const handle = (name: string): ChannelInputResult => (isHandle(name) ? { ok: true, input: { kind: "handle", name } } : refuse(NOT_A_CHANNEL));

export function classifyChannelInput(input: string): ChannelInputResult {
  const text = input.trim();
  if (text === "") return refuse(ENTER_CHANNEL);
  if (isChannelId(text)) return { ok: true, input: { kind: "channelId", id: text } };
  if (text.startsWith("@")) return handle(text.slice(1));
  if (/[/.:]/.test(text)) {
    const url = parseLink(text);
    if (url === null || !WEB_HOSTS.has(url.hostname.toLowerCase())) return refuse(NOT_A_CHANNEL);
    const [first, second] = segments(url);
    if (first === undefined) return refuse(NOT_A_CHANNEL);
    if (first.startsWith("@")) return handle(first.slice(1));
    if (first === "channel") return second !== undefined && isChannelId(second) ? { ok: true, input: { kind: "channelId", id: second } } : refuse(NOT_A_CHANNEL);
    if (first === "c" || first === "user")
      return second !== undefined && isChannelName(second) ? { ok: true, input: { kind: "custom", prefix: first, name: second } } : refuse(NOT_A_CHANNEL);
    if (first === "watch" || first === "embed" || first === "live" || first === "shorts") return refuse(VIDEO_LINK);
    return refuse(NOT_A_CHANNEL);
  }
  return handle(text);
}
