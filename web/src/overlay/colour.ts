// Colours of the document ("#RRGGBB" or "#RRGGBBAA") as channels and as CSS.

export type Rgba = [number, number, number, number];

const cache = new Map<string, Rgba>();

export function rgba(hex: string): Rgba {
  let c = cache.get(hex);
  if (!c) {
    // A document uses a handful of colours; one that cycles through many starts the cache over.
    if (cache.size >= 256) cache.clear();
    const n = (i: number) => parseInt(hex.slice(i, i + 2), 16);
    c = [n(1), n(3), n(5), hex.length >= 9 ? n(7) / 255 : 1];
    if (c.some((x) => Number.isNaN(x))) c = [0, 0, 0, 0];
    cache.set(hex, c);
  }
  return c;
}

export function cssColour(hex: string, alpha = 1): string {
  const [r, g, b, a] = rgba(hex);
  return `rgba(${r},${g},${b},${+(a * alpha).toFixed(4)})`;
}
