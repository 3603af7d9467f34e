// The value forms an overlay document is made of: texts, colours, ids, keys, picture sources and
// path data. Each check answers the sentence of what is wrong, or null when the value is good.

// C0 and C1 controls (tab and line feed allowed) and the bidirectional overrides, which could turn
// a viewer's name around on stream.
const CONTROL = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u202A-\u202E\u2066-\u2069]/u;
const CONTROL_ALL = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u202A-\u202E\u2066-\u2069]/gu;

export const COLOUR = /^#(?:[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$/;
export const ID = /^[A-Za-z0-9_-]{1,64}$/;
export const VAR_KEY = /^[a-z][A-Za-z0-9]{0,31}$/;
export const FONT_FAMILY = /^[A-Za-z0-9 _-]{1,64}$/;
export const BUILTIN_ID = /^[a-z0-9][a-z0-9-]{0,63}$/;
export const STYLE_ID = /^[a-z][a-z0-9-]{1,47}$/;
export const OPTION_VALUE = /^[A-Za-z0-9][A-Za-z0-9 _-]{0,39}$/;
export const PRESET_NAME = /^[a-z0-9][a-z0-9-]{0,39}$/;
export const PARAM_KEY = /^[a-z][A-Za-z0-9]{0,23}$/;
export const BINDING_PATH = /^[A-Za-z0-9_.]{1,64}$/;
export const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
// Names that would reach an object's prototype when used as a map key.
export const RESERVED_NAMES = new Set(["__proto__", "constructor", "prototype"]);

export function length(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join("");
}

export function withoutControls(text: string): string {
  return text.replace(CONTROL_ALL, "");
}

export function isText(value: unknown, max: number, name = false): value is string {
  return typeof value === "string" && !CONTROL.test(value) && length(value) <= max && (!name || value.length > 0);
}

export function textProblem(value: unknown, max: number, name = false): string | null {
  if (typeof value !== "string") return "must be text";
  if (CONTROL.test(value)) return "must not hold control characters";
  if (name && value.length === 0) return "must not be empty";
  if (length(value) > max) return `must be at most ${max} characters`;
  return null;
}

export function isColour(value: unknown): value is string {
  return typeof value === "string" && COLOUR.test(value);
}

const PRIVATE_SUFFIXES = ["localhost", "local", "internal", "lan", "home", "corp", "intranet"];
const URL_BAD_CHARS = /[\s"'()[\]{}<>\\`]/;

// A public https address for a picture: no credentials, the standard port, a real host name.
export function pictureUrlProblem(value: unknown): string | null {
  if (typeof value !== "string" || value.length === 0) return "must be an https address";
  if (value.length > 2048) return "must be at most 2048 characters";
  if (URL_BAD_CHARS.test(value)) return "must not hold spaces, quotes, brackets or backslashes";
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return "must be an https address";
  }
  if (url.protocol !== "https:" || !value.toLowerCase().startsWith("https://")) return "must be an https address";
  if (url.username || url.password || value.slice(8).split(/[/?#]/)[0].includes("@")) return "must not hold a user name or password";
  if (url.port !== "" && url.port !== "443") return "must use the standard https port";
  const host = url.hostname.toLowerCase();
  if (!host.includes(".")) return "must name a public host";
  if (/^\d+(\.\d+){3}$/.test(host) || host.startsWith("[")) return "must name a host, not an IP address";
  if (PRIVATE_SUFFIXES.some((s) => host.endsWith("." + s))) return "must name a public host";
  return null;
}

const PATH_CHARS = /^[MmLlHhVvCcSsQqTtAaZz0-9eE.,+\- ]+$/;
const PATH_COMMANDS = /[MmLlHhVvCcSsQqTtAaZz]/g;

export function pathDataProblem(d: unknown): string | null {
  if (typeof d !== "string" || d.length < 1 || d.length > 6000) return "must be 1 to 6000 characters of path data";
  if (!PATH_CHARS.test(d)) return "must hold only path letters, numbers and spaces";
  if (d[0] !== "M" && d[0] !== "m") return "must start with M or m";
  if ((d.match(PATH_COMMANDS)?.length ?? 0) > 800) return "must have at most 800 commands";
  return null;
}
