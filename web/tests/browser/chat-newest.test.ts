// The chat list keeps to its newest line with rows of their real heights (long names, wrapped
// text, paid messages, pictures that arrive late), after 300 lines and after bursts, in the
// pop-out at its smallest size and in the main window's dashboard, in both themes; and the pop-out's
// "Filter and view" panel stays inside the window. HX_CHAT_SHOTS=<folder> keeps screenshots.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

const SHOTS = process.env.HX_CHAT_SHOTS;
async function shot(page: Page, name: string): Promise<void> {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

const T0 = 1_714_586_400_000;
const author = (name: string, over: Record<string, unknown> = {}) => ({
  id: "UC" + name.replace(/\W/g, "").slice(0, 20).padEnd(22, "0"), name, avatar: null, owner: false, moderator: false, member: false, verified: false,
  memberLabel: null, memberBadge: null, ...over,
});
const PICTURE = "https://yt3.ggpht.com/emoji/party=s48";
// Lines of every height a real chat has, the i-th of a run.
function line(i: number, run: string): Record<string, unknown> {
  const id = `${run}${i}`;
  const base = { id, streamId: "liveVideo01", ts: T0 + i * 1000, kind: "text", parts: [{ t: "text", text: `line ${i}` }] };
  switch (i % 5) {
    case 0:
      return { ...base, author: author(`Mira ${i}`), parts: [{ t: "text", text: `line ${i}` }] };
    case 1:
      return { ...base, author: author(`A very long display name of someone watching ${i}`, { member: true, moderator: true }),
        parts: [{ t: "text", text: `line ${i} ${"and then it goes on and on ".repeat(6)}` }] };
    case 2:
      return { ...base, kind: "superChat", amountText: "$20.00", amount: { value: 20, currency: "USD" }, color: "#1E88E5", textColor: "#FFFFFF",
        author: author(`Payer ${i}`), parts: [{ t: "text", text: `line ${i} thanks for the stream, this one is for the coffee` }] };
    case 3:
      return { ...base, author: author(`Emo ${i}`, { avatar: "https://yt3.ggpht.com/avatar/a=s64" }),
        parts: [{ t: "text", text: `line ${i} ` }, { t: "emoji", url: PICTURE, label: ":party:" }, { t: "text", text: " 🎉🛡🎁🔧👑" }] };
    default:
      return { ...base, author: author(`Gifter ${i}`), kind: "gift", headline: "sent 5 gift memberships", parts: [{ t: "text", text: `line ${i} for the regulars` }] };
  }
}
const lines = (n: number, run: string, from = 0) => Array.from({ length: n }, (_, i) => line(from + i, run));

const DIAG = { requests: 3, lastError: null, chatIntervalMs: 1000, metadataIntervalMs: 5000, chatView: "top chat" };
const STATE = {
  phase: "live", videoId: "liveVideo01", title: "Late night coding stream", channelId: "UCtestChannel0000000000x", channelName: "Test Channel",
  thumbnail: "https://i.ytimg.com/vi/liveVideo01/hqdefault_live.jpg", startedAt: T0, scheduledAt: null, viewers: 1234, peakViewers: 1234,
  likes: 567, totalViews: 123456, subscribersText: "12.3K subscribers", chat: "on", chatNote: null, updatedAt: T0, history: [[T0, 1234]], error: null, diag: DIAG,
};
const INFO = { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true };
const SIGNED_IN = { status: "signed_in", user: { id: "u-1001", name: "Robin Vale", email: "robin@example.com", image: null }, offline: false };

// A picture, answered late, as YouTube's picture hosts do under load.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

async function open(path: string, theme: "dark" | "light", size: { width: number; height: number }, answers: Record<string, unknown>, label: string) {
  const init = (arg: Record<string, unknown>) => {
    localStorage.setItem("hx.theme", String(arg.theme));
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
  };
  // The tabs of earlier tests are closed first: a background tab gets no animation frames.
  for (const p of pages.context.pages()) await p.close();
  const page = await pages.context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setViewportSize(size);
  await page.route("https://yt3.ggpht.com/**", async (route) => {
    await new Promise((done) => setTimeout(done, 150));
    await route.fulfill({ status: 200, contentType: "image/png", body: PNG });
  });
  await page.route("https://i.ytimg.com/**", (route) => route.fulfill({ status: 200, contentType: "image/png", body: PNG }));
  await page.addInitScript(init, { answers, label, theme, standIn: standIn.toString() });
  await page.goto(`${pages.origin}${path}`);
  return { page, errors };
}

// The page listens to "live://state" and "live://chat" before any line is sent.
const listening = (page: Page) => page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls
  .filter((c) => c.command === "plugin:event|listen").length >= 2);
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);
const batch = (messages: unknown[]) => ({ videoId: "liveVideo01", messages, removedIds: [], removedAuthors: [], backlog: false });

