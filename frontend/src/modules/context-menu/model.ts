// The context-menu cleanup page's rules as plain functions: preselection, what may be ticked,
// the scope groups, the HKLM warning count and how a deletion's answer changes the list shown.

import type {
  CleanupLogEntryInput,
  ContextMenuDeleteRequest,
  ContextMenuDeleteResult,
  ContextMenuEntry,
  ContextMenuScanResult,
} from "../../commands/types";

export const CONTEXT_MENU_LOG_CATEGORY = "右键菜单清理";

export const isInvalid = (entry: ContextMenuEntry) => entry.exe_status === "missing";
export const isUndecided = (entry: ContextMenuEntry) => entry.exe_status === "unknown";

/** The invalid entries that are not protected: a protected entry is never ticked. */
export function preselect(result: ContextMenuScanResult): Set<string> {
  return new Set(result.entries.filter((entry) => isInvalid(entry) && !entry.is_system_protected).map((entry) => entry.id));
}

export function visibleEntries(result: ContextMenuScanResult | null, invalidOnly: boolean): ContextMenuEntry[] {
  if (!result) return [];
  return invalidOnly ? result.entries.filter(isInvalid) : result.entries;
}

export interface ScopeGroup {
  scope: string;
  entries: ContextMenuEntry[];
}

/** Groups in the order of their first entry, entries in their order. */
export function groupByScope(entries: ContextMenuEntry[]): ScopeGroup[] {
  const groups = new Map<string, ContextMenuEntry[]>();
  for (const entry of entries) {
    const group = groups.get(entry.scope);
    if (group) group.push(entry);
    else groups.set(entry.scope, [entry]);
  }
  return [...groups].map(([scope, members]) => ({ scope, entries: members }));
}

export function toggleEntry(selection: Set<string>, entry: ContextMenuEntry): Set<string> {
  if (entry.is_system_protected) return selection;
  const next = new Set(selection);
  if (next.has(entry.id)) next.delete(entry.id);
  else next.add(entry.id);
  return next;
}

export function tickable(visible: ContextMenuEntry[]): ContextMenuEntry[] {
  return visible.filter((entry) => !entry.is_system_protected);
}

export function allTickableSelected(visible: ContextMenuEntry[], selection: Set<string>): boolean {
  const candidates = tickable(visible);
  return candidates.length > 0 && candidates.every((entry) => selection.has(entry.id));
}

/** Select-all over the tickable visible entries; ticks hidden by the filter stay as they are. */
export function toggleAll(visible: ContextMenuEntry[], selection: Set<string>): Set<string> {
  const candidates = tickable(visible);
  const next = new Set(selection);
  if (allTickableSelected(visible, selection)) for (const entry of candidates) next.delete(entry.id);
  else for (const entry of candidates) next.add(entry.id);
  return next;
}

/** Ticked entries that need rights the process is known not to have. */
export function hklmWarningCount(
  result: ContextMenuScanResult | null,
  selection: Set<string>,
  elevated: boolean | null,
): number {
  if (elevated !== false || !result) return 0;
  return result.entries.filter((entry) => selection.has(entry.id) && entry.needs_admin).length;
}

export function deleteRequests(result: ContextMenuScanResult | null, selection: Set<string>): ContextMenuDeleteRequest[] {
  if (!result) return [];
  return result.entries
    .filter((entry) => selection.has(entry.id))
    .map((entry) => ({ id: entry.id, reg_root: entry.reg_root, reg_subpath: entry.reg_subpath }));
}

export function cleanupEntries(sent: ContextMenuDeleteRequest[], answer: ContextMenuDeleteResult): CleanupLogEntryInput[] {
  return sent.map((request) => {
    const detail = answer.details.find((candidate) => candidate.id === request.id);
    const record: CleanupLogEntryInput = {
      category: CONTEXT_MENU_LOG_CATEGORY,
      path: `${request.reg_root}\\${request.reg_subpath}`,
      size: 0,
      success: !answer.details.some((candidate) => candidate.id === request.id && !candidate.success),
    };
    if (detail?.error) record.error_message = detail.error;
    return record;
  });
}

export function failureSentences(answer: ContextMenuDeleteResult): string[] {
  return answer.details.filter((detail) => !detail.success && detail.error).map((detail) => detail.error as string);
}

export function deletedIds(answer: ContextMenuDeleteResult): Set<string> {
  return new Set(answer.details.filter((detail) => detail.success).map((detail) => detail.id));
}

/**
 * The list shown after a deletion: whatever is shown now (a newer scan may have answered
 * meanwhile) without the entries reported deleted, its invalid count recounted.
 */
export function pruneResult(current: ContextMenuScanResult | null, deleted: Set<string>): ContextMenuScanResult | null {
  if (!current) return current;
  const entries = current.entries.filter((entry) => !deleted.has(entry.id));
  return { ...current, entries, invalid_count: entries.filter(isInvalid).length };
}

export function pruneSelection(selection: Set<string>, deleted: Set<string>): Set<string> {
  return new Set([...selection].filter((id) => !deleted.has(id)));
}

/** At most 120 characters of a command, then "…". */
export function shortCommand(command: string): string {
  return [...command].length > 120 ? `${[...command].slice(0, 120).join("")}…` : command;
}
