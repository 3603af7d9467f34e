// The interface map of the plugin store: events applied as they come, a snapshot only seeding
// what no event brought, a plugin window keeping its own plugin's surfaces.
import { describe, expect, it } from "vitest";
import { createInterfaceMap } from "../../src/shell/pluginUi";

const surface = (plugin: string, target: string, tree: unknown, meta: unknown = null) => ({ plugin, target, tree, meta });
const trees = (m: ReturnType<typeof createInterfaceMap>) =>
  Object.fromEntries([...m.entries()].map(([k, e]) => [k, e.tree]));

describe("the interface map", () => {
  it("keeps an event's tree over a snapshot that comes after it", () => {
    const m = createInterfaceMap();
    m.apply(surface("clock", "panel:s1", { type: "text", text: "new" }));
    m.apply(surface("clock", "window:w1", null)); // removed before the snapshot arrived
    m.seed([
      surface("clock", "panel:s1", { type: "text", text: "old" }),
      surface("clock", "panel:s2", { type: "text", text: "only here" }, { title: "Two" }),
      surface("clock", "modal:m1", null),
      "junk",
      { plugin: 3, target: "x", tree: [] },
    ]);
    expect(trees(m)).toEqual({
      "clock|panel:s1": { type: "text", text: "new" },
      "clock|panel:s2": { type: "text", text: "only here" },
    });
    expect(m.entries().get("clock|panel:s2")?.meta).toEqual({ title: "Two" });
    m.apply(surface("clock", "panel:s2", null));
    m.apply(surface("clock", "panel:none", null)); // nothing to remove: nothing happens
    expect([...m.entries().keys()]).toEqual(["clock|panel:s1"]);
  });

  it("in a plugin window follows only its own plugin, and forgets a plugin that left", () => {
    const m = createInterfaceMap("clock");
    m.apply(surface("quiz", "panel:s1", []));
    m.seed([surface("quiz", "window:w1", []), surface("clock", "window:w1", [])]);
    expect([...m.entries().keys()]).toEqual(["clock|window:w1"]);
    m.dropPlugin("clock");
    expect(m.entries().size).toBe(0);
  });
});
