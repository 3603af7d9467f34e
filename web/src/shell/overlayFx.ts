// The plugins' overlay effects ("overlay.fx" app calls) over the overlay runtime's running runs:
// pressing a button setting, the drawing budget, a widget of the library for a moment, and the
// one-off effects (confetti, rain, lower third, drawings, canvas frames) sent to the running
// overlays through `overlay_fx`. Each overlay page checks an effect again before it shows it.
import type { PerfChoice } from "../runtime/tier";
import type { LoadedItem } from "../runtime/items";
import type { Run } from "../runtime/runs";
import { text, type AppCalls, type CallArgs, type AppCall } from "./appCalls";

export const NO_OVERLAY_RUNNING = "No overlay is running: press Use on one first (Overlays or Widgets).";
export const NOTHING_TO_SHOW = "That item has nothing to show.";
export const noButton = (button: string) => `No running overlay has a button setting called "${button}".`;
export const noWidget = (widget: string) => `No widget called "${widget}" in your library (use it once, then plugins can show it).`;
export const unknownEffect = (kind: string) => `Unknown effect "${kind}".`;

const PERF_MODES: readonly string[] = ["auto", "quality", "balanced", "saver"];

// What the effects need of the runtime.
export type FxRuntime = {
  running: () => string[];
  run: (id: string) => Run | null;
  item: (id: string) => LoadedItem | null;
  update: (id: string, key: string, change: { values: Record<string, unknown> }) => Promise<void>;
  setPerformance: (id: string, choice: PerfChoice) => Promise<void>;
};
export type FxDeps = {
  runtime: FxRuntime;
  overlayFx: (tokens: string[], payload: unknown) => Promise<unknown>;
  now: () => number;
};

const obj = (v: unknown): Record<string, unknown> | null => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export function registerOverlayFx(calls: Pick<AppCalls, "register">, deps: FxDeps): void {
  const rt = deps.runtime;
  const runs = () => rt.running().map((id) => ({ id, run: rt.run(id), item: rt.item(id) })).filter((r) => r.run?.running === true);

  // Every piece of every running run that isn't a widget; when all are widgets, the one widget
  // with the largest canvas.
  const targets = (): string[] => {
    const overlays: string[] = [];
    let best: { token: string; area: number } | null = null;
    for (const { run, item } of runs()) {
      for (const [key, piece] of Object.entries(run!.pieces)) {
        const loaded = item?.pieces.find((p) => p.key === key);
        if (loaded === undefined || loaded.kind !== "widget") {
          overlays.push(piece.token);
          continue;
        }
        const area = loaded.doc.canvas.width * loaded.doc.canvas.height;
        if (best === null || area > best.area) best = { token: piece.token, area };
      }
    }
    return overlays.length > 0 ? overlays : best !== null ? [best.token] : [];
  };
  const send = async (payload: unknown) => {
    const tokens = targets();
    if (tokens.length === 0) throw new Error(NO_OVERLAY_RUNNING);
    return deps.overlayFx(tokens, payload);
  };

  const press = async (args: CallArgs) => {
    const button = text(args.button, 40);
    const now = deps.now();
    let pressed = 0;
    for (const { id, run, item } of runs()) {
      for (const piece of item?.pieces ?? []) {
        if (run!.pieces[piece.key] === undefined) continue;
        if (!piece.doc.vars.some((v) => v.type === "button" && v.key === button)) continue;
        await rt.update(id, piece.key, { values: { [button]: now } });
        pressed++;
      }
    }
    if (pressed === 0) throw new Error(noButton(button));
    return pressed;
  };
  const performance = async (args: CallArgs) => {
    const mode = text(args.mode, 10);
    const choice = (PERF_MODES.includes(mode) ? mode : "auto") as PerfChoice;
    const all = runs();
    for (const { id } of all) await rt.setPerformance(id, choice);
    return all.length;
  };
  const spawn = async (args: CallArgs) => {
    const given = text(args.widget, 120);
    const wanted = given.trim().toLowerCase();
    const found = runs().find(({ id, run }) => run!.name.trim().toLowerCase() === wanted || id === wanted || id === given.trim());
    if (found === undefined) throw new Error(noWidget(given));
    const piece = found.item?.pieces[0];
    if (piece === undefined) throw new Error(NOTHING_TO_SHOW);
    const vars = obj(args.vars);
    const values = { ...(found.run!.pieces[piece.key]?.values ?? {}), ...(vars ?? {}) };
    const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
    return send({ kind: "spawn", doc: piece.doc, values, seconds: num(args.seconds, 8), x: num(args.x, 0.5), y: num(args.y, 0.5), scale: num(args.scale, 1) });
  };

  calls.register("overlay.fx", (args: CallArgs, call: AppCall) => {
    const kind = text(args.kind, 20);
    switch (kind) {
      case "press": return press(args);
      case "performance": return performance(args);
      case "spawn": return spawn(args);
      case "confetti":
      case "rain":
      case "lower_third": return send(args);
      case "draw":
      case "clear_draw":
      case "canvas": return send({ ...args, plugin: call.plugin });
      default: throw new Error(unknownEffect(kind));
    }
  });
}
