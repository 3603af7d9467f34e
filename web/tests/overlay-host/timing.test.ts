// The page's rules over time, on fake timers: the retry delays of the connection, the alert
// queue, and the shown-effects list with its limit and lives.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FeedEvent } from "../../src/overlay";
import { AlertQueue, alertRules } from "../../src/pages/overlay-host/alert-queue";
import { checkFx, type Effect } from "../../src/pages/overlay-host/checks";
import { Connection, socketAddress, type SocketLike } from "../../src/pages/overlay-host/connection";
import { EffectList, confettiAt, confettiPieces } from "../../src/pages/overlay-host/effects";
import { mergeState, reactsToButtons } from "../../src/pages/overlay-host/host";
import { validateDocument } from "../../src/overlay";
import { doc, layer, textLayer } from "../overlay/fixtures";

class FakeSocket implements SocketLike {
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    if (this.closed) return;
    this.closed = true;
    queueMicrotask(() => this.onclose?.({}));
  }
}

describe("connection", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("builds the address from the page's own place", () => {
    expect(socketAddress({ protocol: "http:", host: "127.0.0.1:38517" }, "a b/c")).toBe("ws://127.0.0.1:38517/ws?t=a%20b%2Fc");
    expect(socketAddress({ protocol: "https:", host: "localhost:1" }, "t")).toBe("wss://localhost:1/ws?t=t");
  });

  it("retries after 500, 1000, 2000, 4000 and then 8000 ms, and from 500 again once a connection opened", async () => {
    const sockets: FakeSocket[] = [];
    const texts: string[] = [];
    const c = new Connection("ws://x/ws?t=t", (t) => texts.push(t), (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    });
    c.start();
    sockets[0].onopen!({});
    sockets[0].onmessage!({ data: "hello" });
    sockets[0].onmessage!({ data: new ArrayBuffer(2) });
    expect(texts).toEqual(["hello"]);
    // The server stops: every attempt fails with an error and a close.
    const gaps: number[] = [];
    for (let i = 0; i < 7; i++) {
      const last = sockets[sockets.length - 1];
      if (i === 0) last.close();
      else last.onerror!({});
      await vi.advanceTimersByTimeAsync(0);
      const before = sockets.length;
      let waited = 0;
      while (sockets.length === before) {
        await vi.advanceTimersByTimeAsync(1);
        waited++;
      }
      gaps.push(waited);
    }
    expect(gaps).toEqual([500, 1000, 2000, 4000, 8000, 8000, 8000]);
    sockets[sockets.length - 1].onopen!({});
    sockets[sockets.length - 1].close();
    await vi.advanceTimersByTimeAsync(499);
    const n = sockets.length;
    await vi.advanceTimersByTimeAsync(1);
    expect(sockets.length).toBe(n + 1);
  });

  it("stops retrying when stopped", async () => {
    const sockets: FakeSocket[] = [];
    const c = new Connection("ws://x", () => undefined, (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    });
    c.start();
    sockets[0].close();
    await vi.advanceTimersByTimeAsync(0);
    c.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets.length).toBe(1);
  });
});

const NOW = 1_765_843_200_000;
const ev = (id: string, ageMs: number, type: FeedEvent["type"] = "member", value = 0): FeedEvent =>
  ({ id, ts: NOW - ageMs, type, name: id, amount: "", value, message: "", text: "" });

