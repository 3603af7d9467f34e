// Data views: table, list, tree, kanban, sortable, chart.
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { ArrowDown, ArrowUp, ChevronDown, ChevronRight, GripVertical } from "lucide-react";
import { compact, fixed, ticks } from "./format";
import { Icon } from "./display";
import { board, chartSeries, cut14, filterRows, ids, moveCard, pieSlices, placeCard, share, sortItems, sortRows, tableColumns, tableRows, treeItems, type BoardColumn, type Row, type SortItem, type TreeItem } from "./dataModel";
import { children, clamp, flag, identities, idKey, id as readId, list, num, prop, str, text, type Id, type Json, type UiNode } from "./readers";
import { Pager } from "./controls";
import { DRAWERS, Kids, nameOf, useDrawn, useNamed, useView } from "./view";

// One live announcement per view element.
function useSay(): [string, (s: string) => void] {
  const [said, setSaid] = useState("");
  return [said, (s) => setSaid(said === s ? s + "\u00a0" : s)];
}

type RowActs = { click: (raw: Json) => void; tick: (r: Row) => void };
const TableRow = memo(function TableRow({ row: r, clicks, selectable, checked, acts }: { row: Row; clicks: boolean; selectable: boolean; checked: boolean; acts: { current: RowActs } }) {
  return (
    <tr tabIndex={clicks ? 0 : undefined} className={clicks ? "clickable" : undefined}
      onClick={(e) => clicks && !(e.target as HTMLElement).closest("input") && acts.current.click(r.raw)}
      onKeyDown={(e) => clicks && e.target === e.currentTarget && (e.key === "Enter" || e.key === " ") && (e.preventDefault(), acts.current.click(r.raw))}>
      {selectable && <td className="ui-table-tick"><input type="checkbox" aria-label={`Select row ${r.cells[0] || String(r.id)}`} checked={checked}
        onChange={() => acts.current.tick(r)} /></td>}
      {r.cells.map((c, i) => <td key={i}>{c}</td>)}
    </tr>
  );
});

