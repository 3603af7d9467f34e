// Controls: button, menu, copy, popover, pagination, input, textarea, checkbox, switch, select,
// slider, number, radio, segmented, multiselect, tags, search, rating, range, time, date, color,
// hotkey. Each keeps its value under its name, takes a new value from a new drawing and reports
// through its callbacks, at once or after its delay.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { ChevronDown, Eye, EyeOff, Minus, Plus, Search, Star, X } from "lucide-react";
import { combination, fixed, HOTKEY_REFUSED, kbdKeys, readCombination } from "./format";
import { clamp, colour, flag, list, num, prop, record, str, text, type Json, type UiNode } from "./readers";
import { Icon } from "./display";
import { DRAWERS, Kids, nameOf, same, useDrawn, useNamed, useView } from "./view";

// Calls `fn` once `ms` after the last `schedule`; `now` sends what waits at once.
function useDelay(fn: (v: Json) => void, ms: number) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  return {
    schedule(v: Json) {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        latest.current(v);
      }, ms);
    },
    cancel() {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    },
  };
}
// An element that holds a value: its named value and a sender for one of its callbacks.
// `report` keeps the value under the name and sends it; `keep` only keeps it (a delayed send follows).
function useControl(node: UiNode, value: Json) {
  const { send } = useView();
  const setNamed = useNamed(node, value);
  const report = (cb: string, v: Json) => {
    setNamed(v);
    send(prop(node, cb), v, nameOf(node));
  };
  return Object.assign(report, { keep: setNamed });
}
const disabled = (n: UiNode) => flag(prop(n, "disabled")) === true;
const labelOf = (n: UiNode, max = 120) => text(prop(n, "label"), max);

function Field({ node, id, children, aside }: { node: UiNode; id?: string; children: ReactNode; aside?: ReactNode }) {
  const label = labelOf(node);
  if (label === undefined && aside === undefined) return <>{children}</>;
  return (
    <div className="ui-field">
      <div className="ui-field-head">{label !== undefined && <label htmlFor={id}>{label}</label>}{aside}</div>
      {children}
    </div>
  );
}

const VARIANTS = ["primary", "outline", "ghost", "danger"] as const;
const variant = (v: Json, allowed: readonly string[], d: string) => (allowed.includes(v as string) ? (v as string) : d);

function Confirm({ question, action, danger, onAnswer }: { question: string; action: string; danger: boolean; onAnswer: (yes: boolean) => void }) {
  const id = useId();
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div className="ui-modal" onKeyDown={(e) => e.key === "Escape" && onAnswer(false)}>
      <div className="ui-modal-box" role="alertdialog" aria-modal="true" aria-labelledby={`${id}-q`} aria-describedby={`${id}-d`}>
        <p id={`${id}-q`} className="ui-bold ui-text">{question}</p>
        <p id={`${id}-d`} className="ui-muted">Confirm or cancel.</p>
        <div className="ui-modal-buttons">
          <button ref={cancel} type="button" className="ui-btn outline" onClick={() => onAnswer(false)}>Cancel</button>
          <button type="button" className={`ui-btn ${danger ? "danger" : "primary"}`} onClick={() => onAnswer(true)}>{action}</button>
        </div>
      </div>
    </div>
  );
}
DRAWERS.button = ({ node }) => {
  const { send } = useView();
  const [asking, setAsking] = useState(false);
  const label = text(prop(node, "label"), 80);
  const v = variant(prop(node, "variant"), VARIANTS, "outline");
  const confirm = text(prop(node, "confirm"), 200)?.trim() || undefined;
  const click = () => send(prop(node, "on_click"), null, nameOf(node));
  return (
    <>
      <button type="button" className={`ui-btn ${v}`} disabled={disabled(node)} aria-label={label ?? text(prop(node, "tooltip"), 200) ?? undefined}
        onClick={() => (confirm ? setAsking(true) : click())}>
        <Icon name={prop(node, "icon")} size={16} />{label}
      </button>
      {asking && confirm && <Confirm question={confirm} action={label ?? "Yes"} danger={v === "danger"} onAnswer={(yes) => {
        setAsking(false);
        if (yes) click();
      }} />}
    </>
  );
};

