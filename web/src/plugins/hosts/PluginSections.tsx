// The Dashboard's "From plugins" block: every plugin's sections as cards in the streamer's order
// (kept in the plugin layout store), moved by the grip's menu or by dragging the grip. Each move
// is announced for assistive technology.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { GripVertical } from "lucide-react";
import { InterfaceView } from "../ui";
import type { Json } from "../ui/readers";
import { dropTarget, edgeScroll, moveKey, savedOrder, sectionOrder, sectionRecords, type Box, type SectionRecord } from "../places";
import { pluginLayout, usePluginLayout, type LayoutStore } from "../layout";
import { usePluginSurfaces } from "../../shell/pluginSurfaces";
import { usePluginStore } from "../store";
import { PluginMark } from "./PluginMark";
import { strings } from "./strings";

const s = strings.sections;
const DRAG_AFTER = 5;
type Drag = { key: string; x: number; y: number; target: { key: string; after: boolean } | null; wide: boolean };

const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((k, i) => k === b[i]);

export function PluginSections({ layout = pluginLayout() }: { layout?: LayoutStore }) {
  const records = sectionRecords(usePluginSurfaces());
  const saved = usePluginLayout(layout).sections;
  const official = new Set(usePluginStore().plugins.filter((p) => p.source?.verified === true).map((p) => p.id));
  const [said, setSaid] = useState("");
  const [menu, setMenu] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const grid = useRef<HTMLDivElement | null>(null);
  const press = useRef<{ key: string; x: number; y: number; moved: boolean } | null>(null);
  const pointer = useRef({ x: 0, y: 0 });

  const defaults = records.map((r) => r.key);
  const order = sectionOrder(defaults, saved);
  const byKey = new Map(records.map((r) => [r.key, r]));
  const shown = order.map((k) => byKey.get(k)).filter((r): r is SectionRecord => r !== undefined);
  const custom = !same(order, defaults);

  const save = (next: string[], moved: SectionRecord) => {
    if (same(next, order)) return;
    layout.setSections(savedOrder(defaults, saved, next));
    setSaid(s.moved(moved.title, next.indexOf(moved.key) + 1, next.length));
  };
  const reset = () => {
    layout.setSections([]);
    setMenu(null);
    setSaid(s.resetDone);
  };
  const step = (r: SectionRecord, by: -1 | 1) => {
    const at = order.indexOf(r.key);
    const next = [...order];
    next.splice(at, 1);
    next.splice(at + by, 0, r.key);
    setMenu(null);
    save(next, r);
  };

  const boxes = (): Box[] =>
    [...(grid.current?.querySelectorAll<HTMLElement>("[data-section]") ?? [])].map((el) => {
      const r = el.getBoundingClientRect();
      return { key: el.dataset.section ?? "", left: r.left, top: r.top, width: r.width, height: r.height };
    });
  const aim = (key: string, x: number, y: number): Drag => {
    const width = grid.current?.getBoundingClientRect().width ?? 0;
    const target = dropTarget(order, boxes(), key, x, y, width);
    const box = target === null ? null : boxes().find((b) => b.key === target.key);
    return { key, x, y, target, wide: box !== undefined && box !== null && box.width > 0.75 * width };
  };

  // While dragging: Escape cancels, and the scrolling area follows the pointer near its edges.
  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      press.current = null;
      setDrag(null);
    };
    const area = (grid.current?.closest(".content") as HTMLElement | null) ?? document.scrollingElement;
    let frame = 0;
    const tick = () => {
      if (area !== null) {
        const r = area === document.scrollingElement ? { top: 0, bottom: window.innerHeight } : area.getBoundingClientRect();
        const by = edgeScroll(pointer.current.y, r.top, r.bottom);
        if (by !== 0) area.scrollTop += by;
      }
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    window.addEventListener("keydown", onKey);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKey);
    };
  }, [dragging]);

  // A section that goes while it is dragged (its plugin stopped, removed it) ends the drag: its grip
  // and the pointer's capture went with it, so no release would end it.
  const orphaned = drag !== null && !byKey.has(drag.key);
  useEffect(() => {
    if (!orphaned) return;
    press.current = null;
    setDrag(null);
  }, [orphaned]);

  if (records.length === 0) return null;

  const down = (r: SectionRecord) => (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (e.button !== 0) return;
    press.current = { key: r.key, x: e.clientX, y: e.clientY, moved: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const p = press.current;
    if (p === null) return;
    pointer.current = { x: e.clientX, y: e.clientY };
    if (!p.moved && Math.hypot(e.clientX - p.x, e.clientY - p.y) < DRAG_AFTER) return;
    p.moved = true;
    setMenu(null);
    setDrag(aim(p.key, e.clientX, e.clientY));
  };
  // The release may reach another section's grip: the pressed section is the one that moves.
  const up = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const p = press.current;
    if (p === null || !p.moved) return;
    const d = aim(p.key, e.clientX, e.clientY);
    const moved = byKey.get(p.key);
    setDrag(null);
    if (d.target !== null && moved !== undefined) save(moveKey(order, p.key, d.target.key, d.target.after), moved);
  };
  const click = (r: SectionRecord) => {
    const p = press.current;
    press.current = null;
    if (p?.moved) return;
    setMenu(menu === r.key ? null : r.key);
  };
  const dragged = drag === null ? null : byKey.get(drag.key);

  return (
    <section className="plugin-sections" aria-labelledby="plugin-sections-title">
      <div className="plugin-sections-head">
        <h2 id="plugin-sections-title">{s.heading}</h2>
        {custom && <button className="btn small ghost" onClick={reset}>{s.reset}</button>}
      </div>
      <div className="plugin-sections-grid" ref={grid}>
        {shown.map((r, i) => {
          const mark = drag?.target?.key === r.key ? ` drop-${drag.wide ? (drag.target.after ? "below" : "above") : drag.target.after ? "after" : "before"}` : "";
          return (
            <article key={r.key} data-section={r.key} className={`plugin-section card${r.size === "full" ? " full" : ""}${drag?.key === r.key ? " dragging" : ""}${mark}`}>
              <div className="plugin-section-head">
                <span className="plugin-section-title">{r.title}</span>
                <span className="plugin-from"><PluginMark name={r.pluginName} official={official.has(r.plugin)} /><span>{r.pluginName}</span></span>
                <button className="icon-button plugin-grip" aria-label={s.move(r.title)} title={s.dragHint} aria-haspopup="menu" aria-expanded={menu === r.key}
                  onPointerDown={down(r)} onPointerMove={move} onPointerUp={up} onPointerCancel={() => { press.current = null; setDrag(null); }} onClick={() => click(r)}>
                  <GripVertical size={16} aria-hidden="true" />
                </button>
                {menu === r.key && (
                  <div className="menu" role="menu">
                    <button role="menuitem" disabled={i === 0} onClick={() => step(r, -1)}>{s.up}</button>
                    <button role="menuitem" disabled={i === shown.length - 1} onClick={() => step(r, 1)}>{s.down}</button>
                    {custom && <button role="menuitem" onClick={reset}>{s.reset}</button>}
                  </div>
                )}
              </div>
              <div className="plugin-section-body" style={{ maxHeight: r.height }}>
                <InterfaceView plugin={r.plugin} surface={r.key.slice(r.plugin.length + 1)} tree={r.tree as Json} />
              </div>
            </article>
          );
        })}
      </div>
      {dragged !== null && dragged !== undefined && drag !== null && (
        <div className="plugin-drag-label" style={{ left: drag.x + 12, top: drag.y + 12 }}>{dragged.title}</div>
      )}
      <div className="plugin-announce" role="status" aria-live="polite">{said}</div>
    </section>
  );
}
