// Keeps a copy of the pages' local storage ("hx." keys) in the native value store, and seeds an
// empty web view profile from it. One pass at a time per page; requests go one after another.
import { nativeApi } from "../native";

export const MARKER_KEY = "hx.device.v1";
const PASS_EVERY_MS = 4_000;
const BACKUP_EVERY_MS = 72_000_000;

export type MirrorStore = {
  dataReadAll(): Promise<unknown>;
  dataWrite(key: string, value: string): Promise<unknown>;
  dataRemove(key: string): Promise<unknown>;
  dataBackups(): Promise<unknown>;
  dataBackup(auto: boolean): Promise<unknown>;
};

let store: MirrorStore = nativeApi;
let now: () => number = () => Date.now();
// For tests: the store and clock the mirror talks to.
export function useMirrorStore(next: MirrorStore, clock: () => number = () => Date.now()): void {
  store = next;
  now = clock;
}

export function isMirroredKey(key: string): boolean {
  return key.startsWith("hx.") && !key.startsWith("hx.mock.") && key !== MARKER_KEY;
}

function snapshot(): Map<string, string> {
  const out = new Map<string, string>();
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i);
    if (key === null || !isMirroredKey(key)) continue;
    const value = localStorage.getItem(key);
    if (value !== null) out.set(key, value);
  }
  return out;
}

function textMembers(answer: unknown): [string, string][] {
  if (typeof answer !== "object" || answer === null || Array.isArray(answer)) throw "bad answer";
  return Object.entries(answer).filter((e): e is [string, string] => typeof e[1] === "string");
}

function hasMarker(): boolean {
  const value = localStorage.getItem(MARKER_KEY);
  return value !== null && value !== "";
}

// Values the store refused for what they are (the key, the size), by key: skipped until the page
// holds something else for that key. A refusal that depends on the store's state (too many values,
// a file error) is tried again at every pass, since removals or the streamer may have made room.
const refused = new Map<string, string>();
const VALUE_REFUSALS = new Set(["That isn't one of Halvetrix's own keys.", "That is too big to keep."]);
// Values already reported as not kept, so that a refusal is said once, not at every pass.
const told = new Map<string, string>();
const refusedListeners = new Set<(keys: string[]) => void>();
export function onRefused(listener: (keys: string[]) => void): () => void {
  refusedListeners.add(listener);
  return () => refusedListeners.delete(listener);
}

type Mirror = { known: Map<string, string> | null; lastBackupCheck: number; stopped: boolean; pass: () => Promise<void> };

let busy = false;
let current: Mirror | null = null;
let frozen = false;

async function backupCheck(mirror: Mirror): Promise<void> {
  const t = now();
  if (t - mirror.lastBackupCheck <= BACKUP_EVERY_MS) return;
  mirror.lastBackupCheck = t;
  const list = await store.dataBackups();
  const newest = Array.isArray(list)
    ? (list.find((b) => typeof b === "object" && b !== null && (b as { auto?: unknown }).auto === true) as { at?: unknown } | undefined)
    : undefined;
  const at = typeof newest?.at === "number" ? newest.at : null;
  // A backup dated after now (a clock that was wrong) must not hold off new ones for good.
  if (at === null || at > t || t - at > BACKUP_EVERY_MS) await store.dataBackup(true);
}

async function runPass(mirror: Mirror): Promise<void> {
  if (busy || mirror.stopped || frozen) return;
  busy = true;
  try {
    if (mirror.known === null) mirror.known = new Map(textMembers(await store.dataReadAll()));
    const known = mirror.known;
    const snap = snapshot();
    const writes = [...snap].filter(([key, value]) => known.get(key) !== value && refused.get(key) !== value);
    const removals = [...known.keys()].filter((key) => !snap.has(key) && isMirroredKey(key));
    const marked = hasMarker();
    for (const key of [...refused.keys()]) if (snap.get(key) !== refused.get(key)) refused.delete(key);
    for (const key of [...told.keys()]) if (snap.get(key) !== told.get(key)) told.delete(key);

    const untold: string[] = [];
    for (const [key, value] of writes) {
      try {
        await store.dataWrite(key, value);
        known.set(key, value);
        told.delete(key);
      } catch (e) {
        if (VALUE_REFUSALS.has(String(e))) refused.set(key, value);
        if (told.get(key) !== value) untold.push(key);
        told.set(key, value);
      }
    }
    if (untold.length > 0) for (const l of refusedListeners) l(untold);
    // Removals run whatever the writes did: they are what makes room in a full store.
    if (marked) {
      for (const key of removals) {
        try {
          await store.dataRemove(key);
          known.delete(key);
        } catch {
          // tried again at the next pass
        }
      }
    }
    await backupCheck(mirror);
  } catch {
    // the next pass, at most 4 s later, compares afresh
  } finally {
    busy = false;
  }
}

export function startMirror(): () => void {
  const mirror: Mirror = { known: null, lastBackupCheck: 0, stopped: false, pass: () => runPass(mirror) };
  current = mirror;
  void mirror.pass();
  const timer = setInterval(() => void mirror.pass(), PASS_EVERY_MS);
  const onVisibility = () => {
    if (document.visibilityState === "hidden") void mirror.pass();
  };
  const onPageHide = () => void mirror.pass();
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("pagehide", onPageHide);
  return () => {
    mirror.stopped = true;
    if (current === mirror) current = null;
    clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("pagehide", onPageHide);
  };
}

// Seeds a profile without the marker; true when anything was copied in (the page then reloads).
export async function restoreValues(): Promise<boolean> {
  let local: Map<string, string>;
  try {
    if (hasMarker()) return false;
    local = snapshot();
  } catch {
    return false;
  }
  let answer: [string, string][];
  try {
    answer = textMembers(await store.dataReadAll());
  } catch {
    return false;
  }
  let restored = 0;
  let missed = 0;
  for (const [key, value] of answer) {
    if (!isMirroredKey(key) || local.has(key)) continue;
    try {
      localStorage.setItem(key, value);
      restored++;
    } catch {
      missed++;
    }
  }
  // Without the marker the mirror never removes from the store, so a value that didn't fit here
  // stays safe there; the next start tries it again.
  if (missed === 0) localStorage.setItem(MARKER_KEY, JSON.stringify({ since: now(), restored }));
  return restored > 0;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export async function flushMirror(): Promise<void> {
  for (let i = 0; i < 20 && busy; i++) await sleep(50);
  if (current !== null) await current.pass();
}

export function freezeMirror(): void {
  frozen = true;
}

// Undoes freezeMirror when what it was for didn't happen (a clearing that failed).
export function thawMirror(): void {
  frozen = false;
}

export function applyValues(values: Record<string, unknown>): void {
  for (const [key, value] of Object.entries(values)) {
    if (typeof value === "string" && isMirroredKey(key)) localStorage.setItem(key, value);
  }
}

// For tests: a fresh page.
export function resetMirrorForTests(): void {
  busy = false;
  current = null;
  frozen = false;
  refused.clear();
  told.clear();
}
