// What the large-file page tells the assistant: read-only views of the list. The page offers
// no targets, selection or deletion to the assistant.

import type { BigFileEntry } from "../../commands/types";
import { formatSize } from "../../utils/format";

const UNKNOWN_SOURCE = "未知来源";
const sourceOf = (file: BigFileEntry) => file.source_label || UNKNOWN_SOURCE;

export function bigFilesSummary(files: BigFileEntry[], selectedCount: number): string | null {
  if (files.length === 0) return null;
  const total = files.reduce((sum, file) => sum + file.size, 0);
  const largest = [...files]
    .sort((a, b) => b.size - a.size)
    .slice(0, 3)
    .map((file) => `${sourceOf(file)} ${formatSize(file.size)}`)
    .join("、");
  return `共 ${files.length} 个大文件，合计 ${formatSize(total)}；当前已勾选 ${selectedCount} 个。最大的三个：${largest}。`;
}

export function bigFilesReadItems(
  files: BigFileEntry[],
  offset: number,
  limit: number,
): { lines: string[]; total: number } | null {
  if (files.length === 0) return null;
  const lines = files
    .slice(offset, offset + limit)
    .map((file) => `${file.path}  ${formatSize(file.size)}  （${sourceOf(file)}）`);
  return { lines, total: files.length };
}

export function bigFilesReadItemDetail(files: BigFileEntry[], text: string): string | null {
  const wanted = text.trim();
  const file = files.find((entry) => entry.path === wanted || wanted.startsWith(entry.path));
  if (!file) return null;
  return [
    `路径：${file.path}`,
    `大小：${formatSize(file.size)}`,
    `来源：${sourceOf(file)}`,
    `风险等级：${file.risk_level}`,
  ].join("\n");
}
