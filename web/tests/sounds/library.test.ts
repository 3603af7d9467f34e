// The pages' sound library over a sounds folder in memory: the record rules of a stored value,
// uploads and their refusals, replacing and deleting, and the synchronisation with the folder
// (a busy marker holds it off; the older version's database is emptied into the folder).
import { describe, expect, it } from "vitest";
import { checkUpload, filterSounds, sortSounds } from "../../src/sounds/library";
import { normaliseList, readStoredLibrary, type SoundRecord } from "../../src/sounds/records";
import { audioBytes, FakeFolder, makeLibrary, picked } from "./fakes";

const rec = (over: Record<string, unknown>) => ({ id: "snd_a", name: "Airhorn", source: "upload", file: "airhorn.mp3", ...over });

describe("the stored library", () => {
  it("normalises each stored record by its rules", () => {
    const table: [Record<string, unknown>, Partial<SoundRecord> | null][] = [
      [{ volume: 150 }, { volume: 100 }],
      [{ volume: -3.4 }, { volume: 0 }],
      [{ volume: "loud" }, { volume: 100 }],
      [{ durationSec: 4, startSec: 1.5, endSec: 1.5 }, { startSec: 1.5, endSec: 0 }],
      [{ durationSec: 4, startSec: 9, endSec: 12 }, { startSec: 4, endSec: 0 }],
      [{ durationSec: 700 }, { durationSec: 0 }],
      [{ fadeInMs: 9000.4, fadeOutMs: 12.6 }, { fadeInMs: 5000, fadeOutMs: 13 }],
      [{ name: "  \u0007Air\u200bhorn  " }, { name: "Airhorn" }],
      [{ name: "\u0000 " }, { name: "Untitled sound" }],
      [{ tags: ["Loud", "loud", " ", 7, "A\u0001B", "c", "d", "e", "f", "g"] }, { tags: ["loud", "ab", "c", "d", "e", "f"] }],
      [{ peaks: [0.5, 2, -1, "x"] }, { peaks: [0.5, 0, 0, ...new Array(61).fill(0)] }],
      [{ favorite: 1, loop: "true" }, { favorite: false, loop: false }],
      [{ category: "Music" }, { category: "sfx" }],
      [{ source: "download", origin: null }, { source: "upload", origin: null }],
      [{ source: "download", origin: { kind: "myinstants", id: "x", url: "https://www.myinstants.com/en/instant/x/" } },
        { source: "download", origin: { kind: "myinstants", id: "x", url: "https://www.myinstants.com/en/instant/x/" } }],
      [{ source: "download", origin: { kind: "myinstants", id: "x", url: "https://evil.example/en/instant/x/" } }, { source: "upload", origin: null }],
      [{ file: "con.mp3" }, null],
      [{ file: "Con .mp3" }, null],
      [{ file: "console.mp3" }, { file: "console.mp3" }],
      [{ file: "airhorn.exe" }, null],
      [{ source: "builtin" }, null],
      [{ id: "bad id" }, null],
      [{ id: "x".repeat(65) }, null],
    ];
    for (const [over, want] of table) {
      const got = readStoredLibrary(JSON.stringify({ state: { sounds: [rec(over)] }, version: 2 })).sounds[0] ?? null;
      expect([over, want === null ? got : got && Object.fromEntries(Object.keys(want).map((k) => [k, got[k as keyof SoundRecord]]))]).toEqual([over, want]);
    }
  });

  it("keeps the first of two records with one file in another case, and of two with one id", () => {
    const list = normaliseList([rec({ id: "a", file: "A.mp3" }), rec({ id: "b", file: "a.mp3" }), rec({ id: "a", file: "c.mp3" })]);
    expect(list.map((r) => [r.id, r.file])).toEqual([["a", "A.mp3"]]);
    expect(normaliseList(Array.from({ length: 520 }, (_, i) => rec({ id: `s${i}`, file: `s${i}.mp3` })))).toHaveLength(500);
  });

  it("reads older stored values: uploads without a file go to legacy, a bad master volume becomes 80", () => {
    const s = readStoredLibrary(JSON.stringify({
      state: {
        sounds: [rec({ id: "old1", file: undefined }), rec({ id: "new", file: "new.mp3" })],
        legacy: [rec({ id: "old2", file: "" }), rec({ id: "old1", file: undefined })],
        masterVolume: "x",
        lastUsed: { new: 5, bad: "5", ["y".repeat(65)]: 1 },
      },
      version: 1,
    }));
    expect([s.sounds.map((r) => r.id), s.legacy.map((r) => r.id), s.masterVolume, s.lastUsed]).toEqual([["new"], ["old1", "old2"], 80, { new: 5 }]);
    expect(readStoredLibrary("not json")).toEqual({ sounds: [], legacy: [], masterVolume: 80, lastUsed: {} });
  });

  it("keeps at most 500 older uploads of a huge stored value, and writes back a value that stays small", () => {
    const legacy = Array.from({ length: 40_000 }, (_, i) => ({ id: `o${i}` }));
    const { library, storage } = makeLibrary({ stored: { state: { sounds: [], legacy: [...legacy, { id: "o1" }] }, version: 1 } });
    expect(library.get().legacy.map((r) => r.id)).toEqual(legacy.slice(0, 500).map((r) => r.id));
    expect(storage.getItem("hx.sounds")!.length).toBeLessThan(1_000_000);
  });

  it("writes a value of another version back in version 2, cleaned", () => {
    const { storage } = makeLibrary({ stored: { state: { sounds: [rec({ volume: 150 }), rec({ id: "b", file: "con.mp3" })] }, version: 1 } });
    const back = JSON.parse(storage.getItem("hx.sounds")!);
    expect([back.version, back.state.sounds.map((r: SoundRecord) => [r.id, r.volume])]).toEqual([2, [["snd_a", 100]]]);
  });
});

