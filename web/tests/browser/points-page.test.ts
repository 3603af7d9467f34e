// The Points page, built and run in Chromium against a stand-in of the shell that keeps a wallet
// and a viewer book in memory and answers the points and viewer commands as the core does (ranks,
// searching, paging, the not-enough refusal). Every tab at the window's smallest size and a common
// one, in both themes; HX_POINTS_SHOTS=<folder> keeps the screenshots.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { SIGNED_IN_ANSWERS, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

type Account = { id: string; name: string; points: number; earned: number; spent: number; updated: number };
type Viewer = { id: string; name: string; avatar: null; first_seen: number; last_seen: number; messages: number; streams: number; last_stream: string; member: boolean; moderator: boolean; super_chats: number };
type WorldArg = {
  answers: Record<string, unknown>;
  accounts: Account[];
  viewers: Viewer[];
  rules: Record<string, unknown>;
  surfaces: unknown[];
  theme: string;
  lists: unknown;
  // Commands that fail with this sentence, and commands that never answer.
  fail: Record<string, string>;
  hold: string[];
  // What points_adjust says the balance is (a balance that changed since the list was read).
  realBalance: Record<string, number>;
};

// The shell's stand-in; runs inside the page, so it holds everything it uses.
function worldStandIn(arg: Record<string, unknown>): void {
  const a = arg as unknown as WorldArg;
  localStorage.clear();
  localStorage.setItem("hx.theme", a.theme);
  if (a.lists !== null) localStorage.setItem("hx.lists", JSON.stringify(a.lists));
  const calls: { command: string; body: Record<string, unknown> }[] = [];
  Object.assign(window, { __calls: calls, __HX__: { invokeKey: "launch-key", label: "main" } });
  const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });
  const ranked = () => [...a.accounts].sort((x, y) => y.points - x.points || (x.name < y.name ? -1 : x.name > y.name ? 1 : 0)).map((r, i) => ({ ...r, rank: i + 1 }));
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.startsWith("ipc://")) return realFetch(input, init);
    const command = decodeURIComponent(url.slice("ipc://localhost/".length));
    const body = (typeof init?.body === "string" ? JSON.parse(init.body) : {}) as Record<string, unknown>;
    calls.push({ command, body });
    if (a.hold.includes(command)) await new Promise(() => undefined);
    if (command in a.fail) return json(a.fail[command], 400);
    const q = typeof body.query === "string" ? body.query.replace(/^@+/, "").toLowerCase() : "";
    const limit = typeof body.limit === "number" ? body.limit : 100;
    const offset = typeof body.offset === "number" ? body.offset : 0;
    switch (command) {
      case "points_list": {
        const kept = ranked().filter((r) => q === "" || r.name.toLowerCase().includes(q) || r.id.includes(q));
        return json({ rules: a.rules, accounts: kept.slice(offset, offset + limit), count: a.accounts.length, matched: kept.length });
      }
      case "viewers_list": {
        const kept = a.viewers.filter((v) => q === "" || v.name.toLowerCase().includes(q));
        return json({ viewers: kept.slice(offset, offset + limit), count: a.viewers.length, matched: kept.length });
      }
      case "viewer_get": {
        const key = String(body.id || body.name).toLowerCase();
        const viewer = a.viewers.find((v) => v.id.toLowerCase() === key) ?? null;
        const account = ranked().find((r) => r.id === key) ?? null;
        return json({ key, viewer, account });
      }
      case "points_adjust": {
        const id = String(body.id);
        const row = a.accounts.find((r) => r.id === id);
        const balance = a.realBalance[id] ?? row?.points ?? 0;
        const delta = Number(body.delta);
        if (balance + delta < 0) return json(`not enough points (${row?.name ?? body.name} has ${balance})`, 400);
        if (row) row.points = balance + delta;
        return json(balance + delta);
      }
      case "points_set_rules": {
        a.rules = body.rules as Record<string, unknown>;
        return json(null);
      }
      case "plugin_ui_snapshot":
        return json(a.surfaces);
      default:
        return json(command in a.answers ? a.answers[command] : null);
    }
  };
}

