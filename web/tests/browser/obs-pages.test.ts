// The OBS card of the Connections page and the Scenes page, built and run in Chromium against a
// stand-in of the shell that answers the obs_ commands and carries "obs://state" in.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { connected, disconnected } from "../obs/states";
import { standIn, startPages, type Pages } from "./pages";

let pages: Pages;
beforeAll(async () => {
  pages = await startPages();
});
afterAll(async () => {
  await pages?.close();
});

const INFO = { version: "0.1.6", channel: "stable", siteOrigin: "https://halvetrix.app", platform: "linux", debug: false, native: true };
const SIGNED_IN = { status: "signed_in", user: { id: "u-1001", name: "Robin Vale", email: "robin@example.com", image: null }, offline: false };
const PORT = "The port is a number from 1 to 65535. OBS uses 4455 unless you changed it.";

async function openFrame(answers: Record<string, unknown>, link: string) {
  const opened = await pages.open("/", standIn, { app_info: INFO, auth_restore: SIGNED_IN, ...answers });
  await opened.page.locator('[data-screen="frame"]').waitFor();
  await opened.page.locator(".sidebar").getByRole("link", { name: link, exact: true }).click();
  return opened;
}

const calls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __calls: { command: string; body: unknown }[] }).__calls.map((c) => [c.command, typeof c.body === "string" ? JSON.parse(c.body) : null] as const));
const obsCalls = async (page: Page) => (await calls(page)).filter(([c]) => c.startsWith("obs_") && c !== "obs_state");
const emit = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __HX__: { dispatch: (e: unknown, p: unknown) => void } }).__HX__.dispatch(e, p), [event, payload] as const);

describe("the OBS card in Chromium", () => {
  it("refuses ports 0, 65536 and none without a command, then shows the sentence of a failing obs_connect", async () => {
    const { page, errors } = await openFrame({ obs_state: disconnected(), obs_connect: "OBS didn't accept the password." }, "Connections");
    const card = page.locator('[data-card="obs"]');
    await card.locator("#obs-port").waitFor();
    expect(await card.locator(".obs-status").innerText()).toBe("Not connected");
    expect([await card.locator("#obs-host").inputValue(), await card.locator("#obs-port").inputValue()]).toEqual(["127.0.0.1", "4455"]);
    expect(await card.locator("#obs-password").getAttribute("placeholder")).toBe("WebSocket server password");
    await card.locator("#obs-password").fill("not-the-password");
    for (const port of ["0", "65536", ""]) {
      await card.locator("#obs-port").fill(port);
      await card.getByRole("button", { name: "Connect" }).click();
      expect(await card.getByRole("alert").innerText()).toBe(PORT);
    }
    // The field keeps digits only, at most five.
    await card.locator("#obs-port").fill("4a4b5");
    expect(await card.locator("#obs-port").inputValue()).toBe("445");
    await card.locator("#obs-port").fill("123456");
    expect(await card.locator("#obs-port").inputValue()).toBe("12345");
    await card.locator("#obs-host").fill("   ");
    await card.getByRole("button", { name: "Connect" }).click();
    expect(await card.getByRole("alert").innerText()).toBe("Type where OBS is: 127.0.0.1 if it's on this computer.");
    expect(await obsCalls(page)).toEqual([]);

    await card.locator("#obs-host").fill(" 127.0.0.1 ");
    await card.locator("#obs-port").fill("4455");
    await card.getByRole("button", { name: "Connect" }).click();
    await page.getByText("OBS didn't accept the password.").waitFor();
    expect(await obsCalls(page)).toEqual([["obs_connect", { host: "127.0.0.1", port: 4455, password: "not-the-password" }]]);
    // The password typed stays for another try.
    expect(await card.locator("#obs-password").inputValue()).toBe("not-the-password");
    expect(errors).toEqual([]);
  });

  it("shows a connected OBS with its figures, disconnects, and clears the password after connecting", async () => {
    const { page, errors } = await openFrame({ obs_state: disconnected({ hasPassword: true }), obs_connect: connected() }, "Connections");
    const card = page.locator('[data-card="obs"]');
    expect(await card.locator("#obs-password").getAttribute("placeholder")).toBe("A saved password will be used");
    await card.getByRole("button", { name: "Forget the saved password" }).waitFor();
    await card.locator("#obs-password").fill("halvetrix-e2e-pw");
    await card.getByRole("button", { name: "Connect" }).click();
    await card.getByRole("button", { name: "Disconnect" }).waitFor();
    expect(await card.locator(".obs-status").innerText()).toBe("Connected: OBS 29.0.2");
    expect(await card.locator(".obs-address").innerText()).toBe("127.0.0.1:4455 · WebSocket 5.1.0");
    expect(await card.locator(".obs-figure").allInnerTexts()).toEqual(["On air\nScene", "Stream\nNot streaming", "Recording\nNot recording", "Dropped frames\n0.0%"]);
    await card.getByRole("button", { name: "Disconnect" }).click();
    await emit(page, "obs://state", disconnected({ hasPassword: true, autoConnect: false }));
    await card.locator("#obs-password").waitFor();
    expect(await card.locator("#obs-password").inputValue()).toBe("");
    expect((await obsCalls(page)).map(([c]) => c)).toEqual(["obs_connect", "obs_disconnect"]);
    expect(errors).toEqual([]);
  });
});

