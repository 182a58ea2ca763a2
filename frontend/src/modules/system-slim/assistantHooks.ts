// What the slimming page tells the assistant: a summary and its items as text. Plain functions
// over the last status, so the view only wires them up.

import type { AssistantHooks, AssistantReadPage } from "../../assistant/bridge";
import { formatSize } from "../../utils/format";
import type { SystemSlimStatus } from "./model";


const sizeText = (size: number) => (size > 0 ? formatSize(size) : "未统计");

export function slimSummary(status: SystemSlimStatus | null): string | null {
  if (!status) return null;
  return (
    `系统瘦身可处理 ${status.items.length} 项，合计可释放约 ${formatSize(status.totalReclaimable)}。` +
    (status.isAdmin
      ? "当前已取得管理员权限，可以处理需要权限的项目。"
      : "当前没有管理员权限，需要权限的项目只能给出说明、无法直接处理。")
  );
}

export function slimReadItems(status: SystemSlimStatus | null, offset: number, limit: number): AssistantReadPage {
  const items = status?.items ?? [];
  if (items.length === 0) {
    return {
      total: 0,
      lines: [
        status
          ? "（已经检查过，但没有读到任何可处理的项目）"
          : "（当前还没有检查结果 —— 请先在模块里点一次扫描，再问这个问题）",
      ],
    };
  }
  const lines = items
    .slice(offset, offset + limit)
    .map(
      (item) =>
        `${item.name}  ${sizeText(item.size)}  （${item.statusText}${item.actionable ? "，可处理" : "，当前不可处理"}）`,
    );
  return { total: items.length, lines };
}

export function slimReadItemDetail(status: SystemSlimStatus | null, itemId: string): string | null {
  const wanted = itemId.trim();
  if (!wanted || !status) return null;
  const item = status.items.find((candidate) => candidate.id === wanted) ?? status.items.find((candidate) => candidate.name.trim() === wanted);
  if (!item) return null;
  return [
    `名称：${item.name}`,
    `说明：${item.description}`,
    `可释放：${sizeText(item.size)}`,
    `当前状态：${item.statusText}`,
    item.warning ? `⚠️ 风险提示：${item.warning}` : "",
    item.actionable
      ? `可执行的操作：${item.actionText}`
      : "当前状态下不能直接处理（通常是缺管理员权限，或该状态不允许操作）",
  ]
    .filter((line) => line !== "")
    .join("\n");
}

/** The hooks for one status; the assistant bridge takes them once it lands. */
export function slimAssistantHooks(status: SystemSlimStatus | null): AssistantHooks {
  return {
    summary: () => slimSummary(status),
    readItems: (_targetId, offset, limit) => slimReadItems(status, offset, limit),
    readItemDetail: (itemId) => slimReadItemDetail(status, itemId),
  };
}