const RULES = { enabled: true, name: "coins", chat: 5, chat_every_secs: 90, super_chat: 200, member: 0, gift: 100 };
const NOW = Date.now();
const account = (i: number, extra: Partial<Account> = {}): Account => ({ id: `uc${i}`, name: `Viewer ${i}`, points: 5000 - i, earned: 6000 - i, spent: i % 3 === 0 ? 0 : 1000, updated: NOW - i * 60_000, ...extra });
const viewer = (i: number, extra: Partial<Viewer> = {}): Viewer => ({
  id: `UC${String(i).padStart(22, "x")}`, name: `Chatter ${i}`, avatar: null, first_seen: NOW - 90 * 86_400_000, last_seen: NOW - i * 3_600_000,
  messages: 400 - i, streams: 1 + (i % 9), last_stream: "v1", member: i % 4 === 0, moderator: i === 1, super_chats: i % 5, ...extra,
});
const SURFACES = [
  { plugin: "tunes", target: "redeems", meta: { pluginName: "Song requests" }, tree: { type: "redeems", items: [
    { name: "Song", cost: 500, description: "Queue a song from chat. The streamer can skip it at any time, and it plays after the current one ends.", cooldown: 120 },
    { name: "Skip", cost: "oops", cooldown: 7200 }, { name: " ", cost: 1 }] } },
  { plugin: "hydrate", target: "redeems", meta: { pluginName: "Hydrate" }, tree: { type: "redeems", items: [{ name: "Drink", cost: 50, cooldown: 90 }] } },
];

async function open(world: Partial<WorldArg> = {}, size = { width: 1360, height: 840 }) {
  const arg: WorldArg = {
    answers: SIGNED_IN_ANSWERS, accounts: [], viewers: [], rules: RULES, surfaces: [], theme: "light", lists: null, fail: {}, hold: [], realBalance: {}, ...world,
  };
  const opened = await pages.open("/points/", worldStandIn, arg as unknown as Record<string, unknown>);
  await opened.page.setViewportSize(size);
  await opened.page.locator("[data-screen=points]").waitFor();
  return opened;
}
const callsOf = (page: Page) => page.evaluate(() => (window as unknown as { __calls: { command: string; body: Record<string, unknown> }[] }).__calls);
const tab = (page: Page, id: string) => page.locator(`[data-tab=${id}][role=tab]`).click();

