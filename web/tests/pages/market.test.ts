// The Marketplace page's model: the inventory's search, "Show" counts and sorts, the remembered
// sort in "hx.lists", and the service calls with their fresh times and sentences.
import { describe, expect, it } from "vitest";
import { createServiceClient, ServiceError, type ServiceClient } from "../../src/native/service";
import type { ApiRequest } from "../../src/native/records";
import {
  CATALOG_PATH, categoryLabel, createMarket, DESCRIPTION_MAX, NAME_MAX, INVENTORY_PATH, inventoryView, listOf, MARKET_PATH, marketView, matches, NO_FILTERS, notOwnedCount, showCounts,
  storedSort, storeSort, type MarketItem,
} from "../../src/pages/overlays/market";

const raw = (id: string, more: Record<string, unknown> = {}) => ({ id, name: id, description: "", itemKind: "overlay", category: "decor", addedAt: "2026-12-01T10:00:00Z", updatedAt: "2026-12-01T10:00:00Z", owned: true, author: "Halvetrix", ...more });
const items = listOf({ items: [
  raw("neon-frame", { name: "Neon Frame", description: "A glowing webcam frame", updatedAt: "2026-12-10T10:00:00Z" }),
  raw("frame-soft", { name: "Soft frame", addedAt: "2026-12-05T10:00:00Z" }),
  raw("sub-goal", { name: "Élan goal", itemKind: "widget", category: "goals" }),
  raw("my-brb", { name: "My BRB", itemKind: "custom", category: "brb", editorId: "d-77" }),
] });

describe("the inventory's filters", () => {
  it.each([
    ["neon frame", ["neon-frame"]],
    ["FRAME", ["neon-frame", "frame-soft"]],
    ["elan", ["sub-goal"]],
    ["widget goals", ["sub-goal"]],
    ["be right back", ["my-brb"]],
    ["neon nothing", []],
    ["  ", ["neon-frame", "frame-soft", "sub-goal", "my-brb"]],
  ])("%j keeps %j", (search, kept) => {
    expect(inventoryView(items, { ...NO_FILTERS, search }, "name", () => false).map((i) => i.id).sort()).toEqual([...kept].sort());
  });

  it("counts each Show entry and sorts in use first, then newest; by name ignoring accents", () => {
    const running = (id: string) => id === "frame-soft";
    expect(showCounts(items, running)).toEqual({ all: 4, "in-use": 1, "not-in-use": 3, mine: 1 });
    expect(inventoryView(items, NO_FILTERS, "in-use", running).map((i) => i.id)).toEqual(["frame-soft", "neon-frame", "sub-goal", "my-brb"]);
    expect(inventoryView(items, NO_FILTERS, "name", running).map((i) => i.name)).toEqual(["Élan goal", "My BRB", "Neon Frame", "Soft frame"]);
    expect(inventoryView(items, { ...NO_FILTERS, show: "mine" }, "recent", running).map((i) => i.id)).toEqual(["my-brb"]);
    expect(items.find((i) => i.id === "my-brb")).toMatchObject({ kind: "overlay", custom: true, editorId: "d-77" });
  });

  it("keeps at most 100 items, once each, and drops entries without an id", () => {
    const many = listOf([...Array.from({ length: 130 }, (_, i) => raw(`i-${i}`)), raw("i-1"), { name: "no id" }]);
    expect(many).toHaveLength(100);
    expect(new Set(many.map((i) => i.id)).size).toBe(100);
  });

  it("draws names as text: markup stays as it was typed", () => {
    expect(listOf([raw("x", { name: "<img src=x onerror=alert(1)>" })])[0].name).toBe("<img src=x onerror=alert(1)>");
    expect(matches("<img", ["<img src=x>"])).toBe(true);
  });

  it("cuts huge texts at whole characters, and labels categories named like an object's members as they came", () => {
    const [big] = listOf([raw("__proto__", { name: "🎉".repeat(5000), description: "d".repeat(100_000), author: "a".repeat(500), category: "constructor" })]);
    expect([...big.name]).toHaveLength(NAME_MAX);
    expect(big.name).toBe("🎉".repeat(NAME_MAX));
    expect(big.description).toHaveLength(DESCRIPTION_MAX);
    expect(big.author).toHaveLength(100);
    expect(categoryLabel("constructor")).toBe("constructor");
    expect(categoryLabel("__proto__")).toBe("__proto__");
    expect(categoryLabel("brb")).toBe("Be right back");
    expect(inventoryView([big], { ...NO_FILTERS, search: "constructor" }, "name", () => false).map((i) => i.id)).toEqual(["__proto__"]);
  });
});

describe("the marketplace's entries", () => {
  const entries = listOf([raw("a", { slug: "a", owned: false, name: "Arrow" }), raw("b", { slug: "neon-frame", owned: false, name: "Neon Frame" }), raw("c", { slug: "c", owned: true })]);
  it("leaves out what is owned, by flag or by slug, and says when nothing is left", () => {
    expect(marketView(entries, items, { search: "", kind: "", category: "" }, "popular").map((i) => i.id)).toEqual(["a"]);
    expect(marketView(entries, items, { search: "halvetrix", kind: "", category: "" }, "popular").map((i) => i.id)).toEqual(["a"]);
    expect(notOwnedCount(entries, [...items, ...listOf([raw("a", { slug: "a" })])])).toBe(0);
  });
});

