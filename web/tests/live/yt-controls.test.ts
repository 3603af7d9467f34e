// The YouTube controls store over a scripted service that answers each method and path with the
// shapes the maker's service sends under /api/v1/youtube.
import { describe, expect, it } from "vitest";
import { ServiceError } from "../../src/native/service";
import {
  affordable, chars, controlsState, costOf, createYtControls, pollProblem, refusalOf, shorten, titleProblem, tone, readQuota, ytPaths,
  startYtRefreshing, YT_CONTROLS_KEY, type PublicStreams,
} from "../../src/live/ytControls";

const NOW = Date.parse("2026-12-17T07:00:00Z");
const RESET = new Date(NOW + 90 * 60_000).toISOString();
const quota = (over: Record<string, unknown> = {}) => ({
  budget: 10_000, usedToday: 100, projectLeft: 500_000, costs: { chat: 21, poll: 21, endPoll: 20, streams: 3, videos: 2 }, state: "ok", resetsAt: RESET, ...over,
});

class PageStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
  removeItem(k: string) { this.items.delete(k); }
}

type Reply = { status: number; body: unknown } | (() => Promise<unknown>);
const ok = (body: unknown): Reply => ({ status: 200, body });
const fail = (status: number, code: string, message = "", details?: unknown): Reply => ({ status, body: { error: { code, message, details } } });

function scripted(script: Record<string, Reply[]>) {
  const seen: string[] = [];
  return {
    seen,
    request: async (method: string, path: string, body?: unknown) => {
      seen.push(`${method} ${path}${body === undefined ? "" : ` ${JSON.stringify(body)}`}`);
      const reply = script[`${method} ${path.split("?")[0]}`]?.shift();
      if (reply === undefined) throw new ServiceError(404, "not_found", "");
      if (typeof reply === "function") return reply();
      if (reply.status >= 200 && reply.status < 300) return reply.body;
      const e = (reply.body as { error: { code: string; message: string; details?: unknown } }).error;
      throw new ServiceError(reply.status, e.code, e.message || `Request failed (${reply.status})`, e.details ?? null);
    },
  };
}

function controls(script: Record<string, Reply[]>, o: { signedIn?: boolean; storage?: PageStorage; publicStreams?: PublicStreams } = {}) {
  const service = scripted(script);
  let signedIn = o.signedIn ?? true;
  let now = NOW;
  const c = createYtControls({ service, storage: o.storage ?? null, now: () => now, signedIn: () => signedIn, publicStreams: o.publicStreams });
  return { c, service, signIn: (v: boolean) => (signedIn = v), tick: (ms: number) => (now += ms) };
}

const held = () => {
  let release: (v: unknown) => void = () => undefined;
  const reply: Reply = () => new Promise((r) => (release = r));
  return { reply, release: (v: unknown) => release(v) };
};

describe("the text rules", () => {
  it("counts characters, not UTF-16 units, and shortens without splitting a pair", () => {
    expect([chars("😀".repeat(200)), chars("aé😀")]).toEqual([200, 3]);
    const long = "a".repeat(198) + " 😀😀";
    expect(shorten(long)).toBe("a".repeat(198) + "…");
    expect(shorten("😀".repeat(201))).toBe("😀".repeat(199) + "…");
    expect(shorten("short")).toBe("short");
  });

  it("words the poll and title rules, counting non-empty normalised answers", () => {
    const table: [string, string[], string | null][] = [
      ["  ", ["a", "b"], "Write a question."],
      ["q".repeat(101), ["a", "b"], "Keep the question to 100 characters."],
      ["Best?", ["a", "  ", ""], "Add at least two answers."],
      ["Best?", ["a", "b", "c", "d", "e"], "Up to 4 answers."],
      ["Best?", ["a", "x".repeat(36)], "Keep each answer to 35 characters."],
      ["Best?", ["a", "😀".repeat(35), " "], null],
    ];
    for (const [q, answers, want] of table) expect([q.slice(0, 8), pollProblem(q, answers)]).toEqual([q.slice(0, 8), want]);
    expect([titleProblem(" \n "), titleProblem("t".repeat(101)), titleProblem("a <b>"), titleProblem("  fine   title ")])
      .toEqual(["The title can't be empty.", "Up to 100 characters.", "YouTube doesn't allow < or > in titles.", null]);
  });
});

