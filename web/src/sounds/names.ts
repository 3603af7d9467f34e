// Names and ids of the pages' sound library: the sounds folder's file-name rule (as the core
// applies it), the file names the pages propose, display names, colours, short hashes and the ids
// of uploads, found files and catalogue sounds. Cuts never leave half of a surrogate pair.

export const SOUND_EXTENSIONS = ["mp3", "wav", "ogg", "m4a", "aac", "flac", "webm", "opus"] as const;
const RESERVED = new Set(["CON", "PRN", "AUX", "NUL", ...[1, 2, 3, 4, 5, 6, 7, 8, 9].flatMap((n) => [`COM${n}`, `LPT${n}`])]);
const FORBIDDEN = /[<>:"/\\|?*]/;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const CONTROL_OR_FORBIDDEN = /[<>:"/\\|?*\u0000-\u001f\u007f-\u009f]/g;
// Control and format characters, and half of a surrogate pair (left by an older cut; no file
// name, header or native JSON reader takes one).
export const CONTROL_OR_FORMAT = /[\p{Cc}\p{Cf}\p{Cs}]/gu;
const LONE_SURROGATE = /\p{Cs}/gu;

export const isSoundExtension = (ext: string): boolean => (SOUND_EXTENSIONS as readonly string[]).includes(ext);

// The first `max` UTF-16 units of a text, one fewer when the cut would split a surrogate pair.
export function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  const code = text.charCodeAt(max - 1);
  return text.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

// Control and format characters removed, trimmed, at most `max` units.
export const cleanText = (text: string, max: number): string => cut(text.replace(CONTROL_OR_FORMAT, "").trim(), max).trim();

export const UNTITLED = "Untitled sound";
export const cleanName = (value: unknown): string => {
  const name = typeof value === "string" ? cleanText(value, 60) : "";
  return name === "" ? UNTITLED : name;
};

const isReserved = (stem: string) => RESERVED.has(stem.trimEnd().replace(/[a-z]/g, (c) => c.toUpperCase()));

// The sounds folder's name rule (the core's `is_sound_name`); lengths in Unicode characters.
export function isSoundName(name: string): boolean {
  const chars = [...name];
  if (chars.length < 1 || chars.length > 120) return false;
  if (chars[0] === "." || chars[0] === " " || chars[chars.length - 1] === " " || chars[chars.length - 1] === ".") return false;
  if (FORBIDDEN.test(name) || CONTROL.test(name)) return false;
  const dot = name.lastIndexOf(".");
  if (dot < 0 || !isSoundExtension(name.slice(dot + 1).replace(/[A-Z]/g, (c) => c.toLowerCase()))) return false;
  if (name.slice(0, dot).trim() === "") return false;
  return !isReserved(name.slice(0, name.indexOf(".")));
}

// The ending of a name: the text after its last "." when that is 1 to 5 letters or digits.
export function endingOf(name: string): string | null {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  return m === null ? null : m[1];
}

export function soundFileName(name: string, extension: string): string {
  const lower = extension.toLowerCase();
  const ext = isSoundExtension(lower) ? lower : "mp3";
  let stem = name.replace(CONTROL_OR_FORBIDDEN, "_").replace(LONE_SURROGATE, "_").replace(/\s+/g, " ").trim().replace(/^\.+|\.+$/g, "").trim();
  stem = cut(stem, 80).trim();
  if (stem === "") stem = "sound_";
  else {
    // A reserved device name before the first "." would fail the folder's rule, not only a whole one.
    const first = stem.indexOf(".");
    const head = first < 0 ? stem : stem.slice(0, first);
    if (isReserved(head)) stem = head.trimEnd() + "_" + (first < 0 ? "" : stem.slice(first));
  }
  return `${stem}.${ext}`;
}

export function soundDisplayName(file: string): string {
  const stem = file.replace(/\.[A-Za-z0-9]{1,5}$/, "").replace(/[_-]+/g, " ").trim();
  return cleanName(stem);
}

export function extensionForType(type: string): string {
  const t = type.toLowerCase();
  if (t.includes("wav")) return "wav";
  if (t.includes("ogg") || t.includes("vorbis")) return "ogg";
  if (t.includes("mp4") || t.includes("m4a")) return "m4a";
  if (t.includes("aac")) return "aac";
  if (t.includes("flac")) return "flac";
  if (t.includes("webm")) return "webm";
  return "mp3";
}

export function uploadFileName(file: { name: string; type: string }): string {
  const lower = file.name.toLowerCase();
  return SOUND_EXTENSIONS.some((e) => lower.endsWith("." + e)) ? file.name : `${file.name}.${extensionForType(file.type)}`;
}

const COLOURS = ["#8B5CF6", "#38BDF8", "#F43F5E", "#34D399", "#FBBF24", "#2DD4BF", "#A855F7", "#3B82F6"];
export function soundColor(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) >>> 0;
  return COLOURS[h % 8];
}

export function shortHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h.toString(36).padStart(7, "0");
}

export const catalogLibraryId = (catalogId: string): string =>
  /^[A-Za-z0-9_-]{1,56}$/.test(catalogId) ? `mi_${catalogId}` : `mi_${shortHash(catalogId)}`;

export const uploadId = (uuid: () => string = () => crypto.randomUUID()): string => `snd_${uuid().replaceAll("-", "").slice(0, 20)}`;

// The id of a file found in the folder without a record: the first free one.
export function foundFileId(file: string, taken: (id: string) => boolean): string {
  const base = `snd_f${shortHash(file.toLowerCase())}`;
  if (!taken(base)) return base;
  for (let n = 2; ; n++) {
    const id = `${base}_${n}`.slice(0, 64);
    if (!taken(id)) return id;
  }
}