describe("alert queue", () => {
  it("never shows events of the first delivery, nor events older than 30 s when they first arrive", () => {
    const q = new AlertQueue();
    q.feed([ev("old", 1000)], NOW, "sequential");
    q.tick(NOW, 6000);
    expect(q.shown(NOW)).toBeNull();
    q.feed([ev("old", 1000), ev("stale", 31_000), ev("edge", 30_000)], NOW, "sequential");
    q.tick(NOW, 6000);
    expect(q.shown(NOW)?.name).toBe("edge");
    q.tick(NOW + 6000, 6000);
    expect(q.shown(NOW + 6000)).toBeNull();
    expect(q.busy).toBe(false);
  });

  it("plays new alerts one after another, oldest first, keeping the last 20 waiting", () => {
    const q = new AlertQueue();
    q.feed([], NOW, "sequential");
    q.feed(Array.from({ length: 25 }, (_, i) => ev(`e${i}`, 25_000 - i * 100)), NOW, "sequential");
    const order: string[] = [];
    for (let t = NOW; q.busy; t += 6000) {
      q.tick(t, 6000);
      const a = q.shown(t);
      if (a) order.push(a.name);
    }
    expect(order).toEqual(Array.from({ length: 20 }, (_, i) => `e${i + 5}`));
  });

  it("in stack mode shows only the newest of three new events at once", () => {
    const q = new AlertQueue();
    q.feed([], NOW, "stack");
    q.feed([ev("a", 3000), ev("c", 1000), ev("b", 2000)], NOW, "stack");
    q.tick(NOW, 6000);
    expect(q.shown(NOW)?.name).toBe("c");
    q.tick(NOW + 6000, 6000);
    expect(q.busy).toBe(false);
  });

  it("hands a value only for paid kinds, and the time since the alert began", () => {
    const q = new AlertQueue();
    q.feed([], NOW, "sequential");
    q.feed([ev("sc", 0, "superchat", 5), ev("m", 0, "member", 7)], NOW, "sequential");
    q.tick(NOW, 6000);
    expect(q.shown(NOW + 250)).toEqual({ type: "superchat", name: "sc", amount: "", message: "", value: 5, sinceMs: 250 });
    q.tick(NOW + 6000, 6000);
    expect(q.shown(NOW + 6000)).toEqual({ type: "member", name: "m", amount: "", message: "", sinceMs: 0 });
  });

  it("forgets the oldest ids past 500, so only they could alert again", () => {
    const q = new AlertQueue();
    q.feed(Array.from({ length: 501 }, (_, i) => ev(`s${i}`, 0)), NOW, "sequential");
    q.feed([ev("s0", 0), ev("s1", 0)], NOW, "sequential");
    q.tick(NOW, 6000);
    expect(q.shown(NOW)?.name).toBe("s0");
    q.tick(NOW + 6000, 6000);
    expect(q.busy).toBe(false);
  });

  it("takes its mode from the first alert layer and its duration from the longest", () => {
    const alert = (id: string, more: Record<string, unknown>) => layer(id, "alert", { alertTypes: ["member"], titleTemplate: "t", messageTemplate: "", accent: "#FFFFFF", ...more });
    const d = validateDocument(doc([alert("a", { queue: "stack", durationMs: 4000 }), alert("b", { durationMs: 9000 })]));
    expect(d.ok && alertRules(d.value)).toEqual({ mode: "stack", durationMs: 9000 });
    const none = validateDocument(doc([textLayer("t", "x")]));
    expect(none.ok && alertRules(none.value)).toEqual({ mode: "sequential", durationMs: 6000 });
  });
});

