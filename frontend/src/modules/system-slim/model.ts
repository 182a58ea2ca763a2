// The slimming page's records and the pure steps of its state: labels, merges of the ready
// event, the local "done" marking after a failed refresh and the reclaim report.

import type { SlimItem, SystemSlimStatus } from "../../commands/types";

export type { SlimItem, SlimProgress, SystemSlimStatus, WinsxsProgress, WinsxsReady } from "../../commands/types";

export interface PendingCleanup {
  before: number;
  resetBase: boolean;
}

/** Seconds below a minute as "42s", else "m:ss". */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const minutes = Math.floor(seconds / 60);
  return minutes > 0 ? `${minutes}:${String(seconds % 60).padStart(2, "0")}` : `${seconds} s`;
}

const actionKeys: Record<string, string> = {
  无需清理: "systemSlim.actions.noCleanup",
  开始清理: "systemSlim.actions.startCleanup",
  深度清理: "systemSlim.actions.deepCleanup",
  执行清理: "systemSlim.actions.runCleanup",
  重新检测: "systemSlim.actions.rescan",
  打开设置: "systemSlim.actions.openSettings",
  打开系统设置: "systemSlim.actions.openSettings",
  "分析中…": "systemSlim.actions.analyzing",
};

/** What the action button reads: a translation key, or the back end's own text when it has no key. */
export function actionLabel(item: SlimItem): { key: string } | { text: string } {
  if (item.id === "hibernation") {
    return { key: item.enabled ? "systemSlim.items.hibernation.disable" : "systemSlim.items.hibernation.enable" };
  }
  if (item.actionText === "") return { key: `systemSlim.items.${item.id}.action` };
  const key = actionKeys[item.actionText];
  return key ? { key } : { text: item.actionText };
}

export const totalOfEnabled = (items: SlimItem[]) =>
  items.reduce((sum, item) => (item.enabled ? sum + item.size : sum), 0);

export const actionableCount = (items: SlimItem[]) => items.filter((item) => item.actionable).length;

export const anyAnalyzing = (status: SystemSlimStatus | null) => !!status?.items.some((item) => item.analyzing);

/** The ready event's items replace those of the same id; the order and the other items stay. */
export function mergeReadyItems(status: SystemSlimStatus, fresh: SlimItem[]): SystemSlimStatus {
  const byId = new Map(fresh.map((item) => [item.id, item]));
  const items = status.items.map((item) => byId.get(item.id) ?? item);
  return { ...status, items, totalReclaimable: totalOfEnabled(items) };
}

export const DONE_STATUS_TEXT = "操作已完成，请重新检测刷新当前状态";
export const RESCAN_ACTION_TEXT = "重新检测";

/**
 * After an action whose refresh failed: only the item that ran is marked done. Hibernation
 * keeps the state just applied, so turning it on never reads as "off".
 */
export function markActionDone(
  status: SystemSlimStatus,
  ranItemId: string,
  texts: { statusText: string; actionText: string },
  hibernationEnabled?: boolean,
): SystemSlimStatus {
  const items = status.items.map((item) => {
    if (item.id !== ranItemId) return item;
    const enabled = item.id === "hibernation" ? hibernationEnabled ?? !item.enabled : false;
    return { ...item, enabled, size: 0, actionable: false, actionText: texts.actionText, statusText: texts.statusText };
  });
  return { ...status, items, totalReclaimable: totalOfEnabled(items) };
}

export type ReclaimReport =
  | { type: "warning"; key: "systemSlim.cleanupReprobeFailed" }
  | { type: "success"; key: "systemSlim.cleanupNoRemaining" }
  | { type: "success"; key: "systemSlim.actualReclaim"; bytes: number }
  | { type: "info"; key: "systemSlim.cleanupNoSpaceFreed"; bytes: number };

/** What the re-analysis says a clean-up freed; `after` is the fresh "winsxs" item. */
export function reclaimReport(before: number, after: SlimItem): ReclaimReport {
  if (after.size <= 0) {
    return after.actionable
      ? { type: "warning", key: "systemSlim.cleanupReprobeFailed" }
      : { type: "success", key: "systemSlim.cleanupNoRemaining" };
  }
  if (after.size < before) return { type: "success", key: "systemSlim.actualReclaim", bytes: before - after.size };
  return { type: "info", key: "systemSlim.cleanupNoSpaceFreed", bytes: after.size };
}