describe("uploads", () => {
  it("checks a picked file in the order of its rules", () => {
    const table: [string, string, number, number, string | null][] = [
      ["x.mp3", "audio/mpeg", 0, 0, '"x.mp3" is empty.'],
      ["x.txt", "text/plain", 10, 0, '"x.txt" isn\'t a supported audio file. Use MP3, WAV, OGG, M4A or FLAC.'],
      ["clip.opus", "", 10, 0, null],
      ["clip.opus", "audio/opus", 10, 0, null],
      ["clip", "audio/opus", 10, 0, '"clip" isn\'t a supported audio file. Use MP3, WAV, OGG, M4A or FLAC.'],
      ["big.wav", "audio/wav", 52_428_801, 0, '"big.wav" is too large. The maximum size is 50 MB.'],
      ["ok.wav", "audio/wav", 52_428_800, 500, "Your library is full (500 sounds). Delete one to add another."],
    ];
    for (const [name, type, size, count, want] of table) expect([name, checkUpload({ name, type, size }, count)]).toEqual([name, want]);
  });

  it("stores each file under its upload name and reports each refusal on its own line", async () => {
    const { library, folder } = makeLibrary();
    const { added, errors } = await library.uploadSounds([
      picked("x.mp3", "audio/mpeg", new ArrayBuffer(0)),
      picked("jingle", "audio/wav", audioBytes(2.5)),
      picked("Clip.MP3", "audio/mpeg", audioBytes(1)),
      picked("long_talk.mp3", "audio/mpeg", audioBytes(660)),
      picked("notes.mp3", "audio/mpeg", audioBytes("bad")),
    ], "memes");
    expect(errors).toEqual([
      '"x.mp3" is empty.',
      '"long_talk.mp3" is longer than 10 minutes. The soundboard is for short clips.',
      '"notes.mp3": That file couldn\'t be read as audio. It may be damaged or in a format this version doesn\'t support.',
    ]);
    expect(folder.calls).toEqual(["sound_write jingle.wav", "sound_write Clip.MP3"]);
    expect(added.map((r) => [r.id, r.name, r.file, r.category, r.durationSec, r.source, r.addedAt])).toEqual([
      ["snd_00000001aaaabbbbcccc", "jingle", "jingle.wav", "memes", 2.5, "upload", 1_900_000_000_000],
      ["snd_00000002aaaabbbbcccc", "Clip", "Clip.MP3", "memes", 1, "upload", 1_900_000_000_000],
    ]);
    expect(library.get().sounds).toEqual(added);
    expect(library.busyCount()).toBe(0);
  });

  it("writes what it changes to local storage as version 2", async () => {
    const { library, storage } = makeLibrary();
    await library.uploadSounds([picked("a.mp3", "audio/mpeg", audioBytes(1))]);
    library.setMasterVolume(33.6);
    const stored = JSON.parse(storage.getItem("hx.sounds")!);
    expect([stored.version, stored.state.masterVolume, stored.state.sounds.map((r: SoundRecord) => r.file)]).toEqual([2, 34, ["a.mp3"]]);
  });
});

