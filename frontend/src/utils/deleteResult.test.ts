import { describe, expect, it } from "vitest";
import { deleteFailureHint, deleteFailureLabel, describeLeftoverSafety, type DeleteFailureReason } from "./deleteResult";

describe("delete failure wording", () => {
  it.each<[DeleteFailureReason | undefined, string, string]>([
    [undefined, "", ""],
    ["NotFound", "文件不存在", "该文件可能已被其他程序删除"],
    ["PermissionDenied", "权限不足", "需要管理员权限才能删除此文件"],
    ["FileLocked", "文件被系统占用", "文件正在被系统或其他程序使用，将在重启后删除"],
    ["SystemProtected", "系统保护文件", "这是系统关键文件，删除可能导致系统不稳定"],
    ["OutOfScope", "不在清理范围内", "该文件不在安全清理范围内"],
    ["MarkedForReboot", "已标记重启后删除", "文件已标记，将在下次重启时自动删除"],
    [{ Other: "磁盘已满" }, "删除失败", "磁盘已满"],
    ["SomethingNew" as DeleteFailureReason, "删除失败", "未知错误"],
    ["toString" as DeleteFailureReason, "删除失败", "未知错误"],
  ])("%j", (reason, label, hint) => {
    expect(deleteFailureLabel(reason)).toBe(label);
    expect(deleteFailureHint(reason)).toBe(hint);
  });
});

describe("describeLeftoverSafety", () => {
  it.each([
    ["Safe", "安全"],
    [{ FoundInRegistry: { matched_field: "DisplayName", matched_value: "Foo" } }, "注册表中存在匹配: DisplayName = Foo"],
    [{ ContainsExecutables: { files: ["a.exe", "b.dll", "c.exe"] } }, "包含可执行文件: a.exe, b.dll, c.exe"],
    [
      { ContainsExecutables: { files: ["a.exe", "b.dll", "c.exe", "d.exe", "e.exe"] } },
      "包含 5 个可执行文件: a.exe, b.dll, c.exe 等",
    ],
    [{ InProtectedPath: { reason: "系统目录" } }, "系统保护路径: 系统目录"],
    ["Mystery", "未知状态"],
    [null, "未知状态"],
  ])("%j", (safety, text) => {
    expect(describeLeftoverSafety(safety as never)).toBe(text);
  });
});
