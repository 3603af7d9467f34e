// What the runtime tests run against: a model of OBS that answers as obs_request does (refusals
// carry OBS's comment and its code in brackets), a memory storage, and the hub's commands recorded.
import type { RuntimeDeps } from "../../src/runtime/runtime";

export class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string) {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.data.set(k, v);
  }
}

type Item = { id: number; source: string; transform: Record<string, unknown> };

export class ObsModel {
  scenes = new Map<string, Item[]>();
  inputs = new Map<string, { kind: string; settings: Record<string, unknown> }>();
  program: string | null = null;
  preview: string | null = null;
  base = { baseWidth: 1920, baseHeight: 1080 };
  calls: { kind: string; data?: Record<string, unknown> }[] = [];
  refuse: ((kind: string, data: Record<string, unknown>) => string | null) | null = null;
  private next = 1;

  constructor(scenes: string[] = ["Main"]) {
    for (const s of scenes) this.scenes.set(s, []);
    this.program = scenes[0] ?? null;
  }

  private scene(name: unknown): Item[] {
    const s = this.scenes.get(String(name));
    if (!s) throw new Error(`No source was found by the name of \`${String(name)}\`. (code 600)`);
    return s;
  }

  call = async (kind: string, data: Record<string, unknown> = {}): Promise<Record<string, unknown>> => {
    this.calls.push({ kind, data });
    const refused = this.refuse?.(kind, data);
    if (refused) throw new Error(refused);
    switch (kind) {
      case "GetVideoSettings": return { ...this.base, outputWidth: 1920, outputHeight: 1080, fpsNumerator: 60, fpsDenominator: 1 };
      case "GetSceneList":
        return { currentProgramSceneName: this.program, currentPreviewSceneName: this.preview, scenes: [...this.scenes.keys()].reverse().map((sceneName, i) => ({ sceneIndex: i, sceneName })) };
      case "GetInputList":
        return { inputs: [...this.inputs].filter(([, v]) => !data.inputKind || v.kind === data.inputKind).map(([inputName, v]) => ({ inputName, inputKind: v.kind, unversionedInputKind: v.kind })) };
      case "GetInputSettings": {
        const i = this.inputs.get(String(data.inputName));
        if (!i) throw new Error(`No source was found by the name of \`${String(data.inputName)}\`. (code 600)`);
        return { inputKind: i.kind, inputSettings: i.settings };
      }
      case "SetInputSettings": {
        const i = this.inputs.get(String(data.inputName));
        if (!i) throw new Error("No source was found. (code 600)");
        i.settings = { ...i.settings, ...(data.inputSettings as Record<string, unknown>) };
        return {};
      }
      case "CreateScene":
        if (this.scenes.has(String(data.sceneName))) throw new Error("A source already exists by that scene name. (code 601)");
        this.scenes.set(String(data.sceneName), []);
        return {};
      case "RemoveScene":
        this.scene(data.sceneName);
        this.scenes.delete(String(data.sceneName));
        return {};
      case "CreateInput": {
        const s = this.scene(data.sceneName);
        const name = String(data.inputName);
        if (this.inputs.has(name) || this.scenes.has(name)) throw new Error("A source already exists by that input name. (code 601)");
        this.inputs.set(name, { kind: String(data.inputKind), settings: data.inputSettings as Record<string, unknown> });
        const id = this.next++;
        s.push({ id, source: name, transform: {} });
        return { inputUuid: `uuid-${id}`, sceneItemId: id };
      }
      case "RemoveInput":
        if (!this.inputs.delete(String(data.inputName))) throw new Error("No source was found. (code 600)");
        for (const items of this.scenes.values()) items.splice(0, items.length, ...items.filter((i) => i.source !== data.inputName));
        return {};
      case "CreateSceneItem": {
        const s = this.scene(data.sceneName);
        const id = this.next++;
        s.push({ id, source: String(data.sourceName), transform: {} });
        return { sceneItemId: id };
      }
      case "GetSceneItemList":
        return { sceneItems: this.scene(data.sceneName).map((i) => ({ sceneItemId: i.id, sourceName: i.source })) };
      case "SetSceneItemTransform": {
        const item = this.scene(data.sceneName).find((i) => i.id === data.sceneItemId);
        if (!item) throw new Error("No scene items were found. (code 600)");
        item.transform = data.sceneItemTransform as Record<string, unknown>;
        return {};
      }
      default:
        throw new Error(`Halvetrix doesn't pass "${kind}" on to OBS.`);
    }
  };
}

export type Hub = { published: [string, unknown][]; unpublished: string[]; live: unknown[]; cleared: number };

export function deps(over: Partial<RuntimeDeps> & { items?: Record<string, unknown>; obsModel?: ObsModel | null } = {}): { deps: RuntimeDeps; hub: Hub; storage: MemoryStorage; notices: { title: string; text: string }[] } {
  const hub: Hub = { published: [], unpublished: [], live: [], cleared: 0 };
  const storage = new MemoryStorage();
  const notices: { title: string; text: string }[] = [];
  let n = 0;
  const model = over.obsModel === undefined ? new ObsModel() : over.obsModel;
  const d: RuntimeDeps = {
    storage,
    now: () => 1_765_843_200_000,
    token: () => `tok${String(++n).padStart(3, "0")}${"x".repeat(26)}`,
    item: async (id) => {
      const item = over.items?.[id];
      if (item === undefined) throw Object.assign(new Error("Not found"), { status: 404 });
      return item;
    },
    asset: async () => ({ contentType: "image/png", data: btoa("\x89PNG\r\n\x1a\nxx") }),
    serverBase: async () => "http://127.0.0.1:38517",
    publish: async (token, payload) => void hub.published.push([token, payload]),
    unpublish: async (token) => void hub.unpublished.push(token),
    live: async (payload) => void hub.live.push(payload),
    clear: async () => void hub.cleared++,
    media: { save: async (file) => ({ file, bytes: 10, kind: "png" }), list: async () => [], remove: async () => null },
    obs: model ? model.call : async () => {
      throw new Error("OBS isn't connected.");
    },
    obsConnected: () => model !== null,
    sounds: () => [],
    tier: () => null,
    notify: (x) => void notices.push(x),
    ...over,
  };
  return { deps: d, hub, storage, notices };
}
