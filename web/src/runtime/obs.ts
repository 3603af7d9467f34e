// Putting a running piece into OBS as a browser source, and taking it out, through the guarded OBS
// request. Every failure of one scene is collected as a problem; nothing here throws.
import type { Anchor, Placement, Role } from "./runs";
import { cut } from "../sounds/names";

export const APP_PREFIX = "Halvetrix: ";
export const SOURCE_CSS = "body { background-color: rgba(0, 0, 0, 0); margin: 0px auto; overflow: hidden; }";
export const EDGE = 24;

// One OBS request; answers the reply's data as an object, throws the sentence of a failure.
export type ObsCall = (kind: string, data?: Record<string, unknown>) => Promise<Record<string, unknown>>;

export const obsStrings = {
  sceneGone: "That scene isn't in OBS any more.",
  notAccepted: "OBS didn't accept it.",
  notAdded: "OBS didn't add the overlay.",
  noScene: "OBS has no scene selected. Pick a scene in OBS and press Use again.",
};

export type PieceSource = {
  // The piece's name as problems name it, and the label its input is named after.
  name: string;
  label: string;
  kind: "overlay" | "widget";
  canvas: { width: number; height: number };
  placement: Placement;
  url: string;
  fps: number;
  shutdown: boolean;
  inputName: string | null;
};

export type PieceResult = { inputName: string | null; placedIn: string[]; problems: string[] };

const message = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : "");
const codeOf = (e: unknown): number | null => {
  const m = /\((?:code )?(\d+)\)\s*$/.exec(message(e));
  return m ? Number(m[1]) : null;
};
// OBS's reason without the code number that ends it.
export const reasonOf = (e: unknown): string => message(e).replace(/\s*\((?:code )?\d+\)\s*$/, "").trim() || obsStrings.notAccepted;
const NOT_FOUND = 600;
const TAKEN = 601;

// Line breaks, tabs and every other control character as spaces: OBS keeps names as C strings,
// so a NUL would cut the name it stores short of the one asked for.
// eslint-disable-next-line no-control-regex
const oneLine = (s: string) => s.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").trim();

export function inputNameOf(label: string): string {
  return cut(APP_PREFIX + (oneLine(label) || "Overlay"), 56);
}

// A theme's scene name: control characters out, spaces collapsed, at most 64 characters.
export function sceneNameOf(text: string): string {
  // eslint-disable-next-line no-control-regex
  const spaced = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").replace(/\s+/g, " ").trim();
  const clean = cut(spaced, 64).trim();
  return clean || "Theme";
}

export function sourceSettings(p: Pick<PieceSource, "url" | "canvas" | "fps" | "shutdown">): Record<string, unknown> {
  return {
    url: p.url, width: Math.round(p.canvas.width), height: Math.round(p.canvas.height), css: SOURCE_CSS, fps_custom: true,
    fps: Math.min(60, Math.max(5, Math.round(p.fps))), shutdown: p.shutdown, restart_when_active: false, reroute_audio: false,
  };
}

const ALIGN_X: Record<string, number> = { l: 1, c: 0, r: 2 };
const ALIGN_Y: Record<string, number> = { t: 4, m: 0, b: 8 };

// Where a new scene item goes.
export function transformOf(kind: PieceSource["kind"], canvas: { width: number; height: number }, placement: Placement, base: { width: number; height: number }): Record<string, unknown> {
  if (kind === "overlay") {
    if (Math.round(canvas.width) === base.width && Math.round(canvas.height) === base.height) {
      return { positionX: 0, positionY: 0, alignment: 5, boundsType: "OBS_BOUNDS_NONE", scaleX: 1, scaleY: 1 };
    }
    return { positionX: base.width / 2, positionY: base.height / 2, alignment: 0, boundsType: "OBS_BOUNDS_SCALE_INNER", boundsAlignment: 0, boundsWidth: base.width, boundsHeight: base.height };
  }
  const a: Anchor = placement.anchor;
  const [v, h] = a === "c" ? ["m", "c"] : [a[0], a[1]];
  const x = h === "l" ? EDGE : h === "r" ? base.width - EDGE : base.width / 2;
  const y = v === "t" ? EDGE : v === "b" ? base.height - EDGE : base.height / 2;
  const scale = placement.scale / 100;
  return { positionX: x, positionY: y, alignment: ALIGN_X[h] + ALIGN_Y[v], boundsType: "OBS_BOUNDS_NONE", scaleX: scale, scaleY: scale };
}

async function baseSize(obs: ObsCall): Promise<{ width: number; height: number }> {
  try {
    const v = await obs("GetVideoSettings");
    const w = v.baseWidth;
    const h = v.baseHeight;
    if (typeof w === "number" && w > 0 && typeof h === "number" && h > 0) return { width: w, height: h };
  } catch {
    // taken as the common canvas
  }
  return { width: 1920, height: 1080 };
}

const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null) : []);

async function sceneHolds(obs: ObsCall, scene: string, input: string): Promise<boolean> {
  const items = list((await obs("GetSceneItemList", { sceneName: scene })).sceneItems);
  return items.some((i) => i.sourceName === input);
}

