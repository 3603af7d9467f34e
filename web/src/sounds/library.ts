// The pages' sound library: the store of `SoundRecord`s kept under "hx.sounds" (version 2), the
// busy marker, uploading, replacing and deleting through the sound commands, and the
// synchronisation that keeps the records in step with the sounds folder (moving the uploads of an
// older version out of the web view's database first). Failures come back as sentences.
import { useSyncExternalStore } from "react";
import { endingOf, foundFileId, isSoundExtension, soundDisplayName, soundFileName, uploadFileName, uploadId, extensionForType } from "./names";
import {
  MAX_DURATION_SEC, MAX_LIBRARY_SOUNDS, MAX_UPLOAD_BYTES, PEAK_COUNT, masterVolumeOf, normaliseList, normaliseLegacy, normalisePeaks,
  normaliseTags, readStoredLibrary, type LegacyRecord, type LibraryState, type SoundCategory, type SoundRecord,
} from "./records";
import { sentenceOf, type Analysis } from "./player";
import { strings } from "./strings";

export const SOUNDS_KEY = "hx.sounds";
export const SOUNDS_VERSION = 2;
const ACCEPTED_TYPES = new Set([
  "audio/mpeg", "audio/mp3", "audio/wav", "audio/x-wav", "audio/wave", "audio/ogg", "application/ogg", "audio/vorbis", "audio/mp4",
  "audio/x-m4a", "audio/aac", "audio/flac", "audio/webm",
]);

export type FileEntry = { file: string; bytes: number; modifiedMs: number };
export const isFileEntry = (v: unknown): v is FileEntry => {
  const e = v as FileEntry | null;
  return typeof e === "object" && e !== null && typeof e.file === "string" && typeof e.bytes === "number" && typeof e.modifiedMs === "number";
};
export type PickedFile = { name: string; type: string; size: number; arrayBuffer(): Promise<ArrayBuffer> };

export type SoundCommands = {
  soundsList(): Promise<unknown>;
  soundWrite(file: string, bytes: ArrayBuffer | Uint8Array, overwrite?: boolean): Promise<unknown>;
  soundRemove(file: string): Promise<unknown>;
};
// What the library asks of the player.
export type LibraryPlayer = {
  analyseAudio(bytes: ArrayBuffer): Promise<Analysis>;
  reanalyseSound(record: Pick<SoundRecord, "id" | "file">): Promise<Analysis & { bytes: number }>;
  stopSound(id: string): void;
  forgetSound(id: string): void;
};
// The older version's audio in the web view's database, by record id.
export type LegacyAudio = {
  get(id: string): Promise<{ bytes: ArrayBuffer; type: string } | null>;
  remove(id: string): Promise<void>;
  // Lets go of the database once the uploads are moved.
  close?(): void;
};
export type LibraryDeps = {
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  commands: SoundCommands;
  player: () => LibraryPlayer;
  // null when the database can't be used.
  legacyAudio: () => Promise<LegacyAudio | null>;
  now: () => number;
  uuid?: () => string;
};

function storedVersion(text: string): unknown {
  try {
    return (JSON.parse(text) as { version?: unknown } | null)?.version;
  } catch {
    return undefined;
  }
}

export function checkUpload(file: Pick<PickedFile, "name" | "type" | "size">, count: number): string | null {
  const type = file.type.toLowerCase();
  const ending = endingOf(file.name)?.toLowerCase() ?? "";
  if (!ACCEPTED_TYPES.has(type) && !((type === "" || type.startsWith("audio/")) && isSoundExtension(ending))) return strings.notSupported(file.name);
  if (!(file.size > 0)) return strings.empty(file.name);
  if (file.size > MAX_UPLOAD_BYTES) return strings.tooLarge(file.name);
  if (count >= MAX_LIBRARY_SOUNDS) return strings.full;
  return null;
}

export type SoundFilter = "all" | "downloaded" | "uploaded" | "favorites" | SoundCategory;
export function filterSounds(records: readonly SoundRecord[], filter: string, search: string): SoundRecord[] {
  const s = search.trim().toLowerCase();
  return records.filter((r) => {
    const kept = filter === "favorites" ? r.favorite : filter === "downloaded" ? r.source === "download"
      : filter === "uploaded" ? r.source === "upload" : filter === "all" ? true : r.category === filter;
    return kept && (s === "" || r.name.toLowerCase().includes(s) || r.tags.some((t) => t.includes(s)));
  });
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });
export function sortSounds(records: readonly SoundRecord[], order: string, lastUsed: Record<string, number>): SoundRecord[] {
  const byName = (a: SoundRecord, b: SoundRecord) => collator.compare(a.name, b.name);
  const list = [...records];
  if (order === "name") return list.sort(byName);
  if (order === "most-played") return list.sort((a, b) => b.plays - a.plays || byName(a, b));
  if (order === "newest") return list.sort((a, b) => b.addedAt - a.addedAt || byName(a, b));
  return list.sort((a, b) => (lastUsed[b.id] ?? 0) - (lastUsed[a.id] ?? 0));
}

