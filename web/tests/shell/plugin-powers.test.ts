// The page shell's side of the plugins' overlay effects, YouTube calls and AI requests, over a
// scripted service (the shapes the maker's service answers under /api/v1/youtube and
// /api/v1/ai/jobs), a recording `overlay_fx` and runtime, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createAppCalls, SHELL_STOPPED, type AppCalls } from "../../src/shell/appCalls";
import { registerOverlayFx, NO_OVERLAY_RUNNING, type FxRuntime } from "../../src/shell/overlayFx";
import { registerYoutubeCalls, startsAgainIn, NO_BAN_ID, NO_MESSAGE_ID, STILL_SAVING, YT_CONTROLS_KEY } from "../../src/shell/youtubeCalls";
import { AI_TEXT, createAiTasks, POLL_MS, RETRY_MS, taskTitle } from "../../src/shell/aiTasks";
import { ServiceError } from "../../src/native/service";
import type { Run } from "../../src/runtime/runs";
import type { LoadedItem } from "../../src/runtime/items";
import type { OverlayDocument } from "../../src/overlay/document";

class PageStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
}

const NOW = Date.parse("2026-12-17T07:00:00Z");
type Answer = { plugin: string; run: number; request: number; result: unknown; error: string | null };
let answers: Answer[];
let calls: AppCalls;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  answers = [];
  calls = createAppCalls((plugin, run, request, result, error) => (answers.push({ plugin, run, request, result, error }), Promise.resolve(null)));
});
afterEach(() => vi.useRealTimers());

let nextId = 1;
const ask = async (kind: string, args: unknown) => {
  const id = nextId++;
  await calls.handle({ plugin: "quiz", name: "Quiz Night", id, kind, args, run: 2 });
  return answers.find((a) => a.request === id);
};

// A scripted service: each path answers the next of its scripted replies, a thrown one as the
// bridge's failure with the service's error body.
type Reply = { status: number; body: unknown };
function scriptedService(script: Record<string, Reply[]>) {
  const seen: string[] = [];
  return {
    seen,
    request: async (method: string, path: string, body?: unknown) => {
      seen.push(`${method} ${path}${body === undefined ? "" : ` ${JSON.stringify(body)}`}`);
      const key = `${method} ${path.split("?")[0]}`;
      const reply = script[key]?.shift();
      if (reply === undefined) throw new ServiceError(404, "not_found", "");
      if (reply.status >= 200 && reply.status < 300) return reply.body;
      const e = (reply.body as { error?: { code?: string; message?: string; details?: unknown } }).error ?? {};
      throw new ServiceError(reply.status, e.code ?? "error", e.message ?? `Request failed (${reply.status})`, e.details ?? null);
    },
  };
}
const fail = (status: number, code: string, message = "", details?: unknown): Reply => ({ status, body: { error: { code, message, details } } });

