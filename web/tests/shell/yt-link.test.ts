// The account's YouTube link: the start's checks, the wait's endings, taking over a linked channel,
// unlinking, and the refreshing that drives it, on a manual clock.
import { describe, expect, it } from "vitest";
import { createServiceClient } from "../../src/native/service";
import {
  createYtLink, LINK_TEXTS, NO_ANSWER, onSiteOrigin, START_FAILED, startYtLinkRefreshing, UNEXPECTED, UNLINK_FAILED, UNREACHABLE, YT_LINK_KEY, type YtLinkDeps,
} from "../../src/shell/ytLink";
import { ManualTimers } from "../live/manualTimers";

type Reply = { status: number; body: unknown } | string | (() => Promise<{ status: number; body: unknown }>);
const ORIGIN = "https://halvetrix.app";
const NOW = Date.parse("2026-12-17T20:00:00Z");
const linked = (channelId: string | null, attempt: unknown = null, over: Record<string, unknown> = {}) =>
  ({ status: 200, body: { configured: true, connection: channelId === null ? null : { channelId, connectedAt: "2026-12-01T10:00:00Z" }, saved: [], attempt, ...over } });
const start = (over: Record<string, unknown> = {}) => ({ status: 200, body: { attemptId: "att-1", url: `${ORIGIN}/connect/youtube?attempt=att-1`, expiresAt: new Date(NOW + 600_000).toISOString(), ...over } });

function setup(table: Record<string, Reply | Reply[]>, o: { user?: string | null; origin?: string | null; followed?: string | null; follows?: boolean; stored?: unknown } = {}) {
  const timers = new ManualTimers(NOW);
  const calls: string[] = [];
  const opened: string[] = [];
  const followed = { id: o.followed ?? null };
  const follows: string[] = [];
  const store = new Map<string, string>();
  const who = { id: o.user === undefined ? "u-1001" : o.user };
  if (o.stored !== undefined) store.set(YT_LINK_KEY, JSON.stringify(o.stored));
  const api = async (req: { method: string; path: string; body?: unknown }) => {
    const key = `${req.method} ${req.path}`;
    calls.push(key + (req.body === undefined ? "" : " " + JSON.stringify(req.body)));
    const entry = table[key];
    const reply = Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry;
    if (reply === undefined) return { status: 404, body: { error: { code: "not_found", message: "No such route." } } };
    if (typeof reply === "string") throw reply;
    return typeof reply === "function" ? reply() : reply;
  };
  let signIns = 0;
  const deps: YtLinkDeps = {
    service: createServiceClient(api, () => null),
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v), removeItem: (k) => void store.delete(k) },
    now: timers.now,
    userId: () => who.id,
    siteOrigin: () => (o.origin === undefined ? ORIGIN : o.origin),
    signIn: async () => void signIns++,
    openUrl: async (url) => void opened.push(url),
    followed: () => followed.id,
    follow: async (id) => {
      follows.push(id);
      if (o.follows === false) return false;
      followed.id = id;
      return true;
    },
    drop: async () => {
      followed.id = null;
    },
  };
  return { link: createYtLink(deps), timers, calls, opened, followed, follows, store, who, signIns: () => signIns };
}

describe("the start of a link", () => {
  it.each([
    ["https://halvetrix.app/connect", true],
    ["https://halvetrix.app.evil.example/connect", false],
    ["http://halvetrix.app/connect", false],
    ["https://halvetrix.app:444/connect", false],
    ["https://user@evil.example/connect", false],
    ["javascript:alert(1)", false],
  ])("%s on the website's origin: %s", (url, ok) => {
    expect(onSiteOrigin(url, ORIGIN) !== null).toBe(ok);
  });

  it("with the website's origin unknown every start fails", () => {
    expect(onSiteOrigin(`${ORIGIN}/connect`, null)).toBeNull();
    expect(onSiteOrigin(`${ORIGIN}/connect`, "")).toBeNull();
  });

  it("an address on another origin, or no readable expiresAt, gives the unexpected-answer text and opens nothing", async () => {
    for (const over of [{ url: "https://halvetrix.app.evil.example/connect" }, { expiresAt: "soon" }, { expiresAt: undefined }]) {
      const t = setup({ "POST /api/v1/integrations/youtube/start": start(over) });
      await t.link.connect();
      expect(t.link.get().phase).toEqual({ kind: "failed", message: UNEXPECTED, code: "unexpected" });
      expect(t.opened).toEqual([]);
    }
  });

  it("signed out, connecting starts the sign-in and asks the service nothing", async () => {
    const t = setup({}, { user: null });
    await t.link.connect();
    expect([t.signIns(), t.calls]).toEqual([1, []]);
  });

  it.each([
    ["too_many_attempts", LINK_TEXTS.too_many_attempts],
    ["youtube_not_configured", LINK_TEXTS.youtube_not_configured],
    ["rate_limited", LINK_TEXTS.rate_limited],
    ["boom", START_FAILED],
  ])("a start refused with %s says %j", async (code, message) => {
    const t = setup({ "POST /api/v1/integrations/youtube/start": { status: 429, body: { error: { code, message: "no" } } } });
    await t.link.connect();
    expect(t.link.get().phase).toMatchObject({ kind: "failed", message });
  });
});

