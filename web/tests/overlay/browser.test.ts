// The renderer in Debian's Chromium: golden pictures of fixture documents at fixed moments, and
// what the drawn page holds (alert timing, timers, particles, chat text, picture sources, groups).
// HX_UPDATE_GOLDEN=1 writes the golden pictures anew (look at them before committing).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { doc, layer, textLayer, type Json } from "./fixtures";
import { startHarness, type Harness } from "./harness.mjs";
import { LIVE, SCENES, type Scene } from "./scenes";

const GOLDEN = join(import.meta.dirname, "golden");
const UPDATE = process.env.HX_UPDATE_GOLDEN === "1";
// A pixel counts as different beyond this much in a channel; at most this share may differ.
const CHANNEL_TOLERANCE = 32;
const SHARE_TOLERANCE = 0.005;

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.stop();
});

async function fresh(): Promise<{ page: Page; errors: string[] }> {
  for (const p of h.context.pages()) await p.close();
  return h.open();
}

async function draw(page: Page, scene: Scene | Json, options: Json = {}): Promise<void> {
  await page.evaluate(({ scene, options }) => {
    const o = (window as unknown as { __overlay: { start(o: unknown): void; render(s: unknown): string[] } }).__overlay;
    o.start(options);
    const problems = o.render(scene);
    if (problems.length > 0) throw new Error(problems.join("; "));
  }, { scene, options });
  // Pictures and fonts settle before anything is compared.
  await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete) && document.fonts.status === "loaded");
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

const stage = (page: Page) => page.locator(".hx-stage");

describe("golden pictures", () => {
  it.each(Object.keys(SCENES))("%s", async (name) => {
    const { page, errors } = await fresh();
    const scene = { ...SCENES[name] };
    if (name === "picture") scene.images = { logo: `${h.origin}/m/tok/quarters.png` };
    await draw(page, scene);
    const shot = await stage(page).screenshot({ animations: "disabled" });
    const file = join(GOLDEN, `${name}.png`);
    if (UPDATE || !existsSync(file)) {
      mkdirSync(GOLDEN, { recursive: true });
      writeFileSync(file, shot);
      expect(UPDATE, `no golden picture ${file} yet: one was written, look at it and run again`).toBe(true);
    }
    const share = await page.evaluate(
      ({ a, b, tolerance }) => (window as unknown as { __overlay: { difference(a: string, b: string, t: number): Promise<number> } }).__overlay.difference(a, b, tolerance),
      { a: `data:image/png;base64,${shot.toString("base64")}`, b: `data:image/png;base64,${readFileSync(file).toString("base64")}`, tolerance: CHANNEL_TOLERANCE },
    );
    if (share > SHARE_TOLERANCE) writeFileSync(join(tmpdir(), `hx-overlay-${name}-actual.png`), shot);
    expect(share, `${name}: ${(share * 100).toFixed(2)} % of the pixels differ (actual in ${tmpdir()})`).toBeLessThanOrEqual(SHARE_TOLERANCE);
    expect(errors).toEqual([]);
  });
});