describe("effects list", () => {
  const fx = (input: Record<string, unknown>) => checkFx(input) as Effect;

  it("keeps 24 of 30 confetti, removing the oldest", () => {
    const list = new EffectList();
    for (let i = 0; i < 30; i++) list.add(fx({ kind: "confetti" }), NOW + i);
    expect(list.shown.length).toBe(24);
    expect(list.shown[0].startMs).toBe(NOW + 6);
  });

  it("replaces a drawing of the same key, clears it, and removes effects without a key first", () => {
    const list = new EffectList();
    list.add(fx({ kind: "draw", plugin: "my-plugin", id: "a", tree: { type: "text", text: "1" } }), NOW);
    list.add(fx({ kind: "draw", plugin: "my-plugin", id: "a", tree: { type: "text", text: "2" } }), NOW + 1);
    expect(list.shown.map((s) => (s.fx as unknown as { tree: { text: string } }).tree.text)).toEqual(["2"]);
    for (let i = 0; i < 24; i++) list.add(fx({ kind: "rain", text: "x" }), NOW + 2 + i);
    expect(list.shown.length).toBe(24);
    expect(list.shown[0].key).toBe("my-plugin:a");
    expect(list.add(fx({ kind: "clear_draw", plugin: "my-plugin", id: "a" }), NOW + 30)).toBeNull();
    expect(list.shown.some((s) => s.key !== null)).toBe(false);
  });

  it.each([
    [{ kind: "confetti", seconds: 2 }, 4500],
    [{ kind: "rain", text: "x", seconds: 1 }, 3500],
    [{ kind: "lower_third", title: "Hi", seconds: 3 }, 3700],
    [{ kind: "spawn", doc: { canvas: {} }, seconds: 1 }, 1700],
    [{ kind: "draw", plugin: "abc", id: "d", tree: {}, seconds: 2 }, 2000],
    [{ kind: "canvas", plugin: "abc", id: "c" }, 60_000],
  ])("%j lives %i ms", (input, life) => {
    const list = new EffectList();
    list.add(fx(input), NOW);
    expect(list.expire(NOW + life - 1)).toBe(false);
    expect(list.expire(NOW + life)).toBe(true);
  });

  it("keeps a drawing without seconds until it is replaced", () => {
    const list = new EffectList();
    list.add(fx({ kind: "draw", plugin: "abc", id: "d", tree: {} }), NOW);
    expect(list.expire(NOW + 3_600_000 * 24)).toBe(false);
  });

  it("throws confetti upwards from the middle of the stage and fades it out in the last second", () => {
    const c = fx({ kind: "confetti", count: 1000, seconds: 3, colors: ["#112233"] }) as Extract<Effect, { kind: "confetti" }>;
    const pieces = confettiPieces(c, 1920, 1080, 1);
    expect(pieces.length).toBe(400);
    for (const p of pieces) {
      expect(p.x0).toBeGreaterThanOrEqual(1920 * 0.15);
      expect(p.x0).toBeLessThanOrEqual(1920 * 0.85);
      expect(p.y0).toBeGreaterThanOrEqual(378);
      expect(p.y0).toBeLessThanOrEqual(418);
      expect(p.vy).toBeLessThanOrEqual(-500);
      expect(p.size).toBeGreaterThanOrEqual(8);
      expect(p.colour).toBe("#112233");
    }
    const p = pieces[0];
    expect(confettiAt(p, 0.1, 3).y).toBeLessThan(p.y0);
    expect([confettiAt(p, 2, 3).alpha, confettiAt(p, 2.5, 3).alpha, confettiAt(p, 3, 3).alpha]).toEqual([1, 0.5, 0]);
    // Falling never goes past 700 pixels a second.
    expect(confettiAt(p, 10, 3).y - confettiAt(p, 9, 3).y).toBeCloseTo(700, 6);
  });
});

describe("state merge", () => {
  const s = (title: string, values: Record<string, unknown>) => {
    const d = validateDocument(doc([textLayer("t", title)]));
    if (!d.ok) throw new Error("doc");
    return { v: 1 as const, name: "n", doc: d.value, values, images: {} };
  };

  it("keeps the parts that did not change as they were", () => {
    const a = s("Hi", { x: 1 });
    const b = mergeState(a, s("Hi", { x: 2 }));
    expect(b.doc).toBe(a.doc);
    expect(b.values).toEqual({ x: 2 });
    expect(mergeState(b, s("Bye", { x: 2 })).values).toBe(b.values);
  });

  it("knows documents that react to buttons", () => {
    const press = validateDocument(doc([textLayer("t", "x", { playback: { loop: false, startOn: "go" }, animations: [{ id: "a", preset: "pulse", startMs: 0, durationMs: 1000 }] })], { vars: [{ key: "go", label: "Go", type: "button" }] }));
    expect(press.ok && reactsToButtons(press.value)).toBe(true);
    const plain = validateDocument(doc([textLayer("t", "x")]));
    expect(plain.ok && reactsToButtons(plain.value)).toBe(false);
  });
});
