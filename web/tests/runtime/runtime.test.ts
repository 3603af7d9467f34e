// The overlay runtime against a model of OBS and a recorded hub: runs and their tokens, merged
// updates, start failures, browser sources, scenes of themes and the live feed's sending.
import { describe, expect, it } from "vitest";
import { createRuntime, noticeOf } from "../../src/runtime/runtime";
import { buildFeed } from "../../src/runtime/feed";
import { RUNS_KEY } from "../../src/runtime/runs";
import { inputNameOf, sceneNameOf } from "../../src/runtime/obs";
import { doc, textLayer } from "../overlay/fixtures";
import { deps, ObsModel } from "./fakes";

const overlay = (name = "Neon frame", more: Record<string, unknown> = {}) => ({
  id: "ov1", name, itemKind: "overlay",
  document: doc([textLayer("title", "{{title}}")], { canvas: { width: 1920, height: 1080 }, vars: [{ key: "title", type: "text", label: "Title", default: "Hi" }, { key: "accent", type: "color", label: "Accent", default: "#FFFFFF" }], ...more }),
});
const widget = { id: "w1", name: "Alert box", itemKind: "widget", document: doc([textLayer("t", "x")], { kind: "widget", canvas: { width: 400, height: 200 } }) };
const theme = {
  id: "th1", name: "Night pack", itemKind: "theme",
  members: [
    { id: "start", name: "Starting", kind: "overlay", role: "starting", document: doc([textLayer("a", "Soon")], { canvas: { width: 1920, height: 1080 } }) },
    { id: "chat", name: "Chat", kind: "widget", role: "all", document: doc([textLayer("b", "chat")], { kind: "widget" }) },
  ],
};
const emptyFeed = () => buildFeed({ now: 1, state: null, channel: null, items: [], tests: [], events: [], plugins: new Map() });

