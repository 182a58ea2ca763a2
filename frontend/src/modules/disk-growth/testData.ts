import type { DiskGrowthScanResult, GrowthEntry, UsageEntry } from "../../commands/types";

export function growthEntry(path: string, diff: number, extra: Partial<GrowthEntry> = {}): GrowthEntry {
  const old_size = extra.old_size ?? 1000;
  return {
    path,
    old_size,
    new_size: old_size + diff,
    diff,
    diff_percent: old_size === 0 ? 100 : (diff / old_size) * 100,
    modified: 1_700_000_000,
    level: diff > 0 ? "minor" : "decreased",
    explanation: `${path} 变化`,
    suggestion: "建议打开目录确认具体文件来源",
    details: [],
    ...extra,
  };
}

export function usageEntry(path: string, size: number): UsageEntry {
  return {
    path,
    size,
    depth: path.split("/").filter(Boolean).length - 1,
    category: "其他目录",
    modified: 0,
    reason: "当前占用较大的目录",
    suggestion: "下次扫描后会显示该目录的空间变化",
  };
}

export function scanResult(entries: GrowthEntry[], extra: Partial<DiskGrowthScanResult> = {}): DiskGrowthScanResult {
  const total = entries.reduce((sum, entry) => sum + entry.diff, 0);
  return {
    drive_letter: "D:",
    total_size: 5_000_000,
    total_files_scanned: 1234,
    scan_duration_ms: 2500,
    root_path: "D:\\",
    previous_scan_time: entries.length ? "2026-12-01 10:00:00" : null,
    current_scan_time: "2026-12-02 10:00:00",
    backend: "mft",
    phase_durations: [
      { stage: "mft", duration_ms: 800 },
      { stage: "path", duration_ms: 120 },
      { stage: "metadata", duration_ms: 30 },
      { stage: "aggregate", duration_ms: 1500 },
    ],
    mft_size_count: 1200,
    metadata_fallback_count: 34,
    mft_fragments: 2,
    mft_io_ms: 600,
    mft_parse_ms: 400,
    analyze: {
      entries: entries.length ? [] : [usageEntry("d:/", 5_000_000), usageEntry("d:/data", 3_000_000)],
      changed_size: Math.abs(total),
      increased_size: entries.filter((e) => e.diff > 0).reduce((s, e) => s + e.diff, 0),
      decreased_size: entries.filter((e) => e.diff < 0).reduce((s, e) => s - e.diff, 0),
    },
    growth: {
      entries,
      total_growth: total,
      significant_count: entries.filter((e) => e.level === "significant").length,
      fast_count: entries.filter((e) => e.level === "fast").length,
      new_count: entries.filter((e) => e.level === "new").length,
      decreased_count: entries.filter((e) => e.level === "decreased").length,
      time_span: "",
      summary: entries.length ? "相比上次扫描，D 盘净增加 1.0 KB。发现 0 个显著增长目录、0 个快速增长目录。" : "首次完成 D 盘 快照，已记录 1234 个文件。下次扫描后会展示空间新增和减少的目录。",
      total_increased: 0,
      total_decreased: 0,
      truncated: false,
    },
    ...extra,
  };
}