describe("replacing and deleting", () => {
  it("stores a new ending beside the old file and removes the old one, or overwrites the same name", async () => {
    const folder = new FakeFolder();
    folder.put("beep.mp3", 16);
    const { library, player } = makeLibrary({ folder, stored: { state: { sounds: [rec({ id: "b", file: "beep.mp3", bytes: 16, durationSec: 3, startSec: 1 })] }, version: 2 } });
    expect(await library.replaceSoundAudio("b", picked("new.wav", "audio/wav", audioBytes(2, 20)))).toBe(null);
    expect(folder.calls).toEqual(["sound_write beep.wav", "sound_remove beep.mp3"]);
    expect(library.get().sounds.map((r) => [r.file, r.bytes, r.durationSec, r.startSec])).toEqual([["beep.wav", 20, 2, 0]]);
    expect(player.log).toEqual(["stop b", "forget b"]);
    folder.calls = [];
    expect(await library.replaceSoundAudio("b", picked("other.WAV", "audio/wav", audioBytes(1, 30)))).toBe(null);
    expect(folder.calls).toEqual(["sound_write beep.wav overwrite"]);
    expect(await library.replaceSoundAudio("gone", picked("x.mp3", "audio/mpeg", audioBytes(1)))).toBe("That sound isn't in the library any more.");
    expect(await library.replaceSoundAudio("b", picked("x.mp3", "audio/mpeg", audioBytes(601)))).toBe('"x.mp3" is longer than 10 minutes.');
  });

  it("deletes the record, its file and its decoded audio", async () => {
    const folder = new FakeFolder();
    folder.put("beep.mp3", 16);
    const { library, player } = makeLibrary({ folder, stored: { state: { sounds: [rec({ id: "b", file: "beep.mp3" })], lastUsed: { b: 3 } }, version: 2 } });
    await library.deleteSound("b");
    expect([library.get().sounds, library.get().lastUsed, folder.calls, player.log]).toEqual([[], {}, ["sound_remove beep.mp3"], ["stop b", "forget b"]]);
  });
});

