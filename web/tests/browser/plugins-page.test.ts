// The Plugins page in Chromium against a stand-in of the shell: placeholders, a read error, the
// empty page, the summary and search, broken folders, developer mode on and off, the switch with
// its permission dialog, reload, delete and uninstall. HX_PLUGINS_SHOTS=<folder> keeps screenshots.
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DEFINITIONS } from "../fixtures/definitions";
import { COMMUNITY, listing, packageOf, PERMISSIONS, PLUGINS_DIR, pluginInfo, pluginList } from "../fixtures/plugins";
import { SIGNED_IN_ANSWERS, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => void (pages = await startPages()));
afterAll(async () => void (await pages?.close()));

const SHOTS = process.env.HX_PLUGINS_SHOTS;
const SMALLEST = { width: 1100, height: 700 };

type Options = { dev?: boolean; theme?: "light" | "dark"; size?: { width: number; height: number }; hold?: string[]; service?: Record<string, unknown> };

// Opens the page with the stand-in answering `answers`; commands in `hold` wait for `__release`.
async function open(answers: Record<string, unknown>, options: Options = {}) {
  const init = (arg: Record<string, unknown>) => {
    // Set once per tab: a reload keeps what the test changed.
    if (sessionStorage.getItem("plugins-test") === null) {
      sessionStorage.setItem("plugins-test", "1");
      localStorage.setItem("hx.theme", String(arg.theme));
      localStorage.setItem("hx.dev", JSON.stringify({ state: { developerMode: arg.dev === true, links: [], recent: [] }, version: 2 }));
    }
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
    const held = new Set(arg.hold as string[]);
    const service = (arg.service ?? {}) as Record<string, unknown>;
    const answered = window.fetch;
    let release: () => void = () => undefined;
    const gate = new Promise<void>((done) => (release = done));
    Object.assign(window, { __release: () => release() });
    window.fetch = async (input, init) => {
      const command = decodeURIComponent(String(input).slice("ipc://localhost/".length));
      if (held.has(command)) await gate;
      // Answers a test puts in place while the page runs.
      const later = (window as unknown as { __later?: Record<string, unknown> }).__later;
      if (later !== undefined && command in later) {
        (window as unknown as { __calls: unknown[] }).__calls.push({ command, key: null, body: init?.body });
        return new Response(JSON.stringify(later[command]), { status: 200, headers: { "Content-Type": "application/json" } });
      }
      // The maker's service by method and path (with its query, else without).
      if (command === "api_request") {
        const req = (JSON.parse(String(init?.body)) as { req: { method: string; path: string } }).req;
        (window as unknown as { __calls: unknown[] }).__calls.push({ command, key: null, body: init?.body });
        const answer = service[`${req.method} ${req.path}`] ?? service[`${req.method} ${req.path.split("?")[0]}`]
          ?? { status: 404, body: { error: { code: "not_found", message: "There's nothing at that address." } } };
        return new Response(JSON.stringify(answer), { status: 200, headers: { "Content-Type": "application/json" } });
      }
      return answered(input, init);
    };
  };
  for (const p of pages.context.pages()) await p.close();
  const page = await pages.context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // Chromium asks for /favicon.ico on its own; the pages link none.
  page.on("console", (m) => m.type() === "error" && !m.location().url.endsWith("/favicon.ico") && errors.push(m.text()));
  await page.setViewportSize(options.size ?? SMALLEST);
  await page.addInitScript(init, {
    answers: { ...SIGNED_IN_ANSWERS, ...answers }, texts: answers.texts ?? {}, theme: options.theme ?? "light", dev: options.dev ?? false,
    hold: options.hold ?? [], service: options.service ?? {}, standIn: standIn.toString(),
  });
  await page.goto(`${pages.origin}/plugins/`);
  await page.locator(".plugins-screen").waitFor();
  return { page, errors };
}

type Call = { command: string; body: unknown };
const bodiesOf = async (page: Page, command: string) =>
  (await page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls.map((c) => ({ command: c.command, body: c.body }))))
    .filter((c) => c.command === command).map((c) => JSON.parse(String(c.body)) as Record<string, unknown>);
const called = (page: Page, command: string, times = 1) =>
  page.waitForFunction(([c, n]) => (window as unknown as { __calls: Call[] }).__calls.filter((x) => x.command === c).length >= (n as number), [command, times] as const);
const shot = async (page: Page, name: string) => {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
};
const card = (page: Page, id: string) => page.locator(`[data-plugin="${id}"]`);

const RUNNING = pluginInfo({ id: "first-hello", name: "First Hello", status: "running", enabled: true, permissions: [{ ...PERMISSIONS.CHAT_READ, granted: true }] });
const WAITING = pluginInfo({ id: "gg-counter", name: "GG Counter", description: "Counts gg in chat", enabled: true, status: "needsApproval",
  permissions: [PERMISSIONS.CHAT_READ, { ...PERMISSIONS.NETWORK }] });
const BROKEN_RUN = pluginInfo({ id: "sound-board", name: "Sound Board", author: null, status: "error", enabled: true, error: "main.lua:12: attempt to index a nil value (global 'chats')",
  permissions: [{ ...PERMISSIONS.CHAT_READ, granted: true }] });
const BROKEN = { dir: `${PLUGINS_DIR}/old stuff`, folder: "old stuff", error: "It has no plugin.json." };

