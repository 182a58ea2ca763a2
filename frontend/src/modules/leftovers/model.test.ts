import { describe, expect, it } from "vitest";
import type { LeftoverDeleteResult } from "../../commands/types";
import {
  afterFolderDeletion,
  categoryBadge,
  cleanupLogEntries,
  deletionErrorBox,
  failedDetails,
  folderDeletionToast,
  formatAddedAt,
  lastSegment,
  leftoverFailureText,
  sameLeftoverPath,
  sizeTone,
  sourceLabel,
  suspiciousSelection,
  toggleAll,
  withWhitelistEntry,
} from "./model";
import { formatTimestamp } from "../../utils/format";
import i18n from "../../i18n";
import { detail, item, LOCAL, permanentResult, scanResult } from "./testData";

// Keys come back with their values, so the tests read which text was chosen.
const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const MIB = 1024 * 1024;

describe("labels", () => {
  it("maps categories and sources, unknown values shown unchanged", () => {
    expect(categoryBadge("HighConfidenceLeftover", t)).toEqual({ label: "leftovers.category.high_confidence", tone: "danger" });
    expect(categoryBadge("UpdaterCache", t)).toEqual({ label: "leftovers.category.updater_cache", tone: "info" });
    expect(categoryBadge("Mystery", t)).toEqual({ label: "Mystery", tone: "neutral" });
    expect(categoryBadge("toString", t)).toEqual({ label: "toString", tone: "neutral" });
    expect(sourceLabel("LocalLowAppData", t)).toBe("leftovers.source.local_low");
    expect(sourceLabel("Elsewhere", t)).toBe("Elsewhere");
  });

  it.each([
    [100 * MIB, "plain"],
    [100 * MIB + 1, "warning"],
    [1024 * MIB, "warning"],
    [1024 * MIB + 1, "danger"],
  ])("size %d is %s", (size, tone) => expect(sizeTone(size)).toBe(tone));

  it("compares paths by slash, trailing separators and case as names compare; cuts the last segment", () => {
    expect(sameLeftoverPath("C:/Users/X/AppData/Local/Foo\\", "c:\\users\\x\\appdata\\local\\FOO")).toBe(true);
    expect(sameLeftoverPath("C:\\Foo", "C:\\Foo2")).toBe(false);
    // Names compare as the back end compares them: each unit upper-cased one to one.
    const pairs: [string, string, boolean][] = [
      ["Kept", "\u212Aept", false], // Kelvin sign
      ["\u00C5pp", "\u212Bpp", false], // Angstrom sign
      ["\u03A9mega", "\u2126mega", false], // Ohm sign
      ["Stra\u00DFe", "Stra\u1E9Ee", false], // ß and capital ẞ
      ["Stra\u00DFe", "STRASSE", false],
      ["AO\u03A3", "Ao\u03C3", true], // Σ and σ
      ["\u00E9t\u00E9", "\u00C9T\u00C9", true],
      ["Users", "U\u017Fers", false], // long s is no s
    ];
    for (const [a, b, same] of pairs) expect([a, b, sameLeftoverPath(`C:\\${a}`, `c:\\${b}`)]).toEqual([a, b, same]);
    expect(lastSegment("C:\\a\\b/c")).toBe("c");
    expect(lastSegment("plain")).toBe("plain");
  });

  it("shows addedAt as the lists show a time, or raw when it is not a date", () => {
    expect(formatAddedAt("not a date")).toBe("not a date");
    expect(formatAddedAt("2024-03-05T07:08:09+00:00")).toBe(formatTimestamp(Date.UTC(2024, 2, 5, 7, 8, 9) / 1000));
  });
});

describe("selection", () => {
  const items = [
    item("High", { detection_category: "HighConfidenceLeftover", confidence: 0.8 }),
    item("Odd"),
    item("Odder"),
  ];

  it("selects exactly the suspicious items", () => {
    expect([...suspiciousSelection(items)]).toEqual([items[1].path, items[2].path]);
  });

  it("select-all selects every item, then none", () => {
    const all = toggleAll(items, new Set([items[0].path]));
    expect(all.size).toBe(3);
    expect(toggleAll(items, all).size).toBe(0);
  });
});

