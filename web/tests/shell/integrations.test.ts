// The connected services: the error sentences, the consents read back, the browser flows and
// their endings on a manual clock, Discord, Ko-fi and the refreshing by connected link.
import { describe, expect, it } from "vitest";
import { createServiceClient, ServiceError } from "../../src/native/service";
import {
  createIntegrations, INTEGRATIONS_KEY, readConsents, serviceErrorText, SIGN_IN_FIRST, startIntegrationsRefreshing, wantedScopes,
} from "../../src/shell/integrations";
import { UNEXPECTED } from "../../src/shell/ytLink";
import { ManualTimers } from "../live/manualTimers";

type Reply = { status: number; body: unknown };
const ORIGIN = "https://halvetrix.app";
const NOW = Date.parse("2026-12-17T20:00:00Z");
const flush = () => new Promise((done) => setTimeout(done, 0));

function setup(table: Record<string, Reply | Reply[]>, o: { signedIn?: boolean | (() => boolean); stored?: unknown } = {}) {
  const timers = new ManualTimers(NOW);
  const calls: string[] = [];
  const opened: string[] = [];
  const store = new Map<string, string>();
  if (o.stored !== undefined) store.set(INTEGRATIONS_KEY, JSON.stringify(o.stored));
  const api = async (req: { method: string; path: string; body?: unknown }) => {
    const key = `${req.method} ${req.path}`;
    calls.push(key + (req.body === undefined ? "" : " " + JSON.stringify(req.body)));
    const entry = table[key];
    const reply = Array.isArray(entry) ? (entry.length > 1 ? entry.shift() : entry[0]) : entry;
    return reply ?? { status: 404, body: { error: { code: "not_found", message: "No such route." } } };
  };
  const store2 = createIntegrations({
    service: createServiceClient(api, () => null),
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v), removeItem: (k) => void store.delete(k) },
    now: timers.now,
    signedIn: () => (typeof o.signedIn === "function" ? o.signedIn() : o.signedIn !== false),
    siteOrigin: () => ORIGIN,
    openUrl: async (url) => void opened.push(url),
    timers,
  });
  return { s: store2, timers, calls, opened, store };
}
const err = (status: number, code: string, message = "The service said no.", details: unknown = null) => new ServiceError(status, code, message, details);

describe("the service's error sentences", () => {
  it.each([
    [err(0, "offline", "whatever the core said"), "Spotify", "Can't reach Halvetrix right now."],
    [err(401, "unauthorized"), "Spotify", SIGN_IN_FIRST],
    [err(400, "not_configured"), "Discord", "The Halvetrix Discord bot isn't set up on this server yet."],
    [err(400, "not_configured"), "Google", "Connecting Google isn't set up on Halvetrix's server yet."],
    [err(400, "not_linked"), "Discord", "Add the Halvetrix bot to your Discord server first (Connections)."],
    [err(400, "not_linked"), "Spotify", "Connect your Spotify first (Connections)."],
    [err(429, "rate_limited", "", { retryAfterSec: 2.2 }), "Spotify", "Spotify asks to slow down. Try again in 3 s."],
    [err(429, "rate_limited", "", { retryAfterSec: -1 }), "Spotify", "Spotify asks to slow down. Try again in a moment."],
    [err(422, "validation_error", "That token is too short."), "Ko-fi", "That token is too short."],
    [err(503, "maintenance"), "Ko-fi", "Ko-fi didn't answer properly. Try again in a moment."],
    [err(409, "odd", "Odd."), "Ko-fi", "Odd."],
  ])("%o for %s: %j", (e, name, sentence) => {
    expect(serviceErrorText(e, name)).toBe(sentence);
  });
});

describe("the consents", () => {
  it("keeps only Spotify and Google entries with a text name and a list of scopes; names cut to 60", () => {
    const read = readConsents({
      "now-playing": { spotify: { name: "N".repeat(70), scopes: ["user-modify-playback-state", 5], at: 7 }, discord: { name: "x", scopes: [] } },
      broken: { google: { name: 3, scopes: [] }, spotify: { name: "B", scopes: "drive.file" } },
      sheets: { google: { name: "Sheets", scopes: ["sheets"] } },
    });
    expect(read).toEqual({
      "now-playing": { spotify: { name: "N".repeat(60), scopes: ["user-modify-playback-state"], at: 7 } },
      sheets: { google: { name: "Sheets", scopes: ["sheets"], at: 0 } },
    });
    expect(wantedScopes(read, "spotify")).toEqual(["user-modify-playback-state"]);
    expect(wantedScopes({}, "spotify")).toEqual(["user-read-currently-playing", "user-read-playback-state"]);
  });
});