type AudioChanges = Partial<Pick<SoundRecord, "durationSec" | "peaks" | "bytes" | "file">>;
export type SoundLibrary = ReturnType<typeof createSoundLibrary>;

export function createSoundLibrary(deps: LibraryDeps) {
  const stored = deps.storage?.getItem(SOUNDS_KEY) ?? null;
  let state: LibraryState = readStoredLibrary(stored);
  const listeners = new Set<() => void>();
  let busyCount = 0;
  // Records whose analysis failed since the start, by id; a reconcile that changes one forgets it.
  const failed = new Set<string>();

  function commit(next: LibraryState): void {
    state = { ...next, sounds: normaliseList(next.sounds) };
    try {
      deps.storage?.setItem(SOUNDS_KEY, JSON.stringify({ state, version: SOUNDS_VERSION }));
    } catch {
      // storage full or gone: the records stay in memory
    }
    listeners.forEach((l) => l());
  }
  // A value of another version is read, then written back in this version's form.
  if (stored !== null && storedVersion(stored) !== SOUNDS_VERSION) commit(state);
  const change = (id: string, fn: (r: SoundRecord) => Record<string, unknown>) =>
    commit({ ...state, sounds: state.sounds.map((r) => (r.id === id ? ({ ...fn(r), id } as unknown as SoundRecord) : r)) });

  const store = {
    get: (): LibraryState => state,
    subscribe: (l: () => void): (() => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    add(record: SoundRecord): void {
      if (!state.sounds.some((r) => r.id === record.id)) commit({ ...state, sounds: [...state.sounds, record] });
    },
    replaceAll: (sounds: SoundRecord[]) => commit({ ...state, sounds }),
    setLegacy: (legacy: LegacyRecord[]) => commit({ ...state, legacy: normaliseLegacy([legacy]) }),
    edit: (id: string, changes: Partial<SoundRecord>) =>
      change(id, (r) => ({ ...r, ...changes, ...(changes.tags !== undefined ? { tags: normaliseTags(changes.tags) } : {}) })),
    remove(id: string): void {
      const { [id]: _gone, ...lastUsed } = state.lastUsed;
      commit({ ...state, sounds: state.sounds.filter((r) => r.id !== id), lastUsed });
    },
    setPeaks: (id: string, peaks: unknown) => change(id, (r) => ({ ...r, peaks: normalisePeaks(peaks) })),
    setAudio: (id: string, changes: AudioChanges) => change(id, (r) => ({ ...r, ...changes, startSec: 0, endSec: 0 })),
    markPlayed(id: string): void {
      if (!state.sounds.some((r) => r.id === id)) return;
      const lastUsed = { ...state.lastUsed, [id]: deps.now() };
      commit({ ...state, lastUsed, sounds: state.sounds.map((r) => (r.id === id ? { ...r, plays: r.plays + 1 } : r)) });
    },
    setMasterVolume: (value: unknown) => commit({ ...state, masterVolume: masterVolumeOf(value) }),
  };

  // A running library operation: synchronisation changes no record until every marker is released,
  // nor from a listing asked for before a marker was taken (`markersTaken` tells).
  let markersTaken = 0;
  function busy(): () => void {
    busyCount++;
    markersTaken++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      busyCount--;
    };
  }

  const newRecord = (fields: Partial<SoundRecord> & Pick<SoundRecord, "id" | "name" | "file" | "bytes">): SoundRecord => ({
    source: "upload", origin: null, category: "sfx", durationSec: 0, peaks: new Array<number>(PEAK_COUNT).fill(0), favorite: false,
    volume: 100, startSec: 0, endSec: 0, fadeInMs: 0, fadeOutMs: 0, loop: false, tags: [], plays: 0, addedAt: deps.now(), ...fields,
  });

  async function write(file: string, bytes: ArrayBuffer, overwrite: boolean): Promise<FileEntry> {
    const entry = await deps.commands.soundWrite(file, bytes, overwrite);
    if (!isFileEntry(entry)) throw new Error(strings.noFileEntry);
    return entry;
  }

  async function uploadSounds(files: readonly PickedFile[], category: SoundCategory = "sfx"): Promise<{ added: SoundRecord[]; errors: string[] }> {
    const added: SoundRecord[] = [];
    const errors: string[] = [];
    for (const file of files) {
      const refused = checkUpload(file, state.sounds.length);
      if (refused !== null) {
        errors.push(refused);
        continue;
      }
      const release = busy();
      try {
        const bytes = await file.arrayBuffer();
        const analysis = await deps.player().analyseAudio(bytes);
        if (analysis.durationSec > MAX_DURATION_SEC) {
          errors.push(strings.tooLong(file.name));
          continue;
        }
        const entry = await write(uploadFileName(file), bytes, false);
        const record = newRecord({
          id: uploadId(deps.uuid), name: soundDisplayName(file.name), file: entry.file, bytes: entry.bytes, category,
          durationSec: analysis.durationSec, peaks: analysis.peaks,
        });
        store.add(record);
        const kept = state.sounds.find((r) => r.id === record.id);
        if (kept !== undefined) added.push(kept);
      } catch (e) {
        errors.push(strings.uploadFailed(file.name, sentenceOf(e)));
      } finally {
        release();
      }
    }
    return { added, errors };
  }

  async function replaceSoundAudio(id: string, file: PickedFile): Promise<string | null> {
    const record = state.sounds.find((r) => r.id === id);
    if (record === undefined) return strings.gone;
    const refused = checkUpload(file, 0);
    if (refused !== null) return refused;
    const release = busy();
    try {
      const bytes = await file.arrayBuffer();
      const analysis = await deps.player().analyseAudio(bytes);
      if (analysis.durationSec > MAX_DURATION_SEC) return strings.tooLongReplace(file.name);
      const upload = uploadFileName(file);
      const dot = record.file.lastIndexOf(".");
      const name = soundFileName(dot < 0 ? record.file : record.file.slice(0, dot), upload.slice(upload.lastIndexOf(".") + 1));
      let entry: FileEntry;
      if (name.toLowerCase() === record.file.toLowerCase()) entry = await write(record.file, bytes, true);
      else {
        entry = await write(name, bytes, false);
        await deps.commands.soundRemove(record.file).catch(() => undefined);
      }
      deps.player().stopSound(id);
      deps.player().forgetSound(id);
      store.setAudio(id, { durationSec: analysis.durationSec, peaks: analysis.peaks, bytes: entry.bytes, file: entry.file });
      return null;
    } catch (e) {
      return sentenceOf(e) ?? strings.notReplaced;
    } finally {
      release();
    }
  }

  async function deleteSound(id: string): Promise<void> {
    const record = state.sounds.find((r) => r.id === id);
    const release = busy();
    try {
      deps.player().stopSound(id);
      store.remove(id);
      deps.player().forgetSound(id);
      if (record !== undefined) await deps.commands.soundRemove(record.file).catch(() => undefined);
    } finally {
      release();
    }
  }

  async function migrateLegacy(): Promise<void> {
    if (state.legacy.length === 0) return;
    const db = await deps.legacyAudio().catch(() => null);
    if (db === null) return;
    try {
      await moveLegacy(db);
    } finally {
      db.close?.();
    }
  }

  async function moveLegacy(db: LegacyAudio): Promise<void> {
    const kept: LegacyRecord[] = [];
    for (const legacy of state.legacy) {
      let audio: { bytes: ArrayBuffer; type: string } | null;
      try {
        audio = await db.get(legacy.id);
      } catch {
        kept.push(legacy);
        continue;
      }
      if (audio === null) continue;
      const release = busy();
      try {
        const entry = await write(soundFileName(legacy.name, extensionForType(audio.type)), audio.bytes, false);
        store.add({ ...legacy, source: "upload", file: entry.file, origin: null, bytes: entry.bytes });
        await db.remove(legacy.id).catch(() => undefined);
      } catch {
        kept.push(legacy);
      } finally {
        release();
      }
    }
    store.setLegacy(kept);
  }

  function reconcile(listed: FileEntry[]): void {
    const byName = new Map(listed.map((e) => [e.file.toLowerCase(), e]));
    const touched: string[] = [];
    let changed = false;
    const next: SoundRecord[] = [];
    for (const r of state.sounds) {
      const entry = byName.get(r.file.toLowerCase());
      if (entry === undefined) {
        touched.push(r.id);
        changed = true;
      } else if (entry.bytes !== r.bytes) {
        touched.push(r.id);
        changed = true;
        next.push({ ...r, file: entry.file, bytes: entry.bytes, durationSec: 0, peaks: new Array<number>(PEAK_COUNT).fill(0), startSec: 0, endSec: 0 });
      } else {
        if (entry.file !== r.file) changed = true;
        next.push({ ...r, file: entry.file });
      }
    }
    const known = new Set(state.sounds.map((r) => r.file.toLowerCase()));
    const ids = new Set(next.map((r) => r.id));
    for (const e of listed) {
      if (known.has(e.file.toLowerCase()) || next.length >= MAX_LIBRARY_SOUNDS) continue;
      const id = foundFileId(e.file, (x) => ids.has(x));
      ids.add(id);
      known.add(e.file.toLowerCase());
      next.push(newRecord({ id, name: soundDisplayName(e.file), file: e.file, bytes: e.bytes, addedAt: e.modifiedMs > 0 ? e.modifiedMs : deps.now() }));
      changed = true;
    }
    if (!changed) return;
    for (const id of touched) {
      deps.player().stopSound(id);
      deps.player().forgetSound(id);
      failed.delete(id);
    }
    store.replaceAll(next);
  }

  async function analyseMissing(): Promise<void> {
    for (const r of state.sounds.filter((x) => !(x.durationSec > 0) && !failed.has(x.id))) {
      try {
        const a = await deps.player().reanalyseSound(r);
        const now = state.sounds.find((x) => x.id === r.id);
        // Gone, moved to another file, or given new audio meanwhile (a replace analyses its own).
        if (now === undefined || now.file !== r.file || now.bytes !== r.bytes || now.durationSec > 0) continue;
        // A duration the record can't hold would be analysed again at every synchronisation.
        if (!(a.durationSec > 0 && a.durationSec <= MAX_DURATION_SEC)) failed.add(r.id);
        store.setAudio(r.id, { durationSec: a.durationSec, peaks: a.peaks, bytes: a.bytes });
      } catch {
        failed.add(r.id);
      }
    }
  }

  let running: Promise<void> | null = null;
  async function syncOnce(): Promise<void> {
    try {
      await migrateLegacy();
      const before = markersTaken;
      const answer = await deps.commands.soundsList();
      if (busyCount > 0 || markersTaken !== before) return;
      reconcile(Array.isArray(answer) ? answer.filter(isFileEntry) : []);
      await analyseMissing();
    } catch {
      // every failure inside the synchronisation is swallowed
    }
  }
  const syncSoundLibrary = (): Promise<void> =>
    (running ??= syncOnce().finally(() => {
      running = null;
    }));

  // A sound by id, or by name ignoring case (plugins name sounds either way).
  const find = (name: string): SoundRecord | null =>
    state.sounds.find((r) => r.id === name) ?? state.sounds.find((r) => r.name.toLowerCase() === name.toLowerCase()) ?? null;

  return { ...store, busy, busyCount: () => busyCount, uploadSounds, replaceSoundAudio, deleteSound, syncSoundLibrary, find };
}

