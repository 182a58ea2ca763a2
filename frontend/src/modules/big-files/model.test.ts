import { describe, expect, it } from "vitest";
import type { BigFileEntry, DeleteResult } from "../../commands/types";
import { formatSize } from "../../utils/format";
import { bigFilesReadItemDetail, bigFilesReadItems, bigFilesSummary } from "./assistantHooks";
import {
  afterDeletion,
  allSelected,
  cleanupLogEntries,
  deletionToast,
  finishedProgressLine,
  progressAfterDeletion,
  largeFileSourceKey,
  stageLabelKey,
  startsWithDrive,
  toggleAll,
  toggleFile,
} from "./model";

const MiB = 1024 * 1024;

function file(path: string, size: number, risk_level: number, source_label = ""): BigFileEntry {
  return { path, size, modified: 0, risk_level, source_label };
}

const files = [
  file("D:\\vm\\disk.vhdx", 900 * MiB, 2, "虚拟机磁盘"),
  file("D:\\pagefile.sys", 800 * MiB, 5),
  file("D:\\Downloads\\a.iso", 700 * MiB, 1, "光盘镜像"),
  file("D:\\Windows\\MEMORY.DMP", 600 * MiB, 4, "内存转储"),
  file("D:\\data\\unknown.bin", 500 * MiB, 0),
];

function result(extra: Partial<DeleteResult>): DeleteResult {
  return {
    success_count: 0,
    failed_count: 0,
    reboot_pending_count: 0,
    freed_size: 0,
    reboot_pending_size: 0,
    needs_reboot: false,
    failed_files: [],
    ...extra,
  };
}

describe("selection", () => {
  it("never takes a level 4 or 5 file, by click or by select all", () => {
    expect(toggleFile(new Set(), files[1]).size).toBe(0);
    expect(toggleFile(new Set(), files[3]).size).toBe(0);
    const all = toggleAll(files, new Set());
    expect([...all].sort()).toEqual(["D:\\Downloads\\a.iso", "D:\\data\\unknown.bin", "D:\\vm\\disk.vhdx"]);
    expect(allSelected(files, all)).toBe(true);
    expect(toggleAll(files, all).size).toBe(0);
    expect(allSelected(files, toggleFile(all, files[0]))).toBe(false);
    expect(allSelected([files[1]], new Set())).toBe(false); // nothing selectable: "全选"
  });
});

describe("deletion", () => {
  const selection = new Set(["D:\\vm\\disk.vhdx", "D:\\Downloads\\a.iso"]);
  const partial = result({
    success_count: 1,
    failed_count: 1,
    freed_size: 900 * MiB,
    failed_files: [{ path: "D:\\Downloads\\a.iso", reason: "文件被占用" }],
  });

  it("keeps the unselected files and exactly the failed ones, still ticked", () => {
    const next = afterDeletion(files, selection, partial);
    expect(next.files.map((f) => f.path)).toEqual([
      "D:\\pagefile.sys",
      "D:\\Downloads\\a.iso",
      "D:\\Windows\\MEMORY.DMP",
      "D:\\data\\unknown.bin",
    ]);
    expect([...next.selection]).toEqual(["D:\\Downloads\\a.iso"]);
  });

  it("writes one cleanup entry per requested path", () => {
    expect(cleanupLogEntries([...selection, "D:\\gone.bin"], files, partial)).toEqual([
      { category: "大文件清理", path: "D:\\vm\\disk.vhdx", size: 900 * MiB, success: true },
      { category: "大文件清理", path: "D:\\Downloads\\a.iso", size: 700 * MiB, success: false, error_message: "文件被占用" },
      { category: "大文件清理", path: "D:\\gone.bin", size: 0, success: true },
    ]);
  });

  it.each([
    [result({ success_count: 2, freed_size: 2 * MiB }), "success", "bigFiles.deleteSuccess", { count: 2, size: "2.00 MB" }],
    [result({ failed_count: 3 }), "error", "bigFiles.deleteFailed", { count: 3 }],
    [partial, "warning", "bigFiles.deletePartial", { success: 1, failed: 1 }],
  ])("toasts the outcome (%#)", (answer, type, titleKey, values) => {
    expect(deletionToast(answer, formatSize)).toMatchObject({ type, titleKey, values });
  });
});

