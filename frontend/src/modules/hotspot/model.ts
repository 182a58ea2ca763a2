// The hotspot view's pure rules: which rows may be cleared, how paths and
// dates are shown, the breadcrumbs of the drill-down and the stage list.

import type { CleanupLogEntryInput } from "../../commands/types";

export interface HotspotNode {
  path: string;
  name: string;
  total_size: number;
  file_count: number;
  last_modified: number;
  parent_type: string;
  is_cache: boolean;
  is_program: boolean;
  is_safe_to_clean: boolean;
  is_protected: boolean;
  children: HotspotNode[];
  depth: number;
}

export interface HotspotResult {
  entries: HotspotNode[];
  total_folders_scanned: number;
  scan_duration_ms: number;
  scanned_total_size: number;
  is_full_scan: boolean;
  backend: string;
}

export interface HotspotProgress {
  stage: string;
  stage_elapsed_ms?: number;
  detail?: string;
  message?: string;
}

export interface CleanupDirectoryResult {
  deleted_count: number;
  failed_count: number;
  freed_size: number;
  errors: string[];
}

/** The category under which a cleared folder is logged. */
export const CLEANUP_LOG_CATEGORY = "大目录分析";
export const MAX_STAGES = 6;
export const TOP_LEVEL_ROWS = 10;
export const DRILL_DOWN_ROWS = 30;

/** Main list: never after a full scan. Drill-down: pass `fullScan` false. */
export function isCleanable(node: HotspotNode, fullScan: boolean): boolean {
  return !fullScan && node.is_safe_to_clean && node.is_cache && !node.is_program && !node.is_protected;
}

/** A row expands while its tree depth is below the configured depth − 1 and it has children. */
export function isExpandable(treeDepth: number, hotspotDepth: number, node: HotspotNode): boolean {
  return treeDepth < hotspotDepth - 1 && node.children.length > 0;
}

const MAX_PATH = 45;

export function shortenPath(path: string): string {
  if (path.length <= MAX_PATH) return path;
  const segments = path.split("\\");
  if (segments.length <= 3) return `${path.slice(0, 42)}...`;
  const head = `${segments[0]}\\${segments[1]}`;
  let last = segments[segments.length - 1];
  const room = MAX_PATH - head.length - 5 - 3;
  if (last.length > room) last = `${last.slice(0, Math.max(room, 0))}...`;
  return `${head}\\...\\${last}`;
}

/** Values below 10,000,000,000 are seconds, larger ones milliseconds; 0 or invalid shows "-". */
export function formatLastModified(value: number | null | undefined): string {
  if (!value || !Number.isFinite(value) || value <= 0) return "-";
  const ms = value < 10_000_000_000 ? value * 1000 : value;
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return "-";
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(
    date.getMinutes(),
  )}`;
}

export function secondsText(ms: number | undefined): string {
  return `${((ms ?? 0) / 1000).toFixed(1)} s`;
}

/** One stage per entry: a payload of the last entry's stage replaces it; at most six kept. */
export function pushStage(stages: HotspotProgress[], payload: HotspotProgress): HotspotProgress[] {
  const next =
    stages.length > 0 && stages[stages.length - 1].stage === payload.stage
      ? [...stages.slice(0, -1), payload]
      : [...stages, payload];
  return next.slice(-MAX_STAGES);
}

export const KNOWN_STAGES = ["mft", "index", "metadata", "aggregate", "walkdir"] as const;

export function stageLabelKey(stage: string): string {
  return (KNOWN_STAGES as readonly string[]).includes(stage) ? `scanStages.${stage}` : "scanStages.scanning";
}

export interface TimingRows {
  rows: { stage: string; seconds: string }[];
  note: string | undefined;
}

/** The rows of the timing popover: every kept stage but "result" and empty ones. */
export function timingRows(stages: HotspotProgress[]): TimingRows {
  const rows = stages
    .filter((stage) => stage.stage !== "" && stage.stage !== "result")
    .map((stage) => ({ stage: stage.stage, seconds: secondsText(stage.stage_elapsed_ms) }));
  const details = stages.map((stage) => stage.detail ?? "").filter((detail) => detail !== "");
  return { rows, note: details.length > 0 ? details.join(" · ") : undefined };
}

export interface Crumb {
  label: string;
  path: string;
}

export function breadcrumbs(path: string): Crumb[] {
  const parts = path.split(/[\\/]/).filter((part) => part !== "");
  return parts.map((label, index) => {
    const joined = parts.slice(0, index + 1).join("\\");
    return { label, path: index === 0 ? `${joined}\\` : joined };
  });
}

/** With more than five crumbs: the first two, an ellipsis and the last two. */
export function visibleCrumbs(crumbs: Crumb[]): (Crumb & { index: number } | "ellipsis")[] {
  const indexed = crumbs.map((crumb, index) => ({ ...crumb, index }));
  if (indexed.length <= 5) return indexed;
  return [...indexed.slice(0, 2), "ellipsis", ...indexed.slice(-2)];
}

/** Crumbs above the folder the dialog was opened on cannot be clicked, nor can the current one. */
export function isCrumbClickable(index: number, crumbCount: number, initialPath: string): boolean {
  return index < crumbCount - 1 && index >= breadcrumbs(initialPath).length - 1;
}

/** Back to a crumb: the stack is cut there when it holds the path, else replaced by it. */
export function stackToCrumb(stack: string[], path: string): string[] {
  const at = stack.indexOf(path);
  return at >= 0 ? stack.slice(0, at + 1) : [path];
}

export type CleanupOutcome = "done" | "blocked" | "empty";

export function cleanupOutcome(result: CleanupDirectoryResult): CleanupOutcome {
  if (result.deleted_count > 0) return "done";
  if (result.failed_count > 0) return "blocked";
  return "empty";
}

/** The cleanup-log entry of one cleared folder. */
export function cleanupLogEntry(path: string, result: CleanupDirectoryResult): CleanupLogEntryInput {
  const entry: CleanupLogEntryInput = {
    success: result.failed_count === 0,
    category: CLEANUP_LOG_CATEGORY,
    path,
    size: result.freed_size,
  };
  if (result.errors.length > 0) entry.error_message = result.errors[0];
  return entry;
}

/** Colour family of a `parent_type` chip. */
export function parentTypeTone(parentType: string): string {
  switch (parentType) {
    case "Local":
      return "blue";
    case "Roaming":
      return "purple";
    case "LocalLow":
      return "orange";
    case "Windows":
      return "red";
    case "Program Files":
    case "Program Files (x86)":
      return "amber";
    case "Users":
      return "cyan";
    case "System":
      return "rose";
    default:
      return "grey";
  }
}

/** The share of the reference size, 0..100. */
export function barPercent(size: number, reference: number): number {
  if (reference <= 0) return 0;
  return Math.max(0, Math.min(100, (size / reference) * 100));
}

/** The deep-scan button is disabled while the selected drive is listed as not NTFS. */
export function fullScanBlocked(
  fullScan: boolean,
  drive: string,
  drives: { drive_letter: string; is_ntfs: boolean }[],
): boolean {
  if (!fullScan) return false;
  const info = drives.find((item) => item.drive_letter.toUpperCase() === drive.toUpperCase());
  return info !== undefined && !info.is_ntfs;
}