describe("after 删除选中", () => {
  const plain = item("Plain", { size: 100 });
  const withExe = item("WithExe", { size: 200 });
  const locked = item("Locked", { size: 300 });
  const other = item("Other", { size: 400 });
  const answer: LeftoverDeleteResult = {
    deleted_count: 1,
    deleted_size: 100,
    failed_paths: [withExe.path, locked.path],
    errors: [`${withExe.path}: 文件夹包含可执行文件 (如 a.exe)，已跳过，请使用深度清理手动确认`, "删除失败 x: 拒绝访问"],
    skipped_executables: [withExe.path],
  };
  const sent = [plain.path, withExe.path, locked.path];

  it("keeps unselected, failed and skipped items, and the failed selections", () => {
    const next = afterFolderDeletion(scanResult([plain, withExe, locked, other]), sent, answer);
    expect(next.result.leftovers.map((entry) => entry.app_name)).toEqual(["WithExe", "Locked", "Other"]);
    expect(next.result.total_size).toBe(900);
    expect([...next.selection]).toEqual([withExe.path, locked.path]);
  });

  it("logs one entry per path with the error at the path's place", () => {
    expect(cleanupLogEntries([...sent, `${LOCAL}\\Gone`], [plain, withExe, locked], answer)).toEqual([
      { category: "残留&缓存", path: plain.path, size: 100, success: true },
      { category: "残留&缓存", path: withExe.path, size: 200, success: false, error_message: answer.errors[0] },
      { category: "残留&缓存", path: locked.path, size: 300, success: false, error_message: answer.errors[1] },
      { category: "残留&缓存", path: `${LOCAL}\\Gone`, size: 0, success: true },
    ]);
  });

  it("summarises the errors with the skipped hint and aligns their paths", () => {
    const box = deletionErrorBox(answer, t);
    expect(box?.summary).toBe(
      `leftoversExtra.deleteErrorSummary {"count":2,"skipped":"leftoversExtra.skippedExecutables {\\"count\\":1}"}`,
    );
    expect(box?.paths).toEqual([withExe.path, locked.path]);
    expect(deletionErrorBox({ ...answer, errors: [], failed_paths: [], skipped_executables: [] }, t)).toBeNull();
  });

  it.each([
    [{ ...answer, deleted_count: 0, failed_paths: [withExe.path] }, "warning", "leftoversExtra.nothingDeletedSkipped"],
    [{ ...answer, deleted_count: 0, skipped_executables: [] }, "warning", "leftoversExtra.nothingDeletedFailed"],
    // One deleted, one skipped and one locked: the user hears about the two left behind.
    [answer, "warning", "leftoversExtra.deleteErrorSummary"],
    [{ ...answer, errors: [], failed_paths: [], skipped_executables: [] }, "success", "leftoversExtra.deleteSuccess"],
  ])("toast %#", (given, type, key) => {
    const toast = folderDeletionToast(given, t, (bytes) => `${bytes} B`);
    expect(toast.type).toBe(type);
    expect(`${toast.title} ${toast.description ?? ""}`).toContain(key);
    expect(toast.duration).toBe(type === "warning" ? 7000 : undefined);
  });
});

describe("permanent road", () => {
  // The causes are the shared deletion wording's; the road only decides when a reason is there.
  it.each([
    ["拒绝访问。 (os error 5)", "Access denied; run as administrator"],
    ["另一个程序正在使用此文件，进程无法访问。 (os error 32)", "A file is in use; close the program using it and retry"],
    ["路径受用户白名单保护: X", "The path is protected by the user's whitelist: X"],
    // The safety check's refusal says the check's own reason, not a system file's.
    ["系统保护路径: 路径受用户白名单保护: X", "A path the system protects: The path is protected by the user's whitelist: X"],
    ["系统保护路径: 路径不在允许的目录内: X", "A path the system protects: The path is not inside a folder where deletion is allowed: X"],
  ])("failure %s reads %s", (reason, text) => {
    expect(leftoverFailureText(detail("C:\\x", { success: false, failure_reason: reason }), i18n.getFixedT("en"), false)).toBe(text);
  });

  it("tells a denied folder to run as administrator only on a run known not to be elevated", () => {
    const denied = detail("C:\\x", { success: false, failure_reason: "删除失败: 拒绝访问。 (os error 5)" });
    expect(leftoverFailureText(denied, i18n.getFixedT("ja"), true)).toBe("権限が不足しています。ファイルのアクセス許可またはほかのプログラムが削除を拒否しました");
    expect(leftoverFailureText(denied, i18n.getFixedT("ja"), null)).toBe("権限が不足しています");
  });

  it("falls back to the safety check without a reason, in the page's language", () => {
    const safety = { InProtectedPath: { reason: "路径受用户白名单保护: C:\\x" } };
    expect(leftoverFailureText(detail("C:\\x", { success: false, safety_check: safety }), i18n.getFixedT("en"))).toBe(
      "A path the system protects: The path is protected by the user's whitelist: C:\\x",
    );
    const unknown = detail("C:\\x", { success: false, safety_check: "Mystery" as never });
    expect(leftoverFailureText(unknown, i18n.getFixedT("en"))).toBe("Not deleted");
  });

  it("failures are neither deleted, nor for review, nor waiting for a restart", () => {
    const result = permanentResult([
      detail("a"),
      detail("b", { success: false, needs_manual_review: true }),
      detail("c", { success: false, marked_for_reboot: true }),
      detail("d", { success: false, failure_reason: "x" }),
    ]);
    expect(failedDetails(result).map((entry) => entry.path)).toEqual(["d"]);
  });
});

it("a whitelist add replaces the entry of the same path in any case and goes last", () => {
  const entries = [
    { path: "C:\\A", addedAt: "1" },
    { path: "C:\\B", addedAt: "2" },
  ];
  expect(withWhitelistEntry(entries, { path: "c:\\a", addedAt: "3" })).toEqual([
    { path: "C:\\B", addedAt: "2" },
    { path: "c:\\a", addedAt: "3" },
  ]);
});