describe("the YouTube calls", () => {
  it("words the service's errors as one sentence each", async () => {
    const service = scriptedService({
      "POST /api/v1/youtube/chat": [
        fail(409, "not_live", "Not live"),
        fail(429, "quota_exhausted", "quota", { resetsAt: new Date(NOW + 90 * 60_000).toISOString() }),
        fail(429, "quota_exhausted", "quota", { scope: "project" }),
        fail(400, "validation_error", "text is too long"),
        fail(500, "strange", "odd"),
        fail(401, "whatever"),
        { status: 200, body: { message: { id: "LCC.abc" }, quota: { state: "ok", usedToday: 5 } } },
      ],
    });
    const yt = registerYoutubeCalls(calls, { service, storage: null, now: () => Date.now() });
    const sent = [];
    for (let i = 0; i < 7; i++) sent.push(await ask("youtube.send_chat", { text: "hi" }));
    expect(sent.map((a) => a?.error ?? a?.result)).toEqual([
      "You're not live, so there's no chat to post in.",
      "Today's YouTube allowance is used up. It starts again in 1 h 30 min.",
      "Halvetrix's shared YouTube allowance is used up for today.",
      "text is too long",
      "YouTube didn't answer properly. Try again in a moment.",
      "Sign in to Halvetrix to use YouTube controls.",
      { id: "LCC.abc" },
    ]);
    expect(yt.quota()).toMatchObject({ state: "ok", usedToday: 5 });
  });

  it("says when the allowance starts again", () => {
    const at = (min: number) => new Date(NOW + min * 60_000).toISOString();
    expect([startsAgainIn(at(1), NOW), startsAgainIn("soon", NOW), startsAgainIn(at(5.4), NOW), startsAgainIn(at(90), NOW),
      startsAgainIn(at(80), NOW), startsAgainIn(at(200), NOW)]).toEqual(["in a moment", "in a moment", "in 5 min", "in 1 h 30 min", "in 1 h", "in 3 h"]);
  });

  it("keeps the open poll in hx.ytcontrols and ends it without an id", async () => {
    const storage = new PageStorage();
    const service = scriptedService({
      "POST /api/v1/youtube/polls": [{ status: 200, body: { poll: { id: "P1", question: "Best?", options: ["a", "b"], status: "active" } } }, { status: 200, body: {} }],
      "POST /api/v1/youtube/polls/end": [
        { status: 200, body: { poll: { id: "P1", question: "Best?", status: "closed", options: [{ text: "a", votes: 3 }] } } },
        fail(404, "no_poll"),
      ],
    });
    const yt = registerYoutubeCalls(calls, { service, storage, now: () => Date.now() });
    expect((await ask("youtube.poll", { question: "Best?", options: ["a", "b"] }))?.result).toEqual({ id: "P1", question: "Best?", options: ["a", "b"] });
    expect(JSON.parse(storage.getItem(YT_CONTROLS_KEY) ?? "null")).toEqual({ state: { poll: { id: "P1", question: "Best?", options: ["a", "b"] } }, version: 1 });
    // A page that starts again knows the poll.
    const again = registerYoutubeCalls(createAppCalls(() => Promise.resolve(null)), { service, storage, now: () => Date.now() });
    expect(again.openPoll()?.id).toBe("P1");
    expect((await ask("youtube.end_poll", { id: null }))?.result).toMatchObject({ id: "P1", status: "closed" });
    expect(service.seen.at(-1)).toBe('POST /api/v1/youtube/polls/end {"id":"P1"}');
    expect(storage.getItem(YT_CONTROLS_KEY)).toBeNull();
    expect(yt.lastResult()?.status).toBe("closed");
    expect((await ask("youtube.end_poll", { id: null }))?.error).toBe("There's no open poll to end.");
    expect(service.seen.at(-1)).toBe("POST /api/v1/youtube/polls/end {}");
    // Started, but the answer names no poll: the open poll is the one sent, ended with {}.
    expect((await ask("youtube.poll", { question: "Again?", options: ["x", "y"] }))?.result).toEqual({ id: null, question: null, options: null });
    expect(yt.openPoll()).toEqual({ id: "", question: "Again?", options: ["x", "y"] });
  });

  it("changes the live stream first, one change at a time, and deletes with the author only when it may", async () => {
    let release: () => void = () => undefined;
    const service = {
      seen: [] as string[],
      request: async (method: string, path: string, body?: unknown) => {
        service.seen.push(`${method} ${path}${body === undefined ? "" : ` ${JSON.stringify(body)}`}`);
        if (path === "/api/v1/youtube/broadcasts") {
          await new Promise<void>((r) => (release = r));
          return { live: [{ id: "L 1", title: "old" }], upcoming: [{ id: "U1" }] };
        }
        return { broadcast: { id: "L 1", title: "new" } };
      },
    };
    const yt = registerYoutubeCalls(calls, { service, storage: null, now: () => Date.now() });
    const first = ask("youtube.edit", { title: "new" });
    await vi.advanceTimersByTimeAsync(0);
    expect((await ask("youtube.edit", { description: "x" }))?.error).toBe(STILL_SAVING);
    release();
    expect((await first)?.result).toBe(true);
    expect(service.seen).toContain('PATCH /api/v1/youtube/broadcasts/L%201 {"title":"new"}');
    expect(yt.streams().live[0].title).toBe("new");

    await ask("youtube.delete_message", { id: "m/1", author: "UCxyz", text: "bad & worse", ts: 1 });
    await ask("youtube.delete_message", { id: "LCC.9", author: "UCxyz", text: "bad" });
    expect(service.seen.slice(-2)).toEqual([
      "DELETE /api/v1/youtube/chat/m%2F1?author=UCxyz&text=bad%20%26%20worse",
      "DELETE /api/v1/youtube/chat/LCC.9",
    ]);
  });

  it("never lets an id step out of its path", async () => {
    const service = scriptedService({});
    registerYoutubeCalls(calls, { service, storage: null, now: () => Date.now() });
    for (const id of ["..", ".", "%2e%2E", ".%2e", ""]) {
      expect((await ask("youtube.delete_message", { id, author: null, text: null, ts: null }))?.error).toBe(NO_MESSAGE_ID);
      expect((await ask("youtube.unban", { id }))?.error).toBe(NO_BAN_ID);
    }
    expect(service.seen).toEqual([]);
    await ask("youtube.unban", { id: "a..b" });
    expect(service.seen).toEqual(["DELETE /api/v1/youtube/bans/a..b"]);
  });
});

