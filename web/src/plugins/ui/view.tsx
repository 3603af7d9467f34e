// The interface view: draws a plugin's interface tree, keeps the named values of its inputs and
// sends each interface event back (plugin_ui_event, or the host's override). What a plugin draws
// reaches the page as text nodes and checked values only.
import { createContext, memo, useContext, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { nativeApi } from "../../native";
import { clamp, isNode, num, prop, record, text, type Json, type UiNode } from "./readers";
import "./ui.css";

export type EventRecord = { value: Json; values: Record<string, Json>; name?: string };
export type EventOverride = (handler: string, record: EventRecord) => void;
export type ValuesHandle = { getValues: () => Record<string, Json> };

type ViewContext = {
  send: (cb: Json, value: Json, name?: string) => void;
  setValue: (name: string, value: Json, holder?: object) => void;
  dropValue: (name: string, holder: object) => void;
  openUrl: (url: string) => void;
};
const Ctx = createContext<ViewContext | null>(null);
export const useView = (): ViewContext => useContext(Ctx)!;

export type InterfaceViewProps = {
  plugin: string;
  surface: string;
  tree: Json;
  onEvent?: EventOverride;
  handle?: { current: ValuesHandle | null };
  // Calls for tests and stand-ins; the product uses the native ones.
  calls?: { event?: (plugin: string, surface: string, handler: string, record: EventRecord) => Promise<unknown>; openUrl?: (url: string) => Promise<unknown> };
};

export function InterfaceView({ plugin, surface, tree, onEvent, handle, calls }: InterfaceViewProps) {
  const values = useRef(new Map<string, Json>());
  // The element that last put each named value: only it takes the value away when it goes, so
  // one drawn anew under the same name (its old self goes after it came) keeps it.
  const holders = useRef(new Map<string, object>());
  const latest = useRef({ plugin, surface, onEvent, calls });
  latest.current = { plugin, surface, onEvent, calls };
  const ctx = useMemo<ViewContext>(() => {
    const snapshot = () => Object.fromEntries(values.current);
    return {
      send(cb, value, name) {
        const h = cb && typeof cb === "object" && !Array.isArray(cb) && typeof (cb as { $h?: unknown }).$h === "string" ? (cb as { $h: string }).$h : null;
        if (h === null) return;
        const record: EventRecord = name === undefined ? { value, values: snapshot() } : { value, values: snapshot(), name };
        const l = latest.current;
        if (l.onEvent) {
          try {
            l.onEvent(h, record);
          } catch {
            // The host's override failing changes nothing here.
          }
          return;
        }
        const call = l.calls?.event ?? ((p, s, hh, r) => nativeApi.pluginUiEvent(p, s, hh, r));
        call(l.plugin, l.surface, h, record).catch(() => undefined);
      },
      setValue(name, value, holder) {
        values.current.set(name, value);
        if (holder !== undefined) holders.current.set(name, holder);
      },
      dropValue(name, holder) {
        if (holders.current.get(name) !== holder) return;
        holders.current.delete(name);
        values.current.delete(name);
      },
      openUrl(url) {
        const open = latest.current.calls?.openUrl ?? nativeApi.openExternal;
        open(url).catch(() => undefined);
      },
    };
  }, []);
  if (handle) handle.current = { getValues: () => Object.fromEntries(values.current) };
  // Parts of the new tree equal to the last one keep its objects, so their elements skip drawing.
  const last = useRef<Json>(null);
  const shared = reuse(last.current, tree, 1);
  last.current = shared;
  return (
    <Ctx.Provider value={ctx}>
      <div className="ui-view">
        <NodeView key={nodeType(shared)} node={shared} />
      </div>
    </Ctx.Provider>
  );
}

// Nodes nest at most this deep (the program sends at most 25 levels): the children of deeper ones
// are left out, so no tree can overwhelm the page's layout. Unchanged nodes keep their objects.
const MAX_LEVELS = 64;
export function levels(node: Json, level = 1): Json {
  const r = record(node);
  if (r === null) return node;
  const kids = prop(r, "children");
  if (!Array.isArray(kids)) return node;
  if (level >= MAX_LEVELS) return { ...r, children: [] };
  const next = cutKids(kids, level + 1);
  return next === kids ? node : { ...r, children: next };
}
// Children at `level`, cut: a copy only where something below was cut.
function cutKids(kids: Json[], level: number): Json[] {
  let next: Json[] | null = null;
  for (let i = 0; i < kids.length; i++) {
    const k = levels(kids[i], level);
    if (k !== kids[i] && next === null) next = kids.slice(0, i);
    if (next !== null) next.push(k);
  }
  return next ?? kids;
}

// `next` with every part that equals the same place in `prev` replaced by prev's own object.
// Parts of `next` that share nothing with `prev` are kept as they are, not copied. With `level`,
// `next` is a node at that level, and its nodes are cut as `levels` cuts them in the same walk.
export function reuse(prev: Json, next: Json, level?: number): Json {
  if (Object.is(prev, next)) return prev;
  if (prev === null || next === null || typeof prev !== "object" || typeof next !== "object" || Array.isArray(prev) !== Array.isArray(next)) {
    return level === undefined ? next : levels(next, level);
  }
  // `out` holds the parts so far once one of them came from `prev` (most parts share nothing).
  if (Array.isArray(prev) && Array.isArray(next)) return reuseItems(prev, next);
  const a = prev as Record<string, Json>, b = next as Record<string, Json>;
  const keys = Object.keys(b);
  let same = true;
  let values: Json[] | null = null;
  for (let i = 0; i < keys.length; i++) {
    const k = keys[i];
    const had = Object.hasOwn(a, k);
    let v: Json;
    if (level !== undefined && k === "children" && Array.isArray(b[k])) {
      const kids = level >= MAX_LEVELS ? [] : (b[k] as Json[]);
      v = had && Array.isArray(a[k]) ? reuseItems(a[k] as Json[], kids, level + 1) : cutKids(kids, level + 1);
    } else v = had ? part(a[k], b[k]) : b[k];
    if (!had || v !== a[k]) same = false;
    if (v !== b[k] && values === null) values = keys.slice(0, i).map((key) => b[key]);
    if (values !== null) values.push(v);
  }
  if (same && keys.length === Object.keys(a).length) return prev;
  if (values === null) return next;
  const out: Record<string, Json> = {};
  for (let i = 0; i < keys.length; i++) {
    // A key "__proto__" stays data.
    if (keys[i] === "__proto__") Object.defineProperty(out, keys[i], { value: values[i], enumerable: true, writable: true, configurable: true });
    else out[keys[i]] = values[i];
  }
  return out;
}
// One part: equal plain values are kept without a call.
const part = (x: Json, y: Json): Json =>
  Object.is(x, y) ? x : x === null || y === null || typeof x !== "object" || typeof y !== "object" ? y : reuse(x, y);
// Items of an array; with `level`, the children of a node at level - 1.
function reuseItems(prev: Json[], next: Json[], level?: number): Json[] {
  let same = next.length === prev.length;
  let out: Json[] | null = null;
  for (let i = 0; i < next.length; i++) {
    const x = level === undefined ? part(prev[i], next[i]) : reuse(prev[i], next[i], level);
    if (x !== prev[i]) same = false;
    if (x !== next[i] && out === null) out = next.slice(0, i);
    if (out !== null) out.push(x);
  }
  return same ? prev : out ?? next;
}

// The drawers of each node type, filled by the element modules. A drawer of a bare type gets the
// box: the shared properties its own outer block carries (see `boxClass` and `boxStyle`).
export type Box = { grow: boolean; style?: CSSProperties; title?: string; ui: string; key?: string };
export type Drawer = (props: { node: UiNode; box?: Box }) => ReactNode;
export const DRAWERS: Record<string, Drawer> = Object.create(null);
export const COMPACT = new Set(["badge", "chip", "kbd", "icon", "avatar", "status", "button", "link", "copy", "menu", "popover", "spinner", "rating", "image", "hotkey", "segmented", "pagination", "gauge", "timer", "countdown"]);

// One node with the shared properties: hidden, tooltip, width, grow.
const EL_CLASS = ["ui-el", "ui-el ui-fit", "ui-el ui-grow", "ui-el ui-grow ui-fit"];
// Elements drawn as one plain block with no border or background, whose contents stay at its top
// when a row stretches it: they take the shared properties on that block instead of on a box
// around it, so a long tree of texts has half the boxes to draw and to lay out.
const BARE = new Set(["text", "heading", "progress"]);
// Style objects are kept per value (a few hundred at most), so an element drawn anew with the
// same width is not restyled.
const WIDTHS = new Map<number, CSSProperties>();
export function kept<K>(cache: Map<K, CSSProperties>, key: K, make: () => CSSProperties): CSSProperties {
  let style = cache.get(key);
  if (style === undefined) {
    if (cache.size >= 500) cache.clear();
    cache.set(key, (style = make()));
  }
  return style;
}
// One node as it is drawn, the box of its shared properties included. `key`: its React key when
// it is drawn straight into its parent's list.
function drawNode(n: UiNode, key?: string): ReactNode {
  const draw = Object.hasOwn(DRAWERS, n.type) ? DRAWERS[n.type] : Unknown;
  const tip = prop(n, "tooltip") === undefined ? undefined : text(prop(n, "tooltip"), 200)?.trim() || undefined;
  const w = num(prop(n, "width")) !== undefined && n.type !== "image" ? Math.round(clamp(prop(n, "width"), 40, 1200, 40)) : undefined;
  const grow = prop(n, "grow") === true;
  const style = w === undefined ? undefined : kept(WIDTHS, w, () => ({ width: w }));
  if (BARE.has(n.type)) return draw({ node: n, box: { grow, style, title: tip, ui: n.type, key } });
  const fit = tip !== undefined && w === undefined && COMPACT.has(n.type);
  return (
    <div key={key} className={EL_CLASS[(grow ? 2 : 0) + (fit ? 1 : 0)]} style={style} title={tip} data-ui={n.type}>
      {draw({ node: n })}
    </div>
  );
}
export const NodeView = memo(function NodeView({ node }: { node: Json }) {
  if (node === null || typeof node !== "object" || Array.isArray(node)) return null;
  const n = node as UiNode;
  if (typeof prop(n, "type") !== "string" || prop(n, "hidden") === true) return null;
  return drawNode(n);
});
// The class of a bare element's outer block: its own, after the shared one when it carries its box.
const CLASSES = new Map<string, [string, string]>();
export function boxClass(box: Box | undefined, own: string): string {
  if (box === undefined) return own;
  let both = CLASSES.get(own);
  if (both === undefined) CLASSES.set(own, (both = [`${EL_CLASS[0]} ${own}`, `${EL_CLASS[2]} ${own}`]));
  return both[box.grow ? 1 : 0];
}
// The style of a bare element's outer block: its own, with the box's width.
export function boxStyle(box: Box | undefined, own?: CSSProperties): CSSProperties | undefined {
  if (box?.style === undefined) return own;
  return own === undefined ? box.style : { ...own, ...box.style };
}

function Unknown({ node }: { node: UiNode }) {
  return <div className="ui-unknown" role="note">{`Unknown element “${[...node.type].slice(0, 30).join("")}”`}</div>;
}

// The visible children of a node, each under its identity. Bare elements hold no state: they are
// drawn straight into the list, without an element of their own that could skip drawing (their
// parent only draws anew when something in it changed).
export function Kids({ node }: { node: UiNode }) {
  const items = prop(node, "children");
  if (!Array.isArray(items)) return null;
  const out: ReactNode[] = [];
  let seen: Map<string, number> | undefined;
  for (let i = 0; i < items.length; i++) {
    const k = items[i];
    if (!isNode(k) || prop(k, "hidden") === true) continue;
    const own = prop(k, "key");
    let key: string;
    if (typeof own === "string") key = keyedKey(own, k.type);
    else {
      seen ??= new Map();
      const at = seen.get(k.type) ?? 0;
      seen.set(k.type, at + 1);
      key = unkeyedKey(k.type, at);
    }
    out.push(BARE.has(k.type) ? drawNode(k, key) : <NodeView key={key} node={k} />);
  }
  return out;
}
// A drawer's hooks live in its NodeView, so a node that keeps its key but changes its type is
// drawn anew: the type is part of React's key ("u" + an identity without a key, which holds the
// type already; "k" + the key's length, the key and the type otherwise, so no two meet).
export function drawKey(node: UiNode, id: string): string {
  const key = prop(node, "key");
  return typeof key === "string" ? keyedKey(key, node.type) : "u" + id;
}
const keyedKey = (key: string, type: string) => `k${key.length}:${key}${type}`;
// The keys of children without a key, made once per type and position (for a few hundred types).
const UNKEYED = new Map<string, string[]>();
function unkeyedKey(type: string, at: number): string {
  let keys = UNKEYED.get(type);
  if (keys === undefined) {
    if (UNKEYED.size >= 500) UNKEYED.clear();
    UNKEYED.set(type, (keys = []));
  }
  return (keys[at] ??= `u${type}#${at}`);
}
const nodeType = (node: Json): string | undefined => {
  const r = record(node);
  return r !== null && typeof prop(r, "type") === "string" ? (prop(r, "type") as string) : undefined;
};

// Keeps `value` under `name` in the view's named values while the element is drawn; the setter
// it gives puts a new value there at once, so the event that reports it carries it too.
export function useNamed(node: UiNode, value: Json): (value: Json) => void {
  const { setValue, dropValue } = useView();
  const me = useRef({}).current;
  const name = typeof prop(node, "name") === "string" ? (prop(node, "name") as string) : undefined;
  if (name !== undefined) setValue(name, value, me);
  useEffect(() => {
    if (name === undefined) return;
    return () => dropValue(name, me);
  }, [name, dropValue, me]);
  return (v) => {
    if (name !== undefined) setValue(name, v, me);
  };
}
export const nameOf = (node: UiNode): string | undefined => text(prop(node, "name"), 100);

// The one clock of every timer and countdown: ticks every 250 ms while any is shown.
const ticking = new Set<() => void>();
let clock: ReturnType<typeof setInterval> | null = null;
export function onClock(tick: () => void): () => void {
  ticking.add(tick);
  if (clock === null) clock = setInterval(() => ticking.forEach((t) => t()), 250);
  return () => {
    ticking.delete(tick);
    if (ticking.size === 0 && clock !== null) {
      clearInterval(clock);
      clock = null;
    }
  };
}

export const same = (a: Json, b: Json) => JSON.stringify(a) === JSON.stringify(b);
// The value an input shows: the drawn one at first, then what the streamer did, until a new
// drawing brings a different value.
export function useDrawn<T>(drawn: T): [T, (v: T) => void] {
  const [value, setValue] = useState(drawn);
  const seen = useRef(drawn);
  if (!same(seen.current as Json, drawn as Json)) {
    seen.current = drawn;
    if (!same(value as Json, drawn as Json)) setValue(drawn);
  }
  return [value, setValue];
}