async function place(obs: ObsCall, scene: string, id: unknown, p: PieceSource, base: { width: number; height: number }): Promise<void> {
  if (typeof id !== "number") return;
  await obs("SetSceneItemTransform", { sceneName: scene, sceneItemId: id, sceneItemTransform: transformOf(p.kind, p.canvas, p.placement, base) });
}

const differs = (now: Record<string, unknown>, want: Record<string, unknown>) =>
  ["url", "width", "height", "fps", "fps_custom", "shutdown"].some((k) => now[k] !== want[k]);

// Puts one piece into the given scenes (the first that takes it makes the input).
export async function putPiece(obs: ObsCall, p: PieceSource, scenes: string[]): Promise<PieceResult> {
  const problems: string[] = [];
  const placedIn: string[] = [];
  const problem = (scene: string, e: unknown) =>
    problems.push(`${p.name}: ${scene}: ${codeOf(e) === NOT_FOUND ? obsStrings.sceneGone : reasonOf(e)}`);
  try {
    const base = await baseSize(obs);
    const inputs = list((await obs("GetInputList", { inputKind: "browser_source" })).inputs);
    const wanted = p.inputName ?? inputNameOf(p.label);
    const settings = sourceSettings(p);
    let name: string | null = null;
    const rest = [...scenes];
    if (inputs.some((i) => i.inputName === wanted)) {
      name = wanted;
      const now = (await obs("GetInputSettings", { inputName: name })).inputSettings;
      if (differs(typeof now === "object" && now !== null ? (now as Record<string, unknown>) : {}, settings)) {
        await obs("SetInputSettings", { inputName: name, inputSettings: settings, overlay: true });
      }
    } else {
      while (name === null && rest.length > 0) {
        const scene = rest.shift()!;
        for (let n = 1; n <= 8; n++) {
          const tryName = n === 1 ? wanted : `${cut(wanted, 51)} (${n})`;
          try {
            const made = await obs("CreateInput", { sceneName: scene, inputName: tryName, inputKind: "browser_source", inputSettings: settings, sceneItemEnabled: true });
            name = tryName;
            placedIn.push(scene);
            await place(obs, scene, made.sceneItemId, p, base);
            break;
          } catch (e) {
            if (codeOf(e) === TAKEN && n < 8) continue;
            problem(scene, e);
            break;
          }
        }
      }
      if (name === null) {
        if (problems.length === 0) problems.push(`${p.name}: ${obsStrings.notAdded}`);
        return { inputName: null, placedIn, problems };
      }
    }
    for (const scene of rest) {
      try {
        if (await sceneHolds(obs, scene, name)) {
          placedIn.push(scene);
          continue;
        }
        const made = await obs("CreateSceneItem", { sceneName: scene, sourceName: name, sceneItemEnabled: true });
        placedIn.push(scene);
        await place(obs, scene, made.sceneItemId, p, base);
      } catch (e) {
        problem(scene, e);
      }
    }
    return { inputName: name, placedIn, problems };
  } catch (e) {
    problems.push(`${p.name}: ${reasonOf(e)}`);
    return { inputName: null, placedIn, problems };
  }
}

export type SceneList = { scenes: string[]; program: string | null; preview: string | null };

export async function sceneList(obs: ObsCall): Promise<SceneList> {
  const v = await obs("GetSceneList");
  const str = (s: unknown) => (typeof s === "string" && s !== "" ? s : null);
  return { scenes: list(v.scenes).map((s) => s.sceneName).filter((s): s is string => typeof s === "string"), program: str(v.currentProgramSceneName), preview: str(v.currentPreviewSceneName) };
}

// A theme's scenes: one per role its pieces use, or one named after the theme.
export function themeScenes(theme: string, roles: Role[], labels: Record<Role, string>): Partial<Record<Role, string[]>> {
  const used = [...new Set(roles.filter((r) => r !== "all"))];
  if (used.length === 0) return { all: [sceneNameOf(theme)] };
  return Object.fromEntries(used.map((r) => [r, [sceneNameOf(`${theme} · ${labels[r]}`)]]));
}

// Removes the inputs the app made, then the scenes the item made that are empty, off air and not
// in preview; answers the scenes that stay remembered.
export async function takeOut(obs: ObsCall, inputs: string[], created: string[]): Promise<string[]> {
  for (const name of inputs) {
    if (!name.startsWith(APP_PREFIX)) continue;
    try {
      await obs("RemoveInput", { inputName: name });
    } catch {
      // a missing input is fine
    }
  }
  if (created.length === 0) return [];
  let scenes: SceneList;
  try {
    scenes = await sceneList(obs);
  } catch {
    return created;
  }
  const kept: string[] = [];
  for (const scene of created) {
    if (!scenes.scenes.includes(scene)) continue;
    if (scene === scenes.program || scene === scenes.preview) {
      kept.push(scene);
      continue;
    }
    try {
      const items = list((await obs("GetSceneItemList", { sceneName: scene })).sceneItems);
      if (items.length > 0) {
        kept.push(scene);
        continue;
      }
      await obs("RemoveScene", { sceneName: scene });
    } catch {
      kept.push(scene);
    }
  }
  return kept;
}
