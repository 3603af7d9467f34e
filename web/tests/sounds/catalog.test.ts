// The catalogue client over a recording service client: the list requests it sends, the items
// it keeps, late answers, pages, download progress and getting a sound into the library; the
// service client's errors over the request bridge; the names and ids the library derives.
import { describe, expect, it } from "vitest";
import { catalogErrorText, catalogListPath, checkCatalogItems, checkCategories, createSoundCatalog, downloadPercent, downloadText, type CatalogSound } from "../../src/sounds/catalog";
import { catalogLibraryId, cut, shortHash, soundColor, soundDisplayName, soundFileName, isSoundName, foundFileId } from "../../src/sounds/names";
import { createServiceClient, ServiceError } from "../../src/native/service";
import { audioBytes, FakeFolder, makeLibrary } from "./fakes";

const item = (id: string, over: Record<string, unknown> = {}) => ({
  id, name: `Sound ${id}`, color: "#ab12cd", format: "WAV", audioPath: `/api/v1/sounds/${id}/audio`,
  sourceUrl: "https://www.myinstants.com/en/instant/x/", ...over,
});

describe("names and ids", () => {
  it("derives file names, display names, hashes, colours and ids", () => {
    const emoji = "a".repeat(79) + "😀tail";
    expect([
      soundFileName(" bad:name?. ", "MP3"), soundFileName("...", "exe"), soundFileName("con", "wav"), soundFileName("Con.x", "wav"),
      soundFileName(emoji, "mp3"), soundDisplayName("my_new--clip.wav"), soundDisplayName(".mp3"), shortHash(""), shortHash("abc"),
      soundColor(""), catalogLibraryId("abc_1"), catalogLibraryId("ü".repeat(3)), catalogLibraryId("x".repeat(57)).length, cut("ab😀", 3),
    ]).toEqual([
      "bad_name_.mp3", "sound_.mp3", "con_.wav", "Con_.x.wav", "a".repeat(79) + ".mp3", "my new clip", "Untitled sound", "0ztntfp", "07aigaz",
      "#8B5CF6", "mi_abc_1", `mi_${shortHash("üüü")}`, 10, "ab",
    ]);
    expect(isSoundName(soundFileName(emoji, "mp3"))).toBe(true);
    // Half of a surrogate pair (an older cut's) is no character of a file name.
    expect([soundFileName("Horn \ud83d", "mp3"), soundFileName("\ude00x", "wav")]).toEqual(["Horn _.mp3", "_x.wav"]);
    expect([foundFileId("A.mp3", () => false) === foundFileId("a.mp3", () => false), foundFileId("a.mp3", (id) => !id.endsWith("_3"))])
      .toEqual([true, `${foundFileId("a.mp3", () => false)}_3`]);
  });
});

