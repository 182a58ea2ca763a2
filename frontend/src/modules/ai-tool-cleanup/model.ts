// The AI tool cleanup page's rules over the scan result and the selection, and the guard that
// keeps a late file-list answer out of a dialog that has moved on.

import type { AiToolCacheEntry, AiToolCacheGroup, AiToolCacheScan } from "../../commands/types";

export type { AiToolCacheEntry, AiToolCacheGroup, AiToolCacheScan };

export type TriState = "none" | "some" | "all";

export function allEntryPaths(result: AiToolCacheScan | null): string[] {
  return result ? result.groups.flatMap((group) => group.entries.map((entry) => entry.path)) : [];
}

export function groupCheckState(group: AiToolCacheGroup, selection: Set<string>): TriState {
  const ticked = group.entries.filter((entry) => selection.has(entry.path)).length;
  if (ticked === 0) return "none";
  return ticked === group.entries.length ? "all" : "some";
}

/** Selects the rest of the group, or clears it when every entry was selected. */
export function toggleGroup(selection: Set<string>, group: AiToolCacheGroup): Set<string> {
  const next = new Set(selection);
  const all = groupCheckState(group, selection) === "all";
  for (const entry of group.entries) {
    if (all) next.delete(entry.path);
    else next.add(entry.path);
  }
  return next;
}

export function toggleEntry(selection: Set<string>, path: string): Set<string> {
  const next = new Set(selection);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

export function everythingSelected(result: AiToolCacheScan | null, selection: Set<string>): boolean {
  const paths = allEntryPaths(result);
  return paths.length > 0 && paths.every((path) => selection.has(path));
}

export function toggleAll(result: AiToolCacheScan | null, selection: Set<string>): Set<string> {
  return everythingSelected(result, selection) ? new Set() : new Set(allEntryPaths(result));
}

export function selectedSize(result: AiToolCacheScan | null, selection: Set<string>): number {
  if (!result) return 0;
  let size = 0;
  for (const group of result.groups) for (const entry of group.entries) if (selection.has(entry.path)) size += entry.size;
  return size;
}

/**
 * Numbers each request so that only the latest one's answer is taken: an answer that arrives
 * after the dialog closed or moved to another folder belongs to an earlier number.
 */
export function createRequestGuard() {
  let current = 0;
  return {
    begin: () => ++current,
    cancel: () => void ++current,
    isCurrent: (ticket: number) => ticket === current,
  };
}
