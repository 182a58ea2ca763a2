import { describe, expect, it } from "vitest";
import i18n from "../i18n";
import {
  deleteFailureCause,
  deleteFailureHint,
  deleteFailureLabel,
  describeLeftoverSafety,
  failedFilesItems,
  type DeleteFailureReason,
} from "./deleteResult";

const zh = i18n.getFixedT("zh");
const en = i18n.getFixedT("en");
const ja = i18n.getFixedT("ja");
const han = /\p{Script=Han}/u;

describe("delete failure wording", () => {
  // The zh texts are the back end's own sentences for the same states.
  it.each<[DeleteFailureReason | undefined, string, string, string]>([
    [undefined, "", "", ""],
    ["NotFound", "文件不存在", "该文件可能已被其他程序删除", "File not found"],
    ["PermissionDenied", "权限不足", "权限不足", "Access denied"],
    // Never scheduled: the enhanced engine says FileLocked only when no restart deletion was.
    ["FileLocked", "文件被系统占用", "文件正在被系统或其他程序使用，未标记为重启后删除", "In use"],
    ["SystemProtected", "系统保护文件", "这是系统关键文件，删除可能导致系统不稳定", "Protected system file"],
    ["OutOfScope", "不在清理范围内", "该文件不在安全清理范围内", "Outside the cleanup scope"],
    ["MarkedForReboot", "已标记重启后删除", "文件已标记，将在下次重启时自动删除", "Queued for deletion at restart"],
    [{ Other: "磁盘已满" }, "删除失败", "磁盘已满", "Not deleted"],
    ["SomethingNew" as DeleteFailureReason, "删除失败", "未知错误", "Not deleted"],
    ["toString" as DeleteFailureReason, "删除失败", "未知错误", "Not deleted"],
  ])("%j", (reason, label, hint, english) => {
    expect(deleteFailureLabel(reason, zh)).toBe(label);
    expect(deleteFailureHint(reason, zh)).toBe(hint);
    expect(deleteFailureLabel(reason, en)).toBe(english);
    expect(han.test(deleteFailureHint(reason, en))).toBe(false);
  });

  it("tells a denied file to run as administrator only when the run is known not to be elevated", () => {
    expect(deleteFailureHint("PermissionDenied", zh, false)).toBe("需要管理员权限才能删除此文件");
    expect(deleteFailureHint("PermissionDenied", en, true)).toBe("Access denied by the file's permissions or another program");
    expect(deleteFailureHint("PermissionDenied", en, null)).toBe("Access denied");
  });
});

