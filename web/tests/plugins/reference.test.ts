// The API reference read from a definitions text in the form plugins get it: sections, functions
// with their notes, example, parameters, returns and permission, and shapes with fields.
import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { DEFINITIONS } from "../fixtures/definitions";
import { matchFunction, matchShape, parseReference, referenceCounts, splitType } from "../../src/plugins/reference";



describe("the API reference", () => {
  const ref = parseReference(DEFINITIONS);

  it("reads sections, functions and shapes with everything a function entry shows", () => {
    expect(ref.sections).toEqual(["Chat", "OBS"]);
    expect(ref.functions.map((f) => [f.signature, f.namespace, f.section, f.permission])).toEqual([
      ["chats.on(handler, opts)", "chats", "Chat", "chat.read"],
      ["obs.set_scene(name)", "obs", "OBS", "obs"],
      ["Obs:method()", "Obs", "OBS", null],
    ]);
    const on = ref.functions[0];
    expect(on.summary).toBe("Calls `handler` for every chat line. Needs \"chat.read\".");
    expect(on.description).toBe("Calls `handler` for every chat line.\nNeeds \"chat.read\".\n\nThe handler runs on the plugin's thread.");
    expect(on.example).toBe("chats.on(function(m) log.info(m.text) end)");
    expect(on.params).toEqual([
      { name: "handler", optional: false, type: "fun(message: ChatMessage)", note: "what to call" },
      { name: "opts", optional: true, type: "{ title: string, message?: string }", note: "options" },
    ]);
    expect(on.returns).toEqual([{ type: "boolean", name: "ok", note: "true when it worked" }]);
    // Only a fence tagged lua or untagged is the example; any fence leaves the description.
    expect(ref.functions[1].example).toBeNull();
    expect(ref.functions[1].description).toBe("Switches the scene on air. Needs \"obs\".");
  });

  it("keeps shapes with their fields, and counts only those with fields", () => {
    expect(ref.shapes.map((s) => [s.name, s.fields.length, s.section])).toEqual([
      ["ChatMessage", 3, "Chat"], ["ChatApi", 0, "Chat"], ["Unused", 0, "OBS"], ["Tail", 1, "OBS"],
    ]);
    expect(ref.shapes[0].fields[1]).toEqual({ name: "author", optional: true, type: "{ name: string, channel?: string }", note: "who wrote it" });
    expect(ref.shapes[0].fields[2]).toEqual({ name: "kind", optional: false, type: "string | nil", note: "what kind of line" });
    expect(referenceCounts(ref)).toEqual({ functions: 3, shapes: 2 });
    expect(matchShape(ref.shapes[1], "")).toBe(false);
    expect(matchShape(ref.shapes[0], " AUTHOR ")).toBe(true);
  });

  it.each([
    ["boolean ok true", "boolean", "ok true"],
    ["{ title: string, message?: string } options", "{ title: string, message?: string }", "options"],
    ["string | nil maybe", "string | nil", "maybe"],
    ["string| nil maybe", "string| nil", "maybe"],
    ["table<string, number> counts", "table<string, number>", "counts"],
    ["integer", "integer", ""],
  ])("splits %j into its type and note", (text, type, note) => {
    expect(splitType(text)).toEqual({ type, note });
  });

  it("matches a function when every word is in its name, summary or section", () => {
    const on = ref.functions[0];
    expect(matchFunction(on, "chat  handler")).toBe(true);
    expect(matchFunction(on, "chat obs")).toBe(false);
    expect(matchFunction(on, "")).toBe(true);
  });

  // The definitions file the build writes, when this checkout has been built.
  const built = ["test", "release", "bench"].map((b) => resolve(import.meta.dirname, `../../../build/${b}/gen/halvetrix.d.lua`)).find(existsSync) ?? "";
  it.runIf(built !== "")("reads every function and section of the built definitions file", () => {
    const text = readFileSync(built, "utf8");
    const real = parseReference(text);
    expect(real.sections).toHaveLength(28);
    expect(real.functions.length).toBe(text.split("\n").filter((l) => /^function [\w.:]+\(/.test(l)).length);
    expect(real.functions.length).toBeGreaterThan(0);
  });
});
