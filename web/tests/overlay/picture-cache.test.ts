// The cache of pictures that effects and particles draw: loaded once per address, bounded, and
// never holding a drawing after its picture loaded or left the cache.
import { describe, expect, it } from "vitest";
import { PictureCache } from "../../src/overlay";

// Stands in for an <img>: it loads when the test says so.
class FakePicture {
  src = "";
  decoding = "";
  complete = false;
  naturalWidth = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  load(): void {
    this.complete = true;
    this.naturalWidth = 10;
    this.onload?.();
  }
}

function cache(limit: number) {
  const made: FakePicture[] = [];
  const c = new PictureCache(limit, () => {
    const p = new FakePicture();
    made.push(p);
    return p as unknown as HTMLImageElement;
  });
  return { c, made };
}

describe("the picture cache", () => {
  it("loads an address once, tells each waiting drawing once, and answers the picture after", () => {
    const { c, made } = cache(4);
    let told = 0;
    const redraw = () => told++;
    expect(c.get("https://a.example/x.png", redraw)).toBeNull();
    expect(c.get("https://a.example/x.png", redraw)).toBeNull();
    expect(made).toHaveLength(1);
    made[0].load();
    expect(told).toBe(1);
    expect(c.get("https://a.example/x.png", redraw)).toBe(made[0]);
    made[0].onload?.();
    expect(told).toBe(1);
  });

  it("keeps only the most recently used pictures over a long stream of new addresses", () => {
    const { c, made } = cache(64);
    for (let i = 0; i < 10_000; i++) {
      c.get(`data:image/png;base64,${i}`, () => {});
      c.get("https://a.example/kept.png");
      if (i % 3 === 0) made[made.length - 1].load();
    }
    expect(c.size).toBe(64);
    // The picture used all along stayed, and is made once.
    expect(made.filter((p) => p.src === "https://a.example/kept.png")).toHaveLength(1);
    // A picture that left the cache tells nobody, and holds no drawing.
    const gone = made.find((p) => p.src === "data:image/png;base64,1")!;
    expect(gone.onload).toBeNull();
    expect(gone.onerror).toBeNull();
  });

  it("lets go of the waiting drawings when a picture fails", () => {
    const { c, made } = cache(4);
    let told = 0;
    c.get("https://a.example/broken.png", () => told++);
    made[0].onerror?.();
    made[0].load();
    expect(told).toBe(0);
  });
});