describe("the Plugins page in Chromium", () => {
  it("shows three placeholders while the first read is pending, then the read error with Try again", async () => {
    const { page, errors } = await open({ plugin_list: "The plugins folder can't be read: permission denied." }, { hold: ["plugin_list"] });
    expect(await page.locator(".plugin-card.placeholder").count()).toBe(3);
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
    const alert = page.locator(".plugins-message[role=alert]");
    await alert.waitFor();
    expect([await alert.locator("h2").innerText(), await alert.locator("p").innerText()])
      .toEqual(["Couldn't read your plugins", "The plugins folder can't be read: permission denied."]);
    const before = (await bodiesOf(page, "plugin_list")).length;
    await alert.getByRole("button", { name: "Try again" }).click();
    await called(page, "plugin_list", before + 1);
    expect(errors.filter((e) => !e.includes("400"))).toEqual([]);
  });

  it("shows No plugins yet with the folder, and Turn on Developer mode turns it on", async () => {
    const { page, errors } = await open({ plugin_list: pluginList([]) });
    const empty = page.locator("[data-empty]");
    await empty.waitFor();
    expect(await empty.locator("h2").innerText()).toBe("No plugins yet");
    expect(await empty.locator(".plugins-dir").innerText()).toBe(PLUGINS_DIR);
    await empty.getByRole("button", { name: "Open the plugins folder" }).click();
    await called(page, "plugin_open_folder");
    expect(await bodiesOf(page, "plugin_open_folder")).toEqual([{ id: null }]);
    expect(await page.locator(".plugins-make-own").innerText()).toContain("Make your own");
    expect(await page.getByRole("button", { name: "Reload all" }).count()).toBe(0);
    await shot(page, "empty-light");
    await empty.getByRole("button", { name: "Turn on Developer mode" }).click();
    await page.getByRole("button", { name: "Reload all" }).waitFor();
    expect(await page.getByRole("button", { name: "Reload all" }).isDisabled()).toBe(true);
    expect(await page.locator(".plugins-make-own").count()).toBe(0);
    expect(await empty.getByRole("button", { name: "Turn on Developer mode" }).count()).toBe(0);
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.command === "plugin_set_dev" && String(c.body).includes("true")));
    expect(errors).toEqual([]);
  });

  it("sums the plugins up, searches them, lists broken folders and draws plugin texts as text", async () => {
    const sly = pluginInfo({ id: "sly", name: "<b>Sly</b>", description: "<img src=x onerror=alert(1)>", author: "<i>Eve</i>" });
    const { page, errors } = await open({ plugin_list: pluginList([RUNNING, WAITING, BROKEN_RUN, sly], [BROKEN]) });
    await card(page, "first-hello").waitFor();
    expect(await page.locator(".plugins-summary span").allInnerTexts()).toEqual(["4 installed", "1 running", "2 need a look"]);
    expect(await page.locator(".plugins-tabs").innerText()).toBe("Installed\n4\nMarketplace");
    expect(await card(page, "first-hello").locator(".plugin-status").innerText()).toBe("Running");
    expect(await card(page, "gg-counter").locator(".plugin-status").innerText()).toBe("Needs your approval");
    expect(await card(page, "gg-counter").getByRole("button", { name: "Review" }).getAttribute("title"))
      .toBe("It asks for 2 permissions you haven't allowed yet, so it isn't running");
    expect(await card(page, "gg-counter").locator(".permissions-button").getAttribute("title"))
      .toBe("Permissions: Read chat (not allowed), Use the internet (not allowed)");
    expect(await card(page, "sound-board").locator(".plugin-error").innerText()).toBe("It stopped because of an error\nmain.lua:12: attempt to index a nil value (global 'chats')");
    expect(await card(page, "sly").locator(".plugin-name").innerText()).toBe("<b>Sly</b>");
    expect(await card(page, "sly").locator(".plugin-by").innerText()).toBe("By <i>Eve</i>");
    expect(await card(page, "sly").locator(".plugin-tile").innerText()).toBe("<");
    expect(await page.locator(".plugin-card img").count()).toBe(0);
    expect(await page.locator(".plugins-broken").innerText()).toBe("Folders that aren't plugins\n\nThey are in your plugins folder but couldn't be loaded.\n\nold stuff It has no plugin.json.");
    // Without developer mode: no ids, no Reload, no menu for a plugin of one's own.
    expect(await page.locator(".plugin-id").count()).toBe(0);
    expect(await page.getByRole("button", { name: "Reload", exact: true }).count()).toBe(0);
    await shot(page, "installed-light-1100");

    const search = page.getByRole("searchbox", { name: "Search your plugins" });
    await search.fill("zz");
    expect(await page.locator(".plugins-message h2").innerText()).toBe("No installed plugin matches “zz”");
    await search.fill("  COUNTS ");
    expect(await page.locator(".plugin-card").count()).toBe(1);
    await search.fill("robin vale");
    expect(await page.locator(".plugin-card").evaluateAll((cards) => cards.map((c) => c.getAttribute("data-plugin")))).toEqual(["first-hello", "gg-counter"]);
    await search.press("Escape");
    expect(await search.inputValue()).toBe("");
    expect(await page.locator(".plugin-card").count()).toBe(4);
    expect(errors).toEqual([]);
  });

  it("asks before turning on a plugin with permissions not yet allowed, and sends exactly the ticked ones", async () => {
    const plugin = pluginInfo({ permissions: [PERMISSIONS.CHAT_READ, PERMISSIONS.NOTIFY, { ...PERMISSIONS.NETWORK, optional: true }] });
    const on = pluginInfo({ status: "running", enabled: true, permissions: [{ ...PERMISSIONS.CHAT_READ, granted: true }, PERMISSIONS.NOTIFY, { ...PERMISSIONS.NETWORK, optional: true }] });
    const { page, errors } = await open({ plugin_list: pluginList([plugin]), plugin_set_enabled: on });
    await card(page, "chat-filter").getByRole("switch", { name: "Turn Chat Filter on" }).click();
    const dialog = page.getByRole("dialog");
    expect(await dialog.locator("h2").innerText()).toBe("Turn on Chat Filter?");
    expect(await dialog.locator(".permission-row").evaluateAll((rows) => rows.map((r) => [r.querySelector(".permission-title")!.textContent, (r.querySelector("input") as HTMLInputElement).checked])))
      .toEqual([["Read chat", true], ["Show notifications", true], ["Use the internetBe careful", false]]);
    expect(await dialog.locator("h3").innerText()).toBe("It asks for these when it needs them (tick to allow them now)");
    await dialog.getByRole("button", { name: "Allow and turn on" }).waitFor();
    await shot(page, "permissions-light-1100");
    await dialog.getByRole("checkbox", { name: /Show notifications/ }).uncheck();
    await dialog.getByRole("button", { name: "Turn on with these" }).click();
    await card(page, "chat-filter").locator(".plugin-status", { hasText: "Running" }).waitFor();
    expect(await bodiesOf(page, "plugin_set_enabled")).toEqual([{ id: "chat-filter", enabled: true, grant: ["chat.read"] }]);
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("turns a plugin with everything allowed on and off at once, and shows a failure's sentence", async () => {
    const granted = pluginInfo({ permissions: [{ ...PERMISSIONS.CHAT_READ, granted: true }] });
    const { page } = await open({ plugin_list: pluginList([granted, RUNNING]), plugin_set_enabled: "That plugin isn't installed." });
    await card(page, "chat-filter").getByRole("switch").click();
    await page.locator(".toast", { hasText: "That plugin isn't installed." }).waitFor();
    await card(page, "first-hello").getByRole("switch").click();
    await called(page, "plugin_set_enabled", 2);
    expect(await bodiesOf(page, "plugin_set_enabled")).toEqual([
      { id: "chat-filter", enabled: true, grant: null },
      { id: "first-hello", enabled: false, grant: null },
    ]);
    expect(await page.getByRole("dialog").count()).toBe(0);
  });

  it("in developer mode shows ids, reloads, and deletes a plugin of one's own after asking", async () => {
    const stopped = { ...RUNNING, status: "error", error: "main.lua:3: unexpected symbol near '}'" };
    const { page, errors } = await open({ plugin_list: pluginList([RUNNING]), plugin_reload: stopped, plugin_delete: null }, { dev: true });
    const c = card(page, "first-hello");
    await c.waitFor();
    expect(await c.locator(".plugin-id").innerText()).toBe("first-hello");
    await c.getByRole("button", { name: "Reload", exact: true }).click();
    await page.locator(".toast", { hasText: "First Hello stopped: main.lua:3: unexpected symbol near '}'" }).waitFor();
    await c.getByRole("button", { name: "More for First Hello" }).click();
    expect(await page.getByRole("menuitem").allInnerTexts()).toEqual(["Open in VS Code", "Open its folder", "Publish to the marketplace", "Delete"]);
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog");
    expect([await dialog.locator("h2").innerText(), await dialog.locator("p").innerText()])
      .toEqual(["Delete First Hello?", "Its folder, with all your code, and the data it saved are deleted from this computer. This can't be undone."]);
    await dialog.getByRole("button", { name: "Delete plugin" }).click();
    await page.locator(".toast", { hasText: "First Hello was deleted" }).waitFor();
    expect(await c.count()).toBe(0);
    expect(await bodiesOf(page, "plugin_delete")).toEqual([{ id: "first-hello" }]);
    expect(errors).toEqual([]);
  });

  it("uninstalls a plugin from the marketplace without developer mode", async () => {
    const bought = pluginInfo({ id: "hype-train", name: "Hype Train", source: { listingId: "lst_9f2c", version: "1.0.0", publisher: "Mira Stone", verified: false, installedAt: 1765951200000 } });
    const { page } = await open({ plugin_list: pluginList([bought]), plugin_delete: "Couldn't delete the folder: it is in use." });
    const c = card(page, "hype-train");
    expect(await c.locator(".plugin-by").innerText()).toBe("By Mira Stone Community");
    await c.getByRole("button", { name: "More for Hype Train" }).click();
    expect(await page.getByRole("menuitem").allInnerTexts()).toEqual(["Uninstall"]);
    await page.getByRole("menuitem", { name: "Uninstall" }).click();
    expect(await page.getByRole("dialog").locator("h2").innerText()).toBe("Uninstall Hype Train?");
    await page.getByRole("dialog").getByRole("button", { name: "Uninstall" }).click();
    await page.locator(".toast", { hasText: "Couldn't delete the folder: it is in use." }).waitFor();
    expect(await c.count()).toBe(1);
  });
});

