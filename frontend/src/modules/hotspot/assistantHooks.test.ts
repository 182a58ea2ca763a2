import { describe, expect, it } from "vitest";
import { hotspotReadItemDetail, hotspotReadItems, hotspotSummary } from "./assistantHooks";
import type { HotspotResult } from "./model";
import { node } from "./testData";

const result: HotspotResult = {
  entries: [
    node({
      path: "D:\\Games",
      name: "Games",
      total_size: 2048,
      file_count: 5,
      is_cache: false,
      is_safe_to_clean: false,
      children: [node({ path: "D:\\Games\\Cache", total_size: 1024, file_count: 3 })],
    }),
    node({ path: "D:\\Tools", name: "Tools", total_size: 10, file_count: 1 }),
  ],
  total_folders_scanned: 42,
  scan_duration_ms: 5,
  scanned_total_size: 4096,
  is_full_scan: true,
  backend: "walkdir",
};

describe("hotspot assistant hooks", () => {
  it("summarises the scan", () => {
    expect(hotspotSummary(null)).toBeNull();
    expect(hotspotSummary(result)).toBe("已递归扫描 42 个目录，累计 4.00 KB。这是全盘扫描结果。");
    expect(hotspotSummary({ ...result, is_full_scan: false })).toContain("当前是限量扫描");
  });

  it("reads the top level or a node's children by longest prefix", () => {
    expect(hotspotReadItems(null, "", 0, 10)).toBeNull();
    expect(hotspotReadItems(result, " ", 1, 5)).toEqual({ total: 2, lines: ["D:\\Tools  10 B  （1 个文件）"] });
    expect(hotspotReadItems(result, "D:\\Games\\", 0, 5)).toEqual({
      total: 1,
      lines: ["D:\\Games\\Cache  1.00 KB  （3 个文件）"],
    });
    const none = hotspotReadItems(result, "E:\\x", 0, 5);
    expect(none?.total).toBe(0);
    expect(none?.lines[0]).toBe("（「E:\\x」下没有可继续下钻的子目录）");
  });

  it("describes one folder", () => {
    expect(hotspotReadItemDetail(result, "")).toBeNull();
    expect(hotspotReadItemDetail(result, "E:\\")).toBeNull();
    const games = hotspotReadItemDetail(result, "D:\\Games")!.split("\n");
    expect(games.slice(0, 6)).toEqual([
      "路径：D:\\Games",
      "大小：2.00 KB（5 个文件）",
      "最后修改：-",
      "所在位置类型：Local",
      "属性：无特殊属性",
      "是否可安全清理：否",
    ]);
    expect(games.slice(7)).toEqual(["其中占用最大的子目录：", "- D:\\Games\\Cache  1.00 KB（3 个文件）"]);
    const cache = hotspotReadItemDetail(result, "D:\\Games\\Cache\\x")!;
    expect(cache).toContain("属性：缓存目录");
    expect(cache).toContain("子目录：无（这一层已经到底了）。");
  });
});
