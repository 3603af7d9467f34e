// The Dashboard in Chromium, against a stand-in of the shell that answers the live commands and
// answers api_request by path with the maker's service's YouTube answers.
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

const NOW = Date.now();
const RESET = new Date(NOW + 90 * 60_000 + 30_000).toISOString();
const quota = (over: Record<string, unknown> = {}) => ({
  budget: 10_000, usedToday: 100, projectLeft: 500_000, costs: { chat: 21, poll: 21, endPoll: 20, streams: 3, videos: 2 }, state: "ok", resetsAt: RESET, ...over,
});
const ok = (body: Record<string, unknown>, over: Record<string, unknown> = {}) => ({ status: 200, body: { ...body, quota: quota(over) } });
const refuse = (status: number, code: string, details?: unknown) => ({ status, body: { error: { code, message: `refused: ${code}`, details } } });
const DIAG = { requests: 3, lastError: null, chatIntervalMs: 1000, metadataIntervalMs: 5000, chatView: "top chat" };
const state = (videoId: string, over: Record<string, unknown> = {}) => ({
  phase: "live", videoId, title: `Stream ${videoId}`, channelId: "UCtestChannel0000000000x", channelName: "Test Channel",
  thumbnail: null, startedAt: NOW - 65_000, scheduledAt: null, viewers: 1234, peakViewers: 1300, likes: 56, totalViews: 7890,
  subscribersText: "12.3K subscribers", chat: "on", chatNote: null, updatedAt: NOW, history: [[NOW - 5000, 1200], [NOW, 1234]], error: null, diag: DIAG, ...over,
});
const SIM = state("simulator", { title: "Plugin test environment (simulated)", channelName: "Simulator", chatNote: "Made-up chat for trying plugins. Nothing here comes from YouTube." });
const broadcasts = {
  live: [{ id: "liveVideo01", title: "Late night coding stream", status: "live", privacy: "public", actualStart: new Date(NOW - 600_000).toISOString() }],
  upcoming: [{ id: "nextStream1", title: "Sunday build", status: "upcoming", privacy: "unlisted", scheduledStart: new Date(NOW + 86_400_000).toISOString() }],
  recent: [{ id: "lastStream1", title: "Friday bug hunt", status: "complete", privacy: "public", actualEnd: new Date(NOW - 7_200_000).toISOString() }],
};

