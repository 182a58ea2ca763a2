import { describe, expect, it } from "vitest";
import {
  breadcrumbs,
  cleanupLogEntry,
  cleanupOutcome,
  formatLastModified,
  fullScanBlocked,
  isCleanable,
  isCrumbClickable,
  isExpandable,
  pushStage,
  shortenPath,
  stackToCrumb,
  stageLabelKey,
  timingRows,
  visibleCrumbs,
} from "./model";
import { node } from "./testData";

describe("hotspot model", () => {
  it.each([
    [{}, false, true],
    [{}, true, false],
    [{ is_safe_to_clean: false }, false, false],
    [{ is_cache: false }, false, false],
    [{ is_program: true }, false, false],
    [{ is_protected: true }, false, false],
  ])("cleanable %o after full scan %s: %s", (overrides, fullScan, expected) => {
    expect(isCleanable(node(overrides), fullScan)).toBe(expected);
  });

  it("expands rows down to the configured depth", () => {
    const parent = node({ children: [node()] });
    expect(isExpandable(0, 2, parent)).toBe(true);
    expect(isExpandable(1, 2, parent)).toBe(false);
    expect(isExpandable(2, 4, parent)).toBe(true);
    expect(isExpandable(0, 4, node())).toBe(false);
  });

  it.each([
    ["C:\\short\\path", "C:\\short\\path"],
    ["D:\\" + "a".repeat(50), "D:\\" + "a".repeat(39) + "..."],
    ["C:\\Users\\someone\\AppData\\Local\\Vendor\\Product\\Cache", "C:\\Users\\...\\Cache"],
    ["C:\\Users\\x\\y\\" + "n".repeat(40), "C:\\Users\\...\\" + "n".repeat(29) + "..."],
  ])("shortens %s", (path, expected) => {
    expect(shortenPath(path)).toBe(expected);
  });

  it("reads times as seconds or milliseconds", () => {
    expect(formatLastModified(0)).toBe("-");
    expect(formatLastModified(undefined)).toBe("-");
    expect(formatLastModified(Number.NaN)).toBe("-");
    const seconds = new Date(2024, 2, 1, 9, 5).getTime() / 1000;
    expect(formatLastModified(seconds)).toBe("2024-03-01 09:05");
    expect(formatLastModified(seconds * 1000)).toBe("2024-03-01 09:05");
  });

  it("keeps one payload per stage, the last six", () => {
    let stages = pushStage([], { stage: "mft", stage_elapsed_ms: 1 });
    stages = pushStage(stages, { stage: "mft", stage_elapsed_ms: 2 });
    expect(stages).toEqual([{ stage: "mft", stage_elapsed_ms: 2 }]);
    for (const stage of ["index", "metadata", "aggregate", "result", "walkdir", "x"]) stages = pushStage(stages, { stage });
    expect(stages.map((s) => s.stage)).toEqual(["index", "metadata", "aggregate", "result", "walkdir", "x"]);
  });

  it("builds timing rows without the result stage", () => {
    const rows = timingRows([
      { stage: "mft", stage_elapsed_ms: 1234, detail: "MFT 分段 1" },
      { stage: "index", stage_elapsed_ms: 0, detail: "" },
      { stage: "result", stage_elapsed_ms: 50 },
      { stage: "" },
    ]);
    expect(rows.rows).toEqual([
      { stage: "mft", seconds: "1.2 s" },
      { stage: "index", seconds: "0.0 s" },
    ]);
    expect(rows.note).toBe("MFT 分段 1");
    expect(stageLabelKey("metadata")).toBe("scanStages.metadata");
    expect(stageLabelKey("other")).toBe("scanStages.scanning");
  });

  it("splits breadcrumbs and shortens long trails", () => {
    const crumbs = breadcrumbs("D:/a\\b\\c\\d\\e");
    expect(crumbs.map((c) => c.path)).toEqual(["D:\\", "D:\\a", "D:\\a\\b", "D:\\a\\b\\c", "D:\\a\\b\\c\\d", "D:\\a\\b\\c\\d\\e"]);
    const shown = visibleCrumbs(crumbs);
    expect(shown.map((c) => (c === "ellipsis" ? "···" : c.label))).toEqual(["D:", "a", "···", "d", "e"]);
    // Opened on D:\a\b: "b" and below may be clicked, never the current crumb.
    expect([0, 1, 2, 3, 4, 5].map((i) => isCrumbClickable(i, 6, "D:\\a\\b"))).toEqual([false, false, true, true, true, false]);
    expect(stackToCrumb(["D:\\a", "D:\\a\\b", "D:\\a\\b\\c"], "D:\\a\\b")).toEqual(["D:\\a", "D:\\a\\b"]);
    expect(stackToCrumb(["D:\\a\\b\\c"], "D:\\a\\b")).toEqual(["D:\\a\\b"]);
  });

  it("names the outcome of a clean-up and logs it", () => {
    expect(cleanupOutcome({ deleted_count: 1, failed_count: 3, freed_size: 0, errors: [] })).toBe("done");
    expect(cleanupOutcome({ deleted_count: 0, failed_count: 3, freed_size: 0, errors: [] })).toBe("blocked");
    expect(cleanupOutcome({ deleted_count: 0, failed_count: 0, freed_size: 0, errors: [] })).toBe("empty");
    expect(cleanupLogEntry("D:\\x", { deleted_count: 2, failed_count: 1, freed_size: 9, errors: ["D:\\x\\a: 被占用"] })).toEqual({
      success: false,
      category: "大目录分析",
      path: "D:\\x",
      size: 9,
      error_message: "D:\\x\\a: 被占用",
    });
    expect(cleanupLogEntry("D:\\x", { deleted_count: 2, failed_count: 0, freed_size: 9, errors: [] })).toEqual({
      success: true,
      category: "大目录分析",
      path: "D:\\x",
      size: 9,
    });
  });

  it("blocks a full scan of a listed non-NTFS drive only", () => {
    const drives = [
      { drive_letter: "C:", is_ntfs: true },
      { drive_letter: "E:", is_ntfs: false },
    ];
    expect(fullScanBlocked(true, "E:", drives)).toBe(true);
    expect(fullScanBlocked(false, "E:", drives)).toBe(false);
    expect(fullScanBlocked(true, "C:", drives)).toBe(false);
    expect(fullScanBlocked(true, "Z:", drives)).toBe(false);
  });
});
