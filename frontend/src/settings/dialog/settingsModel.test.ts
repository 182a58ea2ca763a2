import { describe, expect, it } from "vitest";
import type { ClearableDataItem } from "../../commands/types";
import i18n from "../../i18n";
import { middleEllipsis } from "../../utils/middleEllipsis";
import {
  clearableItemText,
  clearOutcome,
  commitCustomFontSize,
  commitFeatureNumber,
  commitLogRetention,
  navGeometry,
  nextNavWidth,
  parseNavWidth,
  preselectItems,
  selectionSummary,
} from "./settingsModel";

describe("navigation width", () => {
  it.each([
    [null, 220],
    ["500", 360],
    ["abc", 220],
    ["0", 220],
    ["-20", 220],
    ["100", 180],
    ["250.5", 251],
    ["", 220],
  ])("stored %j reads as %d", (raw, width) => {
    expect(parseNavWidth(raw)).toBe(width);
  });

  it.each([
    // stored, scale, window, displayed, ariaMin, ariaMax, maxStored
    [360, 1, 1080, 328, 180, 328, 328],
    [220, 2, 1080, 328, 360, 328, 180],
    [360, 1, 800, 243, 180, 243, 243],
    [220, 1, 1920, 220, 180, 584, 360],
    [220, 15 / 14, 1080, 236, 193, 328, 306],
  ])("stored %d at scale %d in a %d px window", (stored, scale, window, displayed, ariaMin, ariaMax, maxStored) => {
    expect(navGeometry(stored, scale, window)).toEqual({ displayed, ariaMin, ariaMax, maxStored });
  });

  it.each([
    [185 - 12, 328, 180],
    [300.4, 328, 300],
    [400, 328, 328],
    [400, 360, 360],
  ])("asking %d with room for %d stores %d", (value, maxStored, stored) => {
    expect(nextNavWidth(value, maxStored)).toBe(stored);
  });
});

describe("number-field commits", () => {
  it.each([
    ["3", 4],
    ["", 16],
    ["30", 24],
    ["12.9", 12],
    ["0", 16],
    ["abc", 16],
  ])("deep-discovery depth %j stores %d", (text, value) => {
    expect(commitFeatureNumber(text, 16, 4, 24)).toBe(value);
  });

  it.each([
    ["123", 123],
    ["5", 10],
    ["", 50],
    ["999", 500],
  ])("scan file count %j stores %d", (text, value) => {
    expect(commitFeatureNumber(text, 50, 10, 500)).toBe(value);
  });

  it.each([
    ["", 10],
    ["0", 10],
    ["-5", 1],
    ["250", 100],
    ["7.8", 7],
  ])("log retention %j stores %d", (text, value) => {
    expect(commitLogRetention(text)).toBe(value);
  });

  it.each([
    ["", 10],
    ["abc", 18],
    ["20.7", 20],
    ["99", 36],
    ["4", 10],
  ])("custom font size %j commits %d (current 18)", (text, value) => {
    expect(commitCustomFontSize(text, 18)).toBe(value);
  });
});

describe("middleEllipsis", () => {
  it("keeps 54 characters whole and cuts longer text to its ends", () => {
    const short = "C".repeat(54);
    expect(middleEllipsis(short)).toBe(short);
    const long = `${"a".repeat(23)}${"m".repeat(9)}${"z".repeat(28)}`;
    expect(long).toHaveLength(60);
    expect(middleEllipsis(long)).toBe(`${"a".repeat(23)}...${"z".repeat(28)}`);
    expect(middleEllipsis(long)).toHaveLength(54);
  });
});

function item(id: string, files: number, size: number, exists = true): ClearableDataItem {
  return { id, label: "x", description: "x", path: `D:\\data\\${id}`, item_type: "directory", exists, file_count: files, size, warning: null };
}

describe("clear-local-data texts and selection", () => {
  const t = i18n.getFixedT("zh", "settings") as unknown as (key: string, options?: Record<string, unknown>) => string;

  it.each([
    ["install_history", "安装历史缓存", true, true],
    ["logs", "清理日志", true, false],
    ["driver_backups", "驱动备份", true, true],
    ["disk_growth_snapshots_c", "C 盘磁盘变化分析快照", true, true],
    ["disk_growth_snapshots_D", "D 盘磁盘变化分析快照", true, true],
    ["ai_sessions", "ai_sessions", false, false],
  ])("%s reads as %s", (id, label, hasDescription, hasWarning) => {
    const text = clearableItemText(id, t);
    expect(text.label).toBe(label);
    expect(text.description !== "").toBe(hasDescription);
    expect(text.warning !== "").toBe(hasWarning);
  });

  it("preselects every non-empty item except the driver backups, and sums only the ticked ones", () => {
    const items = [
      item("logs", 3, 300),
      item("driver_backups", 10, 5000),
      item("reg_backups", 0, 0),
      item("shell_icon_logs", 4, 40, false),
      item("ai_sessions", 2, 20),
    ];
    const selected = preselectItems(items);
    expect(selected).toEqual(["logs", "ai_sessions"]);
    expect(selectionSummary(items, selected)).toEqual({ files: 5, bytes: 320 });
    expect(selectionSummary(items, [...selected, "gone"])).toEqual({ files: 5, bytes: 320 });
  });

  it.each([
    [{ deleted_files: 7, freed_bytes: 70, cleared_items: 3, failed_items: [] }, { kind: "success", files: 7, bytes: 70 }],
    [
      { deleted_files: 4, freed_bytes: 40, cleared_items: 2, failed_items: [{ item: "logs", reason: "R" }] },
      { kind: "partial", cleared: 2, bytes: 40, failed: 1, detail: "R" },
    ],
    [
      { deleted_files: 0, freed_bytes: 0, cleared_items: 0, failed_items: [{ item: "a", reason: "R" }, { item: "b", reason: "S" }, { item: "c", reason: "T" }] },
      { kind: "allFailed", count: 3, detail: "R" },
    ],
  ])("clearing result %j chooses %j", (result, outcome) => {
    expect(clearOutcome(result)).toEqual(outcome);
  });
});
