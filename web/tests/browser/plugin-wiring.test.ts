// The signed-in frame's plugin wiring in the built pages, in Chromium, with a stand-in native
// side: an app call answered once, a plugin notification (its action sent back), a saved
// file's toast drawn as text and the permission prompt. HX_PERMISSION_SHOTS=<folder> keeps the
// prompt's screenshots.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { SIGNED_IN_ANSWERS, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => void (pages = await startPages()));
afterAll(async () => void (await pages?.close()));

type Call = { command: string; body: unknown };
const callsOf = (page: Page) => page.evaluate(() => (window as unknown as { __calls: Call[] }).__calls.map((c) => ({ command: c.command, body: c.body })));
const bodiesOf = async (page: Page, command: string) =>
  (await callsOf(page)).filter((c) => c.command === command).map((c) => JSON.parse(String(c.body)) as Record<string, unknown>);
const fire = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: string, p: unknown) => void } }).__HX__.dispatch(e as string, p), [event, payload]);

describe("the plugin wiring in Chromium", () => {
  it("answers app calls once, and shows a plugin's notification and a saved file as text", async () => {
    const { page, errors } = await pages.open("/", standIn, {
      ...SIGNED_IN_ANSWERS,
      texts: { plugin_save_download: "/home/robin/Downloads/scores <b>1</b>.txt" },
    });
    await page.locator('[data-screen="frame"]').waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => String(c.body).includes("plugin://call")));

    await fire(page, "plugin://call", { plugin: "quiz", name: "Quiz <i>Night</i>", id: 7, kind: "foo", args: {}, run: 2 });
    await fire(page, "plugin://call", { plugin: "quiz", name: "Quiz <i>Night</i>", id: 0, kind: "tts.stop", args: {}, run: 2 });
    await fire(page, "plugin://call", { plugin: "quiz", name: "Quiz <i>Night</i>", id: 8, kind: "file.save", args: { name: "scores <b>1</b>.txt", text: "a" }, run: 2 });
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.filter((c) => c.command === "plugin_call_done").length === 2);
    expect(await bodiesOf(page, "plugin_call_done")).toEqual([
      { plugin: "quiz", run: 2, request: 7, result: null, error: 'This version of Halvetrix can\'t do "foo".' },
      { plugin: "quiz", run: 2, request: 8, result: true, error: null },
    ]);
    const saved = page.locator(".toast", { hasText: "saved" });
    expect(await saved.locator(".toast-text").innerText()).toBe("Quiz <i>Night</i> saved scores <b>1</b>.txt");
    await saved.getByRole("button", { name: "Show" }).click();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.command === "reveal_saved_file"));
    expect(await bodiesOf(page, "reveal_saved_file")).toEqual([{ path: "/home/robin/Downloads/scores <b>1</b>.txt" }]);

    await fire(page, "plugin://notify", {
      plugin: "quiz", pluginName: "Quiz <i>Night</i>", id: "n1", title: "<img src=x onerror=alert(1)>", message: "<b>3</b> winners",
      level: "warning", duration: 0, actions: [{ id: "again", label: "Play again" }],
    });
    const note = page.locator(".toast-warning");
    expect(await note.locator(".toast-title").innerText()).toBe("<img src=x onerror=alert(1)>");
    expect(await note.locator(".toast-text").innerText()).toBe("<b>3</b> winners");
    expect(await note.locator("img, b, i").count()).toBe(0);
    await note.getByRole("button", { name: "Play again" }).click();
    await note.waitFor({ state: "detached" });
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.command === "plugin_ui_event"));
    expect(await bodiesOf(page, "plugin_ui_event")).toEqual([{ plugin: "quiz", target: "notify:n1", handler: "again", value: null }]);
    expect(errors).toEqual([]);
  });

  it("synchronises the sound library at start and says when a plugin names a sound the library doesn't have", async () => {
    const { page, errors } = await pages.open("/", standIn, { ...SIGNED_IN_ANSWERS, sounds_list: [] });
    await page.locator('[data-screen="frame"]').waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => String(c.body).includes("plugin://action")));
    expect((await callsOf(page)).filter((c) => c.command === "sounds_list").length).toBe(1);
    await fire(page, "plugin://action", { plugin: "quiz", kind: "sound", name: "<b>Kazoo</b>" });
    const toast = page.locator(".toast-error");
    expect(await toast.locator(".toast-text").innerText()).toBe("A plugin tried to play “<b>Kazoo</b>”, but there is no sound with that name in your Sound Library.");
    expect(errors).toEqual([]);
  });
  it("runs a plugin's AI request as a job of the service and words a YouTube refusal", async () => {
    const job = { status: 200, body: { id: "J1", status: "done", result: { answer: "x" } } };
    const { page, errors } = await pages.open("/", standIn, { ...SIGNED_IN_ANSWERS, api_request: job });
    await page.locator('[data-screen="frame"]').waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => String(c.body).includes("plugin://ai")));
    await fire(page, "plugin://ai", { mode: "ask", prompt: "hi", system: null, json: false, image: null, history: [], plugin: "quiz", name: "Quiz", request: 3, run: 2 });
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.command === "plugin_ai_done"), undefined, { timeout: 5000 });
    expect(await bodiesOf(page, "plugin_ai_done")).toEqual([{ plugin: "quiz", run: 2, request: 3, answer: "x", error: null }]);
    const asked = (await bodiesOf(page, "api_request")).map((b) => b.req as Record<string, unknown>);
    expect(asked.find((r) => r.path === "/api/v1/ai/jobs")).toMatchObject({ method: "POST", body: { feature: "plugin-ask", input: { mode: "ask", prompt: "hi", plugin: { id: "quiz", name: "Quiz" } } } });
    expect(asked.some((r) => r.method === "GET" && r.path === "/api/v1/ai/jobs/J1")).toBe(true);
    expect(errors).toEqual([]);

    const refused = await pages.open("/", standIn, { ...SIGNED_IN_ANSWERS, api_request: { status: 409, body: { error: { code: "not_live", message: "Not live" } } } });
    await refused.page.locator('[data-screen="frame"]').waitFor();
    await refused.page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => String(c.body).includes("plugin://call")));
    await fire(refused.page, "plugin://call", { plugin: "quiz", name: "Quiz", id: 9, kind: "youtube.send_chat", args: { text: "hello" }, run: 2 });
    await refused.page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => c.command === "plugin_call_done"), undefined, { timeout: 5000 });
    expect(await bodiesOf(refused.page, "plugin_call_done")).toEqual([
      { plugin: "quiz", run: 2, request: 9, result: null, error: "You're not live, so there's no chat to post in." },
    ]);
    expect(refused.errors).toEqual([]);
  });
});

