// The Connections page in Chromium, against a stand-in of the shell that answers the live commands
// and answers api_request by path with the maker's service's answers; waits run on Playwright's
// clock. Screenshots of the page go to $HX_SHOTS when it is set.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SIGNED_IN_ANSWERS, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

const ORIGIN = "https://halvetrix.app";
const MINE = "UCfixtureChannel00000001";
const OTHER = "UCotherChannel0000000002";
const channelAnswer = (id: string, name: string) => ({ channel: { id, name, handle: "@" + name.toLowerCase().replace(/ /g, ""), subscribers: 12_345, subscribersText: "12.3K subscribers" }, streams: [] });
const link = (connection: string | null, over: Record<string, unknown> = {}) => ({
  status: 200, body: { configured: true, connection: connection === null ? null : { channelId: connection, connectedAt: "2026-12-01T10:00:00Z" }, saved: [], attempt: null, ...over },
});
const quota = (state = "ok") => ({ status: 200, body: { quota: { budget: 10_000, usedToday: 100, projectLeft: 500_000, costs: {}, state, resetsAt: new Date(Date.now() + 3_600_000).toISOString() } } });
const SERVICE: Record<string, unknown> = {
  "GET /api/v1/integrations/youtube": link(null),
  "GET /api/v1/youtube/quota": quota("not_linked"),
  "GET /api/v1/oauth/connections": { status: 200, body: { connections: [] } },
  "GET /api/v1/discord": { status: 200, body: { configured: true, guild: null, channels: [], missing: false } },
  "GET /api/v1/donations/kofi": { status: 200, body: { linked: false } },
};

type Setup = { api?: Record<string, unknown>; answers?: Record<string, unknown>; texts?: Record<string, string>; storage?: Record<string, unknown>; raw?: Record<string, string>; size?: [number, number] };
async function open(o: Setup = {}) {
  const init = (arg: Record<string, unknown>) => {
    // The tabs share one profile: each test starts from its own storage.
    localStorage.clear();
    for (const [k, v] of Object.entries(arg.storage as Record<string, unknown>)) localStorage.setItem(k, JSON.stringify(v));
    for (const [k, v] of Object.entries(arg.raw as Record<string, string>)) localStorage.setItem(k, v);
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
  };
  const answers = { ...SIGNED_IN_ANSWERS, live_snapshot: { states: [], messages: [] }, chat_popout_is_open: false, obs_state: null, ...o.answers };
  const opened = await pages.open("/integrations/", init, { answers, texts: o.texts ?? {}, api: { ...SERVICE, ...o.api }, storage: o.storage ?? {}, raw: o.raw ?? {}, standIn: standIn.toString() });
  if (o.size) await opened.page.setViewportSize({ width: o.size[0], height: o.size[1] });
  await opened.page.locator('[data-screen="integrations"]').waitFor();
  return opened;
}
type Call = { command: string; body: string };
const allCalls = (page: Page) => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls.map((c) => ({ command: c.command, body: c.body })));
const apiCalls = async (page: Page) => (await allCalls(page)).filter((c) => c.command === "api_request").map((c) => {
  const r = (JSON.parse(c.body) as { req: { method: string; path: string; body?: unknown } }).req;
  return `${r.method} ${r.path}${r.body === undefined ? "" : " " + JSON.stringify(r.body)}`;
});
const argsOf = async (page: Page, command: string) => (await allCalls(page)).filter((c) => c.command === command).map((c) => JSON.parse(c.body) as Record<string, unknown>);
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);
const count = async (page: Page, call: string) => (await apiCalls(page)).filter((c) => c === call).length;
const until = (page: Page, call: string, n: number) =>
  page.waitForFunction(([c, k]) => (window as unknown as { __calls: Call[] }).__calls.filter((x) => x.command === "api_request" && (() => { const r = JSON.parse(x.body).req; return `${r.method} ${r.path}` === c; })()).length >= (k as number), [call, n] as const);
