// The leftovers page's pure parts: labels, selection rules and how the result
// shrinks after each deletion road and after whitelisting.

import type {
  CleanupLogEntryInput,
  LeftoverDeleteResult,
  LeftoverItem,
  LeftoverScanResult,
  LeftoverWhitelistEntry,
  PermanentDeleteDetail,
  PermanentDeleteResult,
} from "../../commands/types";
import { deleteFailureCause, describeLeftoverSafety, type Elevation } from "../../utils/deleteResult";
import { formatTimestamp } from "../../utils/format";

/** The cleanup log's category for this page. */
export const CLEANUP_CATEGORY = "残留&缓存";

const GIB = 1024 * 1024 * 1024;
const MIB = 1024 * 1024;

export type BadgeTone = "danger" | "warning" | "brand" | "neutral" | "info" | "success";

const categories: Record<string, { key: string; tone: BadgeTone }> = {
  HighConfidenceLeftover: { key: "leftovers.category.high_confidence", tone: "danger" },
  Suspicious: { key: "leftovers.category.suspicious", tone: "warning" },
  LikelyAppData: { key: "leftovers.category.likely_app_data", tone: "brand" },
  SystemShared: { key: "leftovers.category.system_shared", tone: "neutral" },
  UpdaterCache: { key: "leftovers.category.updater_cache", tone: "info" },
  CacheDir: { key: "leftovers.category.cache_dir", tone: "success" },
};

const sources: Record<string, string> = {
  LocalAppData: "leftovers.source.local",
  RoamingAppData: "leftovers.source.roaming",
  LocalLowAppData: "leftovers.source.local_low",
  ProgramData: "leftovers.source.program_data",
  VirtualDiskFile: "leftovers.source.virtual_disk",
};

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The category's label (an unknown value shown unchanged) and badge tone. */
export function categoryBadge(category: string, t: Translate): { label: string; tone: BadgeTone } {
  const known = Object.hasOwn(categories, category) ? categories[category] : null;
  return known ? { label: t(known.key), tone: known.tone } : { label: category, tone: "neutral" };
}

export function sourceLabel(source: string, t: Translate): string {
  return Object.hasOwn(sources, source) ? t(sources[source]) : source;
}

/** Colours change above 100 MiB and above 1 GiB, not at them. */
export function sizeTone(size: number): "danger" | "warning" | "plain" {
  if (size > GIB) return "danger";
  if (size > 100 * MIB) return "warning";
  return "plain";
}

export const percent = (fraction: number) => Math.round(fraction * 100);

/** Equal after "/" becomes "\", trailing "\" go and names are compared by `nameKey`. */
export function sameLeftoverPath(a: string, b: string): boolean {
  const norm = (path: string) => nameKey(path.replaceAll("/", "\\").replace(/\\+$/, ""));
  return norm(a) === norm(b);
}

/**
 * Names as the file system and the back end compare them: each UTF-16 unit upper-cased one to
 * one. Full case mapping would take the Kelvin sign for "k" or "ß" for "SS", and so two folders
 * the back end keeps apart for one.
 */
export function nameKey(text: string): string {
  let key = "";
  for (let index = 0; index < text.length; index += 1) {
    const unit = text[index];
    const upper = unit.toUpperCase();
    // No change of length, and no letter outside ASCII becomes an ASCII one ("ı", "ſ").
    key += upper.length === 1 && (unit < "\u0080" || upper >= "\u0080") ? upper : unit;
  }
  return key;
}

/** The text after the last "\" or "/", or the whole path. */
export function lastSegment(path: string): string {
  const cut = Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/"));
  return cut >= 0 ? path.slice(cut + 1) : path;
}

export interface CategoryCounts {
  updater: number;
  cache: number;
  high: number;
  suspicious: number;
}

export function categoryCounts(items: LeftoverItem[]): CategoryCounts {
  const counts: CategoryCounts = { updater: 0, cache: 0, high: 0, suspicious: 0 };
  for (const item of items) {
    if (item.detection_category === "UpdaterCache") counts.updater += 1;
    else if (item.detection_category === "CacheDir") counts.cache += 1;
    else if (item.detection_category === "HighConfidenceLeftover") counts.high += 1;
    else if (item.detection_category === "Suspicious") counts.suspicious += 1;
  }
  return counts;
}

export function selectedSize(items: LeftoverItem[], selection: ReadonlySet<string>): number {
  return items.reduce((sum, item) => (selection.has(item.path) ? sum + item.size : sum), 0);
}

export function toggleItem(selection: ReadonlySet<string>, path: string): Set<string> {
  const next = new Set(selection);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  return next;
}

export function everySelected(items: LeftoverItem[], selection: ReadonlySet<string>): boolean {
  return items.length > 0 && items.every((item) => selection.has(item.path));
}

/** Every item, or none when every item is already selected. */
export function toggleAll(items: LeftoverItem[], selection: ReadonlySet<string>): Set<string> {
  return everySelected(items, selection) ? new Set() : new Set(items.map((item) => item.path));
}

/** Exactly the "Suspicious" items; high-confidence ones are left out. */
export function suspiciousSelection(items: LeftoverItem[]): Set<string> {
  return new Set(items.filter((item) => item.detection_category === "Suspicious").map((item) => item.path));
}

/** The result without the items the predicate names; `total_size` is the sum of the rest. */
export function withoutItems(result: LeftoverScanResult, gone: (item: LeftoverItem) => boolean): LeftoverScanResult {
  const leftovers = result.leftovers.filter((item) => !gone(item));
  if (leftovers.length === result.leftovers.length) return result;
  return { ...result, leftovers, total_size: leftovers.reduce((sum, item) => sum + item.size, 0) };
}

