// What the assistant may read of a disk growth result: fixed Chinese texts for the model.
// Pure functions until the assistant's bridge lands; the view keeps them current.
import type { DiskGrowthScanResult, GrowthEntry } from "../../commands/types";
import { formatSize } from "../../utils/format";
import type { AssistantReadPage } from "../../assistant/bridge";


const sign = (n: number) => (n >= 0 ? "+" : "");
const signedDiff = (diff: number) => `${diff >= 0 ? "+" : "-"}${formatSize(Math.abs(diff))}`;

export function growthSummary(result: DiskGrowthScanResult | null): string | null {
  if (!result) return null;
  const seconds = Math.round(result.scan_duration_ms / 1000);
  const history = result.previous_scan_time
    ? `已有一份历史快照（${result.previous_scan_time}），可以对比出这段时间里哪些目录长大了。`
    : "这是首次快照，还没有可对比的历史数据；下次扫描之后就能看出增减来自哪里。";
  return (
    `盘 ${result.drive_letter}（${result.root_path}）共 ${result.total_files_scanned} 个文件，` +
    `占用 ${formatSize(result.total_size)}，本次扫描耗时约 ${seconds} 秒。` +
    history
  );
}

export function growthReadItems(
  result: DiskGrowthScanResult | null,
  offset: number,
  limit: number,
): AssistantReadPage | null {
  const entries = result?.growth.entries ?? [];
  if (entries.length === 0) return null;
  const lines = entries
    .slice(offset, offset + limit)
    .map(
      (entry) =>
        `${entry.path}  ${formatSize(entry.new_size)}  （变化 ${signedDiff(entry.diff)}，` +
        `${sign(entry.diff_percent)}${entry.diff_percent.toFixed(1)}%）`,
    );
  return { total: entries.length, lines };
}

function localDateTime(seconds: number): string {
  const ms = seconds < 10_000_000_000 ? seconds * 1000 : seconds;
  return new Date(ms).toLocaleString("zh-CN", { hour12: false });
}

export function growthReadItemDetail(result: DiskGrowthScanResult | null, itemId: string): string[] | null {
  const id = itemId.trim();
  const entry: GrowthEntry | undefined = result?.growth.entries.find((candidate) => candidate.path.trim() === id);
  if (!entry) return null;
  return [
    `目录：${entry.path}`,
    `本次快照：${formatSize(entry.new_size)}`,
    entry.old_size === 0 ? "上次快照：（上次快照里没有，属于新出现）" : `上次快照：${formatSize(entry.old_size)}`,
    `变化量：${signedDiff(entry.diff)}（${sign(entry.diff_percent)}${entry.diff_percent.toFixed(1)}%）`,
    entry.modified > 0
      ? `子树内最新文件修改时间：${localDateTime(entry.modified)}`
      : "子树内最新文件修改时间：（快照里没有记录）",
    "说明：这里只有目录级的增减；具体是哪些文件造成的，要看界面上的下钻结果。",
  ];
}
