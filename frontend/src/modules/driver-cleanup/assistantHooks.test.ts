import { describe, expect, it } from "vitest";
import { driverReadItemDetail, driverReadItems, driverSummary, driverTargets } from "./assistantHooks";
import { driverPackage, driverScan } from "./testData";

const result = driverScan(
  [
    driverPackage("oem1.inf", "old_confirmed", { original_name: "a.inf", total_size: 1536 }),
    driverPackage("oem2.inf", "in_use", { original_name: "", provider_name: "", total_size: 0, driver_store_path: "" }),
  ],
  false,
);

describe("driver assistant hooks", () => {
  it("summarises the scan and the ticks", () => {
    expect(driverSummary(null, [])).toBeNull();
    expect(driverSummary(result, ["oem1.inf"])).toBe(
      "共 2 个驱动包：可处理 1 个，其中高置信旧驱动 1 个；当前没有管理员权限，用户已勾选 1 个。",
    );
  });

  it("offers only actionable packages as targets", () => {
    expect(driverTargets(result)).toEqual([{ id: "oem1.inf", label: "a.inf", detail: "Contoso · reason of oem1.inf" }]);
  });

  it("reads pages of the list with a line for an empty one", () => {
    expect(driverReadItems(null, "", 0, 10)).toEqual({
      total: 0,
      lines: ["（当前还没有扫描结果 —— 请先点一次「开始扫描」，再问这个问题）"],
    });
    expect(driverReadItems(driverScan([]), "", 0, 10).lines).toEqual(["（已经扫描过，但没有读到任何驱动包）"]);
    expect(driverReadItems(result, "ignored", 0, 10)).toEqual({
      total: 2,
      lines: [
        "a.inf  Contoso  06/21/2006 10.0.2.1  1.50 KB  （已被更高排名驱动替代，可安全处理）",
        "oem2.inf  未知厂商  06/21/2006 10.0.2.1  占用未知  （当前有设备正在使用，不建议处理）",
      ],
    });
    expect(driverReadItems(result, "", 1, 1).lines).toHaveLength(1);
  });

  it("details a package found by published or original name", () => {
    expect(driverReadItemDetail(result, "  ")).toBeNull();
    expect(driverReadItemDetail(result, "nothing.inf")).toBeNull();
    expect(driverReadItemDetail(result, " a.inf ")).toContain("发布名：oem1.inf");
    expect(driverReadItemDetail(result, "oem2.inf")).toBe(
      [
        "名称：oem2.inf",
        "发布名：oem2.inf",
        "厂商：未知",
        "类别：Net",
        "版本：06/21/2006 10.0.2.1",
        "签名者：Contoso Signer",
        "所在位置：未知",
        "占用：无法读取（3 个文件）",
        "关联设备：共 0 个（在用 1、已安装 0、被更高版本替代 0）",
        "判定依据：当前有设备正在使用 —— reason of oem2.inf",
        "结论：**不建议清理这个驱动包** —— 按上面的判定理由，删除可能影响设备或无法回退。",
      ].join("\n"),
    );
  });
});