// A panel that opens from a button and closes on Escape or a click outside.
function usePopup(onToggle?: (open: boolean) => void) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const set = (v: boolean) => {
    setOpen(v);
    onToggle?.(v);
  };
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => box.current && !box.current.contains(e.target as Node) && set(false);
    document.addEventListener("pointerdown", away);
    return () => document.removeEventListener("pointerdown", away);
  });
  return { open, set, box };
}
type MenuItem = { divider: true } | { divider: false; label: string; icon: Json; danger: boolean; disabled: boolean; cb: Json };
function menuItems(v: Json): MenuItem[] {
  const out: MenuItem[] = [];
  for (const raw of list(v, 50)) {
    const r = record(raw);
    if (r === null) continue;
    if (prop(r, "divider") === true) {
      if (out.length > 0 && !out[out.length - 1].divider) out.push({ divider: true });
      continue;
    }
    const label = text(prop(r, "label"), 80);
    if (label === undefined) continue;
    out.push({ divider: false, label, icon: prop(r, "icon"), danger: prop(r, "danger") === true, disabled: prop(r, "disabled") === true, cb: prop(r, "on_click") });
  }
  while (out.length > 0 && out[out.length - 1].divider) out.pop();
  return out;
}
DRAWERS.menu = ({ node }) => {
  const { send } = useView();
  const pop = usePopup();
  const items = menuItems(prop(node, "items"));
  const label = text(prop(node, "label"), 60);
  const spoken = text(prop(node, "tooltip"), 80) ?? "More";
  const end = prop(node, "align") === "end";
  return (
    <div className="ui-popup" ref={pop.box} onKeyDown={(e) => e.key === "Escape" && pop.set(false)}>
      <button type="button" className={`ui-btn ${label ? "outline" : "ghost icon"}`} aria-haspopup="menu" aria-expanded={pop.open}
        aria-label={label ? undefined : spoken} disabled={disabled(node) || items.length === 0} onClick={() => pop.set(!pop.open)}>
        {label ? <><Icon name={prop(node, "icon")} />{label}<ChevronDown size={14} aria-hidden /></> : <Icon name={iconOr(prop(node, "icon"), "more")} />}
      </button>
      {pop.open && (
        <div className={`ui-menu${end ? " end" : ""}`} role="menu">
          {items.map((it, i) => it.divider ? <div key={i} role="separator" className="ui-menu-line" /> : (
            <button key={i} type="button" role="menuitem" className={`ui-menu-item${it.danger ? " danger" : ""}`} disabled={it.disabled}
              onClick={() => {
                pop.set(false);
                send(it.cb, it.label, nameOf(node));
              }}><Icon name={it.icon} size={15} />{it.label}</button>
          ))}
        </div>
      )}
    </div>
  );
};
const iconOr = (v: Json, d: string): Json => (typeof v === "string" ? v : d);

DRAWERS.copy = ({ node }) => {
  const raw = prop(node, "text");
  const t = typeof raw === "string" && raw.length <= 100_000 ? raw : typeof raw === "number" && Number.isFinite(raw) ? String(raw) : undefined;
  const [said, setSaid] = useState<string | null>(null);
  useEffect(() => {
    if (said === null) return;
    const t = setTimeout(() => setSaid(null), 1600);
    return () => clearTimeout(t);
  }, [said]);
  const copy = () => {
    if (t === undefined) return;
    Promise.resolve().then(() => navigator.clipboard.writeText(t)).then(() => setSaid("Copied"), () => setSaid("Couldn't copy"));
  };
  return (
    <button type="button" className={`ui-btn ${variant(prop(node, "variant"), ["primary", "outline", "ghost"], "outline")}`} disabled={disabled(node) || t === undefined || t === ""} onClick={copy}>
      <Icon name="copy" /><span aria-live="polite">{said ?? text(prop(node, "label"), 60) ?? "Copy"}</span>
    </button>
  );
};
DRAWERS.popover = ({ node }) => {
  const { send } = useView();
  const pop = usePopup((open) => send(prop(node, "on_toggle"), open, nameOf(node)));
  const label = text(prop(node, "label"), 60);
  const tip = text(prop(node, "tooltip"), 80) ?? "Open";
  const align = variant(prop(node, "align"), ["start", "center", "end"], "start");
  const panel = useId();
  return (
    <div className="ui-popup" ref={pop.box} onKeyDown={(e) => e.key === "Escape" && pop.set(false)}>
      <button type="button" className={`ui-btn ${prop(node, "variant") === "ghost" ? "ghost" : "outline"}${label ? "" : " icon"}`} aria-expanded={pop.open}
        aria-controls={panel} aria-label={label ? undefined : tip} disabled={disabled(node)} onClick={() => pop.set(!pop.open)}>
        <Icon name={label ? prop(node, "icon") : iconOr(prop(node, "icon"), "more")} />{label}
      </button>
      {pop.open && (
        <div id={panel} className={`ui-panel align-${align}`} role="dialog" aria-label={label ?? tip}
          style={{ width: `min(${Math.round(clamp(prop(node, "panel_width"), 160, 480, 288))}px, 90vw)`, gap: Math.round(clamp(prop(node, "gap"), 0, 48, 10)) }}>
          <Kids node={node} />
        </div>
      )}
    </div>
  );
};

