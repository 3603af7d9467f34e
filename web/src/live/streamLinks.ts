// The page's copy of the native stream-link rule, with the same sentences: it turns the
// streamer's input into a video id before live_add is asked, and reads stored links.
export const PASTE_STREAM = "Paste the link of a YouTube live stream.";
export const CHANNEL_LINK = "That's a channel link. Paste the link of the live stream itself (it contains watch?v=…).";
export const NOT_A_STREAM =
  "That doesn't look like a YouTube live stream link. Paste the address of the stream, like https://www.youtube.com/watch?v=…";

export const WEB_HOSTS: ReadonlySet<string> = new Set(["youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com", "gaming.youtube.com",
  "youtube-nocookie.com", "www.youtube-nocookie.com"]);
export const SHORT_HOSTS: ReadonlySet<string> = new Set(["youtu.be", "www.youtu.be"]);
const TOKEN = /^[A-Za-z0-9_-]{11}$/;
// Controls, DEL and C1 controls, and every white-space character of the web platform.
const BAD_CHARS = /[\u0000-\u001f\u007f-\u009f\s\ufeff]/u;

export const isVideoId = (text: string): boolean => TOKEN.test(text);

export function parseLink(text: string): URL | null {
  if (new TextEncoder().encode(text).length > 2048 || BAD_CHARS.test(text)) return null;
  let url: URL;
  try {
    url = new URL(text.includes("://") ? text : "https://" + text);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (url.username !== "" || url.password !== "") return null;
  return url;
}

export function segments(url: URL): string[] {
  return url.pathname.split("/").filter((s) => s !== "").map((s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  });
}

export type LinkResult = { ok: true; videoId: string } | { ok: false; error: string };

export function parseStreamLink(input: string): LinkResult {
  const text = input.trim();
  if (text === "") return { ok: false, error: PASTE_STREAM };
  if (isVideoId(text)) return { ok: true, videoId: text };
  const url = parseLink(text);
  if (url === null) return { ok: false, error: NOT_A_STREAM };
  const host = url.hostname.toLowerCase();
  const parts = segments(url);
  let candidate: string | null | undefined;
  if (SHORT_HOSTS.has(host)) {
    candidate = parts[0];
  } else if (WEB_HOSTS.has(host)) {
    const first = parts[0];
    if (first === "watch" || first === "live_chat") candidate = url.searchParams.get("v");
    else if (first === "live" || first === "embed" || first === "shorts" || first === "v") candidate = parts[1];
    else if (first === "c" || first === "channel" || first === "user" || first?.startsWith("@")) return { ok: false, error: CHANNEL_LINK };
  }
  if (typeof candidate === "string" && isVideoId(candidate)) return { ok: true, videoId: candidate };
  return { ok: false, error: NOT_A_STREAM };
}
