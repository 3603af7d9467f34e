// Run records: what the runtime keeps of every item between launches, under "hx.runtime.v1".
// Tokens stay with their piece, so a browser source in OBS keeps working after a restart.
import type { PerfChoice } from "./tier";

export const RUNS_KEY = "hx.runtime.v1";
export const ANCHORS = ["tl", "tc", "tr", "ml", "c", "mr", "bl", "bc", "br"] as const;
export type Anchor = (typeof ANCHORS)[number];
export const ROLES = ["all", "starting", "brb", "ending", "gameplay", "chatting"] as const;
export type Role = (typeof ROLES)[number];
export const ROLE_LABELS: Record<Role, string> = {
  all: "Every scene", starting: "Starting soon", brb: "Be right back", ending: "Ending", gameplay: "Gameplay", chatting: "Just chatting",
};

export type Placement = { anchor: Anchor; scale: number };
export type PieceRun = {
  token: string;
  values: Record<string, unknown>;
  images: Record<string, string>;
  placement: Placement;
  inputName: string | null;
};
export type ItemKind = "overlay" | "widget" | "theme";
export type Run = {
  itemId: string;
  name: string;
  kind: ItemKind;
  running: boolean;
  pieces: Record<string, PieceRun>;
  scenes: string[];
  roleScenes: Partial<Record<Role, string[]>>;
  createdScenes: string[];
  perf?: PerfChoice;
  widgetStyles?: Record<string, string>;
  // When the item was last started (kept so its timers carry on after a restart).
  since?: number;
};

// 24 bytes of the secure random source in base64url without padding: 32 characters.
export function newToken(fill: (bytes: Uint8Array<ArrayBuffer>) => void = (b) => void crypto.getRandomValues(b)): string {
  const bytes = new Uint8Array(24);
  fill(bytes);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export const scaleOf = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? Math.min(400, Math.max(10, Math.round(v))) : 100);

export function placementOf(v: unknown, fallback: Anchor = "c"): Placement {
  const p = (typeof v === "object" && v !== null ? v : {}) as { anchor?: unknown; scale?: unknown };
  return { anchor: ANCHORS.includes(p.anchor as Anchor) ? (p.anchor as Anchor) : fallback, scale: scaleOf(p.scale) };
}

const obj = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);
const TOKEN_RE = /^[A-Za-z0-9_-]{22,64}$/;

function pieceOf(v: unknown): PieceRun | null {
  const p = obj(v);
  if (typeof p.token !== "string" || !TOKEN_RE.test(p.token)) return null;
  const images: Record<string, string> = {};
  for (const [k, f] of Object.entries(obj(p.images))) if (typeof f === "string") images[k] = f;
  return { token: p.token, values: obj(p.values), images, placement: placementOf(p.placement), inputName: typeof p.inputName === "string" ? p.inputName : null };
}

function runOf(id: string, v: unknown): Run | null {
  const r = obj(v);
  const kind = r.kind === "widget" || r.kind === "theme" ? r.kind : "overlay";
  const pieces: Record<string, PieceRun> = {};
  for (const [k, p] of Object.entries(obj(r.pieces))) {
    const piece = pieceOf(p);
    if (piece) pieces[k] = piece;
  }
  const roleScenes: Run["roleScenes"] = {};
  for (const [role, list] of Object.entries(obj(r.roleScenes))) if (ROLES.includes(role as Role)) roleScenes[role as Role] = strings(list);
  const run: Run = {
    itemId: id, name: typeof r.name === "string" ? r.name : "", kind, running: r.running === true, pieces,
    scenes: strings(r.scenes), roleScenes, createdScenes: strings(r.createdScenes),
  };
  if (["auto", "quality", "balanced", "saver"].includes(r.perf as string)) run.perf = r.perf as PerfChoice;
  const styles = obj(r.widgetStyles);
  if (Object.keys(styles).length > 0) run.widgetStyles = Object.fromEntries(Object.entries(styles).filter(([, s]) => typeof s === "string")) as Record<string, string>;
  if (typeof r.since === "number" && r.since > 0) run.since = r.since;
  return run;
}

export function loadRuns(storage: Pick<Storage, "getItem">): Record<string, Run> {
  const out: Record<string, Run> = {};
  try {
    const v = obj(JSON.parse(storage.getItem(RUNS_KEY) ?? "null"));
    if (v.version !== 1) return out;
    for (const [id, r] of Object.entries(obj(obj(v.state).runs))) {
      const run = runOf(id, r);
      if (run) out[id] = run;
    }
  } catch {
    // an unreadable record starts empty
  }
  return out;
}

export function saveRuns(storage: Pick<Storage, "setItem">, runs: Record<string, Run>): void {
  try {
    storage.setItem(RUNS_KEY, JSON.stringify({ state: { runs }, version: 1 }));
  } catch {
    // a full storage keeps the runs for this launch only
  }
}