describe("the drawn page", () => {
  const alertDoc = doc([layer("alert", "alert", { alertTypes: ["superchat"], titleTemplate: "{{name}}", messageTemplate: "", accent: "#F472B6", minAmount: 2 }, { frame: { x: 0, y: 0, w: 600, h: 200 } })]);
  const alertAt = (sinceMs: number, value = 5) => ({ doc: alertDoc, live: LIVE, alert: { type: "superchat", name: "Jamie", amount: "$5.00", value, message: "", sinceMs }, timeMs: 0, clockMs: 0 });
  const layerStyle = (page: Page, id: string) =>
    page.locator(`[data-layer="${id}"]`).evaluate((e: HTMLElement) => ({ display: e.style.display, opacity: Number(getComputedStyle(e).opacity) }));

  it("shows a 6,000 ms alert fading in its last 450 ms and gone at 6,000 ms; a smaller amount or another type never", async () => {
    const { page, errors } = await fresh();
    await draw(page, alertAt(5775));
    expect(await layerStyle(page, "alert")).toEqual({ display: "block", opacity: 0.875 });
    await draw(page, alertAt(6000));
    expect((await layerStyle(page, "alert")).display).toBe("none");
    await draw(page, alertAt(1000, 1));
    expect((await layerStyle(page, "alert")).display).toBe("none");
    await draw(page, { ...alertAt(1000), alert: { ...alertAt(1000).alert, type: "member" } });
    expect((await layerStyle(page, "alert")).display).toBe("none");
    expect(errors).toEqual([]);
  });

  it("keeps opacity 0.5 under a pulse while the scale changes", async () => {
    const { page } = await fresh();
    await draw(page, { doc: doc([textLayer("t", "pulse", { opacity: 0.5, animations: [{ id: "p", preset: "pulse", startMs: 0, durationMs: 1600, iterations: "infinite", easing: "linear" }] })]), timeMs: 800, clockMs: 800 });
    const got = await page.locator('[data-layer="t"]').evaluate((e: HTMLElement) => ({ opacity: e.style.opacity, transform: e.style.transform }));
    expect(got.opacity).toBe("0.5");
    expect(got.transform).toContain("scale(1.08, 1.08)");
  });

  it("shows 00:00 for a 300 s countdown started 301 s ago", async () => {
    const { page } = await fresh();
    const timer = layer("c", "timer", { mode: "countdown", durationSec: 300, fontFamily: "DejaVu Sans", fontSize: 40, textColor: "#FFFFFF" });
    await draw(page, { doc: doc([timer]), timeMs: 1000, clockMs: 301000 });
    expect(await page.locator('[data-layer="c"]').innerText()).toBe("00:00");
    await draw(page, { doc: doc([timer]), timeMs: 1000, clockMs: 61500 });
    expect(await page.locator('[data-layer="c"]').innerText()).toBe("03:59");
  });

  it("draws the same particles for the same seed and time in two pages", async () => {
    const scene = { doc: doc([layer("p", "particles", { seed: 99, rate: 60, emitter: "rect", shape: "heart" }, { frame: { x: 0, y: 0, w: 300, h: 200 } })]), timeMs: 3210, clockMs: 3210 };
    const pixels = async (page: Page) => {
      await draw(page, scene);
      return page.locator('[data-layer="p"] canvas').evaluate((c: HTMLCanvasElement) => c.toDataURL());
    };
    const one = await h.open();
    const two = await h.open();
    const [a, b] = [await pixels(one.page), await pixels(two.page)];
    expect(a).toBe(b);
    expect(a.length).toBeGreaterThan(1000);
    await draw(one.page, { ...scene, timeMs: 3211, clockMs: 3211 });
    expect(await one.page.locator('[data-layer="p"] canvas').evaluate((c: HTMLCanvasElement) => c.toDataURL())).not.toBe(a);
  });

  it("writes chat lines, names and settings as text, never as markup", async () => {
    const { page, errors } = await fresh();
    await draw(page, SCENES.chat);
    const chat = page.locator('[data-layer="chat"]');
    expect(await chat.innerText()).toContain("<b>bold</b> <img src=x onerror=alert(1)>");
    expect(await chat.locator("b").count()).toBe(0);
    expect(await page.locator('img[src="x"]').count()).toBe(0);
    // Bots and commands are left out; the newest four lines remain, newest last.
    const text = await chat.innerText();
    expect(text).not.toContain("Nightbot");
    expect(text).not.toContain("!uptime");
    const places = ["Riley Park", "Sasha", "Jamie Chen", "Alex Moreno"].map((n) => text.indexOf(n));
    expect(places.every((x, i) => x >= 0 && (i === 0 || x > places[i - 1]))).toBe(true);
    await draw(page, { ...SCENES.text });
    expect(await page.locator('[data-layer="title"]').innerText()).toBe("STARTING <SOON>");
    expect(errors).toEqual([]);
  });

  it("takes pictures only from the sources the format allows", async () => {
    const { page } = await fresh();
    const asset = "3f2b8c1e-0d4a-4c6e-9b7f-1a2b3c4d5e6f";
    const pictures = (images: Json) => doc([
      layer("v", "image", { source: { kind: "var", key: "logo" } }),
      layer("a", "image", { source: { kind: "asset", id: asset } }),
      layer("u", "image", { source: { kind: "url", url: "https://cdn.example.com/pic.png" } }),
      layer("b", "image", { source: { kind: "builtin", id: "halvetrix-symbol" } }),
      layer("n", "image", { source: { kind: "builtin", id: "no-such-picture" } }),
    ], { vars: [{ key: "logo", label: "Logo", type: "image" }], ...images });
    const sources = () => page.evaluate(() => Object.fromEntries(Array.from(document.querySelectorAll<HTMLElement>("[data-layer]")).map((e) => [e.dataset.layer, e.querySelector("img")?.getAttribute("src") ?? null])));
    await page.route("https://cdn.example.com/**", (r) => r.fulfill({ status: 404 }));
    await page.evaluate(({ d, images }) => {
      const o = (window as unknown as { __overlay: { start(o: unknown): void; render(s: unknown): string[] } }).__overlay;
      o.start({});
      o.render({ doc: d, images, timeMs: 0, clockMs: 0 });
    }, { d: pictures({}), images: { logo: `${h.origin}/m/tok/quarters.png` } });
    expect(await sources()).toEqual({ v: `${h.origin}/m/tok/quarters.png`, a: null, u: "https://cdn.example.com/pic.png", b: "/brand/symbol.png", n: null });
    // Previews load a service asset the state does not carry from the service.
    await page.evaluate(({ d }) => {
      const o = (window as unknown as { __overlay: { start(o: unknown): void; render(s: unknown): string[] } }).__overlay;
      o.start({ assetBase: "https://assets.example.com" });
      o.render({ doc: d, images: { [`@${"3f2b8c1e-0d4a-4c6e-9b7f-1a2b3c4d5e6f"}`]: "data:image/png;base64,iVBORw0KGgo=" }, timeMs: 0, clockMs: 0 });
    }, { d: pictures({}) });
    expect((await sources()).a).toBe("data:image/png;base64,iVBORw0KGgo=");
    await page.evaluate(({ d }) => {
      const o = (window as unknown as { __overlay: { start(o: unknown): void; render(s: unknown): string[] } }).__overlay;
      o.start({ assetBase: "https://assets.example.com" });
      o.render({ doc: d, timeMs: 0, clockMs: 0 });
    }, { d: pictures({}) });
    expect((await sources()).a).toBe(`https://assets.example.com/assets/${asset}`);
  });

  it("draws children inside their group, scaled by it, and hides them with it", async () => {
    const { page } = await fresh();
    const d = (visible: boolean) => doc([
      layer("g", "group", { scale: 0.5 }, { frame: { x: 100, y: 50, w: 400, h: 200 }, visible }),
      textLayer("child", "inside", { groupId: "g", frame: { x: 20, y: 10, w: 200, h: 60 } }),
    ]);
    await draw(page, { doc: d(true), timeMs: 0, clockMs: 0 });
    const box = await page.locator('[data-layer="child"]').boundingBox();
    expect(box).toEqual({ x: 100 + 10, y: 50 + 5, width: 100, height: 30 });
    await draw(page, { doc: d(false), timeMs: 0, clockMs: 0 });
    expect(await page.locator('[data-layer="child"]').isVisible()).toBe(false);
  });

  it("writes nothing to the page when the same moment is drawn again", async () => {
    const { page } = await fresh();
    const scene = { ...SCENES.widgets };
    const changes = await page.evaluate((scene) => {
      const o = (window as unknown as { __overlay: { start(o: unknown): void; render(s: unknown): string[] } }).__overlay;
      o.start({});
      o.render(scene);
      let count = 0;
      const observer = new MutationObserver((records) => (count += records.length));
      observer.observe(document.getElementById("root")!, { subtree: true, childList: true, attributes: true, characterData: true });
      o.render(scene);
      o.render({ ...scene, clockMs: scene.clockMs + 300 });
      const first = observer.takeRecords();
      const same = first.length + count;
      (window as unknown as { __first: string }).__first = first.map((r) => `${r.type}:${r.attributeName}:${(r.target as HTMLElement).closest?.("[data-layer]")?.getAttribute("data-layer") ?? r.target.nodeName}`).join(",");
      o.render({ ...scene, clockMs: scene.clockMs + 1000 });
      const later = observer.takeRecords();
      return [same, later.length, later.map((r) => (r.target as HTMLElement).closest?.("[data-layer]")?.getAttribute("data-layer") ?? r.target.nodeName).join(",")];
    }, scene);
    // A third of a second on changes no shown second; a whole second changes the timer only.
    expect(changes[0], await page.evaluate(() => (window as unknown as { __first: string }).__first)).toBe(0);
    expect(changes[1]).toBeGreaterThan(0);
    expect(new Set(String(changes[2]).split(","))).toEqual(new Set(["timer"]));
  });
});
