// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import type { ShellIconEntry } from "../../commands/types";
import { ToastProvider } from "../../components/ToastProvider";
import { resetAdminStatusForTests } from "../../components/useAdminStatus";
import { DashboardProvider } from "../../dashboard/DashboardProvider";
import { ShellIconsView } from "./ShellIconsView";
import { operationsFor, tileCounts } from "./model";

const { handlers, callsOf } = useFakeBackend(() => ({ check_admin_privilege: () => false }));

beforeEach(() => {
  resetAdminStatusForTests();
});

afterEach(async () => {
  await act(async () => void (await i18n.changeLanguage("zh")));
});

function entry(name: string, options: Partial<ShellIconEntry> = {}): ShellIconEntry {
  const clsid = `{${name.toUpperCase()}}`;
  return {
    entryKind: "myComputer",
    clsid,
    name,
    applicationName: name,
    regPath: `HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MyComputer\\NameSpace\\${clsid}`,
    hive: "HKCU",
    registryView: "default",
    sourcePath: null,
    riskLevel: "safe",
    riskReason: "已根据外壳图标名称确认第三方应用，组件路径暂不可读，清理前会自动备份",
    isSystemProtected: false,
    isLocked: false,
    ...options,
  };
}

const fixture = () => [
  entry("Baidu", { sourcePath: "C:\\Baidu\\ext.dll" }),
  entry("Removed", { isLocked: true, riskLevel: "locked" }),
  entry("System", { isSystemProtected: true, riskLevel: "protected" }),
  entry("Doubtful", { riskLevel: "unknown", applicationName: null }),
  entry("Pinned", { entryKind: "navigationPane" }),
  entry("Unpinned", { entryKind: "navigationPane", isLocked: true, riskLevel: "locked" }),
];

const scanButton = () => document.querySelector<HTMLButtonElement>(".module-card__scan")!;
const card = (name: string) => screen.getByText(name, { selector: ".shell-icons__name" }).closest<HTMLElement>("[role=row]")!;
const buttonsOf = (name: string) =>
  [...card(name).querySelectorAll(".shell-icons__action")].map((button) => button.textContent!.trim());

function renderView() {
  return render(
    <ToastProvider>
      <DashboardProvider>
        <ShellIconsView isPageActive />
      </DashboardProvider>
    </ToastProvider>,
  );
}

async function scan() {
  fireEvent.click(scanButton());
  await screen.findByText("Baidu");
}

describe("shell icon rules", () => {
  it("offers the operations of each kind and state and counts the tiles", () => {
    const [baidu, removed, system, doubtful, pinned, unpinned] = fixture();
    expect(operationsFor(baidu)).toEqual(["remove", "lock"]);
    expect(operationsFor(removed)).toEqual(["restore", "unlock"]);
    expect(operationsFor(system)).toEqual([]);
    expect(operationsFor(doubtful)).toEqual([]);
    expect(operationsFor(pinned)).toEqual(["remove"]);
    expect(operationsFor(unpinned)).toEqual(["restore"]);
    expect(tileCounts(fixture())).toEqual({ scanned: 6, operable: 4, locked: 2 });
  });
});

