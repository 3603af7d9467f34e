// The Home screen in Chromium against a stand-in of the shell: commands answer from a table (a
// string answers as a failure), the maker's service answers api_request by "METHOD path", events
// come in through __HX__.dispatch, and the page's clock is Playwright's where the hour or the
// beat matters. HX_HOME_SHOTS=<folder> keeps the screenshots of both sizes and themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connected, disconnected } from "../obs/states";
import { SIGNED_IN_ANSWERS, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

type World = { answers: Record<string, unknown>; service: Record<string, unknown>; storage: Record<string, string>; theme: string; hold: string[] };

// Runs inside the page before its scripts.
function homeWorld(arg: Record<string, unknown>): void {
  const w = arg as unknown as World;
  localStorage.clear();
  localStorage.setItem("hx.theme", w.theme);
  for (const [k, v] of Object.entries(w.storage)) localStorage.setItem(k, v);
  const calls: { command: string; body: Record<string, unknown> }[] = [];
  const held: (() => void)[] = [];
  let inFlight = 0;
  let most = 0;
  const hold = new Set(w.hold);
  Object.assign(window, {
    __calls: calls, __HX__: { invokeKey: "launch-key", label: "main" }, __most: () => most,
    __release: () => held.splice(0).forEach((r) => r()),
    __hidden: (hidden: boolean) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
      document.dispatchEvent(new Event("visibilitychange"));
    },
  });
  const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.startsWith("ipc://")) return realFetch(input, init);
    const command = decodeURIComponent(url.slice("ipc://localhost/".length));
    const body = (typeof init?.body === "string" && init.body !== "" ? JSON.parse(init.body) : {}) as Record<string, unknown>;
    calls.push({ command, body });
    if (command === "api_request") {
      const req = body.req as { method: string; path: string };
      const reply = w.service[`${req.method} ${req.path}`];
      if (reply === undefined) return json({ status: 404, body: { error: { code: "not_found", message: "Not here." } } });
      if (typeof reply === "string") return json(reply, 400);
      return json({ status: 200, body: reply });
    }
    const counted = command === "obs_screenshot";
    if (counted) most = Math.max(most, ++inFlight);
    try {
      if (hold.has(command)) await new Promise<void>((done) => held.push(done));
      const answer = command in w.answers ? w.answers[command] : null;
      // A picture is the one answer that is text; any other text answers as a failure.
      return json(answer, typeof answer === "string" && command !== "obs_screenshot" ? 400 : 200);
    } finally {
      if (counted) inFlight--;
    }
  };
}

const PICTURE = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const ITEM = { id: "neon", slug: "neon-frame", name: "Neon Frame", itemKind: "overlay", category: "frames" };
const CATALOG = [1, 2, 3, 4, 5].map((i) => ({ id: `t${i}`, slug: `template-${i}`, name: `Template ${i}`, itemKind: "overlay", author: "Halvetrix" }));
const SERVICE = {
  "GET /api/v1/inventory?limit=1": { items: [] },
  "GET /api/v1/inventory?limit=100": { items: [] },
  "GET /api/v1/catalog/overlays?limit=4": { items: CATALOG.slice(0, 4) },
};
const ANSWERS = { ...SIGNED_IN_ANSWERS, live_snapshot: { states: [], messages: [] }, chat_popout_is_open: false, data_read_all: {}, obs_state: disconnected(), obs_screenshot: PICTURE };
const CHANNEL = JSON.stringify({ state: { channel: { id: "UC1", name: "Robin Plays", subscribers: 12_345, avatar: null }, feedEvents: true }, version: 1 });
const TESTED = JSON.stringify({ state: { testAlertSent: true }, version: 0 });
const NOW = Date.now();
const superChat = (id: string, name: string, value: number, ago: number) => ({ id, ts: NOW - ago, type: "superchat", user: { id: name, name, roles: [] }, amount: { value, currency: "USD" }, text: "gg", simulated: false });

async function open(world: Partial<World> = {}, size = { width: 1360, height: 840 }) {
  const arg: World = { answers: ANSWERS, service: SERVICE, storage: {}, theme: "light", hold: [], ...world };
  const opened = await pages.open("/", homeWorld, arg as unknown as Record<string, unknown>);
  await opened.page.setViewportSize(size);
  await opened.page.getByRole("region", { name: "Welcome" }).waitFor();
  return opened;
}
const hero = (page: Page) => page.getByRole("region", { name: "Welcome" });
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);
const liveState = (videoId: string, over: Record<string, unknown> = {}) => ({
  phase: "live", videoId, title: "Tonight", channelId: "UC1", channelName: "Robin Plays", thumbnail: null, startedAt: Date.now() - 600_000, scheduledAt: null,
  viewers: 42, peakViewers: 50, likes: 3, totalViews: null, subscribersText: null, chat: "on", chatNote: null, updatedAt: Date.now(), history: [], error: null,
  diag: { requests: 1, lastError: null, chatIntervalMs: 2000, metadataIntervalMs: 5000, chatView: null }, ...over,
});
const screenshots = (page: Page) => page.evaluate(() => (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === "obs_screenshot").length);

