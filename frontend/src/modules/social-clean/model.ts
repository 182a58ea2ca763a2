// The social cleanup page's rules as plain functions over the scan result and the selection:
// what is ticked after a scan, what may be ticked, and how a deletion shrinks the result.

import type {
  CleanupLogEntryInput,
  DeleteResult,
  SocialCategorySummary,
  SocialFileItem,
  SocialRiskLevel,
  SocialScanResult,
} from "../../commands/types";

export type { SocialCategorySummary, SocialFileItem, SocialRiskLevel, SocialScanResult };

export const CHAT_DATABASE_ID = "chatdatabase";
export const CLEANUP_LOG_CATEGORY = "社交软件清理";
/** Rows a category card shows; the rest live in the file-list dialog. */
export const CARD_ROW_LIMIT = 20;

const KNOWN_APPS: Record<string, string> = {
  微信: "wechat",
  wechat: "wechat",
  钉钉: "dingtalk",
  dingtalk: "dingtalk",
  企业微信: "wxwork",
  wxwork: "wxwork",
  飞书: "feishu",
  feishu: "feishu",
  qq: "qq",
  ntqq: "ntqq",
  telegram: "telegram",
  line: "line",
  whatsapp: "whatsapp",
};

/** The app's translation key ("wechat", …) or its trimmed name when it is not a known app. */
export function normalizeSocialAppKey(appName: string): string {
  const trimmed = appName.trim();
  if (trimmed === "") return appName;
  return KNOWN_APPS[trimmed.toLowerCase()] ?? trimmed;
}

export function isKnownSocialAppKey(key: string): boolean {
  return Object.values(KNOWN_APPS).includes(key);
}

export function isPreselectedSocialFile(file: SocialFileItem): boolean {
  return file.deletable && (file.risk_level === "low" || file.risk_level === "none");
}

export function preselectedPaths(result: SocialScanResult): Set<string> {
  const paths = new Set<string>();
  for (const category of result.categories)
    for (const file of category.files) if (isPreselectedSocialFile(file)) paths.add(file.path);
  return paths;
}

export function deletableFiles(files: SocialFileItem[]): SocialFileItem[] {
  return files.filter((file) => file.deletable);
}

/** Flips one file, only when it may be deleted. */
export function toggleSocialFile(selection: Set<string>, file: SocialFileItem): Set<string> {
  if (!file.deletable) return selection;
  const next = new Set(selection);
  if (next.has(file.path)) next.delete(file.path);
  else next.add(file.path);
  return next;
}

export type TriState = "none" | "some" | "all";

export function categoryCheckState(category: SocialCategorySummary, selection: Set<string>): TriState {
  const files = deletableFiles(category.files);
  const ticked = files.filter((file) => selection.has(file.path)).length;
  if (ticked === 0) return "none";
  return ticked === files.length ? "all" : "some";
}

/** Selects every deletable file of the category, or clears them when all were selected. */
export function toggleSocialCategory(selection: Set<string>, category: SocialCategorySummary): Set<string> {
  if (category.id === CHAT_DATABASE_ID || category.files.length === 0) return selection;
  return toggleFileGroup(selection, deletableFiles(category.files));
}

/** Adds the files, or removes exactly them when every one is selected already. */
export function toggleFileGroup(selection: Set<string>, files: SocialFileItem[]): Set<string> {
  const next = new Set(selection);
  const all = files.length > 0 && files.every((file) => next.has(file.path));
  for (const file of files) {
    if (all) next.delete(file.path);
    else next.add(file.path);
  }
  return next;
}

export function allDeletableSelected(result: SocialScanResult, selection: Set<string>): boolean {
  return selection.size === result.deletable_files;
}

/** The toolbar's select-all: clears when every deletable file is selected, else selects them all. */
export function toggleSelectAll(result: SocialScanResult, selection: Set<string>): Set<string> {
  if (allDeletableSelected(result, selection)) return new Set();
  const next = new Set<string>();
  for (const category of result.categories) for (const file of deletableFiles(category.files)) next.add(file.path);
  return next;
}

