// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import type { LeftoverDeleteResult } from "../../commands/types";
import { useFakeBackend } from "../../testing/fakeBackend";
import { getAskRequest } from "../../assistant/askSlot";
import { getModuleSummary } from "../../assistant/bridge";
import { LeftoversView } from "./LeftoversView";
import { notifyStorageChanged } from "../../components/DataFolderNotice";
import { PermanentDeleteResultDialog } from "./PermanentDeleteResultDialog";
import { detail, item, LOCAL, permanentResult, scanResult } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

const MIB = 1024 * 1024;
// The whitelist's folder is out of reach, as the back end says it.
const unreachable =
  "数据目录 D:\\GoneData 无法访问（不存在、所在磁盘未连接或无法读取），其中的卸载残留白名单无法读取: 系统找不到指定的文件。 (os error 2)";
const unreachableEn =
  "Cannot reach the data folder D:\\GoneData (it does not exist, its drive is not connected, or it cannot be read), so the " +
  "leftover whitelist in it cannot be read: The system cannot find the file specified.";
const updater = item("updater", { detection_category: "UpdaterCache", confidence: 0.55, size: 150 * MIB });
const high = item("Nox", { detection_category: "HighConfidenceLeftover", confidence: 0.9, is_emulator: true, size: 2048 * MIB });
const withExe = item("OldTool", { confidence: 0.65 });
const plain = item("OldApp", { confidence: 0.35, size: 3 * MIB });

const { handlers, callsOf } = useFakeBackend(() => ({
  list_leftover_whitelist: () => [],
  scan_uninstall_leftovers: () => scanResult([high, withExe, updater, plain]),
  record_cleanup_action: () => "log.json",
  get_disk_info: () => Promise.reject("no disk"),
  get_health_score: () => Promise.reject("no score"),
}));

beforeEach(() => {
  localStorage.clear();
});

function renderView() {
  return renderModuleView(<LeftoversView isPageActive />);
}

const rowOf = (name: string) =>
  [...document.querySelectorAll<HTMLElement>(".leftovers-row")].find((row) => row.dataset.path === `${LOCAL}\\${name}`)!;
const ticked = () =>
  [...document.querySelectorAll<HTMLElement>(".leftovers-row")]
    .filter((row) => row.querySelector<HTMLInputElement>("input")!.checked)
    .map((row) => row.querySelector(".leftovers-row__name")!.textContent);
const names = () => [...document.querySelectorAll(".leftovers-row__name")].map((node) => node.textContent);

async function scanned() {
  renderView();
  fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
  await screen.findByText("置信度检测结果");
}

