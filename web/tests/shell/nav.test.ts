import { describe, expect, it } from "vitest";
import { shortcutOf } from "../../src/shell/layout";
import { betaAvailable, isCurrent, NAV, paletteEntries, tourAnchor } from "../../src/shell/nav";

const currentFor = (path: string) => NAV.filter((e) => isCurrent(e, path)).map((e) => e.label);

describe("the navigation", () => {
  it("marks the current entry", () => {
    const table: [string, string[]][] = [
      ["/", ["Home"]], ["/obs/", ["OBS"]], ["/scenes/", ["OBS"]], ["/settings", ["Settings"]], ["/settings/", ["Settings"]],
      ["/dashboard/x/", ["Dashboard"]], ["/nowhere/", []], ["/settingsx/", []],
    ];
    for (const [path, want] of table) expect([path, currentFor(path)]).toEqual([path, want]);
  });

  it("lists Beta Lab only when the channel is beta or the build is a debug build", () => {
    const table: [{ channel: string; debug: boolean } | null, boolean][] = [
      [{ channel: "stable", debug: false }, false], [{ channel: "beta", debug: false }, true], [{ channel: "stable", debug: true }, true], [null, false],
    ];
    for (const [info, want] of table) {
      expect([info, betaAvailable(info), paletteEntries(betaAvailable(info)).some((e) => e.href === "/beta/")]).toEqual([info, want, want]);
    }
    expect(paletteEntries(false).map((e) => e.label)).toEqual([
      "Home", "Dashboard", "Marketplace", "Widgets", "Chat Actions", "Autopilot", "Sounds", "Plugins", "Points", "Devices",
      "OBS Scenes", "OBS Tools", "Connections", "Settings",
    ]);
    expect(["/", "/beta/", "/chat-actions/"].map(tourAnchor)).toEqual(["nav-home", "nav-beta", "nav-chat-actions"]);
  });

  it("takes Ctrl or Command with K anywhere, with B outside text fields, never with Alt", () => {
    const field = { tagName: "INPUT", isContentEditable: false };
    const body = { tagName: "BODY", isContentEditable: false };
    const editable = { tagName: "DIV", isContentEditable: true };
    const table: [Partial<KeyboardEvent>, object, string | null][] = [
      [{ ctrlKey: true, key: "k" }, field, "palette"],
      [{ metaKey: true, key: "K" }, body, "palette"],
      [{ ctrlKey: true, altKey: true, key: "k" }, body, null],
      [{ ctrlKey: true, key: "b" }, body, "sidebar"],
      [{ ctrlKey: true, key: "b" }, field, null],
      [{ ctrlKey: true, key: "b" }, editable, null],
      [{ key: "k" }, body, null],
    ];
    for (const [keys, target, want] of table) {
      const e = { ctrlKey: false, metaKey: false, altKey: false, ...keys, target } as unknown as KeyboardEvent;
      expect([keys, target, shortcutOf(e)]).toEqual([keys, target, want]);
    }
  });
});