describe.each(["light", "dark"] as const)("the Plugins page in the %s theme", (theme) => {
  it.each([SMALLEST, { width: 1360, height: 840 }])("fits at %o", async (size) => {
    const items = [listing({ slug: "first-hello", version: "1.2.0" }), listing({ slug: "quiz", name: "Quiz Night", downloads: 12, publisher: COMMUNITY, permissions: ["network", "chat.read"] })];
    const { page } = await open({
      plugin_list: pluginList([RUNNING, WAITING, BROKEN_RUN], [BROKEN]),
      plugin_console: [{ seq: 1, ts: 1765951201000, level: "error", source: "lua", message: "main.lua:12: attempt to index a nil value", detail: "stack traceback:\n  main.lua:12" }],
    }, { theme, size, dev: true, service: { "GET /api/v1/plugins?limit=50": { status: 200, body: { items } } } });
    await card(page, "sound-board").waitFor();
    // Nothing sticks out of the content area sideways.
    const over = await page.evaluate(() => {
      const content = document.querySelector(".content")!;
      return content.scrollWidth - content.clientWidth;
    });
    expect(over).toBe(0);
    await shot(page, `installed-${theme}-${size.width}`);
    await card(page, "gg-counter").getByRole("button", { name: "Review" }).click();
    expect(await page.getByRole("dialog").locator("h2").innerText()).toBe("GG Counter permissions");
    await shot(page, `permissions-${theme}-${size.width}`);
    await page.keyboard.press("Escape");
    await page.getByRole("tab", { name: "Marketplace" }).click();
    await page.locator('[data-listing="quiz"]').waitFor();
    expect(await page.evaluate(() => document.querySelector(".content")!.scrollWidth - document.querySelector(".content")!.clientWidth)).toBe(0);
    await shot(page, `marketplace-${theme}-${size.width}`);
    await page.getByRole("tab", { name: "Console" }).click();
    await page.locator(".console-line").waitFor();
    await shot(page, `console-${theme}-${size.width}`);
    await page.getByRole("tab", { name: "Test environment" }).click();
    await page.locator("[data-came-out]").waitFor();
    expect(await page.evaluate(() => document.querySelector(".content")!.scrollWidth - document.querySelector(".content")!.clientWidth)).toBe(0);
    await page.locator("[data-came-out]").scrollIntoViewIfNeeded();
    await shot(page, `test-${theme}-${size.width}`);
  });
});

