// The Settings page, built and run in Chromium against a stand-in of the shell: commands answer
// from a table (a string answers as a failure), the maker's service answers api_request by
// "METHOD path", the time zone and languages are the test's, and the page's timers run on
// Playwright's clock where a delay is what is checked. Every tab at the window's smallest size
// and a common one, in both themes; HX_SETTINGS_SHOTS=<folder> keeps the screenshots.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FRAME_READS, SIGNED_IN_ANSWERS, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

type Reply = { status: number; body: unknown } | "offline";
type World = {
  answers: Record<string, unknown>;
  service: Record<string, Reply>;
  storage: Record<string, string>;
  theme: "light" | "dark";
  // null: no time zone the tables know; languages stand for navigator.languages, then the number locale.
  zone: string | null;
  languages: string[];
  numberLocale: string;
  // Commands whose answer waits for window.__release(command).
  hold: string[];
};

// Runs inside the page before its scripts, at every load of the tab (a reload too).
function settingsWorld(arg: Record<string, unknown>): void {
  const w = arg as unknown as World;
  if (sessionStorage.getItem("seeded") === null) {
    localStorage.clear();
    localStorage.setItem("hx.theme", w.theme);
    for (const [k, v] of Object.entries(w.storage)) localStorage.setItem(k, v);
    sessionStorage.setItem("seeded", "1");
  }
  sessionStorage.setItem("loads", String(Number(sessionStorage.getItem("loads") ?? "0") + 1));
  const zone = w.zone ?? "Etc/Unknown";
  const dtf = Intl.DateTimeFormat.prototype.resolvedOptions;
  Intl.DateTimeFormat.prototype.resolvedOptions = function () {
    return { ...dtf.call(this), timeZone: zone };
  };
  const nf = Intl.NumberFormat.prototype.resolvedOptions;
  Intl.NumberFormat.prototype.resolvedOptions = function () {
    return { ...nf.call(this), locale: w.numberLocale };
  };
  Object.defineProperty(navigator, "languages", { get: () => w.languages });
  const calls: { command: string; body: Record<string, unknown> }[] = [];
  const asked: string[] = [];
  const held = new Map<string, (() => void)[]>();
  // The most app_stats calls in flight at once.
  let inFlight = 0;
  let most = 0;
  const hold = new Set(w.hold);
  Object.assign(window, {
    __calls: calls, __asked: asked, __answers: w.answers, __HX__: { invokeKey: "launch-key", label: "main" },
    __release: (c: string) => held.get(c)?.splice(0).forEach((r) => r()),
    __unhold: (c: string) => {
      hold.delete(c);
      held.get(c)?.splice(0).forEach((r) => r());
    },
    __most: () => most,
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
      const key = `${req.method} ${req.path}`;
      asked.push(key);
      const reply = w.service[key] ?? { status: 404, body: { error: { code: "not_found", message: "Not here." } } };
      if (reply === "offline") return json("Can't reach Halvetrix right now.", 400);
      return json(reply);
    }
    const counted = command === "app_stats";
    if (counted) most = Math.max(most, ++inFlight);
    try {
      if (hold.has(command)) await new Promise<void>((done) => held.set(command, [...(held.get(command) ?? []), done]));
      const answers = (window as unknown as { __answers: Record<string, unknown> }).__answers;
      const answer = command in answers ? answers[command] : null;
      return json(answer, typeof answer === "string" ? 400 : 200);
    } finally {
      if (counted) inFlight--;
    }
  };
}

