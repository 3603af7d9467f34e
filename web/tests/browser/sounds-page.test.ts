// The Sounds page, built and run in Chromium against a stand-in of the shell that keeps a sounds
// folder in memory (real WAV bytes, decoded by the page's own Web Audio), answers the service's
// catalogue requests from fixtures and holds the calls a test wants to catch in the middle.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { SIGNED_IN_ANSWERS, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});
// The clock belongs to the browser context: a test that stood it still lets it run again.
let clocked: Page | null = null;
afterEach(async () => {
  await clocked?.clock.resume();
  clocked = null;
});

type FolderArg = {
  answers: Record<string, unknown>;
  // Files of the folder: name and seconds of a tone.
  files: [string, number][];
  records: Record<string, unknown>[];
  theme: string;
  // [part of the path, status, body]: the first whose part the path holds answers an api_request.
  api: [string, number, unknown][];
  // Commands (or "api_request") whose calls wait until the test lets them go.
  hold: string[];
  // Commands that fail with this sentence.
  fail: Record<string, string>;
};

// The shell's stand-in; runs inside the page, so it holds everything it uses.
function folderStandIn(arg: Record<string, unknown>): void {
  const a = arg as unknown as FolderArg;
  // The tabs of one test run share the origin's storage: each test starts from its own.
  localStorage.clear();
  localStorage.setItem("hx.theme", a.theme);
  // A mono 16-bit WAV of a 440 Hz tone at 8 kHz.
  const wav = (seconds: number): Uint8Array => {
    const n = Math.round(8000 * seconds);
    const out = new DataView(new ArrayBuffer(44 + n * 2));
    const text = (at: number, s: string) => [...s].forEach((c, i) => out.setUint8(at + i, c.charCodeAt(0)));
    text(0, "RIFF"); out.setUint32(4, 36 + n * 2, true); text(8, "WAVEfmt "); out.setUint32(16, 16, true); out.setUint16(20, 1, true);
    out.setUint16(22, 1, true); out.setUint32(24, 8000, true); out.setUint32(28, 16000, true); out.setUint16(32, 2, true); out.setUint16(34, 16, true);
    text(36, "data"); out.setUint32(40, n * 2, true);
    for (let i = 0; i < n; i++) out.setInt16(44 + i * 2, Math.round(Math.sin((2 * Math.PI * 440 * i) / 8000) * 12000), true);
    return new Uint8Array(out.buffer);
  };
  const files = new Map<string, Uint8Array>(a.files.map(([f, s]) => [f, wav(s)]));
  if (a.records.length > 0) localStorage.setItem("hx.sounds", JSON.stringify({ state: { sounds: a.records, masterVolume: 80, lastUsed: {} }, version: 2 }));
  const calls: { command: string; body: unknown }[] = [];
  const held: { command: string; go: () => void }[] = [];
  Object.assign(window, {
    __calls: calls, __files: files, __wav: wav,
    __HX__: { invokeKey: "launch-key", label: "main" },
    __release: (command: string) => {
      const i = held.findIndex((h) => h.command === command);
      if (i >= 0) held.splice(i, 1)[0].go();
      return i >= 0;
    },
    __held: () => held.map((h) => h.command),
  });
  const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status, headers: { "Content-Type": "application/json" } });
  const bytes = (b: Uint8Array) => new Response(b.slice().buffer, { status: 200, headers: { "Content-Type": "application/octet-stream" } });
  const entry = (file: string) => ({ file, bytes: files.get(file)!.byteLength, modifiedMs: 1_700_000_000_000 });
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = String(input);
    if (!url.startsWith("ipc://")) return realFetch(input, init);
    const command = decodeURIComponent(url.slice("ipc://localhost/".length));
    const raw = init?.body;
    const body = typeof raw === "string" ? JSON.parse(raw) : raw;
    calls.push({ command, body: raw instanceof ArrayBuffer ? { bytes: raw.byteLength } : body });
    // The frame's own service reads (the YouTube link, the integrations) are never held: a test
    // holds the calls of the page it looks at.
    const path = (body as { req?: { path?: string } } | undefined)?.req?.path ?? "";
    const frameRead = command === "api_request" && !path.startsWith("/api/v1/sounds");
    if (a.hold.includes(command) && !frameRead) await new Promise<void>((go) => held.push({ command, go }));
    if (command in a.fail) return json(a.fail[command], 400);
    const args = (body ?? {}) as Record<string, string>;
    switch (command) {
      case "sounds_list": return json([...files].map(([f]) => entry(f)));
      case "sound_read": return files.has(args.file) ? bytes(files.get(args.file)!) : json("That sound's file is missing from the sounds folder.", 400);
      case "sound_preview": return bytes(wav(1));
      case "sound_remove": files.delete(args.file); return json(null);
      case "sound_write": {
        let name = decodeURIComponent(new Headers(init?.headers).get("x-sound-file") ?? "");
        const dot = name.lastIndexOf(".");
        for (let n = 2; files.has(name); n++) name = `${name.slice(0, dot)} (${n})${name.slice(dot)}`;
        files.set(name, new Uint8Array(raw as ArrayBuffer));
        return json(entry(name));
      }
      case "sound_download": files.set(args.file, wav(2)); return json(entry(args.file));
      case "api_request": {
        const path = (body as { req: { path: string } }).req.path;
        const found = a.api.find(([part]) => path.includes(part));
        return json(found ? { status: found[1], body: found[2] } : { status: 404, body: { error: { code: "not_found", message: "Not found." } } });
      }
    }
    return json(command in a.answers ? a.answers[command] : null);
  };
}

