// @vitest-environment jsdom
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import type { ContextMenuEntry, ContextMenuScanResult } from "../../commands/types";
import { resetAdminStatusForTests } from "../../components/useAdminStatus";
import { DashboardProvider } from "../../dashboard/DashboardProvider";
import { contextMenuReadItemDetail, contextMenuReadItems, contextMenuSummary } from "./assistantHooks";
import { ContextMenuView } from "./ContextMenuView";
import { shortCommand } from "./model";

const { handlers, callsOf } = useFakeBackend(() => ({ record_cleanup_action: () => "log.json", check_admin_privilege: () => false }));

beforeEach(() => {
  resetAdminStatusForTests();
});

function entry(key: string, options: Partial<ContextMenuEntry> = {}): ContextMenuEntry {
  const root = options.reg_root ?? "HKCU";
  const subpath = `${root === "HKLM" ? "SOFTWARE" : "Software"}\\Classes\\*\\shell\\${key}`;
  return {
    id: `${root}||${subpath}`,
    display_name: key,
    key_name: key,
    registry_path: `${root}\\${subpath}`,
    reg_root: root,
    reg_subpath: subpath,
    scope: "file",
    icon_path: null,
    command: `"C:\\${key}.exe" "%1"`,
    exe_path: `C:\\${key}.exe`,
    exe_status: "missing",
    needs_admin: root === "HKLM",
    is_system_protected: false,
    risk_level: root === "HKLM" ? "caution" : "safe",
    ...options,
  };
}

const scanResult = (...entries: ContextMenuEntry[]): ContextMenuScanResult => ({
  entries,
  invalid_count: entries.filter((e) => e.exe_status === "missing").length,
  scan_duration_ms: 12,
});

const fixture = () =>
  scanResult(
    entry("Gone"),
    entry("OldTool", { reg_root: "HKLM" }),
    entry("GoneHandler", { scope: "folder", exe_status: "missing", is_system_protected: true, risk_level: "danger" }),
    entry("Edit", { exe_status: "ok" }),
    entry("Live", { scope: "folder", exe_status: "ok", is_system_protected: true, risk_level: "danger" }),
    entry("Rundll", { exe_status: "unknown", exe_path: null, scope: "drive" }),
  );

const scanButton = () => document.querySelector<HTMLButtonElement>(".module-card__scan")!;
const box = (name: string) => screen.getByRole("checkbox", { name });
const ticked = () =>
  [...document.querySelectorAll<HTMLInputElement>('input[type="checkbox"]:checked')].map((node) => node.getAttribute("aria-label"));

function renderView() {
  return render(
    <DashboardProvider>
      <div id="workspace-toolbar-slot" />
      <ContextMenuView isPageActive />
    </DashboardProvider>,
  );
}

async function scan() {
  fireEvent.click(scanButton());
  await screen.findByText("Gone");
}

