// The registry cleanup page's rules as plain functions: selection, the cleanup-log entries and
// how a deletion's answer changes the list shown.

import type { CleanupLogEntryInput, RegistryDeleteResult, RegistryEntry, RegistryScanResult } from "../../commands/types";

export const REGISTRY_LOG_CATEGORY = "注册表冗余";

/** Every listed entry is ticked: the back end lists only registrations whose program is gone. */
export function preselect(result: RegistryScanResult): Set<string> {
  return new Set(result.entries.map((entry) => entry.path));
}

export function allSelected(result: RegistryScanResult | null, selection: Set<string>): boolean {
  return !!result && result.entries.length > 0 && result.entries.every((entry) => selection.has(entry.path));
}

export function toggle(selection: Set<string>, path: string): Set<string> {
  const next = new Set(selection);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

/** The ticked entries in result order, as the deletion sends them. */
export function tickedEntries(result: RegistryScanResult | null, selection: Set<string>): RegistryEntry[] {
  return result ? result.entries.filter((entry) => selection.has(entry.path)) : [];
}

/** One cleanup-log entry per sent entry; a failed one carries its sentence. */
export function cleanupEntries(sent: RegistryEntry[], answer: RegistryDeleteResult): CleanupLogEntryInput[] {
  return sent.map((entry) => {
    const index = answer.failed_entries.indexOf(entry.path);
    const record: CleanupLogEntryInput = {
      category: REGISTRY_LOG_CATEGORY,
      path: `${entry.path}\\${entry.name}`,
      size: 0,
      success: index < 0,
    };
    if (index >= 0 && answer.errors[index] !== undefined) record.error_message = answer.errors[index];
    return record;
  });
}

/** The paths the answer reports deleted: sent and not failed. */
export function deletedPaths(sent: RegistryEntry[], answer: RegistryDeleteResult): Set<string> {
  const failed = new Set(answer.failed_entries);
  return new Set(sent.map((entry) => entry.path).filter((path) => !failed.has(path)));
}

/**
 * The list shown after a deletion: whatever is shown now (a newer scan may have answered
 * meanwhile) without the entries reported deleted.
 */
export function pruneResult(current: RegistryScanResult | null, deleted: Set<string>): RegistryScanResult | null {
  if (!current) return current;
  const entries = current.entries.filter((entry) => !deleted.has(entry.path));
  return { ...current, entries, total_count: entries.length };
}

export function pruneSelection(selection: Set<string>, deleted: Set<string>): Set<string> {
  return new Set([...selection].filter((path) => !deleted.has(path)));
}