describe("the wait", () => {
  const waiting = async (attempts: Reply[], o: Parameters<typeof setup>[1] = {}, startOver: Record<string, unknown> = {}) => {
    const t = setup({ "POST /api/v1/integrations/youtube/start": start(startOver), "GET /api/v1/integrations/youtube": attempts }, o);
    const stop = startYtLinkRefreshing(t.link, { userId: () => "u-1001", onAuth: () => () => undefined, onLinked: () => () => undefined, onFocus: () => () => undefined, now: t.timers.now, timers: t.timers });
    await flush();
    await t.link.connect();
    return { ...t, stop };
  };
  const flush = () => new Promise((done) => setTimeout(done, 0));
  const tick = async (t: { timers: ManualTimers }) => {
    t.timers.advance(2_000);
    await flush();
  };

  it("opens the page, polls every 2 s and ends when the attempt is done", async () => {
    const t = await waiting([linked(null), linked(null, { id: "att-1", status: "pending" }), linked("UCabcdefghijklmnopqrstuv", { id: "att-1", status: "done" })]);
    expect(t.opened).toEqual([`${ORIGIN}/connect/youtube?attempt=att-1`]);
    expect(t.link.get().phase.kind).toBe("waiting");
    await tick(t);
    expect(t.link.get().phase.kind).toBe("waiting");
    await tick(t);
    expect(t.link.get().phase.kind).toBe("idle");
    // The connection is taken over: the Dashboard follows it and the link is recorded.
    expect(t.follows).toEqual(["UCabcdefghijklmnopqrstuv"]);
    expect(JSON.parse(t.store.get(YT_LINK_KEY) ?? "null")).toEqual({ adopted: { userId: "u-1001", channelId: "UCabcdefghijklmnopqrstuv", connectedAt: "2026-12-01T10:00:00Z" } });
    await tick(t);
    expect(t.calls.filter((c) => c === "GET /api/v1/integrations/youtube")).toHaveLength(3);
    t.stop();
  });

  it.each([
    [{ id: "att-1", status: "failed", error: "scope_missing" }, LINK_TEXTS.scope_missing],
    [{ id: "att-1", status: "cancelled" }, LINK_TEXTS.denied],
    [{ id: "att-1", status: "failed" }, LINK_TEXTS.google],
    [{ id: "att-1", status: "failed", error: "no_channel" }, LINK_TEXTS.no_channel],
  ])("an attempt %j ends with %j", async (attempt, message) => {
    const t = await waiting([linked(null), linked(null, attempt)]);
    await tick(t);
    expect(t.link.get().phase).toMatchObject({ kind: "failed", message });
    t.stop();
  });

  it("a wait past expiresAt says it took too long; one-click linking switched off says so", async () => {
    const t = await waiting([linked(null)], {}, { expiresAt: new Date(NOW + 1_000).toISOString() });
    await tick(t);
    expect(t.link.get().phase).toMatchObject({ kind: "failed", message: LINK_TEXTS.expired });
    t.stop();
    const off = await waiting([linked(null), linked(null, null, { configured: false })]);
    await tick(off);
    expect(off.link.get().phase).toMatchObject({ kind: "failed", message: LINK_TEXTS.not_configured });
    off.stop();
  });

  it("Cancel returns to idle and the polling stops", async () => {
    const t = await waiting([linked(null)]);
    t.link.cancel();
    expect(t.link.get().phase.kind).toBe("idle");
    expect(t.timers.pending).toBe(0);
    t.stop();
  });
});

describe("taking over the linked channel", () => {
  const OTHER = "UCotherChannel0000000000";
  const MINE = "UCmineChannel00000000000";
  it("a connection for the followed channel is recorded; one for another channel switches the Dashboard", async () => {
    const same = setup({ "GET /api/v1/integrations/youtube": linked(MINE) }, { followed: MINE });
    await same.link.refresh();
    expect([same.follows, same.link.get().adopted?.channelId]).toEqual([[], MINE]);
    const other = setup({ "GET /api/v1/integrations/youtube": linked(OTHER) }, { followed: MINE });
    await other.link.refresh();
    expect([other.follows, other.followed.id, other.link.get().adopted?.channelId]).toEqual([[OTHER], OTHER, OTHER]);
  });

  it("after a failed switch no new try is made for 10 s", async () => {
    const t = setup({ "GET /api/v1/integrations/youtube": linked(OTHER) }, { followed: MINE, follows: false });
    await t.link.refresh();
    t.timers.advance(9_999);
    await t.link.refresh();
    expect(t.follows).toEqual([OTHER]);
    t.timers.advance(1);
    await t.link.refresh();
    expect([t.follows, t.link.get().adopted]).toEqual([[OTHER, OTHER], null]);
  });

  it("gone while adopted: the followed channel is dropped; another user's record is not used", async () => {
    const stored = { adopted: { userId: "u-1001", channelId: MINE, connectedAt: "x" } };
    const t = setup({ "GET /api/v1/integrations/youtube": linked(null) }, { followed: MINE, stored });
    await t.link.refresh();
    expect([t.followed.id, t.link.get().adopted, t.store.has(YT_LINK_KEY)]).toEqual([null, null, false]);
    const other = setup({ "GET /api/v1/integrations/youtube": linked(null) }, { followed: MINE, stored: { adopted: { ...stored.adopted, userId: "u-2" } } });
    await other.link.refresh();
    expect(other.followed.id).toBe(MINE);
  });
});