function Table({ node }: { node: UiNode }) {
  const { send } = useView();
  // A new drawing keeps the objects of unchanged parts (the view shares them), so the rows are read
  // again only when they or the columns changed.
  const [columns, rows] = useMemo(() => {
    const raw = list(prop(node, "rows"), 500);
    const cols = tableColumns(prop(node, "columns"), raw);
    return [cols, tableRows(raw, cols)] as const;
  }, [prop(node, "rows"), prop(node, "columns")]);
  const sortable = flag(prop(node, "sortable")) === true, filtering = flag(prop(node, "filter")) === true, selectable = flag(prop(node, "selectable")) === true;
  const size = num(prop(node, "page_size")) !== undefined ? Math.round(clamp(prop(node, "page_size"), 5, 100, 5)) : undefined;
  const [sort, setSort] = useState<{ col: number; dir: "asc" | "desc" } | null>(null);
  const [filter, setFilter] = useState("");
  const [page, setPage] = useState(1);
  const [selected, setSelected] = useDrawn(ids(prop(node, "selected"), 500));
  const setNamed = useNamed(node, selectable ? selected : null);
  const fid = useId();
  const shown = useMemo(() => {
    const f = filtering ? filterRows(rows, filter) : rows;
    return sort ? sortRows(f, sort.col, sort.dir) : f;
  }, [rows, filter, filtering, sort]);
  // What a row does, read at the time it is used: rows whose look did not change skip drawing.
  const acts = useRef<RowActs>({ click: () => undefined, tick: () => undefined });
  if (rows.length === 0) return <p className="ui-muted ui-table-empty">{text(prop(node, "empty"), 200) ?? "Nothing to show."}</p>;
  const pages = size ? Math.max(1, Math.ceil(shown.length / size)) : 1;
  const at = Math.min(page, pages);
  const visible = size ? shown.slice((at - 1) * size, at * size) : shown;
  const picked = new Set(selected.map(idKey));
  const choose = (next: Id[]) => {
    setSelected(next);
    setNamed(next);
    send(prop(node, "on_select"), next, nameOf(node));
  };
  const allOn = shown.length > 0 && shown.every((r) => picked.has(idKey(r.id)));
  const clickRow = (raw: Json) => send(prop(node, "on_row_click"), raw, nameOf(node));
  const rowClicks = prop(node, "on_row_click") !== undefined;
  acts.current.click = clickRow;
  acts.current.tick = (r: Row) => choose(picked.has(idKey(r.id)) ? selected.filter((s) => idKey(s) !== idKey(r.id)) : [...selected, r.id]);
  return (
    <div className="ui-table-wrap">
      {filtering && (
        <input id={fid} type="search" className="ui-input" aria-label="Filter the rows" maxLength={200} value={filter}
          placeholder={text(prop(node, "filter_placeholder"), 60) ?? "Filter"} onChange={(e) => { setFilter(e.target.value); setPage(1); }} />
      )}
      {selectable && selected.length > 0 && <p className="ui-muted ui-size-sm">{`${selected.length} selected`}</p>}
      {shown.length === 0 ? <p className="ui-muted ui-table-empty">{`Nothing matches “${filter}”.`}</p> : (
        <div className="ui-table-scroll">
          <table className="ui-table">
            <thead>
              <tr>
                {selectable && <th className="ui-table-tick"><input type="checkbox" aria-label={allOn ? "Unselect all rows" : "Select all rows"} checked={allOn}
                  onChange={() => {
                    const keys = new Set(shown.map((r) => idKey(r.id)));
                    choose(allOn ? selected.filter((s) => !keys.has(idKey(s))) : [...selected, ...shown.filter((r) => !picked.has(idKey(r.id))).map((r) => r.id)]);
                  }} /></th>}
                {columns.map((c, i) => {
                  const dir = sort?.col === i ? sort.dir : undefined;
                  const label = c.label ?? "";
                  return (
                    <th key={i} aria-sort={dir === "asc" ? "ascending" : dir === "desc" ? "descending" : undefined}>
                      {sortable ? (
                        <button type="button" className="ui-th" aria-label={label === "" ? `Column ${i + 1}` : undefined} onClick={() => {
                          setPage(1);
                          setSort(dir === undefined ? { col: i, dir: "asc" } : dir === "asc" ? { col: i, dir: "desc" } : null);
                        }}>{label}{dir === "asc" ? <ArrowUp size={12} aria-hidden /> : dir === "desc" ? <ArrowDown size={12} aria-hidden /> : null}</button>
                      ) : label}
                    </th>
                  );
                })}
              </tr>
            </thead>
            <tbody>
              {visible.map((r) => (
                <TableRow key={idKey(r.id)} row={r} clicks={rowClicks} selectable={selectable} checked={picked.has(idKey(r.id))} acts={acts} />
              ))}
            </tbody>
          </table>
        </div>
      )}
      {size && shown.length > 0 && (
        <div className="ui-table-foot">
          <span className="ui-muted ui-size-sm">{`${(at - 1) * size + 1}–${Math.min(at * size, shown.length)} of ${shown.length}`}</span>
          {pages > 1 && <Pager pages={pages} page={at} label="Table pages" onPage={setPage} />}
        </div>
      )}
    </div>
  );
}
DRAWERS.table = Table;

DRAWERS.list = ({ node }) => {
  if (identities(children(node)).length === 0) return <p className="ui-muted">{str(prop(node, "empty")) ?? "Nothing here yet."}</p>;
  return <div className="ui-list" role="list" style={{ gap: Math.round(clamp(prop(node, "gap"), 0, 48, 4)) }}><Kids node={node} /></div>;
};