// Waits until every picture of the list has come (or failed) and two frames have been drawn.
async function settle(page: Page): Promise<void> {
  // Pictures out of view load lazily, only when scrolled to.
  await page.waitForFunction(() => {
    const view = document.querySelector(".chat-scroll")!.getBoundingClientRect();
    return Array.from(document.querySelectorAll<HTMLImageElement>(".chat-scroll img"))
      .filter((i) => { const r = i.getBoundingClientRect(); return r.bottom > Math.max(0, view.top) && r.top < Math.min(innerHeight, view.bottom); })
      .every((i) => i.complete);
  });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// How the list stands: its distance to the bottom, whether its newest row is fully in view and
// drawn (not transparent), and whether the "new messages" button shows.
function standing(page: Page) {
  return page.locator(".chat-scroll").evaluate((el) => {
    const rows = el.querySelectorAll("[data-chat-row]");
    const last = rows[rows.length - 1] as HTMLElement | undefined;
    const box = el.getBoundingClientRect();
    const r = last?.getBoundingClientRect();
    return {
      distance: Math.round(el.scrollHeight - el.scrollTop - el.clientHeight),
      // The list scrolls itself, and its newest row is on screen, not below the window.
      scrolls: el.scrollHeight > el.clientHeight + 100,
      lastInView: !!r && r.bottom <= Math.min(box.bottom, innerHeight) + 1 && r.bottom > box.top,
      lastDrawn: !!last && Number(getComputedStyle(last).opacity) > 0.5,
      lastText: last?.textContent ?? "",
      button: !!document.querySelector(".chat-new"),
    };
  });
}

async function expectAtNewest(page: Page, text: string): Promise<void> {
  const s = await standing(page);
  expect(s).toMatchObject({ distance: 0, scrolls: true, lastInView: true, lastDrawn: true, button: false });
  expect(s.lastText).toContain(text);
}

// The newest line is on screen within two frames of a burst, not after its entrance delay.
async function burstShowsAtOnce(page: Page, from: number, count: number, run: string): Promise<void> {
  const result = await page.evaluate(async ([messages, newest]) => {
    const w = window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } };
    w.__HX__.dispatch("live://chat", { videoId: "liveVideo01", messages, removedIds: [], removedAuthors: [], backlog: false });
    for (let i = 0; i < 2; i++) await new Promise((done) => requestAnimationFrame(done));
    const el = document.querySelector(".chat-scroll")!;
    const rows = el.querySelectorAll("[data-chat-row]");
    const last = rows[rows.length - 1] as HTMLElement;
    const box = el.getBoundingClientRect();
    const r = last.getBoundingClientRect();
    return { newest: last.textContent?.includes(newest), inView: r.bottom <= Math.min(box.bottom, innerHeight) + 1 && r.bottom > box.top, opacity: Number(getComputedStyle(last).opacity) };
  }, [lines(count, run, from), `line ${from + count - 1}`] as const);
  expect(result).toEqual({ newest: true, inView: true, opacity: 1 });
}

