// What the AI tool cleanup page tells the assistant: read-only views of the last scan.

import { formatSize } from "../../utils/format";
import type { AssistantReadPage } from "../../assistant/bridge";
import type { AiToolCacheEntry, AiToolCacheScan } from "./model";

interface FlatEntry extends AiToolCacheEntry {
  toolId: string;
  toolName: string;
}

function flatEntries(result: AiToolCacheScan | null): FlatEntry[] {
  if (!result) return [];
  return result.groups.flatMap((group) =>
    group.entries.map((entry) => ({ ...entry, toolId: group.toolId, toolName: group.toolName })),
  );
}

export function aiToolsSummary(result: AiToolCacheScan | null, selectedCount: number): string | null {
  if (!result) return null;
  if (result.groups.length === 0)
    return "已完成扫描：当前没有发现可清理的 AI 工具缓存（这些工具可能都没安装，或者缓存目录结构与预期不同）。";
  const entries = result.groups.reduce((sum, group) => sum + group.entries.length, 0);
  const top = result.groups
    .slice(0, 3)
    .map((group) => `${group.toolName} ${formatSize(group.totalSize)}`)
    .join("、");
  return [
    `扫描到 ${result.groups.length} 个工具留下的 ${entries} 个缓存目录，合计 ${formatSize(result.totalSize)}（${result.totalFiles} 个文件）。`,
    `占用最多的：${top}。`,
    `当前已勾选 ${selectedCount} 个目录。`,
    "口径说明：只统计缓存类目录（Cache / GPUCache / logs / CachedData 这类）。",
    "会话历史、登录凭据、插件本体、站点数据都不在统计范围内，",
    "所以这些工具的实际总占用会明显大于这里的数字，这是设计如此，不是漏扫。",
  ].join("");
}

export function aiToolsReadItems(
  result: AiToolCacheScan | null,
  query: string,
  offset: number,
  limit: number,
): AssistantReadPage {
  const all = flatEntries(result);
  const wanted = query.trim();
  const matches =
    wanted === ""
      ? all
      : all.filter((e) => e.toolName === wanted || e.toolId === wanted || e.path.startsWith(wanted));
  if (matches.length === 0) {
    const line =
      all.length === 0
        ? "（当前还没有扫描结果 —— 请先点一次「开始扫描」，再问这个问题）"
        : `（没有匹配「${wanted}」的缓存目录；本次扫描共 ${all.length} 个，不带参数即可读全部）`;
    return { total: 0, lines: [line] };
  }
  const start = Math.max(0, offset);
  return {
    total: matches.length,
    lines: matches
      .slice(start, start + Math.max(0, limit))
      .map((e) => `${e.path}  ${formatSize(e.size)}  （${e.toolName} · ${e.name} · ${e.fileCount} 个文件）`),
  };
}

export function aiToolsReadItemDetail(result: AiToolCacheScan | null, text: string): string | null {
  if (text === "") return null;
  const all = flatEntries(result);
  // A bare folder name goes to the unique-name rule, so "GPUCache" never picks one of several.
  const partialPath = /[\\/]/.test(text);
  let entry = all.find((e) => e.path === text) ?? (partialPath ? all.find((e) => e.path.endsWith(`\\${text}`)) : undefined);
  if (!entry) {
    const named = all.filter((e) => e.name === text);
    if (named.length !== 1) return null;
    entry = named[0];
  }
  const found = entry;
  const others = all.filter((e) => e.toolId === found.toolId && e.path !== found.path);
  return [
    `工具：${found.toolName}`,
    `目录：${found.name}`,
    `路径：${found.path}`,
    `占用：${formatSize(found.size)}（${found.fileCount} 个文件）`,
    "性质：客户端自己生成的缓存，删掉后工具下次运行会重新生成，不影响已装扩展、设置和登录状态。",
    others.length > 0
      ? `同一工具下还有 ${others.length} 个可清理目录，合计 ${formatSize(others.reduce((s, e) => s + e.size, 0))}。`
      : "同一工具下没有别的可清理目录。",
    "删除方式：不进回收站、不可恢复；工具正在运行时可能因文件被占用而删不掉。",
  ].join("\n");
}