export function fileMap(result: SocialScanResult | null): Map<string, SocialFileItem> {
  const map = new Map<string, SocialFileItem>();
  if (!result) return map;
  for (const category of result.categories) for (const file of category.files) map.set(file.path, file);
  return map;
}

/** The selected paths that are still in the result. */
export function selectedInResult(selection: Set<string>, files: Map<string, SocialFileItem>): string[] {
  return [...selection].filter((path) => files.has(path));
}

export function cleanupLogEntries(
  pending: string[],
  files: Map<string, SocialFileItem>,
  answer: DeleteResult,
): CleanupLogEntryInput[] {
  const failures = new Map(answer.failed_files.map((failure) => [failure.path, failure.reason]));
  return pending.map((path) => {
    const reason = failures.get(path);
    const entry: CleanupLogEntryInput = {
      category: CLEANUP_LOG_CATEGORY,
      path,
      size: files.get(path)?.size ?? 0,
      success: reason === undefined,
    };
    if (reason !== undefined) entry.error_message = reason;
    return entry;
  });
}

/** The paths surely deleted, or null when the counts leave that unclear (or a restart is pending). */
export function deletedPathsIfComplete(pending: string[], answer: DeleteResult): Set<string> | null {
  if (answer.reboot_pending_count !== 0) return null;
  if (answer.success_count + answer.failed_count + answer.reboot_pending_count !== pending.length) return null;
  const failed = new Set(answer.failed_files.map((failure) => failure.path));
  return new Set(pending.filter((path) => !failed.has(path)));
}

/** The result without the deleted files, its counts lowered to match. */
export function removeDeletedSocialFiles(result: SocialScanResult, deleted: Set<string>): SocialScanResult {
  const categories = result.categories.map((category) => {
    const removed = category.files.filter((file) => deleted.has(file.path));
    if (removed.length === 0) return category;
    const size = removed.reduce((sum, file) => sum + file.size, 0);
    const removedDeletable = removed.filter((file) => file.deletable);
    const deletableSize = removedDeletable.reduce((sum, file) => sum + file.size, 0);
    return {
      ...category,
      files: category.files.filter((file) => !deleted.has(file.path)),
      file_count: Math.max(0, category.file_count - removed.length),
      total_size: Math.max(0, category.total_size - size),
      deletable_count: Math.max(0, category.deletable_count - removedDeletable.length),
      deletable_size: Math.max(0, category.deletable_size - deletableSize),
    };
  });
  return {
    ...result,
    categories,
    total_files: categories.reduce((sum, c) => sum + c.file_count, 0),
    total_size: categories.reduce((sum, c) => sum + c.total_size, 0),
    deletable_files: categories.reduce((sum, c) => sum + c.deletable_count, 0),
    deletable_size: categories.reduce((sum, c) => sum + c.deletable_size, 0),
  };
}

/** "<1 ms", "{n} ms" below a second, else seconds with one decimal. */
export function formatShortDuration(ms: number): string {
  if (ms <= 0) return "<1 ms";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

/** The last segment of a Windows or POSIX path. */
export function lastSegment(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

/** App chips of the file-list dialog: one per app key with its count, most files first. */
export function appCounts(files: SocialFileItem[]): { key: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const file of files) {
    const key = normalizeSocialAppKey(file.app_name);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts.entries()].map(([key, count]) => ({ key, count })).sort((a, b) => b.count - a.count);
}

export function filterByApps(files: SocialFileItem[], apps: Set<string>): SocialFileItem[] {
  if (apps.size === 0) return files;
  return files.filter((file) => apps.has(normalizeSocialAppKey(file.app_name)));
}

/** The categories that hold any of the paths, in result order. */
export function categoriesHolding(result: SocialScanResult | null, paths: string[]): SocialCategorySummary[] {
  if (!result) return [];
  const wanted = new Set(paths);
  return result.categories.filter((category) => category.files.some((file) => wanted.has(file.path)));
}