describe("the refusals and the allowance", () => {
  it("words every refusal and carries the reset time and the state", () => {
    const r = (e: unknown) => refusalOf(e, NOW);
    expect(r(new ServiceError(429, "quota_exhausted", "q", { resetsAt: RESET }))).toEqual({
      code: "quota_exhausted", message: "Today's YouTube allowance is used up. It starts again in 1 h 30 min.", retryAt: NOW + 90 * 60_000, state: null,
    });
    expect(r(new ServiceError(429, "quota_exhausted", "q", { scope: "project" })).message).toBe("Halvetrix's shared YouTube allowance is used up for today.");
    expect(r(new ServiceError(429, "rate_limited", "", { retryAfterSec: 2.2 }))).toMatchObject({ retryAt: NOW + 3000 });
    expect(r(new ServiceError(403, "needs_relink", ""))).toMatchObject({ state: "needs_relink", message: "Turn on controls: connect your channel again and allow Halvetrix to manage it." });
    expect([r(new ServiceError(0, "offline", "x")).code, r(new ServiceError(401, "no", "")).message, r(new ServiceError(400, "validation_error", "Too long")).message, r(new ServiceError(500, "odd", "")).message, r(null)])
      .toEqual(["offline", "Sign in to Halvetrix to use YouTube controls.", "Too long", "YouTube didn't answer properly. Try again in a moment.", { code: "error", message: "Something went wrong. Try again.", retryAt: null, state: null }]);
  });

  it("tones the allowance bad below one chat message, warn below a fifth of the budget", () => {
    const q = (used: number, over = {}) => readQuota(quota({ usedToday: used, ...over }))!;
    expect([tone(q(10_000 - 20)), tone(q(10_000 - 21)), tone(q(8_001)), tone(q(8_000)), tone(q(0, { projectLeft: 20 }))]).toEqual(["bad", "warn", "warn", "good", "bad"]);
  });

  it("takes a cost below 0 or not a number as no cost, so the default applies and nothing looks free", async () => {
    const q = readQuota(quota({ usedToday: 9_990, costs: { chat: -21, poll: -1e9, endPoll: "0", streams: Number.NaN, videos: 0 } }))!;
    const acts = ["chat", "poll", "endPoll", "streams", "videos"] as const;
    expect(acts.map((a) => costOf(q, a))).toEqual([21, 21, 20, 3, 0]);
    expect([affordable(q, costOf(q, "chat")), affordable(q, costOf(q, "streams")), tone(q)]).toEqual([false, true, "bad"]);
    // The chat box's post is refused before any request.
    const { c, service } = controls({ "GET /api/v1/youtube/quota": [ok({ quota: quota({ usedToday: 9_990, costs: { chat: -21 } }) })] });
    await c.refreshQuota();
    expect([affordable(c.get().quota, costOf(c.get().quota, "chat")), service.seen]).toEqual([false, ["GET /api/v1/youtube/quota"]]);
  });

  it("writes every path in one place with each id as one encoded segment", () => {
    expect(ytPaths.chatLine("../bans/UCx", "Mira & co", "a".repeat(600))).toBe(`/api/v1/youtube/chat/..%2Fbans%2FUCx?author=Mira%20%26%20co&text=${"a".repeat(500)}`);
    expect(ytPaths.chatLine("LCC.abc", "Mira", "hi")).toBe("/api/v1/youtube/chat/LCC.abc");
    for (const id of ["", ".", "..", "%2e%2E"]) expect([id, ytPaths.broadcast(id), ytPaths.unban(id), ytPaths.chatLine(id)]).toEqual([id, null, null, null]);
    expect([ytPaths.videos({ force: true, publicSource: true }), ytPaths.stats("a b", true), ytPaths.broadcasts(true), ytPaths.health()])
      .toEqual(["/api/v1/youtube/videos?fresh=1&source=public", "/api/v1/youtube/stats?video=a%20b&fresh=1", "/api/v1/youtube/broadcasts?fresh=1", "/api/v1/youtube/health"]);
  });
});

