import { describe, expect, it } from "vitest";
import type { EnhancedDeleteResult } from "../../commands/types";
import {
  categoryCheckState,
  cleanupLogEntries,
  deepScanStageKey,
  describeDeleteProgress,
  excludedPaths,
  junkRiskBadge,
  mergeCategoryPage,
  parseDeepScanSwitch,
  preselectedPaths,
  remainingTimeParts,
  searchSubject,
  selectAll,
  selectedCount,
  selectedSize,
  setCategorySelected,
  toggleCategory,
  toggleFile,
  type DeleteProgress,
} from "./model";
import { category, deepResult, file, quickResult } from "./testData";

describe("preselection and selection", () => {
  it("ticks every file of risk 1 or 2 and none of risk 3", () => {
    expect([...preselectedPaths(quickResult())].sort()).toEqual([
      "\\\\?\\C:\\Windows\\Logs\\x.log",
      "\\\\?\\C:\\Windows\\Temp\\a.tmp",
      "\\\\?\\C:\\Windows\\Temp\\b.tmp",
    ]);
  });

  it("select all skips system-managed categories and chooses only categories with more pages whole", () => {
    const all = selectAll(quickResult());
    expect(all.paths.has("\\\\?\\C:\\Windows.old\\w.dll")).toBe(false);
    expect(all.paths.size).toBe(4);
    expect(all.wholeCategories.size).toBe(0);
    expect([...selectAll(deepResult()).wholeCategories]).toEqual(["Windows临时文件"]);
  });

  it("a category toggles whole, and its check state follows its loaded files", () => {
    const temp = deepResult().categories[0];
    let selection = toggleCategory({ paths: new Set(), wholeCategories: new Set() }, temp);
    expect(selection.wholeCategories.has("Windows临时文件")).toBe(true);
    expect(categoryCheckState(temp, selection.paths)).toBe(true);
    selection = toggleFile(selection, "C:\\T\\2");
    expect(categoryCheckState(temp, selection.paths)).toBe("mixed");
    // Not every loaded file is ticked, so the click selects it whole again.
    selection = toggleCategory(selection, temp);
    expect(categoryCheckState(temp, selection.paths)).toBe(true);
    selection = toggleCategory(selection, temp);
    expect(selection.paths.size).toBe(0);
    expect(selection.wholeCategories.size).toBe(0);
  });
});

describe("counts and sizes of a deep result", () => {
  it("untouched preselection counts only the ticked loaded files", () => {
    const deep = deepResult();
    const selection = { paths: preselectedPaths(deep), wholeCategories: new Set<string>() };
    expect(selectedCount(deep, selection, true)).toBe(4);
    expect(selectedSize(deep, selection, true)).toBe(3700);
    expect(excludedPaths(deep, selection)).toEqual([]);
  });

  it("a whole category adds its unloaded files, and an unticked loaded file is excluded", () => {
    const deep = deepResult();
    let selection = selectAll(deep);
    expect(selectedCount(deep, selection, true)).toBe(6);
    expect(selectedSize(deep, selection, true)).toBe(5700);
    selection = toggleFile(selection, "C:\\T\\2");
    // Still whole: the two unloaded files stay counted, the unticked one is excluded.
    expect(selectedCount(deep, selection, true)).toBe(5);
    expect(selectedSize(deep, selection, true)).toBe(4700);
    expect(excludedPaths(deep, selection)).toEqual(["C:\\T\\2"]);
  });

  it("a quick result never counts beyond its ticked files", () => {
    const quick = quickResult();
    const selection = setCategorySelected({ paths: new Set(), wholeCategories: new Set() }, quick.categories[0], true);
    expect(selectedCount(quick, selection, false)).toBe(2);
    expect(selectedSize(quick, selection, false)).toBe(4000);
  });

  it("sizes never go below zero when the totals disagree with the loaded files", () => {
    const odd = deepResult();
    odd.categories[0] = { ...odd.categories[0], total_size: 100, file_count: 1 };
    const selection = selectAll(odd);
    expect(selectedCount(odd, selection, true)).toBe(4);
    expect(selectedSize(odd, selection, true)).toBe(3700);
  });
});

