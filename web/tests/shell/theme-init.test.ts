// public/theme-init.js is a plain script; it runs here in a context of its own with the few
// browser objects it reads, as it does in a page head before any module.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { runInNewContext } from "node:vm";
import { describe, expect, it } from "vitest";
import { resolveTheme } from "../../src/shell/theme";

const script = readFileSync(resolve(import.meta.dirname, "../../../public/theme-init.js"), "utf8");

type Root = { classes: Set<string>; attrs: Record<string, string>; colorScheme: string };

function run(storage: Record<string, string> | "broken", opts: { systemDark?: boolean; platform?: string } = {}): Root {
  const root: Root = { classes: new Set(), attrs: {}, colorScheme: "" };
  const documentElement = {
    classList: { add: (c: string) => root.classes.add(c), remove: (c: string) => root.classes.delete(c) },
    setAttribute: (k: string, v: string) => (root.attrs[k] = v),
    style: { set colorScheme(v: string) { root.colorScheme = v; } },
  };
  const localStorage = {
    getItem: (k: string) => {
      if (storage === "broken") throw new Error("SecurityError");
      return storage[k] ?? null;
    },
  };
  const window = {
    matchMedia: (q: string) => ({ matches: q.includes("dark") && opts.systemDark === true }),
    navigator: { platform: opts.platform ?? "Linux x86_64", userAgent: "" },
  };
  runInNewContext(script, { document: { documentElement }, localStorage, window });
  return root;
}

describe("theme-init.js", () => {
  it("applies the stored preference before any module runs", () => {
    const table: [Record<string, string> | "broken", boolean, string][] = [
      [{ "hx.theme": "foo" }, false, "dark"],
      [{}, false, "dark"],
      ["broken", false, "dark"],
      [{ "hx.theme": "dark" }, false, "dark"],
      [{ "hx.theme": "light" }, true, "light"],
      [{ "hx.theme": "system" }, true, "dark"],
      [{ "hx.theme": "system" }, false, "light"],
    ];
    for (const [storage, systemDark, want] of table) {
      const root = run(storage, { systemDark });
      expect([storage, systemDark, root.classes.has("dark"), root.attrs["data-theme"], root.colorScheme])
        .toEqual([storage, systemDark, want === "dark", want, want]);
    }
  });

  it("resolves in the page by the same rule", () => {
    const table: [Parameters<typeof resolveTheme>[0], boolean, string][] = [
      ["dark", false, "dark"], ["light", true, "light"], ["system", true, "dark"], ["system", false, "light"],
    ];
    for (const [pref, systemDark, want] of table) expect([pref, systemDark, resolveTheme(pref, systemDark)]).toEqual([pref, systemDark, want]);
  });

  it("marks macOS only for the stored word or a Mac platform", () => {
    expect(run({}).attrs["data-platform"]).toBeUndefined();
    expect(run({ "hx.platform": "mac" }).attrs["data-platform"]).toBe("mac");
    expect(run({}, { platform: "MacIntel" }).attrs["data-platform"]).toBe("mac");
  });
});