describe("connecting Spotify", () => {
  const stored = { consents: { "now-playing": { spotify: { name: "Now playing", scopes: ["user-modify-playback-state"], at: 1 } } } };
  const started = { status: 200, body: { attemptId: "a 1", url: `${ORIGIN}/connect/spotify`, expiresAt: NOW + 600_000 } };
  const none = { status: 200, body: { connections: [] } };
  const connected = { status: 200, body: { connections: [{ provider: "spotify", account: "robin", scopes: ["user-modify-playback-state"] }] } };

  it("asks only for the plugins' scope, polls every 2.5 s and ends connected", async () => {
    const t = setup({
      "GET /api/v1/oauth/connections": [none, connected],
      "POST /api/v1/oauth/spotify/start": started,
      "GET /api/v1/oauth/attempts/a%201": [{ status: 200, body: { status: "pending" } }, { status: 200, body: { status: "done" } }],
    }, { stored });
    const run = t.s.connect("spotify");
    // A second press joins the running flow.
    const again = t.s.connect("spotify");
    await flush();
    expect(t.opened).toEqual([`${ORIGIN}/connect/spotify`]);
    expect(t.s.get().waiting.spotify).toEqual({ attemptId: "a 1", url: `${ORIGIN}/connect/spotify`, until: NOW + 180_000 });
    for (let i = 0; i < 2; i++) {
      t.timers.advance(2_500);
      await flush();
    }
    await Promise.all([run, again]);
    expect(t.calls.filter((c) => c.startsWith("POST"))).toEqual(['POST /api/v1/oauth/spotify/start {"scopes":["user-modify-playback-state"]}']);
    expect([t.s.get().errors.spotify, t.s.get().waiting.spotify, t.s.get().connections?.[0]?.account]).toEqual([undefined, undefined, "robin"]);
  });

  it("Cancel ends the wait at the next poll with the cancellation text in the Spotify row", async () => {
    const t = setup({ "GET /api/v1/oauth/connections": none, "POST /api/v1/oauth/spotify/start": started }, { stored });
    const run = t.s.connect("spotify");
    await flush();
    t.s.cancel("spotify");
    t.timers.advance(2_500);
    await run;
    expect(t.s.get().errors.spotify).toBe("Connecting Spotify was cancelled.");
    expect(t.calls.some((c) => c.startsWith("GET /api/v1/oauth/attempts"))).toBe(false);
  });

  it("an address on another origin opens nothing; past the end it took too long; a refused start says why", async () => {
    const off = setup({ "GET /api/v1/oauth/connections": none, "POST /api/v1/oauth/spotify/start": { status: 200, body: { ...started.body, url: "https://halvetrix.app.evil.example/x" } } });
    await off.s.connect("spotify");
    expect([off.s.get().errors.spotify, off.opened]).toEqual([UNEXPECTED, []]);

    const late = setup({ "GET /api/v1/oauth/connections": none, "POST /api/v1/oauth/spotify/start": { status: 200, body: { ...started.body, expiresAt: new Date(NOW + 4_000).toISOString() } }, "GET /api/v1/oauth/attempts/a%201": { status: 200, body: { status: "pending" } } });
    const run = late.s.connect("spotify");
    for (let i = 0; i < 2; i++) {
      await flush();
      late.timers.advance(2_500);
    }
    await run;
    expect(late.s.get().errors.spotify).toBe("Connecting Spotify took too long. Try again.");

    const slow = setup({ "GET /api/v1/oauth/connections": none, "POST /api/v1/oauth/spotify/start": { status: 429, body: { error: { code: "rate_limited", message: "", details: { retryAfterSec: 2.2 } } } } });
    await slow.s.connect("spotify");
    expect(slow.s.get().errors.spotify).toBe("Spotify asks to slow down. Try again in 3 s.");
  });

  it("done without the scope: the scope_missing text when the attempt says so", async () => {
    const t = setup({ "GET /api/v1/oauth/connections": none, "POST /api/v1/oauth/spotify/start": started, "GET /api/v1/oauth/attempts/a%201": { status: 200, body: { status: "done", error: "scope_missing" } } });
    const run = t.s.connect("spotify");
    await flush();
    t.timers.advance(2_500);
    await run;
    expect(t.s.get().errors.spotify).toBe("Spotify's permission wasn't given. Leave it ticked and try again.");
  });

  it("signed out: sign in first, nothing asked", async () => {
    const t = setup({}, { signedIn: false });
    await t.s.connect("google");
    expect([t.s.get().errors.google, t.calls]).toEqual([SIGN_IN_FIRST, []]);
  });
});

