// What the leftovers page tells the assistant: read-only views of the scan result.
// No targets, selection or deletion are offered. These texts go to the model and are
// fixed Simplified Chinese whatever the interface language.

import type { LeftoverItem, LeftoverScanResult } from "../../commands/types";
import { formatSize } from "../../utils/format";
import type { AssistantReadPage } from "../../assistant/bridge";
import { categoryCounts, percent } from "./model";

const sourceNames: Record<string, string> = {
  LocalAppData: "本地应用数据",
  RoamingAppData: "漫游应用数据",
  LocalLowAppData: "LocalLow 数据",
  ProgramData: "程序数据",
  VirtualDiskFile: "虚拟磁盘",
};

const categoryNames: Record<string, string> = {
  HighConfidenceLeftover: "高置信度",
  Suspicious: "可疑",
  LikelyAppData: "可能在用",
  SystemShared: "系统共享",
  UpdaterCache: "更新缓存",
  CacheDir: "缓存",
};

const nameOf = (table: Record<string, string>, value: string) => (Object.hasOwn(table, value) ? table[value] : value);

export function leftoversSummary(result: LeftoverScanResult | null, selectedCount: number): string | null {
  if (!result) return null;
  const items = result.leftovers;
  if (items.length === 0) {
    return (
      `刚扫描完，没有发现可信度足够的残留：检查了 ${result.scanned_directories} 个一级目录，` +
      `最高置信度 ${percent(result.highest_confidence)}%，判定门槛 ${percent(result.confidence_threshold)}%。`
    );
  }
  const counts = categoryCounts(items);
  const kinds = [
    counts.updater && `更新缓存 ${counts.updater} 项`,
    counts.cache && `缓存/日志 ${counts.cache} 项`,
    counts.high && `高置信度 ${counts.high} 项`,
    counts.suspicious && `可疑 ${counts.suspicious} 项`,
  ]
    .filter(Boolean)
    .join("、");
  const top = [...items]
    .sort((a, b) => b.size - a.size)
    .slice(0, 3)
    .map((item) => `${item.app_name} ${formatSize(item.size)}`)
    .join("、");
  return [
    `扫描到 ${items.length} 项残留或缓存，合计 ${formatSize(result.total_size)}`,
    `（${kinds}），当前勾选 ${selectedCount} 项。`,
    `最大的三个：${top}。`,
    "口径：只判断 AppData / ProgramData 的一级目录，子目录不单独统计；置信度是启发式评分，不保证准确。",
    "「更新缓存」这一类删掉只会让更新器下次重新下载，不影响已安装的程序；其余条目没有这个保证。",
    "含 .exe/.dll/.sys 的目录用「删除选中」会被跳过，只能用「深度清理」；删除不可恢复。",
  ].join("");
}

/** The query is ignored: the page has one list. */
export function leftoversReadItems(result: LeftoverScanResult | null, offset: number, limit: number): AssistantReadPage {
  if (!result) {
    return { total: 0, lines: ["（当前还没有扫描结果 —— 请先点一次「重新扫描」，再问这个问题）"] };
  }
  const items = result.leftovers;
  if (items.length === 0) {
    return {
      total: 0,
      lines: [
        `（本次扫描没有发现残留或缓存：检查了 ${result.scanned_directories} 个一级目录，` +
          `最高置信度 ${percent(result.highest_confidence)}%，未达到 ${percent(result.confidence_threshold)}% 的判定门槛）`,
      ],
    };
  }
  const line = (item: LeftoverItem) =>
    `${item.path}  ${formatSize(item.size)}  置信度 ${percent(item.confidence)}%  ` +
    `（${item.file_count} 个文件；${item.reasons[0] ?? "无判定依据"}）`;
  return { total: items.length, lines: items.slice(offset, offset + limit).map(line) };
}

export function leftoversReadItemDetail(result: LeftoverScanResult | null, text: string): string | null {
  if (!result) return null;
  const wanted = text.trim();
  const item = result.leftovers.find((entry) => entry.path === wanted || wanted.startsWith(entry.path));
  if (!item) return null;
  return [
    `路径：${item.path}`,
    `关联应用：${item.app_name}`,
    `大小：${formatSize(item.size)}（${item.file_count} 个文件）`,
    `来源：${nameOf(sourceNames, item.source)}`,
    `置信度：${percent(item.confidence)}%（${nameOf(categoryNames, item.detection_category)}）`,
    `判定依据：${item.reasons.length ? item.reasons.join("；") : "无"}`,
  ].join("\n");
}
