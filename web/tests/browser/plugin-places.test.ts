// The places plugins fill, in the built pages in Chromium with a stand-in shell: the dialog queue,
// the Dashboard's "From plugins" block and its kept order, the settings panel on a plugin's card,
// the plugin-window page, plugin pages and the sidebar's "Plugin pages". Screenshots at the
// default and the smallest window size in both themes go to HX_PLACES_SHOTS=<folder> when set.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { pluginInfo, pluginList } from "../fixtures/plugins";
import { SIGNED_IN_ANSWERS, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => void (pages = await startPages()));
afterAll(async () => void (await pages?.close()));

const SHOTS = process.env.HX_PLACES_SHOTS;
const SIZES = { default: { width: 1360, height: 840 }, smallest: { width: 1100, height: 700 } };
type Call = { command: string; body: unknown };
type Options = { theme?: "light" | "dark"; size?: { width: number; height: number }; label?: string; layout?: unknown };

async function open(path: string, answers: Record<string, unknown>, options: Options = {}) {
  const init = (arg: Record<string, unknown>) => {
    localStorage.setItem("hx.theme", String(arg.theme));
    if (arg.layout !== null) localStorage.setItem("hx.pluginLayout.v1", JSON.stringify(arg.layout));
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
  };
  const opened = await pages.open(path, init, {
    ...SIGNED_IN_ANSWERS, ...answers, theme: options.theme ?? "light", label: options.label ?? "main", layout: options.layout ?? null, standIn: standIn.toString(),
  });
  await opened.page.setViewportSize(options.size ?? SIZES.smallest);
  // Events reach the page once it has subscribed to them.
  await opened.page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => String(c.body).includes("plugin://ui")));
  return opened;
}

const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: string, p: unknown) => void } }).__HX__.dispatch(e as string, p), [event, payload]);
const bodiesOf = async (page: Page, command: string) =>
  (await page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls.map((c) => ({ command: c.command, body: c.body }))))
    .filter((c) => c.command === command).map((c) => JSON.parse(String(c.body)) as Record<string, unknown>);
const called = (page: Page, command: string, times = 1) =>
  page.waitForFunction(([c, n]) => (window as unknown as { __calls: Call[] }).__calls.filter((x) => x.command === c).length >= (n as number), [command, times] as const);
async function shot(page: Page, name: string) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

const text = (t: string) => ({ type: "text", text: t });
const surface = (plugin: string, target: string, meta: Record<string, unknown>, tree: unknown = { type: "column", children: [text(`${plugin} ${target}`)] }) =>
  ({ plugin, target, tree, meta });
const section = (plugin: string, id: string, title: string, more: Record<string, unknown> = {}) =>
  surface(plugin, `panel:${id}`, { title, pluginName: plugin.toUpperCase(), size: "half", height: 140, ...more });
const order = (page: Page) => page.locator(".plugin-section .plugin-section-title").allInnerTexts();

