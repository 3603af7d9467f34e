// The signed-in frame's plugin wiring in the built pages, in Chromium, with a stand-in native
// side: an app call answered once, a plugin notification (its action sent back) and a saved
// file's toast drawn as text.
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
