import { describe, expect, it } from "vitest";
import { actionLabel, formatElapsed, markActionDone, mergeReadyItems, reclaimReport } from "./model";
import { slimItem, slimStatus } from "./testData";

const texts = { statusText: "操作已完成，请重新检测刷新当前状态", actionText: "重新检测" };

describe("formatElapsed", () => {
  it.each([
    [-5, "0 s"],
    [999, "0 s"],
    [59_999, "59 s"],
    [60_000, "1:00"],
    [605_000, "10:05"],
  ])("%i ms reads %s", (ms, text) => expect(formatElapsed(ms)).toBe(text));
});

describe("actionLabel", () => {
  it("follows hibernation's state and translates the known texts", () => {
    expect(actionLabel(slimItem("hibernation", { enabled: true }))).toEqual({ key: "systemSlim.items.hibernation.disable" });
    expect(actionLabel(slimItem("hibernation", { enabled: false }))).toEqual({ key: "systemSlim.items.hibernation.enable" });
    expect(actionLabel(slimItem("pagefile", { actionText: "打开系统设置" }))).toEqual({ key: "systemSlim.actions.openSettings" });
    expect(actionLabel(slimItem("winsxs", { actionText: "分析中…" }))).toEqual({ key: "systemSlim.actions.analyzing" });
    expect(actionLabel(slimItem("search_index", { actionText: "" }))).toEqual({ key: "systemSlim.items.search_index.action" });
    expect(actionLabel(slimItem("search_index", { actionText: "服务已禁用" }))).toEqual({ text: "服务已禁用" });
  });
});

describe("mergeReadyItems", () => {
  it("replaces items by id, keeps the order and recomputes the total", () => {
    const fresh = [slimItem("winsxs", { enabled: true, size: 100 }), slimItem("unknown", { enabled: true, size: 7 })];
    const merged = mergeReadyItems(slimStatus(), fresh);
    expect(merged.items.map((item) => item.id)).toEqual(["hibernation", "winsxs", "winsxs_resetbase", "pagefile", "search_index"]);
    expect(merged.items[1].size).toBe(100);
    expect(merged.totalReclaimable).toBe(8 * 2 ** 30 + 100 + 2 ** 30);
  });
});

describe("markActionDone", () => {
  it("marks only the item that ran", () => {
    const marked = markActionDone(slimStatus(), "winsxs", texts);
    const [hibernation, winsxs, deep] = marked.items;
    expect(winsxs).toMatchObject({ enabled: false, size: 0, actionable: false, ...texts });
    expect(hibernation).toEqual(slimStatus().items[0]);
    expect(deep).toEqual(slimStatus().items[2]);
    expect(marked.totalReclaimable).toBe(8 * 2 ** 30 + 2 ** 30);
  });

  it("keeps hibernation in the state just applied", () => {
    const off = slimStatus();
    off.items[0] = slimItem("hibernation", { enabled: false, size: 0, actionText: "开启休眠" });
    const turnedOn = markActionDone(off, "hibernation", texts, true);
    expect(turnedOn.items[0]).toMatchObject({ enabled: true, actionable: false, statusText: texts.statusText });
    expect(turnedOn.items[1]).toEqual(off.items[1]);
    expect(markActionDone(slimStatus(), "hibernation", texts, false).items[0].enabled).toBe(false);
  });
});

describe("reclaimReport", () => {
  it.each([
    [2000, { size: 500, actionable: true }, { type: "success", key: "systemSlim.actualReclaim", bytes: 1500 }],
    [2000, { size: 2000, actionable: true }, { type: "info", key: "systemSlim.cleanupNoSpaceFreed", bytes: 2000 }],
    [2000, { size: 3000, actionable: true }, { type: "info", key: "systemSlim.cleanupNoSpaceFreed", bytes: 3000 }],
    [2000, { size: 0, actionable: true }, { type: "warning", key: "systemSlim.cleanupReprobeFailed" }],
    [2000, { size: 0, actionable: false }, { type: "success", key: "systemSlim.cleanupNoRemaining" }],
  ])("before %i, after %o", (before, after, report) =>
    expect(reclaimReport(before, slimItem("winsxs", after))).toEqual(report),
  );
});
