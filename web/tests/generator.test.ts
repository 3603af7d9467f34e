import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";

const top = resolve(import.meta.dirname, "../..");
const script = join(top, "scripts/gen-native-api.mjs");
const fixtures = join(import.meta.dirname, "fixtures");

function generate(dir: string, table: string, records = join(fixtures, "records.ts")) {
  const out = join(dir, "api.gen.ts");
  const run = spawnSync(process.execPath, [script, "--table", table, "--out", out, "--records", records], {
    encoding: "utf8",
  });
  return { status: run.status, stderr: run.stderr, out };
}

let dir = "";
let text = "";

beforeAll(() => {
  // The generated file beside real copies of the bridge and the fixture records, as in web/src/native.
  dir = mkdtempSync(join(tmpdir(), "hx-gen-"));
  copyFileSync(join(top, "web/src/native/bridge.ts"), join(dir, "bridge.ts"));
  copyFileSync(join(fixtures, "records.ts"), join(dir, "records.ts"));
  const run = generate(dir, join(fixtures, "commands.json"), join(dir, "records.ts"));
  expect(run.stderr).toBe("");
  expect(run.status).toBe(0);
  text = readFileSync(run.out, "utf8");
});

afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("emitted methods", () => {
  it.each([
    ["camelCase of the name", "appInfo: (): Promise<unknown> =>\n    invoke(\"app_info\", {}),"],
    ["a method override", "settings: (): Promise<unknown> =>\n    invoke(\"settings_get\", {}),"],
    ["a record argument", "setSettings: (patch: SettingsPatch): Promise<unknown> =>\n    invoke(\"settings_set\", { patch }),"],
    [
      "optional arguments at the end",
      "obsScreenshot: (source: string, width?: number | null, height?: number | null): Promise<unknown> =>\n" +
        "    invoke(\"obs_screenshot\", { source, width: width ?? null, height: height ?? null }),",
    ],
    [
      "an optional argument before required ones",
      "obsConnect: (host: string | null | undefined, port: number, secure: boolean): Promise<unknown> =>",
    ],
    [
      "a reserved word as key, lists of text and of records",
      "dataSet: (default_: unknown, tags: string[], rules: Rules[]): Promise<unknown> =>\n" +
        "    invoke(\"data_set\", { default: default_, tags, rules }),",
    ],
    ["an upload", "soundWrite: (fileName: string, bytes: ArrayBuffer | Uint8Array, overwrite?: boolean): Promise<unknown> =>"],
    ["a bytes answer", "soundRead: (name: string): Promise<ArrayBuffer> =>\n    expectBytes(invoke(\"sound_read\", { name })),"],
    ["a typed event", "onAuthChanged: (handler: (payload: AuthState) => void): Promise<Unlisten> =>"],
    ["an event whose handler gets no argument", "onRemoteChanged: (handler: () => void): Promise<Unlisten> =>\n    listen(\"remote://changed\", () => handler()),"],
    ["an untyped event", "onLiveChat: (handler: (payload: unknown) => void): Promise<Unlisten> =>"],
    ["the record imports", 'import type { AuthState, Rules, SettingsPatch } from "./records";'],
  ])("%s", (_, line) => {
    expect(text).toContain(line);
  });

  it("leaves out the rows with method null and uses no `any`", () => {
    expect(text).not.toContain("boot_status");
    expect(text).not.toContain("bootStatus");
    expect(text).not.toMatch(/\bany\b/);
  });

  it("type-checks under the pages' strict settings", () => {
    writeFileSync(
      join(dir, "tsconfig.json"),
      JSON.stringify({
        compilerOptions: {
          target: "ES2022", lib: ["ES2023", "DOM"], module: "ESNext", moduleResolution: "bundler",
          strict: true, noEmit: true, noUnusedLocals: true, noUnusedParameters: true, isolatedModules: true,
          types: [],
        },
        include: ["*.ts"],
      }),
    );
    const tsc = spawnSync(process.execPath, [join(top, "node_modules/typescript/bin/tsc"), "-p", dir], { encoding: "utf8" });
    expect(tsc.stdout + tsc.stderr).toBe("");
    expect(tsc.status).toBe(0);
  });
});

