// The data of tables, trees, boards, sortable lists and charts, read from plugin values. Pure.
import { id as readId, idKey, list, prop, record, str, text, colour, type Id, type Json } from "./readers";

export type Column = { key: string; label: string | undefined };
export type Row = { id: Id; cells: string[]; raw: Json };

export function tableColumns(columns: Json, rows: Json[]): Column[] {
  const given = list(columns, 30).flatMap((c): Column[] => {
    if (typeof c === "string") return [{ key: c, label: c }];
    const r = record(c);
    const key = r ? str(prop(r, "key")) : undefined;
    return key !== undefined ? [{ key, label: str(prop(r!, "label")) }] : [];
  });
  if (given.length > 0) return given;
  const first = rows[0];
  if (Array.isArray(first)) return first.slice(0, 30).map((_, i) => ({ key: String(i), label: undefined }));
  const r = record(first);
  return r ? Object.keys(r).slice(0, 30).map((k) => ({ key: k, label: k })) : [];
}
export function cellText(v: Json): string {
  if (v === null || v === undefined) return "";
  if (typeof v === "string") return [...v].slice(0, 2000).join("");
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return [...(JSON.stringify(v) ?? "")].slice(0, 2000).join("");
}
export function tableRows(rows: Json[], columns: Column[]): Row[] {
  const used = new Set<string>();
  const out: Row[] = [];
  rows.forEach((raw, i) => {
    const arr = Array.isArray(raw) ? raw : null;
    const obj = record(raw);
    if (arr === null && obj === null) return;
    const cells = columns.map((c) => cellText(arr ? arr[Number(c.key)] : prop(obj!, c.key)));
    let rid: Id | undefined = obj ? readId(prop(obj, "id")) : undefined;
    if (rid === undefined || used.has(idKey(rid))) {
      rid = i + 1;
      if (used.has(idKey(rid))) {
        rid = `row-${i + 1}`;
        for (let n = 1; used.has(idKey(rid)); n++) rid = `row-${i + 1}-${n}`;
      }
    }
    used.add(idKey(rid));
    out.push({ id: rid, cells, raw });
  });
  return out;
}
// Texts compare without regard to case, digit runs as numbers; numbers come before texts; empty cells last.
const collator = new Intl.Collator("en", { sensitivity: "base", numeric: true });
const NUM = /^-?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i;
export function sortRows(rows: Row[], col: number, dir: "asc" | "desc"): Row[] {
  const sign = dir === "asc" ? 1 : -1;
  return rows.map((r, i) => ({ r, i })).sort((a, b) => {
    const x = a.r.cells[col] ?? "", y = b.r.cells[col] ?? "";
    if (x === "" || y === "") return x === y ? a.i - b.i : x === "" ? 1 : -1;
    const nx = NUM.test(x), ny = NUM.test(y);
    let c: number;
    if (nx && ny) c = Number(x) - Number(y);
    else if (nx !== ny) c = nx ? -1 : 1;
    else c = collator.compare(x, y);
    return c !== 0 ? sign * c : a.i - b.i;
  }).map((x) => x.r);
}
export const normalise = (s: string): string => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
// Each row's cells joined and normalised, worked out once per row for all the filters typed.
const searchable = new WeakMap<Row, string>();
export function filterRows(rows: Row[], filter: string): Row[] {
  const words = normalise(filter.slice(0, 200)).split(/\s+/).filter(Boolean);
  if (words.length === 0) return rows;
  return rows.filter((r) => {
    let all = searchable.get(r);
    if (all === undefined) searchable.set(r, (all = normalise(r.cells.join(" "))));
    return words.every((w) => all.includes(w));
  });
}
export function ids(v: Json, n: number): Id[] {
  const seen = new Set<string>();
  return list(v, n).flatMap((x) => {
    const i = readId(x);
    if (i === undefined || seen.has(idKey(i))) return [];
    seen.add(idKey(i));
    return [i];
  });
}

export type TreeItem = { id: Id; label: string; icon: Json; open: boolean; kids: TreeItem[]; parent: TreeItem | null; depth: number };
export function treeItems(v: Json): TreeItem[] {
  const seen = new Set<string>();
  let count = 0;
  const walk = (xs: Json, depth: number, parent: TreeItem | null): TreeItem[] => {
    if (depth >= 8) return [];
    const out: TreeItem[] = [];
    for (const x of list(xs, 500)) {
      if (count >= 500) break;
      const r = record(x);
      const i = r ? readId(prop(r, "id")) : undefined;
      if (i === undefined || seen.has(idKey(i))) continue;
      seen.add(idKey(i));
      count++;
      const item: TreeItem = { id: i, label: text(prop(r!, "label"), 200) ?? String(i), icon: prop(r!, "icon"), open: prop(r!, "open") === true, kids: [], parent, depth };
      item.kids = walk(prop(r!, "children"), depth + 1, item);
      out.push(item);
    }
    return out;
  };
  return walk(v, 0, null);
}