describe("the SDK & reference tab in Chromium", () => {
  it("is there only in developer mode, and reads, counts and searches the reference", async () => {
    const { page, errors } = await open({ plugin_list: pluginList([RUNNING]), texts: { plugin_sdk_docs: DEFINITIONS } }, { dev: true });
    await page.getByRole("tab", { name: "SDK & reference" }).click();
    await page.locator("[data-ref-counts]", { hasText: "3 functions, 2 shapes" }).waitFor();
    expect(await page.locator(".ref-manifest").innerText()).toBe(JSON.stringify({
      id: "my-plugin", name: "My Plugin", version: "1.0.0", author: "You", description: "What it does", main: "main.lua", api: 1, permissions: ["chat.read", "ui.notify"],
    }, null, 2));
    expect(await page.locator(".ref-section").allInnerTexts()).toEqual(["Chat", "OBS"]);
    const on = page.locator('[data-function="chats.on"]');
    expect(await on.locator(".badge").innerText()).toBe("chat.read");
    expect(await on.locator(".ref-returns").innerText()).toBe("Returns boolean ok true when it worked");
    expect(await page.locator('[data-function="obs.set_scene"] .badge').innerText()).toBe("obs");
    const search = page.getByRole("searchbox", { name: "Search: chats, notify, window…" });
    await search.fill("scene obs");
    expect(await page.locator(".ref-entry").evaluateAll((e) => e.map((x) => x.getAttribute("data-function")))).toEqual(["obs.set_scene"]);
    await search.fill("zzz");
    expect(await page.locator(".ref-none").innerText()).toBe("Nothing matches\nTry a shorter search.");
    await search.fill("");
    await page.getByRole("tab", { name: "Shapes" }).click();
    expect(await page.locator("[data-shape]").evaluateAll((e) => e.map((x) => x.getAttribute("data-shape")))).toEqual(["ChatMessage", "Tail"]);
    await shot(page, "reference-light-1100");

    // Turning developer mode off leaves the Installed tab.
    await page.evaluate(() => {
      localStorage.setItem("hx.dev", JSON.stringify({ state: { developerMode: false, links: [], recent: [] }, version: 2 }));
    });
    await page.reload();
    await card(page, "first-hello").waitFor();
    expect(await page.getByRole("tab").allInnerTexts()).toEqual(["Installed\n1", "Marketplace"]);
    expect(errors).toEqual([]);
  });

  const built = ["test", "release", "bench"].map((b) => resolve(import.meta.dirname, `../../../build/${b}/gen/halvetrix.d.lua`)).find(existsSync) ?? "";
  it.runIf(built !== "")("counts every function of the built definitions file", async () => {
    const text = readFileSync(built, "utf8");
    const functions = text.split("\n").filter((l) => /^function [\w.:]+\(/.test(l)).length;
    const { page } = await open({ plugin_list: pluginList([]), texts: { plugin_sdk_docs: text } }, { dev: true });
    await page.getByRole("tab", { name: "SDK & reference" }).click();
    await page.locator("[data-ref-counts]", { hasText: `${functions} functions, ` }).waitFor();
  });
});

const ok = (body: unknown) => ({ status: 200, body });
const requests = async (page: Page) => (await bodiesOf(page, "api_request")).map((b) => (b.req as { method: string; path: string }));

describe("the Marketplace tab in Chromium", () => {
  const OFFICIAL = listing({ slug: "first-hello", version: "1.2.0" });
  const SOUNDS = listing({ slug: "sound-board", name: "Sound Board", downloads: 90, permissions: [] });
  const TAKEN = listing({ slug: "chat-filter", name: "Chat Filter+", publisher: COMMUNITY, downloads: 40, permissions: ["network", "chat.read", "ui.notify", "storage"] });
  const HYPE = listing({ slug: "hype-train", name: "Hype <b>Train</b>", description: "<img src=x onerror=alert(1)>", publisher: COMMUNITY, downloads: 1, permissions: ["network", "chat.read"] });
  const mine = pluginInfo();
  const installedHello = pluginInfo({ id: "first-hello", name: "First Hello", version: "1.1.0", source: { listingId: "lst_first-hello", version: "1.1.0", publisher: "Halvetrix", verified: true, installedAt: 1765951200000 } });
  const LIST = ok({ items: [SOUNDS, OFFICIAL, TAKEN, HYPE] });

  it("shows each listing's state, updates 1.2.0 over 1.1.0, and installs a community one only after the tick", async () => {
    const installedHype = pluginInfo({ id: "hype-train", name: "Hype <b>Train</b>", source: { listingId: "lst_hype-train", version: "1.0.0", publisher: "Mira Stone", verified: false, installedAt: 1765951300000 } });
    const { page, errors } = await open({ plugin_list: pluginList([mine, installedHello]), plugin_install: installedHype }, {
      service: {
        "GET /api/v1/plugins?limit=50": LIST,
        "GET /api/v1/plugins/hype-train/package": ok(packageOf(HYPE)),
      },
    });
    await card(page, "first-hello").getByRole("button", { name: "Update to 1.2.0" }).waitFor();
    expect(await page.locator(".plugins-summary span").allInnerTexts()).toEqual(["2 installed", "0 running", "1 update"]);
    await page.getByRole("tab", { name: "Marketplace" }).click();
    await page.locator('[data-listing="chat-filter"]').waitFor();
    expect(await page.locator(".market-section h2").allInnerTexts()).toEqual(["Featured", "More by Halvetrix", "Community\n2"]);
    // The official listing that can be installed or updated with the most downloads is featured.
    expect(await page.locator(".featured [data-listing], .listing-card.featured").getAttribute("data-listing")).toBe("first-hello");
    expect(await page.locator('[data-listing="first-hello"] .listing-action').innerText()).toBe("Update");
    const taken = page.locator('[data-listing="chat-filter"]');
    expect(await taken.getByRole("button", { name: "Install" }).isDisabled()).toBe(true);
    expect(await taken.locator(".listing-taken").innerText()).toBe("A plugin with the id “chat-filter” is already on this PC. Delete or rename it to install this one.");
    expect(await taken.locator(".listing-permissions").innerText()).toBe("Use the internet · Read chat · Show notifications +1 more");
    expect(await page.locator('[data-listing="sound-board"] .listing-permissions').innerText()).toBe("Asks for no permissions");
    expect(await page.locator(".market-count").innerText()).toBe("4 plugins");
    const hype = page.locator('[data-listing="hype-train"]');
    expect(await hype.locator(".plugin-name").innerText()).toBe("Hype <b>Train</b>");
    expect(await hype.locator(".listing-description").innerText()).toBe("<img src=x onerror=alert(1)>");
    await shot(page, "marketplace-light-1100");

    await hype.getByRole("button", { name: "Install" }).click();
    const dialog = page.getByRole("dialog");
    expect(await dialog.locator("h2").innerText()).toBe("Install a community plugin?");
    expect(await dialog.locator(".community-points li").allInnerTexts()).toEqual([
      "Halvetrix doesn't check community plugins. This one could act strangely, slow Halvetrix down or do things you don't expect.",
      "It asks to use the internet: it could send what it sees, such as your chat, to other sites.",
      "Only install plugins from creators you trust. It can only do what you allow when you turn it on, and you can delete it any time.",
    ]);
    const anyway = dialog.getByRole("button", { name: "Install anyway" });
    expect(await anyway.isDisabled()).toBe(true);
    await shot(page, "community-light-1100");
    await dialog.getByRole("checkbox").check();
    await anyway.click();
    await page.locator(".toast", { hasText: "Hype <b>Train</b> installed" }).waitFor();
    const installs = await bodiesOf(page, "plugin_install");
    expect(installs).toEqual([{ package: { id: "hype-train", version: "1.0.0", listingId: "lst_hype-train", publisher: "Mira Stone", verified: false, files: (packageOf(HYPE).files) } }]);
    // Installed, never turned on by the page.
    expect(await bodiesOf(page, "plugin_set_enabled")).toEqual([]);
    expect(await page.locator(".toast", { hasText: "installed" }).innerText()).toContain("Turn it on in Installed when you're ready.");
    expect(errors).toEqual([]);
  });

  it("refuses a package that isn't the listing's plugin before installing it", async () => {
    const { page } = await open({ plugin_list: pluginList([]) }, {
      service: {
        "GET /api/v1/plugins?limit=50": ok({ items: [SOUNDS] }),
        "GET /api/v1/plugins/sound-board/package": ok(packageOf(SOUNDS, { id: "something-else" })),
      },
    });
    await page.getByRole("tab", { name: "Marketplace" }).click();
    await page.locator('[data-listing="sound-board"]').getByRole("button", { name: "Install" }).click();
    await page.locator(".toast", { hasText: "The download doesn't match the plugin it says it is. Try again." }).waitFor();
    expect(await bodiesOf(page, "plugin_install")).toEqual([]);
  });

  it("updates from the card, searches, filters and shows a failing marketplace", async () => {
    const updatedHello = { ...installedHello, version: "1.2.0", source: { ...(installedHello.source as object), version: "1.2.0" } };
    const { page } = await open({ plugin_list: pluginList([installedHello]), plugin_install: updatedHello }, {
      service: {
        "GET /api/v1/plugins?limit=50": LIST,
        "GET /api/v1/plugins/first-hello/package": ok(packageOf(OFFICIAL)),
        "GET /api/v1/plugins?q=zz&limit=50": ok({ items: [] }),
        "GET /api/v1/plugins?q=train%20%C3%A9&limit=50": { status: 503, body: { error: { code: "unavailable", message: "The marketplace is resting. Try again in a minute." } } },
      },
    });
    await card(page, "first-hello").getByRole("button", { name: "Update to 1.2.0" }).click();
    await page.locator(".toast", { hasText: "First Hello updated to 1.2.0" }).waitFor();
    expect((await bodiesOf(page, "plugin_install"))[0]).toMatchObject({ package: { id: "first-hello", version: "1.2.0", listingId: "lst_first-hello", publisher: "Halvetrix", verified: true } });
    expect(await card(page, "first-hello").getByRole("button", { name: /Update to/ }).count()).toBe(0);
    await page.getByRole("tab", { name: "Marketplace" }).click();
    await page.locator('[data-listing="first-hello"] .listing-mark').waitFor();
    await page.getByRole("tab", { name: "Community" }).click();
    expect(await page.locator(".listing-card").evaluateAll((c) => c.map((x) => x.getAttribute("data-listing")))).toEqual(["chat-filter", "hype-train"]);
    expect(await page.locator(".market-count").innerText()).toBe("2 plugins");
    const search = page.getByRole("searchbox", { name: "Search the marketplace" });
    await search.fill("zz");
    await page.locator(".plugins-message", { hasText: "Nothing matches that" }).waitFor();
    expect(await page.locator(".market-count").innerText()).toBe("0 results for “zz”");
    await search.fill(" train é ");
    await page.locator(".plugins-message[role=alert]").waitFor();
    expect(await page.locator(".plugins-message[role=alert]").innerText()).toContain("The marketplace couldn't load\n\nThe marketplace is resting. Try again in a minute.");
    expect((await requests(page)).map((r) => r.path)).toContain("/api/v1/plugins?q=train%20%C3%A9&limit=50");
  });
});

describe("the New plugin dialog in Chromium", () => {
  const TEMPLATES = [
    { id: "blank", title: "Blank", blurb: "A tiny plugin that logs every chat message. Start here.", permissions: ["chat.read"] },
    { id: "block-users", title: "Block users", blurb: "Middleware that hides chat from people you list, with a box on the Dashboard to add and remove them.",
      permissions: ["chat.read", "chat.middleware", "ui.dashboard", "storage"] },
  ];
  it("refuses a name without 3 letters or digits, then creates the plugin from the chosen template", async () => {
    const made = pluginInfo({ id: "my-chat-helper", name: "My Chat Helper" });
    const { page, errors } = await open({ plugin_list: pluginList([made]), plugin_templates: TEMPLATES, texts: { plugin_create: "my-chat-helper" } }, { dev: true });
    await page.getByRole("button", { name: "New plugin" }).first().click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("radio", { name: /Blank/ }).waitFor();
    expect(await dialog.getByRole("radio", { name: /Blank/ }).isChecked()).toBe(true);
    expect(await dialog.locator(".template-permissions").allInnerTexts()).toEqual(["chat.read", "chat.read · chat.middleware · ui.dashboard · storage"]);
    expect(await dialog.getByLabel("Author (optional)").inputValue()).toBe("Robin Vale");
    await dialog.getByLabel("Name").fill("a!");
    await dialog.getByRole("button", { name: "Create plugin" }).click();
    expect(await dialog.getByRole("alert").innerText()).toBe("Give it a name of at least 3 letters or digits.");
    expect(await bodiesOf(page, "plugin_create")).toEqual([]);
    await shot(page, "new-plugin-light-1100");
    await dialog.getByRole("radio", { name: /Block users/ }).check();
    await dialog.getByLabel("Name").fill("  My Chat Helper ");
    await dialog.getByLabel("What it does (optional)").fill("   ");
    await dialog.getByRole("button", { name: "Create plugin" }).click();
    await dialog.getByRole("heading", { name: "My Chat Helper is ready" }).waitFor();
    expect(await bodiesOf(page, "plugin_create")).toEqual([{ name: "My Chat Helper", template: "block-users", author: "Robin Vale", description: null }]);
    expect(await dialog.locator(".plugins-dir").innerText()).toBe(`${PLUGINS_DIR}/my-chat-helper`);
    await dialog.getByRole("button", { name: "Done" }).click();
    await page.getByRole("tab", { name: "SDK & reference" }).click();
    await page.getByRole("button", { name: "Open my-chat-helper in VS Code" }).waitFor();
    expect(errors).toEqual([]);
  });
});

describe("the Test environment tab in Chromium", () => {
  it("sends quick and built specs, clamps How many, and counts what the plugins blocked", async () => {
    const { page, errors } = await open({ plugin_list: pluginList([RUNNING]), plugin_simulate: 17, plugin_simulate_stats: null }, { dev: true });
    await page.getByRole("tab", { name: "Test environment" }).click();
    await page.getByRole("button", { name: "Burst of 20" }).click();
    await page.getByRole("status").filter({ hasText: "Sent 20; your plugins blocked 3, so 17 showed." }).waitFor();
    await page.getByLabel("Kind").selectOption("super_chat");
    await page.getByLabel("From (blank: someone random)").fill("  @mira ");
    await page.getByLabel("Message (blank: a random line)").fill(" ");
    await page.getByLabel("Amount").fill("-3");
    await page.getByLabel("Currency").fill("eur");
    expect(await page.getByLabel("Currency").inputValue()).toBe("EUR");
    await page.getByLabel("How many (1 to 200)").fill("500");
    await page.getByLabel("Moderator").check();
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await called(page, "plugin_simulate", 2);
    await page.getByLabel("Viewers").fill("");
    await page.getByLabel("Likes").fill("41.6");
    await page.getByRole("button", { name: "Update numbers" }).click();
    await called(page, "plugin_simulate_stats");
    expect(await bodiesOf(page, "plugin_simulate")).toEqual([
      { spec: { kind: "text", repeat: 20 } },
      { spec: { kind: "super_chat", name: "@mira", amount: 0, currency: "EUR", moderator: true, repeat: 200 } },
    ]);
    expect(await bodiesOf(page, "plugin_simulate_stats")).toEqual([{ spec: { likes: 42 } }]);
    await shot(page, "test-light-1100");
    expect(errors).toEqual([]);
  });
});

describe("the Test environment's What came out in Chromium", () => {
  const T0 = 1765951200000;
  const SIM = {
    phase: "live", videoId: "simulator", title: "Simulator", channelId: "UCsimulator000000000000x", channelName: "Simulator", thumbnail: null,
    startedAt: T0, scheduledAt: null, viewers: 1234, peakViewers: 1234, likes: 40, totalViews: null, subscribersText: null, chat: "on", chatNote: null,
    updatedAt: T0, history: [[T0, 1234]], error: null, diag: { requests: 0, lastError: null, chatIntervalMs: 1000, metadataIntervalMs: 5000, chatView: "top chat" },
  };
  const line = (id: string, words: string) => ({
    id, streamId: "simulator", ts: T0, kind: "text", parts: [{ t: "text", text: words }],
    author: { id: "UCmira0000000000000000000", name: "Mira", avatar: null, owner: false, moderator: false, member: false, verified: false, memberLabel: null, memberBadge: null },
  });
  const emit = (page: Page, event: string, payload: unknown) =>
    page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);

  it("says the test stream isn't open, then shows the Simulator's title, viewers and the lines that came through", async () => {
    const { page, errors } = await open({ plugin_list: pluginList([RUNNING]), plugin_simulate_stop: null, live_snapshot: { states: [], messages: [] } }, { dev: true });
    await page.getByRole("tab", { name: "Test environment" }).click();
    const out = page.locator("[data-came-out]");
    await out.locator("[data-came-out-title]", { hasText: "The test stream isn't open yet" }).waitFor();
    expect(await out.locator(".chat-empty-title").innerText()).toBe("Nothing yet");
    expect(await out.getByRole("button", { name: "Close the test stream" }).count()).toBe(0);
    await emit(page, "live://state", SIM);
    await out.locator("[data-came-out-title]", { hasText: "Simulator · 1,234" }).waitFor();
    await emit(page, "live://state", { ...SIM, title: "Test run <b>loud</b>", viewers: null });
    await out.locator("[data-came-out-title]", { hasText: "Test run <b>loud</b>" }).waitFor();
    expect(await out.locator("[data-came-out-title]").innerText()).toBe("Test run <b>loud</b>");
    await emit(page, "live://chat", { videoId: "simulator", messages: [line("s1", "first through"), line("s2", "second through")], removedIds: [], removedAuthors: [], backlog: false });
    await out.locator("[data-chat-row]", { hasText: "second through" }).waitFor();
    expect(await out.locator("[data-chat-row]").count()).toBe(2);
    await out.scrollIntoViewIfNeeded();
    await shot(page, "test-out-light-1100");
    await out.getByRole("button", { name: "Close the test stream" }).click();
    await called(page, "plugin_simulate_stop");
    await out.getByRole("button", { name: "Open the Dashboard" }).click();
    await page.waitForURL(/\/dashboard\/$/);
    expect(errors).toEqual([]);
  });
});

