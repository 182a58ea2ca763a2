// What the context-menu cleanup page tells the assistant: a summary and read access to the list.

import type { ContextMenuEntry, ContextMenuScanResult } from "../../commands/types";
import type { AssistantHooks, AssistantReadPage } from "../../assistant/bridge";
import { isInvalid } from "./model";

/** The zh labels of the scope chips; the assistant reads fixed Chinese text. */
const SCOPE_LABELS: Record<string, string> = {
  file: "任意文件",
  folder: "文件夹",
  background: "文件夹空白处",
  drive: "磁盘",
  library: "库文件夹",
};

export function contextMenuSummary(result: ContextMenuScanResult | null): string | null {
  if (!result) return null;
  return `扫描到 ${result.entries.length} 项右键菜单入口，其中 ${result.invalid_count} 项指向已失效的程序。`;
}

export function contextMenuReadItems(
  result: ContextMenuScanResult | null,
  _targetId: string,
  offset: number,
  limit: number,
): AssistantReadPage | null {
  if (!result || result.entries.length === 0) return null;
  const lines = result.entries
    .slice(offset, offset + limit)
    .map((entry) => `${entry.display_name}  ${entry.reg_root}\\${entry.reg_subpath}  （键名 ${entry.key_name}）`);
  return { lines, total: result.entries.length };
}

function findEntry(entries: ContextMenuEntry[], id: string): ContextMenuEntry | undefined {
  return (
    entries.find((entry) => entry.id === id) ??
    entries.find((entry) => entry.registry_path === id) ??
    entries.find((entry) => entry.display_name.trim() === id) ??
    entries.find((entry) => entry.key_name.trim() === id)
  );
}

export function contextMenuReadItemDetail(result: ContextMenuScanResult | null, itemId: string): string | null {
  const id = itemId.trim();
  if (!id || !result) return null;
  const entry = findEntry(result.entries, id);
  if (!entry) return null;
  const scope = entry.scope ? (SCOPE_LABELS[entry.scope] ?? entry.scope) : "未标注";
  const target = entry.exe_path
    ? `${entry.exe_path}（${isInvalid(entry) ? "**文件已不存在** —— 这个入口很可能已经失效" : "文件存在"}）`
    : "（命令里没有绝对路径，无法判断）";
  const conclusion = entry.is_system_protected
    ? "结论：这是**系统保护项**，界面上不允许选中删除。"
    : `结论：可以清理${entry.needs_admin ? "，但需要管理员权限" : ""}（删除前程序会自动备份注册表）。`;
  return [
    `名称：${entry.display_name}`,
    `注册表位置：${entry.registry_path}`,
    `作用范围：${scope}`,
    `命令：${entry.command || "（未读取到）"}`,
    `目标程序：${target}`,
    `图标来源：${entry.icon_path || "（未设置）"}`,
    conclusion,
  ].join("\n");
}

export function contextMenuAssistantHooksFor(result: ContextMenuScanResult | null): AssistantHooks {
  return {
    summary: () => contextMenuSummary(result),
    readItems: (targetId, offset, limit) => contextMenuReadItems(result, targetId, offset, limit),
    readItemDetail: (itemId) => contextMenuReadItemDetail(result, itemId),
  };
}
