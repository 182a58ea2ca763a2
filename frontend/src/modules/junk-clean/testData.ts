// Small scan results shared by the junk cleaner's tests.
import type { JunkCategory, JunkFile, JunkScanResult } from "./model";

export function file(path: string, size: number, category = "WindowsTemp", extra: Partial<JunkFile> = {}): JunkFile {
  return {
    path,
    name: path.split("\\").pop() ?? path,
    size,
    original_path: null,
    modified_time: 0,
    is_dir: false,
    category,
    ...extra,
  };
}

export function category(
  name: string,
  displayName: string,
  riskLevel: number,
  files: JunkFile[],
  extra: Partial<JunkCategory> = {},
): JunkCategory {
  return {
    category: name,
    display_name: displayName,
    description: `${displayName}说明`,
    risk_level: riskLevel,
    system_managed: false,
    files,
    total_size: files.reduce((sum, item) => sum + item.size, 0),
    file_count: files.length,
    has_more: false,
    ...extra,
  };
}

export function result(categories: JunkCategory[], extra: Partial<JunkScanResult> = {}): JunkScanResult {
  return {
    categories,
    total_size: categories.reduce((sum, item) => sum + item.total_size, 0),
    total_file_count: categories.reduce((sum, item) => sum + item.file_count, 0),
    scan_duration_ms: 1200,
    ...extra,
  };
}

/** A quick result: temp (risk 1), logs (risk 2), system cache (risk 3), old Windows (risk 3, managed). */
export function quickResult(): JunkScanResult {
  return result([
    category("WindowsTemp", "Windows临时文件", 1, [
      file("\\\\?\\C:\\Windows\\Temp\\a.tmp", 3000),
      file("\\\\?\\C:\\Windows\\Temp\\b.tmp", 1000),
    ]),
    category("LogFiles", "日志文件", 2, [file("\\\\?\\C:\\Windows\\Logs\\x.log", 500, "LogFiles")]),
    category("SystemCache", "系统缓存", 3, [file("\\\\?\\C:\\Windows\\Prefetch\\p.pf", 8000, "SystemCache")]),
    category(
      "OldWindowsInstallation",
      "旧版Windows安装",
      3,
      [file("\\\\?\\C:\\Windows.old\\w.dll", 9000, "OldWindowsInstallation")],
      { system_managed: true },
    ),
  ]);
}

/**
 * A deep result: the temp category has 3 loaded of 5 files (5 000 bytes in
 * all), the shader cache is complete.
 */
export function deepResult(): JunkScanResult {
  return result(
    [
      category(
        "WindowsTemp",
        "Windows临时文件",
        1,
        [file("C:\\T\\1", 1500), file("C:\\T\\2", 1000), file("C:\\T\\3", 500)],
        { file_count: 5, total_size: 5000, has_more: true },
      ),
      category("ShaderCache", "DirectX Shader 缓存", 1, [file("D:\\S\\s", 700, "ShaderCache")]),
    ],
    {
      scan_id: "scan-1",
      drives: [
        {
          drive_letter: "C:",
          matched_size: 5000,
          warning: "需要管理员权限才能读取 MFT",
          stage_durations: [],
          total_duration_ms: 2300,
          mft_fragments: 0,
          mft_io_ms: 0,
          mft_parse_ms: 0,
        },
        {
          drive_letter: "D:",
          matched_size: 700,
          warning: null,
          stage_durations: [
            { stage: "mft", duration_ms: 1250 },
            { stage: "odd", duration_ms: 50 },
          ],
          total_duration_ms: 1500,
          mft_fragments: 3,
          mft_io_ms: 800,
          mft_parse_ms: 900,
        },
      ],
      outer_stages: [{ stage: "discover", duration_ms: 100 }],
      emit_wait_ms: 0,
    },
  );
}