const OVERVIEW = {
  folder: "/home/robin/.local/share/halvetrix",
  total: 5_400_000,
  parts: [
    { id: "data", files: 12, bytes: 40_000 }, { id: "plugin-data", files: 1, bytes: 900 }, { id: "sounds", files: 3, bytes: 5_000_000 },
    { id: "overlay-media", files: 0, bytes: 0 }, { id: "plugins", files: 8, bytes: 30_000 }, { id: "obs-scenes", files: 0, bytes: 0 },
    { id: "backups", files: 2, bytes: 300_000 }, { id: "future-folder", files: 4, bytes: 1000 }, { id: "settings", files: 3, bytes: 2_000 },
  ],
};
const BACKUPS = [
  { name: "manual-1765960000000", at: Date.UTC(2026, 11, 17, 9, 30), bytes: 150_000, auto: false },
  { name: "auto-1765900000000", at: Date.UTC(2026, 11, 16, 17, 0), bytes: 150_000, auto: true },
];
const STATS = {
  pid: 4242, uptimeSec: 3725, cores: 8, cpuPercent: 9.5, threads: null,
  memory: { appBytes: 180_000_000, windowsBytes: 420_000_000, otherBytes: 60_000_000, totalBytes: 660_000_000, systemTotalBytes: 16_000_000_000, systemUsedBytes: 8_000_000_000 },
  processes: [
    { pid: 4300, name: "WebKitWebProcess", kind: "window", memoryBytes: 420_000_000, cpuPercent: 6.2 },
    { pid: 4242, name: "halvetrix", kind: "app", memoryBytes: 180_000_000, cpuPercent: 3.3 },
    { pid: 4301, name: "WebKitNetworkProcess", kind: "other", memoryBytes: 60_000_000, cpuPercent: 0 },
  ],
  gpu: { available: false, name: null, utilizationPercent: null, dedicatedBytes: null, sharedBytes: null, totalDedicatedBytes: null, note: "Graphics use isn't shown on this system." },
  network: { sentBytes: 120_000, receivedBytes: 3_400_000, sentPerSec: 512, receivedPerSec: 4096.5, requests: 12345, obsSentBytes: 2000, obsReceivedBytes: 90_000 },
  plugins: [{ id: "hydrate", name: "Hydrate", running: true, memoryBytes: 2_400_000 }, { id: "tunes", name: "Song requests", running: false, memoryBytes: 0 }],
  streams: 1, youtubeRequests: 88, at: Date.UTC(2026, 11, 17, 11, 0),
};
const LATEST = "GET /api/v1/fx/latest?base=USD";
const OLDER = "GET /api/v1/rates";
const HISTORY_INR = "GET /api/v1/fx/history?base=USD&symbols=INR&days=30";
const ANSWERS = {
  ...SIGNED_IN_ANSWERS,
  live_snapshot: { states: [], messages: [] }, chat_popout_is_open: false, data_read_all: {},
  capture_hidden_get: "Hiding windows from capture isn't possible on Linux.",
  data_overview: OVERVIEW, data_backups: BACKUPS, data_backup: { name: "manual-1", at: 1, bytes: 150_000, auto: false },
  data_clear: null, data_restore: { "hx.money": JSON.stringify({ state: { currency: "EUR", youtubeShare: 20, rates: null }, version: 1 }), "other.key": "x" },
  plugin_reload_all: null, cache_info: { bytes: 12_000_000, files: 40, pending: false, gpuSupported: false, gpuNow: true },
  cache_clear_now: null, cache_clear: null, app_stats: STATS,
};

async function open(path: string, world: Partial<World> = {}, size = { width: 1360, height: 840 }) {
  const arg: World = {
    answers: ANSWERS, service: {}, storage: {}, theme: "light", zone: "Asia/Calcutta", languages: ["en-US"], numberLocale: "en-US", hold: [], ...world,
  };
  if (clockInstalled) await pages.context.clock.resume();
  const opened = await pages.open(path, settingsWorld, arg as unknown as Record<string, unknown>);
  await opened.page.setViewportSize(size);
  await opened.page.locator("[data-screen=settings]").waitFor();
  return opened;
}
// The page's timers from here on run only as the test moves the clock. The clock belongs to the
// browser context, so once installed it stays, and later tabs start with it running again (open).
let clockInstalled = false;
async function stopClock(page: Page) {
  if (!clockInstalled) await page.clock.install();
  clockInstalled = true;
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}
// The page reloads once the clock has moved `ms`, not a millisecond sooner.
async function reloadsAfter(page: Page, ms: number) {
  const before = await loads(page);
  await page.clock.runFor(ms - 1);
  expect(await loads(page)).toBe(before);
  const reloaded = page.waitForEvent("load");
  await page.clock.runFor(1);
  await reloaded;
  expect(await loads(page)).toBe(before + 1);
}
type Call = { command: string; body: Record<string, unknown> };
const callsOf = (page: Page) => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls);
const commands = async (page: Page, name: string) => (await callsOf(page)).filter((c) => c.command === name);
const asked = async (page: Page) => (await page.evaluate(() => (window as unknown as { __asked: string[] }).__asked)).filter((k) => !FRAME_READS.has(k));
const loads = (page: Page): Promise<number> => page.evaluate(() => Number(sessionStorage.getItem("loads")));
const tab = (page: Page, id: string) => page.locator(`[role=tab][data-tab=${id}]`).click();
const selected = (page: Page) => page.locator("[role=tab][aria-selected=true]").innerText();
const setAnswer = (page: Page, command: string, answer: unknown) =>
  page.evaluate(([c, a]) => { (window as unknown as { __answers: Record<string, unknown> }).__answers[c as string] = a; }, [command, answer] as const);