const doc = (over: Partial<OverlayDocument> = {}): OverlayDocument =>
  ({ schema: 1, canvas: { width: 1920, height: 1080 }, vars: [], layers: [], ...over }) as OverlayDocument;
function fakeRuntime(items: { id: string; name: string; kind: "overlay" | "widget"; doc: OverlayDocument; token: string }[]) {
  const runs = new Map<string, Run>();
  const loaded = new Map<string, LoadedItem>();
  const updates: string[] = [];
  const perf: string[] = [];
  for (const i of items) {
    runs.set(i.id, { itemId: i.id, name: i.name, kind: i.kind, running: true, scenes: [], roleScenes: {}, createdScenes: [],
      pieces: { [i.id]: { token: i.token, values: { seed: 1 }, images: {}, placement: { anchor: "c", scale: 1 }, inputName: null } } });
    loaded.set(i.id, { id: i.id, name: i.name, kind: i.kind, pieces: [{ key: i.id, name: i.name, kind: i.kind, role: "all", doc: i.doc }] });
  }
  const runtime: FxRuntime = {
    running: () => [...runs.keys()],
    run: (id) => runs.get(id) ?? null,
    item: (id) => loaded.get(id) ?? null,
    update: async (id, key, change) => void updates.push(`${id} ${key} ${JSON.stringify(change.values)}`),
    setPerformance: async (id, choice) => void perf.push(`${id} ${choice}`),
  };
  return { runtime, updates, perf };
}