// The pages shown: all up to 7, else the first, three around the current (five near the ends), the last.
export function pageWindow(pages: number, page: number): (number | "gap")[] {
  if (pages <= 7) return Array.from({ length: pages }, (_, i) => i + 1);
  let from = page - 1, to = page + 1;
  if (page <= 4) [from, to] = [2, 5];
  else if (page >= pages - 3) [from, to] = [pages - 4, pages - 1];
  const out: (number | "gap")[] = [1];
  if (from > 2) out.push("gap");
  for (let p = from; p <= to; p++) out.push(p);
  if (to < pages - 1) out.push("gap");
  out.push(pages);
  return out;
}
export function Pager({ pages, page, label, disabled: off, onPage }: { pages: number; page: number; label: string; disabled?: boolean; onPage: (p: number) => void }) {
  const go = (p: number) => p >= 1 && p <= pages && p !== page && onPage(p);
  return (
    <nav className="ui-pager" aria-label={label} onKeyDown={(e) => {
      if (e.key === "ArrowLeft") go(page - 1);
      else if (e.key === "ArrowRight") go(page + 1);
    }}>
      <button type="button" className="ui-btn ghost icon" aria-label="Previous page" disabled={off || page <= 1} onClick={() => go(page - 1)}><Icon name="chevron-left" /></button>
      {pageWindow(pages, page).map((p, i) => p === "gap" ? <span key={`g${i}`} className="ui-muted" aria-hidden>…</span> : (
        <button key={p} type="button" className={`ui-btn ${p === page ? "primary" : "ghost"} page`} aria-label={`Page ${p}`} aria-current={p === page ? "page" : undefined}
          disabled={off} onClick={() => go(p)}>{p}</button>
      ))}
      <button type="button" className="ui-btn ghost icon" aria-label="Next page" disabled={off || page >= pages} onClick={() => go(page + 1)}><Icon name="chevron-right" /></button>
    </nav>
  );
}
DRAWERS.pagination = ({ node }) => {
  const pages = Math.round(clamp(prop(node, "pages"), 1, 10_000, 1));
  const [page, setPage] = useDrawn(Math.round(clamp(prop(node, "page"), 1, pages, 1)));
  const report = useControl(node, page);
  return <Pager pages={pages} page={Math.min(page, pages)} label={text(prop(node, "label"), 60) ?? "Pages"} disabled={disabled(node)}
    onPage={(p) => { setPage(p); report("on_change", p); }} />;
};

function TextBox({ node, multi }: { node: UiNode; multi: boolean }) {
  const id = useId();
  const [value, setValue] = useDrawn(str(prop(node, "value")) ?? "");
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 250);
  const [shown, setShown] = useState(false);
  const secret = !multi && flag(prop(node, "secret")) === true;
  const common = {
    id, value, disabled: disabled(node), placeholder: text(prop(node, "placeholder"), 120), autoFocus: flag(prop(node, "autofocus")) === true,
    className: "ui-input",
    onChange: (e: { target: { value: string } }) => {
      setValue(e.target.value);
      report.keep(e.target.value);
      later.schedule(e.target.value);
    },
  };
  if (multi) return <Field node={node} id={id}><textarea {...common} rows={Math.round(clamp(prop(node, "rows"), 1, 20, 3))} /></Field>;
  return (
    <Field node={node} id={id}>
      <div className="ui-input-wrap">
        <input {...common} type={secret && !shown ? "password" : "text"} autoComplete="off" spellCheck={!secret}
          onKeyDown={(e) => e.key === "Enter" && !e.nativeEvent.isComposing && report("on_submit", value)} />
        {secret && <button type="button" className="ui-btn ghost icon" aria-label={shown ? "Hide what is typed" : "Show what is typed"} onClick={() => setShown(!shown)}>
          {shown ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
        </button>}
      </div>
    </Field>
  );
}
DRAWERS.input = ({ node }) => <TextBox node={node} multi={false} />;
DRAWERS.textarea = ({ node }) => <TextBox node={node} multi />;

function Check({ node, kind }: { node: UiNode; kind: "checkbox" | "switch" }) {
  const id = useId();
  const [on, setOn] = useDrawn(flag(prop(node, "checked")) ?? false);
  const report = useControl(node, on);
  return (
    <label className={`ui-check ${kind}`} htmlFor={id}>
      <input id={id} type="checkbox" role={kind === "switch" ? "switch" : undefined} checked={on} disabled={disabled(node)}
        onChange={(e) => { setOn(e.target.checked); report("on_change", e.target.checked); }} />
      {kind === "switch" && <span className="ui-switch-track" aria-hidden />}
      <span>{labelOf(node)}</span>
    </label>
  );
}
DRAWERS.checkbox = ({ node }) => <Check node={node} kind="checkbox" />;
DRAWERS.switch = ({ node }) => <Check node={node} kind="switch" />;