describe("the Points page", () => {
  it("shows the wallet's figures, ranks and pages", async () => {
    const { page, errors } = await open({ accounts: Array.from({ length: 1500 }, (_, i) => account(i)), lists: { sizes: { "points.wallet": 30 } } });
    await page.locator("[data-list=wallet] tbody tr").first().waitFor();
    expect(await page.locator("[data-figure=holders]").innerText()).toContain("In the wallet");
    expect(await page.locator("[data-figure=holders] strong").innerText()).toBe("1,500");
    expect(await page.locator("[data-figure=total]").innerText()).toContain("Among the richest 1,000");
    expect(await page.locator("[data-list=wallet] tbody tr").count()).toBe(25);
    const pageReads = (await callsOf(page)).filter((c) => c.command === "points_list" && c.body.limit !== 1000);
    expect(pageReads.at(-1)?.body).toMatchObject({ limit: 25, offset: 0 });
    expect(await page.locator("header .lead").innerText()).toBe("Your channel's coins: earned in chat, given by plugins, spent on redeems.");
    expect(await page.locator("[data-tab=earning] .points-dot.on").count()).toBe(1);
    expect(await page.locator("[data-row=uc0] .crown").getAttribute("aria-label")).toBe("Number 1");
    expect(await page.locator(".points-pages [data-mark]").evaluateAll((els) => els.map((e) => e.textContent))).toEqual(["1", "2", "3", "4", "5", "…", "60"]);
    await page.locator(".points-pages [data-mark='60']").click();
    await page.locator("[data-row=uc1499]").waitFor();
    await page.locator(".points-search input").fill("@viewer 7");
    await page.getByText(/found$/).waitFor();
    expect(errors).toEqual([]);
  });

  it("gives and takes, and says a refusal in the page's words", async () => {
    const { page, errors } = await open({ accounts: [account(1, { id: "ann", name: "Ann", points: 10 })], realBalance: { ann: 4 } });
    await page.locator("[data-row=ann] .give button").click();
    const box = page.getByLabel("How many coins");
    await box.fill("11");
    expect(await page.getByRole("button", { name: "Take", exact: true }).isDisabled()).toBe(true);
    await box.fill("1,000,000,001");
    expect(await page.getByRole("button", { name: "Give", exact: true }).isDisabled()).toBe(true);
    await box.fill("0");
    expect(await page.getByRole("button", { name: "Give", exact: true }).isDisabled()).toBe(true);
    await box.fill("1,000,000,000");
    expect(await page.getByRole("button", { name: "Give", exact: true }).isDisabled()).toBe(false);
    await box.fill("10");
    await page.getByRole("button", { name: "Take", exact: true }).click();
    await page.getByText("Not enough coins: Ann has 4 coins.").waitFor();
    await box.fill("1");
    await page.getByRole("button", { name: "Give", exact: true }).click();
    await page.getByText("Gave 1 coin to Ann").waitFor();
    expect(errors).toEqual([]);
  });

  it("edits the earning rules", async () => {
    const { page, errors } = await open({ accounts: [account(1)] });
    await tab(page, "earning");
    await page.getByText("Chatting earns 5 coins every 90 seconds; a Super Chat 200 and each gifted membership 100.").waitFor();
    const seconds = page.getByLabel("Seconds between earning");
    await seconds.fill("1,5");
    expect(await seconds.getAttribute("aria-invalid")).toBe("true");
    await seconds.blur();
    expect(await seconds.inputValue()).toBe("60");
    const gift = page.getByLabel("Each gifted membership");
    await gift.fill("1 000");
    await gift.blur();
    expect(await gift.inputValue()).toBe("1000");
    for (const label of ["Chatting", "A Super Chat or Sticker", "Each gifted membership"]) {
      await page.getByLabel(label, { exact: true }).fill("0");
    }
    await page.getByText("Nothing in chat earns coins by itself.").waitFor();
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Earning rules saved").waitFor();
    const saved = (await callsOf(page)).filter((c) => c.command === "points_set_rules");
    expect(saved.at(-1)?.body.rules).toEqual({ enabled: true, name: "coins", chat: 0, chat_every_secs: 60, super_chat: 0, member: 0, gift: 0 });
    expect(errors).toEqual([]);
  });

  it("lists the plugins' redeems", async () => {
    const { page, errors } = await open({ surfaces: SURFACES });
    await page.locator("[data-tab=redeems] .points-count").waitFor();
    expect(await page.locator("[data-tab=redeems] .points-count").innerText()).toBe("3");
    await tab(page, "redeems");
    expect(await page.locator("[data-plugin]").evaluateAll((els) => els.map((e) => e.getAttribute("data-plugin")))).toEqual(["hydrate", "tunes"]);
    expect(await page.locator("[data-cooldown]").allInnerTexts()).toEqual(["every 90 s", "every 2 h", "every 2 min"]);
    expect(await page.locator("[data-cost]").allInnerTexts()).toEqual(["50 coins", "0 coins", "500 coins"]);
    expect(errors).toEqual([]);
  });

  it("keeps a plugin's odd redeems inside their rows", async () => {
    const long = "W".repeat(300);
    const odd = [{ plugin: "odd", target: "redeems", meta: { pluginName: "Odd" }, tree: { type: "redeems", items: [
      { name: "Twice", cost: 1 }, { name: "Twice", cost: 2 }, { name: long, cost: 3, description: long },
    ] } }];
    const { page, errors } = await open({ surfaces: odd }, { width: 1100, height: 700 });
    await tab(page, "redeems");
    expect(await page.locator("[data-cost]").allInnerTexts()).toEqual(["1 coin", "2 coins", "3 coins"]);
    const fits = await page.locator(".points-redeem-group li").evaluateAll((rows) => rows.every((li) => {
      const box = li.getBoundingClientRect();
      const text = li.querySelector("div")!.getBoundingClientRect();
      const cost = li.querySelector("[data-cost]")!.getBoundingClientRect();
      return li.scrollWidth <= li.clientWidth && text.right <= cost.left && cost.right <= box.right + 0.5;
    }));
    expect(fits).toBe(true);
    expect(errors).toEqual([]);
  });

  it("keeps each list's search, page and sort across its tabs", async () => {
    const { page, errors } = await open({ accounts: Array.from({ length: 60 }, (_, i) => account(i)), viewers: Array.from({ length: 60 }, (_, i) => viewer(i)) });
    await page.locator("[data-list=wallet]").waitFor();
    await page.locator("[data-mark='2']").click();
    await tab(page, "viewers");
    await page.locator("[data-list=viewers]").waitFor();
    await page.locator(".points-viewers select").first().selectOption("streams");
    await page.locator("[data-mark='3']").click();
    await page.locator("[data-mark='3'][aria-current=page]").waitFor();
    await tab(page, "wallet");
    await page.locator("[data-mark='2'][aria-current=page]").waitFor();
    await tab(page, "viewers");
    await page.locator("[data-mark='3'][aria-current=page]").waitFor();
    expect(await page.locator(".points-viewers select").first().inputValue()).toBe("streams");
    expect(errors).toEqual([]);
  });

  it("opens a viewer from either list", async () => {
    const { page, errors } = await open({ accounts: [account(3, { id: "ann", name: "Ann", points: 40 })], viewers: [viewer(1), viewer(2)] });
    await page.locator("[data-row=ann]").click();
    await page.getByText("Hasn't chatted in a live stream yet").waitFor();
    expect(await page.getByRole("button", { name: "Forget" }).count()).toBe(0);
    expect(await page.getByRole("button", { name: "Out of the wallet" }).count()).toBe(1);
    await page.getByRole("button", { name: "Close" }).click();
    await tab(page, "viewers");
    await page.locator("[data-list=viewers] tbody tr").first().click();
    await page.getByRole("button", { name: "Forget" }).waitFor();
    expect(await page.getByRole("button", { name: "Their channel" }).count()).toBe(1);
    expect(errors).toEqual([]);
  });

  it("shows every loading, empty and failure panel", async () => {
    const held = await open({ hold: ["points_list", "viewers_list"] });
    await held.page.locator("[data-panel=loading]").waitFor();
    await tab(held.page, "viewers");
    await held.page.locator("[data-panel=loading]").waitFor();

    const empty = await open({ rules: { ...RULES, enabled: false } });
    await empty.page.getByText("Nobody has coins yet").waitFor();
    await empty.page.getByRole("button", { name: "Set up earning" }).waitFor();
    await tab(empty.page, "redeems");
    await empty.page.getByText("No redeems yet").waitFor();
    await tab(empty.page, "viewers");
    await empty.page.getByText("Nobody has chatted yet").waitFor();
    await tab(empty.page, "earning");
    await empty.page.getByText("Off: chat doesn't earn coins by itself. Plugins can still give them.").waitFor();

    const failed = await open({ fail: { points_list: "the wallet is unreachable", viewers_list: "the book is unreachable" } });
    await failed.page.getByText("Couldn't read the wallet").waitFor();
    await failed.page.getByText("the wallet is unreachable").waitFor();
    await tab(failed.page, "earning");
    await failed.page.getByText("Couldn't read the earning rules").waitFor();
    await tab(failed.page, "viewers");
    await failed.page.getByText("Couldn't read your viewers").waitFor();

    const nomatch = await open({ accounts: [account(1)] });
    await nomatch.page.locator("[data-list=wallet]").waitFor();
    await nomatch.page.locator(".points-search input").fill("zed");
    await nomatch.page.getByText("Nobody matches “zed”").waitFor();
    expect([...held.errors, ...empty.errors, ...failed.errors, ...nomatch.errors]).toEqual([]);
  });
});

