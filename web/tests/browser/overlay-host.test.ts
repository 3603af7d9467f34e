// The overlay host page as OBS loads it, built and run in Chromium, with a stand-in WebSocket that
// hands the page the overlay server's messages: what it draws when a layer is broken, that a
// failing frame never stops the page, that unchanged layers are not drawn again, and a plugin's
// lower third.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { doc, layer, textLayer, type Json } from "../overlay/fixtures";
import { startPages, type Pages } from "./pages";

// Where the pictures of the effects go when set (to look at them).
const EFFECT_SHOTS = process.env.HX_EFFECT_SHOTS;
let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

// Replaces WebSocket before the page's script runs: the page's socket is kept as window.__ws and
// opens at once; the test sends it frames with __send.
function fakeSocket(): void {
  class FakeSocket {
    onopen: ((e: unknown) => void) | null = null;
    onclose: ((e: unknown) => void) | null = null;
    onerror: ((e: unknown) => void) | null = null;
    onmessage: ((e: { data: unknown }) => void) | null = null;
    constructor(readonly url: string) {
      Object.assign(window, { __ws: this });
      setTimeout(() => this.onopen?.({}), 0);
    }
    close(): void {}
    send(): void {}
  }
  Object.assign(window, {
    WebSocket: FakeSocket,
    __send: (m: unknown) => (window as unknown as { __ws: FakeSocket }).__ws.onmessage?.({ data: JSON.stringify(m) }),
  });
}

async function host(): Promise<{ page: Page; errors: string[] }> {
  const opened = await pages.open("/overlay-host/?t=tok&bg=none", fakeSocket);
  await opened.page.waitForFunction(() => "__ws" in window);
  return opened;
}

const send = (page: Page, m: unknown) => page.evaluate((m) => (window as unknown as { __send(m: unknown): void }).__send(m), m);
const state = (d: Json, values: Json = {}) => ({ type: "state", state: { v: 1, name: "Test", doc: d, values, images: {} } });
const shown = (page: Page) =>
  page.locator("[data-layer]").evaluateAll((ls) => ls.filter((l) => getComputedStyle(l).display !== "none").map((l) => (l as HTMLElement).dataset.layer));
const shape = (id: string) => layer(id, "shape", { shape: "rect", fill: { kind: "solid", color: "#22C55E" } });
// Keeps the page drawing every frame.
const spinning = (id: string) => ({
  ...shape(id),
  animations: [{ id: "spin", startMs: 0, durationMs: 1000, iterations: "infinite", tracks: { rotate: [{ t: 0, v: 0 }, { t: 1, v: 360 }] } }],
});