function Tree({ node }: { node: UiNode }) {
  const { send } = useView();
  const items = useMemo(() => treeItems(prop(node, "items")), [JSON.stringify(prop(node, "items"))]);
  const drawnSel = readId(prop(node, "value"));
  const [selected, setSelected] = useDrawn(drawnSel ?? null);
  const setNamed = useNamed(node, selected);
  const all = useMemo(() => {
    const out: TreeItem[] = [];
    const walk = (xs: TreeItem[]) => xs.forEach((x) => { out.push(x); walk(x.kids); });
    walk(items);
    return out;
  }, [items]);
  const ancestors = (sel: Id | null) => {
    const out: string[] = [];
    let it = all.find((x) => sel !== null && idKey(x.id) === idKey(sel))?.parent ?? null;
    for (; it; it = it.parent) out.push(idKey(it.id));
    return out;
  };
  const [open, setOpen] = useState(() => new Set([...all.filter((x) => x.open).map((x) => idKey(x.id)), ...ancestors(selected)]));
  const seenSel = useRef(drawnSel);
  if (seenSel.current !== drawnSel) {
    seenSel.current = drawnSel;
    const more = ancestors(drawnSel ?? null).filter((a) => !open.has(a));
    if (more.length) setOpen(new Set([...open, ...more]));
  }
  const [focus, setFocus] = useState<string | null>(null);
  const base = useId();
  if (items.length === 0) return <p className="ui-muted">{text(prop(node, "empty"), 120) ?? "Nothing here yet."}</p>;
  const visible: TreeItem[] = [];
  const walk = (xs: TreeItem[]) => xs.forEach((x) => { visible.push(x); if (open.has(idKey(x.id))) walk(x.kids); });
  walk(items);
  const toggle = (x: TreeItem) => {
    const n = new Set(open);
    if (n.has(idKey(x.id))) n.delete(idKey(x.id));
    else n.add(idKey(x.id));
    setOpen(n);
  };
  const choose = (x: TreeItem) => {
    if (selected !== null && idKey(selected) === idKey(x.id)) return;
    setSelected(x.id);
    setNamed(x.id);
    send(prop(node, "on_change"), x.id, nameOf(node));
  };
  const current = visible.find((x) => idKey(x.id) === focus) ?? visible.find((x) => selected !== null && idKey(x.id) === idKey(selected)) ?? visible[0];
  const go = (x: TreeItem | undefined) => {
    if (!x) return;
    setFocus(idKey(x.id));
    document.getElementById(`${base}-${idKey(x.id)}`)?.focus();
  };
  const keys = (e: KeyboardEvent) => {
    const i = visible.indexOf(current);
    const isOpen = open.has(idKey(current.id));
    let handled = true;
    if (e.key === "ArrowDown") go(visible[i + 1]);
    else if (e.key === "ArrowUp") go(visible[i - 1]);
    else if (e.key === "Home") go(visible[0]);
    else if (e.key === "End") go(visible[visible.length - 1]);
    else if (e.key === "ArrowRight") { if (current.kids.length && !isOpen) toggle(current); else if (isOpen) go(current.kids[0]); }
    else if (e.key === "ArrowLeft") { if (isOpen) toggle(current); else go(current.parent ?? undefined); }
    else if (e.key === "Enter" || e.key === " ") choose(current);
    else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      const c = e.key.toLowerCase();
      const after = [...visible.slice(i + 1), ...visible.slice(0, i + 1)];
      go(after.find((x) => x.label.toLowerCase().startsWith(c)));
    } else handled = false;
    if (handled) e.preventDefault();
  };
  const draw = (xs: TreeItem[]) => xs.map((x) => {
    const k = idKey(x.id), isOpen = open.has(k), sel = selected !== null && idKey(selected) === k;
    return (
      <li key={k} role="treeitem" id={`${base}-${k}`} aria-selected={sel} aria-expanded={x.kids.length ? isOpen : undefined} tabIndex={x === current ? 0 : -1}
        onFocus={(e) => { if (e.target === e.currentTarget) setFocus(k); }}
        onClick={(e) => { e.stopPropagation(); choose(x); }} onDoubleClick={(e) => { e.stopPropagation(); if (x.kids.length) toggle(x); }}>
        <div className={`ui-tree-row${sel ? " selected" : ""}`} style={{ paddingLeft: 4 + x.depth * 16 }}>
          {x.kids.length ? <span className="ui-tree-arrow" onClick={(e) => { e.stopPropagation(); toggle(x); }} aria-hidden>{isOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}</span> : <span className="ui-tree-arrow" />}
          <Icon name={x.icon} size={14} />{x.label}
        </div>
        {x.kids.length > 0 && isOpen && <ul role="group">{draw(x.kids)}</ul>}
      </li>
    );
  });
  return <ul className="ui-tree" role="tree" aria-label={text(prop(node, "label"), 80) ?? "Tree"} onKeyDown={keys}>{draw(items)}</ul>;
}
DRAWERS.tree = Tree;