describe("plugin dialogs", () => {
  it("shows one at a time with the others counted, answers once, and keeps an undismissable one on Escape", async () => {
    const { page, errors } = await open("/dashboard/", {});
    await fire(page, "plugin://ui", surface("demo", "modal:m1", { title: "Demo", pluginName: "Demo", buttons: [{ id: "ok", label: "OK", primary: true, danger: false }], width: "md", dismissable: true },
      { type: "column", children: [{ type: "input", name: "nick", label: "Nick", value: "robin" }] }));
    await fire(page, "plugin://ui", surface("demo", "modal:m2", {
      title: "Sure?", pluginName: "Demo", width: "sm", dismissable: false,
      buttons: [{ id: "no", label: "Keep", primary: false, danger: false }, { id: "yes", label: "Delete", primary: false, danger: true }],
    }));
    const dialog = page.getByRole("dialog");
    expect(await dialog.locator("h2").innerText()).toBe("Demo");
    expect(await dialog.locator(".plugin-from").innerText()).toBe("D\nDemo · 1 more waiting");
    await shot(page, "dialog");
    await dialog.getByRole("button", { name: "OK" }).click();
    await called(page, "plugin_ui_event");
    expect(await bodiesOf(page, "plugin_ui_event")).toEqual([
      { plugin: "demo", target: "modal:m1", handler: "__result", value: { button: "ok", values: { nick: "robin" }, dismissed: false } },
    ]);
    // The next one shows at once, before the core removes the first.
    expect(await dialog.locator("h2").innerText()).toBe("Sure?");
    expect(await dialog.locator(".plugin-from").innerText()).toBe("D\nDemo");
    expect(await dialog.getByRole("button", { name: "Close" }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await dialog.count()).toBe(1);
    expect(await dialog.getByRole("button", { name: "Delete" }).getAttribute("class")).toBe("btn danger");
    await dialog.getByRole("button", { name: "Delete" }).click();
    await called(page, "plugin_ui_event", 2);
    expect((await bodiesOf(page, "plugin_ui_event"))[1]).toEqual({ plugin: "demo", target: "modal:m2", handler: "__result", value: { button: "yes", values: {}, dismissed: false } });
    await dialog.waitFor({ state: "detached" });
    // The core's removal of an entry already gone changes nothing.
    await fire(page, "plugin://ui", { plugin: "demo", target: "modal:m1", tree: null, meta: null });

    // A dismissable dialog ends by Escape, as dismissed.
    await fire(page, "plugin://ui", surface("demo", "modal:m3", { pluginName: "Demo" }));
    expect(await dialog.locator("h2").innerText()).toBe("Demo");
    await page.keyboard.press("Escape");
    await called(page, "plugin_ui_event", 3);
    expect((await bodiesOf(page, "plugin_ui_event"))[2]).toEqual({ plugin: "demo", target: "modal:m3", handler: "__result", value: { button: null, values: {}, dismissed: true } });
    expect(errors).toEqual([]);
  });
});

describe("the Dashboard's plugin sections", () => {
  const A = section("alpha", "a", "Alpha board");
  const B = section("beta", "b", "Beta board", { size: "full", height: 120 });
  const C = section("gamma", "c", "Gamma board");
  const D = section("delta", "d", "Delta board");

  it("keeps a moved section's place across a restart, puts a new one last, and gives a returning plugin its place back", async () => {
    const first = await open("/dashboard/", { plugin_ui_snapshot: [C, A, B] });
    const { page } = first;
    await page.getByRole("heading", { name: "From plugins" }).waitFor();
    expect(await order(page)).toEqual(["Alpha board", "Beta board", "Gamma board"]);
    expect(await page.getByRole("button", { name: "Reset order" }).count()).toBe(0);
    await page.getByRole("button", { name: "Move Gamma board" }).click();
    expect(await page.getByRole("menuitem", { name: "Move down" }).isDisabled()).toBe(true);
    await page.getByRole("menuitem", { name: "Move up" }).click();
    await page.getByRole("button", { name: "Move Gamma board" }).click();
    await page.getByRole("menuitem", { name: "Move up" }).click();
    expect(await order(page)).toEqual(["Gamma board", "Alpha board", "Beta board"]);
    expect(await page.locator(".plugin-announce").innerText()).toBe("Moved Gamma board to place 1 of 3.");
    expect(first.errors).toEqual([]);

    // A restart: the order is read back; delta is new and comes last.
    const again = await open("/dashboard/", { plugin_ui_snapshot: [A, B, C, D] });
    const p2 = again.page;
    await p2.getByRole("heading", { name: "From plugins" }).waitFor();
    expect(await order(p2)).toEqual(["Gamma board", "Alpha board", "Beta board", "Delta board"]);
    // beta goes away, delta is dragged before alpha, beta comes back after alpha again.
    await fire(p2, "plugin://ui", { plugin: "beta", target: "panel:b", tree: null, meta: null });
    expect(await order(p2)).toEqual(["Gamma board", "Alpha board", "Delta board"]);
    await p2.locator(".plugin-sections").scrollIntoViewIfNeeded();
    const grip = await p2.getByRole("button", { name: "Move Delta board" }).boundingBox();
    const alpha = await p2.locator('[data-section="alpha|panel:a"]').boundingBox();
    if (grip === null || alpha === null) throw new Error("no boxes");
    await p2.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await p2.mouse.down();
    await p2.mouse.move(grip.x + 2, grip.y + 2);
    await p2.mouse.move(alpha.x + 20, alpha.y + alpha.height / 2, { steps: 4 });
    expect(await p2.locator(".plugin-drag-label").innerText()).toBe("Delta board");
    await p2.mouse.up();
    expect(await order(p2)).toEqual(["Gamma board", "Delta board", "Alpha board"]);
    expect(await p2.locator(".plugin-announce").innerText()).toBe("Moved Delta board to place 2 of 3.");
    expect(await p2.getByRole("menu").count()).toBe(0);
    await fire(p2, "plugin://ui", B);
    expect(await order(p2)).toEqual(["Gamma board", "Delta board", "Alpha board", "Beta board"]);
    const saved = await p2.evaluate(() => JSON.parse(localStorage.getItem("hx.pluginLayout.v1") ?? "null"));
    expect(saved).toEqual({ state: { closed: {}, sections: ["gamma|panel:c", "delta|panel:d", "alpha|panel:a", "beta|panel:b"] }, version: 1 });

    // Escape cancels a drag; "Reset order" goes back to the first order and says so.
    await p2.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    const g2 = await p2.getByRole("button", { name: "Move Alpha board" }).boundingBox();
    if (g2 === null) throw new Error("no grip");
    await p2.mouse.move(g2.x + 4, g2.y + 4);
    await p2.mouse.down();
    await p2.mouse.move(g2.x + 40, g2.y - 200, { steps: 4 });
    await p2.keyboard.press("Escape");
    await p2.mouse.up();
    expect(await order(p2)).toEqual(["Gamma board", "Delta board", "Alpha board", "Beta board"]);
    await p2.getByRole("button", { name: "Reset order" }).click();
    expect(await order(p2)).toEqual(["Alpha board", "Beta board", "Delta board", "Gamma board"]);
    expect(await p2.locator(".plugin-announce").innerText()).toBe("The plugin sections are back in their first order.");
    expect(again.errors).toEqual([]);
  });

  it("ends a drag whose section goes, and the release moves nothing", async () => {
    const { page, errors } = await open("/dashboard/", { plugin_ui_snapshot: [A, C, D] }, { layout: { state: { closed: {}, sections: [] }, version: 1 } });
    await page.getByRole("heading", { name: "From plugins" }).waitFor();
    await page.locator(".plugin-sections").scrollIntoViewIfNeeded();
    expect(await order(page)).toEqual(["Alpha board", "Delta board", "Gamma board"]);
    const marks = () => page.locator('.plugin-section[class*="drop-"]').count();
    const grip = await page.getByRole("button", { name: "Move Delta board" }).boundingBox();
    const alpha = await page.locator('[data-section="alpha|panel:a"]').boundingBox();
    if (grip === null || alpha === null) throw new Error("no boxes");
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    await page.mouse.move(grip.x + 2, grip.y + 2);
    await page.mouse.move(alpha.x + 20, alpha.y + alpha.height / 2, { steps: 4 });
    expect(await marks()).toBe(1);
    // Delta's plugin takes the section away mid-drag; the pointer goes on to Gamma's grip and lets go.
    await fire(page, "plugin://ui", { plugin: "delta", target: "panel:d", tree: null, meta: null });
    expect(await order(page)).toEqual(["Alpha board", "Gamma board"]);
    await expect.poll(marks).toBe(0);
    const other = await page.getByRole("button", { name: "Move Gamma board" }).boundingBox();
    if (other === null) throw new Error("no grip");
    await page.mouse.move(other.x + other.width / 2, other.y + other.height / 2, { steps: 2 });
    expect(await marks()).toBe(0);
    await page.mouse.up();
    expect(await order(page)).toEqual(["Alpha board", "Gamma board"]);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem("hx.pluginLayout.v1") ?? "null")?.state?.sections)).toEqual([]);
    expect(errors).toEqual([]);
  });

  it.each(["light", "dark"] as const)("draws the block with the chat, a dialog and a plugin page in the %s theme", async (theme) => {
    for (const [name, size] of Object.entries(SIZES)) {
      const { page, errors } = await open("/dashboard/", { plugin_ui_snapshot: [A, B, C] }, { theme, size, layout: { state: { closed: {}, sections: [] }, version: 1 } });
      await page.getByRole("heading", { name: "From plugins" }).waitFor();
      await page.locator(".plugin-sections").scrollIntoViewIfNeeded();
      // Only the content area scrolls: nothing of the block reaches past the window's own edge.
      expect(await page.evaluate(() => [document.documentElement.scrollTop, document.documentElement.scrollHeight - innerHeight])).toEqual([0, 0]);
      // Half sections share a row on a wide window; the full one spans it.
      const [a, b] = await Promise.all([A, B].map((s) => page.locator(`[data-section="${s.plugin}|${s.target}"]`).boundingBox()));
      expect(b?.width).toBeGreaterThan((a?.width ?? 0) * 1.8);
      await shot(page, `sections-${theme}-${name}`);
      await fire(page, "plugin://ui", surface("alpha", "modal:m1", { title: "Start the raffle?", pluginName: "ALPHA", width: "lg",
        buttons: [{ id: "no", label: "Not yet", primary: false, danger: false }, { id: "go", label: "Start", primary: true, danger: false }] }));
      await page.getByRole("dialog").waitFor();
      await shot(page, `dialog-${theme}-${name}`);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      expect(errors).toEqual([]);
    }
    for (const [name, size] of Object.entries(SIZES)) {
      const tabs = [{ id: "live", title: "Live", icon: "zap" }, { id: "history", title: "History", icon: "clock" }];
      const { page, errors } = await open("/plugin-page/?p=alpha&id=board&tab=live", {
        plugin_ui_snapshot: [surface("alpha", "page:board", { title: "Leaderboard", icon: "trophy", pluginName: "Alpha", tabs }), surface("alpha", "page:board/live", {}),
          surface("alpha", "page:extra", { title: "Extra", icon: "star", pluginName: "Alpha" })],
      }, { theme, size });
      await page.getByRole("heading", { name: "Leaderboard" }).waitFor();
      await page.getByRole("region", { name: "Plugin pages" }).scrollIntoViewIfNeeded();
      await shot(page, `page-${theme}-${name}`);
      expect(errors).toEqual([]);
    }
  });
});