describe("Home in Chromium", () => {
  it("with nothing set up welcomes the streamer, names four steps and points at YouTube first", async () => {
    const { page, errors } = await open();
    expect(await hero(page).locator("h1").innerText()).toBe("Welcome to Halvetrix, Robin");
    expect(await hero(page).locator(".hero-line").innerText()).toBe("4 quick steps and you're ready to go live.");
    expect(await hero(page).locator("a.btn.primary").innerText()).toBe("Connect YouTube");
    expect(await hero(page).locator("[data-step]").allInnerTexts()).toEqual(["Connect YouTube", "Connect OBS", "Add an overlay", "Send a test alert"]);
    expect(await hero(page).innerText()).toContain("0 of 4 done");
    expect(await page.locator(".ready-title").innerText()).toBe("Setup needed");
    expect(await page.locator(".ready-detail").innerText()).toBe("Connect OBS and YouTube");
    expect(await page.locator(".yt-status").innerText()).toBe("Not watching a stream");
    await page.getByText("Your first stream shows up here").waitFor();
    await page.getByText("Nothing yet. When viewers Super Chat, join or subscribe, it shows up here.").waitFor();
    await page.locator(".home-fresh .market-card").first().waitFor();
    expect(await page.locator(".home-fresh .market-name").allInnerTexts()).toEqual(["Template 1", "Template 2", "Template 3", "Template 4"]);
    expect(await page.locator("[data-tile='Your setup'] .tile-value").innerText()).toBe("0 overlays");
    expect(errors).toEqual([]);
  });

  it("with three steps done has one left; a failed inventory leaves its step undone and the count –", async () => {
    const { page } = await open({ storage: { "hx.live": CHANNEL, "hx.onboarding": TESTED }, service: { ...SERVICE, "GET /api/v1/inventory?limit=1": { items: [ITEM] } } });
    await hero(page).getByText("One quick step and you're ready to go live.").waitFor();
    expect(await hero(page).locator("h1").innerText()).toMatch(/^Good (morning|afternoon|evening), Robin$/);
    expect(await hero(page).locator("a.btn.primary").innerText()).toBe("Connect OBS");
    expect(await hero(page).locator("[data-step]").allInnerTexts()).toEqual(["Connect OBS"]);
    expect(await page.locator("[data-tile=Subscribers] .tile-value").innerText()).toBe("12.3K");
    const failed = await open({ storage: { "hx.live": CHANNEL, "hx.onboarding": TESTED }, service: { ...SERVICE, "GET /api/v1/inventory?limit=1": "offline", "GET /api/v1/inventory?limit=100": "offline" } });
    await hero(failed.page).getByText("2 quick steps and you're ready to go live.").waitFor();
    expect(await hero(failed.page).locator("[data-step]").allInnerTexts()).toEqual(["Connect OBS", "Add an overlay"]);
    await failed.page.locator("[data-tile='Your setup'] .tile-value").getByText("–").waitFor();
  });

  it("with OBS and YouTube but no overlay opens the Dashboard; the sidebar is ready and reads the stream", async () => {
    const { page, errors } = await open({ answers: { ...ANSWERS, obs_state: connected() }, storage: { "hx.live": CHANNEL } });
    await emit(page, "live://state", liveState("vid00000001", { phase: "upcoming" }));
    await page.locator(".ready-title").getByText("Ready to stream").waitFor();
    expect(await page.locator(".ready-detail").innerText()).toBe("OBS and YouTube connected");
    expect(await hero(page).locator("a.btn.primary").innerText()).toBe("Open the Dashboard");
    expect(await hero(page).locator(".hero-line").innerText()).toBe("Everything's connected. Ready when you are.");
    await emit(page, "live://state", liveState("vid00000001"));
    await page.locator(".yt-status").getByText(/^Reading the live stream · updated /).waitFor();
    await hero(page).locator(".hero-line").getByText(/^Live for 10:0\d · 42 watching\. Have a great one!$/).waitFor();
    expect(await hero(page).locator("a.btn.primary").innerText()).toBe("Go to the Dashboard");
    // What OBS shows: its scene and figures, and its picture.
    const obs = page.getByRole("region", { name: "What OBS shows" });
    expect(await obs.locator(".section-head p").innerText()).toBe("Scene · 30 fps · 0.0% frames dropped");
    expect(await obs.locator(".badge").innerText()).toBe("Running smoothly");
    await obs.getByRole("img", { name: "What OBS shows now: Scene" }).waitFor();
    expect([await obs.locator(".obs-badge").innerText(), await obs.locator(".obs-strip").innerText()]).toEqual(["Not streaming", "30 FPS"]);
    expect(errors).toEqual([]);
  });

  it("with only the plugin test stream says so in the status bar", async () => {
    const { page } = await open();
    await emit(page, "live://state", liveState("simulator", { channelId: null }));
    await page.locator(".yt-status").getByText("Plugin test stream open (made-up chat)").waitFor();
    expect(await page.locator(".ready-detail").innerText()).toBe("Connect OBS and YouTube");
  });

  it("counts one supporter's three Super Chats as one person and lists the newest activity with its replay", async () => {
    const events = [superChat("a", "Ana", 5, 60_000), superChat("b", "Ana", 2, 120_000), superChat("c", "Ana", 3, 180_000)];
    const { page } = await open({ storage: { "hx.events.v1": JSON.stringify({ state: { events }, version: 1 }), "hx.money": JSON.stringify({ state: { currency: "USD", youtubeShare: 30, rates: null }, version: 1 }) } });
    const tile = page.locator("[data-tile='Support this week']");
    expect(await tile.locator(".tile-value").innerText()).toBe("1 person");
    expect(await tile.locator(".tile-line").innerText()).toBe("$10.00 in Super Chats");
    expect(await tile.locator(".round").allInnerTexts()).toEqual(["A"]);
    const rows = page.getByRole("region", { name: "Recent activity" }).locator(".activity-row");
    expect(await rows.count()).toBe(3);
    expect(await rows.first().innerText()).toMatch(/^Ana · Super Chat\n\$5\.00 · gg · \d+m/);
    await rows.first().getByRole("button", { name: "Replay alert" }).click();
    await page.getByText("Replayed on your alert box").waitFor();
    // The replay is for widgets only: it neither joins the list nor counts.
    expect(await rows.count()).toBe(3);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("hx.events.v1") ?? "null").state.events.length);
    expect(stored).toBe(3);
  });

  it("shows the sample streams in preview mode, opens a stream's detail and compares two", async () => {
    const { page, errors } = await open({ storage: { "hx.preview": JSON.stringify({ state: { enabled: true }, version: 0 }) } });
    const streams = page.getByRole("region", { name: "Your streams" });
    await streams.locator(".badge").getByText("Sample").waitFor();
    expect(await hero(page).locator("button", { hasText: "Sample live" }).getAttribute("title")).toBe("Preview mode only: this does not start a real broadcast");
    expect(await page.locator(".ready-title").innerText()).toBe("Ready to stream");
    await streams.locator(".bar").last().click();
    const detail = page.getByRole("dialog");
    await detail.getByText(/ · sample$/).waitFor();
    await detail.getByRole("button", { name: "Compare with another" }).click();
    await page.getByRole("dialog", { name: "Compare streams" }).getByText("Two of your streams side by side, and when your streams do best (sample streams).").waitFor();
    expect(await page.locator(".compare-table tbody th").allInnerTexts()).toEqual(["Length", "Peak viewers", "Average viewers", "Likes", "People in chat", "Chat per minute", "Chat messages", "Super Chats", "New members", "Gifted memberships"]);
    await page.getByRole("tab", { name: "Best times" }).click();
    await page.getByText(/^Your streams do best on /).waitFor();
    expect(errors).toEqual([]);
  });

  it("closes a stream's detail and Compare with Escape wherever the focus is", async () => {
    const { page, errors } = await open({ storage: { "hx.preview": JSON.stringify({ state: { enabled: true }, version: 0 }) } });
    const streams = page.getByRole("region", { name: "Your streams" });
    const blur = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await streams.locator(".bar").last().click();
    await page.getByRole("dialog").waitFor();
    // The focus stays on the bar that opened it, outside the dialog.
    expect(await page.evaluate(() => document.activeElement?.closest("[role=dialog]") ?? null)).toBeNull();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    await streams.getByRole("button", { name: "Compare" }).click();
    await page.getByRole("dialog", { name: "Compare streams" }).waitFor();
    await blur();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    expect(errors).toEqual([]);
  });
});