describe("runs", () => {
  it("Use keeps a run's tokens, also in a runtime read back from storage", async () => {
    const f = deps({ items: { ov1: overlay() } });
    const rt = createRuntime(f.deps);
    await rt.use("ov1");
    const token = rt.run("ov1")!.pieces.ov1.token;
    await rt.stop("ov1");
    await rt.use("ov1");
    expect(rt.run("ov1")!.pieces.ov1.token).toBe(token);
    const again = createRuntime({ ...f.deps, storage: f.storage, token: () => "other".padEnd(32, "y") });
    await again.restore();
    expect(f.hub.published.at(-1)![0]).toBe(token);
    expect(JSON.parse(f.storage.getItem(RUNS_KEY)!).version).toBe(1);
  });

  it("two quick changes to a piece give one publish holding both", async () => {
    const f = deps({ items: { ov1: overlay() } });
    const rt = createRuntime(f.deps);
    await rt.start("ov1");
    const before = f.hub.published.length;
    const a = rt.update("ov1", "ov1", { values: { title: "Live now" } });
    const b = rt.update("ov1", "ov1", { values: { accent: "#ff0000" } });
    await Promise.all([a, b]);
    expect(f.hub.published.length - before).toBe(1);
    expect((f.hub.published.at(-1)![1] as { values: unknown }).values).toEqual({ title: "Live now", accent: "#FF0000" });
  });

  it.each([
    ["a document of a newer format", { ...overlay(), document: { schema: 2, canvas: { width: 1, height: 1 }, layers: [] } }, `"Neon frame" can't be shown by this version of Halvetrix. Update the app and try again.`, "Couldn't use it"],
    ["a theme without members", { id: "ov1", name: "Neon frame", itemKind: "theme", members: [] }, `"Neon frame" has nothing in it to run.`, "Couldn't use it"],
  ])("refuses %s", async (_, item, sentence, text) => {
    const f = deps({ items: { ov1: item } });
    const rt = createRuntime(f.deps);
    await rt.use("ov1");
    expect([rt.status("ov1").error, rt.statusText("ov1"), f.hub.published.length]).toEqual([sentence, text, 0]);
  });

  it("with the service shut, a restored run stays marked running and waits for Halvetrix", async () => {
    const f = deps({ items: { ov1: overlay() } });
    await createRuntime(f.deps).use("ov1");
    let shutOpen = false;
    const shut = createRuntime({ ...f.deps, item: async (id) => { if (shutOpen) return f.deps.item(id); throw Object.assign(new Error("offline"), { status: 0, offline: true }); } });
    await shut.restore();
    expect([shut.status("ov1").error, shut.statusText("ov1"), shut.run("ov1")!.running]).toEqual(["Can't reach Halvetrix right now.", "Waiting for Halvetrix", true]);
    // The next refresh, with the service back, starts it again.
    shutOpen = true;
    await shut.refreshRunning();
    expect(shut.statusText("ov1")).toBe("In OBS");
  });

  it("a refresh answered 404 stops the item with its sentence", async () => {
    const items: Record<string, unknown> = { ov1: overlay() };
    const f = deps({ items });
    const rt = createRuntime(f.deps);
    await rt.use("ov1");
    delete items.ov1;
    await rt.refresh("ov1");
    expect(rt.status("ov1").error).toBe("Neon frame isn't available any more, so it was stopped.");
    expect([rt.run("ov1")!.running, f.hub.unpublished.length, f.notices.at(-1)!.title]).toEqual([false, 1, "Neon frame isn't available any more, so it was stopped."]);
  });

  it("a start after a time with nothing running sends the stores' feed of now, not the one left from before", async () => {
    let feed = emptyFeed();
    const f = deps({ items: { ov1: overlay() }, feed: () => feed });
    const rt = createRuntime(f.deps);
    await rt.use("ov1");
    await rt.sendLive({ ...emptyFeed(), viewers: 412 });
    await rt.stop("ov1");
    feed = { ...emptyFeed(), viewers: null };
    await rt.sendLive(feed);
    await rt.use("ov1");
    expect(f.hub.live.map((l) => (l as { viewers: unknown }).viewers)).toEqual([null, 412, null]);
  });

  it("a refresh that finds a member gone takes its overlay down and out of OBS", async () => {
    const items: Record<string, unknown> = { th1: theme };
    const obs = new ObsModel(["Main"]);
    const f = deps({ items, obsModel: obs });
    const rt = createRuntime(f.deps);
    await rt.use("th1");
    const chatToken = rt.run("th1")!.pieces["th1/chat"].token;
    expect(obs.inputs.has("Halvetrix: Night pack · Chat")).toBe(true);
    items.th1 = { ...theme, members: [theme.members[0]] };
    await rt.refresh("th1");
    expect(f.hub.unpublished).toEqual([chatToken]);
    expect([obs.inputs.has("Halvetrix: Night pack · Chat"), obs.inputs.has("Halvetrix: Night pack · Starting")]).toEqual([false, true]);
    expect(Object.keys(rt.run("th1")!.pieces)).toEqual(["th1/start"]);
  });

  it("sends a feed before the first publish, then only feeds that differ but for t", async () => {
    const f = deps({ items: { ov1: overlay() }, feed: emptyFeed });
    const rt = createRuntime(f.deps);
    await rt.sendLive(emptyFeed());
    expect(f.hub.live).toHaveLength(0);
    await rt.use("ov1");
    expect(f.hub.live).toEqual([emptyFeed()]);
    await rt.sendLive({ ...emptyFeed(), t: 99 });
    expect(f.hub.live).toHaveLength(1);
    await rt.sendLive({ ...emptyFeed(), viewers: 12 });
    expect(f.hub.live).toHaveLength(2);
    await rt.stopAll();
    expect(f.hub.cleared).toBe(1);
  });
});

