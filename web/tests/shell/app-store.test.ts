import { beforeEach, describe, expect, it } from "vitest";
import { getApp, patchSettings, resetAppForTests, startApp, type StartApi } from "../../src/shell/appStore";

const INFO = { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true };
const SIGNED_IN = { status: "signed_in", user: { id: "u-1", name: "Robin Vale", email: null, image: null }, offline: false };

function api(over: Partial<StartApi>, log: string[] = []): StartApi {
  return {
    appInfo: async () => INFO,
    settings: async () => ({ autoUpdate: true, channel: "stable", gpu: true, captureHidden: false }),
    authRestore: async () => SIGNED_IN,
    onAuthChanged: async () => log.push("listen auth"),
    onUpdateState: async () => log.push("listen update"),
    restore: async () => (log.push("restore"), false),
    reload: () => log.push("reload"),
    ...over,
  };
}

describe("the application store's start-up", () => {
  beforeEach(() => resetAppForTests());

  it("shows the sign-in screen with the failure's sentence, or the fallback when it has none", async () => {
    const table: [unknown, string][] = [
      ["Can't reach Halvetrix right now. Check your connection and try again.", "Can't reach Halvetrix right now. Check your connection and try again."],
      ["", "Halvetrix couldn't finish starting up. Try again."],
      [undefined, "Halvetrix couldn't finish starting up. Try again."],
      [new Error(""), "Halvetrix couldn't finish starting up. Try again."],
    ];
    for (const [reason, want] of table) {
      resetAppForTests();
      await startApp(api({ authRestore: () => Promise.reject(reason) }));
      const app = getApp();
      expect([reason, app.ready, app.auth, app.info?.version]).toEqual([reason, true, { status: "signed_out", error: want }, "0.1.6"]);
    }
  });

  it('falls back to "?" for the version only when app_info failed as well', async () => {
    await startApp(api({ appInfo: () => Promise.reject("no"), authRestore: () => Promise.reject("Down.") }));
    expect([getApp().info?.version, getApp().info?.channel, getApp().settings, getApp().auth])
      .toEqual(["?", "stable", { autoUpdate: true, channel: "stable", gpu: true, captureHidden: false }, { status: "signed_out", error: "no" }]);
  });

  it("subscribes, restores, then loads; a restore that copied values reloads and stops", async () => {
    const log: string[] = [];
    const once = startApp(api({}, log));
    expect(startApp(api({}, log))).toBe(once);
    await once;
    expect([log, getApp().auth.status]).toEqual([["listen auth", "listen update", "restore"], "signed_in"]);
    resetAppForTests();
    const log2: string[] = [];
    await startApp(api({ restore: async () => true }, log2));
    expect([log2, getApp().ready]).toEqual([["listen auth", "listen update", "reload"], false]);
  });
});

describe("the settings patch", () => {
  beforeEach(() => resetAppForTests());

  it("shows the patch at once, keeps the core's answer, and puts the old record back on failure", async () => {
    await startApp(api({}));
    let finish: (v: unknown) => void = () => undefined;
    let fail: (e: unknown) => void = () => undefined;
    const saving = patchSettings({ gpu: false }, () => new Promise((done, no) => { finish = done; fail = no; }));
    expect(getApp().settings?.gpu).toBe(false);
    finish({ autoUpdate: true, channel: "stable", gpu: false, captureHidden: true });
    await saving;
    expect(getApp().settings).toEqual({ autoUpdate: true, channel: "stable", gpu: false, captureHidden: true });
    const failing = patchSettings({ gpu: true, autoUpdate: false }, () => new Promise((_, no) => { fail = no; }));
    expect([getApp().settings?.gpu, getApp().settings?.autoUpdate]).toEqual([true, false]);
    fail("The settings file couldn't be written.");
    await expect(failing).rejects.toBe("The settings file couldn't be written.");
    expect(getApp().settings).toEqual({ autoUpdate: true, channel: "stable", gpu: false, captureHidden: true });
  });
});