const boardOut = (cols: BoardColumn[]) => cols.map((c) => ({ id: c.id, title: c.title, items: c.items.map((i) => (i.hint === undefined ? { id: i.id, label: i.label } : { id: i.id, label: i.label, hint: i.hint })) }));
function Kanban({ node }: { node: UiNode }) {
  const { send } = useView();
  const [cols, setCols] = useDrawn(board(prop(node, "columns")));
  const setNamed = useNamed(node, boardOut(cols));
  const [said, say] = useSay();
  const [drag, setDrag] = useState<{ card: Id; x: number; y: number; started: boolean; sx: number; sy: number } | null>(null);
  const boardRef = useRef<HTMLDivElement>(null);
  const hint = useId();
  if (cols.length === 0) return <p className="ui-muted">{text(prop(node, "empty"), 120) ?? "No columns yet."}</p>;
  const commit = (next: BoardColumn[] | null, card: Id) => {
    if (next === null) return;
    setCols(next);
    const out = boardOut(next);
    setNamed(out);
    send(prop(node, "on_change"), out, nameOf(node));
    const col = next.find((c) => c.items.some((i) => idKey(i.id) === idKey(card)))!;
    const pos = col.items.findIndex((i) => idKey(i.id) === idKey(card));
    say(`${col.items[pos].label}: ${col.title}, ${pos + 1} of ${col.items.length}`);
    requestAnimationFrame(() => (boardRef.current?.querySelector(`[data-card="${CSS.escape(idKey(card))}"]`) as HTMLElement | null)?.focus());
  };
  const target = (x: number, y: number, card: Id) => {
    const colEls = [...(boardRef.current?.querySelectorAll<HTMLElement>("[data-col]") ?? [])];
    let best = 0, dist = Infinity;
    colEls.forEach((el, i) => {
      const r = el.getBoundingClientRect();
      const d = x < r.left ? r.left - x : x > r.right ? x - r.right : 0;
      if (d < dist) { dist = d; best = i; }
    });
    const cards = [...(colEls[best]?.querySelectorAll<HTMLElement>("[data-card]") ?? [])].filter((el) => el.dataset.card !== idKey(card));
    const at = cards.filter((el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2 < y; }).length;
    return { col: best, at };
  };
  const down = (e: ReactPointerEvent, card: Id) => {
    if (e.button !== 0) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    setDrag({ card, x: e.clientX, y: e.clientY, sx: e.clientX, sy: e.clientY, started: false });
  };
  const move = (e: ReactPointerEvent) => {
    if (!drag) return;
    const started = drag.started || Math.hypot(e.clientX - drag.sx, e.clientY - drag.sy) >= 5;
    setDrag({ ...drag, x: e.clientX, y: e.clientY, started });
  };
  const up = (e: ReactPointerEvent) => {
    if (!drag) return;
    const d = drag;
    setDrag(null);
    if (!d.started) return;
    const t = target(e.clientX, e.clientY, d.card);
    commit(placeCard(cols, d.card, t.col, t.at), d.card);
  };
  const keys = (e: KeyboardEvent, card: Id) => {
    const k = e.key === "ArrowUp" ? "up" : e.key === "ArrowDown" ? "down" : e.key === "ArrowLeft" ? "left" : e.key === "ArrowRight" ? "right" : null;
    if (k === null) return;
    e.preventDefault();
    commit(moveCard(cols, card, k), card);
  };
  const count = (n: number) => `${n} ${n === 1 ? "card" : "cards"}`;
  return (
    <div className="ui-kanban" ref={boardRef} aria-describedby={hint} onPointerMove={move} onPointerUp={up} onPointerCancel={() => setDrag(null)}>
      <p id={hint} className="ui-sr">Drag the card, or use the arrow keys: up and down within the column, left and right to another column.</p>
      {cols.map((c) => (
        <section key={idKey(c.id)} data-col={idKey(c.id)} className="ui-kanban-col" aria-label={`${c.title}, ${count(c.items.length)}`}>
          <header className="ui-kanban-head"><span>{c.title}</span><span className="ui-muted">{c.items.length}</span></header>
          {c.items.length === 0 ? <p className="ui-muted ui-size-sm ui-kanban-empty">{drag?.started ? "Drop here" : "Empty"}</p> : c.items.map((i) => (
            <div key={idKey(i.id)} data-card={idKey(i.id)} role="button" tabIndex={0} aria-describedby={hint}
              className={`ui-kanban-card${drag?.started && idKey(drag.card) === idKey(i.id) ? " dragging" : ""}`}
              onPointerDown={(e) => down(e, i.id)} onKeyDown={(e) => keys(e, i.id)}>
              <strong>{i.label}</strong>{i.hint && <span className="ui-muted ui-size-xs">{i.hint}</span>}
            </div>
          ))}
        </section>
      ))}
      <p className="ui-sr" aria-live="polite">{said}</p>
    </div>
  );
}
DRAWERS.kanban = Kanban;

