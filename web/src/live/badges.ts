// The one badge table of a page: viewer key → the marks plugins put on that viewer, one per
// plugin, gathered from their "decor" surfaces. Every chat list of the page reads it; it is made
// again only when the list of "decor" trees changes, not with every other surface.
import { usePluginSurfaces } from "../shell/pluginSurfaces";
import { gatherDecorations, type AuthorDecoration } from "./chatView";

type Entry = { plugin: string; target: string; tree: unknown };
export type BadgeTable = Map<string, AuthorDecoration[]>;

let lastTrees: unknown[] = [];
let lastTable: BadgeTable = new Map();

// The table of these surfaces; the same table while their "decor" trees are the same objects.
export function badgeTable(entries: readonly Entry[]): BadgeTable {
  const decor = entries.filter((e) => e.target === "decor" && e.tree !== null && e.tree !== undefined);
  const trees = decor.map((e) => e.tree);
  if (trees.length === lastTrees.length && trees.every((t, i) => t === lastTrees[i])) return lastTable;
  lastTrees = trees;
  lastTable = gatherDecorations(decor);
  return lastTable;
}

export function useBadges(): BadgeTable {
  return badgeTable(usePluginSurfaces());
}