const POOL = [0.1, 0.3, 0.6, 1, 0.8, 0.5, 0.2, 0.4];
const peaks = Array.from({ length: 64 }, (_, i) => POOL[i % 8]);
// A record and its file (a tone of `seconds`; 44 + 16000 bytes a second, as the stand-in makes it).
function record(id: string, name: string, seconds: number, over: Record<string, unknown> = {}) {
  const file = `${name}.wav`;
  return {
    file: [file, seconds] as [string, number],
    record: { id, name, source: "upload", file, origin: null, category: "sfx", durationSec: seconds, bytes: 44 + Math.round(8000 * seconds) * 2,
      peaks, favorite: false, volume: 100, startSec: 0, endSec: 0, fadeInMs: 0, fadeOutMs: 0, loop: false, tags: [], plays: 3, addedAt: 1_700_000_000_000, ...over },
  };
}

// A catalogue item as the service sends it; the site's page is named after the sound.
const item = (id: string, name: string) => ({
  id, name, color: null, format: "mp3", audioPath: `/api/v1/sounds/${encodeURIComponent(id)}/audio`,
  sourceUrl: `https://www.myinstants.com/en/instant/${name.toLowerCase().replaceAll(" ", "-")}-${id.length}/`,
});
const CATEGORIES: [string, number, unknown] = ["/api/v1/sounds/categories", 200, { items: [{ id: "memes", name: "Memes" }, { id: "music", name: "Music" }] }];
const page24 = Array.from({ length: 24 }, (_, i) => item(`horn-${i}`, `Horn ${i + 1}`));

async function openSounds(opts: Partial<FolderArg> & { clock?: boolean; size?: [number, number] } = {}) {
  for (const p of pages.context.pages()) await p.close();
  const page = await pages.context.newPage();
  await page.setViewportSize({ width: opts.size?.[0] ?? 1360, height: opts.size?.[1] ?? 840 });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => m.type() === "error" && !m.text().includes("400") && !m.location().url.endsWith("/favicon.ico") && errors.push(m.text()));
  if (opts.clock) {
    await page.clock.install();
    clocked = page;
  }
  const arg: FolderArg = {
    answers: { ...SIGNED_IN_ANSWERS, live_snapshot: { states: [], messages: [] }, ...opts.answers },
    files: opts.files ?? [], records: opts.records ?? [], theme: opts.theme ?? "dark", api: opts.api ?? [CATEGORIES, ["/api/v1/sounds?", 200, { items: page24, nextOffset: 24 }]],
    hold: opts.hold ?? [], fail: opts.fail ?? {},
  };
  await page.addInitScript(folderStandIn, arg as unknown as Record<string, unknown>);
  await page.goto(`${pages.origin}/sounds/`);
  await page.locator('[data-screen="sounds"]').waitFor();
  return { page, errors };
}