describe("LeftoversView", () => {
  it("shows rows with badges, confidence and size colours, nothing ticked; selects suspicious only", async () => {
    await scanned();
    expect(callsOf("scan_uninstall_leftovers")[0].args).toEqual({});
    expect(names()).toEqual(["Nox", "OldTool", "updater", "OldApp"]);
    expect(ticked()).toEqual([]);
    expect(document.querySelector(".module-card__count")?.textContent).toBe("4 个文件夹");
    expect(within(rowOf("Nox")).getByText("高置信度").className).toContain("leftovers-badge--danger");
    expect(within(rowOf("Nox")).getByText("模拟器残留")).toBeTruthy();
    expect(within(rowOf("Nox")).getByText("置信度 90%").getAttribute("title")).toBe("已 30 天未修改");
    expect(within(rowOf("updater")).queryByText(/置信度/)).toBeNull();
    expect(rowOf("Nox").querySelector(".leftovers-row__size")!.className).toContain("leftovers-size--danger");
    expect(rowOf("updater").querySelector(".leftovers-row__size")!.className).toContain("leftovers-size--warning");
    expect(rowOf("OldApp").querySelector(".leftovers-row__size")!.className).toContain("leftovers-size--plain");
    expect(screen.getByText("发现大型模拟器残留文件")).toBeTruthy();
    expect(screen.getByText("1 个更新缓存")).toBeTruthy();
    // The row's ask button asks about the folder and does not toggle the row.
    fireEvent.click(within(rowOf("OldApp")).getByRole("button", { name: "咨询 AI 助手：OldApp" }));
    expect(getAskRequest()?.text).toBe(`文件夹「${plain.path}」是做什么用的？可以删除吗，删除后可能有什么影响？`);
    expect(ticked()).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "选择可疑项" }));
    expect(ticked()).toEqual(["OldTool", "OldApp"]);
    fireEvent.click(rowOf("OldApp"));
    expect(ticked()).toEqual(["OldTool"]);
    fireEvent.click(screen.getByRole("button", { name: "全选" }));
    expect(ticked()).toHaveLength(4);
    expect(screen.getByRole("button", { name: "取消全选" })).toBeTruthy();
    expect(getModuleSummary("leftovers")).toContain("当前勾选 4 项");
  });

  it("删除选中 keeps a skipped folder listed and ticked, logs, and starts nothing on a second click", async () => {
    let finish: (answer: LeftoverDeleteResult) => void = () => undefined;
    handlers.delete_leftover_folders = () => new Promise((resolve) => (finish = resolve));
    await scanned();
    fireEvent.click(screen.getByRole("button", { name: "选择可疑项" }));
    fireEvent.click(screen.getByRole("button", { name: "删除选中" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("确定要删除选中的 2 个文件夹吗？这将释放约 8.00 MB 空间。")).toBeTruthy();
    const confirm = within(dialog).getByRole("button", { name: "清理" });
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    await screen.findByText("正在清理残留和缓存");
    expect(callsOf("delete_leftover_folders")).toHaveLength(1);
    expect(callsOf("delete_leftover_folders")[0].args).toEqual({ paths: [withExe.path, plain.path] });

    await act(async () =>
      finish({
        deleted_count: 1,
        deleted_size: plain.size,
        failed_paths: [withExe.path],
        errors: [`${withExe.path}: 文件夹包含可执行文件 (如 uninstall.exe)，已跳过，请使用深度清理手动确认`],
        skipped_executables: [withExe.path],
      }),
    );
    // Listed above the rows and, as one folder was left behind, in a warning toast.
    expect(await screen.findAllByText("1 个文件夹处理异常（1 个因包含可执行文件被跳过，请使用深度清理）")).toHaveLength(2);
    expect(names()).toEqual(["Nox", "OldTool", "updater"]);
    expect(ticked()).toEqual(["OldTool"]);
    expect(screen.getByText(/已删除 1 个文件夹，释放 3.00 MB/).closest(".toast")?.className).toContain("toast--warning");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const entries = callsOf("record_cleanup_action")[0].args.entries as { path: string; success: boolean }[];
    expect(entries.map((entry) => [entry.path, entry.success])).toEqual([
      [withExe.path, false],
      [plain.path, true],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "查看详情" }));
    expect(screen.getByText(/• .*已跳过，请使用深度清理手动确认/)).toBeTruthy();
  });

  it("warns with the program-file text when the only folder was skipped", async () => {
    handlers.delete_leftover_folders = () => ({
      deleted_count: 0,
      deleted_size: 0,
      failed_paths: [withExe.path],
      errors: ["skipped"],
      skipped_executables: [withExe.path],
    });
    await scanned();
    fireEvent.click(rowOf("OldTool"));
    fireEvent.click(screen.getByRole("button", { name: "删除选中" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "清理" }));
    await screen.findByText("未删除任何文件夹");
    expect(screen.getByText(/1 个文件夹里有程序文件/)).toBeTruthy();
    expect(names()).toContain("OldTool");
  });

  it("a rejected deletion fills the error box and toasts", async () => {
    handlers.delete_leftover_folders = () => Promise.reject("无法读取用户白名单，已拒绝删除 X");
    await scanned();
    fireEvent.click(rowOf("OldApp"));
    fireEvent.click(screen.getByRole("button", { name: "删除选中" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "清理" }));
    await screen.findByText("删除失败");
    expect(screen.getAllByText("无法读取用户白名单，已拒绝删除 X").length).toBeGreaterThan(0);
    expect(names()).toContain("OldApp");
  });

  it("whitelisting a row removes it and its tick at once; removing the entry does not bring it back", async () => {
    let stored: { path: string; addedAt: string }[] = [];
    handlers.list_leftover_whitelist = () => stored;
    handlers.add_leftover_whitelist_entry = (args) => {
      stored = [{ path: args.path as string, addedAt: "2024-03-05T07:08:09+00:00" }];
      return stored[0];
    };
    handlers.remove_leftover_whitelist_entry = () => {
      stored = [];
      return null;
    };
    await scanned();
    fireEvent.click(rowOf("OldApp"));
    fireEvent.click(within(rowOf("OldApp")).getByRole("button", { name: "加入白名单：OldApp" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText(`将保护此路径及其全部子项：${plain.path}`)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "加入白名单" }));
    await waitFor(() => expect(names()).toEqual(["Nox", "OldTool", "updater"]));
    expect(screen.getByText("已选 0 项，共 0 B")).toBeTruthy();
    expect(callsOf("add_leftover_whitelist_entry")[0].args).toEqual({ path: plain.path });

    fireEvent.click(screen.getByRole("button", { name: "白名单管理" }));
    const manager = await screen.findByRole("dialog", { name: "白名单管理" });
    expect(within(manager).getByText(plain.path)).toBeTruthy();
    // Its two ways out are told apart.
    expect(within(manager).getAllByRole("button", { name: /^关闭/ }).map((button) => button.getAttribute("aria-label") ?? button.textContent)).toEqual([
      "关闭：白名单管理",
      "关闭",
    ]);
    fireEvent.click(within(manager).getByRole("button", { name: "移除保护：OldApp" }));
    await within(manager).findByText("暂无受保护路径");
    expect(callsOf("remove_leftover_whitelist_entry")[0].args).toEqual({ path: plain.path });
    expect(names()).toEqual(["Nox", "OldTool", "updater"]);
  });

  it("after a whitelist add or removal the focus goes on from the list it was in, and the result is said once by the card", async () => {
    let stored: { path: string; addedAt: string }[] = [];
    handlers.list_leftover_whitelist = () => stored;
    handlers.add_leftover_whitelist_entry = (args) => {
      const entry = { path: args.path as string, addedAt: "2024-03-05T07:08:09+00:00" };
      stored = [...stored, entry];
      return entry;
    };
    handlers.remove_leftover_whitelist_entry = (args) => {
      stored = stored.filter((entry) => entry.path !== args.path);
      return null;
    };
    await scanned();
    const region = document.querySelector(".module-card > [role='status']")!;
    for (const name of ["OldApp", "OldTool"]) {
      const button = within(rowOf(name)).getByRole("button", { name: `加入白名单：${name}` });
      button.focus();
      fireEvent.click(button);
      fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "加入白名单" }));
      await waitFor(() => expect(names()).not.toContain(name));
      await waitFor(() => expect(region.textContent).toBe(`已加入白名单：${LOCAL}\\${name}`));
      await waitFor(() => expect(document.activeElement?.closest(".leftovers__list [role='row']")).toBeTruthy());
    }
    // No toast says it again.
    expect(document.querySelector(".toast-stack")?.textContent).toBe("");

    const shield = screen.getByRole("button", { name: "白名单管理" });
    shield.focus();
    fireEvent.click(shield);
    const manager = await screen.findByRole("dialog", { name: "白名单管理" });
    const remove = within(manager).getByRole("button", { name: "移除保护：OldApp" });
    remove.focus();
    fireEvent.click(remove);
    // The next entry's row, in the dialog that stays open; the card behind says the result.
    await waitFor(() => expect(document.activeElement?.getAttribute("role")).toBe("row"));
    expect(document.activeElement?.getAttribute("aria-label")).toMatch(/OldTool/);
    expect(manager.contains(document.activeElement)).toBe(true);
    await waitFor(() => expect(region.textContent).toBe(`已移除保护：${LOCAL}\\OldApp`));
    fireEvent.click(within(manager).getByRole("button", { name: "移除保护：OldTool" }));
    await within(manager).findByText("暂无受保护路径");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("关闭"));
  });

  it("says so when an add finds the folder listed already, and when a removal finds no entry", async () => {
    const listed = { path: plain.path, addedAt: "2024-03-05T07:08:09+00:00" };
    handlers.list_leftover_whitelist = () => [listed];
    handlers.add_leftover_whitelist_entry = () => listed;
    handlers.remove_leftover_whitelist_entry = (args) => Promise.reject(`卸载残留白名单中没有此路径: ${args.path as string}`);
    await scanned();
    fireEvent.click(within(rowOf("OldApp")).getByRole("button", { name: "加入白名单：OldApp" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "加入白名单" }));
    await screen.findByText(/^此路径已在白名单中/);
    await waitFor(() => expect(names()).not.toContain("OldApp"));

    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      fireEvent.click(screen.getByRole("button", { name: "Manage whitelist" }));
      const manager = await screen.findByRole("dialog", { name: "Whitelist" });
      fireEvent.click(within(manager).getByRole("button", { name: "Remove protection: OldApp" }));
      await within(manager).findByText(`The leftover whitelist has no entry for this path: ${plain.path}`);
      expect(within(manager).getByText(plain.path)).toBeTruthy();
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });

  it("a failed whitelist add closes its question, keeps the focus on the row's button and says why in the page's language", async () => {
    handlers.add_leftover_whitelist_entry = () => Promise.reject(unreachable);
    handlers.list_leftover_whitelist = () => [{ path: "D:\\Kept", addedAt: "yesterday" }];
    await scanned();
    await act(async () => void (await i18n.changeLanguage("en")));
    const add = within(rowOf("OldApp")).getByRole("button", { name: "Add to whitelist: OldApp" });
    add.focus();
    fireEvent.click(add);
    const question = await screen.findByRole("dialog");
    const confirm = within(question).getByRole("button", { name: "Add to whitelist" });
    confirm.focus();
    fireEvent.click(confirm);
    await screen.findByText("Could not add to the whitelist");
    expect(screen.getByText(unreachableEn)).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(add));
    expect(names()).toContain("OldApp");
    fireEvent.click(screen.getByRole("button", { name: "Manage whitelist" }));
    const manager = await screen.findByRole("dialog", { name: "Whitelist" });
    expect(within(manager).getByText("Added: yesterday")).toBeTruthy();
  });

  it("says a whitelist that cannot be read in the page's language, never as an empty list", async () => {
    handlers.list_leftover_whitelist = () => Promise.reject(unreachable);
    renderView();
    await act(async () => void (await i18n.changeLanguage("en")));
    fireEvent.click(screen.getByRole("button", { name: "Manage whitelist" }));
    const manager = await screen.findByRole("dialog", { name: "Whitelist" });
    await within(manager).findByText(unreachableEn);
    expect(within(manager).queryByText("No protected paths")).toBeNull();
    expect(manager.textContent).not.toMatch(/\p{Script=Han}|os error/u);
  });

  it("shows the missing data folder's notice above the list, with where to mend it, only while it is missing", async () => {
    let missing: string | null = "D:\\GoneData";
    handlers.get_storage_location_info = () => ({ missing_data_directory: missing });
    await scanned();
    await act(async () => void (await i18n.changeLanguage("en")));
    const notice = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-notice="missing"]');
      expect(found).toBeTruthy();
      return found!;
    });
    expect(notice.textContent).toContain("The chosen data folder D:\\GoneData was not found at start");
    expect(notice.textContent).toContain("in Settings › General › Data management.");
    expect(notice.compareDocumentPosition(document.querySelector(".leftovers__list")!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    // Made anew in the settings: the notice goes.
    missing = null;
    act(() => notifyStorageChanged());
    await waitFor(() => expect(document.querySelector('[data-notice="missing"]')).toBeNull());
  });

  it("the failure box and its details follow the language", async () => {
    handlers.delete_leftover_folders = () => ({
      deleted_count: 0,
      deleted_size: 0,
      failed_paths: [plain.path],
      errors: [`无法读取用户白名单，已拒绝删除 ${plain.path}: ${unreachable}`],
      skipped_executables: [],
    });
    await scanned();
    fireEvent.click(rowOf("OldApp"));
    fireEvent.click(screen.getByRole("button", { name: "删除选中" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "清理" }));
    const box = await waitFor(() => {
      const found = document.querySelector<HTMLElement>(".leftovers-errors");
      expect(found).toBeTruthy();
      return found!;
    });
    await act(async () => void (await i18n.changeLanguage("en")));
    fireEvent.click(within(box).getByRole("button", { name: "Show details" }));
    expect(box.querySelector(".leftovers-errors__head span")?.textContent).toBe("1 folder could not be processed");
    expect(box.querySelector(".leftovers-errors__list")?.textContent).toBe(
      `• The user's whitelist cannot be read, so ${plain.path} was not deleted: ${unreachableEn}`,
    );
    await act(async () => void (await i18n.changeLanguage("ja")));
    expect(box.querySelector(".leftovers-errors__head span")?.textContent).toMatch(/^1 個のフォルダー/);
    expect(within(box).getByRole("button", { name: "詳細を閉じる" })).toBeTruthy();
  });

  it("深度清理 lists a program folder for review and the forced deletion removes it", async () => {
    handlers.delete_leftovers_permanent = (args) =>
      args.allowExecutables
        ? permanentResult([detail(withExe.path, { freed_size: 4096 })])
        : permanentResult([
            detail(plain.path, { freed_size: plain.size }),
            detail(withExe.path, {
              success: false,
              needs_manual_review: true,
              safety_check: { ContainsExecutables: { files: ["uninstall.exe"] } },
            }),
          ]);
    await scanned();
    fireEvent.click(screen.getByRole("button", { name: "选择可疑项" }));
    fireEvent.click(screen.getByRole("button", { name: "深度清理" }));
    fireEvent.click(await screen.findByRole("button", { name: "我已了解，继续" }));
    const confirm = await screen.findByRole("dialog", { name: "确认深度清理" });
    fireEvent.click(within(confirm).getByRole("button", { name: "永久删除" }));

    const result = await screen.findByRole("dialog", { name: "深度清理完成：已删除 1 个文件夹" });
    expect(callsOf("delete_leftovers_permanent")[0].args).toEqual({ paths: [withExe.path, plain.path], allowExecutables: false });
    expect(within(result).getByText("1 个，释放 3.00 MB")).toBeTruthy();
    fireEvent.click(within(result).getByRole("button", { name: /需人工审核/ }));
    expect(within(result).getByText(withExe.path)).toBeTruthy();
    expect(names()).toEqual(["Nox", "OldTool", "updater"]);
    expect(ticked()).toEqual(["OldTool"]);

    fireEvent.click(within(result).getByRole("button", { name: "强制删除这 1 项" }));
    const force = await screen.findByRole("dialog", { name: "确认强制删除" });
    fireEvent.click(within(force).getByRole("button", { name: "永久删除" }));
    await screen.findByText("已强制删除 1 项，释放 4.00 KB");
    expect(callsOf("delete_leftovers_permanent")[1].args).toEqual({ paths: [withExe.path], allowExecutables: true });
    expect(names()).toEqual(["Nox", "updater"]);
    expect(ticked()).toEqual([]);
    await waitFor(() => expect(screen.queryByRole("dialog", { name: /深度清理完成/ })).toBeNull());
    expect(callsOf("record_cleanup_action")).toHaveLength(0);
  });

  it("a failed scan shows its text; an empty scan explains the threshold", async () => {
    handlers.scan_uninstall_leftovers = () => Promise.reject("扫描任务失败: boom");
    renderView();
    fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
    await screen.findByText("扫描任务失败：boom");

    handlers.scan_uninstall_leftovers = () => scanResult([], { highest_confidence: 0.25 });
    fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
    await screen.findByText("没有发现残留或缓存");
    expect(screen.getByText("已检查 40 个目录，7 个进入评分，最高置信度 25%，未达到 30% 的判定门槛。")).toBeTruthy();
  });

  it("the confidence hover text gives the back end's reasons in the interface's language", async () => {
    const reasons = ["包含卸载程序残留 (uninstall*.exe)", "包含 1 个可执行文件", "已 30 天未修改", "目录名与仍在安装的应用吻合: Foo"];
    handlers.scan_uninstall_leftovers = () => scanResult([item("OldApp", { confidence: 0.5, reasons })]);
    await scanned();
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      expect(within(rowOf("OldApp")).getByText(/50%/).getAttribute("title")).toBe(
        [
          "Contains a leftover uninstaller (uninstall*.exe)",
          "Contains 1 executable file",
          "Not modified for 30 days",
          "The folder name matches an application that is still installed: Foo",
        ].join("\n"),
      );
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });
  it("in English a prefix ending in a colon is followed by a space, the counts by a full stop, and a folder row's search names a folder", async () => {
    handlers.scan_uninstall_leftovers = () =>
      scanResult([
        item("OldApp", { detection_category: "HighConfidenceLeftover", confidence: 0.9 }),
        item("disk.vhdx", { is_virtual_disk: true, leftover_type: "VirtualDisk", detection_category: "HighConfidenceLeftover" }),
      ]);
    await scanned();
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      // The counts end their sentence before the note begins its own.
      expect(document.querySelector(".leftovers-info p")?.textContent).toMatch(
        /^From the scoring model: 2 high-confidence leftovers\. A scan after the fact /,
      );
      expect(within(rowOf("OldApp")).getByRole("button", { name: /^Search whether this folder can be deleted/ })).toBeTruthy();
      expect(within(rowOf("disk.vhdx")).getByRole("button", { name: /^Search whether this file can be deleted/ })).toBeTruthy();
      fireEvent.click(rowOf("OldApp"));
      fireEvent.click(screen.getByRole("button", { name: "Deep clean" }));
      const warning = await screen.findByText(/^Safety check:/);
      expect(warning.parentElement?.textContent).toMatch(/^Safety check: each folder/);
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });
});

describe("PermanentDeleteResultDialog", () => {
  it("names how many folders were deleted, none included", () => {
    const nothing = permanentResult([detail(`${LOCAL}\\Locked`, { success: false, failure_reason: "拒绝访问。 (os error 5)" })]);
    render(<PermanentDeleteResultDialog isOpen result={nothing} onForceDelete={() => {}} onOpenFolder={() => {}} onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: "深度清理完成：已删除 0 个文件夹" })).toBeTruthy();
  });

  it("gives a refusal for a whitelist that cannot be read in the page's language", async () => {
    const refused = permanentResult([detail(`${LOCAL}\\Old`, { success: false, failure_reason: `无法读取用户白名单，已拒绝删除: ${unreachable}` })]);
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      render(<PermanentDeleteResultDialog isOpen result={refused} onForceDelete={() => {}} onOpenFolder={() => {}} onClose={() => {}} />);
      fireEvent.click(screen.getByRole("button", { name: /^Failed/ }));
      expect(screen.getByText(`The user's whitelist cannot be read, so nothing was deleted: ${unreachableEn}`)).toBeTruthy();
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });
});
