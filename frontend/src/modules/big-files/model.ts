// The large-file page's rules as plain functions: what may be ticked, what a deletion leaves,
// and the texts the page picks by key.

import type { BigFileEntry, CleanupLogEntryInput, DeleteResult } from "../../commands/types";

export const CLEANUP_CATEGORY = "大文件清理";

/** Levels 4 and 5 are locked; 0 (unknown) to 3 may be ticked. */
export function isSelectableLargeFile(file: BigFileEntry): boolean {
  return file.risk_level <= 3;
}

export function toggleFile(selection: Set<string>, file: BigFileEntry): Set<string> {
  if (!isSelectableLargeFile(file)) return selection;
  const next = new Set(selection);
  if (next.has(file.path)) next.delete(file.path);
  else next.add(file.path);
  return next;
}

export function selectableCount(files: BigFileEntry[]): number {
  return files.filter(isSelectableLargeFile).length;
}

/** True when every selectable file is ticked and there is at least one. */
export function allSelected(files: BigFileEntry[], selection: Set<string>): boolean {
  const count = selectableCount(files);
  return count > 0 && selection.size === count;
}

/** Select all: clears a full selection, else ticks every selectable file. */
export function toggleAll(files: BigFileEntry[], selection: Set<string>): Set<string> {
  if (selection.size === selectableCount(files)) return new Set();
  return new Set(files.filter(isSelectableLargeFile).map((file) => file.path));
}

export function selectedSize(files: BigFileEntry[], selection: Set<string>): number {
  return files.reduce((sum, file) => (selection.has(file.path) ? sum + file.size : sum), 0);
}

const sourceKeys: Record<string, string> = {
  虚拟机磁盘: "virtualDisk",
  内存转储: "memoryDump",
  光盘镜像: "diskImage",
  数据库文件: "database",
  压缩包: "archive",
  日志文件: "log",
  系统临时文件: "systemTemp",
  "Windows 更新缓存": "windowsUpdate",
  "Steam 游戏文件": "steam",
  微信文件: "wechat",
  "Chrome 浏览器": "chrome",
  "Edge 浏览器": "edge",
  "Firefox 浏览器": "firefox",
  下载文件: "downloads",
  桌面文件: "desktop",
  回收站: "recycleBin",
  视频文件: "video",
  音频文件: "audio",
  图片文件: "image",
};

/** The `common` key of a known source label, or null (no chip). */
export function largeFileSourceKey(label: string): string | null {
  const key = Object.prototype.hasOwnProperty.call(sourceKeys, label) ? sourceKeys[label] : undefined;
  return key ? `bigFiles.source.${key}` : null;
}

const stages = new Set(["detect", "init", "mft", "paths", "topn", "summary", "fallback", "walkdir"]);

/** The `common` key of a stage's label; unknown and missing stages read "检测中...". */
export function stageLabelKey(stage: string | null | undefined): string {
  return stage && stages.has(stage) ? `bigFilesStages.${stage}` : "bigFiles.detecting";
}

/**
 * The progress line once the list has arrived. The walk reports only now and then and says
 * nothing when it ends, so a small walk would keep its fallback stage and an early count (or
 * none): the finished line closes at the summary stage and counts at least the files listed.
 * The MFT pass ends with a summary of its own. (A finished line shows no stage label.)
 */
export function finishedProgressLine<T extends { backend: string; stage: string; scannedCount: number }>(
  line: T,
  listed: number,
): T {
  if (line.backend === "" || line.backend === "mft") return line;
  return { ...line, stage: "summary", scannedCount: Math.max(line.scannedCount, listed) };
}

/**
 * The finished line once `removed` listed files were deleted: its count took them in (a summary
 * counts the files listed), and files that are gone are no longer there to count.
 */
export function progressAfterDeletion<T extends { scannedCount: number }>(line: T, removed: number): T {
  if (removed <= 0 || line.scannedCount === 0) return line;
  return { ...line, scannedCount: Math.max(0, line.scannedCount - removed) };
}

/** A path shown beside the stage only when it starts with a drive ("C:\" or "C:/"). */
export function startsWithDrive(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path);
}

/** The text after the last "\", else the whole path. */
export function fileName(path: string): string {
  const at = path.lastIndexOf("\\");
  return at >= 0 ? path.slice(at + 1) : path;
}

/**
 * The list and selection after a deletion that removed something: unselected and failed files
 * stay, and only the failed ones stay ticked.
 */
export function afterDeletion(
  files: BigFileEntry[],
  selection: Set<string>,
  result: DeleteResult,
): { files: BigFileEntry[]; selection: Set<string> } {
  const failed = new Set(result.failed_files.map((failure) => failure.path));
  return {
    files: files.filter((file) => !selection.has(file.path) || failed.has(file.path)),
    selection: new Set([...selection].filter((path) => failed.has(path))),
  };
}

export function cleanupLogEntries(paths: string[], files: BigFileEntry[], result: DeleteResult): CleanupLogEntryInput[] {
  const sizes = new Map(files.map((file) => [file.path, file.size]));
  const failures = new Map(result.failed_files.map((failure) => [failure.path, failure.reason]));
  return paths.map((path) => {
    const reason = failures.get(path);
    return {
      category: CLEANUP_CATEGORY,
      path,
      size: sizes.get(path) ?? 0,
      success: reason === undefined,
      ...(reason === undefined ? {} : { error_message: reason }),
    };
  });
}

export interface DeletionToast {
  type: "success" | "error" | "warning";
  titleKey: string;
  descriptionKey: string;
  values: Record<string, string | number>;
}

export function deletionToast(result: DeleteResult, formatSize: (bytes: number) => string): DeletionToast {
  if (result.failed_count === 0)
    return {
      type: "success",
      titleKey: "bigFiles.deleteSuccess",
      descriptionKey: "bigFiles.deleteSuccessDesc",
      values: { count: result.success_count, size: formatSize(result.freed_size) },
    };
  if (result.success_count === 0)
    return {
      type: "error",
      titleKey: "bigFiles.deleteFailed",
      descriptionKey: "bigFiles.deleteFailedDesc",
      values: { count: result.failed_count },
    };
  return {
    type: "warning",
    titleKey: "bigFiles.deletePartial",
    descriptionKey: "bigFiles.deletePartialDesc",
    values: { success: result.success_count, failed: result.failed_count },
  };
}