describe("the Console tab in Chromium", () => {
  const entry = (seq: number, level: string, source: string, message: string, detail: string | null = null) =>
    ({ seq, ts: 1765951200000 + seq * 1000, level, source, message, detail });
  const LINES = [
    entry(1, "debug", "chat", "got a line from mira"), entry(2, "info", "chat", "hello mira"),
    entry(3, "warn", "timer", "slow tick for mira", "took 120 ms"), entry(4, "error", "lua", "main.lua:4: boom"),
    entry(5, "debug", "timer", "tick"),
  ];
  it("filters by level and words, follows the log events, clears, and keeps a prompt history", async () => {
    const running = { ...RUNNING, stats: { ...(RUNNING.stats as object), errors: 2 } };
    const { page, errors } = await open({ plugin_list: pluginList([running]), plugin_console: LINES, plugin_trace: false, plugin_eval: null, plugin_console_clear: null }, { dev: true });
    await card(page, "first-hello").getByRole("button", { name: "Console", exact: true }).click();
    const status = page.locator("[data-console-status]");
    await status.filter({ hasText: "3 of 5 lines" }).waitFor();
    expect(await status.innerText()).toContain("2 errors");
    const inspector = page.getByRole("complementary", { name: "Inspector: First Hello" });
    expect(await inspector.locator(".inspector-row.tint").innerText()).toBe("Errors\n2");
    expect(await inspector.locator(".chip").allInnerTexts()).toEqual(["Read chat"]);
    await page.getByRole("button", { name: "info", exact: true }).click();
    await page.getByRole("button", { name: "error", exact: true }).click();
    await page.getByRole("button", { name: "debug", exact: true }).click();
    await page.getByRole("searchbox", { name: "Search the console" }).fill("MIRA  line");
    // Debug and warn only, and both words once the search timer has fired.
    await status.filter({ hasText: "1 of 5 lines" }).waitFor();
    expect(await page.locator(".console-message").allInnerTexts()).toEqual(["got a line from mira"]);
    await page.getByRole("searchbox", { name: "Search the console" }).fill("took");
    await status.filter({ hasText: "1 of 5 lines" }).waitFor();
    await page.locator(".console-line", { hasText: "slow tick for mira" }).getByRole("button", { name: "Show details" }).click();
    expect(await page.locator(".console-detail").innerText()).toBe("took 120 ms");
    await shot(page, "console-light-1100");
    await page.getByRole("searchbox", { name: "Search the console" }).fill("");
    await page.evaluate(() => (window as unknown as { __HX__: { dispatch: (e: string, p: unknown) => void } }).__HX__
      .dispatch("plugin://log", { plugin: "first-hello", entry: { seq: 6, ts: 1765951206000, level: "warn", source: "chat", message: "late", detail: null } }));
    await status.filter({ hasText: "4 of 6 lines" }).waitFor();

    const prompt = page.getByRole("textbox", { name: "Run Lua inside this plugin, e.g. chats.count()" });
    for (const code of ["chats.count()", " 1 + 1 ", "chats.count()"]) {
      await prompt.fill(code);
      await prompt.press("Enter");
      await page.waitForFunction(() => (document.querySelector(".console-prompt input") as HTMLInputElement).value === "");
    }
    expect((await bodiesOf(page, "plugin_eval")).map((b) => b.code)).toEqual(["chats.count()", "1 + 1", "chats.count()"]);
    await prompt.press("ArrowUp");
    expect(await prompt.inputValue()).toBe("chats.count()");
    await prompt.press("ArrowUp");
    expect(await prompt.inputValue()).toBe("1 + 1");
    await prompt.press("ArrowUp");
    expect(await prompt.inputValue()).toBe("1 + 1");
    await prompt.press("ArrowDown");
    await prompt.press("ArrowDown");
    expect(await prompt.inputValue()).toBe("");

    await page.getByRole("button", { name: "Run tests" }).click();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.command === "plugin_eval" && String(c.body).includes("test.run()")));
    await page.getByRole("button", { name: "Clear the console" }).click();
    await page.locator(".console-empty", { hasText: "Nothing printed yet. Use print() or log.info() in the plugin." }).waitFor();
    await called(page, "plugin_console_clear");
    expect(errors).toEqual([]);
  });
});

