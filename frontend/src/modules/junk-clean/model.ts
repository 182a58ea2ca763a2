// The junk cleaner's records and the pure rules of its page: preselection,
// whole categories, counts and sizes, paging and the delete progress.

import type { CleanupLogEntryInput, EnhancedDeleteResult, FileDeleteResult } from "../../commands/types";

export interface JunkFile {
  path: string;
  name: string;
  size: number;
  original_path: string | null;
  modified_time?: number;
  is_dir: boolean;
  category: string;
}

export interface JunkCategory {
  category: string;
  display_name: string;
  description: string;
  risk_level: number;
  system_managed: boolean;
  files: JunkFile[];
  total_size: number;
  file_count: number;
  has_more: boolean;
}

export interface StageDuration {
  stage: string;
  duration_ms: number;
}

export interface DeepDriveStats {
  drive_letter: string;
  file_system?: string;
  backend?: string;
  matched_file_count?: number;
  matched_size: number;
  warning: string | null;
  stage_durations: StageDuration[];
  total_duration_ms: number;
  mft_fragments: number;
  mft_io_ms: number;
  mft_parse_ms: number;
}

/** A TEMP or TMP that names no temporary folder of its own: the quick scan left its files out. */
export interface RefusedTempFolder {
  variables: string[];
  path: string;
  /** Why, as a code ("drive_root", "user_folder", ...). */
  reason: string;
}

export interface JunkScanResult {
  categories: JunkCategory[];
  total_size: number;
  total_file_count: number;
  scan_duration_ms: number;
  /** Quick scans only. */
  refused_temp_folders?: RefusedTempFolder[];
  scan_id?: string;
  drives?: DeepDriveStats[];
  outer_stages?: StageDuration[];
  emit_wait_ms?: number;
}

export interface DeleteProgress {
  phase: string;
  processed_count: number;
  total_count: number;
  success_count: number;
  failed_count: number;
  reboot_pending_count: number;
  freed_physical_size: number;
  elapsed_ms: number;
}

export type ScanMode = "quick" | "deep";

export const DEEP_SCAN_STORAGE_KEY = "tolvaskern.junkClean.deepScan";
export const DEEP_PAGE_LIMIT = 500;

/** Anything but the JSON text true, or text that does not parse, means off. */
export function parseDeepScanSwitch(raw: string | null): boolean {
  if (raw === null) return false;
  try {
    return JSON.parse(raw) === true;
  } catch {
    return false;
  }
}

/** Every loaded file of every category with risk 1 or 2. */
export function preselectedPaths(result: JunkScanResult): Set<string> {
  const paths = new Set<string>();
  for (const category of result.categories) {
    if (category.risk_level > 2) continue;
    for (const file of category.files) paths.add(file.path);
  }
  return paths;
}

export interface Selection {
  paths: Set<string>;
  wholeCategories: Set<string>;
}

export function emptySelection(): Selection {
  return { paths: new Set(), wholeCategories: new Set() };
}

export function toggleFile(selection: Selection, path: string): Selection {
  const paths = new Set(selection.paths);
  if (paths.has(path)) paths.delete(path);
  else paths.add(path);
  return { paths, wholeCategories: selection.wholeCategories };
}

export function setCategorySelected(selection: Selection, category: JunkCategory, selected: boolean): Selection {
  const paths = new Set(selection.paths);
  const wholeCategories = new Set(selection.wholeCategories);
  if (selected) {
    wholeCategories.add(category.display_name);
    for (const file of category.files) paths.add(file.path);
  } else {
    wholeCategories.delete(category.display_name);
    for (const file of category.files) paths.delete(file.path);
  }
  return { paths, wholeCategories };
}

/** The check box's click: select whole unless every loaded file is already selected. */
export function toggleCategory(selection: Selection, category: JunkCategory): Selection {
  const allSelected = category.files.length > 0 && category.files.every((file) => selection.paths.has(file.path));
  return setCategorySelected(selection, category, !allSelected);
}

export function selectAll(result: JunkScanResult): Selection {
  const selection = emptySelection();
  for (const category of result.categories) {
    if (category.system_managed) continue;
    for (const file of category.files) selection.paths.add(file.path);
    if (category.has_more) selection.wholeCategories.add(category.display_name);
  }
  return selection;
}

export type CategoryCheckState = true | false | "mixed";

export function categoryCheckState(category: JunkCategory, paths: Set<string>): CategoryCheckState {
  const selected = category.files.filter((file) => paths.has(file.path)).length;
  if (selected === 0) return false;
  return selected === category.files.length ? true : "mixed";
}

function wholeCategoriesOf(result: JunkScanResult | null, wholeCategories: Set<string>): JunkCategory[] {
  if (!result) return [];
  return result.categories.filter((category) => wholeCategories.has(category.display_name));
}

/** Selected paths plus, for a deep result, the unloaded files of whole categories. */
export function selectedCount(result: JunkScanResult | null, selection: Selection, deep: boolean): number {
  let count = selection.paths.size;
  if (deep) {
    for (const category of wholeCategoriesOf(result, selection.wholeCategories)) {
      count += Math.max(0, category.file_count - category.files.length);
    }
  }
  return count;
}