describe("the Settings page's tabs", () => {
  it("follows the fragment: none or an unknown one is Account, #data is On this PC; choosing a tab replaces it", async () => {
    for (const [path, want] of [["/settings/", "Account"], ["/settings/#nope", "Account"], ["/settings/#ai", "Account"], ["/settings/#data", "On this PC"], ["/settings/#stats", "App stats"]]) {
      const { page, errors } = await open(path);
      expect([path, await selected(page)]).toEqual([path, want]);
      expect(errors).toEqual([]);
    }
    const { page } = await open("/settings/#nope");
    expect(await page.locator("[data-tour=settings-tabs] [role=tab]").allInnerTexts()).toEqual(
      ["Account", "Appearance", "Currency", "On this PC", "App stats", "Preview & device", "Developer", "About"]);
    expect(await page.locator("[data-box=account] strong").innerText()).toBe("Robin Vale");
    expect(await page.locator(".set-avatar").innerText()).toBe("RO");
    const before = await page.evaluate(() => history.length);
    await tab(page, "about");
    expect([await page.evaluate(() => location.hash), await page.evaluate(() => history.length)]).toEqual(["#about", before]);
    await page.evaluate(() => { location.hash = "#developer"; });
    await page.getByRole("switch", { name: "Developer mode" }).waitFor();
    expect(await selected(page)).toBe("Developer");
  }, 240_000);

  it("asks before signing out, then calls auth_logout", async () => {
    const { page } = await open("/settings/", { answers: { ...ANSWERS, auth_logout: { status: "signed_out" } } });
    await page.getByRole("button", { name: "Sign out" }).click();
    const dialog = page.getByRole("dialog", { name: "Sign out of Halvetrix?" });
    await dialog.getByText("You can sign back in any time. Your overlays are kept on your account.").waitFor();
    expect(await commands(page, "auth_logout")).toEqual([]);
    await dialog.getByRole("button", { name: "Sign out" }).click();
    await page.getByText("Welcome to Halvetrix").waitFor();
    expect((await commands(page, "auth_logout")).length).toBe(1);
  });

  it("keeps screen sharing off when the capture query fails; the About tab's two links stand alone", async () => {
    const { page } = await open("/settings/#appearance");
    const sw = page.getByRole("switch", { name: "Hide Halvetrix from screen sharing and recordings" });
    await page.getByText("Not available on this computer.").waitFor();
    expect([await sw.isDisabled(), await sw.isChecked()]).toEqual([true, false]);
    await page.getByRole("radio", { name: /^Dark/ }).click();
    expect(await page.evaluate(() => [localStorage.getItem("hx.theme"), document.documentElement.dataset.theme])).toEqual(["dark", "dark"]);
    expect(await page.getByRole("radio", { name: /^Dark/ }).innerText()).toContain("Selected");
    await tab(page, "about");
    expect(await page.getByRole("button", { name: "YouTube Terms of Service" }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Google Privacy Policy" }).count()).toBe(1);
    expect(await page.locator("[data-box=about] .set-row-line").allInnerTexts()).toEqual(["Halvetrix 0.1.6", "Halvetrix is in early access. Things will change, and your feedback shapes what comes next."]);
  });

  it("Reset sets testAlertSent back to false and keeps the rest of the onboarding record", async () => {
    const { page } = await open("/settings/#preview", { storage: { "hx.onboarding": JSON.stringify({ state: { testAlertSent: true, seen: 3 }, version: 0 }) } });
    expect(await page.locator("[data-box=computer] .set-row-line").first().innerText()).toBe("https://halvetrix.app");
    await page.getByRole("button", { name: "Reset" }).click();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("hx.onboarding"))) ?? "null")).toEqual({ state: { testAlertSent: false, seen: 3 }, version: 0 });
  });
});