describe("Discord, Ko-fi and the refreshing", () => {
  it("Ko-fi sends the trimmed token, shows the webhook, unlinks without an address", async () => {
    const t = setup({ "PUT /api/v1/donations/kofi": { status: 200, body: { linked: true, webhookUrl: "https://halvetrix.app/hooks/kofi/abc" } }, "DELETE /api/v1/donations/kofi": { status: 204, body: null } });
    await t.s.saveKofi("  abc  ");
    expect(t.calls).toEqual(['PUT /api/v1/donations/kofi {"verificationToken":"abc"}']);
    expect(t.s.get().kofi).toEqual({ linked: true, webhookUrl: "https://halvetrix.app/hooks/kofi/abc" });
    await t.s.unlinkKofi();
    expect(t.s.get().kofi).toEqual({ linked: false, webhookUrl: null });
    expect(t.store.has(INTEGRATIONS_KEY)).toBe(false);
  });

  it("removing the bot keeps configured and shows no server", async () => {
    const t = setup({ "GET /api/v1/discord": { status: 200, body: { configured: true, guild: { id: "1", name: "Robin's place" }, channels: [{ id: "2", name: "general" }], missing: false } }, "DELETE /api/v1/discord": { status: 204, body: null } });
    await t.s.refresh();
    expect(t.s.get().discord?.guild?.name).toBe("Robin's place");
    await t.s.removeDiscord();
    expect(t.s.get().discord).toEqual({ configured: true, guild: null, channels: [], missing: false });
  });

  it("a connected link for spotify refreshes, one for youtube doesn't; signing out clears", async () => {
    let listener: (host: string) => void = () => undefined;
    let auth: () => void = () => undefined;
    let user: string | null = "u-1";
    const t = setup({ "GET /api/v1/oauth/connections": { status: 200, body: { connections: [{ provider: "google", account: null, scopes: ["drive.file"] }] } } }, { signedIn: () => user !== null });
    startIntegrationsRefreshing(t.s, { userId: () => user, onAuth: (l) => ((auth = l), () => undefined), onLinked: (l) => ((listener = l), () => undefined) });
    await flush();
    const reads = () => t.calls.filter((c) => c === "GET /api/v1/oauth/connections").length;
    expect(reads()).toBe(1);
    listener("youtube");
    await flush();
    expect(reads()).toBe(1);
    listener("spotify");
    await flush();
    expect(reads()).toBe(2);
    user = null;
    auth();
    await flush();
    expect(t.s.get().connections).toBeNull();
  });
});

describe("answers that arrive after a change of user", () => {
  // Every request waits until the test answers it, so answers can come after the change.
  function held(signedIn: () => boolean) {
    const timers = new ManualTimers(NOW);
    const waiting: { key: string; answer: (r: Reply) => void }[] = [];
    const api = (req: { method: string; path: string }) => new Promise<Reply>((answer) => waiting.push({ key: `${req.method} ${req.path}`, answer }));
    const s = createIntegrations({
      service: createServiceClient(api, () => null), storage: null, now: timers.now, signedIn,
      siteOrigin: () => ORIGIN, openUrl: async () => undefined, timers,
    });
    // The oldest request of `key` waiting, or the newest.
    const answer = async (key: string, reply: Reply, newest = false) => {
      await flush();
      const i = newest ? waiting.findLastIndex((w) => w.key === key) : waiting.findIndex((w) => w.key === key);
      if (i < 0) throw new Error(`nothing asked: ${key} (asked: ${waiting.map((w) => w.key).join(", ")})`);
      waiting.splice(i, 1)[0].answer(reply);
      await flush();
    };
    return { s, timers, answer };
  }
  const list = (account: string) => ({ status: 200, body: { connections: [{ provider: "spotify", account, scopes: ["user-read-currently-playing"] }] } });
  const kofi = (webhookUrl: string) => ({ status: 200, body: { linked: true, webhookUrl } });

  it("the last user's reads are dropped and the new user's are shown", async () => {
    const t = held(() => true);
    void t.s.refresh();
    void t.s.userChanged();
    // The reads of both users are out; the older answers come last.
    await t.answer("GET /api/v1/oauth/connections", list("new-user"), true);
    await t.answer("GET /api/v1/oauth/connections", list("old-user"));
    await t.answer("GET /api/v1/donations/kofi", kofi(`${ORIGIN}/hooks/new`), true);
    await t.answer("GET /api/v1/donations/kofi", kofi(`${ORIGIN}/hooks/old`));
    expect([t.s.get().connections?.[0]?.account, t.s.get().kofi?.webhookUrl]).toEqual(["new-user", `${ORIGIN}/hooks/new`]);
  });

  it("a wait cut short by signing out leaves no sentence in the signed-out row", async () => {
    let signedIn = true;
    const t = held(() => signedIn);
    const run = t.s.connect("spotify");
    await t.answer("GET /api/v1/oauth/connections", { status: 200, body: { connections: [] } });
    await t.answer("POST /api/v1/oauth/spotify/start", { status: 200, body: { attemptId: "a", url: `${ORIGIN}/connect/spotify`, expiresAt: NOW + 600_000 } });
    expect(t.s.get().waiting.spotify).toBeDefined();
    signedIn = false;
    await t.s.userChanged();
    t.timers.advance(2_500);
    await run;
    expect([t.s.get().errors, t.s.get().waiting, t.s.get().connections]).toEqual([{}, {}, null]);
  });

  it("a disconnect answered after the change leaves the new user's connections as they are", async () => {
    const t = held(() => true);
    void t.s.refresh();
    await t.answer("GET /api/v1/oauth/connections", list("old-user"));
    const gone = t.s.disconnect("spotify");
    void t.s.userChanged();
    await t.answer("GET /api/v1/oauth/connections", list("new-user"));
    await t.answer("DELETE /api/v1/oauth/spotify", { status: 204, body: null });
    await gone;
    expect(t.s.get().connections?.map((c) => c.account)).toEqual(["new-user"]);
  });
});
