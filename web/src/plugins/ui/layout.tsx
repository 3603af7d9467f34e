// Layout elements: column, row, card, scroll, grid, center, split, collapse, group, toolbar, tabs,
// tab, spacer, divider.
import { useId, useMemo, useRef, useState, type CSSProperties } from "react";
import { ChevronDown, ChevronRight } from "lucide-react";
import { children, clamp, flag, identities, num, prop, str, text, type Json, type UiNode } from "./readers";
import { DRAWERS, Kids, NodeView, kept, nameOf, useView } from "./view";

const gap = (n: UiNode, d: number) => Math.round(clamp(prop(n, "gap"), 0, 48, d));
const pad = (n: UiNode) => Math.round(clamp(prop(n, "padding"), 0, 48, 0));
const pick = <T extends string>(v: Json, allowed: readonly T[], d: T): T => (allowed.includes(v as T) ? (v as T) : d);
const ALIGN = { start: "flex-start", center: "center", end: "flex-end", stretch: "stretch" } as const;
const JUSTIFY = { start: "flex-start", center: "center", end: "flex-end", between: "space-between" } as const;
const ALIGNS = ["start", "center", "end", "stretch"] as const;
const JUSTIFIES = ["start", "center", "end", "between"] as const;
// A gap's style, one object per gap.
const GAPS = new Map<number, CSSProperties>();
const gapStyle = (n: UiNode, d: number) => {
  const g = gap(n, d);
  return kept(GAPS, g, () => ({ gap: g }));
};

const FLOWS = new Map<string, CSSProperties>();
function flow(n: UiNode, dir: "column" | "row"): CSSProperties {
  const align = pick(prop(n, "align"), ALIGNS, dir === "row" ? "center" : "stretch");
  const justify = pick(prop(n, "justify"), JUSTIFIES, "start");
  const wrap = prop(n, "wrap") === true;
  const g = gap(n, 8), p = pad(n);
  return kept(FLOWS, `${dir} ${align} ${justify} ${wrap} ${g} ${p}`, () => ({
    display: "flex", flexDirection: dir, alignItems: ALIGN[align], justifyContent: JUSTIFY[justify],
    flexWrap: wrap ? "wrap" : "nowrap", gap: g, padding: p,
  }));
}

DRAWERS.column = ({ node }) => <div className="ui-column" style={flow(node, "column")}><Kids node={node} /></div>;
DRAWERS.row = ({ node }) => <div className="ui-row" style={flow(node, "row")}><Kids node={node} /></div>;
function Card({ node }: { node: UiNode }) {
  const title = str(prop(node, "title"));
  const desc = str(prop(node, "description"));
  // The header is kept while its texts are, so a card drawn anew only redraws its contents.
  const head = useMemo(() => (title || desc) && (
    <header className="ui-card-head">
      {title && <h3 className="ui-card-title">{title}</h3>}
      {desc && <p className="ui-muted">{desc}</p>}
    </header>
  ), [title, desc]);
  return (
    <section className="ui-card">
      {head}
      <div className="ui-stack" style={gapStyle(node, 10)}><Kids node={node} /></div>
    </section>
  );
}
DRAWERS.card = Card;
DRAWERS.scroll = ({ node }) => (
  <div className="ui-scroll ui-stack" style={{ maxHeight: Math.round(clamp(prop(node, "max_height"), 40, 2000, 320)), gap: gap(node, 8) }}>
    <Kids node={node} />
  </div>
);
DRAWERS.grid = ({ node }) => {
  const min = num(prop(node, "min_width")) !== undefined ? clamp(prop(node, "min_width"), 120, 600, 120) : undefined;
  const cols = Math.round(clamp(prop(node, "columns"), 1, 6, 2));
  const tpl = min !== undefined ? `repeat(auto-fill, minmax(min(${Math.round(min)}px, 100%), 1fr))` : `repeat(${cols}, minmax(0, 1fr))`;
  return <div className="ui-grid" style={{ gridTemplateColumns: tpl, gap: gap(node, 10) }}><Kids node={node} /></div>;
};
DRAWERS.center = ({ node }) => (
  <div className="ui-center" style={{ gap: gap(node, 8), padding: pad(node) }}><Kids node={node} /></div>
);
DRAWERS.split = ({ node }) => {
  const ratio = clamp(prop(node, "ratio"), 0.2, 0.8, 0.5);
  const kids = identities(children(node)).slice(0, 2);
  return (
    <div className="ui-split" style={{ gap: gap(node, 12) }}>
      {kids.map(({ node: k, id }, i) => (
        <div key={id} className="ui-split-part" style={{ flex: `${i === 0 ? ratio : 1 - ratio} 1 0` }}><NodeView key={k.type} node={k} /></div>
      ))}
    </div>
  );
};