const youtube = (page: Page) => page.locator('[data-card="youtube"]');
const OPEN_URL = "plugin:opener|open_url";
const start = (over: Record<string, unknown> = {}) => ({ status: 200, body: { attemptId: "att-1", url: `${ORIGIN}/connect/youtube?attempt=att-1`, expiresAt: new Date(Date.now() + 600_000).toISOString(), ...over } });

describe("the YouTube section in Chromium", () => {
  it("a start address on another origin: the unexpected-answer text, no open_url", async () => {
    const { page, errors } = await open({ api: { "POST /api/v1/integrations/youtube/start": start({ url: "https://halvetrix.app.evil.example/connect" }) } });
    const card = youtube(page);
    expect(await card.locator(".conn-status").innerText()).toBe("Not connected");
    await card.getByText("Opens Halvetrix in your browser, then Google, where you allow Halvetrix to post in chat and run polls for your channel.").waitFor();
    await card.getByRole("button", { name: "Connect YouTube" }).click();
    expect(await card.getByRole("alert").innerText()).toBe("Halvetrix got an unexpected answer. Try again.");
    expect(await argsOf(page, OPEN_URL)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("waits in the browser, polls every 2 s, and a scope_missing attempt says so", async () => {
    const { page, errors } = await open({ api: {
      "POST /api/v1/integrations/youtube/start": start(),
      "GET /api/v1/integrations/youtube": [link(null), link(null, { attempt: { id: "att-1", status: "failed", error: "scope_missing" } })],
    } });
    await page.clock.install();
    const card = youtube(page);
    await card.getByRole("button", { name: "Connect YouTube" }).click();
    await card.getByText("Finish in your browser").waitFor();
    expect(await argsOf(page, OPEN_URL)).toEqual([{ url: `${ORIGIN}/connect/youtube?attempt=att-1` }]);
    await page.clock.runFor(2_000);
    await card.getByRole("alert").getByText("The YouTube permission wasn't given. Try again and leave the YouTube box ticked.").waitFor();
    expect(errors).toEqual([]);
  });

  it("Open the page again reopens it; Cancel returns to idle", async () => {
    const { page } = await open({ api: { "POST /api/v1/integrations/youtube/start": start() } });
    const card = youtube(page);
    await card.getByRole("button", { name: "Connect YouTube" }).click();
    await card.getByRole("button", { name: "Open the page again" }).click();
    await expect.poll(async () => (await argsOf(page, OPEN_URL)).length, { timeout: 20_000 }).toBe(2);
    await card.getByRole("button", { name: "Cancel" }).click();
    await card.getByRole("button", { name: "Connect YouTube" }).waitFor();
  });

  it("a wait past expiresAt: that took too long", async () => {
    const { page } = await open({ api: { "POST /api/v1/integrations/youtube/start": start({ expiresAt: new Date(Date.now() + 1_000).toISOString() }) } });
    await page.clock.install();
    await youtube(page).getByRole("button", { name: "Connect YouTube" }).click();
    await youtube(page).getByText("Finish in your browser").waitFor();
    await page.clock.runFor(2_000);
    await youtube(page).getByRole("alert").getByText("That took too long. Start again.").waitFor();
  });

  it("a connection for another channel: live_channel with its id, then the linked line and the saved channels", async () => {
    const saved = [
      { channelId: OTHER, title: "Other Channel", handle: "@other", thumbnail: "https://yt3.example/other.jpg", subscribers: 1200 },
      { channelId: MINE, title: "Fixture Channel", handle: "@fixture", thumbnail: "http://insecure.example/x.jpg", subscribers: 12_345 },
    ];
    const { page, errors, pictures } = await open({
      api: { "GET /api/v1/integrations/youtube": link(OTHER, { saved }), "GET /api/v1/youtube/quota": quota("ok") },
      answers: { live_channel: channelAnswer(OTHER, "Other Channel") },
    });
    const card = youtube(page);
    await card.getByText("Connected: Other Channel").waitFor();
    // The live driver looks the channel up again once it follows it.
    expect((await argsOf(page, "live_channel"))[0]).toEqual({ input: OTHER });
    expect(new Set((await argsOf(page, "live_channel")).map((a) => a.input))).toEqual(new Set([OTHER]));
    expect(await card.locator(".yt-facts").innerText()).toBe("12,345 subscribers · not live right now · linked through your Halvetrix account");
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem("hx.ytlink") ?? "null"))).toEqual({ adopted: { userId: "u-1001", channelId: OTHER, connectedAt: "2026-12-01T10:00:00Z" } });
    // Pictures only over https; the current channel has no "Switch".
    expect(await card.locator(".yt-saved li").count()).toBe(2);
    expect(await card.locator(`[data-channel="${OTHER}"]`).getByRole("button", { name: "Switch" }).count()).toBe(0);
    expect(pictures.filter((p) => p.includes("example"))).toEqual(["https://yt3.example/other.jpg"]);
    // A picture that doesn't load gives way to the plain circle, as the http one does.
    await card.locator(`[data-channel="${OTHER}"] .yt-saved-pic`).waitFor();
    expect(await card.locator(".yt-saved img").count()).toBe(0);
    await card.getByText("Post in chat, run polls and rename streams as your channel, from the Dashboard.").waitFor();
    // The https picture's made-up host doesn't resolve; nothing else went wrong.
    expect(errors.filter((e) => !e.startsWith("Failed to load resource"))).toEqual([]);
  });

  it("after a failed switch the next refresh doesn't try again (for 10 s, on the store's clock)", async () => {
    const { page } = await open({ api: { "GET /api/v1/integrations/youtube": link(OTHER) }, answers: { live_channel: "Couldn't reach YouTube." } });
    await expect.poll(async () => (await argsOf(page, "live_channel")).length, { timeout: 20_000 }).toBe(1);
    const reads = await count(page, "GET /api/v1/integrations/youtube");
    await emit(page, "integrations://changed", "youtube");
    await expect.poll(() => count(page, "GET /api/v1/integrations/youtube"), { timeout: 20_000 }).toBeGreaterThan(reads);
    await youtube(page).getByText("Not connected", { exact: true }).waitFor();
    expect(await argsOf(page, "live_channel")).toHaveLength(1);
  });

  it("gone while adopted: the channel is dropped", async () => {
    const { page } = await open({
      api: { "GET /api/v1/integrations/youtube": [link(MINE), link(null)] },
      answers: { live_channel: channelAnswer(MINE, "Fixture Channel") },
    });
    await youtube(page).getByText("Connected: Fixture Channel").waitFor();
    await emit(page, "integrations://changed", "youtube");
    await youtube(page).getByText("Not connected", { exact: true }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem("hx.ytlink"))).toBeNull();
  });

  it("the handle form refuses \"@ab\" without a command, then looks up a good handle", async () => {
    const { page, errors } = await open({ answers: { live_channel: channelAnswer(MINE, "Fixture Channel") } });
    const card = youtube(page);
    await card.getByRole("button", { name: "Or type your @handle instead" }).click();
    const connect = card.getByRole("button", { name: "Connect", exact: true });
    expect(await connect.isDisabled()).toBe(true);
    await card.getByLabel("Your YouTube channel").fill("@ab");
    await connect.click();
    expect(await card.getByRole("alert").innerText()).toBe("That doesn't look like a YouTube channel. Use your @handle or the link to your channel page.");
    expect(await argsOf(page, "live_channel")).toEqual([]);
    await card.getByLabel("Your YouTube channel").fill(" @fixture ");
    await connect.click();
    await card.getByText("Connected: Fixture Channel").waitFor();
    expect((await argsOf(page, "live_channel"))[0]).toEqual({ input: "@fixture" });
    expect(errors).toEqual([]);
  });

  it("one-click linking off shows the handle form; the service offering no controls says read-only", async () => {
    const { page } = await open({ api: { "GET /api/v1/integrations/youtube": link(null, { configured: false }), "GET /api/v1/youtube/quota": quota("not_configured") } });
    const card = youtube(page);

    await card.getByText("Connecting with one click isn't switched on for this server yet, so type your channel's @handle below.").waitFor();
    await card.getByLabel("Your YouTube channel").waitFor();
    expect(await card.getByRole("button", { name: "Connect YouTube" }).count()).toBe(0);
    await card.getByText("Post in chat (it only reads)").waitFor();
  });

  it("developer mode shows only its note and the Settings button", async () => {
    const dev = await open({ storage: { "hx.dev": { state: { developerMode: true, links: [], recent: [] }, version: 2 } } });
    await youtube(dev.page).getByText("Developer mode is on. The Dashboard follows a stream you set by link, so your channel is not used.").waitFor();
    expect(await youtube(dev.page).getByRole("button").allInnerTexts()).toEqual(["Settings"]);
  });

  it("preview's sample stream is named \" (sample)\"", async () => {
    const sample = await open({ storage: { "hx.preview": { state: { enabled: true }, version: 1 } } });
    await sample.page.locator(".sidebar").getByRole("link", { name: "Dashboard", exact: true }).click();
    await sample.page.getByRole("button", { name: "Start sample stream" }).click();
    await sample.page.locator(".sidebar").getByRole("link", { name: "Connections", exact: true }).click();
    await youtube(sample.page).getByText(/^Connected: .+ \(sample\)$/).waitFor();
  });

  it("a stream followed by link is named \" (by link)\"", async () => {
    const state = { phase: "live", videoId: "Ab3-_xYz901", title: "By link", channelId: OTHER, channelName: "Linked Streamer", thumbnail: null, startedAt: Date.now(), scheduledAt: null, viewers: 3, peakViewers: 3, likes: 0, totalViews: 0, subscribersText: null, chat: "on", chatNote: null, updatedAt: Date.now(), history: [], error: null, diag: { requests: 0, lastError: null, chatIntervalMs: null, metadataIntervalMs: null, chatView: null } };
    const byLink = await open({ answers: { live_snapshot: { states: [state], messages: [] } } });

    await youtube(byLink.page).getByText("Connected: Linked Streamer (by link)").waitFor();
  });
});