describe("the Currency tab", () => {
  it("reads a stored share of 75 as 30 and finds the region from the time zone, then the languages", async () => {
    const table: [Partial<World>, string, string][] = [
      [{ zone: "Asia/Calcutta" }, "Your region: India, from this computer's time zone.", "Use my region (INR)"],
      [{ zone: null, languages: ["pt-BR", "en-US"] }, "Your region: Brazil, from this computer's language settings.", "Use my region (BRL)"],
      [{ zone: null, languages: ["en"], numberLocale: "en" }, "This computer doesn't say where it is, so Halvetrix uses rupees.", "Use my region (INR)"],
    ];
    for (const [world, region, picker] of table) {
      const { page, errors } = await open("/settings/#currency", { ...world, storage: { "hx.money": JSON.stringify({ state: { currency: null, youtubeShare: 75, rates: null }, version: 1 }) } });
      expect([await page.locator("[data-region]").innerText(), await page.getByRole("button", { name: "Currency for totals and earnings" }).innerText()]).toEqual([region, picker]);
      expect([await page.locator("[data-share]").innerText(), await page.getByRole("slider", { name: "YouTube's share, percent" }).inputValue()]).toEqual(["30%", "30"]);
      expect(errors).toEqual([]);
    }
  });

  it("doesn't ask the older path after a 429; two answers with base EUR keep the built-in rates and say why", async () => {
    const busy = { status: 429, body: { error: { code: "rate_limited", message: "Slow down a little." } } };
    const first = await open("/settings/#currency", { service: { [LATEST]: busy } });
    await first.page.getByText(/Couldn't update: Slow down a little\./).waitFor();
    expect((await asked(first.page)).filter((k) => k !== HISTORY_INR)).toEqual([LATEST]);

    const eur = { status: 200, body: { base: "EUR", date: "2026-12-16", rates: { EUR: 1, USD: 1.12, INR: 108.5 }, source: { name: "Halvetrix FX" } } };
    const { page, errors } = await open("/settings/#currency", { service: { [LATEST]: eur, [OLDER]: eur } });
    const line = page.locator("[data-rates-line]");
    await line.getByText(/Couldn't update/).waitFor();
    expect(await line.innerText()).toBe(" Couldn't update: The rates the website sent couldn't be read. The saved rates are used meanwhile.".trim());
    expect((await asked(page)).filter((k) => k !== HISTORY_INR)).toEqual([LATEST, OLDER]);
    expect(await page.locator("[data-row=rates] .set-row-label").innerText()).toBe("Built-in rates");
    expect(errors).toEqual([]);
  });

  it("takes good latest rates, draws the 30-day chart and converts through USD", async () => {
    const latest = { status: 200, body: { base: "USD", date: "2026-12-16", rates: { USD: 1, INR: 90, EUR: 0.9, GBP: 0.75, AED: 3.6725 }, source: { name: "Halvetrix FX" } } };
    const history = { status: 200, body: { history: [{ date: "2026-12-16", rate: 90 }, { date: "2026-12-14", rate: 88 }, { date: "bad", rate: 1 }, { date: "2026-12-15", rate: -1 }] } };
    const { page, errors } = await open("/settings/#currency", { service: { [LATEST]: latest, [HISTORY_INR]: history } });
    await page.getByText("Rates from 16 December 2026").waitFor();
    await page.locator("[data-chart=shown]").waitFor();
    expect(await page.locator(".set-chart-head").innerText()).toMatch(/1 USD in INR, last 2 days\s*\+2\.27%\s*90/);
    expect(await page.locator(".set-examples li").allInnerTexts()).toEqual(["$1.00\n≈ ₹90.00", "€1.00\n≈ ₹100.00", "£1.00\n≈ ₹120.00", "AED\u00a01.00\n≈ ₹24.51"]);
    await page.getByRole("button", { name: "Currency for totals and earnings" }).click();
    await page.getByRole("searchbox").fill("eur");
    expect(await page.getByRole("option").allInnerTexts()).toEqual(["€ EUR · Euro"]);
    await page.getByRole("option").click();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("hx.money"))) ?? "{}").state.currency).toBe("EUR");
    expect(errors).toEqual([]);
  });
});

