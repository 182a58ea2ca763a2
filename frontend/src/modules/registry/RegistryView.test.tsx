// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import { resetAdminStatusForTests } from "../../components/useAdminStatus";
import type { RegistryEntry, RegistryScanResult } from "../../commands/types";
import { renderModuleView } from "../../testing/renderModuleView";
import { registryReadItemDetail, registryReadItems, registrySummary } from "./assistantHooks";
import { cleanupEntries } from "./model";
import { RegistryView } from "./RegistryView";

const { handlers, callsOf } = useFakeBackend(() => ({ record_cleanup_action: () => "log.json" }));

const entry = (name: string, related: string[] = []): RegistryEntry => ({
  path: `HKEY_CLASSES_ROOT\\Applications\\${name}`,
  name,
  associated_path: `C:\\Gone\\${name}`,
  issue: `关联的可执行文件不存在: C:\\Gone\\${name}`,
  related_paths: related,
});

const scanResult = (...entries: RegistryEntry[]): RegistryScanResult => ({
  entries,
  total_count: entries.length,
  scan_duration_ms: 3,
  truncated: false,
});

const scanButton = () => document.querySelector<HTMLButtonElement>(".module-card__scan")!;
const names = () => [...document.querySelectorAll(".registry-view__name")].map((node) => node.textContent);

function renderView() {
  return renderModuleView(<RegistryView isPageActive />);
}

async function confirmDeletion() {
  fireEvent.click(screen.getByRole("button", { name: /删除选中/ }));
  const dialog = await screen.findByRole("dialog");
  fireEvent.click(within(dialog).getAllByRole("button", { name: "清理" }).at(-1)!);
}