/** After "删除选中": items that were not selected, failed or were skipped stay; so do the failed selections. */
export function afterFolderDeletion(
  result: LeftoverScanResult,
  sent: string[],
  answer: LeftoverDeleteResult,
): { result: LeftoverScanResult; selection: Set<string> } {
  const failed = new Set([...answer.failed_paths, ...answer.skipped_executables]);
  const deleted = new Set(sent.filter((path) => !failed.has(path)));
  return {
    result: withoutItems(result, (item) => deleted.has(item.path)),
    selection: new Set(sent.filter((path) => failed.has(path))),
  };
}

/** The paths whose permanent deletion succeeded. */
export function succeededPaths(answer: PermanentDeleteResult): Set<string> {
  return new Set(answer.details.filter((detail) => detail.success).map((detail) => detail.path));
}

export function withoutPaths(selection: ReadonlySet<string>, gone: ReadonlySet<string>): Set<string> {
  return new Set([...selection].filter((path) => !gone.has(path)));
}

/** One log entry per sent path; the error is the text at the path's place in `failed_paths`. */
export function cleanupLogEntries(
  sent: string[],
  items: LeftoverItem[],
  answer: LeftoverDeleteResult,
): CleanupLogEntryInput[] {
  return sent.map((path) => {
    const index = answer.failed_paths.indexOf(path);
    const entry: CleanupLogEntryInput = {
      category: CLEANUP_CATEGORY,
      path,
      size: items.find((item) => item.path === path)?.size ?? 0,
      success: index < 0,
    };
    if (index >= 0 && answer.errors[index] !== undefined) entry.error_message = answer.errors[index];
    return entry;
  });
}

export interface ErrorBox {
  summary: string;
  details: string[];
  /** Aligned with `details`; a detail without a path has none. */
  paths: (string | null)[];
}

export function deletionErrorBox(answer: LeftoverDeleteResult, t: Translate): ErrorBox | null {
  if (answer.errors.length === 0) return null;
  const skipped = answer.skipped_executables.length
    ? t("leftoversExtra.skippedExecutables", { count: answer.skipped_executables.length })
    : "";
  return {
    summary: t("leftoversExtra.deleteErrorSummary", { count: answer.errors.length, skipped }),
    details: answer.errors,
    paths: answer.errors.map((_, index) => answer.failed_paths[index] ?? null),
  };
}

export interface ToastSpec {
  type: "success" | "warning";
  title: string;
  description?: string;
  duration?: number;
}

export function folderDeletionToast(answer: LeftoverDeleteResult, t: Translate, size: (bytes: number) => string): ToastSpec {
  if (answer.deleted_count === 0) {
    const description = answer.skipped_executables.length
      ? t("leftoversExtra.nothingDeletedSkipped", { count: answer.skipped_executables.length })
      : t("leftoversExtra.nothingDeletedFailed", { count: answer.failed_paths.length });
    return { type: "warning", title: t("leftoversExtra.nothingDeleted"), description, duration: 7000 };
  }
  const title = t("leftoversExtra.deleteSuccess", { count: answer.deleted_count, size: size(answer.deleted_size) });
  // Some folders were left behind: not a plain success.
  const leftBehind = deletionErrorBox(answer, t);
  if (leftBehind || answer.skipped_executables.length > 0 || answer.failed_paths.length > 0) {
    const description =
      leftBehind?.summary ??
      (answer.skipped_executables.length > 0
        ? t("leftoversExtra.nothingDeletedSkipped", { count: answer.skipped_executables.length })
        : t("leftoversExtra.nothingDeletedFailed", { count: answer.failed_paths.length }));
    return { type: "warning", title, description, duration: 7000 };
  }
  return { type: "success", title };
}

/** Why one folder of the permanent road was not deleted, in the user's words. */
export function leftoverFailureText(detail: PermanentDeleteDetail, t: Translate, elevated: Elevation = null): string {
  const reason = detail.failure_reason;
  return deleteFailureCause(reason || describeLeftoverSafety(detail.safety_check), t, elevated);
}

export function manualReviewDetails(answer: PermanentDeleteResult): PermanentDeleteDetail[] {
  return answer.details.filter((detail) => detail.needs_manual_review);
}

/** Details neither deleted, nor for review, nor waiting for a restart. */
export function failedDetails(answer: PermanentDeleteResult): PermanentDeleteDetail[] {
  return answer.details.filter((detail) => !detail.success && !detail.needs_manual_review && !detail.marked_for_reboot);
}

/** The entry list after an add: an entry of the same path (as names compare) is replaced, the new one goes last. */
export function withWhitelistEntry(entries: LeftoverWhitelistEntry[], entry: LeftoverWhitelistEntry): LeftoverWhitelistEntry[] {
  return [...entries.filter((old) => !sameLeftoverPath(old.path, entry.path)), entry];
}

/** True when an add answered an entry the list already held: the folder was whitelisted before. */
export function isListedEntry(entries: LeftoverWhitelistEntry[], entry: LeftoverWhitelistEntry): boolean {
  return entries.some((old) => old.addedAt === entry.addedAt && sameLeftoverPath(old.path, entry.path));
}

/** `addedAt` as the lists show a date and time, or the raw text when it is not a date. */
export function formatAddedAt(text: string): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return formatTimestamp(time / 1000);
}
