// Items the streamer can run, loaded into pieces: one per document, every document checked.
import { validateDocument, type OverlayDocument } from "../overlay";
import { ROLES, type ItemKind, type Role } from "./runs";
import { runtimeStrings } from "./strings";

export type Piece = { key: string; name: string; kind: "overlay" | "widget"; role: Role; doc: OverlayDocument };
export type LoadedItem = { id: string; name: string; kind: ItemKind; pieces: Piece[] };

const obj = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const text = (v: unknown) => (typeof v === "string" ? v : "");

// A failure of loading: the item's own sentence.
export class ItemError extends Error {}

export function loadItem(id: string, raw: unknown): LoadedItem {
  const item = obj(raw);
  const name = text(item.name) || id;
  const kind: ItemKind = item.itemKind === "widget" || item.itemKind === "theme" ? item.itemKind : "overlay";
  const checked = (doc: unknown) => {
    const c = validateDocument(doc);
    if (!c.ok) throw new ItemError(runtimeStrings.outdated(name));
    return c.value;
  };
  if (kind !== "theme") {
    const doc = checked(item.document);
    return { id, name, kind, pieces: [{ key: id, name, kind: kind === "widget" || doc.kind === "widget" ? "widget" : "overlay", role: "all", doc }] };
  }
  const members = Array.isArray(item.members) ? item.members : [];
  if (members.length === 0) throw new ItemError(runtimeStrings.empty(name));
  const seen = new Set<string>();
  const pieces = members.map((m, i): Piece => {
    const member = obj(m);
    const mid = text(member.id);
    let key = `${id}/${mid}`;
    if (seen.has(mid)) key += `-${i}`;
    seen.add(mid);
    const doc = checked(member.document);
    const role = ROLES.includes(member.role as Role) ? (member.role as Role) : "all";
    return { key, name: text(member.name) || mid, kind: member.kind === "widget" || doc.kind === "widget" ? "widget" : "overlay", role, doc };
  });
  return { id, name, kind, pieces };
}

// The built-in "Picture or GIF" widget, from its look in "hx.widget.picture".
export const PICTURE_ITEM = "local:picture";
export const PICTURE_KEY = "hx.widget.picture";

export type PictureLook = { width: number; height: number; fit: "cover" | "contain" | "fill"; radius: number };

const intIn = (v: unknown, lo: number, hi: number, d: number) => (typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, Math.round(v))) : d);

export function pictureLook(storage: Pick<Storage, "getItem">): PictureLook {
  let s: Record<string, unknown> = {};
  try {
    s = obj(obj(JSON.parse(storage.getItem(PICTURE_KEY) ?? "null")).state);
  } catch {
    // the defaults
  }
  const fit = s.fit === "cover" || s.fit === "fill" ? s.fit : "contain";
  return { width: intIn(s.width, 32, 4096, 480), height: intIn(s.height, 32, 4096, 480), fit, radius: intIn(s.radius, 0, 2000, 0) };
}

export function pictureItem(look: PictureLook): unknown {
  return {
    id: PICTURE_ITEM, name: "Picture or GIF", itemKind: "widget",
    document: {
      schema: 1, kind: "widget", canvas: { width: look.width, height: look.height },
      vars: [{ key: "picture", type: "image", label: "Picture" }],
      layers: [{
        id: "picture", name: "Picture", type: "image", frame: { x: 0, y: 0, w: look.width, h: look.height },
        props: { source: { kind: "var", key: "picture" }, fit: look.fit, radius: look.radius },
      }],
    },
  };
}

// Every picture of the service that a document names, by asset id.
export function assetIds(doc: unknown, into = new Set<string>()): Set<string> {
  if (Array.isArray(doc)) for (const x of doc) assetIds(x, into);
  else if (typeof doc === "object" && doc !== null) {
    const o = doc as Record<string, unknown>;
    if (o.kind === "asset" && typeof o.id === "string") into.add(o.id);
    for (const v of Object.values(o)) assetIds(v, into);
  }
  return into;
}