type Setup = { states?: unknown[]; api?: Record<string, unknown>; storage?: Record<string, unknown>; answers?: Record<string, unknown>; theme?: "light" | "dark" };
async function dashboard(o: Setup = {}) {
  const init = (arg: Record<string, unknown>) => {
    for (const [k, v] of Object.entries(arg.storage as Record<string, unknown>)) localStorage.setItem(k, JSON.stringify(v));
    if (typeof arg.theme === "string") localStorage.setItem("hx.theme", arg.theme);
    (new Function("arg", `(${String(arg.standIn)})(arg)`))(arg);
  };
  const answers = { ...SIGNED_IN_ANSWERS, live_snapshot: { states: o.states ?? [], messages: [] }, chat_popout_is_open: false, ...o.answers };
  const opened = await pages.open("/dashboard/", init, { answers, api: o.api ?? { "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota() } } }, storage: o.storage ?? {}, theme: o.theme, standIn: standIn.toString() });
  await opened.page.locator('[data-screen="dashboard"]').waitFor();
  return opened;
}
const apiCalls = (page: Page) => page.evaluate(() => (window as unknown as { __calls: { command: string; body: string }[] }).__calls
  .filter((c) => c.command === "api_request").map((c) => { const r = (JSON.parse(c.body) as { req: { method: string; path: string; body?: unknown } }).req; return `${r.method} ${r.path}${r.body === undefined ? "" : " " + JSON.stringify(r.body)}`; }));
const commands = (page: Page) => page.evaluate(() => (window as unknown as { __calls: { command: string }[] }).__calls.map((c) => c.command));
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);
const dev = (links: string[] = []) => ({ "hx.dev": { state: { developerMode: true, links: links.map((id) => ({ videoId: id, url: `https://www.youtube.com/watch?v=${id}`, title: "" })), recent: [] }, version: 2 } });

describe("the Dashboard's stream controls in Chromium", () => {
  it("20 units left and a chat cost of 21: tone bad, the box disabled, starts again in 1 h 30 min", async () => {
    const { page, errors } = await dashboard({ states: [state("liveVideo01")], api: { "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota({ usedToday: 9_980 }) } }, "GET /api/v1/youtube/broadcasts": ok(broadcasts, { usedToday: 9_980 }) } });
    const box = page.getByLabel("Message to post in your live chat");
    await box.waitFor();
    expect([await box.isDisabled(), await box.getAttribute("placeholder")]).toEqual([true, "Today's allowance is used up"]);
    expect(await page.locator(".yt-chatbox-line").innerText()).toBe("Starts again in 1 h 30 min.");
    expect(await page.locator(".yt-chip").getAttribute("data-tone")).toBe("bad");
    expect(await page.locator(".yt-chip").innerText()).toBe("20 left");
    expect(errors).toEqual([]);
  });

  it("counts characters, refuses 201, sends 200 emoji once with the bearer's request, and a second Enter while sending sends nothing", async () => {
    const { page, errors } = await dashboard({ states: [state("liveVideo01")], api: {
      "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota() } },
      "GET /api/v1/youtube/broadcasts": ok(broadcasts),
      "POST /api/v1/youtube/chat": { ...ok({ message: { id: "LCC.1" } }, { usedToday: 121 }), hold: true },
    } });
    const box = page.getByLabel("Message to post in your live chat");
    await box.fill("a".repeat(161));
    expect(await page.locator(".yt-left").innerText()).toBe("39");
    await box.fill("a".repeat(201));
    expect(await page.locator(".yt-left").innerText()).toBe("\u22121");
    expect(await page.getByRole("button", { name: "Send to chat" }).isDisabled()).toBe(true);
    await box.press("Enter");
    await box.fill("😀".repeat(200));
    expect(await page.locator(".yt-left").innerText()).toBe("0");
    await box.press("Enter");
    await page.waitForFunction(() => (window as unknown as { __release?: () => void }).__release !== undefined);
    await box.press("Enter");
    expect((await apiCalls(page)).filter((c) => c.startsWith("POST /api/v1/youtube/chat"))).toEqual([`POST /api/v1/youtube/chat ${JSON.stringify({ text: "😀".repeat(200) })}`]);
    await page.evaluate(() => (window as unknown as { __release: () => void }).__release());
    await page.getByText("Sent", { exact: true }).waitFor();
    expect(await box.inputValue()).toBe("");
    expect(errors).toEqual([]);
  });

  it("Enter while an input method composes sends nothing", async () => {
    const { page } = await dashboard({ states: [state("liveVideo01")], api: { "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota() } }, "GET /api/v1/youtube/broadcasts": ok(broadcasts) } });
    const box = page.getByLabel("Message to post in your live chat");
    await box.fill("こんにちは");
    await box.evaluate((el) => el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", isComposing: true, bubbles: true })));
    expect((await apiCalls(page)).some((c) => c.startsWith("POST /api/v1/youtube/chat"))).toBe(false);
  });

  it("a poll with one answer says so and sends nothing; an open poll YouTube closed is forgotten without a word", async () => {
    const { page, errors } = await dashboard({ api: {
      "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota() } },
      "GET /api/v1/youtube/broadcasts": ok(broadcasts),
      "POST /api/v1/youtube/polls": ok({ poll: { id: "poll-1", question: "Next game?", options: ["Chess", "Go"] } }),
      "POST /api/v1/youtube/polls/end": refuse(404, "no_poll"),
    } });
    await page.getByLabel("Poll question").fill("Next game?");
    await page.getByLabel("Answer 1").fill("Chess");
    await page.getByRole("button", { name: "Start poll" }).click();
    expect(await page.locator(".yt-poll .yt-problem").innerText()).toBe("Add at least two answers.");
    expect(await page.getByRole("button", { name: "Start poll" }).isDisabled()).toBe(true);
    // The form grows to four answers and shrinks back to two, never below.
    for (let i = 0; i < 2; i++) await page.getByRole("button", { name: "Answer", exact: true }).click();
    expect(await page.getByRole("button", { name: "Answer", exact: true }).count()).toBe(0);
    await page.getByRole("button", { name: "Remove answer 4" }).click();
    await page.getByRole("button", { name: "Remove answer 3" }).click();
    expect(await page.getByRole("button", { name: "Remove answer 1" }).count()).toBe(0);
    expect((await apiCalls(page)).some((c) => c.startsWith("POST /api/v1/youtube/polls"))).toBe(false);
    await page.getByLabel("Answer 2").fill("Go");
    await page.getByRole("button", { name: "Start poll" }).click();
    await page.getByText("Poll open in chat").waitFor();
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem("hx.ytcontrols") ?? "null")).state.poll.id).toBe("poll-1");
    await page.getByRole("button", { name: "End poll" }).click();
    await page.getByLabel("Poll question").waitFor();
    expect(await page.locator(".yt-poll [role=alert]").count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("hx.ytcontrols"))).toBeNull();
    expect(errors).toEqual([]);
  });

  it("an ended poll whose votes weren't shared shows dashes and says so", async () => {
    const { page } = await dashboard({
      storage: { "hx.ytcontrols": { state: { poll: { id: "poll-9", question: "Pizza?", options: ["Yes", "No"] } }, version: 1 } },
      api: {
        "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota() } },
        "GET /api/v1/youtube/broadcasts": ok(broadcasts),
        "POST /api/v1/youtube/polls/end": ok({ poll: { id: "poll-9", question: "Pizza?", status: "closed", options: [{ text: "Yes" }, { text: "No" }] } }),
      },
    });
    await page.getByRole("button", { name: "End poll" }).click();
    await page.getByText("Poll ended").waitFor();
    expect(await page.locator(".yt-poll-share").allInnerTexts()).toEqual(["—", "—"]);
    await page.getByText("YouTube didn't share the votes for this poll.").waitFor();
    expect((await apiCalls(page)).filter((c) => c.startsWith("POST /api/v1/youtube/polls/end"))).toEqual(['POST /api/v1/youtube/polls/end {"id":"poll-9"}']);
  });

  it("a poll the service started without naming it shows as sent, and End poll ends the open poll", async () => {
    const { page, errors } = await dashboard({ api: {
      "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota() } },
      "GET /api/v1/youtube/broadcasts": ok(broadcasts),
      "POST /api/v1/youtube/polls": ok({}),
      "POST /api/v1/youtube/polls/end": ok({ poll: { id: "poll-3", question: "Next game?", options: [{ text: "Chess", votes: 2 }, { text: "Go", votes: 1 }] } }),
    } });
    await page.getByLabel("Poll question").fill("Next game?");
    await page.getByLabel("Answer 1").fill("Chess");
    await page.getByLabel("Answer 2").fill(" Go ");
    await page.getByRole("button", { name: "Start poll" }).click();
    await page.getByText("Poll open in chat").waitFor();
    expect([await page.locator(".yt-poll-question").innerText(), await page.locator(".yt-poll-chips .chip").allInnerTexts()]).toEqual(["Next game?", ["Chess", "Go"]]);
    await page.getByRole("button", { name: "End poll" }).click();
    await page.getByText("Poll ended · 3 votes").waitFor();
    expect((await apiCalls(page)).filter((c) => c.startsWith("POST /api/v1/youtube/polls/end"))).toEqual(["POST /api/v1/youtube/polls/end {}"]);
    expect(errors).toEqual([]);
  });

  it.each(["light", "dark"] as const)("the open poll's long and many answers stay within the card at 1100 × 700 (%s)", async (theme) => {
    const options = ["W".repeat(70), "many words ".repeat(12).trim(), "Go", "x".repeat(35), "Checkers", "😀".repeat(40)];
    const { page, errors } = await dashboard({ theme, storage: { "hx.ytcontrols": { state: { poll: { id: "poll-5", question: "Q".repeat(100), options } }, version: 1 } } });
    await page.setViewportSize({ width: 1100, height: 700 });
    await page.locator(".yt-poll.open").waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    const fit = await page.locator(".yt-poll.open").evaluate((card) => {
      const box = card.getBoundingClientRect();
      const inside = (e: Element) => { const r = e.getBoundingClientRect(); return r.left >= box.left - 0.5 && r.right <= box.right + 0.5; };
      const chips = [...card.querySelectorAll(".chip")] as HTMLElement[];
      return {
        chips: chips.map(inside), question: inside(card.querySelector(".yt-poll-question")!),
        cut: [0, 2].map((i) => chips[i].scrollWidth > chips[i].clientWidth), titles: chips.map((c) => c.title), wide: document.documentElement.scrollWidth > innerWidth,
      };
    });
    expect(fit).toEqual({ chips: options.map(() => true), question: true, cut: [true, false], titles: options, wide: false });
    expect(errors).toEqual([]);
  });

  it("a thumbnail that fails to load gives way to the placeholder, on the stream card and in Your streams", async () => {
    await pages.context.route("https://thumbs.example/**", (route) => route.abort());
    try {
      const thumbnail = "https://thumbs.example/live.jpg";
      const listed = { ...broadcasts, live: [{ ...broadcasts.live[0], thumbnail: "https://thumbs.example/b.jpg" }] };
      const { page, errors, pictures } = await dashboard({ states: [state("liveVideo01", { thumbnail })], api: {
        "GET /api/v1/youtube/quota": { status: 200, body: { quota: quota() } },
        "GET /api/v1/youtube/broadcasts": ok(listed),
      } });
      await page.locator('[data-card="stream"] .dash-thumb .dash-thumb-empty').waitFor();
      await page.locator(".yt-row", { hasText: "Late night coding stream" }).locator(".yt-thumb .yt-thumb-empty").waitFor();
      expect(await page.locator(".dash-thumb img, .yt-thumb img").count()).toBe(0);
      expect(pictures.filter((u) => u.startsWith("https://thumbs.example/")).sort()).toEqual(["https://thumbs.example/b.jpg", thumbnail]);
      expect(errors.filter((e) => !e.startsWith("Failed to load resource"))).toEqual([]);
    } finally {
      await pages.context.unroute("https://thumbs.example/**");
    }
  });

  it("lists the channel's streams, renames one with the trimmed title, and a used-up allowance shows the public page without Recent or Rename", async () => {
    const channel = { id: "UCtestChannel0000000000x", name: "Test Channel" };
    const publicStreams = [{ videoId: "liveVideo01", title: "Late night coding stream", status: "live", thumbnail: "http://insecure.example/t.jpg" }];
    const { page, errors, pictures } = await dashboard({
      storage: { "hx.live": { state: { channel, feedEvents: true }, version: 1 } },
      answers: { live_channel: { channel, streams: publicStreams } },
      api: {
        "GET /api/v1/youtube/quota": [{ status: 200, body: { quota: quota() } }, { status: 200, body: { quota: quota({ usedToday: 10_000 }) } }],
        "GET /api/v1/youtube/broadcasts": [ok(broadcasts), refuse(429, "quota_exhausted", { resetsAt: RESET })],
        "PATCH /api/v1/youtube/broadcasts/liveVideo01": ok({ broadcast: { ...broadcasts.live[0], title: "Renamed stream" } }),
      },
    });
    await page.getByText("Friday bug hunt").waitFor();
    expect(await page.locator(".yt-group h4").allInnerTexts()).toEqual(["Live now", "Upcoming", "Recent"]);
    expect(await page.getByRole("button", { name: /^Rename/ }).count()).toBe(2);
    await page.getByRole("button", { name: "Rename “Late night coding stream”" }).click();
    // Spaces around the old title only: the form closes without a request.
    await page.getByLabel("Stream title").fill("  Late night coding stream  ");
    await page.getByLabel("Stream title").press("Enter");
    await page.getByRole("button", { name: "Rename “Late night coding stream”" }).click();
    await page.getByLabel("Stream title").fill("Renamed   stream");
    await page.getByRole("button", { name: "Save title" }).click();
    await page.getByText("Renamed stream").waitFor();
    expect((await apiCalls(page)).filter((c) => c.startsWith("PATCH"))).toEqual(['PATCH /api/v1/youtube/broadcasts/liveVideo01 {"title":"Renamed stream"}']);
    await page.getByRole("button", { name: "Refresh (3 units)" }).click();
    await page.getByText("Today's allowance is used up, so this is your public channel page (free). Renaming is back after the reset.").waitFor();
    expect(await page.locator(".yt-group h4").allInnerTexts()).toEqual(["Live now"]);
    expect(await page.getByRole("button", { name: /^Rename/ }).count()).toBe(0);
    expect(pictures.filter((u) => u.includes("insecure.example"))).toEqual([]);
    expect(errors).toEqual([]);
  });

  it.each([
    ["not linked", {}, { status: 200, body: { quota: quota({ state: "not_linked" }) } }, "Connect your channel", "Connect YouTube"],
    ["needs relink", {}, { status: 200, body: { quota: quota({ state: "needs_relink" }) } }, "Turn on controls", "Turn on controls"],
    ["not configured", {}, refuse(403, "not_configured"), "Controls aren't available here", null],
    ["offline", {}, refuse(503, "error"), "Can't check YouTube controls", "Retry"],
  ])("%s: the controls notice", async (_name, answers, reply, title, button) => {
    const { page } = await dashboard({ answers, api: reply === null ? {} : { "GET /api/v1/youtube/quota": reply } });
    const section = page.locator('[data-card="controls"] .yt-notice');
    await section.locator("strong").getByText(title, { exact: true }).waitFor();
    expect(await section.locator("button").allInnerTexts()).toEqual(button === null ? [] : [button]);
  });
});

describe("the Dashboard's streams, numbers and earnings in Chromium", () => {
  it("the simulator and a link: Following 2 streams, SIMULATED and LIVE, Following 1 of 8, and Diagnostics", async () => {
    const { page, errors } = await dashboard({ storage: dev(["liveVideo01"]), states: [state("liveVideo01"), SIM] });
    await page.getByText("Following 2 streams").waitFor();
    expect(await page.locator('[data-card="followed"] .dash-phase').allInnerTexts()).toEqual(["LIVE", "LIVE", "SIMULATED"]);
    expect(await page.locator(".live-hint").innerText()).toContain("Following 1 of 8.");
    expect(await page.locator('[data-tile="viewers"] .dash-tile-label').innerText()).toBe("Viewers, 2 streams");
    await page.getByText("Diagnostics", { exact: true }).waitFor();
    expect(errors).toEqual([]);
  });

  it("8 links: Add stream disabled; a channel address is refused without a command", async () => {
    const ids = Array.from({ length: 8 }, (_, i) => `stream${i}abcd`.slice(0, 11));
    const { page } = await dashboard({ storage: dev(ids), states: ids.map((id) => state(id)) });
    await page.getByText("Following 8 streams").waitFor();
    expect(await page.locator(".live-hint").innerText()).toContain("Following 8 of 8.");
    await page.getByLabel("Live stream link").fill("https://www.youtube.com/watch?v=other000001");
    expect(await page.getByRole("button", { name: "Add stream" }).isDisabled()).toBe(true);

    const one = await dashboard({ storage: dev() });
    await one.page.getByLabel("Live stream link").fill("https://www.youtube.com/@someone");
    await one.page.getByRole("button", { name: "Add stream" }).click();
    expect(await one.page.locator(".live-problem").innerText()).toBe("That's a channel link. Paste the link of the live stream itself (it contains watch?v=…).");
    expect(await commands(one.page)).not.toContain("live_add");
  });

  it("a schedule in the past reads Soon; numbers keep en-US grouping", async () => {
    const { page } = await dashboard({ states: [state("nextStream1", { phase: "upcoming", scheduledAt: NOW - 60_000, startedAt: null })] });
    await page.locator('[data-tile="time"] .dash-tile-value').getByText("Soon").waitFor();
    expect(await page.locator('[data-tile="time"] .dash-tile-label').innerText()).toBe("Starts in");
    expect(await page.locator('[data-tile="viewers"] .dash-tile-value').innerText()).toBe("1,234");
    expect(await page.locator('[data-tile="viewers"] .dash-tile-label').innerText()).toBe("Waiting in the room");
  });

  it("USD, share 30: $10.00 paid, $7.00 kept, the split; a currency without a rate is left out", async () => {
    const money = { "hx.money": { state: { currency: "USD", youtubeShare: 30, rates: null }, version: 1 } };
    const { page, errors } = await dashboard({ storage: money, states: [state("liveVideo01")] });
    await page.locator('[data-card="earnings"]').waitFor();
    await page.waitForFunction(() => (window as unknown as { __calls: { command: string }[] }).__calls.filter((c) => c.command === "plugin:event|listen").length >= 2);
    const paid = (id: string, value: number, currency: string) => ({ id, streamId: "liveVideo01", ts: NOW, kind: "superChat", parts: [{ t: "text", text: "thanks" }], amount: { value, currency }, amountText: `${value} ${currency}`,
      author: { id: "UCpayer00000000000000000", name: "Payer", avatar: null, owner: false, moderator: false, member: false, verified: false, memberLabel: null, memberBadge: null } });
    await emit(page, "live://chat", { videoId: "liveVideo01", messages: [paid("p1", 10, "USD")], removedIds: [], removedAuthors: [], backlog: false });
    await page.locator('[data-figure="gross"]').getByText("$10.00").waitFor();
    expect(await page.locator('[data-figure="net"]').innerText()).toBe("$7.00");
    expect(await page.locator(".dash-split").getAttribute("aria-label")).toBe("You keep 70%, YouTube keeps 30%");
    expect(await page.locator('[data-tile="superChats"] .muted').innerText()).toBe("$10.00 · you keep $7.00");
    await emit(page, "live://chat", { videoId: "liveVideo01", messages: [paid("p2", 5, "XYZ")], removedIds: [], removedAuthors: [], backlog: false });
    await page.getByText("No exchange rate for XYZ: left out of the totals.").waitFor();
    expect(await page.locator('[data-figure="gross"]').innerText()).toBe("$10.00");
    expect(await page.locator('[data-card="highlights"] .dash-label').allInnerTexts()).toEqual(["XYZ\u00a05.00", "$10.00"]);
    expect(errors).toEqual([]);
  });
});