describe("published state", () => {
  it("carries checked values, picture and asset addresses, library sounds and the level in force", async () => {
    const asset = "3f2c9a10-5b7e-4d21-9c3e-0a1b2c3d4e5f";
    const item = overlay("Neon frame", {
      vars: [
        { key: "title", type: "text", label: "Title", default: "Hi" }, { key: "accent", type: "color", label: "Accent", default: "#FFFFFF" },
        { key: "logo", type: "image", label: "Logo" }, { key: "ding", type: "sound", label: "Ding", on: "alert" },
      ],
      background: { kind: "image", source: { kind: "asset", id: asset }, fit: "cover" },
    });
    const sound = { id: "s1", name: "ü".repeat(116), file: "ü".repeat(116) + ".mp3", volume: 150, startSec: 1.5, endSec: 4 };
    const f = deps({ items: { ov1: item }, sounds: () => [sound as never], tier: () => "high" });
    const rt = createRuntime(f.deps);
    await rt.start("ov1");
    await rt.update("ov1", "ov1", { values: { accent: "red", title: "Hello", ding: "s1" }, images: { logo: "logo.png" } });
    const token = rt.run("ov1")!.pieces.ov1.token;
    const state = f.hub.published.at(-1)![1] as Record<string, unknown>;
    expect(state.values).toEqual({ title: "Hello" });
    expect(state.images).toEqual({ logo: `http://127.0.0.1:38517/m/${token}/logo.png`, ["@" + asset]: `http://127.0.0.1:38517/m/${token}/upload-3f2c9a10.png` });
    expect(state.sounds).toEqual({ ding: { url: `http://127.0.0.1:38517/a/${token}/${encodeURIComponent(sound.file)}`, volume: 1, start: 1.5, end: 4 } });
    expect(state.perf).toEqual({ level: "quality", fps: 60, quality: { effects: "full", particles: 1, still: false } });
    expect(JSON.parse(f.storage.getItem("hx.assetFiles")!).state.files).toEqual({ [asset]: "upload-3f2c9a10.png" });
  });

  it("tells when a library widget's settings or pictures change, which overlays draw too", async () => {
    const f = deps({ items: { "local:chat": { ...widget, id: "local:chat" }, ov1: overlay() } });
    const rt = createRuntime(f.deps);
    await rt.start("local:chat");
    await rt.start("ov1");
    let told = 0;
    rt.onWidgetLook(() => told++);
    await rt.update("local:chat", "local:chat", { values: { fontSize: 20 } });
    await rt.setPicture("local:chat", "local:chat", "bg", "bg.png");
    await rt.update("local:chat", "local:chat", { placement: { anchor: "tl" } });
    await rt.update("ov1", "ov1", { values: { title: "x" } });
    expect(told).toBe(2);
  });

  it("draws an overlay's widget layers in the Widgets page's styles", async () => {
    const chat = { id: "c", name: "c", type: "chat", frame: { x: 0, y: 0, w: 420, h: 640 }, props: { maxMessages: 5, fontFamily: "DejaVu Sans", fontSize: 18, textColor: "#FFFFFF" } };
    const f = deps({ items: { ov1: { ...overlay(), document: doc([chat], { canvas: { width: 1920, height: 1080 } }) } }, widgets: () => ({ styles: { chat: "chat-terminal" }, inOverlays: true, favourites: [] }) });
    const rt = createRuntime(f.deps);
    await rt.start("ov1");
    const layers = (f.hub.published.at(-1)![1] as { doc: { layers: { type: string; props: Record<string, unknown> }[] } }).doc.layers;
    expect(layers.map((l) => l.type)).toEqual(["group", "chat"]);
    expect(layers[1].props.look).toBe("terminal");
  });
});

