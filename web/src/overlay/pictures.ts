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