describe("RegistryView", () => {
  it("ticks every entry, deletes the ticked ones and shows the backup line", async () => {
    handlers.scan_registry_redundancy = () => scanResult(entry("a.exe", ["HKEY_CLASSES_ROOT\\Applications\\A.exe"]), entry("b.exe"), entry("c.exe"));
    handlers.delete_registry_entries = () => ({
      backup_path: "C:\\Users\\tester\\Documents\\tolvaskern\\RegistryBackups\\b.reg",
      deleted_count: 1,
      failed_entries: ["HKEY_CLASSES_ROOT\\Applications\\c.exe"],
      errors: ["删除 HKEY_CLASSES_ROOT\\Applications\\c.exe 失败: 拒绝访问。 (os error 5)"],
      permission_denied_count: 1,
    });
    renderView();
    expect(screen.getByText("尚未扫描注册表冗余")).toBeTruthy();
    fireEvent.click(scanButton());
    await screen.findByText("a.exe");
    // Registry keys are counted as entries, with no size (they have none).
    expect(document.querySelector(".module-card__totals")?.textContent).toBe("3 个条目");
    expect(screen.getByText(/已选 3 项/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "取消全选" })).toBeTruthy();

    fireEvent.click(screen.getByRole("checkbox", { name: "b.exe" }));
    expect(screen.getByText(/已选 2 项/)).toBeTruthy();
    await confirmDeletion();
    await screen.findByText("1 个条目删除失败");
    const sent = callsOf("delete_registry_entries")[0].args.entries as RegistryEntry[];
    expect(sent.map((e) => e.name)).toEqual(["a.exe", "c.exe"]);
    expect(sent[0].related_paths).toEqual(["HKEY_CLASSES_ROOT\\Applications\\A.exe"]);

    expect(names()).toEqual(["b.exe", "c.exe"]);
    expect(screen.getByRole("checkbox", { name: "c.exe", checked: true })).toBeTruthy();
    expect(screen.getByRole("checkbox", { name: "b.exe", checked: false })).toBeTruthy();
    expect(screen.getByText(/备份位置/)).toBeTruthy();
    // The banner's button and the backup line's both open the backup folder, and say so.
    expect(screen.queryByRole("button", { name: "打开" })).toBeNull();
    expect(screen.getAllByRole("button", { name: "打开：备份位置" })).toHaveLength(2);
    expect(screen.getByText(/需要以管理员身份运行/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "查看详情" }));
    expect(screen.getByText(/拒绝访问/)).toBeTruthy();
    await waitFor(() => expect(callsOf("record_cleanup_action")).toHaveLength(1));
  });

  // c.exe's entry refused by its permissions, as the back end answers it.
  const deniedDeletion = () => ({
    backup_path: "C:\\b.reg",
    deleted_count: 0,
    failed_entries: ["HKEY_CLASSES_ROOT\\Applications\\c.exe"],
    errors: ["删除 HKEY_CLASSES_ROOT\\Applications\\c.exe 失败: 拒绝访问。 (os error 5)"],
    permission_denied_count: 1,
  });

  it.each([
    ["en", "1 entry refused deletion by its own permissions, even to an administrator; it does not affect system stability and can be left alone."],
    ["ja", "1 件は項目自体のアクセス許可によって削除が拒否されました（管理者として実行していても削除できません）。システムの安定性には影響しないので、そのままでも構いません。"],
    ["zh-TW", "有 1 個項目的存取權限拒絕了刪除（以系統管理員身分執行也無法刪除）；這些項目不影響系統穩定性，也可以保留不動。"],
  ])("on an elevated run, says in %s that a denied entry's own permissions refused it, without advice to run as administrator", async (language, hint) => {
    resetAdminStatusForTests();
    handlers.check_admin_privilege = () => true;
    handlers.scan_registry_redundancy = () => scanResult(entry("c.exe"));
    handlers.delete_registry_entries = deniedDeletion;
    try {
      renderView();
      fireEvent.click(scanButton());
      await screen.findByText("c.exe");
      await confirmDeletion();
      await screen.findByText("1 个条目删除失败");
      await act(async () => void (await i18n.changeLanguage(language)));
      expect(document.querySelector(".registry-view__admin-hint")?.textContent).toBe(hint);
    } finally {
      resetAdminStatusForTests();
    }
  });

  it("words the failure box when it is shown, so that it follows a change of language", async () => {
    handlers.scan_registry_redundancy = () => scanResult(entry("c.exe"));
    handlers.delete_registry_entries = deniedDeletion;
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("c.exe");
    await confirmDeletion();
    await screen.findByText("1 个条目删除失败");
    const box = document.querySelector<HTMLElement>(".registry-view__errors")!;
    try {
      await act(async () => void (await i18n.changeLanguage("en")));
      expect(within(box).getByText("1 entry could not be deleted")).toBeTruthy();
      fireEvent.click(within(box).getByRole("button", { name: "View details" }));
      expect(within(box).getByText("Could not delete HKEY_CLASSES_ROOT\\Applications\\c.exe: Access is denied.")).toBeTruthy();
      await act(async () => void (await i18n.changeLanguage("ja")));
      expect(box.querySelector(".registry-view__errors-head span")?.textContent).toBe("1 件の削除に失敗しました");
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });

  it("shows a refused deletion in the red box and keeps the list", async () => {
    handlers.scan_registry_redundancy = () => scanResult(entry("a.exe"));
    handlers.delete_registry_entries = () => {
      throw "创建备份失败: 注册表未完整导出，已拒绝删除: ERROR";
    };
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("a.exe");
    await confirmDeletion();
    // Shown as the page writes the back end's sentences: full-width colons after Chinese words.
    await screen.findByText("创建备份失败：注册表未完整导出，已拒绝删除：ERROR");
    expect(names()).toEqual(["a.exe"]);
  });

  it("applies a deletion's answer to the list a newer scan put up meanwhile", async () => {
    let answerDeletion: (value: unknown) => void = () => undefined;
    handlers.scan_registry_redundancy = () => scanResult(entry("a.exe"), entry("b.exe"));
    handlers.delete_registry_entries = () => new Promise((resolve) => (answerDeletion = resolve));
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("a.exe");
    fireEvent.click(screen.getByRole("checkbox", { name: "b.exe" }));
    await confirmDeletion();
    await waitFor(() => expect(callsOf("delete_registry_entries")).toHaveLength(1));

    // A rescan answers while the deletion runs, with an entry the old list did not have.
    handlers.scan_registry_redundancy = () => scanResult(entry("a.exe"), entry("b.exe"), entry("new.exe"));
    fireEvent.click(scanButton());
    await screen.findByText("new.exe");
    answerDeletion({ backup_path: "C:\\x.reg", deleted_count: 1, failed_entries: [], errors: [], permission_denied_count: 0 });
    await waitFor(() => expect(names()).toEqual(["b.exe", "new.exe"]));
  });

  it("names what it deleted and where the backup is, also when no entry remains", async () => {
    handlers.scan_registry_redundancy = () => scanResult(entry("a.exe"), entry("b.exe"));
    handlers.delete_registry_entries = () => ({
      backup_path: "C:\\Backups\\reg_20250101.reg",
      deleted_count: 2,
      failed_entries: [],
      errors: [],
      permission_denied_count: 0,
    });
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("a.exe");
    await confirmDeletion();
    await screen.findByText("已删除 2 个注册表条目");
    expect(screen.getByText("删除前已备份到：C:\\Backups\\reg_20250101.reg")).toBeTruthy();
    expect(names()).toEqual([]);
    expect(screen.getAllByText("没有发现注册表冗余").length).toBeGreaterThan(0);
    expect(document.querySelector(".registry-view__backup")?.textContent).toBe("备份位置: C:\\Backups\\reg_20250101.reg打开");
  });

  it("says so when nothing is left", async () => {
    handlers.scan_registry_redundancy = () => ({ ...scanResult(), truncated: false });
    renderView();
    fireEvent.click(scanButton());
    // Title and description say different things, so the sentence is not read twice.
    const title = await screen.findByText("没有发现注册表冗余");
    expect(title.parentElement?.textContent).toBe("没有发现注册表冗余注册表里没有指向已卸载软件或缺失文件的条目。");
  });
});

describe("registry assistant hooks and log entries", () => {
  const result = scanResult(entry("a.exe"), entry("b.exe"));

  it("summarise and read the list", () => {
    expect(registrySummary(null)).toBeNull();
    expect(registrySummary(result)).toBe("扫描到 2 项可疑的注册表残留，其中 2 项被判定为可安全清理。");
    expect(registryReadItems(scanResult(), "", 0, 5)).toBeNull();
    expect(registryReadItems(result, "x", 1, 5)).toEqual({
      lines: ["HKEY_CLASSES_ROOT\\Applications\\b.exe  b.exe  （问题：关联的可执行文件不存在: C:\\Gone\\b.exe）"],
      total: 2,
    });
    const detail = registryReadItemDetail(result, "  b.exe ")!;
    expect(detail.split("\n")[0]).toBe("名称：b.exe");
    expect(detail).toContain('"右键打开方式/应用列表"');
    expect(registryReadItemDetail(result, " ")).toBeNull();
  });

  it("log the key path and the name with the failure sentence", () => {
    const answer = { backup_path: "x", deleted_count: 1, failed_entries: [entry("b.exe").path], errors: ["no"], permission_denied_count: 0 };
    expect(cleanupEntries(result.entries, answer)).toEqual([
      { category: "注册表冗余", path: "HKEY_CLASSES_ROOT\\Applications\\a.exe\\a.exe", size: 0, success: true },
      { category: "注册表冗余", path: "HKEY_CLASSES_ROOT\\Applications\\b.exe\\b.exe", size: 0, success: false, error_message: "no" },
    ]);
  });
});