function Sortable({ node }: { node: UiNode }) {
  const { send } = useView();
  const drawn = sortItems(prop(node, "items"));
  const [items, setItems] = useState(drawn);
  const seen = useRef(drawn.map((d) => idKey(d.id)).join("\n"));
  const drawnIds = drawn.map((d) => idKey(d.id)).join("\n");
  if (seen.current !== drawnIds) {
    seen.current = drawnIds;
    setItems(drawn);
  }
  const setNamed = useNamed(node, items.map((i) => i.id));
  const [said, say] = useSay();
  const [drag, setDrag] = useState<{ id: string; sy: number; started: boolean } | null>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const hint = useId();
  if (items.length === 0) return <p className="ui-muted">{str(prop(node, "empty")) ?? "Nothing to put in order."}</p>;
  const place = (from: number, to: number) => {
    if (to < 0 || to >= items.length || to === from) return;
    const next = [...items];
    const [m] = next.splice(from, 1);
    next.splice(to, 0, m);
    setItems(next);
    const out = next.map((i) => i.id);
    setNamed(out);
    send(prop(node, "on_change"), out, nameOf(node));
    say(`${m.label}: ${to + 1} of ${next.length}`);
    requestAnimationFrame(() => (listRef.current?.querySelector(`[data-handle="${CSS.escape(idKey(m.id))}"]`) as HTMLElement | null)?.focus());
  };
  const row = (it: SortItem, i: number) => (
    <li key={idKey(it.id)} className="ui-sortable-row" data-row={idKey(it.id)}>
      <button type="button" className="ui-btn ghost icon ui-handle" data-handle={idKey(it.id)} aria-label={`Move ${it.label}`} aria-describedby={hint}
        onKeyDown={(e) => {
          if (e.key === "ArrowUp") { e.preventDefault(); place(i, i - 1); }
          else if (e.key === "ArrowDown") { e.preventDefault(); place(i, i + 1); }
        }}
        onPointerDown={(e) => { (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId); setDrag({ id: idKey(it.id), sy: e.clientY, started: false }); }}
        onPointerMove={(e) => { if (drag && !drag.started && Math.abs(e.clientY - drag.sy) >= 5) setDrag({ ...drag, started: true }); }}
        onPointerUp={(e) => {
          const d = drag;
          setDrag(null);
          if (!d?.started) return;
          const others = [...(listRef.current?.querySelectorAll<HTMLElement>("[data-row]") ?? [])].filter((el) => el.dataset.row !== d.id);
          const to = others.filter((el) => { const r = el.getBoundingClientRect(); return r.top + r.height / 2 < e.clientY; }).length;
          place(i, to);
        }}><GripVertical size={15} aria-hidden /></button>
      <span className="ui-sortable-label">{it.label}</span>
      <button type="button" className="ui-btn ghost icon" aria-label={`Move ${it.label} up`} disabled={i === 0} onClick={() => place(i, i - 1)}><ArrowUp size={14} aria-hidden /></button>
      <button type="button" className="ui-btn ghost icon" aria-label={`Move ${it.label} down`} disabled={i === items.length - 1} onClick={() => place(i, i + 1)}><ArrowDown size={14} aria-hidden /></button>
    </li>
  );
  return (
    <div>
      <p id={hint} className="ui-sr">Drag to reorder, or press the up and down arrow keys.</p>
      <ul className="ui-sortable" ref={listRef}>{items.map(row)}</ul>
      <p className="ui-sr" aria-live="polite">{said}</p>
    </div>
  );
}
DRAWERS.sortable = Sortable;