// The clock belongs to the browser context and stays once moved, so these run in one of their own.
describe("Home on the page's clock", () => {
  let own: Pages;
  beforeAll(async () => {
    own = await startPages();
  });
  afterAll(async () => {
    await own?.close();
  });
  const openOwn = async (world: Partial<World> = {}) => {
    const arg: World = { answers: ANSWERS, service: SERVICE, storage: {}, theme: "light", hold: [], ...world };
    const opened = await own.open("/", homeWorld, arg as unknown as Record<string, unknown>);
    await opened.page.getByRole("region", { name: "Welcome" }).waitFor();
    return opened;
  };

  it("greets by the hour: 04:59 evening, 05:00 morning, 17:59 afternoon", async () => {
    const { page } = await openOwn({ storage: { "hx.onboarding": TESTED } });
    for (const [h, m, text] of [[4, 59, "Good evening, Robin"], [5, 0, "Good morning, Robin"], [17, 59, "Good afternoon, Robin"]] as const) {
      const at = await page.evaluate(([hh, mm]) => new Date(2026, 11, 17, hh, mm, 10).getTime(), [h, m]);
      await page.clock.setFixedTime(at);
      await hero(page).locator("h1").getByText(text, { exact: true }).waitFor();
    }
  });

  it("asks OBS for a picture every 2 s, never two at a time, and not while hidden", async () => {
    const { page } = await openOwn({ answers: { ...ANSWERS, obs_state: connected() }, hold: ["obs_screenshot"] });
    await page.clock.install();
    await page.getByRole("region", { name: "What OBS shows" }).getByRole("status", { name: "Getting a picture from OBS" }).waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls.some((c) => c.command === "obs_screenshot"));
    const first = await screenshots(page);
    await page.clock.runFor(6000);
    expect(await screenshots(page)).toBe(first);
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
    await page.getByRole("img", { name: "What OBS shows now: Scene" }).waitFor();
    await page.clock.runFor(2000);
    await page.waitForFunction((n) => (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === "obs_screenshot").length > n, first);
    expect(await page.evaluate(() => (window as unknown as { __most: () => number }).__most())).toBe(1);
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
    await page.evaluate(() => (window as unknown as { __hidden: (h: boolean) => void }).__hidden(true));
    const hidden = await screenshots(page);
    await page.clock.runFor(8000);
    expect(await screenshots(page)).toBe(hidden);
    await page.evaluate(() => (window as unknown as { __hidden: (h: boolean) => void }).__hidden(false));
    // Shown again, a turn asks: the first after showing, or the next if the released picture was
    // still settling then (a turn never overlaps the one before).
    const asked = (n: number) => (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === "obs_screenshot").length > n;
    for (let turn = 0; turn < 10; turn++) {
      await page.clock.runFor(2000);
      // A turn's request comes a moment after it; a second look only moves the clock once more.
      if (await page.waitForFunction(asked, hidden, { timeout: 2000 }).then(() => true, () => false)) break;
    }
    expect(await screenshots(page)).toBe(hidden + 1);
  });

});

