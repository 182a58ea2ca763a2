// What the social cleanup page tells the assistant: read-only views of the last scan. No
// targets, selection or deletion are offered; chat history must only go through the page.

import { formatSize } from "../../utils/format";
import type { AssistantReadPage } from "../../assistant/bridge";
import { isPreselectedSocialFile, type SocialCategorySummary, type SocialRiskLevel, type SocialScanResult } from "./model";

const RISK_LABELS: Record<SocialRiskLevel, string> = {
  critical: "危险（聊天记录）",
  medium: "谨慎清理",
  low: "建议清理",
  none: "安全清理",
};

export function socialSummary(result: SocialScanResult | null): string | null {
  if (!result) return null;
  const head =
    `扫描到 ${result.total_files} 个文件，合计 ${formatSize(result.total_size)}；` +
    `其中可清理 ${result.deletable_files} 个（${formatSize(result.deletable_size)}）。`;
  const apps = result.detected_apps;
  if (apps.length === 0) return head + "未检测到已安装的聊天软件。";
  const named = apps.slice(0, 8).join("、") + (apps.length > 8 ? " 等" : "");
  return head + `涉及的聊天软件：${named}。`;
}

function findCategory(result: SocialScanResult, name: string): SocialCategorySummary | undefined {
  const wanted = name.trim();
  if (wanted === "") return undefined;
  return result.categories.find((c) => c.name === wanted) ?? result.categories.find((c) => c.id === wanted);
}

export function socialReadItems(
  result: SocialScanResult | null,
  name: string,
  offset: number,
  limit: number,
): AssistantReadPage | null {
  if (!result || result.categories.length === 0) return null;
  const category = findCategory(result, name);
  const page = <T,>(items: T[], line: (item: T) => string): AssistantReadPage => ({
    total: items.length,
    lines: items.slice(Math.max(0, offset), Math.max(0, offset) + Math.max(0, limit)).map(line),
  });
  if (category)
    return page(category.files, (file) => `${file.path}  ${formatSize(file.size)}  ${RISK_LABELS[file.risk_level]}`);
  return page(
    result.categories,
    (c) => `${c.name}  ${formatSize(c.total_size)}  （${c.file_count} 个文件，其中可清理 ${c.deletable_count} 个）`,
  );
}

export function socialReadItemDetail(result: SocialScanResult | null, text: string): string | null {
  if (!result || text === "") return null;
  const category = findCategory(result, text);
  if (category) {
    return [
      `分类：${category.name}`,
      `说明：${category.description === "" ? "（未提供说明）" : category.description}`,
      `占用：${formatSize(category.total_size)}（共 ${category.file_count} 个文件）`,
      `其中可清理：${category.deletable_count} 个`,
      `不建议清理：${Math.max(0, category.file_count - category.deletable_count)} 个（通常是聊天记录、账号数据等，删了会丢内容）`,
      '结论：只有"可清理"那部分是缓存；用户确认后由模块原有的清理流程处理。',
    ].join("\n");
  }
  for (const c of result.categories) {
    const file = c.files.find((f) => f.path === text || text.startsWith(f.path));
    if (!file) continue;
    const verdict = isPreselectedSocialFile(file)
      ? "可以清理，扫描后默认已勾选。"
      : file.deletable
        ? "可以清理，但可能是唯一副本 —— 扫描后默认不勾选，需要用户自己勾。"
        : "聊天记录数据库，不能在这里删除。";
    return [
      `路径：${file.path}`,
      `大小：${formatSize(file.size)}`,
      `所属分类：${c.name}（${c.description}）`,
      `风险等级：${RISK_LABELS[file.risk_level]}`,
      verdict,
    ].join("\n");
  }
  return null;
}