describe("deleteFailureCause", () => {
  // The engine's named reasons and the back ends' failure sentences say the same few causes.
  it.each<[DeleteFailureReason | string, string]>([
    ["FileLocked", "A file is in use; close the program using it and retry"],
    ["文件被系统占用: 另一个程序正在使用此文件，进程无法访问。 (os error 32)", "A file is in use; close the program using it and retry"],
    ["目录内有文件被占用: 另一个程序正在使用此文件，进程无法访问。 (os error 32)", "A file is in use; close the program using it and retry"],
    ["The process cannot access the file because it is being used by another process.", "A file is in use; close the program using it and retry"],
    ["PermissionDenied", "Access denied; run as administrator"],
    ["权限不足: 拒绝访问。 (os error 5)", "Access denied; run as administrator"],
    ["拒绝访问。 (os error 5)", "Access denied; run as administrator"],
    ["Access is denied.", "Access denied; run as administrator"],
    ["NotFound", "The file no longer exists"],
    ["文件不存在", "The file no longer exists"],
    ["系统找不到指定的路径。", "The file no longer exists"],
    [{ Other: "删除失败: 拒绝访问。 (os error 5)" }, "Access denied; run as administrator"],
    ["MarkedForReboot", "Queued for deletion at restart"],
    ["系统保护路径，禁止删除", "A critical system file; deleting it could make the system unstable"],
    // A refusal quotes a system error of something else: it is said whole, not taken for the path's own.
    [
      "无法读取用户白名单，已拒绝删除 C:\\x: 系统找不到指定的文件。 (os error 2)",
      "The user's whitelist cannot be read, so C:\\x was not deleted: The system cannot find the file specified.",
    ],
    // A sentence the table does not know is not shown in Chinese on an English page.
    ["某个新的失败", "Not deleted"],
  ])("%j", (failure, text) => {
    expect(deleteFailureCause(failure, en, false)).toBe(text);
  });

  // Elevated, the advice would be wrong: the file's permissions or another program deny it. While
  // the elevation is unknown, the cause is said bare.
  const denied: (DeleteFailureReason | string)[] = [
    "PermissionDenied",
    "权限不足: 拒绝访问。 (os error 5)",
    { Other: "权限不足：删除失败: 直接删除失败: 拒绝访问。 (os error 5)" },
    "删除失败: Access is denied. (os error 5)",
  ];
  it.each<[string, boolean | null, string]>([
    ["en", true, "Access denied by the file's permissions or another program"],
    ["ja", true, "権限が不足しています。ファイルのアクセス許可またはほかのプログラムが削除を拒否しました"],
    ["zh-TW", true, "權限不足：檔案的存取權限或其他程式拒絕了刪除"],
    ["zh", true, "权限不足：文件的访问权限或其他程序拒绝了删除"],
    ["en", null, "Access denied"],
    ["ja", null, "権限が不足しています"],
    ["zh-TW", null, "權限不足"],
    ["zh-TW", false, "權限不足，請以系統管理員身分執行"],
  ])("a denied file in %s, elevated %s: %s", (language, elevated, text) => {
    const t = i18n.getFixedT(language);
    for (const failure of denied) expect(deleteFailureCause(failure, t, elevated)).toBe(text);
  });

  // The basic engine's answer for a file in use that the restart will not take either.
  const held = "C:\\Users\\u\\AppData\\Local\\Temp\\open\\held.tmp";
  const redirectable = `文件被系统占用: 另一个程序正在使用此文件，进程无法访问。 (os error 32)；未标记重启删除：${held} 所在的目录可被未提升权限的程序改指向别处`;
  const markFailed = "文件被系统占用: 另一个程序正在使用此文件，进程无法访问。 (os error 32)；标记重启删除失败，错误代码: 5";
  it.each<[string, string, string]>([
    ["en", redirectable, "A file is in use and was not scheduled for deletion at restart: programs without administrator rights could redirect its folder. Close the program using it and retry"],
    ["ja", redirectable, "ファイルが使用中で、再起動時の削除は予約していません。管理者権限のないプログラムがそのフォルダーを別の場所に向け直せるためです。関連プログラムを閉じて再試行してください"],
    ["zh-TW", redirectable, "檔案被佔用，未標記為重新啟動後刪除：所在目錄可被未提升權限的程式改指向別處。請關閉相關程式後重試"],
    ["zh", redirectable, "文件被占用，未标记为重启后删除：所在目录可被未提升权限的程序改指向别处。请关闭相关程序后重试"],
    ["en", markFailed, "A file is in use and could not be scheduled for deletion at restart; close the program using it and retry"],
    ["ja", markFailed, "ファイルが使用中で、再起動時の削除を予約できませんでした。関連プログラムを閉じて再試行してください"],
    ["zh-TW", markFailed, "檔案被佔用，且未能標記為重新啟動後刪除，請關閉相關程式後重試"],
  ])("a file in use left unscheduled, in %s: %s", (language, failure, text) => {
    for (const elevated of [true, false, null]) expect(deleteFailureCause(failure, i18n.getFixedT(language), elevated)).toBe(text);
  });

  it("says the cause in each language, the back end's unknown sentence on a zh page as it is", () => {
    expect(deleteFailureCause("FileLocked", ja)).toBe("ファイルが使用中です。関連プログラムを閉じて再試行してください");
    expect(deleteFailureCause("FileLocked", zh)).toBe("文件被占用，请关闭相关程序后重试");
    expect(deleteFailureCause("某个新的失败", zh)).toBe("某个新的失败");
    expect(deleteFailureCause("某个新的失败", ja)).toBe("削除できませんでした");
    expect(deleteFailureCause(undefined, en)).toBe("");
  });
});

describe("failedFilesItems", () => {
  const failure = (index: number) => ({ path: `\\\\?\\C:\\Big\\f${index}.iso`, reason: "权限不足: 拒绝访问。 (os error 5)" });

  it("names up to three files with their reasons, each its own entry, then how many more", () => {
    expect(failedFilesItems([failure(1)], en, false)).toEqual(["C:\\Big\\f1.iso: Access denied; run as administrator"]);
    expect(failedFilesItems([failure(1)], en, true)).toEqual(["C:\\Big\\f1.iso: Access denied by the file's permissions or another program"]);
    expect(failedFilesItems([1, 2, 3, 4, 5].map(failure), en, false)).toEqual([
      "C:\\Big\\f1.iso: Access denied; run as administrator",
      "C:\\Big\\f2.iso: Access denied; run as administrator",
      "C:\\Big\\f3.iso: Access denied; run as administrator",
      "and 2 more",
    ]);
    expect(failedFilesItems([{ path: "\\\\?\\UNC\\srv\\share\\a", reason: "文件不存在" }], ja)).toEqual([
      "\\\\srv\\share\\a：ファイルは既に存在しません",
    ]);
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