describe("the connected services in Chromium", () => {
  const consents = { "hx.integrations.v1": { consents: { "now-playing": { spotify: { name: "Now Playing", scopes: ["user-modify-playback-state"], at: 1 } } } } };

  it("\"youtube\" refreshes the link only, \"spotify\" both", async () => {
    const { page } = await open();
    await until(page, "GET /api/v1/oauth/connections", 1);
    await until(page, "GET /api/v1/integrations/youtube", 1);
    const [yt, services] = [await count(page, "GET /api/v1/integrations/youtube"), await count(page, "GET /api/v1/oauth/connections")];
    await emit(page, "integrations://changed", "youtube");
    await until(page, "GET /api/v1/integrations/youtube", yt + 1);
    expect(await count(page, "GET /api/v1/oauth/connections")).toBe(services);
    await emit(page, "integrations://changed", "spotify");
    await until(page, "GET /api/v1/oauth/connections", services + 1);
    await until(page, "GET /api/v1/integrations/youtube", yt + 2);
  });

  it("a plugin's consent is the only scope asked; Cancel: cancelled; Take it back forgets it", async () => {
    const { page, errors } = await open({ storage: consents, api: { "POST /api/v1/oauth/spotify/start": { status: 200, body: { attemptId: "sp-1", url: `${ORIGIN}/connect/spotify`, expiresAt: Date.now() + 600_000 } } } });
    await page.clock.install();
    const row = page.locator('[data-row="spotify"]');
    await row.getByText("Now Playing").waitFor();
    await row.getByRole("button", { name: "Connect" }).click();
    await row.getByText("Finish in your browser").waitFor();
    expect((await apiCalls(page)).filter((c) => c.startsWith("POST"))).toEqual(['POST /api/v1/oauth/spotify/start {"scopes":["user-modify-playback-state"]}']);
    expect(await argsOf(page, OPEN_URL)).toEqual([{ url: `${ORIGIN}/connect/spotify` }]);
    await row.getByRole("button", { name: "Cancel" }).click();
    await page.clock.runFor(2_500);
    expect(await row.getByRole("alert").innerText()).toBe("Connecting Spotify was cancelled.");
    await row.getByRole("button", { name: "Take it back" }).click();
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem("hx.integrations.v1") ?? "null"))).toEqual({ consents: {} });
    expect(errors).toEqual([]);
  });

  it("a rate-limited start: Spotify asks to slow down, 3 s; a connected Google shows its account", async () => {
    const { page } = await open({ api: {
      "POST /api/v1/oauth/spotify/start": { status: 429, body: { error: { code: "rate_limited", message: "Slow down", details: { retryAfterSec: 2.2 } } } },
      "GET /api/v1/oauth/connections": { status: 200, body: { connections: [{ provider: "google", account: "robin@example.com", scopes: ["drive.file"] }] } },
    } });
    const row = page.locator('[data-row="spotify"]');
    await row.getByRole("button", { name: "Connect" }).click();
    expect(await row.getByRole("alert").innerText()).toBe("Spotify asks to slow down. Try again in 3 s.");
    expect(await page.locator('[data-row="google"] .conn-status').innerText()).toBe("Connected as robin@example.com");
  });

  it("Ko-fi sends \"  abc  \" as \"abc\", shows the webhook to copy; the token is never stored", async () => {
    const { page, errors } = await open({ api: { "PUT /api/v1/donations/kofi": { status: 200, body: { linked: true, webhookUrl: `${ORIGIN}/hooks/kofi/k1` } } } });
    const row = page.locator('[data-row="kofi"]');
    await row.getByRole("button", { name: "Link" }).click();
    await row.getByLabel("Ko-fi's verification token").fill("  abc  ");
    await row.getByRole("button", { name: "Save" }).click();
    await row.getByText("Linked: tips arrive within 20 seconds").waitFor();
    expect((await apiCalls(page)).filter((c) => c.startsWith("PUT"))).toEqual(['PUT /api/v1/donations/kofi {"verificationToken":"abc"}']);
    expect(await row.locator("code").innerText()).toBe(`${ORIGIN}/hooks/kofi/k1`);
    const stored = await page.evaluate(() => Object.keys(localStorage).map((k) => localStorage.getItem(k) ?? "").join(" "));
    expect(stored.includes("abc")).toBe(false);
    expect(errors).toEqual([]);
  });

  it("Discord: in a server with its channels; the bot missing; no bot on this server", async () => {
    const inServer = await open({ api: { "GET /api/v1/discord": { status: 200, body: { configured: true, guild: { id: "g", name: "Robin's Den" }, channels: [{ id: "c", name: "general" }, { id: "d", name: "clips" }], missing: false } } } });
    const row = inServer.page.locator('[data-row="discord"]');
    await row.getByText("In Robin's Den").waitFor();
    await row.getByText("It can post in #general, #clips").waitFor();
    const missing = await open({ api: { "GET /api/v1/discord": { status: 200, body: { configured: true, guild: { id: "g", name: "Robin's Den" }, channels: [], missing: true } } } });
    await missing.page.locator('[data-row="discord"]').getByText("The bot isn't in Robin's Den any more. Add it again.").waitFor();
    await missing.page.locator('[data-row="discord"]').getByRole("button", { name: "Add to a server" }).waitFor();
    const none = await open({ api: { "GET /api/v1/discord": { status: 200, body: { configured: false } } } });
    await none.page.locator('[data-row="discord"]').getByText("Not available on this server yet.").waitFor();
    expect(await none.page.locator('[data-row="discord"]').getByRole("button").count()).toBe(0);
  });

  it("the core's tip sources are absent until it offers them; offered, a token links one", async () => {
    const absent = await open({ answers: { donations_info: "Command donations_info not found" } });
    await absent.page.locator('[data-row="kofi"]').waitFor();
    expect(await absent.page.locator('[data-row="streamlabs"]').count()).toBe(0);
    const list = (status: string) => [{ source: "streamlabs", linked: status !== "off", status, error: null }, { source: "streamelements", linked: false, status: "off", error: null }];
    const offered = await open({ answers: { donations_info: list("off"), donations_connect: list("connected") } });
    const row = offered.page.locator('[data-row="streamlabs"]');
    await row.getByText("Not linked").waitFor();
    await row.getByLabel("Streamlabs' socket API token").fill(" tok ");
    await row.getByRole("button", { name: "Save" }).click();
    await row.getByText("Linked: tips arrive as they happen").waitFor();
    expect(await argsOf(offered.page, "donations_connect")).toEqual([{ source: "streamlabs", token: "tok" }]);
    await emit(offered.page, "donations://changed", [{ source: "streamlabs", linked: true, status: "error", error: null }]);
    await row.getByText("Not working").waitFor();
  });

  it("the planned list, the account button and the tour's anchors", async () => {
    const { page } = await open();
    expect(await page.locator(".conn-planned strong").allInnerTexts()).toEqual(["Stream Deck", "Dual-PC mode", "Chat polls and viewer counts"]);
    await page.getByRole("button", { name: "Open your account" }).click();
    expect(await argsOf(page, OPEN_URL)).toEqual([{ url: `${ORIGIN}/account` }]);
    expect(await page.locator("[data-tour=connect-cards] [data-tour=connect-youtube]").count()).toBe(1);
    expect(await page.locator("[data-tour=connect-obs]").count()).toBe(1);
  });
});