export const useSoundLibrary = (library: SoundLibrary): LibraryState => useSyncExternalStore(library.subscribe, library.get);

// The older version's database "halvetrix-sounds", store "audio", read once to move its sounds.
export function openLegacyAudio(): Promise<LegacyAudio | null> {
  if (typeof indexedDB === "undefined") return Promise.resolve(null);
  return new Promise((resolve) => {
    const open = indexedDB.open("halvetrix-sounds");
    open.onerror = () => resolve(null);
    open.onblocked = () => resolve(null);
    open.onsuccess = () => {
      const db = open.result;
      const has = db.objectStoreNames.contains("audio");
      // Answers once the transaction has completed (a removal is then committed).
      const run = <T>(mode: IDBTransactionMode, fn: (s: IDBObjectStore) => IDBRequest<T>) =>
        new Promise<T>((done, failed) => {
          const tx = db.transaction("audio", mode);
          const request = fn(tx.objectStore("audio"));
          tx.oncomplete = () => done(request.result);
          tx.onerror = () => failed(tx.error ?? request.error);
          tx.onabort = () => failed(tx.error ?? request.error);
        });
      resolve({
        async get(id) {
          if (!has) return null;
          return legacyBytes(await run("readonly", (s) => s.get(id)));
        },
        async remove(id) {
          if (has) await run("readwrite", (s) => s.delete(id));
        },
        close: () => db.close(),
      });
    };
  });
}

// The stored audio as a Blob, bytes, or an object holding one of them with its MIME type.
async function legacyBytes(value: unknown): Promise<{ bytes: ArrayBuffer; type: string } | null> {
  if (value === undefined || value === null) return null;
  if (typeof Blob !== "undefined" && value instanceof Blob) return { bytes: await value.arrayBuffer(), type: value.type };
  if (value instanceof ArrayBuffer) return { bytes: value, type: "" };
  if (ArrayBuffer.isView(value)) return { bytes: new Uint8Array(value.buffer, value.byteOffset, value.byteLength).slice().buffer, type: "" };
  const o = value as Record<string, unknown>;
  const inner = o.blob ?? o.data ?? o.bytes ?? o.audio;
  if (inner === undefined || inner === value) return null;
  const found = await legacyBytes(inner);
  if (found === null) return null;
  const type = typeof o.type === "string" ? o.type : typeof o.mime === "string" ? o.mime : found.type;
  return { bytes: found.bytes, type };
}
