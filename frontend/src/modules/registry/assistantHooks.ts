// What the registry cleanup page tells the assistant: a summary and read access to the list.

import type { RegistryScanResult } from "../../commands/types";
import type { AssistantHooks, AssistantReadPage } from "../../assistant/bridge";

export function registrySummary(result: RegistryScanResult | null): string | null {
  if (!result) return null;
  return `扫描到 ${result.entries.length} 项可疑的注册表残留，其中 ${result.total_count} 项被判定为可安全清理。`;
}

export function registryReadItems(
  result: RegistryScanResult | null,
  _targetId: string,
  offset: number,
  limit: number,
): AssistantReadPage | null {
  if (!result || result.entries.length === 0) return null;
  const lines = result.entries.slice(offset, offset + limit).map((entry) => {
    const line = `${entry.path}  ${entry.name}`;
    return entry.issue ? `${line}  （问题：${entry.issue}）` : line;
  });
  return { lines, total: result.entries.length };
}

export function registryReadItemDetail(result: RegistryScanResult | null, itemId: string): string | null {
  const id = itemId.trim();
  if (!id || !result) return null;
  const entry =
    result.entries.find((candidate) => candidate.path.trim() === id) ??
    result.entries.find((candidate) => candidate.name.trim() === id);
  if (!entry) return null;
  return [
    `名称：${entry.name}`,
    `注册表路径：${entry.path}`,
    `引用的程序路径：${entry.associated_path || "（未记录）"}`,
    `判定问题：${entry.issue || "（未记录）"}`,
    '结论：这类残留指向的程序已经不在，清理只影响"右键打开方式/应用列表"里的失效条目；删除前程序会自动备份注册表，可回退。',
  ].join("\n");
}

export function registryAssistantHooksFor(result: RegistryScanResult | null): AssistantHooks {
  return {
    summary: () => registrySummary(result),
    readItems: (targetId, offset, limit) => registryReadItems(result, targetId, offset, limit),
    readItemDetail: (itemId) => registryReadItemDetail(result, itemId),
  };
}
