// A sounds folder in memory that answers like the core's sound commands (free names, overwrite,
// the listing), a player whose analysis reads a duration from the bytes' first line, and a page
// storage: what the library and the catalogue talk to in these tests.
import { createSoundLibrary, type FileEntry, type LegacyAudio, type LibraryPlayer, type PickedFile } from "../../src/sounds/library";

export class PageStorage {
  items = new Map<string, string>();
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) { this.items.set(k, v); }
}

export class FakeFolder {
  files = new Map<string, { bytes: number; modifiedMs: number; data: ArrayBuffer }>();
  calls: string[] = [];
  // Resolves the listing only when the test says so (a synchronisation caught mid-way).
  listGate: Promise<void> | null = null;
  put(file: string, bytes: number, modifiedMs = 1_700_000_000_000) { this.files.set(file, { bytes, modifiedMs, data: audioBytes(3, bytes) }); }
  private taken(name: string) { return [...this.files.keys()].some((f) => f.toLowerCase() === name.toLowerCase()); }
  commands = {
    soundsList: async () => {
      this.calls.push("sounds_list");
      await this.listGate;
      return [...this.files].map(([file, f]): FileEntry => ({ file, bytes: f.bytes, modifiedMs: f.modifiedMs }));
    },
    soundWrite: async (file: string, bytes: ArrayBuffer | Uint8Array, overwrite?: boolean) => {
      this.calls.push(`sound_write ${file}${overwrite ? " overwrite" : ""}`);
      // The real command sends the name in a header, encoded as a URI component.
      encodeURIComponent(file);
      let target = file;
      if (!(overwrite && this.files.has(file)) && this.taken(file)) {
        const dot = file.lastIndexOf(".");
        for (let n = 2; this.taken(target); n++) target = `${file.slice(0, dot)} (${n})${file.slice(dot)}`;
      }
      this.files.set(target, { bytes: bytes.byteLength, modifiedMs: 1_800_000_000_000, data: new Uint8Array(bytes).slice().buffer });
      return { file: target, bytes: bytes.byteLength, modifiedMs: 1_800_000_000_000 };
    },
    soundRemove: async (file: string) => {
      this.calls.push(`sound_remove ${file}`);
      this.files.delete(file);
      return null;
    },
    soundRead: async (file: string) => {
      this.calls.push(`sound_read ${file}`);
      if (!this.files.has(file)) throw "That sound's file is missing from the sounds folder.";
      return this.files.get(file)!.data;
    },
  };
}

// Bytes whose first line the fake player reads as the duration; "bad" is not audio.
export function audioBytes(durationSec: number | "bad", size = 16): ArrayBuffer {
  const head = new TextEncoder().encode(`${durationSec}\n`);
  const out = new Uint8Array(Math.max(size, head.length));
  out.set(head);
  return out.buffer;
}

export function fakePlayer(folder: FakeFolder): LibraryPlayer & { log: string[] } {
  const log: string[] = [];
  const analyse = async (bytes: ArrayBuffer) => {
    const first = new TextDecoder().decode(bytes).split("\n")[0];
    const d = Number(first);
    if (!Number.isFinite(d)) throw new Error("That file couldn't be read as audio. It may be damaged or in a format this version doesn't support.");
    return { durationSec: d, peaks: new Array<number>(64).fill(0.5) };
  };
  return {
    log,
    analyseAudio: analyse,
    reanalyseSound: async (r) => {
      log.push(`analyse ${r.file}`);
      const bytes = await folder.commands.soundRead(r.file);
      return { ...(await analyse(bytes)), bytes: bytes.byteLength };
    },
    stopSound: (id) => log.push(`stop ${id}`),
    forgetSound: (id) => log.push(`forget ${id}`),
  };
}

export function picked(name: string, type: string, bytes: ArrayBuffer): PickedFile {
  return { name, type, size: bytes.byteLength, arrayBuffer: async () => bytes };
}

export function makeLibrary(opts: { stored?: unknown; folder?: FakeFolder; legacy?: LegacyAudio | null } = {}) {
  const folder = opts.folder ?? new FakeFolder();
  const storage = new PageStorage();
  if (opts.stored !== undefined) storage.setItem("hx.sounds", JSON.stringify(opts.stored));
  const player = fakePlayer(folder);
  let n = 0;
  const library = createSoundLibrary({
    storage, commands: folder.commands, player: () => player, legacyAudio: async () => opts.legacy ?? null,
    now: () => 1_900_000_000_000, uuid: () => `0000000${++n}-aaaa-bbbb-cccc-dddddddddddd`,
  });
  return { library, folder, storage, player };
}