describe("refreshing and unlinking", () => {
  it("signed out, the link is not fetched and no problem shows", async () => {
    const t = setup({}, { user: null });
    await t.link.refresh();
    expect([t.calls, t.link.get().problem]).toEqual([[], null]);
  });

  it.each([
    [{ status: 500, body: { error: { code: "maintenance" } } }, NO_ANSWER],
    [{ status: 401, body: null }, UNREACHABLE],
    ["Can't reach Halvetrix right now. Check your connection and try again.", UNREACHABLE],
  ])("a refresh answered %j sets the problem %j", async (reply, problem) => {
    const t = setup({ "GET /api/v1/integrations/youtube": reply as Reply });
    await t.link.refresh();
    expect(t.link.get().problem).toBe(problem);
  });

  it("a failed unlink changes nothing; a good one drops the Dashboard's channel", async () => {
    const MINE = "UCmineChannel00000000000";
    const t = setup({ "GET /api/v1/integrations/youtube": linked(MINE), "DELETE /api/v1/integrations/youtube": [{ status: 503, body: { error: { code: "maintenance" } } }, { status: 204, body: null }] }, { followed: MINE });
    await t.link.refresh();
    await t.link.disconnect();
    expect([t.link.get().actionError, t.followed.id]).toEqual([UNLINK_FAILED, MINE]);
    await t.link.disconnect();
    expect([t.link.get().actionError, t.followed.id, t.link.get().adopted]).toEqual([null, null, null]);
  });

  it("Remove takes the saved list from the answer, its id encoded", async () => {
    const saved = [{ channelId: "UCa", title: "A", handle: "@a", thumbnail: null, subscribers: 12 }];
    const t = setup({
      "GET /api/v1/integrations/youtube": linked(null, null, { saved: [...saved, { channelId: "UC&b", title: "B" }] }),
      "DELETE /api/v1/integrations/youtube/channels?channelId=UC%26b": { status: 200, body: { saved } },
    });
    await t.link.refresh();
    await t.link.removeChannel("UC&b");
    expect(t.link.get().server?.saved.map((c) => c.channelId)).toEqual(["UCa"]);
  });
});

// An answer held back until the test lets it go.
function held() {
  let release: (r: { status: number; body: unknown }) => void = () => undefined;
  const answer = new Promise<{ status: number; body: unknown }>((done) => (release = done));
  return { reply: () => answer, release };
}
const settled = () => new Promise<void>((done) => setTimeout(done, 0));

describe("answers that arrive late", () => {
  const OLD = "UColdUsersChannel0000000";
  const MINE = "UCmineChannel00000000000";
  it("a refresh asked for the user before a change of user is not applied; the new user's link is read", async () => {
    const first = held();
    const t = setup({ "GET /api/v1/integrations/youtube": [first.reply, linked(null)] });
    const old = t.link.refresh();
    t.who.id = "u-2002";
    t.link.userChanged();
    first.release(linked(OLD));
    await old;
    await settled();
    expect(t.calls).toEqual(["GET /api/v1/integrations/youtube", "GET /api/v1/integrations/youtube"]);
    expect([t.follows, t.link.get().adopted, t.link.get().server?.connection]).toEqual([[], null, null]);
  });

  it("a refresh asked before an unlink doesn't bring the unlinked channel back", async () => {
    const first = held();
    const t = setup({ "GET /api/v1/integrations/youtube": [linked(MINE), first.reply, linked(null)], "DELETE /api/v1/integrations/youtube": { status: 204, body: null } }, { followed: MINE });
    await t.link.refresh();
    const stale = t.link.refresh();
    await t.link.disconnect();
    first.release(linked(MINE));
    await stale;
    await settled();
    expect([t.followed.id, t.follows, t.link.get().adopted, t.link.get().server?.connection]).toEqual([null, [], null, null]);
  });

  it("a start answered after the user changed opens nothing and leaves the link idle", async () => {
    const answer = held();
    const t = setup({ "POST /api/v1/integrations/youtube/start": answer.reply, "GET /api/v1/integrations/youtube": linked(null) });
    const starting = t.link.connect();
    t.who.id = "u-2002";
    t.link.userChanged();
    answer.release(start());
    await starting;
    expect([t.link.get().phase, t.opened]).toEqual([{ kind: "idle" }, []]);
  });
});
