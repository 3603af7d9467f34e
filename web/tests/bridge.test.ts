import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Sent = { url: string; method: string; headers: Record<string, string>; body: unknown };
type Answer = { status?: number; type?: string; body?: string | Uint8Array<ArrayBuffer> };

// A fetch that records each request and answers from a queue (or a fixed answer).
function fakeFetch(answers: Answer[] | ((sent: Sent) => Answer)) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    const s: Sent = {
      url,
      method: init.method ?? "GET",
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body,
    };
    sent.push(s);
    const a = typeof answers === "function" ? answers(s) : (answers.shift() ?? { body: "null" });
    return new Response(a.body ?? "null", {
      status: a.status ?? 200,
      headers: { "Content-Type": a.type ?? "application/json" },
    });
  });
  vi.stubGlobal("fetch", fetch);
  return sent;
}

async function load() {
  vi.resetModules();
  globalThis.__HX__ = { invokeKey: "key-123", label: "main" };
  const bridge = await import("../src/native/bridge");
  const { nativeApi } = await import("../src/native/index");
  return { bridge, nativeApi };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  globalThis.__HX__ = undefined;
});

describe("calls", () => {
  it("posts JSON with the invoke key and resolves with the JSON answer", async () => {
    const { nativeApi } = await load();
    const sent = fakeFetch([{ body: JSON.stringify({ version: "0.1.6", native: true }) }]);
    await expect(nativeApi.appInfo()).resolves.toEqual({ version: "0.1.6", native: true });
    expect(sent).toEqual([
      {
        url: "ipc://localhost/app_info",
        method: "POST",
        headers: { "Content-Type": "application/json", "x-invoke-key": "key-123" },
        body: "{}",
      },
    ]);
  });

  it.each([
    ["a JSON string", { status: 400, body: JSON.stringify("Command nope not found") }, "Command nope not found"],
    ["a sentence with quotes", { status: 400, body: JSON.stringify('invalid args `key` for command `data_remove`: "x"') }, 'invalid args `key` for command `data_remove`: "x"'],
    ["plain text", { status: 500, body: "broken" }, "broken"],
    ["an empty body", { status: 500, body: "" }, "Command app_info failed with status 500"],
    ["a JSON object", { status: 403, body: '{"error":"no"}' }, '{"error":"no"}'],
  ])("rejects with the error sentence when the answer is %s", async (_, answer, sentence) => {
    const { nativeApi } = await load();
    fakeFetch([answer]);
    await expect(nativeApi.appInfo()).rejects.toBe(sentence);
  });

  it("rejects with a string when the channel itself fails or the answer is not JSON", async () => {
    const { bridge } = await load();
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Load failed");
    });
    await expect(bridge.invoke("app_info", {})).rejects.toBe("Load failed");
    fakeFetch([{ body: "{not json" }]);
    await expect(bridge.invoke("app_info", {})).rejects.toBe("The answer of app_info is not valid JSON.");
  });

  it("rejects without sending when the page is not inside a Halvetrix window", async () => {
    const { nativeApi } = await load();
    const sent = fakeFetch([]);
    globalThis.__HX__ = undefined;
    await expect(nativeApi.appInfo()).rejects.toBe("This page is not running inside a Halvetrix window.");
    expect(sent).toHaveLength(0);
    expect(nativeApi.window.label()).toBe("");
  });

  it("turns an octet-stream answer into an ArrayBuffer and insists on one where bytes are due", async () => {
    const { bridge } = await load();
    fakeFetch([
      { type: "application/octet-stream", body: new Uint8Array([0, 1, 2, 255]) },
      { type: "application/octet-stream", body: new Uint8Array([9]) },
      { body: '{"x":1}' },
    ]);
    const first = await bridge.invoke("sound_read", { name: "a" });
    expect(first).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(first as ArrayBuffer)]).toEqual([0, 1, 2, 255]);
    const second = await bridge.expectBytes(bridge.invoke("sound_read", { name: "b" }));
    expect([...new Uint8Array(second)]).toEqual([9]);
    await expect(bridge.expectBytes(bridge.invoke("sound_read", { name: "c" }))).rejects.toBe(
      "The answer is not the expected bytes.",
    );
  });

  it.each([
    ["an ArrayBuffer", () => new Uint8Array([1, 2, 3]).buffer],
    ["a Uint8Array view into a larger buffer", () => new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4)],
    ["a DataView", () => new DataView(new Uint8Array([9, 9, 1, 2, 3]).buffer, 2)],
    ["a Blob", () => new Blob([new Uint8Array([1, 2, 3])])],
  ])("sends bytes given as %s as an ArrayBuffer of exactly those bytes", async (_, make) => {
    const { bridge } = await load();
    const sent = fakeFetch([{ body: "null" }]);
    await bridge.invokeBytes("sound_write", make(), { "x-sound-file": "a%20b.mp3" });
    const body = sent[0].body;
    expect(body).toBeInstanceOf(ArrayBuffer);
    expect(body).not.toBeInstanceOf(Blob);
    expect([...new Uint8Array(body as ArrayBuffer)]).toEqual([1, 2, 3]);
    expect(sent[0].headers).toEqual({
      "x-sound-file": "a%20b.mp3",
      "Content-Type": "application/octet-stream",
      "x-body-length": "3",
      "x-invoke-key": "key-123",
    });
  });
});

