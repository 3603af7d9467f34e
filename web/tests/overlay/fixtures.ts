// Small documents for the overlay tests, in the shape the service and the widget library send.
export type Json = Record<string, unknown>;

export const frame = (x = 0, y = 0, w = 400, h = 100): Json => ({ x, y, w, h });

export function layer(id: string, type: string, props: Json = {}, more: Json = {}): Json {
  return { id, name: id, type, frame: frame(), props, ...more };
}

export const textLayer = (id: string, text: string, more: Json = {}, props: Json = {}): Json =>
  layer(id, "text", { text, fontFamily: "DejaVu Sans", fontSize: 48, fill: { kind: "solid", color: "#FFFFFF" }, ...props }, more);

export function doc(layers: Json[] = [], more: Json = {}): Json {
  return { schema: 1, canvas: { width: 800, height: 450 }, layers, ...more };
}