describe("the catalogue's checks and requests", () => {
  it("sends the search, the category or the sort, the page size and the offset", () => {
    const seventy = "s".repeat(60) + "0123456789";
    expect([
      catalogListPath({ kind: "best" }, "  ", 0),
      catalogListPath({ kind: "category", id: "music" }, "", 48),
      catalogListPath({ kind: "best" }, seventy, 0),
    ]).toEqual([
      "/api/v1/sounds?sort=best&limit=24",
      "/api/v1/sounds?category=music&limit=24&offset=48",
      `/api/v1/sounds?q=${"s".repeat(60)}0123&limit=24`,
    ]);
  });

  it("keeps only items that can be shown, previewed and got, each id once", () => {
    const kept = checkCatalogItems([
      item("good"), item("good", { name: "again" }), item("nourl", { sourceUrl: undefined }), item("q", { audioPath: "/api/v1/sounds/a?x/audio" }),
      item("dots", { audioPath: "/api/v1/sounds/../audio" }), item("ünï_çode-1"), item("é".repeat(101)), item("e".repeat(151)),
      item("long", { audioPath: `/api/v1/sounds/${"é".repeat(301)}/audio` }), item("blank", { name: " \u0000 " }), item("a b"),
      item("odd", { color: "red", format: "exe", name: "  Big\u200b\n  Boom  " }),
    ]);
    expect(kept.map((s) => [s.id, s.name, s.color, s.format])).toEqual([
      ["good", "Sound good", "#AB12CD", "wav"], ["ünï_çode-1", "Sound ünï_çode-1", "#AB12CD", "wav"], ["odd", "Big Boom", null, "mp3"],
    ]);
    expect(checkCategories([{ id: "music", name: "Music" }, { id: "music", name: "x" }, { id: "Bad", name: "x" }, { id: "ui", name: "" }]))
      .toEqual([{ id: "music", name: "Music" }]);
  });

  it("words a failed request for the streamer", () => {
    expect([
      catalogErrorText(new ServiceError(0, "offline", "x")), catalogErrorText(new ServiceError(503, "sound_source_unavailable", "x")),
      catalogErrorText(new ServiceError(429, "rate_limited", "x")), catalogErrorText(new ServiceError(400, "bad", "Nope.")),
      catalogErrorText("That sound is already being downloaded."), catalogErrorText(null),
    ]).toEqual([
      "Can't reach Halvetrix right now. Check your connection and try again.", "The sound catalog isn't answering right now. Try again in a moment.",
      "Too many searches in a short time. Wait a moment and try again.", "Nope.", "That sound is already being downloaded.", "The sound catalog couldn't be read.",
    ]);
  });

  it("gives a download's percent and text", () => {
    const size = (n: number) => `${n} B`;
    expect([
      [downloadPercent({ phase: "saving" }), downloadText({ phase: "saving" }, size)],
      [downloadPercent({ phase: "downloading", received: 0, total: null }), downloadText({ phase: "downloading", received: 0, total: null }, size)],
      [downloadPercent({ phase: "downloading", received: 0, total: 8 }), downloadText({ phase: "downloading", received: 0, total: 8 }, size)],
      [downloadPercent({ phase: "downloading", received: 3, total: 8 }), downloadText({ phase: "downloading", received: 3, total: 8 }, size)],
      [downloadPercent({ phase: "downloading", received: 3, total: null }), downloadText({ phase: "downloading", received: 3, total: null }, size)],
    ]).toEqual([[100, ""], [null, ""], [0, "8 B"], [38, "3 B of 8 B"], [null, "3 B"]]);
  });
});

describe("the service client over the request bridge", () => {
  it("gives a 2xx body and turns everything else into a status, a code and a message", async () => {
    const answers: unknown[] = [
      { status: 200, body: { ok: 1 } }, { status: 204, body: null }, { status: 429, body: { error: { code: "rate_limited", message: "Slow down." } } },
      { status: 500, body: null }, "That address isn't allowed.", new Error(""),
    ];
    const client = createServiceClient(async () => {
      const a = answers.shift();
      if (typeof a === "string" || a instanceof Error) throw a;
      return a;
    }, () => "https://halvetrix.app");
    const results: unknown[] = [];
    for (let i = 0; i < 6; i++) {
      results.push(await client.get("/api/v1/x").catch((e: ServiceError) => [e.status, e.code, e.message]));
    }
    expect(results).toEqual([
      { ok: 1 }, null, [429, "rate_limited", "Slow down."], [500, "error", "Request failed (500)"], [0, "offline", "That address isn't allowed."],
      [0, "offline", "Can't reach Halvetrix right now."],
    ]);
  });
});

const noDownload = () => Promise.reject("That sound isn't available any more.");
function catalogOver(answers: Map<string, () => Promise<unknown>>, download: (id: string, path: string, file: string) => Promise<unknown> = noDownload) {
  const folder = new FakeFolder();
  const { library, player } = makeLibrary({ folder });
  const asked: string[] = [];
  const service = { get: (path: string) => (asked.push(path), (answers.get(path) ?? (() => Promise.reject(new ServiceError(404, "error", "Not here."))))()), request: async () => null, siteOrigin: () => null };
  const catalog = createSoundCatalog({ service, library, player: () => player, download, soundRemove: folder.commands.soundRemove, now: () => 5 });
  return { catalog, library, folder, asked };
}

