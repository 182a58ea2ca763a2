import { describe, expect, it } from "vitest";
import { slimReadItemDetail, slimReadItems, slimSummary } from "./assistantHooks";
import { slimItem, slimStatus } from "./testData";

describe("slimming assistant hooks", () => {
  it("summarises the status with the administrator sentence", () => {
    expect(slimSummary(null)).toBeNull();
    expect(slimSummary(slimStatus())).toBe(
      "系统瘦身可处理 5 项，合计可释放约 11.00 GB。当前已取得管理员权限，可以处理需要权限的项目。",
    );
    expect(slimSummary(slimStatus({ isAdmin: false }))).toMatch(/当前没有管理员权限，需要权限的项目只能给出说明、无法直接处理。$/);
  });

  it("reads items page by page", () => {
    expect(slimReadItems(null, 0, 10)).toEqual({
      total: 0,
      lines: ["（当前还没有检查结果 —— 请先在模块里点一次扫描，再问这个问题）"],
    });
    expect(slimReadItems(slimStatus({ items: [] }), 0, 10).lines).toEqual(["（已经检查过，但没有读到任何可处理的项目）"]);
    const page = slimReadItems(slimStatus(), 1, 2);
    expect(page.total).toBe(5);
    expect(page.lines).toEqual([
      "name of winsxs  2.00 GB  （status of winsxs，可处理）",
      "name of winsxs_resetbase  未统计  （status of winsxs_resetbase，可处理）",
    ]);
  });

  it("details an item by id or by name", () => {
    const status = slimStatus({ items: [slimItem("pagefile", { actionable: false, warning: "" })] });
    expect(slimReadItemDetail(status, "  ")).toBeNull();
    expect(slimReadItemDetail(status, "nothing")).toBeNull();
    expect(slimReadItemDetail(status, " name of pagefile ")).toBe(
      [
        "名称：name of pagefile",
        "说明：description of pagefile",
        "可释放：未统计",
        "当前状态：status of pagefile",
        "当前状态下不能直接处理（通常是缺管理员权限，或该状态不允许操作）",
      ].join("\n"),
    );
    expect(slimReadItemDetail(slimStatus(), "winsxs")).toContain("⚠️ 风险提示：warning of winsxs\n可执行的操作：开始清理");
  });
});
