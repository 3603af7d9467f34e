// The mirror against a recording value store that keeps what it is given, over a page storage
// with the Storage interface's walk by index.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  applyValues, flushMirror, freezeMirror, isMirroredKey, MARKER_KEY, onRefused, resetMirrorForTests, restoreValues, startMirror, useMirrorStore,
} from "../../src/shell/mirror";

class PageStorage {
  items = new Map<string, string>();
  full = new Set<string>();
  get length() { return this.items.size; }
  key(i: number) { return [...this.items.keys()][i] ?? null; }
  getItem(k: string) { return this.items.get(k) ?? null; }
  setItem(k: string, v: string) {
    if (this.full.has(k)) throw new Error("QuotaExceededError");
    this.items.set(k, v);
  }
  removeItem(k: string) { this.items.delete(k); }
}

const HOUR = 3_600_000;
let page: PageStorage;
let calls: string[];
let native: Map<string, string>;
let backups: { auto: boolean; at: number }[];
let refuse: Set<string>;
let room = Infinity; // how many values the store takes
let now = 1_800_000_000_000;
let stop: (() => void) | null = null;

beforeEach(() => {
  page = new PageStorage();
  calls = [];
  native = new Map();
  backups = [];
  refuse = new Set();
  room = Infinity;
  resetMirrorForTests();
  Object.assign(globalThis, { localStorage: page, document: Object.assign(new EventTarget(), { visibilityState: "visible" }), window: new EventTarget() });
  useMirrorStore({
    dataReadAll: async () => (calls.push("read_all"), Object.fromEntries(native)),
    dataWrite: async (k, v) => {
      calls.push(`write ${k}`);
      if (refuse.has(k)) throw "That is too big to keep.";
      if (!native.has(k) && native.size >= room) throw "Too many values kept.";
      native.set(k, v);
      return null;
    },
    dataRemove: async (k) => (calls.push(`remove ${k}`), native.delete(k), null),
    dataBackups: async () => (calls.push("backups"), backups),
    dataBackup: async () => (calls.push("backup"), null),
  }, () => now);
});
afterEach(() => stop?.());

async function firstPass(): Promise<void> {
  stop = startMirror();
  await flushMirror();
}
const marker = () => JSON.parse(page.getItem(MARKER_KEY) ?? "null");