describe("shell facilities", () => {
  it("use the shell's command names, URL-encoded, with their arguments", async () => {
    const { nativeApi } = await load();
    const sent = fakeFetch((s) => ({ body: s.url.endsWith("is_maximized") ? "true" : "null" }));
    await nativeApi.window.minimize();
    await nativeApi.window.toggleMaximize();
    await nativeApi.window.close();
    await expect(nativeApi.window.isMaximized()).resolves.toBe(true);
    await nativeApi.window.setAlwaysOnTop(true);
    await nativeApi.relaunch();
    await nativeApi.openExternal("https://example.com/a?b=c");
    expect(sent.map((s) => [decodeURIComponent(s.url.slice("ipc://localhost/".length)), s.body])).toEqual([
      ["plugin:window|minimize", "{}"],
      ["plugin:window|toggle_maximize", "{}"],
      ["plugin:window|close", "{}"],
      ["plugin:window|is_maximized", "{}"],
      ["plugin:window|set_always_on_top", '{"value":true}'],
      ["plugin:process|restart", "{}"],
      ["plugin:opener|open_url", '{"url":"https://example.com/a?b=c"}'],
    ]);
    expect(sent[0].url).toBe("ipc://localhost/plugin%3Awindow%7Cminimize");
    expect(nativeApi.native).toBe(true);
    expect(nativeApi.window.label()).toBe("main");
  });
});

describe("events", () => {
  it("subscribes once per event, delivers payloads to every handler and unsubscribes after the last", async () => {
    const { nativeApi, bridge } = await load();
    const sent = fakeFetch(() => ({ body: "null" }));
    const a: unknown[] = [];
    const b: unknown[] = [];
    let resized = 0;
    const offA = await bridge.listen("auth://changed", (p) => a.push(p));
    const offB = await bridge.listen("auth://changed", (p) => b.push(p));
    const offResize = await nativeApi.window.onResized(() => resized++);

    // The shell calls the dispatch function the bridge installed on __HX__.
    const dispatch = globalThis.__HX__?.dispatch;
    expect(dispatch).toBe(bridge.dispatch);
    dispatch?.("auth://changed", { signedIn: true });
    dispatch?.("window://resized", { width: 10 });
    dispatch?.("live://chat", "nobody listens");
    offA();
    offA(); // a second call changes nothing
    dispatch?.("auth://changed", 2);
    offB();
    dispatch?.("auth://changed", 3);
    offResize();

    expect(a).toEqual([{ signedIn: true }]);
    expect(b).toEqual([{ signedIn: true }, 2]);
    expect(resized).toBe(1);
    await vi.waitFor(() => expect(sent).toHaveLength(4));
    expect(sent.map((s) => [decodeURIComponent(s.url.slice(16)), s.body])).toEqual([
      ["plugin:event|listen", '{"event":"auth://changed"}'],
      ["plugin:event|listen", '{"event":"window://resized"}'],
      ["plugin:event|unlisten", '{"event":"auth://changed"}'],
      ["plugin:event|unlisten", '{"event":"window://resized"}'],
    ]);
  });

  it("keeps delivering to other handlers when one throws", async () => {
    const { bridge } = await load();
    fakeFetch(() => ({ body: "null" }));
    const seen: unknown[] = [];
    await bridge.listen("x://y", () => {
      throw new Error("boom");
    });
    await bridge.listen("x://y", (p) => seen.push(p));
    bridge.dispatch("x://y", 1);
    expect(seen).toEqual([1]);
  });

  it("rejects with the shell's sentence when the subscription is refused, and a later listen asks again", async () => {
    const { bridge } = await load();
    const sent = fakeFetch([{ status: 400, body: JSON.stringify("event.listen not allowed") }, { body: "null" }]);
    const seen: unknown[] = [];
    await expect(bridge.listen("x://y", (p) => seen.push(p))).rejects.toBe("event.listen not allowed");
    bridge.dispatch("x://y", "dropped");
    await bridge.listen("x://y", (p) => seen.push(p));
    bridge.dispatch("x://y", "kept");
    expect(seen).toEqual(["kept"]);
    expect(sent).toHaveLength(2);
  });
});
