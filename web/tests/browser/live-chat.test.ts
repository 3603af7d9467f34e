// The chat pop-out page and the main window's live chat, built and run in Chromium against a
// stand-in of the shell that answers live_snapshot and carries "live://" events in.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { commandsOf, standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

const T0 = 1_714_586_400_000;
const author = (name: string, over: Record<string, unknown> = {}) => ({
  id: "UC" + name.padEnd(22, "0"), name, avatar: null, owner: false, moderator: false, member: false, verified: false, memberLabel: null, memberBadge: null, ...over,
});
const text = (id: string, words: string, over: Record<string, unknown> = {}) =>
  ({ id, streamId: "liveVideo01", ts: T0, kind: "text", author: author("Mira"), parts: [{ t: "text", text: words }], ...over });
const DIAG = { requests: 3, lastError: null, chatIntervalMs: 1000, metadataIntervalMs: 5000, chatView: "top chat" };
const STATE = {
  phase: "live", videoId: "liveVideo01", title: "Late night coding stream", channelId: "UCtestChannel0000000000x", channelName: "Test Channel",
  thumbnail: "https://i.ytimg.com/vi/liveVideo01/hqdefault_live.jpg", startedAt: T0, scheduledAt: null, viewers: 1234, peakViewers: 1234,
  likes: 567, totalViews: 123456, subscribersText: "12.3K subscribers", chat: "on", chatNote: null, updatedAt: T0, history: [[T0, 1234]], error: null, diag: DIAG,
};
const THREE = [text("a", "first"), text("b", "second"), text("c", "third")];
const snapshot = (messages: unknown[], states: unknown[] = [STATE]) => ({ live_snapshot: { states, messages } });

async function popout(answers: Record<string, unknown>, before?: () => void) {
  const init = (arg: Record<string, unknown>) => {
    (new Function(String(arg.before)))();
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
  };
  return pages.open("/chat-popout/", init, { answers, label: "chat-popout", standIn: standIn.toString(), before: before ? `(${before.toString()})()` : "" });
}

const rows = (page: Page) => page.locator("[data-chat-row]");
const lineTexts = (page: Page) => page.locator("[data-chat-row] p").evaluateAll((ps) => ps.map((p) => p.textContent));
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);