describe("the On this PC tab", () => {
  it("lists the known parts in order, leaving out an unknown one; without downloaded pictures the cache dialog has no check box", async () => {
    const { page, errors } = await open("/settings/#data");
    await page.locator("[data-part]").first().waitFor();
    expect(await page.locator("[data-part]").evaluateAll((els) => els.map((e) => e.getAttribute("data-part")))).toEqual(
      ["data", "plugin-data", "plugins", "sounds", "overlay-media", "obs-scenes", "backups", "settings"]);
    expect(await page.getByText("keyring", { exact: false }).count()).toBe(1);
    expect(await page.locator("[data-box=graphics]").count()).toBe(0);
    await page.getByRole("button", { name: "Clear cache…" }).click();
    await page.getByRole("dialog", { name: "Clear the cache?" }).waitFor();
    expect(await page.getByRole("checkbox").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("a restore takes two clicks on the same backup; the first alone, then a click elsewhere, does nothing", async () => {
    const { page } = await open("/settings/#data");
    const restore = page.locator(`[data-backup="manual-1765960000000"] button`);
    await restore.click();
    expect(await restore.innerText()).toBe("Replace what's here now");
    await page.locator("h1").click();
    expect(await restore.innerText()).toBe("Restore");
    expect(await commands(page, "data_restore")).toEqual([]);
    await stopClock(page);
    await restore.click();
    await restore.click();
    await page.getByText("Restored. Halvetrix is reloading…").waitFor();
    expect((await commands(page, "data_restore")).map((c) => c.body)).toEqual([{ name: "manual-1765960000000" }]);
    expect((await commands(page, "plugin_reload_all")).length).toBe(1);
    // Own keys only reach local storage.
    expect(await page.evaluate(() => [JSON.parse(localStorage.getItem("hx.money") ?? "{}").state?.youtubeShare, localStorage.getItem("other.key")])).toEqual([20, null]);
    await reloadsAfter(page, 900);
  });

  it("Clear everything backs up, clears the values, marks the reset and reloads 700 ms later; a failed backup clears nothing", async () => {
    const failing = await open("/settings/#data", { answers: { ...ANSWERS, data_backup: "The backups folder is full." }, storage: { "hx.money": "{}" } });
    await failing.page.getByRole("button", { name: "Clear everything…" }).click();
    await failing.page.getByRole("dialog").getByRole("button", { name: "Clear everything" }).click();
    await failing.page.getByText("The backups folder is full.").waitFor();
    const marker = await failing.page.evaluate(() => JSON.parse(localStorage.getItem("hx.device.v1") ?? "{}") as { reset?: boolean });
    expect([(await commands(failing.page, "data_clear")).length, await failing.page.evaluate(() => localStorage.getItem("hx.money")), marker.reset]).toEqual([0, "{}", undefined]);

    // A clearing refused by the store leaves everything as it was, and a value changed afterwards is still kept there.
    const refused = await open("/settings/#data", { answers: { ...ANSWERS, data_clear: "The data folder is read-only." }, storage: { "hx.money": "{}" } });
    await refused.page.getByRole("button", { name: "Clear everything…" }).click();
    await refused.page.getByRole("dialog").getByRole("button", { name: "Clear everything" }).click();
    await refused.page.getByText("The data folder is read-only.").waitFor();
    await refused.page.getByRole("dialog").getByRole("button", { name: "Cancel" }).click();
    await refused.page.evaluate(() => localStorage.setItem("hx.money", JSON.stringify({ state: { youtubeShare: 25 }, version: 1 })));
    await refused.page.getByRole("button", { name: "Back up now" }).click();
    await refused.page.getByText("Backed up.").waitFor();
    const written = (await commands(refused.page, "data_write")).map((c) => c.body).filter((b) => b.key === "hx.money");
    expect([written[written.length - 1]?.value, await refused.page.evaluate(() => (localStorage.getItem("hx.device.v1") ?? "").includes("reset"))]).toEqual([JSON.stringify({ state: { youtubeShare: 25 }, version: 1 }), false]);

    const { page } = await open("/settings/#data", {
      storage: { "hx.money": "{}", "hx.dev": "{}", "other.key": "kept" },
      answers: { ...ANSWERS, data_read_all: { "hx.money": "{}", "hx.tips.v1": "{}" } },
    });
    await page.getByRole("button", { name: "Clear everything…" }).click();
    const dialog = page.getByRole("dialog", { name: "Clear everything Halvetrix remembers?" });
    await dialog.getByText("Halvetrix reloads afterwards.", { exact: false }).waitFor();
    await stopClock(page);
    const now = await page.evaluate(() => Date.now());
    await dialog.getByRole("button", { name: "Clear everything" }).click();
    await page.getByText("Cleared. Halvetrix is reloading…").waitFor();
    const backup = (await commands(page, "data_backup")).map((c) => c.body);
    expect(backup[backup.length - 1]).toEqual({ auto: false });
    expect((await commands(page, "data_clear")).map((c) => c.body)).toEqual([{ part: "values" }]);
    const after = await page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
    expect(after).toEqual({ "other.key": "kept", "hx.device.v1": JSON.stringify({ since: now, restored: 0, reset: true }) });
    await reloadsAfter(page, 700);
    // The marker keeps the next start from restoring the old values.
    await page.locator("[data-screen=settings]").waitFor();
    expect(await page.evaluate(() => [localStorage.getItem("hx.money"), localStorage.getItem("hx.tips.v1")])).toEqual([null, null]);
  });

  it("shows the Graphics box when supported; a failed save puts the switch back and says why", async () => {
    const { page } = await open("/settings/#data", { answers: { ...ANSWERS, cache_info: { bytes: 1, files: 1, pending: true, gpuSupported: true, gpuNow: true }, settings_set: "The settings file couldn't be written." } });
    const sw = page.getByRole("switch", { name: "Use graphics acceleration" });
    await sw.waitFor();
    expect(await page.getByText("Cleared. The last of it (compiled graphics) goes the next time Halvetrix starts.").count()).toBe(1);
    await sw.click();
    await page.getByText("The settings file couldn't be written.").waitFor();
    expect(await sw.isChecked()).toBe(true);
    expect((await commands(page, "settings_set")).map((c) => c.body)).toEqual([{ patch: { gpu: false } }]);
  });
});

describe("the App stats tab", () => {
  it("says it is measuring, then shows the figures; WebKitWebProcess is a window's web view", async () => {
    const { page, errors } = await open("/settings/#stats", { hold: ["app_stats"] });
    await page.getByText("Measuring…").waitFor();
    expect(await page.getByText("This takes a moment the first time.").count()).toBe(1);
    await page.evaluate(() => (window as unknown as { __unhold: (c: string) => void }).__unhold("app_stats"));
    await page.locator("[data-tile]").first().waitFor();
    expect(await page.locator("[data-tile] strong").allInnerTexts()).toEqual(["629 MB", "9.5%", "n/a", "↓ 4.0 KB/s"]);
    expect(await page.locator("[data-pid='4300'] td").allInnerTexts()).toEqual(["WebKitWebProcess #4300", "A window's web view", "401 MB", "6.2%"]);
    expect(await page.locator("[data-box=inside] .set-row-line").first().innerText()).toBe("1 h 2 min");
    expect(await page.locator("[data-box=plugins] .set-row-line").allInnerTexts()).toEqual(["2.3 MB", "off"]);
    expect(await page.getByText("Threads").count()).toBe(0);
    await setAnswer(page, "app_stats", { ...STATS, cpuPercent: 12.4 });
    await page.locator("[data-tile] strong").filter({ hasText: /^12%$/ }).waitFor();
    expect(errors).toEqual([]);
  });

  it("asks every 2 s only while Live is on and the page is visible, never two at once; a failure says so", async () => {
    const { page } = await open("/settings/#data", { hold: ["app_stats"] });
    await stopClock(page);
    await tab(page, "stats");
    await page.getByText("Measuring…").waitFor();
    await page.clock.runFor(6000);
    expect([(await commands(page, "app_stats")).length, await page.evaluate(() => (window as unknown as { __most: () => number }).__most())]).toEqual([1, 1]);
    await page.evaluate(() => (window as unknown as { __release: (c: string) => void }).__release("app_stats"));
    await page.locator("[data-tile]").first().waitFor();
    await page.getByRole("switch", { name: "Update every two seconds" }).click();
    await page.clock.runFor(6000);
    expect((await commands(page, "app_stats")).length).toBe(1);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page.getByRole("switch", { name: "Update every two seconds" }).click();
    await page.clock.runFor(6000);
    expect((await commands(page, "app_stats")).length).toBe(1);
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "visible" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await page.evaluate(() => (window as unknown as { __release: (c: string) => void }).__release("app_stats"));
    const fresh = await open("/settings/#stats", { answers: { ...ANSWERS, app_stats: "Couldn't read /proc." } });
    await fresh.page.getByText("Couldn't read the stats").waitFor();
    expect(await fresh.page.getByText("Couldn't read /proc.").count()).toBe(1);
  });
});

const SHOTS = process.env.HX_SETTINGS_SHOTS;
describe.each(["light", "dark"] as const)("the page in the %s theme", (theme) => {
  it.each([{ width: 1100, height: 700 }, { width: 1360, height: 840 }])("fits $width × $height", async (size) => {
    const latest = { status: 200, body: { base: "USD", date: "2026-12-16", rates: { USD: 1, INR: 90, EUR: 0.9, GBP: 0.75 }, source: { name: "Halvetrix FX" } } };
    const history = { status: 200, body: { history: Array.from({ length: 30 }, (_, i) => ({ date: `2026-11-${String(i + 1).padStart(2, "0")}`, rate: 88 + Math.sin(i / 3) * 2 })) } };
    const { page, errors } = await open("/settings/", { theme, service: { [LATEST]: latest, [HISTORY_INR]: history } }, size);
    const shown: Record<string, string> = {
      account: "[data-box=account]", appearance: "[data-box=theme]", currency: "[data-chart=shown]", data: "[data-part]",
      stats: "[data-tile]", preview: "[data-box=preview]", developer: "[data-box=developer]", about: "[data-box=about]",
    };
    for (const id of Object.keys(shown)) {
      await tab(page, id);
      await page.locator(shown[id]).first().waitFor();
      const wide = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
      expect([id, wide]).toEqual([id, 0]);
      if (id === "stats") {
        // Every tile's line is read whole, and no tile stands alone on a row of its own.
        const tiles = await page.locator("[data-tile]").evaluateAll((els) =>
          els.map((e) => ({ top: e.getBoundingClientRect().top, cut: [...e.querySelectorAll(".set-tile-line")].some((l) => l.scrollWidth > l.clientWidth) })));
        const rows = new Map<number, number>();
        for (const t of tiles) rows.set(Math.round(t.top), (rows.get(Math.round(t.top)) ?? 0) + 1);
        expect([tiles.some((t) => t.cut), new Set(rows.values()).size]).toEqual([false, 1]);
      }
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, `settings-${id}-${size.width}x${size.height}-${theme}.png`), fullPage: true });
      }
    }
    expect(errors).toEqual([]);
  });
});