describe("the Connections page looks right", () => {
  it("names without spaces wrap inside their rows, as markup shown as text", async () => {
    const long = "<b>Evil</b>" + "W".repeat(100);
    const { page } = await open({
      size: [1100, 700],
      api: { "GET /api/v1/integrations/youtube": link(MINE, { saved: [{ channelId: OTHER, title: long, handle: "@" + "h".repeat(120), thumbnail: null, subscribers: 5 }] }) },
      answers: { live_channel: { channel: { id: MINE, name: long, subscribers: 5 }, streams: [] } },
    });
    const card = youtube(page);
    await card.locator('[data-channel="' + OTHER + '"]').waitFor();
    const box = async (css: string) => (await card.locator(css).first().boundingBox())!;
    const [whole, status, words, sw] = [await box(":scope"), await box("header .conn-status"), await box(".yt-saved-words"), await box('[data-channel] button')];
    expect(status.x + status.width).toBeLessThanOrEqual(whole.x + whole.width);
    expect(words.x + words.width).toBeLessThanOrEqual(sw.x);
    expect((await box("header .tone")).width).toBeGreaterThan(4);
    expect(await card.locator(".conn-status").innerText()).toBe("Connected: " + long);
    expect(await page.locator("b").count()).toBe(0);
  });

  const shots = process.env.HX_SHOTS;
  it.runIf(shots)("at 1360×840 and 1100×700, light and dark", async () => {
    for (const theme of ["light", "dark"]) {
      for (const size of [[1360, 840], [1100, 700]] as [number, number][]) {
        const { page } = await open({
          raw: { "hx.theme": theme },
          size,
          storage: { "hx.integrations.v1": { consents: { "now-playing": { spotify: { name: "Now Playing", scopes: ["user-modify-playback-state"], at: 1 } } } } },
          api: { "GET /api/v1/integrations/youtube": link(MINE, { saved: [{ channelId: MINE, title: "Fixture Channel", handle: "@fixture", thumbnail: null, subscribers: 12_345 }] }), "GET /api/v1/youtube/quota": quota("ok"),
            "GET /api/v1/discord": { status: 200, body: { configured: true, guild: { name: "Robin's Den" }, channels: [{ name: "general" }], missing: false } } },
          answers: { live_channel: channelAnswer(MINE, "Fixture Channel") },
        });
        await youtube(page).getByText("Connected: Fixture Channel").waitFor();
        await page.screenshot({ path: `${shots}/connections-${theme}-${size[0]}.png` });
        await page.screenshot({ path: `${shots}/connections-${theme}-${size[0]}-full.png`, fullPage: true });
      }
    }
  });
});