// Waits on the page's own state, however long a busy machine takes.
const poll = <T>(fn: () => Promise<T> | T) => expect.poll(fn, { timeout: 30_000 });
const callsOf = (page: Page) => page.evaluate(() => (window as unknown as { __calls: { command: string; body: unknown }[] }).__calls);
const apiPaths = async (page: Page) =>
  (await callsOf(page)).filter((c) => c.command === "api_request").map((c) => (c.body as { req: { path: string } }).req.path).filter((p) => p.startsWith("/api/v1/sounds?"));
const release = (page: Page, command: string) => poll(() => page.evaluate((c) => (window as unknown as { __release: (c: string) => boolean }).__release(c), command)).toBe(true);
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);
const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("hx.sounds") ?? "null").state.sounds as Record<string, unknown>[]);
const tab = (page: Page, name: RegExp | string) => page.locator(".sounds-tabs").getByRole("tab", { name });
// The text as read, one line per block.
const textOf = async (l: { innerText(): Promise<string> }) => (await l.innerText()).replace(/\n+/g, "\n");
const toasts = (page: Page) => page.locator(".toast").allInnerTexts();

describe("the Sounds page in Chromium: My sounds", () => {
  it("opens an empty library on Find sounds, and My sounds reads that the library is empty", async () => {
    const { page, errors } = await openSounds();
    expect(await tab(page, "Find sounds").getAttribute("aria-selected")).toBe("true");
    expect(await tab(page, /^My sounds/).innerText()).toBe("My sounds (0)");
    await tab(page, /^My sounds/).click();
    expect(await textOf(page.locator(".sounds-empty"))).toBe(
      "Your library is empty\nGet sounds from the catalog, or upload your own. They are kept in your sounds folder, on this PC.\nFind sounds\nUpload a sound");
    expect((await callsOf(page)).some((c) => c.command === "sounds_list")).toBe(true);
    expect(errors).toEqual([]);
  });

  it("opens a library with records on My sounds; a search or filter that matches nothing says so and hides the Add sound tile", async () => {
    const a = record("snd_a", "Airhorn", 5, { favorite: true, plays: 1 });
    const b = record("snd_b", "Crowd cheer", 2, { tags: ["crowd"] });
    const { page, errors } = await openSounds({ files: [a.file, b.file], records: [a.record, b.record] });
    expect(await tab(page, /^My sounds/).getAttribute("aria-selected")).toBe("true");
    expect(await textOf(page.locator(".sounds-heading"))).toBe("My sounds (2)");
    expect(await textOf(page.locator('[data-sound="snd_a"]'))).toContain("Airhorn\n0:05\n1 play");
    expect(await textOf(page.locator('[data-sound="snd_b"] .sound-meta'))).toBe("0:02\n3 plays");
    expect(await textOf(page.locator(".add-tile"))).toBe("+\nAdd sound\nor drop files below");
    expect(await page.locator('[data-sound="snd_a"] .waveform path').getAttribute("d")).toMatch(/^(M[^M]+){64}$/);

    await page.getByPlaceholder("Search sounds or tags…").fill("crowd");
    expect(await page.locator(".sound-card[data-sound]").count()).toBe(1);
    expect(await page.locator(".add-tile").count()).toBe(0);
    await page.getByPlaceholder("Search sounds or tags…").fill("zzz");
    expect(await textOf(page.locator(".sounds-empty"))).toBe("No sounds match\nTry a different word, or pick “All”.\nClear search and filters");
    await page.getByRole("button", { name: "Clear search and filters" }).click();
    await page.getByRole("tab", { name: "Favorites" }).click();
    expect(await page.locator(".sound-card[data-sound]").count()).toBe(1);
    expect(await page.locator(".add-tile").count()).toBe(0);
    await page.getByRole("tab", { name: "All", exact: true }).click();
    expect(await page.locator(".add-tile").count()).toBe(1);

    // The list view: source, category, duration, plays.
    await page.getByRole("button", { name: "Library", exact: true }).click();
    expect(await textOf(page.locator('.sound-row[data-sound="snd_b"]'))).toBe("▶\nCrowd cheer\nUploaded\nSFX\n0:02\n3 plays\n☆");
    expect(errors).toEqual([]);
  });

  it("shows a full library of 500 cards", async () => {
    const many = Array.from({ length: 500 }, (_, i) => record(`snd_${i}`, `Sound ${i}`, 0.05));
    const { page, errors } = await openSounds({ files: many.map((m) => m.file), records: many.map((m) => m.record) });
    await page.locator(".sounds-heading").waitFor();
    expect(await textOf(page.locator(".sounds-heading"))).toBe("My sounds (500)");
    expect(await page.locator(".sound-card[data-sound]").count()).toBe(500);
    expect(await tab(page, /^My sounds/).innerText()).toBe("My sounds (500)");
    expect(errors).toEqual([]);
  });

  it("adds two of three dropped files, says why the 60 MB one wasn't, and selects the last one added", async () => {
    const { page, errors } = await openSounds();
    await tab(page, /^My sounds/).click();
    await page.locator("[data-drop-zone]").evaluate((zone) => {
      const wav = (window as unknown as { __wav: (s: number) => Uint8Array }).__wav;
      const dt = new DataTransfer();
      dt.items.add(new File([wav(1).slice().buffer], "one.wav", { type: "audio/wav" }));
      dt.items.add(new File([new Uint8Array(60 * 1024 * 1024)], "big.wav", { type: "audio/wav" }));
      dt.items.add(new File([wav(2).slice().buffer], "two.wav", { type: "audio/wav" }));
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await page.locator(".upload-errors").waitFor();
    expect(await page.locator(".upload-errors li").allInnerTexts()).toEqual(['"big.wav" is too large. The maximum size is 50 MB.']);
    await poll(() => toasts(page)).toEqual(["Added 2 sounds."]);
    expect((await stored(page)).map((r) => [r.name, r.file])).toEqual([["one", "one.wav"], ["two", "two.wav"]]);
    expect(await page.locator(".editor-name").inputValue()).toBe("two");
    expect(await textOf(page.locator(".sound-card.selected .sound-name"))).toBe("two");
    await page.getByRole("button", { name: "Dismiss", exact: true }).first().click();
    expect(await page.locator(".upload-errors").count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

describe("the Sounds page in Chromium: the editor", () => {
  it("trims by keys, pointer and fields under the 0.05 s and 0.01 s rules, drops a name change on Escape, and closes when its sound is deleted", async () => {
    const a = record("snd_a", "Airhorn", 5);
    const { page, errors } = await openSounds({ files: [a.file], records: [a.record] });
    await page.locator('[data-sound="snd_a"]').click();
    const editor = page.locator(".sound-editor");
    const saved = async () => (await stored(page))[0];
    const start = editor.getByRole("slider", { name: "Trim start" });
    const end = editor.getByRole("slider", { name: "Trim end" });

    await start.focus();
    await page.keyboard.press("Shift+ArrowRight");
    expect((await saved()).startSec).toBe(0.5);
    await page.keyboard.press("ArrowLeft");
    expect((await saved()).startSec).toBe(0.4);
    expect(await textOf(editor.locator(".trim-line"))).toBe("Plays 0:00.4 to 0:05.0. Drag the handles on the waveform, or use the arrow keys when one is focused.");

    // The start dragged past the end stops 0.05 s before it; the end dragged left stops 0.05 s after the start.
    const wave = (await editor.locator(".trim-wave").boundingBox())!;
    const drag = async (handle: typeof start, x: number) => {
      const box = (await handle.boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(x, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
    };
    await drag(start, wave.x + wave.width + 40);
    expect((await saved()).startSec).toBe(4.95);
    await editor.getByLabel("Start (seconds)").fill("1");
    await editor.getByLabel("Start (seconds)").press("Enter");
    expect((await saved()).startSec).toBe(1);
    await drag(end, wave.x - 40);
    expect((await saved()).endSec).toBe(1.05);
    await end.focus();
    await page.keyboard.press("Shift+ArrowRight");
    expect((await saved()).endSec).toBe(1.55);
    // An end within 0.01 s of the duration is kept as "to the end".
    await editor.getByLabel("End (seconds)").fill("4.995");
    await editor.getByLabel("End (seconds)").press("Enter");
    expect((await saved()).endSec).toBe(0);
    expect(await end.getAttribute("aria-valuenow")).toBe("5");

    const name = editor.locator(".editor-name");
    await name.fill("Air raid");
    await name.press("Escape");
    expect([await name.inputValue(), (await saved()).name]).toEqual(["Airhorn", "Airhorn"]);
    await name.fill("  Big horn ");
    await name.press("Enter");
    expect((await saved()).name).toBe("Big horn");
    await name.fill("Airhorn");
    await name.press("Enter");

    await editor.getByRole("button", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog");
    expect(await textOf(dialog)).toBe(
      'Delete "Airhorn"?\nThe sound\'s file is deleted from your sounds folder. Chat actions and widgets that use it will play nothing until you pick another sound.\nCancel\nDelete sound');
    await dialog.getByRole("button", { name: "Delete sound" }).click();
    await poll(() => editor.count()).toBe(0);
    expect(await stored(page)).toEqual([]);
    expect((await callsOf(page)).filter((c) => c.command === "sound_remove").map((c) => c.body)).toEqual([{ file: "Airhorn.wav" }]);
    expect(errors).toEqual([]);
  });

  it("plays from its card the sound as it is now, at its new volume", async () => {
    const a = record("snd_a", "Airhorn", 5);
    const { page, errors } = await openSounds({ files: [a.file], records: [a.record] });
    // The levels the player sets, as the speakers would get them.
    await page.evaluate(() => {
      const levels: number[] = [];
      const set = AudioParam.prototype.setValueAtTime;
      AudioParam.prototype.setValueAtTime = function (this: AudioParam, v: number, t: number) {
        levels.push(Math.round(v * 1000) / 1000);
        return set.call(this, v, t);
      };
      Object.assign(window, { __levels: levels });
    });
    await page.locator('[data-sound="snd_a"]').click();
    await page.locator(".sound-editor .slider").filter({ hasText: "Volume" }).locator("input").fill("40");
    expect((await stored(page))[0]).toMatchObject({ volume: 40 });
    await page.getByRole("button", { name: "Play Airhorn" }).click();
    await page.getByRole("button", { name: "Stop Airhorn" }).waitFor();
    // 40 % of the master volume's 80 %.
    expect(await page.evaluate(() => (window as unknown as { __levels: number[] }).__levels[0])).toBe(0.32);
    expect(errors).toEqual([]);
  });

  it("keeps the whole editor in reach beside a long list at the smallest size", async () => {
    const many = Array.from({ length: 80 }, (_, i) => record(`snd_${i}`, `Sound ${i}`, 1));
    const { page, errors } = await openSounds({ size: [1100, 700], files: many.map((m) => m.file), records: many.map((m) => m.record) });
    await page.locator('[data-sound="snd_0"]').click();
    await page.locator(".content").evaluate((el) => el.scrollTo(0, 1500));
    const [editorBottom, contentBottom] = await page.evaluate(() =>
      [".sound-editor", ".content"].map((s) => document.querySelector(s)!.getBoundingClientRect().bottom));
    expect(editorBottom).toBeLessThanOrEqual(contentBottom);
    const scrollTop = () => page.locator(".content").evaluate((el) => el.scrollTop);
    const before = await scrollTop();
    await page.locator(".sound-editor").getByRole("button", { name: "Delete" }).click();
    await page.getByRole("dialog").waitFor();
    expect(await scrollTop()).toBe(before);
    expect(errors).toEqual([]);
  });

  it("takes tags typed or pasted with commas between them, six at the most", async () => {
    const a = record("snd_a", "Airhorn", 5, { tags: ["loud"] });
    const { page, errors } = await openSounds({ files: [a.file], records: [a.record] });
    await page.locator('[data-sound="snd_a"]').click();
    const tags = page.locator(".sound-editor").getByRole("textbox", { name: "Tags" });
    await tags.fill("Meme, LOUD,crowd, ");
    expect((await stored(page))[0].tags).toEqual(["loud", "meme", "crowd"]);
    expect(await tags.inputValue()).toBe("");
    await tags.fill("horn");
    await tags.press("Enter");
    await tags.fill("one,two,three");
    expect((await stored(page))[0].tags).toEqual(["loud", "meme", "crowd", "horn", "one", "two"]);
    expect(await page.locator(".sound-editor").getByRole("textbox", { name: "Tags" }).count()).toBe(0);
    expect(errors).toEqual([]);
  });

  it("asks from a card's menu with the catalogue line, and shows where the sound is used", async () => {
    const a = record("snd_a", "Airhorn", 5);
    const { page, errors } = await openSounds({ files: [a.file], records: [a.record] });
    await page.getByRole("button", { name: "More for Airhorn" }).click();
    await page.getByRole("menuitem", { name: "Edit" }).click();
    expect(await textOf(page.locator(".sound-editor"))).toContain("Used in (0)\nNot used anywhere yet. Pick it in a chat action, or as a widget's sound.");
    expect(await textOf(page.locator(".sound-editor .file-line"))).toBe("Airhorn.wav · 78.2 KB · in your sounds folder");
    await page.getByRole("button", { name: "More for Airhorn" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    expect(await textOf(page.getByRole("dialog").locator("p"))).toMatch(/another sound\. You can get it again from the catalog\.$/);
    await page.getByRole("button", { name: "Cancel" }).click();
    expect(await stored(page)).toHaveLength(1);
    expect(errors).toEqual([]);
  });
});

describe("the Sounds page in Chromium: Find sounds", () => {
  it("sends a search 350 ms after the last key, reloads at once when cleared, and a category tab clears the search", async () => {
    const { page, errors } = await openSounds({ clock: true });
    // Playwright's own waits run on the page's animation frames, which the clock holds: poll instead.
    await poll(() => page.locator('[data-catalog="horn-0"]').count()).toBe(1);
    await page.clock.pauseAt(Date.now() + 60_000);
    expect(await page.locator(".catalog-card[data-catalog]").count()).toBe(24);
    expect(await page.getByRole("button", { name: "Show more" }).count()).toBe(1);
    expect(await apiPaths(page)).toEqual(["/api/v1/sounds?sort=trending&limit=24"]);

    await page.getByPlaceholder("Search thousands of sounds…").pressSequentially("airhorn");
    await page.clock.runFor(349);
    expect(await apiPaths(page)).toHaveLength(1);
    // The trending cards are still there, but they aren't the results of the search.
    expect(await textOf(page.locator(".results-line"))).toBe("Searching…");
    await page.clock.runFor(1);
    await poll(() => apiPaths(page)).toEqual(["/api/v1/sounds?sort=trending&limit=24", "/api/v1/sounds?q=airhorn&limit=24"]);
    await page.getByText("Results for “airhorn”").waitFor();
    // No view tab is marked while searching.
    expect(await page.locator('.view-tabs [aria-selected="true"]').count()).toBe(0);

    await page.getByRole("button", { name: "Clear search" }).click();
    await poll(async () => (await apiPaths(page)).at(-1)).toBe("/api/v1/sounds?sort=trending&limit=24");
    expect(await apiPaths(page)).toHaveLength(3);

    await page.getByPlaceholder("Search thousands of sounds…").fill("drum");
    await page.locator(".view-tabs").getByRole("tab", { name: "Music" }).click();
    expect(await page.getByPlaceholder("Search thousands of sounds…").inputValue()).toBe("");
    await poll(async () => (await apiPaths(page)).at(-1)).toBe("/api/v1/sounds?category=music&limit=24");
    await page.clock.runFor(1000);
    expect((await apiPaths(page)).filter((p) => p.includes("q="))).toEqual(["/api/v1/sounds?q=airhorn&limit=24"]);
    expect(await textOf(page.locator('.view-tabs [aria-selected="true"]'))).toBe("Music");
    expect(await page.locator(".view-tabs [role=tab]").allInnerTexts()).toEqual(["Trending", "Best of all time", "Recent", "Memes", "Music"]);

    await page.getByRole("button", { name: "Show more" }).click();
    await poll(async () => (await apiPaths(page)).at(-1)).toBe("/api/v1/sounds?category=music&limit=24&offset=24");
    expect(errors).toEqual([]);
  });

  it("shows 12 placeholders while loading, the error with Try again, and the empty answer of a search", async () => {
    const { page, errors } = await openSounds({
      hold: ["api_request"],
      api: [CATEGORIES, ["q=zzz", 200, { items: [], nextOffset: null }], ["/api/v1/sounds?", 503, { error: { code: "sound_source_unavailable", message: "Upstream down" } }]],
    });
    await page.locator('[data-catalog-state="loading"]').waitFor();
    expect(await page.locator(".catalog-card.placeholder").count()).toBe(12);
    await release(page, "api_request");
    await release(page, "api_request");
    await page.locator('[data-catalog-state="error"]').waitFor();
    expect(await textOf(page.locator('[data-catalog-state="error"]'))).toBe(
      "Couldn't load sounds\nThe sound catalog isn't answering right now. Try again in a moment.\nTry again");
    await page.getByRole("button", { name: "Try again" }).click();
    await release(page, "api_request");
    await poll(async () => (await apiPaths(page)).length).toBe(2);

    await page.getByPlaceholder("Search thousands of sounds…").fill("zzz");
    await release(page, "api_request");
    await page.locator('[data-catalog-state="empty"]').waitFor();
    expect(await textOf(page.locator('[data-catalog-state="empty"]'))).toBe("No sounds found\nNothing matches “zzz”. Try a shorter or different word.\nClear the search");
    expect(errors).toEqual([]);
  });

  it("gets a sound with its progress into the library and shows it; a failure says why with Try again; ids of up to 200 bytes only", async () => {
    const sixty = "音".repeat(60);
    const seventy = "音".repeat(70);
    const { page, errors } = await openSounds({
      clock: true,
      hold: ["sound_download", "sound_read"],
      api: [CATEGORIES, ["/api/v1/sounds?", 200, { items: [item("airhorn", "Airhorn"), item("sad-trombone", "Sad trombone"), item(sixty, "Gong"), item(seventy, "Bell")], nextOffset: null }]],
    });
    await page.locator('[data-catalog="airhorn"]').waitFor();
    // The toasts stay while the clock stands.
    await page.clock.pauseAt(Date.now() + 60_000);
    expect(await page.locator(".catalog-card[data-catalog] .catalog-name").allInnerTexts()).toEqual(["Airhorn", "Sad trombone", "Gong"]);
    expect(await page.getByRole("button", { name: "Show more" }).count()).toBe(0);
    const card = page.locator('[data-catalog="airhorn"]');
    await card.getByRole("button", { name: "Get" }).click();
    await card.getByText("Starting…").waitFor();
    await emit(page, "sounds://progress", { id: "airhorn", received: 0, total: 20_000 });
    await card.getByText("19.5 KB").waitFor();
    await emit(page, "sounds://progress", { id: "airhorn", received: 10_000, total: 20_000 });
    expect(await textOf(card.locator(".get-text"))).toBe("9.8 KB of 19.5 KB\n50%");
    await release(page, "sound_download");
    await card.getByText("Adding…").waitFor();
    await release(page, "sound_read");
    await card.getByRole("button", { name: "In your library" }).waitFor();
    await poll(() => toasts(page)).toEqual(['Added "Airhorn" to your library.\nShow']);
    expect((await callsOf(page)).find((c) => c.command === "sound_download")?.body).toEqual({ id: "airhorn", path: "/api/v1/sounds/airhorn/audio", file: "Airhorn.mp3" });

    // The 60-character id (180 bytes) is got like any other.
    await page.locator(`[data-catalog="${sixty}"]`).getByRole("button", { name: "Get" }).click();
    await release(page, "sound_download");
    await release(page, "sound_read");
    await page.locator(`[data-catalog="${sixty}"]`).getByRole("button", { name: "In your library" }).waitFor();
    expect((await stored(page)).map((r) => (r.origin as { id: string }).id)).toEqual(["airhorn", sixty]);

    await page.locator(".toast").filter({ hasText: "Airhorn" }).getByRole("button", { name: "Show" }).click();
    expect(await tab(page, /^My sounds/).getAttribute("aria-selected")).toBe("true");
    expect(await page.locator(".editor-name").inputValue()).toBe("Airhorn");
    expect(await textOf(page.locator(".sound-editor"))).toContain("From Myinstants, shared by its users. Check you have the right to use it. Its page");
    await page.getByRole("link", { name: "Its page" }).click();
    await poll(async () => (await callsOf(page)).filter((c) => c.command === "plugin:opener|open_url").map((c) => c.body))
      .toEqual([{ url: "https://www.myinstants.com/en/instant/airhorn-7/" }]);
    expect(errors).toEqual([]);
  });

  it("says a sound was added only when it wasn't in the library: one kept under its library id gives no notice", async () => {
    // A record under the catalogue sound's library id whose link to the catalogue was lost.
    const kept = record("mi_sad-trombone", "Sad trombone", 2);
    const { page, errors } = await openSounds({
      clock: true, files: [kept.file], records: [kept.record],
      api: [CATEGORIES, ["/api/v1/sounds?", 200, { items: [item("sad-trombone", "Sad trombone"), item("airhorn", "Airhorn")], nextOffset: null }]],
    });
    await tab(page, "Find sounds").click();
    await poll(() => page.locator('[data-catalog="airhorn"]').count()).toBe(1);
    // The toasts stay while the clock stands.
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.locator('[data-catalog="sad-trombone"]').getByRole("button", { name: "Get" }).click();
    await page.locator('[data-catalog="airhorn"]').getByRole("button", { name: "Get" }).click();
    await page.locator('[data-catalog="airhorn"]').getByRole("button", { name: "In your library" }).waitFor();
    await poll(() => toasts(page)).toEqual(['Added "Airhorn" to your library.\nShow']);
    expect((await callsOf(page)).filter((c) => c.command === "sound_download").map((c) => (c.body as { id: string }).id)).toEqual(["airhorn"]);
    expect((await stored(page)).map((r) => r.id)).toEqual(["mi_sad-trombone", "mi_airhorn"]);
    expect(errors).toEqual([]);
  });

  it("shows a failed download's sentence until Try again gets it", async () => {
    const { page, errors } = await openSounds({
      fail: { sound_download: "That sound is already being downloaded." },
      api: [CATEGORIES, ["/api/v1/sounds?", 200, { items: [item("sad-trombone", "Sad trombone")], nextOffset: null }]],
    });
    const card = page.locator('[data-catalog="sad-trombone"]');
    await card.getByRole("button", { name: "Get" }).click();
    await card.getByRole("button", { name: "Try again" }).waitFor();
    expect(await textOf(card.locator(".get-failed p"))).toBe("That sound is already being downloaded.");
    expect(await card.getByRole("button", { name: "Listen to Sad trombone" }).count()).toBe(1);
    expect(await card.getByRole("button", { name: "Open Sad trombone on Myinstants" }).getAttribute("title")).toBe("Open on Myinstants");
    expect(errors).toEqual([]);
  });
});

// Both tabs and the editor at the window's usual and smallest sizes, in both themes: nothing
// sticks out sideways. Set HX_SCREENSHOTS to a folder to keep the pictures.
describe("the Sounds page's layout", () => {
  const shots = process.env.HX_SCREENSHOTS;
  it.each([["dark", 1360, 840], ["light", 1360, 840], ["dark", 1100, 700], ["light", 1100, 700]] as const)("fits in %s at %ix%i", async (theme, w, h) => {
    const a = record("snd_a", "Airhorn", 5, { favorite: true, tags: ["loud", "meme"] });
    const b = record("snd_b", "Crowd cheer with a rather long name that goes on", 2);
    const c = record("snd_c", "Whoosh", 1, { category: "stingers" });
    const d = record("snd_d", "Supercalifragilisticexpialidociousandthenmorewithoutaspaceatall", 1);
    const { page, errors } = await openSounds({ theme, size: [w, h], files: [a.file, b.file, c.file, d.file], records: [a.record, b.record, c.record, d.record] });
    if (shots) mkdirSync(shots, { recursive: true });
    const fits = () => page.locator(".content").evaluate((el) => el.scrollWidth <= el.clientWidth);
    // What reaches past the inner edge of a box (the trim handles are centred on the ends on purpose).
    const outside = (selector: string) => page.locator(selector).evaluate((box) => {
      const right = box.getBoundingClientRect().right - parseFloat(getComputedStyle(box).paddingRight);
      return [...box.querySelectorAll("*:not(.trim-handle)")].filter((e) => e.getBoundingClientRect().right > right + 0.5).map((e) => e.outerHTML.slice(0, 60));
    });
    const shot = async (name: string) => {
      expect(await fits()).toBe(true);
      if (shots) await page.screenshot({ path: join(shots, `${name}-${theme}-${w}x${h}.png`) });
    };
    await shot("library");
    await page.locator('[data-sound="snd_a"]').click();
    await page.locator(".sound-editor").waitFor();
    await shot("editor");
    expect(await outside(".sound-editor")).toEqual([]);
    await page.getByRole("button", { name: "Library", exact: true }).click();
    await shot("list");
    await page.locator('[data-sound="snd_d"] .sound-row-name').click();
    await page.locator(".sound-editor").getByRole("button", { name: "Delete" }).click();
    expect(await outside('[role="dialog"]')).toEqual([]);
    await shot("dialog");
    await page.getByRole("button", { name: "Cancel" }).click();
    await tab(page, "Find sounds").click();
    await page.locator('[data-catalog="horn-0"]').waitFor();
    await shot("find");
    expect(errors).toEqual([]);
  });
});