describe.each(["light", "dark"] as const)("the permission prompt in Chromium, %s theme", (theme) => {
  const themed = (arg: Record<string, unknown>) => {
    localStorage.setItem("hx.theme", String(arg.theme));
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
  };
  const ask = (id: number, permission: string, args: Record<string, unknown>) =>
    ({ plugin: "quiz", name: "Quiz <i>Night</i>", id, kind: "permission.request", args: { permission, ...args }, run: 4 });
  const OBS = { title: "Control OBS", description: "See your OBS scenes and audio, switch scenes, mute audio and show or hide sources: what your viewers see can change.", sensitive: true };

  it("shows two asks for one permission as one prompt that one Allow answers, and Escape says Not now", async () => {
    const { page, errors } = await pages.open("/", themed, { ...SIGNED_IN_ANSWERS, theme, standIn: standIn.toString() });
    await page.locator('[data-screen="frame"]').waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.some((c) => String(c.body).includes("plugin://call")));
    await fire(page, "plugin://call", ask(5, "obs", { ...OBS, why: "to switch scenes" }));
    await fire(page, "plugin://call", ask(6, "obs", { ...OBS, why: "to switch scenes" }));
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    expect(await page.getByRole("dialog").count()).toBe(1);
    expect(await dialog.locator("h2").innerText()).toBe("Quiz <i>Night</i> asks for something new");
    expect(await dialog.locator("h2 svg").count()).toBe(1);
    expect(await dialog.innerText()).toContain("It works without it; this part needs your yes.");
    expect(await dialog.locator(".permission-title").innerText()).toContain("Control OBS");
    expect(await dialog.locator(".badge.warn").innerText()).toBe("Be careful");
    expect(await dialog.locator(".badge.warn svg").count()).toBe(1);
    const why = dialog.locator(".quote");
    expect(await why.innerText()).toBe("“to switch scenes”");
    expect(await why.evaluate((e) => [getComputedStyle(e).fontStyle, getComputedStyle(e).userSelect])).toEqual(["italic", "text"]);
    // The why keeps its own direction inside the quotes: a right-to-left override can't turn them round.
    expect(await why.locator("bdi").innerText()).toBe("to switch scenes");
    for (const size of [{ width: 1360, height: 840 }, { width: 1100, height: 700 }]) {
      await page.setViewportSize(size);
      const box = await dialog.boundingBox();
      expect(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height).toBe(true);
      if (process.env.HX_PERMISSION_SHOTS) {
        mkdirSync(process.env.HX_PERMISSION_SHOTS, { recursive: true });
        await page.screenshot({ path: join(process.env.HX_PERMISSION_SHOTS, `permission-${size.width}x${size.height}-${theme}.png`) });
      }
    }

    await dialog.getByRole("button", { name: "Allow" }).click();
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.filter((c) => c.command === "plugin_call_done").length === 2);
    expect(await bodiesOf(page, "plugin_grant")).toEqual([{ id: "quiz", permission: "obs" }]);
    expect(await bodiesOf(page, "plugin_call_done")).toEqual([
      { plugin: "quiz", run: 4, request: 5, result: true, error: null },
      { plugin: "quiz", run: 4, request: 6, result: true, error: null },
    ]);
    await dialog.waitFor({ state: "detached" });

    await fire(page, "plugin://call", ask(7, "tts", { title: "Speak out loud", description: "", sensitive: false, why: "" }));
    await dialog.waitFor();
    expect(await dialog.locator(".badge, .quote").count()).toBe(0);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => (window as unknown as { __calls: Call[] }).__calls.filter((c) => c.command === "plugin_call_done").length === 3);
    expect((await bodiesOf(page, "plugin_call_done"))[2]).toEqual({ plugin: "quiz", run: 4, request: 7, result: false, error: null });
    expect(await bodiesOf(page, "plugin_grant")).toHaveLength(1);
    expect(errors).toEqual([]);
  });
});
