// What the shell-icon page tells the assistant: a summary and read access to the entries.

import type { AssistantHooks, AssistantReadPage } from "../../assistant/bridge";
import type { ShellIconEntry } from "../../commands/types";
import { isProtected } from "./model";

export function shellIconsSummary(entries: ShellIconEntry[] | null): string | null {
  if (!entries || entries.length === 0) return null;
  let text = `共 ${entries.length} 项第三方外壳入口（桌面「此电脑」等位置）。`;
  const names = entries
    .slice(0, 8)
    .map((entry) => entry.name)
    .filter((name) => name);
  if (names.length > 0) text += `包括：${names.join("、")}${entries.length > 8 ? " 等" : ""}。`;
  return text;
}

export function shellIconsReadItems(
  entries: ShellIconEntry[] | null,
  _targetId: string,
  offset: number,
  limit: number,
): AssistantReadPage | null {
  if (!entries || entries.length === 0) return null;
  const lines = entries.slice(offset, offset + limit).map((entry) => `${entry.name}  ${entry.clsid}  （${entry.hive}）`);
  return { lines, total: entries.length };
}

export function shellIconsReadItemDetail(entries: ShellIconEntry[] | null, itemId: string): string | null {
  const id = itemId.trim();
  if (!id || !entries) return null;
  const entry =
    entries.find((candidate) => candidate.name.trim() === id) ??
    entries.find((candidate) => candidate.clsid.trim() === id);
  if (!entry) return null;
  const place = entry.entryKind === "navigationPane" ? "资源管理器左侧导航窗格" : "「此电脑」";
  const view = entry.registryView && entry.registryView !== "default" ? ` / ${entry.registryView} 位视图` : "";
  const conclusion = isProtected(entry)
    ? "结论：系统保护项，界面上不允许处理。"
    : entry.isLocked
      ? "结论：当前处于锁定状态（已由柯岚舟移除/锁定），需要先解锁才能再操作。"
      : "结论：可以移除（移除前会自动备份，可恢复）。";
  return [
    `名称：${entry.name}`,
    `关联应用：${entry.applicationName || "（无法识别，可能是第三方或已卸载的程序）"}`,
    `CLSID：${entry.clsid}`,
    `挂载位置：${place}（${entry.hive}${view}）`,
    `注册表路径：${entry.regPath}`,
    `程序路径：${entry.sourcePath || "（未记录）"}`,
    `风险判定：${entry.riskReason || entry.riskLevel}`,
    conclusion,
  ].join("\n");
}

export function shellIconsAssistantHooksFor(entries: ShellIconEntry[] | null): AssistantHooks {
  return {
    summary: () => shellIconsSummary(entries),
    readItems: (targetId, offset, limit) => shellIconsReadItems(entries, targetId, offset, limit),
    readItemDetail: (itemId) => shellIconsReadItemDetail(entries, itemId),
  };
}