export function selectedSize(result: JunkScanResult | null, selection: Selection, deep: boolean): number {
  if (!result) return 0;
  let size = 0;
  for (const category of result.categories) {
    for (const file of category.files) if (selection.paths.has(file.path)) size += file.size;
  }
  if (deep) {
    for (const category of wholeCategoriesOf(result, selection.wholeCategories)) {
      let selectedLoaded = 0;
      let unselectedLoaded = 0;
      for (const file of category.files) {
        if (selection.paths.has(file.path)) selectedLoaded += file.size;
        else unselectedLoaded += file.size;
      }
      size += Math.max(0, Math.max(0, category.total_size - unselectedLoaded) - selectedLoaded);
    }
  }
  return size;
}

/** Loaded files of whole categories that the user unticked. */
export function excludedPaths(result: JunkScanResult | null, selection: Selection): string[] {
  const excluded: string[] = [];
  for (const category of wholeCategoriesOf(result, selection.wholeCategories)) {
    for (const file of category.files) if (!selection.paths.has(file.path)) excluded.push(file.path);
  }
  return excluded;
}

/** Appends a further page to the category of the same display name. */
export function mergeCategoryPage(result: JunkScanResult, page: JunkCategory): JunkScanResult {
  return {
    ...result,
    categories: result.categories.map((category) =>
      category.display_name === page.display_name
        ? { ...category, files: [...category.files, ...page.files], has_more: page.has_more }
        : category,
    ),
  };
}

export type RiskTone = "brand" | "warning" | "danger";

export function junkRiskBadge(level: number): { labelKey: string; tone: RiskTone } {
  switch (level) {
    case 1:
      return { labelKey: "safe", tone: "brand" };
    case 2:
      return { labelKey: "lowRisk", tone: "brand" };
    case 3:
      return { labelKey: "mediumRisk", tone: "warning" };
    case 4:
      return { labelKey: "highRisk", tone: "warning" };
    default:
      return { labelKey: "criticalRisk", tone: "danger" };
  }
}

const knownStages = new Set([
  "discover",
  "mft",
  "path",
  "walkdir",
  "filter",
  "recycle",
  "parallel",
  "merge",
  "metadata",
  "result",
  "summary",
]);

/** Key of the `junkClean` namespace naming a deep-scan stage. */
export function deepScanStageKey(stage: string): string {
  return `scanStages.${knownStages.has(stage) ? stage : "default"}`;
}

export const secondsText = (ms: number) => `${(ms / 1000).toFixed(1)}s`;

export interface DeleteProgressView {
  preparing: boolean;
  processed: number;
  total: number;
  percent: number;
  /** Files a second, or null while it cannot be told yet. */
  speed: number | null;
  /** "almostDone", "calculating" or the milliseconds left. */
  remaining: "almostDone" | "calculating" | number;
}

export function describeDeleteProgress(progress: DeleteProgress | null, selected: number): DeleteProgressView {
  const reported = progress?.total_count ?? 0;
  const total = reported > 0 ? reported : selected;
  const processed = Math.min(progress?.processed_count ?? 0, total);
  const percent = total > 0 ? Math.min(100, Math.round((processed / total) * 100)) : 0;
  const elapsed = progress?.elapsed_ms ?? 0;
  const speed = !progress || elapsed < 1000 || processed === 0 ? null : Math.round(processed / (elapsed / 1000));
  let remaining: DeleteProgressView["remaining"];
  if (processed === 0 || processed >= total) remaining = processed === total ? "almostDone" : "calculating";
  else remaining = (elapsed / processed) * (total - processed);
  return { preparing: !progress || progress.phase === "preparing", processed, total, percent, speed, remaining };
}

/** Whole seconds: below a minute the seconds alone, else minutes and seconds. */
export function remainingTimeParts(ms: number): { seconds: number } | { min: number; sec: number } {
  const total = Math.round(ms / 1000);
  if (total < 60) return { seconds: total };
  return { min: Math.floor(total / 60), sec: total % 60 };
}

export function cleanupLogEntries(result: EnhancedDeleteResult): CleanupLogEntryInput[] {
  return result.file_results.map((file) => {
    const entry: CleanupLogEntryInput = {
      category: "垃圾清理",
      path: file.path,
      size: file.physical_size,
      success: file.success,
    };
    if (file.failure_reason !== undefined && file.failure_reason !== null) {
      entry.error_message = JSON.stringify(file.failure_reason);
    }
    return entry;
  });
}

export function failureText(file: FileDeleteResult): string {
  return file.failure_reason === undefined || file.failure_reason === null
    ? "未知原因"
    : JSON.stringify(file.failure_reason);
}

/** The text a search is made for: a recycled item's former path (else its name), or the path. */
export function searchSubject(file: JunkFile): string {
  if (file.category === "RecycleBin") return file.original_path ?? file.name;
  return file.path;
}