describe("the overlay effects", () => {
  it("answers that no overlay runs, and that no running overlay has the button", async () => {
    const sent: unknown[] = [];
    const overlayFx = async (tokens: string[], payload: unknown) => (sent.push({ tokens, payload }), tokens.length);
    registerOverlayFx(calls, { runtime: fakeRuntime([]).runtime, overlayFx, now: () => Date.now() });
    expect((await ask("overlay.fx", { kind: "confetti", seconds: 4, count: 150, colors: [] }))?.error).toBe(NO_OVERLAY_RUNNING);

    calls = createAppCalls((plugin, run, request, result, error) => (answers.push({ plugin, run, request, result, error }), Promise.resolve(null)));
    const rt = fakeRuntime([{ id: "itm1", name: "Main", kind: "overlay", doc: doc({ vars: [{ key: "boom", type: "button" } as never] }), token: "T".repeat(32) }]);
    registerOverlayFx(calls, { runtime: rt.runtime, overlayFx, now: () => Date.now() });
    expect((await ask("overlay.fx", { kind: "press", button: "nope" }))?.error).toBe('No running overlay has a button setting called "nope".');
    expect((await ask("overlay.fx", { kind: "press", button: "boom" }))?.result).toBe(1);
    expect(rt.updates).toEqual([`itm1 itm1 {"boom":${NOW}}`]);
    expect((await ask("overlay.fx", { kind: "lower_third", title: "Ada" }))?.result).toBe(1);
    expect(sent).toEqual([{ tokens: ["T".repeat(32)], payload: { kind: "lower_third", title: "Ada" } }]);
    expect((await ask("overlay.fx", { kind: "performance", mode: "saver" }))?.result).toBe(1);
    expect(rt.perf).toEqual(["itm1 saver"]);
    expect((await ask("overlay.fx", { kind: "sparkle" }))?.error).toBe('Unknown effect "sparkle".');
  });

  it("sends to the largest widget when only widgets run, and spawns a widget by its name with its values", async () => {
    const sent: { tokens: string[]; payload: Record<string, unknown> }[] = [];
    const small = doc({ kind: "widget", canvas: { width: 400, height: 300 } });
    const big = doc({ kind: "widget", canvas: { width: 800, height: 600 } });
    const rt = fakeRuntime([
      { id: "w-small", name: "Clock", kind: "widget", doc: small, token: "s".repeat(32) },
      { id: "w-big", name: " Goal Bar ", kind: "widget", doc: big, token: "b".repeat(32) },
    ]);
    registerOverlayFx(calls, { runtime: rt.runtime, overlayFx: async (tokens, payload) => (sent.push({ tokens, payload: payload as Record<string, unknown> }), 1), now: () => Date.now() });
    await ask("overlay.fx", { kind: "canvas", plugin: "someone-else", id: "c1", ops: [] });
    expect(sent[0]).toEqual({ tokens: ["b".repeat(32)], payload: { kind: "canvas", plugin: "quiz", id: "c1", ops: [] } });
    expect((await ask("overlay.fx", { kind: "spawn", widget: "goal bar", vars: { n: 2 }, seconds: 8, x: null, y: 0.2, scale: null }))?.error).toBeNull();
    expect(sent[1].payload).toEqual({ kind: "spawn", doc: big, values: { seed: 1, n: 2 }, seconds: 8, x: 0.5, y: 0.2, scale: 1 });
    expect((await ask("overlay.fx", { kind: "spawn", widget: " Nope " }))?.error).toBe('No widget called " Nope " in your library (use it once, then plugins can show it).');
  });
});