export type Card = { id: Id; label: string; hint: string | undefined };
export type BoardColumn = { id: Id; title: string; items: Card[] };
export function board(v: Json): BoardColumn[] {
  const cols = new Set<string>(), cards = new Set<string>();
  let count = 0;
  return list(v, 12).flatMap((c) => {
    const r = record(c);
    const cid = r ? readId(prop(r, "id")) : undefined;
    if (cid === undefined || cols.has(idKey(cid))) return [];
    cols.add(idKey(cid));
    const items = list(prop(r!, "items"), 500).flatMap((it): Card[] => {
      const ir = record(it);
      const i = readId(ir ? prop(ir, "id") : it);
      if (i === undefined || cards.has(idKey(i)) || count >= 500) return [];
      cards.add(idKey(i));
      count++;
      return [{ id: i, label: (ir && text(prop(ir, "label"), 200)) ?? String(i), hint: ir ? text(prop(ir, "hint"), 200) : undefined }];
    });
    return [{ id: cid, title: text(prop(r!, "title"), 80) ?? String(cid), items }];
  });
}
// A card moved by a key: up and down within its column, left and right to the same place next door.
export function moveCard(cols: BoardColumn[], card: Id, key: "up" | "down" | "left" | "right"): BoardColumn[] | null {
  const ci = cols.findIndex((c) => c.items.some((i) => idKey(i.id) === idKey(card)));
  if (ci < 0) return null;
  const pos = cols[ci].items.findIndex((i) => idKey(i.id) === idKey(card));
  const to = key === "left" ? ci - 1 : key === "right" ? ci + 1 : ci;
  if (to < 0 || to >= cols.length) return null;
  const at = key === "up" ? pos - 1 : key === "down" ? pos + 1 : Math.min(pos, cols[to].items.length - (to === ci ? 1 : 0));
  if (to === ci && (at < 0 || at >= cols[ci].items.length)) return null;
  return placeCard(cols, card, to, at);
}
export function placeCard(cols: BoardColumn[], card: Id, to: number, at: number): BoardColumn[] | null {
  const next = cols.map((c) => ({ ...c, items: [...c.items] }));
  const ci = next.findIndex((c) => c.items.some((i) => idKey(i.id) === idKey(card)));
  if (ci < 0) return null;
  const pos = next[ci].items.findIndex((i) => idKey(i.id) === idKey(card));
  const [moved] = next[ci].items.splice(pos, 1);
  next[to].items.splice(Math.max(0, Math.min(at, next[to].items.length)), 0, moved);
  return JSON.stringify(next) === JSON.stringify(cols) ? null : next;
}

export type SortItem = { id: Id; label: string };
export function sortItems(v: Json): SortItem[] {
  const seen = new Set<string>();
  return list(v, 200).flatMap((x) => {
    const r = record(x);
    let i = r ? prop(r, "id") : x;
    if (typeof i === "string" && i.length > 200) i = i.slice(0, 200);
    const id = readId(i);
    if (id === undefined || seen.has(idKey(id))) return [];
    seen.add(idKey(id));
    return [{ id, label: (r && text(prop(r, "label"), 200)) ?? String(id) }];
  });
}

export const CHART_COLOURS = ["#8b5cf6", "#0ea5e9", "#10b981", "#f59e0b", "#f43f5e"];
export const SLICE_COLOURS = [...CHART_COLOURS, "#ec4899", "#14b8a6", "#84cc16", "#6366f1", "#f97316"];
export type Series = { name: string; color: string; values: (number | null)[] };
export function chartSeries(v: Json): Series[] {
  return list(v, 5).flatMap((s, i): Series[] => {
    const r = record(s);
    const raw = Array.isArray(s) ? s : r ? prop(r, "values") : undefined;
    if (raw === undefined) return [];
    const values = list(raw, 200).map((x) => (typeof x === "number" && Number.isFinite(x) ? x : null));
    return [{ name: (r && text(prop(r, "name"), 60)) ?? `Series ${i + 1}`, color: (r && colour(prop(r, "color"))) ?? CHART_COLOURS[i % 5], values }];
  });
}
export type Slice = { label: string; value: number; color: string };
export function pieSlices(labels: string[], values: (number | null)[]): Slice[] {
  const all = values.map((v, i) => ({ label: labels[i] || `Item ${i + 1}`, value: v ?? 0 })).filter((s) => s.value > 0);
  let kept = all;
  if (all.length > 10) {
    const sorted = [...all].sort((a, b) => b.value - a.value);
    kept = [...sorted.slice(0, 9), { label: "Other", value: sorted.slice(9).reduce((t, s) => t + s.value, 0) }];
  }
  return kept.map((s, i) => ({ ...s, color: SLICE_COLOURS[i % SLICE_COLOURS.length] }));
}
export const share = (part: number, total: number): string => {
  const p = (part / total) * 100;
  return p >= 10 ? `${Math.round(p)}%` : `${p.toFixed(1)}%`;
};
export const cut14 = (s: string): string => ([...s].length > 14 ? [...s].slice(0, 13).join("") + "…" : s);