it("a further page joins the category of the same display name and takes its has_more", () => {
  const deep = deepResult();
  const page = category("WindowsTemp", "Windows临时文件", 1, [file("C:\\T\\4", 10), file("C:\\T\\5", 10)], {
    has_more: false,
  });
  const merged = mergeCategoryPage(deep, page);
  expect(merged.categories[0].files.map((item) => item.path)).toEqual([
    "C:\\T\\1",
    "C:\\T\\2",
    "C:\\T\\3",
    "C:\\T\\4",
    "C:\\T\\5",
  ]);
  expect(merged.categories[0].has_more).toBe(false);
  expect(merged.categories[0].file_count).toBe(5);
  expect(merged.categories[1]).toBe(deep.categories[1]);
  expect(deep.categories[0].files).toHaveLength(3);
});

it.each([
  [null, false],
  ["true", true],
  ["false", false],
  ['"true"', false],
  ["1", false],
  ["{broken", false],
])("the stored switch %j reads as %s", (raw, on) => {
  expect(parseDeepScanSwitch(raw)).toBe(on);
});

it.each([
  [1, "safe", "brand"],
  [2, "lowRisk", "brand"],
  [3, "mediumRisk", "warning"],
  [4, "highRisk", "warning"],
  [5, "criticalRisk", "danger"],
  [0, "criticalRisk", "danger"],
])("risk level %i shows %s in %s", (level, labelKey, tone) => {
  expect(junkRiskBadge(level)).toEqual({ labelKey, tone });
});

it("stage keys fall back to the default label", () => {
  expect(deepScanStageKey("walkdir")).toBe("scanStages.walkdir");
  expect(deepScanStageKey("something")).toBe("scanStages.default");
});

describe("delete progress", () => {
  const payload = (processed: number, total: number, elapsed: number): DeleteProgress => ({
    phase: "cleaning",
    processed_count: processed,
    total_count: total,
    success_count: processed,
    failed_count: 0,
    reboot_pending_count: 0,
    freed_physical_size: 0,
    elapsed_ms: elapsed,
  });

  it.each([
    ["no payload yet", null, 7, { total: 7, processed: 0, percent: 0, speed: null, remaining: "calculating" }],
    ["a total of 0 takes the selected count", payload(3, 0, 2000), 6, { total: 6, processed: 3, percent: 50, speed: 2, remaining: 2000 }],
    ["processed beyond the total is held to it", payload(12, 10, 4000), 3, { total: 10, processed: 10, percent: 100, speed: 3, remaining: "almostDone" }],
    ["under a second has no speed", payload(5, 100, 900), 0, { total: 100, processed: 5, percent: 5, speed: null, remaining: 17100 }],
    ["nothing to do", payload(0, 0, 0), 0, { total: 0, processed: 0, percent: 0, speed: null, remaining: "almostDone" }],
  ])("%s", (_name, progress, selected, expected) => {
    expect(describeDeleteProgress(progress, selected)).toMatchObject(expected);
  });

  it("remaining time reads as seconds below a minute, else minutes and seconds", () => {
    expect(remainingTimeParts(59_400)).toEqual({ seconds: 59 });
    expect(remainingTimeParts(125_000)).toEqual({ min: 2, sec: 5 });
  });
});

it("the cleanup log has one entry per file result with the failure as JSON text", () => {
  const answer = {
    file_results: [
      { path: "C:\\a", success: true, logical_size: 10, physical_size: 4096, failure_reason: null, marked_for_reboot: false },
      { path: "C:\\b", success: false, logical_size: 5, physical_size: 0, failure_reason: "FileLocked", marked_for_reboot: true },
      { path: "C:\\c", success: false, logical_size: 5, physical_size: 0, failure_reason: { Other: "坏了" }, marked_for_reboot: false },
    ],
  } as unknown as EnhancedDeleteResult;
  expect(cleanupLogEntries(answer)).toEqual([
    { category: "垃圾清理", path: "C:\\a", size: 4096, success: true },
    { category: "垃圾清理", path: "C:\\b", size: 0, success: false, error_message: '"FileLocked"' },
    { category: "垃圾清理", path: "C:\\c", size: 0, success: false, error_message: '{"Other":"坏了"}' },
  ]);
});

it("a recycled item is searched by its former path, else its name", () => {
  const recycled = file("C:\\$Recycle.Bin\\S-1\\$Rabc.txt", 1, "RecycleBin", { name: "报告.txt" });
  expect(searchSubject(recycled)).toBe("报告.txt");
  expect(searchSubject({ ...recycled, original_path: "D:\\报告.txt" })).toBe("D:\\报告.txt");
  expect(searchSubject(file("C:\\x.tmp", 1))).toBe("C:\\x.tmp");
});