describe("into OBS", () => {
  it("makes the browser source in the preview scene, else in program", async () => {
    const obs = new ObsModel(["Main", "Next"]);
    obs.preview = "Next";
    const f = deps({ items: { ov1: overlay() }, obsModel: obs });
    const rt = createRuntime(f.deps);
    await rt.use("ov1");
    const token = rt.run("ov1")!.pieces.ov1.token;
    const create = obs.calls.find((c) => c.kind === "CreateInput")!;
    expect(create.data).toMatchObject({
      sceneName: "Next", inputName: "Halvetrix: Neon frame", inputKind: "browser_source",
      inputSettings: {
        url: `http://127.0.0.1:38517/overlay-host/?t=${token}&bg=none`, width: 1920, height: 1080,
        css: "body { background-color: rgba(0, 0, 0, 0); margin: 0px auto; overflow: hidden; }", fps_custom: true, fps: 30, shutdown: true,
        restart_when_active: false, reroute_audio: false,
      },
    });
    expect(obs.scenes.get("Next")![0].transform).toMatchObject({ positionX: 0, positionY: 0, alignment: 5 });
    expect([rt.statusText("ov1"), f.notices.at(-1)]).toEqual(["In OBS", { title: "Neon frame is in OBS", text: "Added to the scene “Next”." }]);
    obs.preview = null;
    await rt.stop("ov1");
    await rt.use("ov1");
    expect(obs.scenes.get("Main")!.map((i) => i.source)).toEqual(["Halvetrix: Neon frame"]);
  });

  it("tries a taken name up to \" (8)\", then reports OBS's reason without its code", async () => {
    const obs = new ObsModel(["Main"]);
    for (const n of ["", " (2)", " (3)", " (4)", " (5)", " (6)", " (7)", " (8)"]) obs.inputs.set(`Halvetrix: Neon frame${n}`, { kind: "image_source", settings: {} });
    const f = deps({ items: { ov1: overlay() }, obsModel: obs });
    const rt = createRuntime(f.deps);
    await rt.use("ov1");
    const tried = obs.calls.filter((c) => c.kind === "CreateInput").map((c) => c.data!.inputName);
    expect(tried).toEqual(["Halvetrix: Neon frame", ...[2, 3, 4, 5, 6, 7, 8].map((n) => `Halvetrix: Neon frame (${n})`)]);
    expect(rt.statusText("ov1")).toBe("OBS didn't take it");
    expect(f.notices.at(-1)).toEqual({ title: "Neon frame is ready, but OBS didn’t take it", text: "Neon frame: Main: A source already exists by that input name." });
  });

  it("takes the second name when the first is another source's", async () => {
    const obs = new ObsModel(["Main"]);
    obs.inputs.set("Halvetrix: Neon frame", { kind: "image_source", settings: {} });
    const rt = createRuntime(deps({ items: { ov1: overlay() }, obsModel: obs }).deps);
    await rt.use("ov1");
    expect(rt.run("ov1")!.pieces.ov1.inputName).toBe("Halvetrix: Neon frame (2)");
  });

  it("places a widget at its anchor, 24 pixels in, scaled", async () => {
    const obs = new ObsModel(["Main"]);
    const rt = createRuntime(deps({ items: { w1: widget }, obsModel: obs }).deps);
    await rt.start("w1");
    await rt.stop("w1");
    await rt.update("w1", "w1", { placement: { anchor: "br", scale: 150 } });
    await rt.use("w1");
    expect(obs.scenes.get("Main")![0].transform).toMatchObject({ positionX: 1896, positionY: 1056, alignment: 10, scaleX: 1.5, scaleY: 1.5 });
  });

  it("with OBS off publishes and waits for OBS; a sync after connecting puts it in", async () => {
    let connected = false;
    const obs = new ObsModel(["Main"]);
    const f = deps({ items: { ov1: overlay() }, obsModel: obs, obsConnected: () => connected });
    const rt = createRuntime(f.deps);
    await rt.use("ov1");
    expect([rt.statusText("ov1"), f.hub.published.length, f.notices.at(-1)]).toEqual(["Waiting for OBS", 1, { title: "Neon frame is ready", text: "OBS isn’t connected. It goes into the scene you have selected as soon as you connect OBS." }]);
    connected = true;
    await rt.syncObs();
    expect([rt.statusText("ov1"), obs.scenes.get("Main")!.length]).toEqual(["In OBS", 1]);
  });

  it("a theme makes its role scenes; Remove takes away the empty ones that are neither on air nor in preview", async () => {
    const obs = new ObsModel(["Main"]);
    const f = deps({ items: { th1: theme }, obsModel: obs });
    const rt = createRuntime(f.deps);
    await rt.use("th1");
    expect(obs.scenes.get("Night pack · Starting soon")!.map((i) => i.source)).toEqual(["Halvetrix: Night pack · Starting", "Halvetrix: Night pack · Chat"]);
    expect(f.notices.at(-1)).toEqual({ title: "Night pack is in OBS", text: "Made the scene “Night pack · Starting soon” in OBS." });
    obs.program = "Night pack · Starting soon";
    await rt.stop("th1");
    expect(obs.scenes.has("Night pack · Starting soon")).toBe(true);
    obs.program = "Main";
    await rt.use("th1");
    await rt.remove("th1");
    expect([...obs.scenes.keys()]).toEqual(["Main"]);
    expect(obs.inputs.size).toBe(0);
  });

  it("names a missing scene and keeps the piece's other scenes", async () => {
    const obs = new ObsModel(["Main", "Cam"]);
    const rt = createRuntime(deps({ items: { ov1: overlay() }, obsModel: obs }).deps);
    await rt.start("ov1", ["Gone", "Cam"]);
    expect(rt.status("ov1")).toMatchObject({ obs: "added", obsError: "Neon frame: Gone: That scene isn't in OBS any more.", placedIn: ["Cam"] });
  });

  it.each([
    ["an input name", inputNameOf("a".repeat(44) + "😀x"), "Halvetrix: " + "a".repeat(44)],
    ["a scene name", sceneNameOf("b".repeat(63) + "😀x"), "b".repeat(63)],
    ["an input name holding a NUL and a line break", inputNameOf(" Neon\u0000frame\n"), "Halvetrix: Neon frame"],
  ])("makes %s short enough without half of an emoji, on one line", (_, cut, want) => {
    expect(cut).toBe(want);
  });

  it("a notice names every scene between quotes", () => {
    expect(noticeOf("Chat", false, { phase: "running", error: null, obs: "added", obsError: null, placedIn: ["A", "B"], madeScenes: [] }).text).toBe("Added to the scene “A”, “B”.");
  });
});
