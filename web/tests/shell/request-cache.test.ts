import { describe, expect, it } from "vitest";
import { listSize, readLists, setListSize } from "../../src/shell/lists";
import { createRequestCache } from "../../src/shell/requestCache";

const memoryStorage = (init: Record<string, string> = {}): Storage => {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k),
    clear: () => m.clear(), key: (i) => [...m.keys()][i] ?? null, get length() { return m.size; },
  } as Storage;
};

describe("the request cache", () => {
  it("loads once while fresh, keeps old data on failure, and drops by prefix", async () => {
    let t = 0;
    const cache = createRequestCache(() => t);
    let calls = 0;
    let fail = false;
    const loader = async () => {
      calls++;
      if (fail) throw "down";
      return calls;
    };
    cache.read("points:wallet", loader, 4000);
    cache.read("points:wallet", loader, 4000);
    expect(cache.view("points:wallet").loading).toBe(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(cache.view("points:wallet")).toMatchObject({ data: 1, loading: false, refreshing: false });
    t = 3999;
    cache.read("points:wallet", loader, 4000);
    expect(calls).toBe(1);
    t = 4000;
    fail = true;
    cache.read("points:wallet", loader, 4000);
    await new Promise((r) => setTimeout(r, 0));
    expect(cache.view("points:wallet")).toMatchObject({ data: 1, error: "down" });
    cache.drop("points:");
    expect(cache.view("points:wallet").data).toBeUndefined();
  });

  it("shows a keep group's last answer while a new key loads", async () => {
    const cache = createRequestCache(() => 0);
    cache.read("points:page:a", async () => "first", 4000, "points:page");
    await new Promise((r) => setTimeout(r, 0));
    let release: (v: string) => void = () => undefined;
    cache.read("points:page:b", () => new Promise<string>((r) => { release = r; }), 4000, "points:page");
    expect(cache.view("points:page:b", "points:page")).toMatchObject({ data: "first", refreshing: true, loading: false });
    await new Promise((r) => setTimeout(r, 0));
    release("second");
    await new Promise((r) => setTimeout(r, 0));
    expect(cache.view("points:page:b", "points:page").data).toBe("second");
  });
});

describe("hx.lists", () => {
  it("drops sizes and picks that aren't allowed", () => {
    const storage = memoryStorage({ "hx.lists": JSON.stringify({ sizes: { "points.wallet": 30, "points.viewers": 50 }, picks: { a: "x".repeat(65), b: "ok", c: 5 } }) });
    expect(readLists(storage)).toEqual({ sizes: { "points.viewers": 50 }, picks: { b: "ok" } });
    expect(listSize("points.wallet", storage)).toBe(25);
    setListSize("points.wallet", 100, storage);
    expect(listSize("points.wallet", storage)).toBe(100);
    setListSize("points.wallet", 7, storage);
    expect(listSize("points.wallet", storage)).toBe(100);
  });
});
