// Widget styles inside documents: a widget layer (chat, alert, goal, event list, label, timer)
// drawn in a chosen style is replaced by a group at the layer's frame that holds the style's own
// document, fitted to the frame, with the style's settings renamed so they cannot clash.
import { LIMITS, WIDGET_TYPES, groupDepth, renameVariable, validateDocument, type Layer, type OverlayDocument } from "./document";

export interface StyleUse {
  // The style's document (a widget document of one canvas).
  doc: OverlayDocument;
  // The streamer's values and pictures of that widget, by the style's own keys.
  values: Record<string, unknown>;
  images: Record<string, string>;
}

export interface Inlined {
  doc: OverlayDocument;
  values: Record<string, unknown>;
  images: Record<string, string>;
}

// Which style a widget layer is drawn in, or null to keep the layer as it is.
export type StylePick = (layer: Layer) => StyleUse | null;

const r4 = (n: number) => Math.round(n * 10000) / 10000;

// One axis of an inner layer: long layers stretch, centred ones stay centred, the others keep
// their distance to the nearer edge.
function place(pos: number, size: number, canvas: number, inner: number): [number, number] {
  if (size >= canvas / 2) return [pos, size + (inner - canvas)];
  const centre = pos + size / 2;
  if (Math.abs(centre - canvas / 2) <= canvas * 0.05) return [inner / 2 - size / 2, size];
  return centre < canvas / 2 ? [pos, size] : [inner - (canvas - pos), size];
}

const prefixed = (n: number, key: string) => `w${n}${key[0].toUpperCase()}${key.slice(1)}`;

function replace(layer: Layer, use: StyleUse, n: number): { layers: Layer[]; vars: OverlayDocument["vars"]; values: Record<string, unknown>; images: Record<string, string> } {
  let style = use.doc;
  const values: Record<string, unknown> = {};
  const images: Record<string, string> = {};
  for (const v of use.doc.vars) {
    const key = prefixed(n, v.key);
    style = renameVariable(style, v.key, key);
    if (Object.hasOwn(use.values, v.key)) values[key] = use.values[v.key];
    if (Object.hasOwn(use.images, v.key)) images[key] = use.images[v.key];
  }
  // A label style's "shows" setting follows the source of the layer it stands for; option values
  // hold no dots, so "latest.gift" is the option "gift".
  const shows = use.doc.vars.find((v) => v.key === "shows" && v.type === "select");
  const source = String(layer.props.source ?? "").replace(/^latest\./, "");
  if (layer.type === "label" && shows && shows.options!.some((o) => o.value === source)) values[prefixed(n, "shows")] = source;
  const { width: cw, height: ch } = use.doc.canvas;
  const scale = Math.max(0.01, r4(Math.min(layer.frame.w / cw, layer.frame.h / ch)));
  const iw = layer.frame.w / scale;
  const ih = layer.frame.h / scale;
  const { bindings: _unused, ...rest } = layer;
  void _unused;
  const group: Layer = { ...rest, type: "group", props: { scale } };
  const children = style.layers.map((inner): Layer => {
    const [x, w] = place(inner.frame.x, inner.frame.w, cw, iw);
    const [y, h] = place(inner.frame.y, inner.frame.h, ch, ih);
    return { ...inner, id: `${layer.id}_${inner.id}`.slice(0, 64), frame: { ...inner.frame, x, y, w, h }, groupId: layer.id };
  });
  return { layers: [group, ...children], vars: style.vars, values, images };
}

export function inlineWidgetStyles(doc: OverlayDocument, values: Record<string, unknown>, images: Record<string, string>, pick: StylePick): Inlined {
  const byId = new Map(doc.layers.map((l) => [l.id, l]));
  const layers: Layer[] = [];
  let vars = [...doc.vars];
  const allValues = { ...values };
  const allImages = { ...images };
  let count = 0;
  let changed = false;
  for (const layer of doc.layers) {
    const use = WIDGET_TYPES.includes(layer.type) ? pick(layer) : null;
    const depth = use ? groupDepth(layer, byId) : null;
    const remaining = doc.layers.length - doc.layers.indexOf(layer);
    const fits = use !== null && depth !== null && depth + 1 <= LIMITS.groupDepth
      && !use.doc.layers.some((l) => l.type === "group")
      && layers.length + remaining + use.doc.layers.length <= LIMITS.layers
      && vars.length + use.doc.vars.length <= LIMITS.vars;
    if (!fits) {
      layers.push(layer);
      continue;
    }
    const r = replace(layer, use, ++count);
    layers.push(...r.layers);
    vars = [...vars, ...r.vars];
    Object.assign(allValues, r.values);
    Object.assign(allImages, r.images);
    changed = true;
  }
  if (!changed) return { doc, values, images };
  const checked = validateDocument({ ...doc, vars, layers });
  return checked.ok ? { doc: checked.value, values: allValues, images: allImages } : { doc, values, images };
}