describe("generated methods on the wire", () => {
  type Sent = { url: string; headers: Record<string, string>; body: unknown };
  // The shape of the methods these tests call, as the fixture table gives them.
  type Generated = {
    commands: {
      obsScreenshot(source: string, width?: number | null, height?: number | null): Promise<unknown>;
      obsConnect(host: string | null | undefined, port: number, secure: boolean): Promise<unknown>;
      dataSet(value: unknown, tags: string[], rules: object[]): Promise<unknown>;
      soundWrite(fileName: string, bytes: ArrayBuffer | Uint8Array, overwrite?: boolean): Promise<unknown>;
      overlayPictureSave(fileName: string, bytes: ArrayBuffer | Uint8Array): Promise<unknown>;
    };
  };
  afterEach(() => {
    vi.unstubAllGlobals();
    globalThis.__HX__ = undefined;
  });

  async function api() {
    vi.resetModules();
    globalThis.__HX__ = { invokeKey: "k", label: "main" };
    const sent: Sent[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      sent.push({ url, headers: { ...(init.headers as Record<string, string>) }, body: init.body });
      return new Response("null", { status: 200, headers: { "Content-Type": "application/json" } });
    });
    const mod = (await import(/* @vite-ignore */ join(dir, "api.gen.ts"))) as Generated;
    return { ...mod, sent };
  }

  it("sends optional arguments that are left out as null, in table order", async () => {
    const { commands, sent } = await api();
    await commands.obsScreenshot("Scene");
    await commands.obsScreenshot("Scene", 640);
    await commands.obsConnect(undefined, 4455, false);
    await commands.dataSet({ a: 1 }, ["t"], []);
    expect(sent.map((s) => s.body)).toEqual([
      '{"source":"Scene","width":null,"height":null}',
      '{"source":"Scene","width":640,"height":null}',
      '{"host":null,"port":4455,"secure":false}',
      '{"default":{"a":1},"tags":["t"],"rules":[]}',
    ]);
  });

  it("sends uploads as raw bytes with the percent-encoded name, their length and a flag header only when true", async () => {
    const { commands, sent } = await api();
    await commands.soundWrite("höhe 1%.mp3", new Uint8Array([5, 6]));
    await commands.soundWrite("a.mp3", new Uint8Array([7]), true);
    await commands.overlayPictureSave("b/c.png", new Uint8Array([8]).buffer);
    expect(sent.map((s) => [s.url, s.headers])).toEqual([
      ["ipc://localhost/sound_write", { "x-sound-file": "h%C3%B6he%201%25.mp3", "Content-Type": "application/octet-stream", "x-invoke-key": "k", "x-body-length": "2" }],
      ["ipc://localhost/sound_write", { "x-sound-file": "a.mp3", "x-sound-overwrite": "1", "Content-Type": "application/octet-stream", "x-invoke-key": "k", "x-body-length": "1" }],
      ["ipc://localhost/overlay_media_save", { "x-picture-file": "b%2Fc.png", "Content-Type": "application/octet-stream", "x-invoke-key": "k", "x-body-length": "1" }],
    ]);
    for (const s of sent) expect(s.body).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(sent[0].body as ArrayBuffer)]).toEqual([5, 6]);
  });
});

describe("faulty tables", () => {
  const base = { name: "app_info", args: [], runs: "inline" };
  it.each([
    ["a duplicate method", [base, { ...base, name: "app_data", method: "appInfo" }], [], 'method name "appInfo" is already taken'],
    ["a duplicate name", [base, base], [], "the name appears twice"],
    ["a method clashing with a shell member", [{ ...base, method: "window" }], [], 'method name "window" is already taken'],
    ["an unknown type", [{ ...base, args: [{ key: "a", type: "float" }] }], [], 'unknown type "float"'],
    ["a record records.ts lacks", [{ ...base, args: [{ key: "a", type: "list:Missing" }] }], [], "add Missing to"],
    ["headers on a JSON command", [{ ...base, headers: [{ name: "x-a", key: "a", type: "text" }] }], [], "headers go with a bytes payload only"],
    ["a bad event method", [base], [{ method: "authChanged", event: "auth://changed" }], 'method must be "on"'],
    ["an unknown row key", [{ ...base, returns: "text" }], [], 'unknown key "returns"'],
  ])("%s stops the generator with a message naming the row", (_, commands, events, message) => {
    const bad = mkdtempSync(join(tmpdir(), "hx-gen-bad-"));
    try {
      const table = join(bad, "commands.json");
      writeFileSync(table, JSON.stringify({ commands, events }));
      const run = generate(bad, table);
      expect(run.status).toBe(1);
      expect(run.stderr).toContain(message);
    } finally {
      rmSync(bad, { recursive: true, force: true });
    }
  });
});