describe("the overlay host page in Chromium", () => {
  it("draws every other layer of a document whose layers lack their props", async () => {
    const { page, errors } = await host();
    const layers = [
      textLayer("title", "Hello"),
      { id: "bare", name: "bare", type: "text", frame: { x: 0, y: 0, w: 100, h: 50 } },
      ...["image", "shape", "chat", "alert", "goal", "eventlist", "label", "timer"].map((type) => ({ id: `no-${type}`, name: type, type, frame: { x: 0, y: 0, w: 100, h: 50 } })),
      { id: "sparks", name: "sparks", type: "particles", frame: { x: 0, y: 0, w: 100, h: 50 } },
      shape("box"),
    ];
    await send(page, state(doc(layers)));
    await page.waitForFunction(() => document.querySelectorAll("[data-layer]").length > 0);
    // Particles take every default; the others lack fields that have none and are left out.
    expect(await shown(page)).toEqual(["title", "sparks", "box"]);
    expect(await page.locator('[data-layer="title"]').innerText()).toBe("Hello");
    expect(errors).toEqual([]);
  });

  it("goes on drawing frames, alerts and effects after a frame that throws", async () => {
    const { page } = await host();
    // The next layer build fails once, as a page fault would; the state and an effect arrive
    // together, so nothing but the page's own frame loop draws them afterwards.
    await page.evaluate((m) => {
      const real = Element.prototype.replaceChildren;
      const w = window as unknown as { __thrown: boolean; __send(m: unknown): void };
      w.__thrown = false;
      Element.prototype.replaceChildren = function (this: Element, ...nodes: (Node | string)[]) {
        if (!w.__thrown && this.parentElement?.classList.contains("hx-stage")) {
          w.__thrown = true;
          throw new Error("a layer could not be built");
        }
        return real.apply(this, nodes);
      };
      w.__send({ type: "fx", fx: { kind: "lower_third", title: "Still here", seconds: 5 } });
      w.__send(m);
    }, state(doc([spinning("spin"), shape("box")])));
    await page.waitForFunction(() => (window as unknown as { __thrown: boolean }).__thrown);
    await page.getByText("Still here").waitFor({ timeout: 5000 });
    // The renderer builds its layers on a later frame and keeps moving the spinning one.
    await page.waitForFunction(() => document.querySelectorAll("[data-layer]").length === 2, undefined, { timeout: 5000 });
    const turn = () => page.locator('[data-layer="spin"]').evaluate((l) => getComputedStyle(l).transform);
    const first = await turn();
    await page.waitForFunction((before) => getComputedStyle(document.querySelector('[data-layer="spin"]')!).transform !== before, first, { timeout: 5000 });
  });

  it("does not draw a bound layer again while nothing it shows changed", async () => {
    const { page, errors } = await host();
    const size = { key: "size", label: "Size", type: "number", default: 40 };
    const d = doc([textLayer("bound", "{{size}} px", { bindings: { fontSize: "{{size}}" } }), spinning("spin")], { vars: [size] });
    await send(page, state(d, { size: 60 }));
    await page.locator('[data-layer="bound"]').getByText("60 px").waitFor();
    expect(await page.locator('[data-layer="bound"]').getByText("60 px").evaluate((e) => getComputedStyle(e).fontSize)).toBe("60px");
    await send(page, { type: "live", live: { v: 1, chat: [], events: [], t: 1 } });
    const writes = await page.evaluate(async () => {
      const target = document.querySelector('[data-layer="bound"]')!;
      let count = 0;
      const seen = new MutationObserver((records) => (count += records.length));
      seen.observe(target, { subtree: true, childList: true, attributes: true, characterData: true });
      // Twenty frames of the spinning layer.
      for (let i = 0; i < 20; i++) await new Promise((done) => requestAnimationFrame(done));
      seen.disconnect();
      return count;
    });
    expect(writes).toBe(0);
    // A new value draws it again.
    await send(page, state(d, { size: 50 }));
    await page.locator('[data-layer="bound"]').getByText("50 px").waitFor();
    expect(await page.locator('[data-layer="bound"]').getByText("50 px").evaluate((e) => getComputedStyle(e).fontSize)).toBe("50px");
    expect(errors).toEqual([]);
  });

  it("shows a plugin's lower thirds as the plugin sends them, sliding in with title, subtitle and accent, at the small and the large size", async () => {
    for (const [width, height] of [[640, 360], [1920, 1080]]) {
      const { page, errors } = await host();
      await page.setViewportSize({ width, height });
      await send(page, { type: "state", state: { v: 1, name: "Main", doc: doc([], { canvas: { width, height } }), values: {}, images: {} } });
      await send(page, { type: "fx", fx: { kind: "lower_third", title: "Ada Lovelace", subtitle: null, accent: null, position: "left", seconds: 8.0 } });
      await send(page, { type: "fx", fx: { kind: "lower_third", title: "Now playing", subtitle: "Quiz <b>Night</b>", accent: "#22c55e", position: "right", seconds: 8.0 } });
      const cards = page.locator('[data-effect="lower_third"]');
      await page.waitForFunction(() => [...document.querySelectorAll<HTMLElement>('[data-effect="lower_third"]')].filter((e) => e.style.opacity === "1").length === 2, undefined, { timeout: 5000 });
      expect(await cards.allInnerTexts()).toEqual(["Ada Lovelace", "Now playing\nQuiz <b>Night</b>"]);
      expect(await page.locator('[data-effect="lower_third"] b').count()).toBe(0);
      if (EFFECT_SHOTS) {
        mkdirSync(EFFECT_SHOTS, { recursive: true });
        await page.screenshot({ path: join(EFFECT_SHOTS, `lower-third-${width}x${height}.png`) });
      }
      const box = await cards.nth(1).boundingBox();
      expect(box !== null && box.x + box.width <= width && box.y + box.height <= height).toBe(true);
      expect(errors).toEqual([]);
    }
  });
});