describe("browsing the catalogue", () => {
  it("sends a 70-character search as its first 64 characters in q through the request bridge", async () => {
    const sent: unknown[] = [];
    const service = createServiceClient(async (req) => (sent.push(req), { status: 200, body: { items: [item("a")], nextOffset: 24 } }), () => null);
    const { library, player } = makeLibrary();
    const catalog = createSoundCatalog({ service, library, player: () => player, download: noDownload, soundRemove: async () => null, now: () => 5 });
    catalog.setView({ kind: "best" });
    catalog.setQuery("😀".repeat(70));
    await catalog.load();
    expect(sent).toEqual([{ method: "GET", path: `/api/v1/sounds?q=${encodeURIComponent("😀".repeat(64))}&limit=24` }]);
    expect([catalog.snapshot().items.map((s) => s.id), catalog.snapshot().nextOffset]).toEqual([["a"], 24]);
  });

  it("ignores the late answer of an earlier view and appends only new items of the next page", async () => {
    let late: (v: unknown) => void = () => undefined;
    const answers = new Map<string, () => Promise<unknown>>([
      ["/api/v1/sounds?sort=trending&limit=24", () => new Promise((done) => (late = done))],
      ["/api/v1/sounds?sort=best&limit=24", async () => ({ items: [item("a"), item("b")], nextOffset: 24 })],
      ["/api/v1/sounds?sort=best&limit=24&offset=24", async () => ({ items: [item("b"), item("c")], nextOffset: 0 })],
    ]);
    const { catalog, asked } = catalogOver(answers);
    const first = catalog.load();
    catalog.setView({ kind: "best" });
    await catalog.load();
    late({ items: [item("old")], nextOffset: 24 });
    await first;
    expect([catalog.snapshot().items.map((s) => s.id), catalog.snapshot().nextOffset, catalog.snapshot().status]).toEqual([["a", "b"], 24, "idle"]);
    await catalog.loadMore();
    await catalog.loadMore();
    expect([catalog.snapshot().items.map((s) => s.id), catalog.snapshot().nextOffset, asked.length]).toEqual([["a", "b", "c"], null, 3]);
    catalog.setView({ kind: "recent" });
    await catalog.load();
    expect([catalog.snapshot().status, catalog.snapshot().error, catalog.snapshot().items, catalog.snapshot().loaded]).toEqual(["error", "Not here.", [], false]);
  });

  it("gets a sound once, with progress, into the library; an existing one without a download", async () => {
    const calls: string[] = [];
    let finish: () => void = () => undefined;
    const holder: { folder?: FakeFolder } = {};
    const { catalog, library, folder } = catalogOver(new Map(), async (id, path, file) => {
      calls.push(`sound_download ${id} ${path} ${file}`);
      await new Promise<void>((done) => (finish = done));
      return holder.folder!.commands.soundWrite(file, audioBytes(1.5, 30));
    });
    holder.folder = folder;
    const sound = checkCatalogItems([item("boom", { name: "Big: Boom" })])[0] as CatalogSound;
    const got = catalog.get(sound);
    expect(await catalog.get(sound)).toBe(null);
    catalog.progress("boom", 10, 0);
    catalog.progress("boom", 5, 40);
    catalog.progress("boom", 80, 0);
    expect(catalog.snapshot().downloads.boom).toEqual({ phase: "downloading", received: 40, total: 40 });
    expect(library.busyCount()).toBe(1);
    finish();
    const record = await got;
    expect([calls, record?.id, record?.file, record?.source, record?.origin, record?.category, record?.durationSec, catalog.snapshot().downloads]).toEqual([
      ["sound_download boom /api/v1/sounds/boom/audio Big_ Boom.wav"], "mi_boom", "Big_ Boom.wav", "download",
      { kind: "myinstants", id: "boom", url: "https://www.myinstants.com/en/instant/x/" }, "memes", 1.5, {},
    ]);
    expect(await catalog.get(sound)).toEqual(record);
    expect([calls.length, library.busyCount()]).toEqual([1, 0]);
  });

  it("keeps a failed download's sentence until it is dismissed, and removes a file that can't be decoded", async () => {
    const holder: { folder?: FakeFolder } = {};
    let answer: () => Promise<unknown> = () => Promise.reject("That sound is already being downloaded.");
    const { catalog, folder, library } = catalogOver(new Map(), () => answer());
    holder.folder = folder;
    const sound = checkCatalogItems([item("boom")])[0] as CatalogSound;
    expect(await catalog.get(sound)).toBe(null);
    expect(catalog.snapshot().downloads.boom).toEqual({ phase: "failed", message: "That sound is already being downloaded." });
    catalog.dismissFailure("boom");
    expect(catalog.snapshot().downloads).toEqual({});
    answer = () => folder.commands.soundWrite("Sound boom.wav", audioBytes("bad"));
    expect(await catalog.get(sound)).toBe(null);
    expect([catalog.snapshot().downloads.boom, folder.files.size, library.get().sounds]).toEqual([
      { phase: "failed", message: "That sound's file couldn't be read as audio, so it wasn't added." }, 0, [],
    ]);
  });
});
