// What the Plugins page shows of a plugin, worked out without drawing: the tile's letter and
// colour, the search match, the summary counts and which permissions start ticked.
import type { PermissionRow, PluginInfo } from "./store";

export const TILE_COLOURS = 5;

// The name's characters folded as h = 31 × h + code point, kept to 32 bits, pick a colour pair.
export function tileIndex(name: string): number {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + (ch.codePointAt(0) ?? 0)) >>> 0;
  return h % TILE_COLOURS;
}

export function tileLetter(name: string): string {
  const first = [...name][0];
  return first === undefined ? "?" : first.toUpperCase();
}

export function matchesSearch(p: PluginInfo, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return [p.name, p.description ?? "", p.author ?? "", p.source?.publisher ?? "", p.id].join(" ").toLowerCase().includes(q);
}

export function summaryCounts(plugins: readonly PluginInfo[]) {
  return {
    installed: plugins.length,
    running: plugins.filter((p) => p.status === "running").length,
    look: plugins.filter((p) => p.status === "error" || p.status === "needsApproval").length,
  };
}

// A box starts ticked when the permission is granted, or when it is neither sensitive nor optional.
export const startsTicked = (row: PermissionRow): boolean => row.granted || (!row.sensitive && !row.optional);

export const ungranted = (p: PluginInfo): PermissionRow[] => p.permissions.filter((r) => !r.granted);

// A failure's own sentence, else the action's fallback.
export const failureText = (error: unknown, fallback: string): string =>
  typeof error === "string" && error.trim() !== "" ? error : fallback;