describe("the remembered sort", () => {
  const store = (v: string | null) => {
    const m = new Map<string, string>(v === null ? [] : [["hx.lists", v]]);
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, x: string) => void m.set(k, x), m };
  };
  it.each([
    [null, "in-use"],
    ['{"state":{"picks":{"market.inventory.sort":"name"}},"version":1}', "name"],
    ['{"state":{"picks":{"market.inventory.sort":"popularity"}},"version":1}', "in-use"],
    ["not json", "in-use"],
  ])("%s reads as %s", (stored, sort) => expect(storedSort(store(stored))).toBe(sort));

  it("keeps the other picks and the sizes when it stores the sort", () => {
    const s = store('{"state":{"sizes":{"chat":320},"picks":{"other":"x"}},"version":1}');
    storeSort(s, "recent");
    expect(JSON.parse(s.m.get("hx.lists")!)).toEqual({ state: { sizes: { chat: 320 }, picks: { other: "x", "market.inventory.sort": "recent" } }, version: 1 });
  });
});

// A service over the request bridge's answers, recording each request.
function service(answer: (req: ApiRequest) => { status: number; body: unknown } | "offline") {
  const asked: string[] = [];
  const client = createServiceClient(async (req) => {
    asked.push(`${req.method} ${req.path}`);
    const a = answer(req);
    if (a === "offline") throw new Error("Can't reach Halvetrix right now.");
    return a;
  }, () => "https://halvetrix.app");
  return { asked, client: (): ServiceClient => client };
}
const err = (status: number, code: string) => ({ status, body: { error: { code, message: "refused" } } });

describe("the service calls", () => {
  it("asks for the inventory again only after 15 s, the marketplace after 30 s", async () => {
    let now = 1_000_000;
    const s = service((req) => ({ status: 200, body: { items: req.path === INVENTORY_PATH ? [raw("x")] : [raw("y", { slug: "y", owned: false })] } }));
    const m = createMarket(s.client, () => now);
    await Promise.all([m.load("inventory"), m.load("market")]);
    now += 14_999;
    await Promise.all([m.load("inventory"), m.load("market")]);
    expect(s.asked).toEqual([`GET ${INVENTORY_PATH}`, `GET ${MARKET_PATH}`]);
    now += 1;
    await Promise.all([m.load("inventory"), m.load("market")]);
    now += 15_000;
    await m.load("market");
    expect(s.asked).toEqual([`GET ${INVENTORY_PATH}`, `GET ${MARKET_PATH}`, `GET ${INVENTORY_PATH}`, `GET ${MARKET_PATH}`]);
    expect(m.get("inventory").data?.map((i) => i.id)).toEqual(["x"]);
  });

  it("asks the older catalogue when the marketplace answers 404, and keeps the older list on a failure", async () => {
    let down = false;
    const s = service((req) => (down ? "offline" : req.path === MARKET_PATH ? err(404, "not_found") : { status: 200, body: [raw("old", { slug: "old", owned: false })] }));
    const m = createMarket(s.client, () => 0);
    await m.load("market");
    expect(s.asked).toEqual([`GET ${MARKET_PATH}`, `GET ${CATALOG_PATH}`]);
    down = true;
    await m.load("market", true);
    expect(m.get("market")).toMatchObject({ error: "Can't reach Halvetrix right now.", loading: false });
    expect(m.get("market").data?.map((i) => i.id)).toEqual(["old"]);
  });

  const entry: MarketItem = listOf([raw("e", { slug: "e-slug", owned: false, name: "Arrow" })])[0];
  it.each([
    [err(409, "inventory_full"), "Your inventory is full. Remove something to add another."],
    [err(402, "plan_limit"), "Your inventory is full. Remove something to add another."],
    [err(500, "error"), "Couldn't add it. Try again in a moment."],
    ["offline" as const, "You're offline. Try again when you're connected."],
  ])("adding answered %j says %j and changes nothing", async (answer, sentence) => {
    const m = createMarket(service(() => answer).client, () => 0);
    expect(await m.add(entry)).toBe(sentence);
    expect(m.get("inventory").data).toBeNull();
  });

  it("adds by slug, removes by id, and makes a copy; each failure has its sentence", async () => {
    const s = service((req) => (req.method === "POST" && req.path === "/api/v1/inventory" ? { status: 201, body: { item: raw("e", { slug: "e-slug" }) } }
      : req.method === "DELETE" ? { status: 204, body: null } : { status: 201, body: { item: raw("copy-1", { itemKind: "custom", editorId: "d-9" }) } }));
    const m = createMarket(s.client, () => 5);
    expect(await m.add(entry)).toBeNull();
    expect(await m.copy(entry)).toEqual({ editorId: "d-9" });
    expect(m.get("inventory").data?.map((i) => i.id)).toEqual(["e", "copy-1"]);
    expect(await m.remove(m.get("inventory").data![0])).toBeNull();
    expect(m.get("inventory").data?.map((i) => i.id)).toEqual(["copy-1"]);
    expect(s.asked).toEqual(["POST /api/v1/inventory", "POST /api/v1/items/e/copy", "DELETE /api/v1/inventory/e"]);

    const shut = createMarket(service(() => "offline").client, () => 0);
    expect(await shut.remove(entry)).toBe("You're offline. Try again when you're connected.");
    const broken = createMarket(service(() => err(500, "error")).client, () => 0);
    expect(await broken.remove(entry)).toBe("Couldn't remove it. Try again in a moment.");
    expect(await broken.copy(entry)).toEqual({ error: "Couldn't make a copy. Try again in a moment." });
    const limited = createMarket(service(() => err(409, "overlay_limit")).client, () => 0);
    expect(await limited.copy(entry)).toEqual({ error: "You've reached your overlay limit. Remove one to make another." });
    expect(new ServiceError(0, "offline", "x").offline).toBe(true);
  });
});