function Collapse({ node }: { node: UiNode }) {
  const { send } = useView();
  const drawn = flag(prop(node, "open")) ?? false;
  const [open, setOpen] = useState(drawn);
  const seen = useRef(drawn);
  if (seen.current !== drawn) {
    seen.current = drawn;
    if (open !== drawn) setOpen(drawn);
  }
  const body = useId();
  const title = text(prop(node, "title"), 120) ?? "Details";
  const toggle = () => {
    const next = !open;
    setOpen(next);
    send(prop(node, "on_toggle"), next, nameOf(node));
  };
  return (
    <div className="ui-collapse">
      <button type="button" className="ui-collapse-head" aria-expanded={open} aria-controls={body} disabled={flag(prop(node, "disabled")) === true} onClick={toggle}>
        {open ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
        <span>{title}</span>
      </button>
      <div id={body} className="ui-stack" hidden={!open} style={{ gap: gap(node, 8) }}><Kids node={node} /></div>
    </div>
  );
}
DRAWERS.collapse = Collapse;
DRAWERS.group = ({ node }) => {
  const title = text(prop(node, "title"), 120);
  const desc = text(prop(node, "description"), 400);
  return (
    <section className="ui-group">
      {title && <h4 className="ui-group-title">{title}</h4>}
      {desc && <p className="ui-muted">{desc}</p>}
      <div className="ui-stack" style={{ gap: gap(node, 8) }}><Kids node={node} /></div>
    </section>
  );
};
DRAWERS.toolbar = ({ node }) => <div className="ui-toolbar" role="toolbar" style={{ gap: gap(node, 8) }}><Kids node={node} /></div>;

function Tabs({ node }: { node: UiNode }) {
  const { send } = useView();
  const tabs = identities(children(node).filter((k) => k.type === "tab")).slice(0, 10).map(({ node: t, id: key }, i) => {
    const tid = text(prop(t, "id"), 100) ?? `tab-${i + 1}`;
    return { key, node: t, tid, label: text(prop(t, "label"), 60) ?? tid };
  });
  const drawnRaw = prop(node, "value");
  const drawn = typeof drawnRaw === "string" || typeof drawnRaw === "number" ? text(drawnRaw, 100) : undefined;
  const [chosen, setChosen] = useState(drawn);
  const seen = useRef(drawn);
  if (seen.current !== drawn) {
    seen.current = drawn;
    setChosen(drawn);
  }
  const base = useId();
  const selected = tabs.find((t) => t.tid === chosen) ?? tabs[0];
  const choose = (tid: string) => {
    setChosen(tid);
    send(prop(node, "on_change"), tid, nameOf(node));
  };
  const keys = (e: React.KeyboardEvent, i: number) => {
    const next = e.key === "ArrowRight" ? i + 1 : e.key === "ArrowLeft" ? i - 1 : e.key === "Home" ? 0 : e.key === "End" ? tabs.length - 1 : null;
    if (next === null || tabs.length === 0) return;
    e.preventDefault();
    const t = tabs[(next + tabs.length) % tabs.length];
    choose(t.tid);
    document.getElementById(`${base}-t-${t.key}`)?.focus();
  };
  return (
    <div className="ui-tabs">
      <div role="tablist" aria-label={text(prop(node, "label"), 60) ?? "Tabs"} className="ui-tablist">
        {tabs.map((t, i) => (
          <button key={t.key} id={`${base}-t-${t.key}`} type="button" role="tab" aria-selected={t === selected} tabIndex={t === selected ? 0 : -1}
            aria-controls={`${base}-p-${t.key}`} className="ui-tab" onClick={() => choose(t.tid)} onKeyDown={(e) => keys(e, i)}>{t.label}</button>
        ))}
      </div>
      {tabs.map((t) => (
        <div key={t.key} id={`${base}-p-${t.key}`} role="tabpanel" aria-labelledby={`${base}-t-${t.key}`} hidden={t !== selected}
          className="ui-stack" style={{ gap: gap(t.node, 10) }}>
          <Kids node={t.node} />
        </div>
      ))}
    </div>
  );
}
DRAWERS.tabs = Tabs;
DRAWERS.tab = ({ node }) => <div className="ui-stack" style={{ gap: gap(node, 10) }}><Kids node={node} /></div>;
DRAWERS.spacer = () => <div className="ui-spacer" aria-hidden />;
DRAWERS.divider = ({ node }) => {
  const label = text(prop(node, "label"), 80);
  return label ? (
    <div className="ui-divider labelled" role="separator"><span>{label}</span></div>
  ) : <hr className="ui-divider" />;
};
