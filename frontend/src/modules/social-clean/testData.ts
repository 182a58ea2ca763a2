import type { SocialCategorySummary, SocialFileItem, SocialScanResult } from "./model";

export function socialFile(path: string, overrides: Partial<SocialFileItem> = {}): SocialFileItem {
  return { path, size: 100, app_name: "微信", category: "temp_cache", risk_level: "none", deletable: true, ...overrides };
}

export function socialCategory(id: string, files: SocialFileItem[], name = id): SocialCategorySummary {
  const deletable = files.filter((file) => file.deletable);
  return {
    id,
    name,
    description: `${name} 说明`,
    file_count: files.length,
    total_size: files.reduce((sum, file) => sum + file.size, 0),
    deletable_count: deletable.length,
    deletable_size: deletable.reduce((sum, file) => sum + file.size, 0),
    files,
  };
}

/** The five categories in the back end's order, with totals that add up. */
export function socialResult(byId: Partial<Record<string, SocialFileItem[]>>, apps = ["微信"]): SocialScanResult {
  const names: Record<string, string> = {
    chatdatabase: "聊天记录",
    filetransfer: "传输文件",
    imagevideo: "图片视频",
    momentscache: "动态缓存",
    tempcache: "临时缓存",
  };
  const categories = Object.keys(names).map((id) => socialCategory(id, byId[id] ?? [], names[id]));
  return {
    categories,
    total_files: categories.reduce((sum, c) => sum + c.file_count, 0),
    total_size: categories.reduce((sum, c) => sum + c.total_size, 0),
    deletable_files: categories.reduce((sum, c) => sum + c.deletable_count, 0),
    deletable_size: categories.reduce((sum, c) => sum + c.deletable_size, 0),
    detected_apps: apps,
    phase_durations: [
      { stage: "detect", duration_ms: 12 },
      { stage: "categorize", duration_ms: 1500 },
      { stage: "total", duration_ms: 1512 },
    ],
    slow_paths: [{ path: "C:\\a\\WeChat Files\\wxid\\Msg", app_name: "微信", duration_ms: 40, file_count: 3, directory_count: 9 }],
  };
}
