// The PC's tier, which picks the performance level of overlays set to "auto", and the levels
// themselves as the overlay page takes them.
import { PERF_LEVELS, type Perf, type PerfLevel } from "../pages/overlay-host/checks";

export const TIER_KEY = "hx.pcTier";
export const TIER_MAX_AGE_MS = 7 * 24 * 3600 * 1000;
export type Tier = "low" | "mid" | "high";
export type PerfChoice = "auto" | PerfLevel;

export type Profile = { physicalCores?: number | null; logicalCores?: number | null; memoryBytes?: number | null; gpus?: { dedicatedBytes?: number | null }[] };

const GIB = 1024 ** 3;

export function tierOf(p: Profile): Tier {
  const logical = p.logicalCores ?? 0;
  const physical = p.physicalCores ?? Math.ceil(logical / 2);
  const cpu = physical >= 8 || logical >= 16 ? 3 : physical >= 6 || logical >= 12 ? 2 : physical >= 4 || logical >= 8 ? 1 : 0;
  const mem = (p.memoryBytes ?? 0) / GIB;
  const memory = mem >= 15 ? 2 : mem >= 7 ? 1 : 0;
  const vram = Math.max(0, ...(p.gpus ?? []).map((g) => g.dedicatedBytes ?? 0)) / GIB;
  const gpu = vram < 1 ? 0 : vram >= 5.5 ? 3 : vram >= 3.5 ? 2 : vram >= 1.5 ? 1 : 0;
  const sum = cpu + memory + gpu;
  return sum <= 2 ? "low" : sum >= 7 ? "high" : "mid";
}

// The stored tier, or null when there is none or it is older than a week.
export function storedTier(storage: Pick<Storage, "getItem">, now: number): Tier | null {
  try {
    const v = JSON.parse(storage.getItem(TIER_KEY) ?? "null") as { state?: { tier?: unknown; checkedAt?: unknown } } | null;
    const tier = v?.state?.tier;
    const at = v?.state?.checkedAt;
    if ((tier !== "low" && tier !== "mid" && tier !== "high") || typeof at !== "number" || now - at > TIER_MAX_AGE_MS) return null;
    return tier;
  } catch {
    return null;
  }
}

export function storeTier(storage: Pick<Storage, "setItem">, tier: Tier, now: number): void {
  try {
    storage.setItem(TIER_KEY, JSON.stringify({ state: { tier, checkedAt: now }, version: 1 }));
  } catch {
    // kept for this run only
  }
}

export function levelOf(choice: PerfChoice | undefined, tier: Tier | null): PerfLevel {
  if (choice === "quality" || choice === "balanced" || choice === "saver") return choice;
  return tier === "low" ? "saver" : tier === "high" ? "quality" : "balanced";
}

export const perfOf = (level: PerfLevel): Perf => PERF_LEVELS[level];
// Whether a browser source at this level sleeps while hidden.
export const sleepsHidden = (level: PerfLevel): boolean => level !== "quality";