describe("synchronisation with the sounds folder", () => {
  it("removes records of deleted files, takes new sizes and letter cases, adds found files and analyses them", async () => {
    const folder = new FakeFolder();
    folder.put("Kept.mp3", 16);
    folder.put("changed.mp3", 99);
    folder.put("my_new-clip.wav", 40, 1_650_000_000_000);
    const { library, player } = makeLibrary({
      folder,
      stored: { state: { sounds: [
        rec({ id: "kept", file: "kept.mp3", bytes: 16, durationSec: 2 }),
        rec({ id: "changed", file: "changed.mp3", bytes: 16, durationSec: 2, startSec: 1 }),
        rec({ id: "gone", file: "gone.mp3", bytes: 16, durationSec: 2 }),
      ] }, version: 2 },
    });
    await library.syncSoundLibrary();
    const got = library.get().sounds.map((r) => [r.id, r.name, r.file, r.bytes, r.durationSec, r.category, r.source, r.addedAt]);
    expect(got).toEqual([
      ["kept", "Airhorn", "Kept.mp3", 16, 2, "sfx", "upload", 0],
      ["changed", "Airhorn", "changed.mp3", 99, 3, "sfx", "upload", 0],
      [expect.stringMatching(/^snd_f[0-9a-z]{7}$/), "my new clip", "my_new-clip.wav", 40, 3, "sfx", "upload", 1_650_000_000_000],
    ]);
    expect(player.log.filter((l) => l.startsWith("analyse"))).toEqual(["analyse changed.mp3", "analyse my_new-clip.wav"]);
    expect(player.log).toContain("forget gone");
  });

  it("lists the folder but changes no record while an upload runs", async () => {
    const folder = new FakeFolder();
    const { library } = makeLibrary({ folder, stored: { state: { sounds: [rec({ id: "gone", file: "gone.mp3" })] }, version: 2 } });
    let openGate: () => void = () => undefined;
    const gate = new Promise<void>((done) => (openGate = done));
    let readStarted: () => void = () => undefined;
    const reading = new Promise<void>((done) => (readStarted = done));
    const upload = library.uploadSounds([{ name: "a.mp3", type: "audio/mpeg", size: 16, arrayBuffer: async () => (readStarted(), await gate, audioBytes(1)) }]);
    await reading;
    await library.syncSoundLibrary();
    expect([folder.calls, library.get().sounds.map((r) => r.id)]).toEqual([["sounds_list"], ["gone"]]);
    openGate();
    await upload;
    await library.syncSoundLibrary();
    expect(library.get().sounds.map((r) => r.file)).toEqual(["a.mp3"]);
  });

  // The folder's listing is taken when asked; its answer is held until the test lets it go.
  function heldListing(folder: FakeFolder) {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((done) => (release = done));
    let asked: () => void = () => undefined;
    const listed = new Promise<void>((done) => (asked = done));
    const list = folder.commands.soundsList;
    folder.commands.soundsList = async () => {
      const answer = await list();
      asked();
      await gate;
      return answer;
    };
    return { listed, release };
  }

  it("changes no record from a listing taken before an upload, a replace or a delete that ended meanwhile", async () => {
    const folder = new FakeFolder();
    folder.put("beep.mp3", 16);
    folder.put("bye.mp3", 16);
    const { library } = makeLibrary({ folder, stored: { state: { sounds: [
      rec({ id: "b", name: "Beep", file: "beep.mp3", bytes: 16, durationSec: 3, volume: 40 }),
      rec({ id: "bye", name: "Bye", file: "bye.mp3", bytes: 16, durationSec: 3 }),
    ] }, version: 2 } });
    const held = heldListing(folder);
    const sync = library.syncSoundLibrary();
    await held.listed;
    await library.uploadSounds([picked("new.mp3", "audio/mpeg", audioBytes(1))], "music");
    expect(await library.replaceSoundAudio("b", picked("beep.wav", "audio/wav", audioBytes(2, 20)))).toBe(null);
    await library.deleteSound("bye");
    held.release();
    await sync;
    expect(library.get().sounds.map((r) => [r.id, r.name, r.file, r.category, r.volume])).toEqual([
      ["b", "Beep", "beep.wav", "sfx", 40],
      ["snd_00000001aaaabbbbcccc", "new", "new.mp3", "music", 100],
    ]);
  });

  it("keeps a replace's analysis when the older file's analysis ends after it", async () => {
    const folder = new FakeFolder();
    folder.put("beep.mp3", 16);
    const { library } = makeLibrary({ folder, stored: { state: { sounds: [rec({ id: "b", file: "beep.mp3", bytes: 16 })] }, version: 2 } });
    const read = folder.commands.soundRead;
    let release: () => void = () => undefined;
    const gate = new Promise<void>((done) => (release = done));
    let reading: () => void = () => undefined;
    const started = new Promise<void>((done) => (reading = done));
    folder.commands.soundRead = async (file: string) => {
      const bytes = await read(file);
      reading();
      await gate;
      return bytes;
    };
    const sync = library.syncSoundLibrary();
    await started;
    expect(await library.replaceSoundAudio("b", picked("new.mp3", "audio/mpeg", audioBytes(2, 20)))).toBe(null);
    library.edit("b", { startSec: 0.5 });
    release();
    await sync;
    expect(library.get().sounds.map((r) => [r.file, r.bytes, r.durationSec, r.startSec])).toEqual([["beep.mp3", 20, 2, 0.5]]);
  });

  it("joins a synchronisation already running", async () => {
    const folder = new FakeFolder();
    let open: () => void = () => undefined;
    folder.listGate = new Promise((done) => (open = done));
    const { library } = makeLibrary({ folder });
    const a = library.syncSoundLibrary();
    const b = library.syncSoundLibrary();
    open();
    await Promise.all([a, b]);
    expect(folder.calls).toEqual(["sounds_list"]);
  });

  it("does not analyse again a file that failed, until a reconcile changes its record", async () => {
    const folder = new FakeFolder();
    folder.put("bad.mp3", 16);
    const { library, player } = makeLibrary({ folder });
    folder.commands.soundRead = async () => audioBytes("bad");
    await library.syncSoundLibrary();
    await library.syncSoundLibrary();
    expect(player.log.filter((l) => l.startsWith("analyse"))).toEqual(["analyse bad.mp3"]);
    folder.put("bad.mp3", 17);
    await library.syncSoundLibrary();
    expect(player.log.filter((l) => l.startsWith("analyse"))).toEqual(["analyse bad.mp3", "analyse bad.mp3"]);
  });

  it("moves the older version's uploads from the web view's database into the folder", async () => {
    const folder = new FakeFolder();
    const db = new Map<string, { bytes: ArrayBuffer; type: string }>([["old1", { bytes: audioBytes(2, 24), type: "audio/ogg" }]]);
    const removed: string[] = [];
    const legacy = { get: async (id: string) => db.get(id) ?? null, remove: async (id: string) => void removed.push(id), close: () => void removed.push("closed") };
    const { library } = makeLibrary({
      folder, legacy,
      stored: { state: { sounds: [], legacy: [rec({ id: "old1", name: "Old Horn", file: undefined }), rec({ id: "old2", file: undefined })] }, version: 1 },
    });
    await library.syncSoundLibrary();
    expect([library.get().legacy, removed, folder.calls.slice(0, 2)]).toEqual([[], ["old1", "closed"], ["sound_write Old Horn.ogg", "sounds_list"]]);
    expect(library.get().sounds.map((r) => [r.id, r.file, r.bytes, r.source, r.origin])).toEqual([["old1", "Old Horn.ogg", 24, "upload", null]]);
  });

  it("moves an older upload whose stored name ends in half of a surrogate pair", async () => {
    const folder = new FakeFolder();
    const db = new Map([["old1", { bytes: audioBytes(2, 24), type: "audio/mpeg" }]]);
    const legacy = { get: async (id: string) => db.get(id) ?? null, remove: async (id: string) => void db.delete(id) };
    const { library } = makeLibrary({ folder, legacy, stored: { state: { sounds: [], legacy: [rec({ id: "old1", name: "Horn \ud83d", file: undefined })] }, version: 1 } });
    await library.syncSoundLibrary();
    expect([library.get().legacy, library.get().sounds.map((r) => r.file), db.size]).toEqual([[], ["Horn.mp3"], 0]);
  });

  it("keeps the older version's uploads while the database can't be used", async () => {
    const { library } = makeLibrary({ legacy: null, stored: { state: { sounds: [], legacy: [rec({ id: "old1", file: undefined })] }, version: 1 } });
    await library.syncSoundLibrary();
    expect(library.get().legacy.map((r) => r.id)).toEqual(["old1"]);
  });
});