describe("the chat pop-out in Chromium", () => {
  it("shows \"No stream selected\" with its hint, no footer and the plain title, and reports ready", async () => {
    const { page, errors } = await popout(snapshot([], []));
    await page.getByText("No stream selected").waitFor();
    expect(await page.locator(".chat-empty-text").innerText()).toBe("Pick a live stream and its chat appears here.");
    expect(await page.locator(".popout-foot").count()).toBe(0);
    expect(await page.title()).toBe("Halvetrix Chat");
    await page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls.some((c) => c.command === "chat_popout_ready"));
    const calls = await commandsOf(page);
    expect(calls.filter((c) => c === "live_snapshot")).toHaveLength(1);
    expect(calls).not.toContain("data_write");
    expect(errors).toEqual([]);
  });

  it("says a filter hides all 3 lines, and \"Show everything\" brings them back with the look kept", async () => {
    const { page, errors } = await popout(snapshot(THREE), () => {
      localStorage.setItem("hx.chatview", JSON.stringify({ state: { views: { popout: { textSize: 18, show: { chat: false } } } }, version: 1 }));
    });
    await page.getByText("Nothing matches your filter").waitFor();
    expect(await page.locator(".chat-empty-text").innerText()).toBe("3 lines are hidden by the chat filter.");
    expect(await page.getByRole("button", { name: "Chat filter and view, 1 on" }).count()).toBe(1);
    await page.getByRole("button", { name: "Show everything" }).click();
    await rows(page).nth(2).waitFor();
    expect(await lineTexts(page)).toEqual(["Mira first", "Mira second", "Mira third"]);
    expect(await page.locator(".chat-list").evaluate((el) => getComputedStyle(el).fontSize)).toBe("18px");
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem("hx.chatview") ?? "null")).state.views.popout.show.chat).toBe(true);
    // The footer and the title follow the stream.
    expect(await page.locator(".popout-foot").innerText()).toBe("Test Channel\n1.2K watching");
    expect(await page.title()).toBe("Chat · Test Channel");
    expect(errors).toEqual([]);
  });

  it("draws chat text, names and pictures as text and https pictures only", async () => {
    const hostile = [
      text("x1", "<img src=x onerror=alert(1)>"),
      text("x2", "hi", { author: author("<b>Bold</b>", { avatar: "javascript:alert(2)", member: true, memberBadge: "http://yt3.ggpht.com/badge" }) }),
      { ...text("x3", ""), parts: [{ t: "emoji", url: "data:image/svg+xml,<svg onload=alert(3)>", label: ":evil:" }, { t: "emoji", url: "https://yt3.ggpht.com/e=s48", label: ":ok:" }] },
      { ...text("x4", "thanks"), kind: "superChat", amountText: "$5.00", amount: { value: 5, currency: "USD" }, color: "red;background:url(x)", textColor: "#ffffff" },
    ];
    const { page, errors, pictures } = await popout(snapshot(hostile));
    const dialogs: string[] = [];
    page.on("dialog", (d) => { dialogs.push(d.message()); void d.dismiss(); });
    await rows(page).nth(3).waitFor();
    expect(await rows(page).nth(0).locator(".chat-text").innerText()).toBe("<img src=x onerror=alert(1)>");
    expect(await rows(page).nth(1).locator(".chat-author").innerText()).toBe("<b>Bold</b>");
    // The one https picture is asked for (this machine has no way out, so it then shows its label).
    await page.getByText(":evil:").waitFor();
    expect(pictures.filter((u) => !u.startsWith(pages.origin))).toEqual(["https://yt3.ggpht.com/e=s48"]);
    expect(await page.locator(".chat-scroll b").count()).toBe(0);
    // A colour that isn't "#" and six digits falls back to the paid line's default.
    expect(await page.locator(".chat-paid-head").evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(0, 184, 212)");
    expect(dialogs).toEqual([]);
    expect(errors).toEqual(["Failed to load resource: net::ERR_NAME_NOT_RESOLVED"]);
  });

  it("adds lines from \"live://chat\" of watched streams only, and counts the ones that come while scrolled up", async () => {
    const { page, errors } = await popout(snapshot(THREE));
    await rows(page).nth(2).waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: { command: string; body: unknown }[] }).__calls
      .filter((c) => c.command === "plugin:event|listen").length >= 2);
    await emit(page, "live://chat", { videoId: "notWatched1", messages: [text("n", "nope", { streamId: "notWatched1" })], removedIds: [], removedAuthors: [], backlog: false });
    await emit(page, "live://chat", { videoId: "liveVideo01", messages: [text("d", "fourth")], removedIds: ["a"], removedAuthors: [], backlog: false });
    await page.getByText("fourth").waitFor();
    expect(await lineTexts(page)).toEqual(["Mira second", "Mira third", "Mira fourth"]);
    const many = Array.from({ length: 150 }, (_, i) => text(`m${i}`, `line ${i} `.repeat(4)));
    await emit(page, "live://chat", { videoId: "liveVideo01", messages: many.slice(0, 40), removedIds: [], removedAuthors: [], backlog: false });
    // The forty lines are drawn and the list has followed them down, and the scroll that took it
    // there has reached the list, before the streamer scrolls up.
    await page.waitForFunction(() => {
      const el = document.querySelector(".chat-scroll");
      return el !== null && (el.textContent ?? "").includes("line 39 ") && el.scrollTop > 0
        && el.scrollHeight - el.scrollTop - el.clientHeight < 48;
    });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await page.locator(".chat-scroll").evaluate((el) => { el.scrollTop = 0; el.dispatchEvent(new Event("scroll")); });
    await emit(page, "live://chat", { videoId: "liveVideo01", messages: [text("one", "just one")], removedIds: [], removedAuthors: [], backlog: false });
    await page.getByRole("button", { name: "1 new message" }).waitFor();
    await emit(page, "live://chat", { videoId: "liveVideo01", messages: many.slice(40), removedIds: [], removedAuthors: [], backlog: false });
    await page.getByRole("button", { name: "99+ new messages" }).waitFor();
    await page.getByRole("button", { name: "99+ new messages" }).click();
    await page.waitForFunction(() => !document.querySelector(".chat-new"));
    expect(errors).toEqual([]);
  });
});