const SHOTS = process.env.HX_POINTS_SHOTS;
describe.each(["light", "dark"] as const)("the page in the %s theme", (theme) => {
  it.each([{ width: 1100, height: 700 }, { width: 1360, height: 840 }])("fits $width × $height", async (size) => {
    const { page, errors } = await open({
      theme, surfaces: SURFACES,
      accounts: Array.from({ length: 60 }, (_, i) => account(i, i === 2 ? { name: "W".repeat(80) } : {})),
      viewers: Array.from({ length: 40 }, (_, i) => viewer(i)),
    }, size);
    await page.locator("[data-list=wallet] tbody tr").first().waitFor();
    const shown: Record<string, string> = { wallet: "[data-list=wallet]", earning: ".points-earning", redeems: "[data-plugin]", viewers: "[data-list=viewers]" };
    for (const id of ["wallet", "earning", "redeems", "viewers"]) {
      await tab(page, id);
      await page.locator(shown[id]).first().waitFor();
      const wide = await page.evaluate(() => {
        const screen = document.querySelector("[data-screen=points]") as HTMLElement;
        return Math.max(document.documentElement.scrollWidth - innerWidth, screen.scrollWidth - screen.clientWidth);
      });
      expect([id, wide]).toEqual([id, 0]);
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, `points-${id}-${size.width}x${size.height}-${theme}.png`) });
      }
    }
    await tab(page, "viewers");
    await page.locator("[data-list=viewers] tbody tr").first().click();
    await page.getByRole("button", { name: "Forget" }).waitFor();
    if (SHOTS) await page.screenshot({ path: join(SHOTS, `points-dialog-${size.width}x${size.height}-${theme}.png`) });
    expect(errors).toEqual([]);
  });
});
