// What the driver cleanup page tells the assistant: a summary, the actionable packages and read
// access to the list. No selection and no deletion: driver packages are ticked by the user only.

import type { DriverPackage, DriverScanResult } from "../../commands/types";
import { formatSize } from "../../utils/format";
import type { AssistantHooks, AssistantReadPage, AssistantTarget } from "../../assistant/bridge";
import { statusLabels, type DriverSelection } from "./model";

// Texts for the model are fixed Chinese whatever the interface language.
const reasonChipText: Record<string, string> = {
  "driverCleanup.oldConfirmed": "已被更高排名驱动替代",
  "driverCleanup.newer": "同一驱动族存在更新版本",
  "driverCleanup.currentUse": "当前有设备正在使用",
  "driverCleanup.noNewer": "暂未确认存在更新版本",
  "driverCleanup.incompleteReason": "版本或驱动族信息不完整",
};

const reasonChip = (pkg: DriverPackage) => reasonChipText[statusLabels(pkg.status).reason];
const displayName = (pkg: DriverPackage) => pkg.original_name || pkg.published_name;

export function driverSummary(result: DriverScanResult | null, selection: DriverSelection): string | null {
  if (!result) return null;
  return (
    `共 ${result.total_count} 个驱动包：可处理 ${result.candidate_count} 个，` +
    `其中高置信旧驱动 ${result.high_confidence_count} 个；` +
    `当前${result.is_admin ? "有" : "没有"}管理员权限，用户已勾选 ${selection.length} 个。`
  );
}

export function driverTargets(result: DriverScanResult | null): AssistantTarget[] {
  return (result?.packages ?? [])
    .filter((pkg) => pkg.actionable)
    .map((pkg) => ({
      id: pkg.published_name,
      label: displayName(pkg),
      detail: `${pkg.provider_name || "未知厂商"} · ${pkg.reason}`,
    }));
}

export function driverReadItems(
  result: DriverScanResult | null,
  _targetId: string,
  offset: number,
  limit: number,
): AssistantReadPage {
  const packages = result?.packages ?? [];
  if (packages.length === 0) {
    return {
      total: 0,
      lines: [
        result
          ? "（已经扫描过，但没有读到任何驱动包）"
          : "（当前还没有扫描结果 —— 请先点一次「开始扫描」，再问这个问题）",
      ],
    };
  }
  const lines = packages.slice(offset, offset + limit).map((pkg) => {
    const size = pkg.total_size > 0 ? formatSize(pkg.total_size) : "占用未知";
    const fields = [displayName(pkg), pkg.provider_name || "未知厂商", pkg.driver_version, size].join("  ");
    return `${fields}  （${reasonChip(pkg)}，${pkg.actionable ? "可安全处理" : "不建议处理"}）`;
  });
  return { total: packages.length, lines };
}

export function driverReadItemDetail(result: DriverScanResult | null, itemId: string): string | null {
  const id = itemId.trim();
  if (!id || !result) return null;
  const pkg =
    result.packages.find((candidate) => candidate.published_name === id) ??
    result.packages.find((candidate) => candidate.original_name.trim() === id);
  if (!pkg) return null;
  return [
    `名称：${displayName(pkg)}`,
    `发布名：${pkg.published_name}`,
    `厂商：${pkg.provider_name || "未知"}`,
    `类别：${pkg.class_name || "未知"}`,
    `版本：${pkg.driver_version}`,
    `签名者：${pkg.signer_name || "未知"}`,
    `所在位置：${pkg.driver_store_path || "未知"}`,
    `占用：${pkg.total_size > 0 ? formatSize(pkg.total_size) : "无法读取"}（${pkg.file_count} 个文件）`,
    `关联设备：共 ${pkg.device_count} 个（在用 ${pkg.active_device_count}、已安装 ${pkg.installed_device_count}、被更高版本替代 ${pkg.outranked_device_count}）`,
    `判定依据：${reasonChip(pkg)} —— ${pkg.reason}`,
    pkg.actionable
      ? "结论：按上面的判定，这个驱动包可以做安全清理（删除前程序会自动备份，可以回退）。"
      : "结论：**不建议清理这个驱动包** —— 按上面的判定理由，删除可能影响设备或无法回退。",
  ].join("\n");
}

export function driverAssistantHooksFor(result: DriverScanResult | null, selection: DriverSelection): AssistantHooks {
  return {
    summary: () => driverSummary(result, selection),
    targets: () => driverTargets(result),
    readItems: (targetId, offset, limit) => driverReadItems(result, targetId, offset, limit),
    readItemDetail: (itemId) => driverReadItemDetail(result, itemId),
  };
}
