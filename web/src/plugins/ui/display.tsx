// Display elements: text, heading, markdown, badge, code, link, image, progress, stat, icon,
// avatar, kbd, chip, status, callout, empty, spinner, skeleton, timeline, quote, gauge, sparkline,
// timer, countdown, properties, steps.
import { Fragment, useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { ArrowDown, ArrowRight, ArrowUp, Check, CircleAlert, CircleCheck, Info, TriangleAlert, X } from "lucide-react";
import { fixed, grouped, duration, kbdKeys, MAX_TIMER_S } from "./format";
import { ICONS, iconName } from "./iconSet";
import { parseMarkdown, type Block, type Inline } from "./markdown";
import { clamp, colourOrTone, flag, list, num, picture, prop, record, str, text, tone, https, type Json, type UiNode } from "./readers";
import { DRAWERS, Kids, boxClass, boxStyle, kept, nameOf, onClock, useView } from "./view";
import { Picture } from "../../shell/Picture";

export const NO_LINK = "Only https links can be opened";

export function Icon({ name, size = 16, color, label }: { name: Json; size?: number; color?: string; label?: string }) {
  const n = iconName(name);
  if (n === undefined) return null;
  const I = ICONS[n];
  return <I size={size} color={color} aria-hidden={label ? undefined : true} aria-label={label} role={label ? "img" : undefined} />;
}

const SIZES = ["xs", "sm", "md", "lg"] as const;
// The class of each look of a text, by size and the muted, bold and mono flags.
const TEXT_CLASS = SIZES.flatMap((size) => Array.from({ length: 8 }, (_, f) =>
  `ui-text ui-size-${size}${f & 4 ? " ui-muted" : ""}${f & 2 ? " ui-bold" : ""}${f & 1 ? " ui-mono" : ""}`));
const COLOURS = new Map<string, CSSProperties>();
DRAWERS.text = ({ node, box }) => {
  const size = SIZES.indexOf(prop(node, "size") as never);
  const look = (size < 0 ? 2 : size) * 8 + (prop(node, "muted") === true ? 4 : 0) + (prop(node, "bold") === true ? 2 : 0) + (prop(node, "mono") === true ? 1 : 0);
  const color = prop(node, "color") === undefined ? undefined : colourOrTone(prop(node, "color"));
  const style = color === undefined ? undefined : kept(COLOURS, color, () => ({ color }));
  return <p key={box?.key} className={boxClass(box, TEXT_CLASS[look])} style={boxStyle(box, style)} title={box?.title} data-ui={box?.ui}>{str(prop(node, "text")) ?? ""}</p>;
};
const HEADINGS = ["ui-heading ui-h1", "ui-heading ui-h2", "ui-heading ui-h3"];
DRAWERS.heading = ({ node, box }) => {
  const level = prop(node, "level");
  const l = level === 1 || level === 2 || level === 3 ? level : 2;
  const H = (`h${l}` as "h1" | "h2" | "h3");
  return <H key={box?.key} className={boxClass(box, HEADINGS[l - 1])} style={box?.style} title={box?.title} data-ui={box?.ui}>{text(prop(node, "text"), 400) ?? ""}</H>;
};

// A button that opens an https address in the system browser; the web view never navigates.
export function OpenLink({ url, children, label }: { url: string; children: ReactNode; label: string }) {
  const { openUrl } = useView();
  return (
    <button type="button" className="ui-link" aria-label={`${label} (opens in your browser)`} onClick={() => openUrl(url)}>{children}</button>
  );
}
function NoLink({ children }: { children: ReactNode }) {
  return <span className="ui-nolink" title={NO_LINK}>{children}</span>;
}

function InlineView({ items }: { items: Inline[] }) {
  return <>{items.map((x, i) => {
    switch (x.t) {
      case "text": return <Fragment key={i}>{x.v}</Fragment>;
      case "br": return <br key={i} />;
      case "code": return <code key={i} className="ui-code-span">{x.v}</code>;
      case "strong": return <strong key={i}><InlineView items={x.c} /></strong>;
      case "em": return <em key={i}><InlineView items={x.c} /></em>;
      case "link": return x.url !== undefined
        ? <OpenLink key={i} url={x.url} label={x.label}><InlineView items={x.c} /></OpenLink>
        : <NoLink key={i}><InlineView items={x.c} /></NoLink>;
    }
  })}</>;
}
function BlockView({ b }: { b: Block }) {
  switch (b.t) {
    case "code": return <pre className="ui-code"><code>{b.v}</code></pre>;
    case "h": { const H = (`h${b.level}` as "h1" | "h2" | "h3"); return <H className={`ui-heading ui-h${b.level}`}><InlineView items={b.c} /></H>; }
    case "quote": return <blockquote className="ui-quote">{b.c.map((c, i) => <BlockView key={i} b={c} />)}</blockquote>;
    case "list": {
      const items = b.items.map((it, i) => <li key={i}><InlineView items={it} /></li>);
      return b.ordered ? <ol start={b.start}>{items}</ol> : <ul>{items}</ul>;
    }
    case "p": return <p><InlineView items={b.c} /></p>;
  }
}
DRAWERS.markdown = ({ node }) => {
  const blocks = parseMarkdown(str(prop(node, "text")) ?? "");
  return <div className="ui-markdown">{blocks.map((b, i) => <BlockView key={i} b={b} />)}</div>;
};
DRAWERS.badge = ({ node }) => <span className={`ui-badge tone-${tone(prop(node, "tone"))}`}>{text(prop(node, "text"), 80) ?? ""}</span>;
DRAWERS.code = ({ node }) => <pre className="ui-code"><code>{text(prop(node, "text"), 100_000) ?? ""}</code></pre>;
DRAWERS.link = ({ node }) => {
  const url = https(prop(node, "url"));
  const label = str(prop(node, "label")) ?? url ?? (typeof prop(node, "url") === "string" ? (prop(node, "url") as string) : "link");
  return url !== undefined ? <OpenLink url={url} label={label}>{label}</OpenLink> : <NoLink>{label}</NoLink>;
};

DRAWERS.image = ({ node }) => {
  const alt = text(prop(node, "alt"), 200) ?? "";
  const size = (k: string) => (num(prop(node, k)) !== undefined ? Math.round(clamp(prop(node, k), 8, 900, 8)) : undefined);
  return <Picture className={"ui-image" + (flag(prop(node, "rounded")) ? " rounded" : "")} src={picture(prop(node, "src"))} alt={alt}
    width={size("width")} height={size("height")} fallback={<span className="ui-image-alt">{alt || "image"}</span>} />;
};
const PERCENT = new Map<number, CSSProperties>();
DRAWERS.progress = ({ node, box }) => {
  const v = clamp(prop(node, "value"), 0, 1, 0);
  const pct = Math.round(v * 100);
  const label = text(prop(node, "label"), 120);
  const t = prop(node, "tone") === undefined ? "accent" : tone(prop(node, "tone"));
  return (
    <div key={box?.key} className={boxClass(box, "ui-progress")} style={box?.style} title={box?.title} data-ui={box?.ui}>
      {label && <div className="ui-progress-label"><span>{label}</span><span>{pct}%</span></div>}
      <div className={`ui-bar tone-${t}`} role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct} aria-label={label ?? "Progress"}>
        <div style={kept(PERCENT, pct, () => ({ width: `${pct}%` }))} />
      </div>
    </div>
  );
};