describe("finished progress line", () => {
  const line = { currentPath: "", backend: "walkdir", stage: "fallback", detail: "", scannedCount: 0, elapsedMs: 0 };
  it.each([
    ["a walk too small to report closes at the summary with the listed count", line, 50, "summary", 50],
    ["a walk keeps a reported count larger than the list", { ...line, stage: "walkdir", scannedCount: 1000 }, 50, "summary", 1000],
    ["the MFT pass keeps its own summary", { ...line, backend: "mft", stage: "summary", scannedCount: 7 }, 50, "summary", 7],
    ["no report at all stays hidden", { ...line, backend: "" }, 50, "fallback", 0],
  ])("%s", (_name, before, listed, stage, count) => {
    const after = finishedProgressLine(before, listed);
    expect(after.stage).toBe(stage);
    expect(after.scannedCount).toBe(count);
  });
});

describe("finished progress line after a deletion", () => {
  const line = { currentPath: "", backend: "walkdir", stage: "summary", detail: "", scannedCount: 50, elapsedMs: 0 };
  it.each([
    ["counts the files deleted out, as the card does", line, 1, 49],
    ["keeps a line that counted nothing", { ...line, scannedCount: 0 }, 3, 0],
    ["keeps the count when nothing was deleted", line, 0, 50],
    ["never goes below nothing", { ...line, scannedCount: 2 }, 5, 0],
  ])("%s", (_name, before, removed, count) => {
    expect(progressAfterDeletion(before, removed).scannedCount).toBe(count);
  });
});

describe("labels", () => {
  it.each([
    ["虚拟机磁盘", "bigFiles.source.virtualDisk"],
    ["Windows 更新缓存", "bigFiles.source.windowsUpdate"],
    ["图片文件", "bigFiles.source.image"],
    ["其他", null],
    ["", null],
    ["toString", null],
  ])("largeFileSourceKey(%j) is %j", (label, key) => expect(largeFileSourceKey(label)).toBe(key));

  it.each([
    ["walkdir", "bigFilesStages.walkdir"],
    ["mft", "bigFilesStages.mft"],
    ["walk", "bigFiles.detecting"],
    ["", "bigFiles.detecting"],
    [undefined, "bigFiles.detecting"],
  ])("stageLabelKey(%j) is %s", (stage, key) => expect(stageLabelKey(stage)).toBe(key));

  it("shows a path beside the stage only when it starts with a drive", () => {
    expect(startsWithDrive("C:\\Users\\a.txt")).toBe(true);
    expect(startsWithDrive("d:/x")).toBe(true);
    expect(startsWithDrive("管理员:否, NTFS:否, 引擎:常规")).toBe(false);
  });
});

describe("assistant hooks", () => {
  it("summarises the list and its three largest files", () => {
    expect(bigFilesSummary([], 0)).toBeNull();
    expect(bigFilesSummary(files, 2)).toBe(
      "共 5 个大文件，合计 3.42 GB；当前已勾选 2 个。最大的三个：虚拟机磁盘 900.00 MB、未知来源 800.00 MB、光盘镜像 700.00 MB。",
    );
  });

  it("reads pages and one file's detail", () => {
    expect(bigFilesReadItems([], 0, 10)).toBeNull();
    expect(bigFilesReadItems(files, 1, 2)).toEqual({
      total: 5,
      lines: ["D:\\pagefile.sys  800.00 MB  （未知来源）", "D:\\Downloads\\a.iso  700.00 MB  （光盘镜像）"],
    });
    expect(bigFilesReadItemDetail(files, "  D:\\Windows\\MEMORY.DMP  ")).toBe(
      "路径：D:\\Windows\\MEMORY.DMP\n大小：600.00 MB\n来源：内存转储\n风险等级：4",
    );
    expect(bigFilesReadItemDetail(files, "D:\\vm\\disk.vhdx (first)")).toContain("路径：D:\\vm\\disk.vhdx");
    expect(bigFilesReadItemDetail(files, "E:\\none")).toBeNull();
  });
});
