import { describe, expect, it } from "vitest";
import { socialReadItemDetail, socialReadItems, socialSummary } from "./assistantHooks";
import {
  appCounts,
  deletedPathsIfComplete,
  filterByApps,
  formatShortDuration,
  normalizeSocialAppKey,
  preselectedPaths,
  removeDeletedSocialFiles,
  toggleSelectAll,
  toggleSocialCategory,
  toggleSocialFile,
} from "./model";
import { socialFile, socialResult } from "./testData";

const chat = socialFile("C:\\W\\Msg\\a.db", { category: "chat_database", risk_level: "critical", deletable: false, size: 500 });
const doc = socialFile("C:\\W\\File\\b.pdf", { category: "file_transfer", risk_level: "medium", size: 200 });
const pic = socialFile("C:\\W\\Image\\c.jpg", { category: "image_video", risk_level: "low", size: 50, app_name: "QQ" });
const tmp = socialFile("C:\\W\\Cache\\d.tmp", { size: 10, app_name: " NTQQ " });
const result = socialResult({ chatdatabase: [chat], filetransfer: [doc], imagevideo: [pic], tempcache: [tmp] });

describe("social selection rules", () => {
  it("preselects deletable low and none files only; select all takes medium too", () => {
    expect([...preselectedPaths(result)].sort()).toEqual([tmp.path, pic.path].sort());
    const all = toggleSelectAll(result, preselectedPaths(result));
    expect([...all].sort()).toEqual([doc.path, pic.path, tmp.path].sort());
    expect(toggleSelectAll(result, all).size).toBe(0);
  });

  it("never toggles a chat database, alone or as a category", () => {
    expect(toggleSocialFile(new Set(), chat).size).toBe(0);
    expect(toggleSocialCategory(new Set(), result.categories[0]).size).toBe(0);
    const imageCategory = result.categories.find((c) => c.id === "imagevideo")!;
    const on = toggleSocialCategory(new Set(), imageCategory);
    expect([...on]).toEqual([pic.path]);
    expect(toggleSocialCategory(on, imageCategory).size).toBe(0);
  });

  it.each([
    ["微信", "wechat"], ["WeChat", "wechat"], [" 钉钉 ", "dingtalk"], ["企业微信", "wxwork"], ["飞书", "feishu"],
    ["Lark", "Lark"], ["NTQQ", "ntqq"], ["LINE", "line"], ["", ""],
  ])("normalizes app %j to %j", (name, key) => expect(normalizeSocialAppKey(name)).toBe(key));

  it("counts and filters by app", () => {
    const files = [pic, tmp, socialFile("x", { app_name: "qq" })];
    expect(appCounts(files)).toEqual([{ key: "qq", count: 2 }, { key: "ntqq", count: 1 }]);
    expect(filterByApps(files, new Set(["ntqq"]))).toEqual([tmp]);
    expect(filterByApps(files, new Set())).toBe(files);
  });

  it.each([[0, "<1 ms"], [-3, "<1 ms"], [999, "999 ms"], [1000, "1.0 s"], [1550, "1.6 s"]])(
    "formats %d ms as %s",
    (ms, text) => expect(formatShortDuration(ms)).toBe(text),
  );
});

describe("shrinking after a deletion", () => {
  const answer = (success: number, failed: string[], reboot = 0) => ({
    success_count: success, failed_count: failed.length, reboot_pending_count: reboot, freed_size: 0,
    reboot_pending_size: 0, needs_reboot: reboot > 0, failed_files: failed.map((path) => ({ path, reason: "拒绝访问" })),
  });

  it("knows the deleted set only when the counts add up and nothing waits for a restart", () => {
    expect(deletedPathsIfComplete([pic.path, tmp.path], answer(1, [tmp.path]))).toEqual(new Set([pic.path]));
    expect(deletedPathsIfComplete([pic.path, tmp.path, doc.path], answer(2, [], 1))).toBeNull();
    expect(deletedPathsIfComplete([pic.path, tmp.path], answer(1, []))).toBeNull();
  });

  it("subtracts the removed files from their categories and the totals", () => {
    const shrunk = removeDeletedSocialFiles(result, new Set([pic.path, doc.path]));
    expect(shrunk.total_files).toBe(2);
    expect(shrunk.total_size).toBe(510);
    expect(shrunk.deletable_files).toBe(1);
    expect(shrunk.deletable_size).toBe(10);
    const files = shrunk.categories.find((c) => c.id === "filetransfer")!;
    expect([files.file_count, files.total_size, files.files.length]).toEqual([0, 0, 0]);
  });
});

describe("social assistant hooks", () => {
  it("summarises the scan with the first eight apps", () => {
    expect(socialSummary(null)).toBeNull();
    expect(socialSummary(result)).toBe("扫描到 4 个文件，合计 760 B；其中可清理 3 个（260 B）。涉及的聊天软件：微信。");
    const many = { ...result, detected_apps: ["1", "2", "3", "4", "5", "6", "7", "8", "9"] };
    expect(socialSummary(many)).toContain("涉及的聊天软件：1、2、3、4、5、6、7、8 等。");
    expect(socialSummary({ ...result, detected_apps: [] })).toContain("未检测到已安装的聊天软件。");
  });

  it("reads a category's files by name or id, else the category list", () => {
    expect(socialReadItems(result, "聊天记录", 0, 10)).toEqual({ total: 1, lines: [`${chat.path}  500 B  危险（聊天记录）`] });
    expect(socialReadItems(result, " tempcache ", 0, 10)?.lines).toEqual([`${tmp.path}  10 B  安全清理`]);
    const list = socialReadItems(result, "unknown", 1, 2);
    expect(list?.total).toBe(5);
    expect(list?.lines[0]).toBe("传输文件  200 B  （1 个文件，其中可清理 1 个）");
  });

  it("details a category or a file", () => {
    expect(socialReadItemDetail(result, "")).toBeNull();
    expect(socialReadItemDetail(result, "聊天记录")).toContain("不建议清理：1 个");
    expect(socialReadItemDetail(result, doc.path)).toContain("可以清理，但可能是唯一副本");
    expect(socialReadItemDetail(result, chat.path + ":stream")).toContain("聊天记录数据库，不能在这里删除。");
    expect(socialReadItemDetail(result, "C:\\nothing")).toBeNull();
  });
});