describe("the controls store", () => {
  it("stays loading until the first allowance read answers, and reads a used-up allowance once", async () => {
    const first = held();
    const { c, service } = controls({ "GET /api/v1/youtube/quota": [first.reply, fail(429, "quota_exhausted", "", { resetsAt: RESET })] });
    expect(c.state()).toBe("loading");
    const reading = c.refreshQuota();
    void c.refreshQuota(); // shares the running read
    expect(c.state()).toBe("loading");
    first.release({ quota: quota() });
    await reading;
    expect([c.state(), service.seen]).toEqual(["ok", ["GET /api/v1/youtube/quota"]]);

    const again = controls({ "GET /api/v1/youtube/quota": [fail(429, "quota_exhausted", "", { resetsAt: RESET })] });
    await again.c.refreshQuota();
    await Promise.resolve();
    expect([again.c.state(), again.service.seen.length, again.c.get().quotaError?.code]).toEqual(["unknown", 1, "quota_exhausted"]);
    // Signed out, nothing is asked.
    const out = controls({}, { signedIn: false });
    await out.c.refreshQuota();
    expect([out.c.state(), out.service.seen, out.c.get().quotaAt]).toEqual(["signed_out", [], NOW]);
  });

  it("runs one allowance read at a time across a reset", async () => {
    const before = held(), after = held();
    const { c, service } = controls({ "GET /api/v1/youtube/quota": [before.reply, after.reply, ok({ quota: quota() })] });
    const old = c.refreshQuota();
    c.reset();
    const next = c.refreshQuota();
    before.release({ quota: quota({ usedToday: 1 }) });
    await old;
    void c.refreshQuota(); // shares the read that followed the reset
    after.release({ quota: quota({ usedToday: 2 }) });
    await next;
    expect([service.seen.length, c.get().quota?.usedToday]).toEqual([2, 2]);
  });

  it("refuses a second message while one is sent, and stores the answered allowance", async () => {
    const post = held();
    const { c, service } = controls({ "POST /api/v1/youtube/chat": [post.reply] });
    const sending = c.sendChat("  hello \n there ", "B1");
    expect(await c.sendChat("again")).toEqual({ ok: false, refusal: { code: "error", message: "Still sending the last one.", retryAt: null, state: null } });
    post.release({ message: { id: "LCC.1" }, quota: quota({ usedToday: 121 }) });
    expect(await sending).toEqual({ ok: true });
    expect(service.seen).toEqual(['POST /api/v1/youtube/chat {"text":"hello there","broadcastId":"B1"}']);
    expect(c.get().quota?.usedToday).toBe(121);
    // 200 emoji are 200 characters and go; 201 don't.
    expect((await c.sendChat("😀".repeat(201))).ok).toBe(false);
    expect(service.seen).toHaveLength(1);
  });

  it("starts, keeps across a restart, and ends a poll; an already closed poll is forgotten", async () => {
    const storage = new PageStorage();
    const { c, service } = controls({
      "POST /api/v1/youtube/polls": [ok({ poll: { id: "P1", question: "Best?", options: ["Cats", "Dogs"] }, quota: quota() })],
      "POST /api/v1/youtube/polls/end": [ok({ poll: { id: "P1", question: "Best?", options: [{ text: "Cats", votes: 3 }, { text: "Dogs" }] } }), fail(409, "no_poll")],
    }, { storage });
    expect((await c.createPoll("Best?", ["Cats"])).ok).toBe(false);
    expect(service.seen).toEqual([]);
    expect(await c.createPoll(" Best? ", [" Cats ", "", "Dogs"])).toEqual({ ok: true });
    expect(service.seen).toEqual(['POST /api/v1/youtube/polls {"question":"Best?","options":["Cats","Dogs"]}']);
    expect(JSON.parse(storage.getItem(YT_CONTROLS_KEY)!)).toEqual({ state: { poll: { id: "P1", question: "Best?", options: ["Cats", "Dogs"] } }, version: 1 });
    const restarted = controls({ "POST /api/v1/youtube/polls/end": [fail(409, "no_poll")] }, { storage });
    expect(restarted.c.get().poll?.id).toBe("P1");

    expect(await c.endPoll()).toEqual({ ok: true });
    expect(service.seen.at(-1)).toBe('POST /api/v1/youtube/polls/end {"id":"P1"}');
    expect([c.get().poll, c.get().pollResult?.options]).toEqual([null, [{ text: "Cats", votes: 3 }, { text: "Dogs", votes: null }]]);
    expect(storage.getItem(YT_CONTROLS_KEY)).toBeNull();

    storage.setItem(YT_CONTROLS_KEY, JSON.stringify({ openPoll: { id: "P2", question: "Old", options: ["a", "b"] } }));
    const old = controls({ "POST /api/v1/youtube/polls/end": [fail(409, "no_poll")] }, { storage });
    expect(old.c.get().poll?.id).toBe("P2");
    const ended = await old.c.endPoll();
    expect([ended.ok || ended.refusal.message, old.c.get().poll]).toEqual(["There's no open poll to end.", null]);
  });

  it("shows a poll the service started without naming it as sent, keeps it across a restart and ends it with {}", async () => {
    const storage = new PageStorage();
    const { c, service } = controls({
      "POST /api/v1/youtube/polls": [ok({ quota: quota() }), ok({ poll: { id: "P2" }, quota: quota() })],
      "POST /api/v1/youtube/polls/end": [ok({ poll: { id: "P0", question: "Best?", options: [{ text: "Cats", votes: 1 }, { text: "Dogs", votes: 2 }] } })],
    }, { storage });
    expect(await c.createPoll(" Best? ", ["Cats", " Dogs "])).toEqual({ ok: true });
    expect(c.get().poll).toEqual({ id: "", question: "Best?", options: ["Cats", "Dogs"] });
    const restarted = controls({}, { storage });
    expect(restarted.c.get().poll).toEqual({ id: "", question: "Best?", options: ["Cats", "Dogs"] });
    expect(await c.endPoll()).toEqual({ ok: true });
    expect(service.seen.at(-1)).toBe("POST /api/v1/youtube/polls/end {}");
    expect([c.get().poll, c.get().pollResult?.question]).toEqual([null, "Best?"]);
    // An answer that names the poll but not its question or answers: the sent ones fill them in.
    await c.createPoll("Next?", ["a", "b"]);
    expect(c.get().poll).toEqual({ id: "P2", question: "Next?", options: ["a", "b"] });
  });

  it("renames one broadcast at a time into every list, and never sends a bad id", async () => {
    const patch = held();
    const { c, service } = controls({
      "GET /api/v1/youtube/broadcasts": [ok({ live: [{ id: "L 1", title: "old", status: "live", privacy: "public" }], upcoming: [], recent: [], quota: quota() })],
      "PATCH /api/v1/youtube/broadcasts/L%201": [patch.reply],
    });
    await c.loadStreams();
    const saving = c.editBroadcast("L 1", { title: "  new   name " });
    expect(c.get().busy.edit).toBe("L 1");
    expect((await c.editBroadcast("L 1", { title: "other" })).ok || "refused").toBe("refused");
    patch.release({ broadcast: { id: "L 1", title: "new name" }, quota: quota() });
    expect(await saving).toEqual({ ok: true });
    expect(c.get().streams?.live[0]).toMatchObject({ id: "L 1", title: "new name", status: "live" });
    for (const id of ["", ".", ".."]) expect(await c.editBroadcast(id, { title: "x" })).toEqual({ ok: false, refusal: { code: "error", message: "Something went wrong. Try again.", retryAt: null, state: null } });
    expect(service.seen).toEqual(["GET /api/v1/youtube/broadcasts", 'PATCH /api/v1/youtube/broadcasts/L%201 {"title":"new name"}']);
  });

  it("keeps only well-typed broadcast fields from hostile list and rename answers", async () => {
    const { c } = controls({
      "GET /api/v1/youtube/broadcasts": [ok({
        live: [{ id: "L1", title: { b: "bold" }, status: "live", privacy: 7, thumbnail: ["x"] }, { title: "no id" }, null],
        upcoming: "nope", recent: [{ id: "R1", title: "<b>Friday</b>" }], quota: quota(),
      })],
      "PATCH /api/v1/youtube/broadcasts/L1": [ok({ broadcast: { id: "L1", title: 42, description: { x: 1 }, status: "testing", actualStart: 5 }, quota: quota() })],
    });
    await c.loadStreams();
    expect(c.get().streams).toEqual({
      live: [{ id: "L1", title: "", status: "live", privacy: "public" }], upcoming: [], recent: [{ id: "R1", title: "<b>Friday</b>", status: "", privacy: "public" }],
    });
    expect(await c.editBroadcast("L1", { title: "Named" })).toEqual({ ok: true });
    expect(c.get().streams?.live[0]).toEqual({ id: "L1", title: "", status: "testing", privacy: "public" });
  });

  it("lists the public channel page's streams when the allowance can't pay, or the service says so", async () => {
    let looked = false;
    const pub: PublicStreams & { calls: number } = {
      calls: 0,
      refresh: async () => { pub.calls++; looked = true; },
      looked: () => looked,
      error: () => null,
      streams: () => [{ videoId: "liveVideo01", title: "", status: "live" }, { videoId: "soonVideo01", title: "Later", status: "upcoming" }, { videoId: "x", status: "ended" }],
    };
    const { c, service } = controls({
      "GET /api/v1/youtube/quota": [ok({ quota: quota({ usedToday: 9_999 }) })],
      "GET /api/v1/youtube/broadcasts": [fail(403, "needs_relink")],
    }, { publicStreams: pub });
    await c.refreshQuota();
    await c.loadStreams();
    expect(service.seen).toEqual(["GET /api/v1/youtube/quota"]);
    expect([c.get().streamsSource, c.get().streams]).toEqual(["public", {
      live: [{ id: "liveVideo01", title: "Untitled stream", status: "live", privacy: "public", thumbnail: null }],
      upcoming: [{ id: "soonVideo01", title: "Later", status: "upcoming", privacy: "public", thumbnail: null }],
      recent: [],
    }]);
    expect(pub.calls).toBe(1);
    await c.loadStreams(true);
    expect(pub.calls).toBe(2);

    const relink = controls({ "GET /api/v1/youtube/broadcasts": [fail(403, "needs_relink")] }, { publicStreams: pub });
    await relink.c.loadStreams(true);
    expect([relink.c.get().streamsSource, relink.c.get().streamsError, relink.c.state()]).toEqual(["public", null, "needs_relink"]);
  });

  it("loads uploads from the public page when they can't be paid, and resets on sign-out", async () => {
    const { c, service } = controls({
      "GET /api/v1/youtube/quota": [ok({ quota: quota({ usedToday: 9_999 }) })],
      "GET /api/v1/youtube/videos": [ok({ videos: [{ id: "v1", title: "Clip", privacy: "public" }, { title: "no id" }], source: "public" })],
    });
    await c.refreshQuota();
    await c.loadVideos();
    expect(service.seen.at(-1)).toBe("GET /api/v1/youtube/videos?source=public");
    expect([c.get().videos?.map((v) => v.id), c.get().videosSource]).toEqual([["v1"], "public"]);
    c.reset();
    expect([c.get().quota, c.get().videos, controlsState(c.get(), true)]).toEqual([null, null, "loading"]);
  });

  it("relays a chat action's reply shortened, without a broadcast id, raising the refusal", async () => {
    const { c, service } = controls({ "POST /api/v1/youtube/chat": [ok({ quota: quota() }), fail(409, "not_live")] });
    await c.relayChat("x".repeat(250));
    expect(service.seen[0]).toBe(`POST /api/v1/youtube/chat {"text":"${"x".repeat(199)}…"}`);
    await expect(c.relayChat("hi")).rejects.toMatchObject({ code: "not_live", message: "You're not live, so there's no chat to post in." });
  });
});