describe("the settings panel on a plugin's card", () => {
  it("opens and closes the running plugin's settings, and offers none for a stopped one", async () => {
    const running = pluginInfo({ id: "quiz", name: "Quiz", status: "running", enabled: true });
    const stopped = pluginInfo({ id: "other", name: "Other", status: "disabled", enabled: false });
    const { page, errors } = await open("/plugins/", {
      plugin_list: pluginList([running, stopped]),
      plugin_ui_snapshot: [surface("quiz", "settings", { title: "Quiz settings", pluginName: "Quiz" }), surface("other", "settings", { title: "Other settings" })],
    });
    const card = page.locator('[data-plugin="quiz"]');
    await card.getByRole("button", { name: "Settings" }).click();
    expect(await card.locator(".plugin-settings-box h3").innerText()).toBe("Quiz settings");
    expect(await card.locator(".plugin-settings-box").innerText()).toContain("quiz settings");
    await card.getByRole("button", { name: "Settings" }).click();
    expect(await card.locator(".plugin-settings-box").count()).toBe(0);
    expect(await page.locator('[data-plugin="other"]').getByRole("button", { name: "Settings" }).count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

describe("the plugin-window page", () => {
  it("says so in a window that isn't a plugin's", async () => {
    const { page, errors } = await pages.open("/plugin-window/", standIn, { label: "plugin__Demo__main" });
    await page.getByText("This window doesn't belong to a plugin.").waitFor();
    expect(errors).toEqual([]);
  });

  it.each(["light", "dark"] as const)("waits for its plugin, draws its own surface, tells the shell, and closes when it goes (%s)", async (theme) => {
    const { page, errors } = await open("/plugin-window/", { "plugin:window|is_always_on_top": true }, { label: "plugin__demo__w1", theme, size: { width: 420, height: 520 } });
    await page.getByText("Waiting for the plugin…").waitFor();
    await shot(page, `window-waiting-${theme}`);
    await fire(page, "plugin://ui", surface("other", "window:w1", { title: "Not mine" }));
    await fire(page, "plugin://ui", surface("demo", "window:w1", { title: "Scoreboard", pluginName: "Demo", width: 420, height: 520 }));
    await page.getByText("demo window:w1").waitFor();
    await called(page, "plugin_window_ready");
    expect(await bodiesOf(page, "plugin_window_ready")).toEqual([{ label: "plugin__demo__w1" }]);
    expect(await page.title()).toBe("Scoreboard");
    expect(await page.locator(".plugin-window-bar").innerText()).toBe("Scoreboard\nDemo");
    // It was made on top: the pin offers to unpin.
    await page.getByRole("button", { name: "Unpin from the top" }).click();
    await page.getByRole("button", { name: "Keep on top of other windows" }).waitFor();
    expect(await bodiesOf(page, "plugin:window|set_always_on_top")).toEqual([{ value: false }]);
    await page.getByRole("button", { name: "Minimize" }).click();
    await called(page, "plugin:window|minimize");
    await shot(page, `window-${theme}`);
    await fire(page, "plugin://ui", { plugin: "demo", target: "window:w1", tree: null, meta: null });
    await called(page, "plugin:window|close");
    expect((await bodiesOf(page, "plugin_window_ready")).length).toBe(1);
    expect(errors).toEqual([]);
  });
});

describe("plugin pages", () => {
  const tabs = Array.from({ length: 9 }, (_, i) => ({ id: `t${i + 1}`, title: `Tab ${i + 1}`, icon: i === 0 ? "star" : "nope" }));
  const page = (id: string, meta: Record<string, unknown>) => surface("quiz", `page:${id}`, { pluginName: "Quiz Night", ...meta });

  it("shows eight of nine tabs, the first for an unknown tab, and a tab not drawn yet", async () => {
    const { page: p, errors } = await open("/plugin-page/?p=quiz&id=main&tab=nope", {
      plugin_ui_snapshot: [page("main", { title: "Scores", icon: "trophy", tabs }), surface("quiz", "page:main/t1", {}, { type: "column", children: [text("First tab")] })],
    });
    await p.getByRole("heading", { name: "Scores" }).waitFor();
    expect(await p.locator(".plugin-page-head .plugin-from").innerText()).toBe("Q\nFrom Quiz Night");
    const row = p.getByRole("navigation", { name: "Scores: tabs" });
    expect(await row.getByRole("link").allInnerTexts()).toEqual(["Tab 1", "Tab 2", "Tab 3", "Tab 4", "Tab 5", "Tab 6", "Tab 7", "Tab 8"]);
    expect(await row.locator('[aria-current="page"]').innerText()).toBe("Tab 1");
    await p.getByText("First tab").waitFor();
    await row.getByRole("link", { name: "Tab 2" }).click();
    await p.getByText("Nothing here yet").waitFor();
    expect(await p.locator(".plugin-empty.compact p").innerText()).toBe("Quiz Night hasn't drawn this tab.");
    expect(new URL(p.url()).search).toBe("?p=quiz&id=main&tab=t2");
    // The sidebar lists the page, marked, with its tabs under it.
    const nav = p.getByRole("region", { name: "Plugin pages" });
    expect(await nav.locator('.nav-tab[aria-current="page"]').innerText()).toBe("Tab 2");
    await shot(p, "page-light-smallest");
    expect(errors).toEqual([]);
  });

  it("says when the page isn't there and leads to the Plugins page", async () => {
    const { page: p, errors } = await open("/plugin-page/?p=quiz&id=gone", { plugin_ui_snapshot: [] });
    await p.getByRole("heading", { name: "This page isn't here right now" }).waitFor();
    expect(await p.getByText("The plugin that made it may be off, or it took the page away.").count()).toBe(1);
    await p.getByRole("button", { name: "Go to Plugins" }).click();
    await p.waitForURL(/\/plugins\/$/);
    expect(errors).toEqual([]);
  });

  it("lists eight of ten pages per plugin in the sidebar, folds a group and keeps it folded", async () => {
    const ten = Array.from({ length: 10 }, (_, i) => page(`p${i}`, { title: `Page ${i + 1}`, order: i }));
    const answers = { plugin_ui_snapshot: [...ten, surface("zoo", "page:home", { title: "Zoo home", pluginName: "Zoo" })] };
    const { page: p, errors } = await open("/dashboard/", answers, { theme: "dark" });
    const nav = p.getByRole("region", { name: "Plugin pages" });
    await nav.waitFor();
    expect(await nav.locator(".nav-plugin-head").allInnerTexts()).toEqual(["Q\nQuiz Night", "Z\nZoo"]);
    expect(await nav.locator('[data-plugin="quiz"] a').count()).toBe(8);
    await nav.scrollIntoViewIfNeeded();
    await shot(p, "sidebar-dark-smallest");
    await nav.getByRole("button", { name: "Quiz Night" }).click();
    expect(await nav.locator('[data-plugin="quiz"] a').count()).toBe(0);
    const again = await open("/dashboard/", answers);
    const nav2 = again.page.getByRole("region", { name: "Plugin pages" });
    await nav2.waitFor();
    expect(await nav2.getByRole("button", { name: "Quiz Night" }).getAttribute("aria-expanded")).toBe("false");
    // The compact sidebar: one icon link per page, named by page and plugin.
    await again.page.keyboard.press("Control+b");
    await nav2.getByRole("link", { name: "Zoo home · Zoo" }).waitFor();
    expect(await nav2.getByRole("link").count()).toBe(9);
    expect([...errors, ...again.errors]).toEqual([]);
  });
});