describe("the Scenes page in Chromium", () => {
  it("switches scenes, mutes, says what failed, and falls back to the sample scenes of Preview mode", async () => {
    const state = connected({ stats: { ...connected().stats!, outputSkipped: 5, outputTotal: 1000 }, streaming: true, streamTimecode: "00:12:05" });
    const { page, errors } = await openFrame({ obs_state: state, obs_set_mute: "OBS didn't answer in time." }, "OBS");
    await page.locator('[data-screen="scenes"]').waitFor();
    await page.locator(".scene-tile").first().waitFor();
    expect(await page.locator(".scene-tile").allInnerTexts()).toEqual(["Scene\nON AIR", "Halvetrix Intro\nSwitch to this"]);
    expect(await page.locator("[data-obs-summary] header").innerText()).toBe("OBS\nOBS 29.0.2 · 127.0.0.1:4455\nUnder some load");
    expect(await page.locator("[data-obs-summary] .obs-figure").allInnerTexts()).toEqual([
      "Streaming\n00:12:05", "Recording\nNot recording", "Frame rate\n30.0 FPS", "Dropped frames\n5 (0.5%)", "OBS's processor use\n3.4%", "Time per frame\n1.3 ms",
    ]);
    expect(await page.locator(".audio-row").allInnerTexts()).toEqual(["Desktop Audio\nLive\nMute", "Mic/Aux\nMuted\nUnmute"]);
    await page.locator('[data-scene="Halvetrix Intro"]').click();
    await page.locator(".audio-row", { hasText: "Mic/Aux" }).getByRole("button", { name: "Unmute" }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").innerText()).toBe("OBS didn't answer in time.");
    expect((await obsCalls(page)).filter(([c]) => c !== "obs_screenshot")).toEqual([
      ["obs_set_scene", { name: "Halvetrix Intro" }], ["obs_set_mute", { input: "Mic/Aux", muted: false }],
    ]);
    // The live picture asks for 640 pixels.
    expect((await obsCalls(page)).find(([c]) => c === "obs_screenshot")).toEqual(["obs_screenshot", { width: 640 }]);

    await emit(page, "obs://state", disconnected());
    await page.getByText("OBS isn't connected").waitFor();
    expect(await page.locator("[data-obs-empty] p").innerText()).toBe(
      "Once Halvetrix is connected to OBS, your scenes appear here and you can switch between them, mute your microphone and trigger scene changes from chat actions.");
    await page.getByRole("button", { name: "Try it with sample scenes" }).click();
    await page.getByText("Sample scenes (Preview mode).").waitFor();
    expect(await page.locator(".badge.mode").innerText()).toBe("PREVIEW");
    expect(await page.locator(".scene-tile .scene-name").allInnerTexts()).toEqual(["Starting Soon", "Gameplay", "Just Chatting", "BRB", "Ending"]);
    await page.locator('[data-scene="Gameplay"]').click();
    expect(await page.locator(".scene-tile.on-air .scene-name").innerText()).toBe("Gameplay");
    await page.locator(".audio-row", { hasText: "Microphone" }).getByRole("button", { name: "Mute" }).click();
    expect(await page.locator(".audio-row").allInnerTexts()).toEqual(["Microphone\nMuted\nUnmute", "Desktop audio\nLive\nMute"]);
    expect((await obsCalls(page)).filter(([c]) => c !== "obs_screenshot")).toHaveLength(2);

    // A real OBS takes over from the sample.
    await emit(page, "obs://state", state);
    await page.locator('[data-scene="Halvetrix Intro"]').waitFor();
    expect(await page.locator(".scene-tile.on-air .scene-name").innerText()).toBe("Scene");
    expect(errors.filter((e) => !e.includes("400"))).toEqual([]);
  });
});