const KINDS = ["line", "bar", "area", "pie", "donut"] as const;
// The drawn width of an element, followed as it changes; also when another element takes the
// ref (a chart that had no values draws a different one once it has some).
function useWidth(): [(el: HTMLElement | null) => void, number] {
  const [w, setW] = useState(0);
  const watching = useRef<ResizeObserver | null>(null);
  const ref = useCallback((el: HTMLElement | null) => {
    watching.current?.disconnect();
    watching.current = null;
    if (!el) return;
    const ro = new ResizeObserver(() => setW(Math.round(el.clientWidth)));
    ro.observe(el);
    watching.current = ro;
  }, []);
  useEffect(() => () => watching.current?.disconnect(), []);
  return [ref, w];
}
function Chart({ node }: { node: UiNode }) {
  const [box, measured] = useWidth();
  const kind = KINDS.find((k) => k === prop(node, "kind")) ?? "line";
  const labels = list(prop(node, "labels"), 200).map((l) => text(l, 60) ?? "");
  const series = chartSeries(prop(node, "series"));
  const height = Math.round(clamp(prop(node, "height"), 80, 400, 160));
  const empty = <p className="ui-muted">{str(prop(node, "empty")) ?? "No data yet."}</p>;
  const Kind = kind[0].toUpperCase() + kind.slice(1);
  const spoken = text(prop(node, "label"), 120) ?? `${Kind} chart of ${series.map((s) => s.name).join(", ")}`;
  if (kind === "pie" || kind === "donut") {
    const slices = series.length ? pieSlices(labels, series[0].values) : [];
    if (slices.length === 0) return <div ref={box}>{empty}</div>;
    const total = slices.reduce((t, s) => t + s.value, 0);
    const size = Math.round(Math.min(220, Math.max(96, height)));
    let angle = -Math.PI / 2;
    const r = 50, inner = kind === "donut" ? 30 : 0;
    const arcs = slices.map((s) => {
      const a0 = angle, a1 = angle + (s.value / total) * 2 * Math.PI;
      angle = a1;
      const pt = (a: number, rr: number) => `${fixed(50 + rr * Math.cos(a), 3)} ${fixed(50 + rr * Math.sin(a), 3)}`;
      const large = a1 - a0 > Math.PI ? 1 : 0;
      const d = slices.length === 1
        ? `M ${pt(a0, r)} A ${r} ${r} 0 1 1 ${pt(a0 + Math.PI, r)} A ${r} ${r} 0 1 1 ${pt(a0, r)} Z`
        : `M ${pt(a0, r)} A ${r} ${r} 0 ${large} 1 ${pt(a1, r)} L ${inner ? pt(a1, inner) : "50 50"}${inner ? ` A ${inner} ${inner} 0 ${large} 0 ${pt(a0, inner)}` : ""} Z`;
      return { s, d };
    });
    return (
      <figure ref={box} className="ui-chart pie" role="img" aria-label={spoken}>
        <svg viewBox="0 0 100 100" width={size} height={size} aria-hidden>
          {arcs.map(({ s, d }, i) => <path key={i} d={d} fill={s.color}><title>{`${s.label}: ${fixed(s.value, 2)}`}</title></path>)}
          {kind === "donut" && <><circle cx="50" cy="50" r={inner} className="ui-chart-hole" />
            <text x="50" y="50" textAnchor="middle" className="ui-chart-total">{total >= 10_000 ? compact(total) : fixed(total, 2)}</text>
            <text x="50" y="60" textAnchor="middle" className="ui-chart-word">total</text></>}
        </svg>
        <ul className="ui-legend">{slices.map((s, i) => <li key={i}><span className="ui-swatch" style={{ background: s.color }} />{s.label}<span className="ui-muted">{share(s.value, total)}</span></li>)}</ul>
      </figure>
    );
  }
  const points = Math.max(labels.length, ...series.map((s) => s.values.length), 0);
  const all = series.flatMap((s) => s.values.filter((v): v is number => v !== null));
  if (all.length === 0) return <div ref={box}>{empty}</div>;
  const tk = ticks(Math.min(...all), Math.max(...all));
  const lo = tk[0], hi = tk[tk.length - 1];
  const W = Math.max(120, measured || 320), padL = 44, padB = 22, padT = 6, H = height;
  const y = (v: number) => padT + (H - padT - padB) * (1 - (v - lo) / (hi - lo));
  const band = (W - padL) / Math.max(1, points);
  const x = (i: number) => padL + band * (i + 0.5);
  const tip = (i: number) => series.length === 1
    ? `${labels[i] ?? ""}: ${series[0].values[i] ?? "–"}`
    : [labels[i] ?? "", ...series.map((s) => `${s.name}: ${s.values[i] ?? "–"}`)].join("\n");
  const every = Math.max(1, Math.ceil(points / Math.max(1, Math.floor((W - padL) / 70))));
  return (
    <figure ref={box} className="ui-chart" role="img" aria-label={spoken}>
      <svg viewBox={`0 0 ${W} ${H}`} width={W} height={H} aria-hidden>
        {tk.map((t) => <g key={t}><line x1={padL} x2={W} y1={y(t)} y2={y(t)} className="ui-chart-grid" /><text x={padL - 6} y={y(t) + 4} textAnchor="end" className="ui-chart-tick">{compact(t)}</text></g>)}
        {kind === "bar" && series.map((s, si) => s.values.map((v, i) => v === null ? null : (
          <rect key={`${si}-${i}`} x={x(i) - band * 0.4 + (band * 0.8 / series.length) * si} width={band * 0.8 / series.length} y={Math.min(y(v), y(0))} height={Math.abs(y(v) - y(0))} fill={s.color}><title>{tip(i)}</title></rect>
        )))}
        {kind !== "bar" && series.map((s, si) => {
          const runs: string[][] = [];
          let cur: string[] = [];
          s.values.forEach((v, i) => { if (v === null) { if (cur.length) runs.push(cur); cur = []; } else cur.push(`${fixed(x(i), 2)},${fixed(y(v), 2)}`); });
          if (cur.length) runs.push(cur);
          return <g key={si}>{runs.map((r, ri) => <g key={ri}>
            {kind === "area" && r.length > 1 && <polygon points={`${r[0].split(",")[0]},${fixed(y(0), 2)} ${r.join(" ")} ${r[r.length - 1].split(",")[0]},${fixed(y(0), 2)}`} fill={s.color} opacity="0.18" />}
            <polyline points={r.join(" ")} fill="none" stroke={s.color} strokeWidth="2" vectorEffect="non-scaling-stroke" />
          </g>)}
            {s.values.map((v, i) => v === null ? null : <circle key={i} cx={x(i)} cy={y(v)} r="3" fill={s.color}><title>{tip(i)}</title></circle>)}</g>;
        })}
        {labels.map((l, i) => i % every === 0 && <text key={i} x={x(i)} y={H - 6} textAnchor="middle" className="ui-chart-tick">{cut14(l)}</text>)}
      </svg>
      {series.length > 1 && <ul className="ui-legend">{series.map((s, i) => <li key={i}><span className="ui-swatch" style={{ background: s.color }} />{s.name}</li>)}</ul>}
    </figure>
  );
}
DRAWERS.chart = Chart;