const optText = (v: Json, n: number) => (typeof v === "string" || (typeof v === "number" && Number.isFinite(v)) ? text(v, n) : undefined);
DRAWERS.select = ({ node }) => {
  const id = useId();
  const opts = list(prop(node, "options"), 200).flatMap((o) => {
    const plain = optText(o, 100_000);
    if (plain !== undefined) return [{ value: plain, label: plain }];
    const r = record(o);
    const v = r ? optText(prop(r, "value"), 100_000) : undefined;
    return r && v !== undefined ? [{ value: v, label: str(prop(r, "label")) ?? v }] : [];
  });
  const drawn = prop(node, "value");
  const [value, setValue] = useDrawn(drawn === null || drawn === undefined ? "" : typeof drawn === "string" ? drawn : JSON.stringify(drawn));
  const report = useControl(node, value);
  return (
    <Field node={node} id={id}>
      <select id={id} className="ui-input" value={opts.some((o) => o.value === value) ? value : ""} disabled={disabled(node)}
        onChange={(e) => { setValue(e.target.value); report("on_change", e.target.value); }}>
        <option value="" disabled>{text(prop(node, "placeholder"), 60) ?? "Choose…"}</option>
        {opts.map((o, i) => <option key={i} value={o.value}>{o.label}</option>)}
      </select>
    </Field>
  );
};

// Decimals of a step or minimum (at most 10).
const decimals = (n: number) => {
  const s = String(n);
  const e = /e-(\d+)$/.exec(s);
  if (e) return Math.min(10, Number(e[1]) + (s.split("e")[0].split(".")[1]?.length ?? 0));
  return Math.min(10, s.split(".")[1]?.length ?? 0);
};
function sliderLimits(node: UiNode) {
  const min = num(prop(node, "min")) ?? 0;
  const max = Math.max(num(prop(node, "max")) ?? 100, min + 1e-9);
  const step = Math.max(num(prop(node, "step")) ?? 1, 1e-6);
  return { min, max, step, d: Math.max(decimals(step), decimals(min)) };
}
const snap = (v: number, l: { min: number; max: number; step: number; d: number }) =>
  Number(Math.min(l.max, Math.max(l.min, l.min + Math.round((v - l.min) / l.step) * l.step)).toFixed(l.d));
DRAWERS.slider = ({ node }) => {
  const id = useId();
  const l = sliderLimits(node);
  const [value, setValue] = useDrawn(snap(clamp(prop(node, "value"), l.min, l.max, l.min), l));
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 120);
  return (
    <Field node={node} id={id} aside={<span className="ui-muted">{fixed(value, l.d)}</span>}>
      <input id={id} type="range" className="ui-range" min={l.min} max={l.max} step={l.step} value={value} disabled={disabled(node)}
        aria-label={labelOf(node) === undefined ? "Value" : undefined}
        onChange={(e) => { const v = snap(Number(e.target.value), l); setValue(v); report.keep(v); later.schedule(v); }}
        onPointerUp={() => { later.cancel(); report("on_change", value); }}
        onKeyUp={() => { later.cancel(); report("on_change", value); }} />
    </Field>
  );
};

const NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i;
export function numberLimits(node: UiNode) {
  const LIM = 1e15;
  let min = Math.max(-LIM, Math.min(LIM, num(prop(node, "min")) ?? -LIM));
  let max = Math.max(-LIM, Math.min(LIM, num(prop(node, "max")) ?? LIM));
  if (min > max) [min, max] = [max, min];
  const s = num(prop(node, "step"));
  const step = s !== undefined && s > 0 ? Math.min(s, 1e12) : 1;
  const d = Math.max(decimals(step), Number.isFinite(min) && Math.abs(min) < LIM ? decimals(min) : 0);
  const fit = (v: number) => Number(Math.min(max, Math.max(min, v)).toFixed(d));
  return { min, max, step, d, fit };
}
// Typed text as a number: a comma counts as a point; only a plain decimal number with an exponent.
export const parseTyped = (t: string): number | undefined => {
  const s = t.trim().replace(",", ".");
  return NUMBER.test(s) ? Number(s) : undefined;
};
DRAWERS.number = ({ node }) => {
  const id = useId();
  const l = numberLimits(node);
  const [value, setValue] = useDrawn(l.fit(clamp(prop(node, "value"), -1e15, 1e15, 0)));
  const [typed, setTyped] = useState<string | null>(null);
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 250);
  const set = (v: number) => {
    const f = l.fit(v);
    setValue(f);
    report.keep(f);
    later.schedule(f);
  };
  const suffix = text(prop(node, "suffix"), 12);
  const keys = (e: React.KeyboardEvent) => {
    const base = typed !== null ? parseTyped(typed) ?? value : value;
    const to = e.key === "ArrowUp" ? base + l.step : e.key === "ArrowDown" ? base - l.step : e.key === "PageUp" ? base + 10 * l.step
      : e.key === "PageDown" ? base - 10 * l.step : e.key === "Home" ? l.min : e.key === "End" ? l.max : undefined;
    if (e.key === "Escape") setTyped(null);
    if (to === undefined) return;
    e.preventDefault();
    setTyped(null);
    set(to);
  };
  return (
    <Field node={node} id={id}>
      <div className="ui-number">
        <button type="button" className="ui-btn ghost icon" aria-label="Less" disabled={disabled(node) || value <= l.min} onClick={() => { setTyped(null); set(value - l.step); }}><Minus size={14} aria-hidden /></button>
        <input id={id} className="ui-input" inputMode="decimal" role="spinbutton" aria-valuenow={value} aria-valuemin={l.min} aria-valuemax={l.max}
          value={typed ?? fixed(value, l.d)} disabled={disabled(node)} onKeyDown={keys}
          onChange={(e) => {
            setTyped(e.target.value);
            const n = parseTyped(e.target.value);
            if (n !== undefined && n >= l.min && n <= l.max) set(n);
          }}
          onBlur={() => {
            if (typed === null) return;
            const n = parseTyped(typed);
            setTyped(null);
            if (n !== undefined) set(n);
          }} />
        {suffix && <span className="ui-muted ui-nowrap">{suffix}</span>}
        <button type="button" className="ui-btn ghost icon" aria-label="More" disabled={disabled(node) || value >= l.max} onClick={() => { setTyped(null); set(value + l.step); }}><Plus size={14} aria-hidden /></button>
      </div>
    </Field>
  );
};

type Option = { value: string; label: string; hint?: string; icon: Json };
function options(v: Json, n: number): Option[] {
  const seen = new Set<string>();
  const out: Option[] = [];
  for (const o of list(v, n)) {
    const plain = optText(o, 200);
    const r = record(o);
    const value = plain ?? (r ? optText(prop(r, "value"), 200) : undefined);
    if (value === undefined || seen.has(value)) continue;
    seen.add(value);
    out.push(plain !== undefined ? { value, label: text(o, 80)!, icon: undefined }
      : { value, label: text(prop(r!, "label"), 80) ?? text(value, 80)!, hint: text(prop(r!, "hint"), 200), icon: prop(r!, "icon") });
  }
  return out;
}
DRAWERS.radio = ({ node }) => {
  const name = useId();
  const opts = options(prop(node, "options"), 50);
  const [value, setValue] = useDrawn(text(prop(node, "value"), 200) ?? null);
  const report = useControl(node, value);
  const label = labelOf(node);
  return (
    <div role="radiogroup" aria-label={label ?? "Choose one"} className="ui-field">
      {label && <div className="ui-field-head"><span>{label}</span></div>}
      <div className={`ui-radio${prop(node, "direction") === "row" ? " row" : ""}`}>{opts.map((o) => (
        <label key={o.value} className="ui-check">
          <input type="radio" name={name} checked={value === o.value} disabled={disabled(node)} onChange={() => { setValue(o.value); report("on_change", o.value); }} />
          <Icon name={o.icon} size={15} /><span>{o.label}{o.hint && <span className="ui-muted ui-size-xs"> {o.hint}</span>}</span>
        </label>
      ))}</div>
    </div>
  );
};
DRAWERS.segmented = ({ node }) => {
  const opts = options(prop(node, "options"), 8);
  const drawnRaw = text(prop(node, "value"), 200);
  const [value, setValue] = useDrawn(opts.some((o) => o.value === drawnRaw) ? drawnRaw! : opts[0]?.value ?? null);
  const report = useControl(node, value);
  if (opts.length === 0) return null;
  const current = opts.some((o) => o.value === value) ? value : opts[0].value;
  return (
    <div role="radiogroup" aria-label={labelOf(node) ?? "Choose one"} className="ui-segmented">
      {opts.map((o) => (
        <button key={o.value} type="button" role="radio" aria-checked={current === o.value} disabled={disabled(node)} className="ui-seg"
          onClick={() => { if (o.value !== current) { setValue(o.value); report("on_change", o.value); } }}>
          <Icon name={o.icon} size={14} />{o.label}
        </button>
      ))}
    </div>
  );
};
DRAWERS.multiselect = ({ node }) => {
  const opts = options(prop(node, "options"), 200);
  const drawn = [...new Set(list(prop(node, "value"), 500).map((v) => text(v, 200)).filter((v): v is string => v !== undefined && opts.some((o) => o.value === v)))];
  const [value, setValue] = useDrawn(drawn);
  const report = useControl(node, value);
  const pop = usePopup();
  const set = (v: string[]) => { setValue(v); report("on_change", v); };
  const placeholder = value.length > 0 ? "Change" : text(prop(node, "placeholder"), 60) ?? "Choose…";
  return (
    <Field node={node}>
      <div className="ui-multi">
        {value.map((v) => {
          const label = opts.find((o) => o.value === v)?.label ?? v;
          return <span key={v} className="ui-chip tone-accent">{label}
            <button type="button" className="ui-chip-x" aria-label={`Remove ${label}`} disabled={disabled(node)} onClick={() => set(value.filter((x) => x !== v))}><X size={12} aria-hidden /></button></span>;
        })}
        <div className="ui-popup" ref={pop.box} onKeyDown={(e) => e.key === "Escape" && pop.set(false)}>
          <button type="button" className="ui-btn outline" aria-haspopup="listbox" aria-expanded={pop.open} disabled={disabled(node)} onClick={() => pop.set(!pop.open)}>
            {placeholder}<ChevronDown size={14} aria-hidden />
          </button>
          {pop.open && (
            <div className="ui-menu" role="listbox" aria-multiselectable="true">
              {opts.map((o) => {
                const on = value.includes(o.value);
                return <button key={o.value} type="button" role="option" aria-selected={on} className="ui-menu-item"
                  onClick={() => set(on ? value.filter((x) => x !== o.value) : [...value, o.value])}>
                  <span className="ui-tick" aria-hidden>{on ? "✓" : ""}</span>{o.label}</button>;
              })}
            </div>
          )}
        </div>
      </div>
    </Field>
  );
};