describe("the Console's Latest button in Chromium", () => {
  const many = Array.from({ length: 120 }, (_, i) => ({ seq: i + 1, ts: 1765951200000 + i * 1000, level: "info", source: "chat", message: `line ${i + 1}`, detail: null }));
  const atBottom = (page: Page) => page.locator(".console-lines").evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight <= 40);
  const log = (page: Page, seq: number) => page.evaluate((n) => (window as unknown as { __HX__: { dispatch: (e: string, p: unknown) => void } }).__HX__
    .dispatch("plugin://log", { plugin: "first-hello", entry: { seq: n, ts: 1765951200000 + n * 1000, level: "info", source: "chat", message: `line ${n}`, detail: null } }), seq);
  it("follows new lines at the bottom, stays put when scrolled up, and Latest scrolls back and follows again", async () => {
    const { page, errors } = await open({ plugin_list: pluginList([RUNNING]), plugin_console: many, plugin_trace: false }, { dev: true });
    await page.getByRole("tab", { name: "Console" }).click();
    const status = page.locator("[data-console-status]");
    await status.filter({ hasText: "120 lines" }).waitFor();
    await page.waitForFunction(() => { const el = document.querySelector(".console-lines"); return el !== null && el.scrollTop > 0; });
    expect(await atBottom(page)).toBe(true);
    const latest = page.getByRole("button", { name: "Latest", exact: true });
    expect(await latest.count()).toBe(0);
    await log(page, 121);
    await status.filter({ hasText: "121 lines" }).waitFor();
    await page.waitForFunction(() => { const el = document.querySelector(".console-lines")!; return el.scrollHeight - el.scrollTop - el.clientHeight <= 40; });

    await page.locator(".console-lines").evaluate((el) => { el.scrollTop = 0; el.dispatchEvent(new Event("scroll")); });
    await latest.waitFor();
    await latest.scrollIntoViewIfNeeded();
    await shot(page, "console-latest-light-1100");
    await log(page, 122);
    await status.filter({ hasText: "122 lines" }).waitFor();
    expect(await page.locator(".console-lines").evaluate((el) => el.scrollTop)).toBe(0);
    await latest.click();
    await page.waitForFunction(() => { const el = document.querySelector(".console-lines")!; return el.scrollHeight - el.scrollTop - el.clientHeight <= 40; });
    await latest.waitFor({ state: "detached" });
    await log(page, 123);
    await status.filter({ hasText: "123 lines" }).waitFor();
    await page.locator(".console-line", { hasText: "line 123" }).waitFor();
    expect(await atBottom(page)).toBe(true);
    expect(errors).toEqual([]);
  });
});