describe("the storage mirror", () => {
  it("mirrors only keys under hx. that are not samples or the marker", () => {
    const table: [string, boolean][] = [["hx.theme", true], ["hx.t.a", true], ["hx.mock.x", false], [MARKER_KEY, false], ["theme", false], ["hx", false]];
    for (const [key, want] of table) expect([key, isMirroredKey(key)]).toEqual([key, want]);
  });

  it("writes changed values, never samples, and removes only once the profile carries the marker", async () => {
    native.set("hx.gone", "1");
    page.items.set("hx.t.a", "{}");
    page.items.set("hx.mock.x", "sample");
    page.items.set("other", "x");
    await firstPass();
    expect([calls, [...native.keys()]]).toEqual([["read_all", "write hx.t.a", "backups", "backup"], ["hx.gone", "hx.t.a"]]);
    calls = [];
    page.items.set(MARKER_KEY, JSON.stringify({ since: now, restored: 0 }));
    page.items.set("hx.t.a", "{\"b\":1}");
    page.items.set("hx.t.a", "{}"); // changed and changed back between passes
    await flushMirror();
    expect([calls, [...native.keys()]]).toEqual([["remove hx.gone"], ["hx.t.a"]]);
  });

  it("skips a value the store refuses, goes on with the rest, says so, and retries it once it changes", async () => {
    const told: string[][] = [];
    onRefused((keys) => told.push(keys));
    refuse.add("hx.big");
    page.items.set("hx.big", "x");
    page.items.set("hx.small", "y");
    await firstPass();
    expect([calls.slice(0, 3), native.get("hx.small"), told]).toEqual([["read_all", "write hx.big", "write hx.small"], "y", [["hx.big"]]]);
    calls = [];
    await flushMirror();
    expect(calls).toEqual([]);
    refuse.clear();
    page.items.set("hx.big", "smaller");
    await flushMirror();
    expect([calls, native.get("hx.big")]).toEqual([["write hx.big"], "smaller"]);
  });

  it("still removes and checks backups when the store is full, says so once, and retries once there is room", async () => {
    const told: string[][] = [];
    onRefused((keys) => told.push(keys));
    native.set("hx.old", "1");
    room = 1;
    page.items.set(MARKER_KEY, JSON.stringify({ since: now, restored: 0 }));
    page.items.set("hx.new", "x");
    page.items.set("hx.other", "y");
    // The first pass is refused both values yet removes what left the page, which makes room for
    // the second pass (flushMirror's) to keep one; the streamer is told once.
    await firstPass();
    expect([calls, [...native.keys()], told]).toEqual([
      ["read_all", "write hx.new", "write hx.other", "remove hx.old", "backups", "backup", "write hx.new", "write hx.other"],
      ["hx.new"],
      [["hx.new", "hx.other"]],
    ]);
    room = 2;
    calls = [];
    await flushMirror();
    expect([calls, [...native.keys()]]).toEqual([["write hx.other"], ["hx.new", "hx.other"]]);
  });

  it("goes on with removals and the backup check when the store can't be reached for writes", async () => {
    native.set("hx.old", "1");
    page.items.set(MARKER_KEY, JSON.stringify({ since: now, restored: 0 }));
    page.items.set("hx.a", "1");
    page.items.set("hx.b", "2");
    refuse.add("hx.a");
    refuse.add("hx.b");
    await firstPass();
    expect(calls).toEqual(["read_all", "write hx.a", "write hx.b", "remove hx.old", "backups", "backup"]);
  });

  it("asks for a backup when the newest automatic one is over 20 hours old, missing, or dated in the future", async () => {
    const table: [{ auto: boolean; at: number }[], boolean][] = [
      [[{ auto: true, at: now - 19 * HOUR }], false],
      [[{ auto: true, at: now - 21 * HOUR }], true],
      [[{ auto: false, at: now - HOUR }], true],
      [[], true],
      [[{ auto: true, at: now + 5 * HOUR }], true],
      [[{ auto: false, at: now - HOUR }, { auto: true, at: now - 2 * HOUR }], false],
    ];
    for (const [list, want] of table) {
      resetMirrorForTests();
      stop?.();
      calls = [];
      backups = list;
      await firstPass();
      expect([list, calls.includes("backup")]).toEqual([list, want]);
      calls = [];
      await flushMirror();
      expect(calls).toEqual([]); // looked at once per 20 hours
    }
  });

  it("restores into a fresh profile, keeping local values, writing the marker with the count", async () => {
    native.set("hx.a", "native");
    native.set("hx.b", "native");
    native.set("hx.mock.c", "sample");
    page.items.set("hx.a", "local");
    expect(await restoreValues()).toBe(true);
    expect([page.getItem("hx.a"), page.getItem("hx.b"), page.getItem("hx.mock.c"), marker()])
      .toEqual(["local", "native", null, { since: now, restored: 1 }]);
    expect(await restoreValues()).toBe(false); // seeded: does nothing
    page.items.clear();
    native.clear();
    expect([await restoreValues(), marker()]).toEqual([false, { since: now, restored: 0 }]);
  });

  it("writes no marker when a value could not be copied in, so nothing the store holds is removed later", async () => {
    native.set("hx.a", "1");
    native.set("hx.b", "2");
    page.full.add("hx.b");
    expect([await restoreValues(), marker()]).toEqual([true, null]);
    await firstPass();
    expect([calls.filter((c) => c.startsWith("remove")), native.has("hx.b")]).toEqual([[], true]);
  });

  it("applies restored values without removing, and stops all passes once frozen", async () => {
    page.items.set("hx.keep", "1");
    applyValues({ "hx.x": "2", "hx.mock.y": "3", "hx.n": 4, z: "5" });
    expect([...page.items]).toEqual([["hx.keep", "1"], ["hx.x", "2"]]);
    freezeMirror();
    await firstPass();
    expect(calls).toEqual([]);
  });
});