// Tags from typed text: split at commas and line breaks, trimmed, cut to 60, no repeats (any case).
export function addTags(tags: string[], typed: string, max: number): string[] {
  const out = [...tags];
  for (const piece of typed.split(/[,\n\r]/)) {
    const t = [...piece.trim()].slice(0, 60).join("").trim();
    if (t === "" || out.length >= max || out.some((x) => x.toLowerCase() === t.toLowerCase())) continue;
    out.push(t);
  }
  return out;
}
DRAWERS.tags = ({ node }) => {
  const id = useId();
  const max = Math.round(clamp(prop(node, "max"), 1, 50, 20));
  const drawn = addTags([], list(prop(node, "value"), 500).map((v) => text(v, 1000) ?? "").join("\n"), max);
  const [value, setValue] = useDrawn(drawn);
  const [typed, setTyped] = useState("");
  const report = useControl(node, value);
  const set = (v: string[]) => {
    if (same(v, value)) return;
    setValue(v);
    report("on_change", v);
  };
  const add = (t: string) => {
    setTyped("");
    set(addTags(value, t, max));
  };
  const full = value.length >= max;
  return (
    <Field node={node} id={id}>
      <div className="ui-tags">
        {value.map((t, i) => <span key={i} className="ui-chip tone-neutral">{t}
          <button type="button" className="ui-chip-x" aria-label={`Remove ${t}`} disabled={disabled(node)} onClick={() => set(value.filter((_, j) => j !== i))}><X size={12} aria-hidden /></button></span>)}
        <input id={id} className="ui-input bare" value={typed} maxLength={240} disabled={disabled(node)}
          placeholder={full ? `${max} at most` : text(prop(node, "placeholder"), 120) ?? "Type, then Enter"}
          onChange={(e) => (/[,\n]/.test(e.target.value) ? add(e.target.value) : setTyped(e.target.value))}
          onKeyDown={(e) => {
            if (e.key === "Enter") { e.preventDefault(); add(typed); }
            else if (e.key === "Backspace" && typed === "" && value.length > 0) set(value.slice(0, -1));
          }}
          onBlur={() => typed !== "" && add(typed)} />
      </div>
    </Field>
  );
};
DRAWERS.search = ({ node }) => {
  const id = useId();
  const [value, setValue] = useDrawn(str(prop(node, "value")) ?? "");
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 250);
  const change = (v: string) => {
    setValue(v);
    report.keep(v.slice(0, 500));
    later.schedule(v.slice(0, 500));
  };
  return (
    <Field node={node} id={id}>
      <div className="ui-input-wrap">
        <Search size={15} aria-hidden className="ui-muted" />
        <input id={id} type="search" className="ui-input" value={value} disabled={disabled(node)} placeholder={text(prop(node, "placeholder"), 120) ?? "Search"}
          aria-label={labelOf(node) === undefined ? text(prop(node, "placeholder"), 120) ?? "Search" : undefined}
          onChange={(e) => change(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") report("on_submit", value.slice(0, 500));
            else if (e.key === "Escape") { e.preventDefault(); change(""); }
          }} />
        {value !== "" && <button type="button" className="ui-btn ghost icon" aria-label="Clear the search" onClick={() => change("")}><X size={14} aria-hidden /></button>}
      </div>
    </Field>
  );
};
DRAWERS.rating = ({ node }) => {
  const max = Math.round(clamp(prop(node, "max"), 3, 10, 5));
  const [value, setValue] = useDrawn(Math.round(clamp(prop(node, "value"), 0, max, 0)));
  const report = useControl(node, value);
  const set = (v: number) => { if (v !== value) { setValue(v); report("on_change", v); } };
  return (
    <div role="radiogroup" aria-label={labelOf(node) ?? "Rating"} className="ui-rating" onKeyDown={(e) => {
      const to = e.key === "ArrowRight" || e.key === "ArrowUp" ? Math.min(max, value + 1) : e.key === "ArrowLeft" || e.key === "ArrowDown" ? Math.max(1, value - 1)
        : e.key === "Home" ? 1 : e.key === "End" ? max : e.key === "Backspace" || e.key === "Delete" || e.key === "0" ? 0 : undefined;
      if (to !== undefined) { e.preventDefault(); set(to); }
    }}>
      {Array.from({ length: max }, (_, i) => (
        <button key={i} type="button" role="radio" aria-checked={value === i + 1} aria-label={`${i + 1} of ${max}`} disabled={disabled(node)}
          tabIndex={(value === 0 ? 1 : value) === i + 1 ? 0 : -1} className={`ui-star${i < value ? " on" : ""}`} onClick={() => set(value === i + 1 ? 0 : i + 1)}>
          <Star size={18} aria-hidden />
        </button>
      ))}
    </div>
  );
};
DRAWERS.range = ({ node }) => {
  const l = sliderLimits(node);
  const raw = prop(node, "value");
  const r = record(raw);
  const pair = Array.isArray(raw) ? [raw[0], raw[1]] : r ? [prop(r, "lo"), prop(r, "hi")] : [undefined, undefined];
  const lo0 = snap(clamp(pair[0], l.min, l.max, l.min), l), hi0 = snap(clamp(pair[1], l.min, l.max, l.max), l);
  const [value, setValue] = useDrawn([Math.min(lo0, hi0), Math.max(lo0, hi0)]);
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 120);
  const suffix = text(prop(node, "suffix"), 12) ?? "";
  const set = (i: 0 | 1, v: number) => {
    const next = [...value];
    next[i] = snap(v, l);
    next.sort((a, b) => a - b);
    setValue(next);
    report.keep(next);
    later.schedule(next);
  };
  const release = () => { later.cancel(); report("on_change", value); };
  return (
    <Field node={node} aside={<span className="ui-muted">{`${fixed(value[0], l.d)}${suffix} – ${fixed(value[1], l.d)}${suffix}`}</span>}>
      <div className="ui-range2">
        {([0, 1] as const).map((i) => (
          <input key={i} type="range" className="ui-range" min={l.min} max={l.max} step={l.step} value={value[i]} disabled={disabled(node)}
            aria-label={i === 0 ? "Low" : "High"} onChange={(e) => set(i, Number(e.target.value))} onPointerUp={release} onKeyUp={release} />
        ))}
      </div>
    </Field>
  );
};
const TIME = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/;
export function readTime(v: Json): string {
  const m = typeof v === "string" ? TIME.exec(v) : null;
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59 || (m[3] !== undefined && Number(m[3]) > 59)) return "";
  return `${m[1].padStart(2, "0")}:${m[2]}`;
}
DRAWERS.time = ({ node }) => {
  const id = useId();
  const [value, setValue] = useDrawn(readTime(prop(node, "value")));
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 300);
  return (
    <Field node={node} id={id}>
      <input id={id} type="time" className="ui-input" value={value} disabled={disabled(node)} aria-label={labelOf(node) === undefined ? "Time" : undefined}
        onChange={(e) => { const v = readTime(e.target.value); setValue(v); report.keep(v); later.schedule(v); }} />
    </Field>
  );
};
const p2 = (n: number) => String(n).padStart(2, "0");
const MIN_MS = -62135596800000, MAX_MS = 253402300799999;
DRAWERS.date = ({ node }) => {
  const id = useId();
  const withTime = flag(prop(node, "time")) === true;
  const ms = num(prop(node, "value"));
  const [value, setValue] = useDrawn(ms !== undefined && ms >= MIN_MS && ms <= MAX_MS ? ms : null);
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 300);
  const shown = value === null ? "" : (() => {
    const d = new Date(value);
    const day = `${String(d.getFullYear()).padStart(4, "0")}-${p2(d.getMonth() + 1)}-${p2(d.getDate())}`;
    return withTime ? `${day}T${p2(d.getHours())}:${p2(d.getMinutes())}` : day;
  })();
  return (
    <Field node={node} id={id}>
      <input id={id} type={withTime ? "datetime-local" : "date"} className="ui-input" value={shown} disabled={disabled(node)} aria-label={labelOf(node) === undefined ? "Date" : undefined}
        onChange={(e) => {
          const m = /^(\d{4,})-(\d{2})-(\d{2})(?:T(\d{2}):(\d{2}))?/.exec(e.target.value);
          let v: number | null = null;
          if (m) {
            const d = new Date(0);
            d.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
            d.setHours(withTime ? Number(m[4] ?? 0) : 0, withTime ? Number(m[5] ?? 0) : 0, 0, 0);
            v = d.getTime();
          }
          setValue(v);
          report.keep(v);
          later.schedule(v);
        }} />
    </Field>
  );
};
DRAWERS.color = ({ node }) => {
  const id = useId();
  const [value, setValue] = useDrawn(colour(prop(node, "value")) ?? "#000000");
  const [typed, setTyped] = useState<string | null>(null);
  const report = useControl(node, value);
  const later = useDelay((v) => report("on_change", v), 150);
  const set = (v: string) => { setValue(v); report.keep(v); later.schedule(v); };
  const apply = (t: string) => {
    const c = colour(t.startsWith("#") ? t : "#" + t);
    if (c !== undefined) set(c);
  };
  return (
    <Field node={node} id={id}>
      <div className="ui-color">
        <input type="color" value={value} disabled={disabled(node)} aria-label={`${labelOf(node) ?? "Colour"}: open the picker`} onChange={(e) => set(e.target.value.toLowerCase())} />
        <input id={id} className="ui-input" maxLength={7} value={typed ?? value} disabled={disabled(node)} spellCheck={false}
          onChange={(e) => {
            setTyped(e.target.value);
            if (/^#?[0-9a-fA-F]{6}$/.test(e.target.value)) apply(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") (e.target as HTMLInputElement).blur();
            else if (e.key === "Escape") setTyped(null);
          }}
          onBlur={() => { if (typed !== null) apply(typed); setTyped(null); }} />
      </div>
    </Field>
  );
};
const LONE_MODIFIERS = new Set(["ControlLeft", "ControlRight", "AltLeft", "AltRight", "ShiftLeft", "ShiftRight", "MetaLeft", "MetaRight", "OSLeft", "OSRight", "AltGraph", "CapsLock", "Fn"]);
DRAWERS.hotkey = ({ node }) => {
  const [value, setValue] = useDrawn(readCombination(prop(node, "value")));
  const [listening, setListening] = useState(false);
  const [refused, setRefused] = useState<string | null>(null);
  const report = useControl(node, value);
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (!listening) return;
    const stop = () => { setListening(false); setRefused(null); };
    window.addEventListener("blur", stop);
    return () => window.removeEventListener("blur", stop);
  }, [listening]);
  const set = (v: string) => { setValue(v); report("on_change", v); };
  const key = (e: React.KeyboardEvent) => {
    if (!listening) return;
    e.preventDefault();
    e.stopPropagation();
    const k = e.nativeEvent;
    if (LONE_MODIFIERS.has(k.code)) return;
    if (k.code === "Escape" && !k.ctrlKey && !k.altKey && !k.shiftKey && !k.metaKey) { setListening(false); setRefused(null); return; }
    const c = combination({ ctrl: k.ctrlKey, alt: k.altKey, shift: k.shiftKey, meta: k.metaKey, code: k.code });
    if (c === null) return;
    if (!c.ok) { setRefused(c.error); return; }
    setRefused(null);
    setListening(false);
    set(c.value);
  };
  const placeholder = text(prop(node, "placeholder"), 60) ?? "Click, then press keys";
  const label = labelOf(node);
  return (
    <Field node={node}>
      <div className="ui-hotkey">
        <button ref={button} type="button" className={`ui-btn outline${listening ? " listening" : ""}`} disabled={disabled(node)} aria-label={label}
          onClick={() => { setListening(true); setRefused(null); }} onKeyDown={key} onBlur={() => { setListening(false); setRefused(null); }}>
          {listening ? "Press the keys… (Esc to stop)" : value === "" ? <span className="ui-muted">{placeholder}</span>
            : <span className="ui-kbd" aria-label={kbdKeys(value).join(" + ")}>{kbdKeys(value).map((k, i) => <kbd key={i}>{k}</kbd>)}</span>}
        </button>
        {value !== "" && <button type="button" className="ui-btn ghost icon" aria-label="Clear the keys" disabled={disabled(node)} onClick={() => set("")}><X size={14} aria-hidden /></button>}
      </div>
      {refused && <p className="ui-field-error" role="alert">{refused}</p>}
    </Field>
  );
};
export { HOTKEY_REFUSED };