describe("area tables and the C++ side", () => {
  const areas = {
    live: {
      includes: ["live/hub.hpp"],
      commands: [
        { name: "live_remove", args: [{ key: "videoId", type: "text" }], runs: "sync", state: "live::LiveHub" },
        { name: "live_stop", args: [], runs: "inline", state: "live::LiveHub" },
      ],
      events: [
        { method: "onLiveChat", event: "live://chat", payload: "AuthState", to: "windows" },
        { method: null, event: "chat-popout://changed", payload: "flag", to: "main" },
      ],
    },
    settings: {
      records: [{ name: "SettingsPatch", type: "SettingsPatch", read: "read_settings_patch" }],
      commands: [
        { name: "settings_set", args: [{ key: "patch", type: "SettingsPatch" }], runs: "sync", method: "setSettings" },
        {
          name: "obs_connect",
          args: [{ key: "host", type: "text" }, { key: "port", type: "port", optional: true }, { key: "auto", type: "flag" }],
          runs: "task",
        },
        { name: "sound_write", payload: "bytes", runs: "pool", headers: [{ name: "x-sound-file", key: "file", type: "text" }, { name: "x-sound-overwrite", key: "overwrite", type: "flag" }] },
      ],
    },
  };

  // A source tree of area tables; the generator's answer and its C++ files.
  function run(tables: Record<string, object>, extra: Record<string, string> = {}) {
    const root = mkdtempSync(join(tmpdir(), "hx-gen-areas-"));
    for (const [area, table] of Object.entries(tables)) {
      mkdirSync(join(root, "src", area), { recursive: true });
      writeFileSync(join(root, "src", area, "commands.json"), JSON.stringify(table));
    }
    for (const [file, body] of Object.entries(extra)) {
      mkdirSync(dirname(join(root, file)), { recursive: true });
      writeFileSync(join(root, file), body);
    }
    const out = join(root, "api.gen.ts");
    const cpp = join(root, "gen");
    const r = spawnSync(
      process.execPath,
      [script, "--src", join(root, "src"), "--out", out, "--records", join(fixtures, "records.ts"), "--cpp", cpp],
      { encoding: "utf8" },
    );
    const read = (f: string) => readFileSync(join(cpp, f), "utf8");
    return { root, status: r.status, stderr: r.stderr, ts: r.status === 0 ? readFileSync(out, "utf8") : "", read };
  }

  let made: ReturnType<typeof run>;
  beforeAll(() => {
    made = run(areas);
    expect(made.stderr).toBe("");
    expect(made.status).toBe(0);
  });
  afterAll(() => rmSync(made.root, { recursive: true, force: true }));

  it("joins the areas' rows for the pages", () => {
    expect(made.ts).toContain("liveRemove: (videoId: string)");
    expect(made.ts).toContain("setSettings: (patch: SettingsPatch)");
    expect(made.ts).toContain("onLiveChat:");
    expect(made.ts).not.toContain("chat-popout://changed");
  });

  it.each([
    ["live.hpp", "struct LiveRemoveArgs {\n  std::string video_id;\n};"],
    ["live.hpp", "Result live_remove(Ctx& ctx, ::hx::live::LiveHub& state, const LiveRemoveArgs& args);"],
    ["live.hpp", "Result live_stop(Ctx& ctx, ::hx::live::LiveHub& state);"],
    ["live.hpp", "namespace hx::live::cmd {"],
    ["live.hpp", '#include "live/hub.hpp"'],
    ["settings.hpp", "  std::optional<uint16_t> port;\n  bool auto_;"],
    ["settings.hpp", "Task<Result> obs_connect(Ctx& ctx, const ObsConnectArgs& args);"],
    ["settings.hpp", "  ::hx::SettingsPatch patch;"],
    ["settings.hpp", "struct SoundWriteArgs {\n  std::optional<std::string> file;\n  bool overwrite;\n};"],
  ])("commands/%s declares %s", (file, text) => {
    expect(made.read(join("commands", file))).toContain(text);
  });

  it.each([
    ['auto state = managed<::hx::live::LiveHub>(ctx, "state");'],
    ['ctx.text("videoId"),'],
    ["return hx::live::cmd::live_remove(ctx, **state, args);"],
    ["co_return co_await hx::settings::cmd::obs_connect(ctx, args);"],
    ['ctx.header("x-sound-overwrite") == std::optional<std::string>("1"),'],
    ['c.register_record("SettingsPatch"'],
    ["auto read = ::hx::read_settings_patch(v);"],
  ])("the bindings hold %s", (text) => {
    expect(made.read("commands/bind.cpp")).toContain(text);
  });

  it("embeds the joined table the dispatcher reads", () => {
    const bind = made.read("commands/bind.cpp");
    const table = JSON.parse(bind.slice(bind.indexOf('R"hxtable(') + 10, bind.indexOf(')hxtable"')));
    expect(table.commands.map((c: { name: string }) => c.name)).toEqual([
      "live_remove", "live_stop", "settings_set", "obs_connect", "sound_write",
    ]);
  });

  it("names a shell facility's body by its facility and command, and binds its shell name", () => {
    const r = run({
      platform: {
        includes: ["platform/facilities.hpp"],
        commands: [
          { name: "plugin:window|set_always_on_top", args: [{ key: "value", type: "flag" }], runs: "sync", method: null,
            state: "platform::ShellFacilities", windows: "capabilities" },
          { name: "plugin:opener|open_url", args: [{ key: "url", type: "text" }], runs: "sync", method: null,
            windows: "capabilities", needs: "opener" },
        ],
      },
    });
    try {
      expect(r.stderr).toBe("");
      const header = r.read("commands/platform.hpp");
      expect(header).toContain("struct WindowSetAlwaysOnTopArgs {\n  bool value;\n};");
      expect(header).toContain(
        "Result window_set_always_on_top(Ctx& ctx, ::hx::platform::ShellFacilities& state, const WindowSetAlwaysOnTopArgs& args);");
      expect(header).toContain("// plugin:opener|open_url: runs sync, for the windows whose capabilities grant it, present when the shell has its opener facility.");
      const bind = r.read("commands/bind.cpp");
      expect(bind).toContain('c.bind("plugin:opener|open_url", [](Ctx& ctx) -> Result {');
      expect(bind).toContain("return hx::platform::cmd::opener_open_url(ctx, args);");
      expect(bind).toContain('"windows":"capabilities","needs":"opener"');
      expect(r.ts).not.toContain("plugin:");
    } finally {
      rmSync(r.root, { recursive: true, force: true });
    }
  });

  it("binds a lane row with the lane of its state", () => {
    const r = run({
      live: {
        includes: ["live/hub.hpp"],
        commands: [{ name: "live_seek", args: [{ key: "at", type: "uint" }], runs: "lane", state: "live::LiveHub" }],
      },
    });
    try {
      expect(r.stderr).toBe("");
      expect(r.read("commands/live.hpp")).toContain(
        "// live_seek: runs lane, works on live::LiveHub.\nstruct LiveSeekArgs {\n  int64_t at;\n};\nTask<Result> live_seek(Ctx& ctx, ::hx::live::LiveHub& state, const LiveSeekArgs& args);");
      const bind = r.read("commands/bind.cpp");
      expect(bind).toContain('c.bind_lane("live_seek", [](Ctx& ctx) -> Task<Result> {');
      expect(bind).toContain("co_return co_await hx::live::cmd::live_seek(ctx, **state, args);\n  }, lane_of<::hx::live::LiveHub>);");
    } finally {
      rmSync(r.root, { recursive: true, force: true });
    }
  });

  it("declares every event with who receives it", () => {
    const events = made.read("commands/events.hpp");
    expect(events).toContain('inline constexpr Event kLiveChat{"live://chat", Audience::windows};');
    expect(events).toContain('inline constexpr Event kChatPopoutChanged{"chat-popout://changed", Audience::main};');
  });

  it.each([
    ["the old one-file table", areas, { "src/dispatch/commands.json": '{"commands": []}' }, "the command table is split by area now"],
    ["a record with no C++ reader", { live: { commands: [{ name: "a_b", args: [{ key: "p", type: "Rules" }], runs: "sync" }] } }, {}, "the record type Rules has no C++ reader"],
    ["an unknown way of running", { live: { commands: [{ name: "a_b", args: [], runs: "later" }] } }, {}, "runs must be one of"],
    ["a state that isn't a C++ type", { live: { commands: [{ name: "a_b", args: [], runs: "sync", state: "live hub" }] } }, {}, "state must be a C++ type"],
    ["a lane row without a state", { live: { commands: [{ name: "a_b", args: [], runs: "lane" }] } }, {}, "a lane row names the state whose lane it runs on"],
    ["an unknown audience", { live: { events: [{ method: null, event: "a://b", to: "everyone" }] } }, {}, "to must be one of"],
    ["an unknown table key", { live: { command: [] } }, {}, 'unknown key "command"'],
    ["a shell row without its method", { platform: { commands: [{ name: "plugin:window|close", args: [], runs: "sync" }] } }, {}, "names its method (or null)"],
    ["an unknown set of windows", { live: { commands: [{ name: "a_b", args: [], runs: "sync", windows: "main" }] } }, {}, "windows must be one of"],
    ["two rows for one body", { platform: { commands: [
      { name: "plugin:window|close", args: [], runs: "sync", method: null }, { name: "window_close", args: [], runs: "sync", method: null }] } }, {},
    "two rows give the body window_close"],
    ["a malformed shell name", { platform: { commands: [{ name: "plugin:Window|close", args: [], runs: "sync", method: null }] } }, {}, "name must be"],
  ])("%s stops the generator", (_, tables, extra, message) => {
    const r = run(tables as Record<string, object>, extra);
    try {
      expect(r.status).toBe(1);
      expect(r.stderr).toContain(message);
    } finally {
      rmSync(r.root, { recursive: true, force: true });
    }
  });
});