describe("the refreshing", () => {
  it("reads on sign-in and on focus once stale, and forgets everything on sign-out", async () => {
    const storage = new PageStorage();
    const { c, service, signIn, tick } = controls({ "GET /api/v1/youtube/quota": [ok({ quota: quota() }), ok({ quota: quota({ usedToday: 200 }) })] }, { signedIn: false, storage });
    c.rememberPoll({ id: "P1", question: "q", options: ["a", "b"] });
    const auth = new Set<() => void>(), focus = new Set<() => void>();
    const hook = (set: Set<() => void>) => (l: () => void) => (set.add(l), () => set.delete(l));
    const fire = async (set: Set<() => void>) => {
      for (const l of set) l();
      await new Promise((r) => setTimeout(r, 0));
    };
    const stop = startYtRefreshing(c, { onAuth: hook(auth), onFocus: hook(focus), linkKey: () => null });
    expect([c.get().poll, storage.getItem(YT_CONTROLS_KEY), service.seen]).toEqual([null, null, []]);
    signIn(true);
    await fire(auth);
    expect([c.state(), service.seen.length]).toEqual(["ok", 1]);
    tick(29_999);
    await fire(focus);
    expect(service.seen.length).toBe(1);
    tick(1);
    await fire(focus);
    expect([service.seen.length, c.get().quota?.usedToday]).toEqual([2, 200]);
    signIn(false);
    await fire(auth);
    expect([c.state(), c.get().quota]).toEqual(["signed_out", null]);
    stop();
    expect([auth.size, focus.size]).toEqual([0, 0]);
  });
});