const SHOTS = process.env.HX_HOME_SHOTS;
describe("Home's layout", () => {
  for (const size of [{ width: 1360, height: 840 }, { width: 1100, height: 700 }])
    for (const theme of ["light", "dark"])
      it(`fits ${size.width} × ${size.height} in ${theme}`, async () => {
        const events = [superChat("a", "Ana", 5, 60_000), superChat("b", "Bo", 2, 3_600_000)];
        const { page, errors } = await open({
          theme, answers: { ...ANSWERS, obs_state: connected() },
          storage: { "hx.live": CHANNEL, "hx.preview": JSON.stringify({ state: { enabled: true }, version: 0 }), "hx.events.v1": JSON.stringify({ state: { events }, version: 1 }) },
        }, size);
            await page.getByRole("img", { name: "What OBS shows now: Scene" }).waitFor();
        await page.locator(".home-fresh .market-card").first().waitFor();
        const overflow = await page.evaluate(() => document.querySelector(".home")!.scrollWidth - document.querySelector(".home")!.clientWidth);
        expect(overflow).toBeLessThanOrEqual(0);
        // The average's label stays readable above the bars and their peak marks.
        const label = page.locator(".home .avg-line span");
        await label.scrollIntoViewIfNeeded();
        expect(await label.evaluate((el) => {
          const r = el.getBoundingClientRect();
          return [[0.25, 0.5], [0.5, 0.5], [0.75, 0.5]].every(([x, y]) => el.contains(document.elementFromPoint(r.left + r.width * x, r.top + r.height * y)));
        })).toBe(true);
        if (SHOTS) {
          mkdirSync(SHOTS, { recursive: true });
          await page.screenshot({ path: join(SHOTS, `home-${size.width}x${size.height}-${theme}.png`), fullPage: true });
          // The rest of the screen, scrolled to its end.
          await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
          await page.screenshot({ path: join(SHOTS, `home-${size.width}x${size.height}-${theme}-end.png`) });
        }
        expect(errors).toEqual([]);
      });
});
