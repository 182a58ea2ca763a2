// What the junk cleaner tells the assistant and lets it do. Plain functions
// over the page's result and selection, so the view only wires them up.

import type { EnhancedDeleteResult, FileDeleteResult } from "../../commands/types";
import { formatSize } from "../../utils/format";
import { failureText, setCategorySelected, type JunkScanResult, type Selection } from "./model";
import type {
  AssistantDeleteFailure,
  AssistantDeleteResult,
  AssistantReadPage,
  AssistantTarget,
} from "../../assistant/bridge";

export const SYSTEM_MANAGED_REASON = "这类文件由系统托管，本应用无法安全删除";

export function junkSummary(result: JunkScanResult | null, selection: Selection): string | null {
  if (!result) return null;
  return [
    `扫描结果：共 ${result.total_file_count} 个文件，合计 ${formatSize(result.total_size)}。`,
    `用户已勾选 ${selection.paths.size} 个文件。`,
  ].join("\n");
}

export function junkTargets(result: JunkScanResult | null, selection: Selection): AssistantTarget[] {
  if (!result) return [];
  return result.categories.map((category) => {
    const ticked = category.files.filter((file) => selection.paths.has(file.path)).length;
    return {
      id: category.category,
      label: category.display_name,
      detail: [
        formatSize(category.total_size),
        `${category.file_count} 个文件`,
        `已勾选 ${ticked} 个`,
        category.description,
      ].join(" · "),
      irreversible: category.category === "RecycleBin",
    };
  });
}

/** Selects the named categories whole, as their check boxes would; system-managed ones are skipped. */
export function junkSelectTargets(result: JunkScanResult | null, selection: Selection, ids: string[]): Selection {
  if (!result) return selection;
  let next = selection;
  for (const id of ids) {
    const category = result.categories.find((candidate) => candidate.category === id);
    if (category && !category.system_managed) next = setCategorySelected(next, category, true);
  }
  return next;
}

export function junkReadItems(
  result: JunkScanResult | null,
  name: string,
  offset: number,
  limit: number,
): AssistantReadPage | null {
  if (!result) return null;
  const wanted = name.trim();
  const category = result.categories.find((item) => item.category === wanted || item.display_name === wanted);
  if (!category) return null;
  const loaded = category.files.length;
  const lines: string[] = [];
  let room = limit;
  if (category.file_count > loaded && offset === 0) {
    lines.push(`（这个分类共 ${category.file_count} 个文件，这里只能读到已加载的前 ${loaded} 个）`);
    room = limit - 1;
  }
  for (const file of category.files.slice(offset, offset + Math.max(0, room))) {
    lines.push(`${file.path}  ${formatSize(file.size)}`);
  }
  return { lines, total: loaded };
}

export function junkReadItemDetail(result: JunkScanResult | null, text: string): string | null {
  if (!result) return null;
  const wanted = text.trim();
  for (const category of result.categories) {
    for (const file of category.files) {
      if (wanted === file.path || wanted.startsWith(file.path)) {
        return [
          `路径：${file.path}`,
          `大小：${formatSize(file.size)}`,
          `所属分类：${category.display_name}（${category.description}）`,
          `分类风险等级：${category.risk_level}`,
        ].join("\n");
      }
    }
  }
  return null;
}

/** Failed files grouped by reason, largest groups first, at most six. */
export function summarizeDeleteFailures(fileResults: FileDeleteResult[]): AssistantDeleteFailure[] {
  const groups = new Map<string, { count: number; first: string }>();
  for (const file of fileResults) {
    if (file.success) continue;
    const reason = failureText(file);
    const group = groups.get(reason);
    if (group) group.count += 1;
    else groups.set(reason, { count: 1, first: file.path });
  }
  return [...groups.entries()]
    .sort((a, b) => b[1].count - a[1].count)
    .slice(0, 6)
    .map(([reason, group]) => ({
      name: group.count > 1 ? `${group.count} 项（例如 ${group.first}）` : group.first,
      reason,
    }));
}

/** Runs the page's deletion; null when it did not run or failed (the page shows why). */
export type RunJunkDeletion = (paths: string[], categoryNames: string[]) => Promise<EnhancedDeleteResult | null>;

/**
 * Deletes the named categories. System-managed categories are never deleted
 * here: the page itself calls their files unsafe to delete, so each one named
 * comes back as a failure instead.
 */
export async function junkDeleteTargets(
  result: JunkScanResult | null,
  ids: string[],
  run: RunJunkDeletion,
): Promise<AssistantDeleteResult> {
  if (!result) return { deletedCount: 0, failures: [{ name: "", reason: "当前没有扫描结果" }] };
  const named = result.categories.filter((category) => ids.includes(category.category));
  const skipped = named.filter((category) => category.system_managed);
  const chosen = named.filter((category) => !category.system_managed);
  const skippedFailures = skipped.map((category) => ({ name: category.display_name, reason: SYSTEM_MANAGED_REASON }));
  const paths = chosen.flatMap((category) => category.files.map((file) => file.path));
  if (paths.length === 0) {
    if (skippedFailures.length > 0) return { deletedCount: 0, failures: skippedFailures };
    return { deletedCount: 0, failures: [{ name: "", reason: "目标已不存在，请重新扫描" }] };
  }
  const answer = await run(
    paths,
    chosen.map((category) => category.display_name),
  );
  if (!answer) {
    return {
      deletedCount: 0,
      failures: [...skippedFailures, { name: "", reason: "删除未执行或失败，详情见界面提示" }],
    };
  }
  return {
    deletedCount: answer.success_count,
    freedBytes: answer.freed_physical_size,
    needsReboot: answer.reboot_pending_count > 0,
    failures: [...skippedFailures, ...summarizeDeleteFailures(answer.file_results)],
  };
}
