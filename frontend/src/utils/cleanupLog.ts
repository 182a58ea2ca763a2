import { invokeCommand } from "../commands/invoke";
import type { CleanupLogEntryInput } from "../commands/types";
import { readStorage } from "./storage";

const DEFAULT_RETENTION = 10;

/** How many cleanup-log session files the back end keeps, 1..100. */
export function getCleanupLogRetention(): number {
  try {
    const raw = readStorage("kelvoria-settings");
    if (raw === null) return DEFAULT_RETENTION;
    const parsed: unknown = JSON.parse(raw);
    const value = Number((parsed as { cleanupLogRetention?: unknown } | null)?.cleanupLogRetention);
    if (!value || Number.isNaN(value)) return DEFAULT_RETENTION;
    return Math.min(100, Math.max(1, Math.floor(value)));
  } catch {
    return DEFAULT_RETENTION;
  }
}

/** Writes one cleanup session to the back end's log; callers ignore the answer. */
export function recordCleanupAction(entries: CleanupLogEntryInput[]): Promise<string> {
  return invokeCommand<string>("record_cleanup_action", {
    entries,
    maxLogFiles: getCleanupLogRetention(),
  });
}