describe("the AI task queue", () => {
  const request = (n: number, over: Record<string, unknown> = {}) => ({ mode: "ask", prompt: `question ${n}`, system: null, json: false, image: null, history: [], plugin: "quiz", name: "Quiz Night", request: n, run: 4, ...over });
  function queue(script: Record<string, Reply[]>, workers = 1) {
    const done: string[] = [];
    const service = scriptedService(script);
    const ai = createAiTasks({
      service,
      workers: () => workers,
      context: () => ({ channel: "Mira Plays", language: null, tone: "hype" }),
      done: async (plugin, run, req, answer, error) => void done.push(`${plugin} ${run} ${req} ${JSON.stringify(answer)} ${error}`),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    });
    return { ai, done, service };
  }

  it("runs a job to its answer, says when the service forgot one, and keeps to the worker setting", async () => {
    const { ai, done, service } = queue({
      "POST /api/v1/ai/jobs": [{ status: 200, body: { id: "J1", status: "queued" } }, { status: 200, body: { id: "J2", status: "queued" } }],
      "GET /api/v1/ai/jobs/J1": [{ status: 200, body: { id: "J1", status: "running" } }, { status: 200, body: { id: "J1", status: "done", result: { answer: "x" } } }],
      "GET /api/v1/ai/jobs/J2": [fail(404, "not_found", "No such job")],
    });
    ai.take(request(1, { image: { mime: "image/jpeg", data: "AAAA" } }));
    ai.take(request(2));
    await vi.advanceTimersByTimeAsync(0);
    // One worker: the second waits for the first.
    expect(service.seen.filter((s) => s.startsWith("POST")).length).toBe(1);
    expect(JSON.parse(service.seen[0].slice("POST /api/v1/ai/jobs ".length))).toEqual({
      feature: "plugin-ask",
      input: { ctx: { channel: "Mira Plays", language: "auto", tone: "hype" }, plugin: { id: "quiz", name: "Quiz Night" }, mode: "ask", prompt: "question 1", image: { mime: "image/jpeg", data: "AAAA" } },
    });
    expect(ai.tasks()[0].title).toBe("Quiz Night: look: question 1");
    await vi.advanceTimersByTimeAsync(POLL_MS * 2);
    expect(done).toEqual(['quiz 4 1 "x" null']);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(done[1]).toBe(`quiz 4 2 null ${AI_TEXT.gone}`);
    expect(ai.tasks().map((t) => t.state)).toEqual(["failed", "done"]);
  });

  it("waits 4 s for a free worker, words a refused start, and answers what waits when the shell stops", async () => {
    const { ai, done, service } = queue({
      "POST /api/v1/ai/jobs": [fail(429, "too_many_jobs"), fail(402, "not_enough_credits", "You have no credits left."), { status: 200, body: { id: "J3" } }],
    });
    ai.take(request(1));
    await vi.advanceTimersByTimeAsync(0);
    expect(ai.tasks()[0]).toMatchObject({ state: "queued", progress: AI_TEXT.waitWorker });
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(done).toEqual(["quiz 4 1 null You have no credits left. Your credits start over at the beginning of next month."]);
    ai.take(request(2));
    ai.take(request(3));
    await vi.advanceTimersByTimeAsync(0);
    ai.stop();
    expect(done.slice(1)).toEqual([`quiz 4 2 null ${SHELL_STOPPED}`, `quiz 4 3 null ${SHELL_STOPPED}`]);
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(done.length).toBe(3);
    expect(service.seen.filter((s) => s.startsWith("GET")).length).toBe(0);
  });

  it("cancels a job whose start was on its way when the task or the shell stopped", async () => {
    const { ai, done, service } = queue({
      "POST /api/v1/ai/jobs": [{ status: 200, body: { id: "J7" } }, { status: 200, body: { id: "J8" } }],
      "POST /api/v1/ai/jobs/J7/cancel": [{ status: 200, body: {} }],
      "POST /api/v1/ai/jobs/J8/cancel": [{ status: 200, body: {} }],
    }, 2);
    ai.take(request(1));
    ai.take(request(2));
    ai.stopTask(ai.tasks()[0].id);
    ai.stop();
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(done).toEqual([`quiz 4 1 null ${AI_TEXT.stoppedEarly}`, `quiz 4 2 null ${SHELL_STOPPED}`]);
    expect(service.seen.filter((s) => s.endsWith("/cancel")).sort()).toEqual(["POST /api/v1/ai/jobs/J7/cancel", "POST /api/v1/ai/jobs/J8/cancel"]);
    expect(service.seen.filter((s) => s.startsWith("GET"))).toEqual([]);
  });

  it("titles a task by its kind", () => {
    expect(taskTitle({ name: "Quiz", mode: "classify", prompt: "is  this\n spam?" })).toBe("Quiz: sort: is this spam?");
    expect(taskTitle({ name: "Quiz", mode: "translate", prompt: "hola" })).toBe("Quiz: to English: hola");
    expect(taskTitle({ name: "Quiz", mode: "translate", language: "Hindi", prompt: "x".repeat(100) })).toBe(`Quiz: to Hindi: ${"x".repeat(70)}`);
  });
});