describe("filters and sorts", () => {
  const list = normaliseList([
    rec({ id: "a", name: "Bell", file: "a.mp3", plays: 3, addedAt: 10, favorite: true, tags: ["ding"] }),
    rec({ id: "b", name: "airhorn", file: "b.mp3", plays: 3, addedAt: 30, category: "memes" }),
    rec({ id: "c", name: "Crash", file: "c.mp3", plays: 9, addedAt: 20, source: "download",
      origin: { kind: "myinstants", id: "c", url: "https://www.myinstants.com/en/instant/c/" } }),
  ]);
  it("filters by kind, category and search in names and tags", () => {
    const ids = (f: string, s = "") => filterSounds(list, f, s).map((r) => r.id);
    expect([ids("all"), ids("favorites"), ids("downloaded"), ids("uploaded"), ids("memes"), ids("all", " DING "), ids("all", "a")])
      .toEqual([["a", "b", "c"], ["a"], ["c"], ["a", "b"], ["b"], ["a"], ["b", "c"]]);
  });
  it("sorts by name, plays, newest and last use", () => {
    const ids = (o: string) => sortSounds(list, o, { c: 5, a: 9 }).map((r) => r.id);
    expect([ids("name"), ids("most-played"), ids("newest"), ids("last-used")]).toEqual([["b", "a", "c"], ["c", "b", "a"], ["b", "c", "a"], ["a", "c", "b"]]);
  });
});
