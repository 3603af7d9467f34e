// The property readers of plugin interface trees. Everything a plugin draws is untrusted data:
// each reader checks the type, cuts or clamps, and gives its fallback for anything else. Pure
// functions, shared by every element of the interface view.
export type Json = unknown;
export type Props = Record<string, Json>;
export type UiNode = Props & { type: string };
export type Callback = { $h: string };
export type Tone = "neutral" | "success" | "warning" | "error" | "info" | "accent";

const own = (o: Props, k: string): Json => (Object.hasOwn(o, k) ? o[k] : undefined);
export const record = (v: Json): Props | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Props) : null;
export const isNode = (v: Json): v is UiNode => {
  const r = record(v);
  return r !== null && typeof own(r, "type") === "string";
};
export const prop = own;

export const str = (v: Json): string | undefined => (typeof v === "string" ? v : undefined);

// Writes a finite number in decimal whatever the page's locale ("1e21" stays as JS writes it).
export const numText = (n: number): string => String(n);

export function text(v: Json, n: number): string | undefined {
  // A string of at most n code units has at most n characters: only longer ones are split.
  if (typeof v === "string") return v.length <= n ? v : cutText(v, n);
  if (typeof v === "number" && Number.isFinite(v)) return numText(v);
  return undefined;
}
function cutText(v: string, n: number): string {
  const chars = [...v];
  return chars.length > n ? chars.slice(0, n).join("") : v;
}
export const flag = (v: Json): boolean | undefined => (typeof v === "boolean" ? v : undefined);
export const num = (v: Json): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
export function clamp(v: Json, lo: number, hi: number, d: number): number {
  const n = num(v);
  return n === undefined ? d : Math.min(hi, Math.max(lo, n));
}

const MAX_URL = 2000;
export function https(v: Json): string | undefined {
  if (typeof v !== "string" || v.length > MAX_URL) return undefined;
  let u: URL;
  try {
    u = new URL(v);
  } catch {
    return undefined;
  }
  if (u.protocol !== "https:" || u.username !== "" || u.password !== "" || !u.hostname.includes(".")) return undefined;
  return u.href;
}

function localV4(parts: number[]): boolean {
  const [a, b] = parts;
  return a === 0 || a === 10 || a === 127 || a >= 224 || (a === 100 && b >= 64 && b < 128) ||
    (a === 169 && b === 254) || (a === 172 && b >= 16 && b < 32) || (a === 192 && b === 168);
}
// Addresses on this computer or the local network (the URL parser has already normalised the host).
export function isLocalHost(host: string): boolean {
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(host);
  if (v4) return localV4(v4.slice(1).map(Number));
  if (!host.startsWith("[")) return false;
  const h = host.slice(1, -1).toLowerCase();
  if (h === "::" || h === "::1") return true;
  const mapped = /^::ffff:(.+)$/.exec(h);
  if (mapped) {
    const m = mapped[1];
    const dotted = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(m);
    if (dotted) return localV4(dotted.slice(1).map(Number));
    const hex = /^([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(m);
    if (hex) {
      const hi = parseInt(hex[1], 16), lo = parseInt(hex[2], 16);
      return localV4([hi >> 8, hi & 255, lo >> 8, lo & 255]);
    }
    return false;
  }
  const first = parseInt(h.split(":")[0] || "0", 16);
  return (first & 0xfe00) === 0xfc00 || (first & 0xffc0) === 0xfe80;
}
// Names that lead to this computer or the local network, as the plugins' address guard knows them.
const LOCAL_NAME = /(^|\.)(localhost|local|internal|lan)$/;
// Pictures: the https rule, and never an address on this computer or the local network (a
// trailing dot names the same host).
export function picture(v: Json): string | undefined {
  const u = https(v);
  if (u === undefined) return undefined;
  const host = new URL(u).hostname.replace(/\.$/, "");
  return isLocalHost(host) || LOCAL_NAME.test(host) ? undefined : u;
}

export function colour(v: Json): string | undefined {
  if (typeof v !== "string") return undefined;
  const m = /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.exec(v);
  if (!m) return undefined;
  const h = m[1].toLowerCase();
  return "#" + (h.length === 3 ? [...h].map((c) => c + c).join("") : h);
}
const TONES: readonly Tone[] = ["neutral", "success", "warning", "error", "info", "accent"];
export const tone = (v: Json): Tone => (TONES.includes(v as Tone) ? (v as Tone) : "neutral");
// A colour, "muted" or a tone other than neutral, as a CSS colour value; else undefined.
export function colourOrTone(v: Json): string | undefined {
  const c = colour(v);
  if (c !== undefined) return c;
  if (v === "muted") return "var(--ui-tone-muted)";
  return typeof v === "string" && v !== "neutral" && TONES.includes(v as Tone) ? `var(--ui-tone-${v})` : undefined;
}

const POSITION = /^[1-9]\d{0,5}$/;
export function list(v: Json, n: number): Json[] {
  if (Array.isArray(v)) return v.slice(0, n);
  const r = record(v);
  if (r === null) return [];
  const keys = Object.keys(r);
  if (keys.length === 0 || !keys.every((k) => POSITION.test(k))) return [];
  const largest = Math.max(...keys.map(Number));
  const out: Json[] = new Array(Math.min(n, largest)).fill(undefined);
  for (const k of keys) if (Number(k) <= out.length) out[Number(k) - 1] = r[k];
  return out;
}
export const callback = (v: Json): Callback | undefined => {
  const r = record(v);
  return r !== null && typeof own(r, "$h") === "string" ? { $h: r.$h as string } : undefined;
};

// Children: the "children" items that are nodes.
export const children = (node: Props): UiNode[] => {
  const c = own(node, "children");
  return Array.isArray(c) ? c.filter(isNode) : [];
};
// Identities of the visible children: "k:" + key, else type + position among earlier ones of that type.
export function identities(kids: UiNode[]): { node: UiNode; id: string }[] {
  const out: { node: UiNode; id: string }[] = [];
  eachIdentity(kids, (node, id) => void out.push({ node, id }));
  return out;
}
// Visits the visible nodes among `items` (anything else is skipped) with their identities, in order.
export function eachIdentity(items: readonly Json[], visit: (node: UiNode, id: string) => void, only?: (n: UiNode) => boolean): void {
  let seen: Map<string, number> | undefined;
  for (const node of items) {
    if (!isNode(node) || own(node, "hidden") === true || (only !== undefined && !only(node))) continue;
    const key = own(node, "key");
    if (typeof key === "string") {
      visit(node, "k:" + key);
      continue;
    }
    seen ??= new Map();
    const i = seen.get(node.type) ?? 0;
    seen.set(node.type, i + 1);
    visit(node, `${node.type}#${i}`);
  }
}
// Ids of rows, items, columns and cards: a string of at most 200 characters or a finite number.
export type Id = string | number;
export const id = (v: Json): Id | undefined =>
  (typeof v === "string" && v.length <= 200) || (typeof v === "number" && Number.isFinite(v)) ? v : undefined;
export const idKey = (v: Id): string => `${typeof v}:${String(v)}`;
