import { describe, expect, it } from "vitest";
import { leftoversReadItemDetail, leftoversReadItems, leftoversSummary } from "./assistantHooks";
import { item, LOCAL, scanResult } from "./testData";

const MIB = 1024 * 1024;
const items = [
  item("updater", { detection_category: "UpdaterCache", confidence: 0.55, size: 5 * MIB }),
  item("OldTool", { confidence: 0.65, size: 2 * MIB, reasons: [] }),
  item("Nox", { detection_category: "HighConfidenceLeftover", confidence: 0.9, size: 9 * MIB, source: "Elsewhere" as never }),
  item("Logs", { detection_category: "CacheDir", confidence: 0.35, size: 1 * MIB }),
];

describe("leftovers assistant hooks", () => {
  it("summarises nothing without a result, and the threshold after an empty scan", () => {
    expect(leftoversSummary(null, 0)).toBeNull();
    expect(leftoversSummary(scanResult([], { highest_confidence: 0.254 }), 0)).toBe(
      "刚扫描完，没有发现可信度足够的残留：检查了 40 个一级目录，最高置信度 25%，判定门槛 30%。",
    );
  });

  it("summarises counts in order, the selection and the three largest", () => {
    const text = leftoversSummary(scanResult(items), 2) ?? "";
    expect(text.startsWith("扫描到 4 项残留或缓存，合计 17.00 MB（更新缓存 1 项、缓存/日志 1 项、高置信度 1 项、可疑 1 项），当前勾选 2 项。")).toBe(true);
    expect(text).toContain("最大的三个：Nox 9.00 MB、updater 5.00 MB、OldTool 2.00 MB。");
    expect(text.endsWith("删除不可恢复。")).toBe(true);
  });

  it("reads pages with the first reason, and explains an empty read", () => {
    const page = leftoversReadItems(scanResult(items), 1, 2);
    expect(page.total).toBe(4);
    expect(page.lines).toEqual([
      `${LOCAL}\\OldTool  2.00 MB  置信度 65%  （3 个文件；无判定依据）`,
      `${LOCAL}\\Nox  9.00 MB  置信度 90%  （3 个文件；已 30 天未修改）`,
    ]);
    expect(leftoversReadItems(null, 0, 30)).toEqual({ total: 0, lines: ["（当前还没有扫描结果 —— 请先点一次「重新扫描」，再问这个问题）"] });
    expect(leftoversReadItems(scanResult([]), 0, 30).lines[0]).toBe(
      "（本次扫描没有发现残留或缓存：检查了 40 个一级目录，最高置信度 25%，未达到 30% 的判定门槛）",
    );
  });

  it("details the item whose path leads the text", () => {
    expect(leftoversReadItemDetail(scanResult(items), `  ${LOCAL}\\Nox\\sub\\file.bin `)).toBe(
      [
        `路径：${LOCAL}\\Nox`,
        "关联应用：Nox",
        "大小：9.00 MB（3 个文件）",
        "来源：Elsewhere",
        "置信度：90%（高置信度）",
        "判定依据：已 30 天未修改",
      ].join("\n"),
    );
    expect(leftoversReadItemDetail(scanResult(items), `${LOCAL}\\OldTool`)).toContain("判定依据：无");
    expect(leftoversReadItemDetail(scanResult(items), "D:\\Nothing")).toBeNull();
  });
});