describe("ShellIconsView", () => {
  it("shows the two sections with the buttons and chips each entry offers", async () => {
    handlers.scan_shell_icons = fixture;
    renderView();
    expect(screen.getByText("尚未扫描外壳挂载")).toBeTruthy();
    await scan();
    expect(await screen.findByText(/部分外壳节点位于系统注册表区域/)).toBeTruthy();
    const sections = [...document.querySelectorAll(".shell-icons__section-title")].map((node) => node.textContent);
    expect(sections).toEqual(["此电脑入口 4", "导航窗格入口 2"]);
    const tiles = [...document.querySelectorAll(".shell-icons__tile strong")].map((node) => node.textContent);
    expect(tiles).toEqual(["6", "4", "2"]);
    expect(buttonsOf("Baidu")).toEqual(["移除入口", "彻底删除"]);
    expect(buttonsOf("Removed")).toEqual(["恢复入口", "仅解锁"]);
    expect(buttonsOf("System")).toEqual([]);
    expect(buttonsOf("Doubtful")).toEqual([]);
    expect(buttonsOf("Pinned")).toEqual(["移除入口"]);
    expect(buttonsOf("Unpinned")).toEqual(["恢复入口"]);
    expect(within(card("System")).getByText("系统保护")).toBeTruthy();
    expect(within(card("Doubtful")).getByText("无法确认")).toBeTruthy();
    expect(within(card("Removed")).getByText("已移除")).toBeTruthy();
    expect(within(card("Baidu")).getByText("第三方入口")).toBeTruthy();
    expect(within(card("Baidu")).getByText("组件：C:\\Baidu\\ext.dll")).toBeTruthy();
    expect(within(card("Doubtful")).getByText("关联应用：未知应用")).toBeTruthy();
    expect(within(card("System")).getByRole("button", { name: /定位注册表/ })).toBeTruthy();
    expect(scanButton().textContent).toContain("重新扫描");
  });

  it("confirms, runs the operation, shows the back end's message and rescans", async () => {
    handlers.scan_shell_icons = fixture;
    handlers.remove_shell_icon = () => ({
      success: true,
      message: "节点已物理删除，已锁定父级防止复活并刷新 Explorer",
      backupPath: "D:\\x.reg",
      needsExplorerRefresh: true,
    });
    renderView();
    await scan();
    fireEvent.click(within(card("Baidu")).getByRole("button", { name: /彻底删除/ }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("确认彻底删除")).toBeTruthy();
    expect(within(dialog).getByText(/防复活规则不是系统级绝对锁死/)).toBeTruthy();
    fireEvent.click(within(dialog).getAllByRole("button", { name: "彻底删除" }).at(-1)!);
    expect(await screen.findByText("节点已物理删除，已锁定父级防止复活并刷新 Explorer")).toBeTruthy();
    const [call] = callsOf("remove_shell_icon");
    expect(call.args).toEqual({
      target: { clsid: "{BAIDU}", hive: "HKCU", registryView: "default", entryKind: "myComputer" },
      mode: 2,
    });
    await waitFor(() => expect(callsOf("scan_shell_icons")).toHaveLength(2));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it.each([
    ["en", "Done", "Entry removed", "Application: Baidu"],
    ["ja", "完了しました", "エントリを削除しました", "関連アプリ：Baidu"],
    ["zh-TW", "操作完成", "入口已刪除", "關聯應用：Baidu"],
  ])("says the back end's result in %s", async (language, title, message, appLine) => {
    await act(async () => void (await i18n.changeLanguage(language)));
    handlers.scan_shell_icons = fixture;
    handlers.remove_shell_icon = () => ({ success: true, message: "节点已删除", backupPath: "D:\\x.reg", needsExplorerRefresh: true });
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("Baidu");
    expect(within(card("Baidu")).getByText(appLine)).toBeTruthy();
    fireEvent.click(within(card("Baidu")).getAllByRole("button")[0]);
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getAllByRole("button").at(-1)!);
    const toast = (await screen.findByText(message)).closest(".toast")!;
    expect(toast.textContent).toContain(title);
    expect(toast.textContent).not.toContain("节点已删除");
    // The entry is named as the page names it, never a "node".
    expect(toast.textContent).not.toMatch(/ノード|節點/);
  });

  it("uses the navigation-pane wording and reports a refusal without rescanning", async () => {
    handlers.scan_shell_icons = fixture;
    handlers.remove_shell_icon = () => {
      throw "该节点无法确认是第三方导航窗格入口，已阻止操作";
    };
    renderView();
    await scan();
    fireEvent.click(within(card("Pinned")).getByRole("button", { name: /移除入口/ }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText(/取消该第三方入口在左侧导航窗格中的固定状态/)).toBeTruthy();
    fireEvent.click(within(dialog).getAllByRole("button", { name: "移除入口" }).at(-1)!);
    expect(await screen.findByText("外壳入口操作失败")).toBeTruthy();
    expect(screen.getByText("该节点无法确认是第三方导航窗格入口，已阻止操作")).toBeTruthy();
    expect(callsOf("remove_shell_icon")[0].args.mode).toBe(1);
    expect(callsOf("scan_shell_icons")).toHaveLength(1);
  });

  it("runs the tool buttons and the registry locator", async () => {
    handlers.scan_shell_icons = () => [];
    handlers.open_shell_icon_backup_dir = () => null;
    handlers.open_shell_icon_log = () => {
      throw "创建操作记录目录失败: 拒绝访问。 (os error 5)";
    };
    handlers.restart_explorer = () => null;
    renderView();
    fireEvent.click(scanButton());
    expect(await screen.findByText("未发现第三方外壳图标")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /备份目录/ }));
    fireEvent.click(screen.getByRole("button", { name: /操作记录/ }));
    expect(await screen.findByText("打开操作记录失败")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /刷新外壳/ }));
    expect(await screen.findByText("外壳已刷新")).toBeTruthy();
    expect(callsOf("open_shell_icon_backup_dir")).toHaveLength(1);
    expect(callsOf("restart_explorer")).toHaveLength(1);
  });
});