describe("the Publish dialog in Chromium", () => {
  const PACKAGE = { files: [{ path: "main.lua", content: "x".repeat(2100) }, { path: "plugin.json", content: "{}" }], skipped: ["logo.png", "deep/a/b/"] };
  it("shows what goes up over the listed version, and a version_exists failure with what to do", async () => {
    const own = pluginInfo({ version: "1.1.0" });
    const listed = listing({ slug: "chat-filter", name: "Chat Filter", version: "1.0.0", publisher: COMMUNITY, mine: true });
    const { page, errors } = await open({ plugin_list: pluginList([own]), plugin_package: PACKAGE }, { dev: true, service: {
      "GET /api/v1/plugins/mine": { status: 200, body: { items: [listed], staff: false } },
      "POST /api/v1/plugins": { status: 409, body: { error: { code: "version_exists", message: "Version 1.1.0 of this plugin is already published." } } },
    } });
    await card(page, "chat-filter").getByRole("button", { name: "More for Chat Filter" }).click();
    await page.getByRole("menuitem", { name: "Publish to the marketplace" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.locator(".publish-files-head").waitFor();
    expect(await dialog.locator("h2").innerText()).toBe("Publish Chat Filter 1.1.0");
    expect(await dialog.innerText()).toContain("Version 1.0.0 is on the marketplace now. This puts 1.1.0 in its place.");
    expect(await dialog.locator(".publish-files-head").innerText()).toBe("2 files · 2.1 KB");
    expect(await dialog.locator(".publish-files li").allInnerTexts()).toEqual(["main.lua 2.1 KB", "plugin.json 2 B"]);
    expect(await dialog.innerText()).toContain("Left out (not text, hidden or too deep): logo.png, deep/a/b/");
    await dialog.getByLabel("What's new (optional)").fill("  Fixed long names  ");
    await dialog.getByRole("button", { name: "Publish", exact: true }).click();
    expect(await dialog.getByRole("alert").innerText()).toBe("Version 1.1.0 of this plugin is already published. Raise \"version\" in plugin.json and try again.");
    const posted = (await bodiesOf(page, "api_request")).map((b) => b.req as { method: string; body?: unknown }).filter((r) => r.method === "POST");
    expect(posted).toEqual([{ method: "POST", path: "/api/v1/plugins", body: { files: PACKAGE.files, asHalvetrix: false, changelog: "Fixed long names" } }]);
    await shot(page, "publish-light-1100");
    expect(errors).toEqual([]);
  });

  it("keeps Publish disabled while the version isn't above the listed one", async () => {
    const own = pluginInfo({ version: "1.0.0" });
    const listed = listing({ slug: "chat-filter", version: "1.0.0", publisher: COMMUNITY, mine: true });
    const { page } = await open({ plugin_list: pluginList([own]), plugin_package: PACKAGE }, { dev: true, service: {
      "GET /api/v1/plugins/mine": { status: 200, body: { items: [listed], staff: false } },
    } });
    await card(page, "chat-filter").getByRole("button", { name: "More for Chat Filter" }).click();
    await page.getByRole("menuitem", { name: "Publish to the marketplace" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("alert").filter({ hasText: "Raise “version” in plugin.json above 1.0.0 first: each version can be published once." }).waitFor();
    expect(await dialog.getByRole("button", { name: "Publish", exact: true }).isDisabled()).toBe(true);
  });
});

describe("hostile plugin and listing texts in Chromium", () => {
  // The cards and dialogs whose content spills out of them or past the window's right edge.
  const overflowing = (page: Page) =>
    page.evaluate(() => [...document.querySelectorAll(".plugin-card, .listing-card, [role=dialog], .plugins-screen, main")]
      .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > window.innerWidth + 1).map((e) => e.className || e.tagName));

  it("keeps a huge name inside its card and reads a listing of wrong types with its defaults", async () => {
    const huge = "W".repeat(3000);
    const plugin = pluginInfo({ id: "huge", name: huge, description: huge, author: huge, status: "error", error: huge });
    const wrong = { id: "lst_wrong", slug: "wrong", name: 42, description: ["x"], version: null, downloads: "lots", publisher: "Mallory", permissions: "network", mine: "yes" };
    const { page, errors } = await open({ plugin_list: pluginList([plugin]) }, { dev: true, service: {
      "GET /api/v1/plugins?limit=50": ok({ items: ["junk", null, 7, wrong, listing({ slug: "long", name: huge, description: huge, publisher: { ...COMMUNITY, name: huge } })] }),
    } });
    await card(page, "huge").waitFor();
    expect(await overflowing(page)).toEqual([]);
    await page.getByRole("tab", { name: "Marketplace" }).click();
    await page.locator('[data-listing="wrong"]').waitFor();
    expect(await page.locator(".listing-card").count()).toBe(2);
    expect(await page.locator('[data-listing="wrong"]').innerText()).toContain("0 installs");
    expect(await page.locator('[data-listing="wrong"]').innerText()).toContain("Asks for no permissions");
    expect(await overflowing(page)).toEqual([]);
    await page.locator('[data-listing="long"]').getByRole("button", { name: "Install" }).click();
    await page.getByRole("dialog").waitFor();
    expect(await overflowing(page)).toEqual([]);
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("tab", { name: /^Installed/ }).click();
    await card(page, "huge").getByRole("button", { name: /^More for/ }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("dialog").waitFor();
    expect(await overflowing(page)).toEqual([]);
    await shot(page, "hostile-delete-light-1100");
    expect(errors).toEqual([]);
  });
});

describe("Write with AI in Chromium", () => {
  const RESULT = {
    id: "gg-count", version: "1.0.0", name: "GG Count <b>", description: "Counts gg in chat.", howTo: "Turn it on and watch the Dashboard.",
    permissions: ["chat.read", "ui.dashboard", "made.up"],
    files: [{ path: "plugin.json", content: "{}" }, { path: "main.lua", content: "chats.on(function() end)\n" }],
  };
  const LOG = ["Reading what you asked", "Writing main.lua", "Checking the code"];
  const JOB = (status: string, log: string[], result: unknown = null) => ok({ job: { id: "job-7", status, log, result, error: null } });

  it("is offered only when the service's AI writes plugins", async () => {
    const { page } = await open({ plugin_list: pluginList([]) }, { service: { "GET /api/v1/ai": ok({ available: true, enabled: false, features: ["plugin"] }) } });
    await page.locator(".plugins-screen [data-empty]").waitFor();
    await called(page, "api_request", 2);
    expect(await page.getByRole("button", { name: "Write with AI" }).count()).toBe(0);
  });

  it("writes a plugin from a suggestion, shows what it asks to do, and installs it switched off as the AI's", async () => {
    const installed = pluginInfo({ id: "gg-count", name: "GG Count <b>", status: "disabled", enabled: false,
      source: { listingId: "ai-gg-count", version: "1.0.0", publisher: "Halvetrix AI", verified: false, installedAt: 1765951200000 } });
    const { page, errors } = await open({ plugin_list: pluginList([RUNNING]), plugin_install: installed }, { service: {
      "GET /api/v1/ai": ok({ available: true, enabled: true, features: ["chat", "plugin"] }),
      "POST /api/v1/ai/jobs": JOB("running", LOG.slice(0, 1)),
      "GET /api/v1/ai/jobs/job-7": JOB("running", LOG.slice(0, 2)),
    } });
    await page.getByRole("button", { name: "Write with AI" }).click();
    const dialog = page.getByRole("dialog");
    expect(await dialog.locator("h2").innerText()).toBe("Write a plugin with AI");
    expect(await dialog.getByRole("button", { name: "Write it" }).isDisabled()).toBe(true);
    await dialog.getByRole("button", { name: "Notify me when someone chats for the first time today" }).click();
    expect(await dialog.getByRole("textbox").inputValue()).toBe("Notify me when someone chats for the first time today");
    await dialog.getByRole("button", { name: "Write it" }).click();
    await dialog.locator(".ai-log li", { hasText: "Writing main.lua" }).waitFor();
    const sent = (await bodiesOf(page, "api_request")).map((b) => (b as { req: { method: string; path: string; body?: unknown } }).req).find((r) => r.method === "POST");
    expect(sent).toEqual({ method: "POST", path: "/api/v1/ai/jobs", body: { feature: "plugin", title: "Plugin: Notify me when someone chats for the first time today",
      input: { ctx: {}, prompt: "Notify me when someone chats for the first time today", taken: ["first-hello"] } } });
    // Closed while it writes: it goes on, and the dialog shows it again.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.locator(".toast", { hasText: "The AI keeps writing it." }).waitFor();
    await page.evaluate((done) => Object.assign(window, { __later: { api_request: done } }), JOB("done", LOG, RESULT));
    await page.getByRole("button", { name: "Write with AI" }).click();
    await dialog.locator("h2", { hasText: "GG Count <b>" }).waitFor();
    expect(await dialog.locator(".ai-asks li").allInnerTexts()).toEqual(["Read your chat", "Add a section to your Dashboard", "made.up"]);
    expect(await dialog.locator(".ai-steps summary").innerText()).toBe("How the AI made it (3 steps)");
    await dialog.getByRole("button", { name: "See the code" }).click();
    expect(await dialog.locator(".ai-code").innerText()).toBe("chats.on(function() end)\n");
    await shot(page, "write-ai-light-1100");
    await page.evaluate((list) => Object.assign(window, { __later: { plugin_list: list } }), pluginList([RUNNING, installed]));
    await dialog.getByRole("button", { name: "Install it (switched off)" }).click();
    await page.locator(".toast", { hasText: "\"GG Count <b>\" is installed." }).waitFor();
    expect(await page.locator(".toast", { hasText: "is installed" }).innerText()).toContain("It's off until you turn it on in its card.");
    const [pkg] = await bodiesOf(page, "plugin_install");
    expect(pkg).toEqual({ package: { id: "gg-count", version: "1.0.0", listingId: "ai-gg-count", publisher: "Halvetrix AI", verified: false, files: RESULT.files } });
    expect(await card(page, "gg-count").locator(".plugin-status").innerText()).toBe("Off");
    expect(await bodiesOf(page, "plugin_set_enabled")).toEqual([]);
    expect(errors).toEqual([]);
  });
});