const TREND_WORD = { up: "up", down: "down", flat: "no change" } as const;
DRAWERS.stat = ({ node }) => {
  const v = prop(node, "value");
  const value = typeof v === "number" && Number.isFinite(v) ? grouped(v) : text(v, 40) ?? "–";
  const d = prop(node, "delta");
  let delta: string | undefined;
  let trend: "up" | "down" | "flat" | undefined;
  if (typeof d === "number" && Number.isFinite(d)) {
    delta = (d > 0 ? "+" : "") + grouped(d);
    trend = d > 0 ? "up" : d < 0 ? "down" : "flat";
  } else if (typeof d === "string") {
    delta = [...d].slice(0, 24).join("").trim() || undefined;
    trend = delta?.startsWith("+") ? "up" : delta?.startsWith("-") ? "down" : undefined;
  }
  const t = prop(node, "trend");
  if (t === "up" || t === "down" || t === "flat") trend = t;
  const Arrow = trend === "up" ? ArrowUp : trend === "down" ? ArrowDown : ArrowRight;
  return (
    <div className="ui-stat">
      <div className="ui-stat-label"><Icon name={prop(node, "icon")} size={14} />{text(prop(node, "label"), 80)}</div>
      <div className="ui-stat-value">{value}</div>
      {(delta !== undefined || trend !== undefined) && (
        <div className={`ui-stat-delta trend-${trend ?? "flat"}`}>
          {trend && <><Arrow size={14} aria-hidden /><span className="ui-sr">{TREND_WORD[trend]}</span></>}
          {delta}
        </div>
      )}
      {text(prop(node, "hint"), 120) && <div className="ui-muted ui-size-xs">{text(prop(node, "hint"), 120)}</div>}
    </div>
  );
};
DRAWERS.icon = ({ node }) => (
  <Icon name={prop(node, "name")} size={Math.round(clamp(prop(node, "size"), 12, 48, 16))} color={colourOrTone(prop(node, "color"))} label={text(prop(node, "label"), 80)} />
);