describe.each(["dark", "light"] as const)("the chat list at its newest line, %s theme", (theme) => {
  it("in the pop-out at its smallest size, after 300 lines and after bursts", async () => {
    const { page, errors } = await open("/chat-popout/", theme, { width: 280, height: 260 }, { live_snapshot: { states: [STATE], messages: [] } }, "chat-popout");
    await page.locator(".chat-scroll").waitFor();
    await listening(page);
    // 300 lines in batches of 20, as a busy chat brings them.
    for (let b = 0; b < 15; b++) await emit(page, "live://chat", batch(lines(20, "p", b * 20)));
    await page.getByText("line 299", { exact: false }).last().waitFor();
    await settle(page);
    await expectAtNewest(page, "line 299");
    await shot(page, `popout-280x260-${theme}-300`);
    for (const [from, count] of [[300, 150], [450, 150], [600, 40]]) {
      await burstShowsAtOnce(page, from, count, "q");
      await settle(page);
      await expectAtNewest(page, `line ${from + count - 1}`);
    }
    await shot(page, `popout-280x260-${theme}-bursts`);
    expect(errors).toEqual([]);
  });

  it("in the main window's dashboard at its smallest size, after 300 lines and after bursts", async () => {
    const answers = { app_info: INFO, auth_restore: SIGNED_IN, settings_get: { autoUpdate: true, channel: "stable", gpu: true, captureHidden: false },
      live_snapshot: { states: [STATE], messages: [] }, chat_popout_is_open: false };
    const { page, errors } = await open("/", theme, { width: 1100, height: 700 }, answers, "main");
    await page.locator(".sidebar").getByRole("link", { name: "Dashboard" }).click();
    await page.locator('[data-screen="dashboard"] .chat-scroll').waitFor();
    // The chat card sits below the stream's cards and numbers: the streamer scrolls down to it.
    await page.locator('[data-card="live-chat"]').evaluate((el) => el.scrollIntoView({ block: "end" }));
    await listening(page);
    for (let b = 0; b < 15; b++) await emit(page, "live://chat", batch(lines(20, "m", b * 20)));
    await page.getByText("line 299", { exact: false }).last().waitFor();
    await settle(page);
    await expectAtNewest(page, "line 299");
    await shot(page, `main-1100x700-${theme}-300`);
    for (const [from, count] of [[300, 150], [450, 150]]) {
      await burstShowsAtOnce(page, from, count, "n");
      await settle(page);
      await expectAtNewest(page, `line ${from + count - 1}`);
    }
    await shot(page, `main-1100x700-${theme}-bursts`);
    expect(errors).toEqual([]);
  });
});

describe("the pop-out's \"Filter and view\" panel", () => {
  it.each([[400, 680], [280, 260], [320, 400]])("fits inside the window at %i×%i", async (width, height) => {
    const { page, errors } = await open("/chat-popout/", "dark", { width, height }, { live_snapshot: { states: [STATE], messages: lines(10, "f") } }, "chat-popout");
    await page.locator("[data-chat-row]").first().waitFor();
    await page.getByRole("button", { name: /^Chat filter and view/ }).click();
    const panel = await page.getByRole("dialog", { name: "Filter and view" }).boundingBox();
    expect(panel).not.toBeNull();
    expect(panel!.x).toBeGreaterThanOrEqual(0);
    expect(panel!.x + panel!.width).toBeLessThanOrEqual(width);
    expect(panel!.y + panel!.height).toBeLessThanOrEqual(height);
    if (width === 280) await shot(page, "popout-280x260-panel");
    expect(errors).toEqual([]);
  });
});

describe("the chat list scrolled up", () => {
  it("keeps the line being read in place while new lines push the oldest out", async () => {
    const { page, errors } = await open("/chat-popout/", "dark", { width: 400, height: 680 }, { live_snapshot: { states: [STATE], messages: [] } }, "chat-popout");
    await page.locator(".chat-scroll").waitFor();
    await listening(page);
    for (let b = 0; b < 15; b++) await emit(page, "live://chat", batch(lines(20, "r", b * 20)));
    await page.getByText("line 299", { exact: false }).last().waitFor();
    await settle(page);
    const list = page.locator(".chat-scroll");
    await list.hover();
    // The streamer scrolls up to read, as far as the middle of the list.
    while ((await list.evaluate((el) => el.scrollHeight / 2 - el.scrollTop)) < 0) await page.mouse.wheel(0, -400);
    await settle(page);
    const reading = () => list.evaluate((el) => {
      const top = el.getBoundingClientRect().top;
      const row = Array.from(el.querySelectorAll<HTMLElement>("[data-chat-row]")).find((r) => r.getBoundingClientRect().top >= top)!;
      return { text: row.textContent!.match(/line \d+/)![0], top: Math.round(row.getBoundingClientRect().top - top) };
    });
    const before = await reading();
    for (const from of [300, 320]) {
      await emit(page, "live://chat", batch(lines(20, "r", from)));
      await page.locator(".chat-new").getByText(`${from - 280} new messages`).waitFor();
      await settle(page);
      // The same line, within the pixel that rounding of the scroll position may take.
      const now = await reading();
      expect(now.text).toBe(before.text);
      expect(Math.abs(now.top - before.top)).toBeLessThanOrEqual(1);
    }
    expect(errors).toEqual([]);
  });
});
