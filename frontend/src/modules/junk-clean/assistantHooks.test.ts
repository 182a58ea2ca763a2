import { describe, expect, it, vi } from "vitest";
import type { EnhancedDeleteResult, FileDeleteResult } from "../../commands/types";
import {
  junkDeleteTargets,
  junkReadItemDetail,
  junkReadItems,
  junkSelectTargets,
  junkSummary,
  junkTargets,
  summarizeDeleteFailures,
  SYSTEM_MANAGED_REASON,
} from "./assistantHooks";
import { emptySelection } from "./model";
import { category, deepResult, file, quickResult, result } from "./testData";

const failed = (path: string, reason: FileDeleteResult["failure_reason"]): FileDeleteResult => ({
  path,
  success: false,
  logical_size: 1,
  physical_size: 0,
  failure_reason: reason,
  marked_for_reboot: false,
});

it("summary and targets describe the result and the ticked files", () => {
  const quick = quickResult();
  const selection = { paths: new Set(["\\\\?\\C:\\Windows\\Temp\\a.tmp"]), wholeCategories: new Set<string>() };
  expect(junkSummary(null, selection)).toBeNull();
  expect(junkSummary(quick, selection)).toBe("扫描结果：共 5 个文件，合计 21.00 KB。\n用户已勾选 1 个文件。");
  const targets = junkTargets(quick, selection);
  expect(targets.map((target) => target.id)).toEqual(["WindowsTemp", "LogFiles", "SystemCache", "OldWindowsInstallation"]);
  expect(targets[0]).toEqual({
    id: "WindowsTemp",
    label: "Windows临时文件",
    detail: "3.91 KB · 2 个文件 · 已勾选 1 个 · Windows临时文件说明",
    irreversible: false,
  });
  const bin = junkTargets(result([category("RecycleBin", "回收站", 3, [file("C:\\$R", 1, "RecycleBin")])]), selection);
  expect(bin[0].irreversible).toBe(true);
});

it("selecting by id chooses categories whole and skips system-managed ones", () => {
  const quick = quickResult();
  const next = junkSelectTargets(quick, emptySelection(), ["SystemCache", "OldWindowsInstallation", "Nope"]);
  expect([...next.wholeCategories]).toEqual(["系统缓存"]);
  expect([...next.paths]).toEqual(["\\\\?\\C:\\Windows\\Prefetch\\p.pf"]);
});

describe("reading", () => {
  it("a partly loaded category starts with a note and reports the loaded count", () => {
    const deep = deepResult();
    deep.categories[0] = { ...deep.categories[0], file_count: 2000 };
    const page = junkReadItems(deep, " Windows临时文件 ", 0, 2)!;
    expect(page.total).toBe(3);
    expect(page.lines).toEqual(["（这个分类共 2000 个文件，这里只能读到已加载的前 3 个）", "C:\\T\\1  1.46 KB"]);
    expect(junkReadItems(deep, "WindowsTemp", 2, 5)!.lines).toEqual(["C:\\T\\3  500 B"]);
    expect(junkReadItems(deep, "missing", 0, 5)).toBeNull();
    expect(junkReadItems(null, "WindowsTemp", 0, 5)).toBeNull();
  });

  it("detail matches a file by its path or a path inside it", () => {
    const deep = deepResult();
    expect(junkReadItemDetail(deep, "C:\\T\\2")).toBe(
      "路径：C:\\T\\2\n大小：1000 B\n所属分类：Windows临时文件（Windows临时文件说明）\n分类风险等级：1",
    );
    expect(junkReadItemDetail(deep, "  D:\\S\\s\\inner ")).toContain("所属分类：DirectX Shader 缓存");
    expect(junkReadItemDetail(deep, "E:\\nothing")).toBeNull();
  });
});

describe("deleting", () => {
  const answer = (overrides: Partial<EnhancedDeleteResult>): EnhancedDeleteResult => ({
    success_count: 0,
    failed_count: 0,
    reboot_pending_count: 0,
    freed_physical_size: 0,
    freed_logical_size: 0,
    skipped_size: 0,
    needs_reboot: false,
    summary_message: "",
    warning: null,
    file_results: [],
    ...overrides,
  });

  it("without a result or loaded files nothing runs", async () => {
    const run = vi.fn();
    expect(await junkDeleteTargets(null, ["WindowsTemp"], run)).toEqual({
      deletedCount: 0,
      failures: [{ name: "", reason: "当前没有扫描结果" }],
    });
    expect(await junkDeleteTargets(quickResult(), ["Missing"], run)).toEqual({
      deletedCount: 0,
      failures: [{ name: "", reason: "目标已不存在，请重新扫描" }],
    });
    expect(run).not.toHaveBeenCalled();
  });

  it("system-managed categories are never handed to the deletion, each one is reported", async () => {
    const run = vi.fn(async () =>
      answer({ success_count: 2, freed_physical_size: 8192, reboot_pending_count: 1, file_results: [] }),
    );
    const outcome = await junkDeleteTargets(quickResult(), ["OldWindowsInstallation", "WindowsTemp"], run);
    expect(run).toHaveBeenCalledWith(
      ["\\\\?\\C:\\Windows\\Temp\\a.tmp", "\\\\?\\C:\\Windows\\Temp\\b.tmp"],
      ["Windows临时文件"],
    );
    expect(outcome).toEqual({
      deletedCount: 2,
      freedBytes: 8192,
      needsReboot: true,
      failures: [{ name: "旧版Windows安装", reason: SYSTEM_MANAGED_REASON }],
    });

    run.mockClear();
    const onlyManaged = await junkDeleteTargets(quickResult(), ["OldWindowsInstallation"], run);
    expect(run).not.toHaveBeenCalled();
    expect(onlyManaged).toEqual({ deletedCount: 0, failures: [{ name: "旧版Windows安装", reason: SYSTEM_MANAGED_REASON }] });
  });

  it("a deletion that did not run says so", async () => {
    expect(await junkDeleteTargets(quickResult(), ["LogFiles"], async () => null)).toEqual({
      deletedCount: 0,
      failures: [{ name: "", reason: "删除未执行或失败，详情见界面提示" }],
    });
  });

  it("failures are grouped by reason, largest first, six at most", () => {
    const results: FileDeleteResult[] = [
      failed("C:\\a1", "FileLocked"),
      failed("C:\\a2", "FileLocked"),
      failed("C:\\a3", "FileLocked"),
      failed("C:\\b1", undefined),
      failed("C:\\b2", undefined),
      { ...failed("C:\\ok", undefined), success: true },
      ...["c", "d", "e", "f", "g"].map((name) => failed(`C:\\${name}`, { Other: name })),
    ];
    const groups = summarizeDeleteFailures(results);
    expect(groups).toHaveLength(6);
    expect(groups[0]).toEqual({ name: "3 项（例如 C:\\a1）", reason: '"FileLocked"' });
    expect(groups[1]).toEqual({ name: "2 项（例如 C:\\b1）", reason: "未知原因" });
    expect(groups[2]).toEqual({ name: "C:\\c", reason: '{"Other":"c"}' });
  });
});