describe("the main window's live chat in Chromium", () => {
  const INFO = { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true };
  const SIGNED_IN = { status: "signed_in", user: { id: "u-1001", name: "Robin Vale", email: "robin@example.com", image: null }, offline: false };

  it("in developer mode checks the link in the page, adds the stream with live_add and shows its chat", async () => {
    const answers = { app_info: INFO, auth_restore: SIGNED_IN, settings_get: { autoUpdate: true, channel: "stable", gpu: true, captureHidden: false },
      live_snapshot: { states: [], messages: [] }, live_add: { ...STATE, phase: "connecting", chat: "connecting" }, chat_popout_is_open: false };
    const init = (arg: Record<string, unknown>) => {
      localStorage.setItem("hx.dev", JSON.stringify({ state: { developerMode: true, links: [], recent: [] }, version: 2 }));
      (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
    };
    const { page, errors } = await pages.open("/", init, { answers, standIn: standIn.toString() });
    await page.locator(".sidebar").getByRole("link", { name: "Dashboard" }).click();
    await page.locator('[data-screen="dashboard"]').waitFor();
    await page.getByText("No stream selected").waitFor();
    await page.getByLabel("Live stream link").fill("https://www.youtube.com/@someone");
    await page.getByRole("button", { name: "Add stream" }).click();
    expect(await page.getByRole("alert").innerText()).toBe("That's a channel link. Paste the link of the live stream itself (it contains watch?v=…).");
    expect(await commandsOf(page)).not.toContain("live_add");
    await page.getByLabel("Live stream link").fill("https://www.youtube.com/watch?v=liveVideo01");
    await page.getByRole("button", { name: "Add stream" }).click();
    await page.locator('[data-card="stream"]').getByText("Connecting to chat…").waitFor();
    const add = await page.evaluate(() => (window as unknown as { __calls: { command: string; body: string }[] }).__calls.find((c) => c.command === "live_add")?.body);
    expect(JSON.parse(add ?? "null")).toEqual({ input: "liveVideo01" });
    expect(await page.getByLabel("Live stream link").inputValue()).toBe("");
    await emit(page, "live://state", STATE);
    await emit(page, "live://chat", { videoId: "liveVideo01", messages: [text("hello", "hello @Robin")], removedIds: [], removedAuthors: [], backlog: false });
    await page.getByText("hello").waitFor();
    expect(await page.locator(".chat-mention").innerText()).toBe("@Robin");
    // Chat lines of the followed stream reach the event feed of the main window.
    const feed = JSON.parse(await page.evaluate(() => localStorage.getItem("hx.events.v1") ?? "null"));
    expect(feed.state.events.map((e: { id: string; type: string }) => [e.id, e.type])).toEqual([["yt-hello", "chat.message"]]);
    await emit(page, "chat-popout://changed", true);
    await page.getByRole("button", { name: "Bring pop-out forward" }).waitFor();
    // The stream card asks for the stream's https thumbnail, which this machine can't reach.
    expect(errors.filter((e) => e !== "Failed to load resource: net::ERR_NAME_NOT_RESOLVED")).toEqual([]);
  });
});
