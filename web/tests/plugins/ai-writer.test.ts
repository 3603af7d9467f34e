// The AI plugin writer's job input, its result read from answers of any shape, the permission
// phrases, the install it makes, and the AI status and jobs as the runner reads them.
import { describe, expect, it } from "vitest";
import { offersFeature, readAiStatus, readJob } from "../../src/plugins/aiJobs";
import { aiInstall, jobInput, permissionPhrase, readAiPlugin } from "../../src/plugins/aiWriter";

describe("the AI plugin writer", () => {
  it("sends the trimmed prompt, at most 200 installed ids, and a title of the prompt's first 70 characters", () => {
    const prompt = `  ${"é".repeat(80)} `;
    const ids = Array.from({ length: 250 }, (_, i) => `p${i}`);
    const { input, title } = jobInput(prompt, { channel: "Robin" }, ids);
    expect(input.prompt).toBe("é".repeat(80));
    expect(input.taken).toHaveLength(200);
    expect(input.ctx).toEqual({ channel: "Robin" });
    expect(title).toBe(`Plugin: ${"é".repeat(70)}`);
  });

  it.each([
    ["not an object", "x", null],
    ["no files", { id: "a", version: "1.0.0", files: "main.lua" }, null],
    ["no version", { id: "a", version: 1, files: [{ path: "main.lua", content: "" }] }, null],
    ["files that aren't files", { id: "a", version: "1.0.0", files: [7, null, { content: "x" }] }, null],
  ])("reads no plugin from %s", (_, answer, want) => {
    expect(readAiPlugin(answer)).toBe(want);
  });

  it("reads a result of wrong field types with its defaults and installs it as the AI's, switched off", () => {
    const p = readAiPlugin({ id: "gg", version: "1.0.0", name: 5, description: null, permissions: ["chat.read", 3, "__proto__", "toString"],
      files: [{ path: "main.lua", content: 9 }] });
    expect(p).toEqual({ id: "gg", version: "1.0.0", name: "gg", description: "", howTo: "", permissions: ["chat.read", "__proto__", "toString"],
      files: [{ path: "main.lua", content: "" }] });
    expect(p?.permissions.map(permissionPhrase)).toEqual(["Read your chat", "__proto__", "toString"]);
    expect(aiInstall(p!)).toEqual({ id: "gg", version: "1.0.0", listingId: "ai-gg", publisher: "Halvetrix AI", verified: false, files: p!.files });
  });

  it("offers the writer only when AI is available, turned on and has the plugin feature", () => {
    expect(offersFeature(readAiStatus({ available: true, enabled: true, features: ["plugin"] }), "plugin")).toBe(true);
    expect(offersFeature(readAiStatus({ available: true, enabled: "yes", features: ["plugin"] }), "plugin")).toBe(false);
    expect(offersFeature(readAiStatus({ available: true, enabled: true, features: "plugin" }), "plugin")).toBe(false);
    expect(offersFeature(readAiStatus(null), "plugin")).toBe(false);
  });

  it("reads a job only with an id and a known status", () => {
    expect(readJob({ job: { id: "j", status: "done", log: ["a", 2], result: { id: "x" } } })).toEqual({ id: "j", status: "done", log: ["a"], result: { id: "x" }, error: null });
    expect(readJob({ job: { id: "j", status: "exploded" } })).toBeNull();
    expect(readJob({ id: "j", status: "done" })).toBeNull();
  });
});
