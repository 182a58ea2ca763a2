import { describe, expect, it } from "vitest";
import type { ShellIconEntry } from "../../commands/types";
import { shellIconsReadItemDetail, shellIconsReadItems, shellIconsSummary } from "./assistantHooks";

function entry(name: string, options: Partial<ShellIconEntry> = {}): ShellIconEntry {
  return {
    entryKind: "myComputer",
    clsid: "{A1A1A1A1-0000-4000-8000-000000000001}",
    name,
    applicationName: name,
    regPath: "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\{A1A1A1A1-0000-4000-8000-000000000001}",
    hive: "HKCU",
    registryView: "default",
    sourcePath: "C:\\Baidu\\ext.dll",
    riskLevel: "safe",
    riskReason: "已确认第三方应用关联，清理前会自动备份",
    isSystemProtected: false,
    isLocked: false,
    ...options,
  };
}

describe("shell icon assistant hooks", () => {
  it("summarises up to eight names", () => {
    expect(shellIconsSummary(null)).toBeNull();
    expect(shellIconsSummary([])).toBeNull();
    expect(shellIconsSummary([entry("百度网盘"), entry("")])).toBe(
      "共 2 项第三方外壳入口（桌面「此电脑」等位置）。包括：百度网盘。",
    );
    expect(shellIconsSummary([entry("")])).toBe("共 1 项第三方外壳入口（桌面「此电脑」等位置）。");
    const nine = Array.from({ length: 9 }, (_, i) => entry(`N${i}`));
    expect(shellIconsSummary(nine)).toBe(
      "共 9 项第三方外壳入口（桌面「此电脑」等位置）。包括：N0、N1、N2、N3、N4、N5、N6、N7 等。",
    );
  });

  it("pages the entries", () => {
    const list = [entry("A"), entry("B", { hive: "HKLM" })];
    expect(shellIconsReadItems(null, "", 0, 10)).toBeNull();
    expect(shellIconsReadItems(list, "ignored", 1, 10)).toEqual({
      lines: ["B  {A1A1A1A1-0000-4000-8000-000000000001}  （HKLM）"],
      total: 2,
    });
  });

  it("describes one entry by name, then by CLSID", () => {
    const list = [
      entry("百度网盘"),
      entry("WPS", {
        clsid: "{A7A7A7A7-0000-4000-8000-000000000007}",
        hive: "HKLM",
        registryView: "32",
        entryKind: "navigationPane",
        applicationName: null,
        sourcePath: null,
        isLocked: true,
        riskReason: "",
        riskLevel: "locked",
        regPath: "HKLM\\Software\\Classes\\CLSID\\{A7A7A7A7-0000-4000-8000-000000000007}",
      }),
    ];
    expect(shellIconsReadItemDetail(list, "  ")).toBeNull();
    expect(shellIconsReadItemDetail(list, "nothing")).toBeNull();
    expect(shellIconsReadItemDetail(list, " {A7A7A7A7-0000-4000-8000-000000000007} ")).toBe(
      [
        "名称：WPS",
        "关联应用：（无法识别，可能是第三方或已卸载的程序）",
        "CLSID：{A7A7A7A7-0000-4000-8000-000000000007}",
        "挂载位置：资源管理器左侧导航窗格（HKLM / 32 位视图）",
        "注册表路径：HKLM\\Software\\Classes\\CLSID\\{A7A7A7A7-0000-4000-8000-000000000007}",
        "程序路径：（未记录）",
        "风险判定：locked",
        "结论：当前处于锁定状态（已由柯岚舟移除/锁定），需要先解锁才能再操作。",
      ].join("\n"),
    );
    const first = shellIconsReadItemDetail(list, "百度网盘")!;
    expect(first).toContain("挂载位置：「此电脑」（HKCU）");
    expect(first.endsWith("结论：可以移除（移除前会自动备份，可恢复）。")).toBe(true);
    expect(shellIconsReadItemDetail([entry("X", { isSystemProtected: true })], "X")).toContain(
      "结论：系统保护项，界面上不允许处理。",
    );
  });
});
