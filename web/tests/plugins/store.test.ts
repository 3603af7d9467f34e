// The shared plugin store: a read that changes nothing keeps the list, a failed read keeps it with
// the error, upsert and remove, and console lines merged by seq with the newest 2000 kept.
import { describe, expect, it } from "vitest";
import { CONSOLE_KEPT, createPluginStore, mergeConsole } from "../../src/plugins/store";
import { pluginInfo, pluginList } from "../fixtures/plugins";

const line = (seq: number) => ({ seq, level: "info", message: `line ${seq}`, ts: seq });

describe("the plugin store", () => {
  it("takes a changed read, keeps an unchanged one, and keeps the list when a read fails", async () => {
    let answer: unknown = pluginList([pluginInfo()]);
    const store = createPluginStore({ list: async () => { if (typeof answer === "string") throw answer; return answer; }, console: async () => [] });
    let changes = 0;
    store.subscribe(() => changes++);
    await store.refresh();
    const first = store.state();
    await store.refresh();
    expect(store.state()).toBe(first);
    expect(changes).toBe(1);
    answer = "";
    await store.refresh();
    expect(store.state()).toMatchObject({ error: "Couldn't read the plugins.", loaded: true });
    expect(store.state().plugins).toHaveLength(1);
    answer = pluginList([pluginInfo()]);
    await store.refresh();
    expect(store.state().error).toBeNull();
    store.upsert(pluginInfo({ status: "running" }) as never);
    store.upsert(pluginInfo({ id: "other" }) as never);
    expect(store.state().plugins.map((p) => [p.id, p.status])).toEqual([["chat-filter", "running"], ["other", "disabled"]]);
    store.applyLogs([{ plugin: "other", entry: line(1) }]);
    store.remove("other");
    expect(store.state().plugins.map((p) => p.id)).toEqual(["chat-filter"]);
    expect(store.logs("other")).toEqual([]);
  });

  it.each([
    ["appends newer lines", [1, 2], [3, 4], [1, 2, 3, 4]],
    ["drops lines already held and sorts", [1, 3, 5], [2, 3, 4], [1, 2, 3, 4, 5]],
    ["keeps an older line in order", [5, 6], [4], [4, 5, 6]],
  ])("%s", (_, held, incoming, want) => {
    expect(mergeConsole(held.map(line), incoming.map(line)).map((e) => e.seq)).toEqual(want);
  });

  it("keeps the newest 2000 lines, emptied by a cleared event", () => {
    const store = createPluginStore({ list: async () => null, console: async () => Array.from({ length: 2100 }, (_, i) => line(i + 1)) });
    return store.loadConsole("p").then(() => {
      expect(store.logs("p")).toHaveLength(CONSOLE_KEPT);
      expect(store.logs("p")[0].seq).toBe(101);
      store.applyLogs([{ plugin: "p", entry: line(50) }, { plugin: "p", entry: line(2101) }]);
      expect(store.logs("p")[0].seq).toBe(102);
      expect(store.logs("p").at(-1)?.seq).toBe(2101);
      store.applyLogs([{ plugin: "p", cleared: true }]);
      expect(store.logs("p")).toEqual([]);
    });
  });

  it("stays at 2000 lines a plugin through a long flood of batches, a clearing inside a batch counting from there", () => {
    const store = createPluginStore({ list: async () => null, console: async () => [] });
    let changes = 0;
    store.subscribe(() => changes++);
    let seq = 0;
    for (let b = 0; b < 200; b++) {
      const events: unknown[] = [];
      for (let i = 0; i < 500; i++) events.push({ plugin: i % 2 === 0 ? "a" : "b", entry: line(++seq) });
      store.applyLogs(events);
      expect(store.logs("a").length).toBeLessThanOrEqual(CONSOLE_KEPT);
    }
    expect(changes).toBe(200);
    expect(store.logs("a")).toHaveLength(CONSOLE_KEPT);
    expect(store.logs("b").at(-1)?.seq).toBe(seq);
    expect(store.logs("b")[0].seq).toBe(seq - 2 * CONSOLE_KEPT + 2);
    // In one batch: lines, a clearing, lines again, a stray line without a plugin.
    store.applyLogs([{ plugin: "a", entry: line(seq + 1) }, { plugin: "a", cleared: true }, { plugin: "a", entry: line(seq + 3) },
      { plugin: "a", entry: line(seq + 2) }, { entry: line(seq + 4) }, { plugin: "a" }]);
    expect(store.logs("a").map((e) => e.seq)).toEqual([seq + 2, seq + 3]);
    expect(store.logs("b")).toHaveLength(CONSOLE_KEPT);
    // A batch that changes nothing tells no one.
    store.applyLogs([{ plugin: "a" }, null, "x"]);
    expect(changes).toBe(201);
  });
});
