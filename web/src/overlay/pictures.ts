// Where a picture source of a document is drawn from. Only the sources the document format
// allows lead anywhere: the overlay's own pictures, the service's assets, public https addresses
// that passed the format's check, and the pictures shipped with the pages.
import type { PictureSource } from "./document";

// The pictures of the pages' own assets that documents may name by id.
export const BUILTIN_PICTURES: Record<string, string> = {
  "halvetrix-symbol": "/brand/symbol.png",
  "halvetrix-mark": "/brand/mark.svg",
};

export interface PictureContext {
  // Image variables by key, and service assets under "@" and the asset id (the state's images).
  images: Record<string, string>;
  // Previews load assets the state does not carry from the service's asset address.
  assetBase?: string;
}

export function pictureAddress(source: PictureSource | undefined, ctx: PictureContext): string | null {
  if (!source) return null;
  switch (source.kind) {
    case "var":
      return Object.hasOwn(ctx.images, source.key) ? ctx.images[source.key] : null;
    case "asset": {
      const key = "@" + source.id;
      if (Object.hasOwn(ctx.images, key)) return ctx.images[key];
      return ctx.assetBase ? `${ctx.assetBase}/assets/${source.id}` : null;
    }
    case "url":
      return source.url;
    case "builtin":
      return Object.hasOwn(BUILTIN_PICTURES, source.id) ? BUILTIN_PICTURES[source.id] : null;
  }
}

interface CachedPicture {
  img: HTMLImageElement;
  // Told once when the picture has loaded; emptied then, so no drawer is held after it.
  waiting: Set<() => void>;
}

// Pictures loaded once per address and reused, the most recently used `limit` of them: a drawing
// that asked for a picture is told when it loads, and nothing holds on to a drawing after that or
// after its picture left the cache.
export class PictureCache {
  private readonly entries = new Map<string, CachedPicture>();
  constructor(
    private readonly limit = 64,
    private readonly make: () => HTMLImageElement = () => new Image(),
  ) {}

  get size(): number {
    return this.entries.size;
  }

  // The picture when it has loaded, else null (and `onLoad` runs once it has).
  get(src: string, onLoad?: () => void): HTMLImageElement | null {
    let entry = this.entries.get(src);
    if (entry) {
      // Most recently used last, so the oldest is first in line to go.
      this.entries.delete(src);
      this.entries.set(src, entry);
    } else {
      const img = this.make();
      const made: CachedPicture = { img, waiting: new Set() };
      entry = made;
      img.decoding = "async";
      img.onload = () => {
        const waiting = [...made.waiting];
        made.waiting.clear();
        for (const tell of waiting) tell();
      };
      img.onerror = () => made.waiting.clear();
      img.src = src;
      this.entries.set(src, entry);
      while (this.entries.size > this.limit) this.drop(this.entries.keys().next().value!);
    }
    const ready = entry.img.complete && entry.img.naturalWidth > 0;
    if (!ready && onLoad) entry.waiting.add(onLoad);
    return ready ? entry.img : null;
  }

  private drop(src: string): void {
    const entry = this.entries.get(src)!;
    this.entries.delete(src);
    entry.waiting.clear();
    entry.img.onload = null;
    entry.img.onerror = null;
  }
}