describe("ContextMenuView", () => {
  it("groups by scope and ticks only invalid, unprotected entries", async () => {
    handlers.scan_context_menu = fixture;
    renderView();
    expect(screen.getByText("尚未扫描右键菜单")).toBeTruthy();
    await scan();
    const groups = [...document.querySelectorAll(".context-menu__group-head .context-menu__scope")].map((n) => n.textContent);
    expect(groups).toEqual(["任意文件", "文件夹", "磁盘"]);
    expect(ticked()).toEqual(["Gone", "OldTool"]);
    // The card counts the invalid entries and says so; the end of the scan says both figures shown.
    expect(document.querySelector(".module-card__totals")?.textContent).toBe("3 个无效条目");
    expect(screen.getByRole("status").textContent).toBe(`${screen.getByRole("heading", { level: 1 }).textContent}：扫描完成，扫描到的条目 6，无效条目 3`);
    expect(document.querySelector(".context-menu__group-count")?.textContent).toMatch(/^\d+ 个条目$/);

    // A protected entry never takes a tick: not by a click, not by select-all.
    fireEvent.click(box("GoneHandler"));
    expect(ticked()).toEqual(["Gone", "OldTool"]);
    fireEvent.click(screen.getByRole("button", { name: "全选" }));
    expect(ticked()).toEqual(["Gone", "OldTool", "Edit", "Rundll"]);
    fireEvent.click(screen.getByRole("button", { name: "取消全选" }));
    expect(ticked()).toEqual([]);
  });

  it("warns about HKLM entries when not elevated and deletes the ticked ones", async () => {
    handlers.scan_context_menu = fixture;
    handlers.delete_context_menu_entries = (args) => {
      const entries = args.entries as { id: string }[];
      return {
        deleted_count: 1,
        failed_count: 1,
        details: [
          { id: entries[0].id, success: true, error: null },
          { id: entries[1].id, success: false, error: "无法打开父键 SOFTWARE\\Classes\\*\\shell: 拒绝访问。 (os error 5)" },
        ],
      };
    };
    renderView();
    await scan();
    await waitFor(() => expect(callsOf("check_admin_privilege")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: /删除选中/ }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText(/有 1 条在 HKLM 下/)).toBeTruthy();
    fireEvent.click(within(dialog).getAllByRole("button", { name: "清理" }).at(-1)!);
    await screen.findByText("失败 1");
    expect(callsOf("delete_context_menu_entries")[0].args.entries).toEqual([
      { id: "HKCU||Software\\Classes\\*\\shell\\Gone", reg_root: "HKCU", reg_subpath: "Software\\Classes\\*\\shell\\Gone" },
      { id: "HKLM||SOFTWARE\\Classes\\*\\shell\\OldTool", reg_root: "HKLM", reg_subpath: "SOFTWARE\\Classes\\*\\shell\\OldTool" },
    ]);
    expect(screen.queryByText("Gone")).toBeNull();
    expect(ticked()).toEqual(["OldTool"]);
    await waitFor(() => expect(callsOf("record_cleanup_action")).toHaveLength(1));
    const logged = callsOf("record_cleanup_action")[0].args.entries as { path: string; success: boolean }[];
    expect(logged.map((e) => [e.path, e.success])).toEqual([
      ["HKCU\\Software\\Classes\\*\\shell\\Gone", true],
      ["HKLM\\SOFTWARE\\Classes\\*\\shell\\OldTool", false],
    ]);
  });

  it("applies a deletion's answer to the list a newer scan put up meanwhile", async () => {
    let answerDeletion: (value: unknown) => void = () => undefined;
    handlers.scan_context_menu = fixture;
    handlers.delete_context_menu_entries = () => new Promise((resolve) => (answerDeletion = resolve));
    renderView();
    await scan();
    fireEvent.click(screen.getByRole("button", { name: /删除选中/ }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getAllByRole("button", { name: "清理" }).at(-1)!);
    await waitFor(() => expect(callsOf("delete_context_menu_entries")).toHaveLength(1));

    handlers.scan_context_menu = () => scanResult(...fixture().entries, entry("Fresh"));
    fireEvent.click(scanButton());
    await screen.findByText("Fresh");
    answerDeletion({
      deleted_count: 1,
      failed_count: 0,
      details: [{ id: "HKCU||Software\\Classes\\*\\shell\\Gone", success: true, error: null }],
    });
    await waitFor(() => expect(screen.queryByText("Gone")).toBeNull());
    expect(screen.getByText("Fresh")).toBeTruthy();
    expect(screen.getByText("OldTool")).toBeTruthy();
  });

  it("shows the compact states for an empty filter and an empty result", async () => {
    handlers.scan_context_menu = () => scanResult(entry("Edit", { exe_status: "ok" }));
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("Edit");
    fireEvent.click(screen.getByRole("button", { name: "仅显示无效" }));
    expect(screen.getByText("当前没有无效的右键菜单项")).toBeTruthy();

    handlers.scan_context_menu = () => scanResult();
    fireEvent.click(screen.getByRole("button", { name: "仅显示无效" }));
    fireEvent.click(scanButton());
    await screen.findByText("未发现右键菜单问题");
    expect(screen.getByText("没有扫描到右键菜单条目")).toBeTruthy();
  });
});

describe("context-menu assistant hooks", () => {
  const result = fixture();
  it("summarise, read and find entries by id, path, name or key", () => {
    expect(contextMenuSummary(null)).toBeNull();
    expect(contextMenuSummary(result)).toBe("扫描到 6 项右键菜单入口，其中 3 项指向已失效的程序。");
    expect(contextMenuReadItems(result, "", 0, 1)).toEqual({
      lines: ["Gone  HKCU\\Software\\Classes\\*\\shell\\Gone  （键名 Gone）"],
      total: 6,
    });
    for (const id of ["HKCU||Software\\Classes\\*\\shell\\Edit", "HKCU\\Software\\Classes\\*\\shell\\Edit", " Edit "]) {
      expect(contextMenuReadItemDetail(result, id)!.split("\n")[0]).toBe("名称：Edit");
    }
    const live = contextMenuReadItemDetail(result, "Live")!;
    expect(live).toContain("结论：这是**系统保护项**，界面上不允许选中删除。");
    expect(contextMenuReadItemDetail(result, "OldTool")).toContain("结论：可以清理，但需要管理员权限（删除前程序会自动备份注册表）。");
    expect(contextMenuReadItemDetail(result, "Rundll")).toContain("目标程序：（命令里没有绝对路径，无法判断）");
  });

  it("cuts long commands at 120 characters", () => {
    expect(shortCommand("x".repeat(121))).toBe(`${"x".repeat(120)}…`);
    expect(shortCommand("x".repeat(120))).toBe("x".repeat(120));
  });
});