export function initials(name: string): string {
  const parts = name.replace(/^[@#]+/, "").split(/[\s._-]+/).filter(Boolean);
  if (parts.length === 0) return "?";
  const first = (s: string) => [...s][0] ?? "";
  return (parts.length > 1 ? first(parts[0]) + first(parts[1]) : [...parts[0]].slice(0, 2).join("")).toUpperCase();
}
DRAWERS.avatar = ({ node }) => {
  const size = Math.round(clamp(prop(node, "size"), 20, 96, 32));
  const name = text(prop(node, "name"), 120) ?? "";
  return (
    <Picture className="ui-avatar" src={picture(prop(node, "src"))} alt={name} width={size} height={size}
      fallback={<span className="ui-avatar initials" role="img" aria-label={name || undefined} style={{ width: size, height: size, fontSize: Math.round(size * 0.4) }}>{initials(name)}</span>} />
  );
};
DRAWERS.kbd = ({ node }) => {
  const keys = kbdKeys(text(prop(node, "text"), 80) ?? "");
  return <span className="ui-kbd" aria-label={keys.join(" + ")}>{keys.map((k, i) => <kbd key={i}>{k}</kbd>)}</span>;
};
DRAWERS.chip = ({ node }) => {
  const { send } = useView();
  const t = text(prop(node, "text"), 80) ?? "";
  const remove = prop(node, "on_remove");
  return (
    <span className={`ui-chip tone-${tone(prop(node, "tone"))}`} aria-disabled={flag(prop(node, "disabled")) || undefined}>
      {t}
      {record(remove) && (
        <button type="button" className="ui-chip-x" aria-label={`Remove ${t}`} disabled={flag(prop(node, "disabled")) === true}
          onClick={() => send(remove, t, nameOf(node))}><X size={12} aria-hidden /></button>
      )}
    </span>
  );
};
DRAWERS.status = ({ node }) => (
  <span className="ui-status"><span className={`ui-dot tone-${tone(prop(node, "tone"))}${flag(prop(node, "pulse")) ? " pulse" : ""}`} aria-hidden />{text(prop(node, "text"), 120)}</span>
);
const CALLOUT_ICON = { info: Info, success: CircleCheck, warning: TriangleAlert, error: CircleAlert } as const;
DRAWERS.callout = ({ node }) => {
  const t = (["info", "success", "warning", "error"] as const).find((x) => x === prop(node, "tone")) ?? "info";
  const I = CALLOUT_ICON[t];
  const title = text(prop(node, "title"), 160);
  const body = text(prop(node, "text"), 2000);
  return (
    <div className={`ui-callout tone-${t}`} role={t === "error" || t === "warning" ? "alert" : undefined}>
      <I size={18} aria-hidden />
      <div className="ui-stack">
        {title && <strong>{title}</strong>}
        {body && <p className="ui-text">{body}</p>}
        <Kids node={node} />
      </div>
    </div>
  );
};
DRAWERS.empty = ({ node }) => (
  <div className="ui-empty">
    <Icon name={prop(node, "icon") === undefined ? "inbox" : prop(node, "icon")} size={28} />
    <strong>{text(prop(node, "title"), 160) ?? "Nothing here yet"}</strong>
    {text(prop(node, "text"), 600) && <p className="ui-muted">{text(prop(node, "text"), 600)}</p>}
    <Kids node={node} />
  </div>
);
DRAWERS.spinner = ({ node }) => {
  const size = Math.round(clamp(prop(node, "size"), 12, 48, 16));
  const label = text(prop(node, "label"), 120);
  return (
    <span className="ui-spinner-wrap" role="status" aria-label={label ?? "Loading"}>
      <span className="ui-spinner" style={{ width: size, height: size }} aria-hidden />
      {label && <span aria-hidden>{label}</span>}
    </span>
  );
};
DRAWERS.skeleton = ({ node }) => {
  const lines = Math.round(clamp(prop(node, "lines"), 1, 8, 3));
  const h = clamp(prop(node, "height"), 6, 400, 12);
  return <div className="ui-skeleton" aria-hidden>{Array.from({ length: lines }, (_, i) => (
    <div key={i} style={{ height: h, width: lines > 1 && i === lines - 1 ? "62%" : "100%" }} />
  ))}</div>;
};

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
// A local date with day, short month, hour and minute, written the same in every locale.
export function localDate(ms: number): string {
  const d = new Date(ms);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}, ${p(d.getHours())}:${p(d.getMinutes())}`;
}
DRAWERS.timeline = ({ node }) => {
  const items = list(prop(node, "items"), 200).map(record).filter((x) => x !== null)
    .map((it) => ({ title: text(prop(it, "title"), 200), body: text(prop(it, "text"), 1000), time: prop(it, "time"), tone: tone(prop(it, "tone")) }))
    .filter((it) => it.title || it.body);
  return (
    <ol className="ui-timeline">
      {items.map((it, i) => {
        const when = typeof it.time === "number" && Number.isFinite(it.time) && Math.abs(it.time) <= 8.64e15 ? localDate(it.time) : text(it.time, 60);
        return (
          <li key={i}>
            <span className={`ui-dot tone-${it.tone}`} aria-hidden />
            <div>
              {it.title && <strong>{it.title}</strong>}
              {when && <div className="ui-muted ui-size-xs">{when}</div>}
              {it.body && <p className="ui-text">{it.body}</p>}
            </div>
          </li>
        );
      })}
    </ol>
  );
};
DRAWERS.quote = ({ node }) => {
  const cite = text(prop(node, "cite"), 120);
  return (
    <figure className="ui-quote">
      <blockquote className="ui-text">{text(prop(node, "text"), 2000) ?? ""}</blockquote>
      {cite && <figcaption className="ui-muted">{`— ${cite}`}</figcaption>}
    </figure>
  );
};
DRAWERS.gauge = ({ node }) => {
  const v = clamp(prop(node, "value"), 0, 1, 0);
  const size = Math.round(clamp(prop(node, "size"), 64, 240, 112));
  const t = prop(node, "tone") === undefined ? "accent" : tone(prop(node, "tone"));
  const label = text(prop(node, "label"), 80);
  const shown = text(prop(node, "text"), 16) ?? `${Math.round(v * 100)}%`;
  const r = 40, len = 2 * Math.PI * r * 0.75;
  return (
    <figure className={`ui-gauge tone-${t}`} role="meter" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(v * 100)} aria-label={label ?? "Gauge"} style={{ width: size }}>
      <svg viewBox="0 0 100 100" width={size} height={size} aria-hidden>
        <circle cx="50" cy="50" r={r} className="track" strokeDasharray={`${len} 1000`} transform="rotate(135 50 50)" />
        <circle cx="50" cy="50" r={r} className="fill" strokeDasharray={`${fixed(len * v, 3)} 1000`} transform="rotate(135 50 50)" />
        <text x="50" y="55" textAnchor="middle">{shown}</text>
      </svg>
      {label && <figcaption>{label}</figcaption>}
    </figure>
  );
};
DRAWERS.sparkline = ({ node }) => {
  const values = list(prop(node, "values"), 500).filter((x): x is number => typeof x === "number" && Number.isFinite(x));
  const h = Math.round(clamp(prop(node, "height"), 16, 120, 32));
  const color = colourOrTone(prop(node, "color")) ?? "var(--ui-tone-accent)";
  const label = text(prop(node, "label"), 120) ?? (values.length ? `Trend of ${values.length} values, last ${fixed(values[values.length - 1], 2)}` : "No values");
  // Halves, so that the span of the widest finite values is a finite number too.
  const lo = Math.min(...values), hi = Math.max(...values);
  const pts = values.map((v, i) => `${fixed(values.length > 1 ? (i / (values.length - 1)) * 100 : 50, 3)},${fixed(hi === lo ? h / 2 : h - 2 - ((v / 2 - lo / 2) / (hi / 2 - lo / 2)) * (h - 4), 3)}`);
  return (
    <svg className="ui-sparkline" role="img" aria-label={label} viewBox={`0 0 100 ${h}`} preserveAspectRatio="none" height={h} width="100%">
      {pts.length > 1 && <polygon points={`0,${h} ${pts.join(" ")} 100,${h}`} fill={color} opacity="0.15" />}
      {pts.length > 0 && <polyline points={pts.join(" ")} fill="none" stroke={color} strokeWidth="1.5" vectorEffect="non-scaling-stroke" />}
    </svg>
  );
};

function Timer({ node }: { node: UiNode }) {
  // The clock's tick only asks for a new drawing; the time is read as it is drawn, so a tree
  // drawn anew between two ticks never shows the previous tick's time.
  const [, setTick] = useState(0);
  useEffect(() => onClock(() => setTick((n) => n + 1)), []);
  const now = Date.now();
  const to = num(prop(node, "to")), from = num(prop(node, "from"));
  const format = str(prop(node, "format"));
  let shown: string, done = false, spoken: string;
  if (to !== undefined) {
    const left = Math.ceil((to - now) / 1000);
    done = left <= 0;
    shown = done ? text(prop(node, "done_text"), 80) ?? duration(0, format) : duration(Math.min(left, MAX_TIMER_S), format);
    spoken = "Time left";
  } else if (from !== undefined) {
    shown = duration(Math.min(Math.max(0, Math.floor((now - from) / 1000)), MAX_TIMER_S), format);
    spoken = "Time since";
  } else {
    shown = duration(0, format);
    spoken = "Timer";
  }
  const size = Math.round(clamp(prop(node, "size"), 11, 64, 20));
  return (
    <span className={"ui-timer" + (done ? " ui-muted" : "")} role="timer" aria-label={text(prop(node, "label"), 120) ?? spoken}
      style={{ fontSize: size, color: done ? undefined : colourOrTone(prop(node, "color")) }}>{shown}</span>
  );
}
DRAWERS.timer = Timer;
DRAWERS.countdown = Timer;
DRAWERS.properties = ({ node }) => {
  const items = list(prop(node, "items"), 200).map(record).filter((x) => x !== null)
    .map((it) => ({ label: text(prop(it, "label"), 100), value: prop(it, "value") })).filter((it) => it.label);
  const show = (v: Json) => typeof v === "boolean" ? (v ? "Yes" : "No") : typeof v === "number" && Number.isFinite(v) ? fixed(v, 2) : text(v, 1000) ?? "–";
  return <dl className="ui-properties">{items.map((it, i) => <Fragment key={i}><dt>{it.label}</dt><dd>{show(it.value)}</dd></Fragment>)}</dl>;
};
DRAWERS.steps = ({ node }) => {
  const steps = list(prop(node, "steps"), 10).map((s) => text(typeof s === "string" ? s : record(s) ? prop(record(s)!, "label") : undefined, 60) ?? "");
  const current = Math.round(clamp(prop(node, "current"), 1, Math.max(1, steps.length), 1));
  return (
    <ol className="ui-steps" aria-label={text(prop(node, "label"), 80) ?? "Steps"}>
      {steps.map((s, i) => {
        const at = i + 1;
        return (
          <li key={i} className={at < current ? "done" : at === current ? "current" : ""} aria-current={at === current ? "step" : undefined}>
            <span className="ui-step-mark">{at < current ? <><Check size={12} aria-hidden /><span className="ui-sr">Done</span></> : at}</span>
            <span>{s}</span>
          </li>
        );
      })}
    </ol>
  );
};
