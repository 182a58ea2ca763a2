// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { getModuleSummary } from "../../assistant/bridge";
import { useFakeBackend } from "../../testing/fakeBackend";
import { resetAdminStatusForTests } from "../../components/useAdminStatus";
import { DriverCleanupView } from "./DriverCleanupView";
import { driverPackage, driverScan } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

const { handlers, callsOf } = useFakeBackend(() => ({ check_admin_privilege: () => true, get_health_score: () => ({}) }));

beforeEach(() => {
  resetAdminStatusForTests();
});

const store = () =>
  driverScan([
    driverPackage("oem1.inf", "old_confirmed", { original_name: "one.inf" }),
    driverPackage("oem2.inf", "in_use", { original_name: "two.inf" }),
    driverPackage("oem3.inf", "recommended", { original_name: "three.inf", total_size: 0 }),
    driverPackage("oem4.inf", "no_newer_version", { original_name: "four.inf", driver_store_path: "" }),
    driverPackage("oem5.inf", "old_confirmed", { original_name: "five.inf" }),
  ]);

const names = () => [...document.querySelectorAll(".driver-cleanup__name")].map((node) => node.textContent);
const box = (name: string) => screen.getByRole("checkbox", { name }) as HTMLInputElement;

function renderView() {
  return renderModuleView(<DriverCleanupView isPageActive />);
}

async function scanned() {
  renderView();
  expect(callsOf("scan_old_drivers")).toHaveLength(0); // no scan until asked
  fireEvent.click(screen.getByRole("button", { name: "检测驱动" }));
  await screen.findByText("重新检测");
}

describe("DriverCleanupView", () => {
  it("filters, ticks the high-confidence packages and deletes after the backup confirmation", async () => {
    handlers.scan_old_drivers = () => store();
    handlers.delete_old_drivers = () => ({
      backup_directory: "C:\\data\\driver_backups",
      success_count: 1,
      failed_count: 1,
      needs_reboot: true,
      details: [
        { published_name: "oem1.inf", success: true, verified_removed: true, error_message: null },
        { published_name: "oem3.inf", success: false, verified_removed: false, error_message: "设备仍在使用" },
      ],
    });
    await scanned();
    expect(names()).toEqual(["one.inf", "three.inf", "five.inf"]);
    expect(getModuleSummary("driver-cleanup")).toContain("共 5 个驱动包：可处理 4 个，其中高置信旧驱动 2 个；");
    expect(screen.getByText("显示全部").closest("label")!.title).toBe("只显示可安全处理的 3 个 · 已隐藏 2 个");

    fireEvent.click(box("three.inf"));
    const high = screen.getByRole("button", { name: /旧驱动 0\/2/ });
    fireEvent.click(high);
    expect(high.textContent).toContain("旧驱动 2/2");
    fireEvent.click(high);
    expect(high.textContent).toContain("旧驱动 0/2");
    expect(box("three.inf").checked).toBe(true);
    fireEvent.click(high);

    fireEvent.click(screen.getByRole("switch", { name: "显示全部" }));
    expect(names()).toHaveLength(5);
    expect(box("two.inf").disabled).toBe(true);
    const folders = screen.getAllByRole("button", { name: /^(打开驱动所在目录|驱动目录信息不可用)：/ }) as HTMLButtonElement[];
    expect(folders.map((button) => button.disabled)).toEqual([false, false, false, true, false]);
    // Each row button names its package: many packages share a provider, and some an INF name.
    expect(folders[0].getAttribute("aria-label")).toBe("打开驱动所在目录：one.inf (oem1.inf)");
    expect(folders[3].getAttribute("aria-label")).toBe("驱动目录信息不可用：four.inf (oem4.inf)");
    screen.getByRole("button", { name: "搜索该驱动信息：two.inf (oem2.inf)" });
    screen.getByRole("button", { name: "咨询 AI 助手：five.inf (oem5.inf)" });
    expect(folders[3].title).toBe("驱动目录信息不可用");

    fireEvent.click(screen.getByRole("button", { name: "清理 (3)" }));
    const dialog = await screen.findByRole("dialog");
    expect(dialog.textContent).toContain("将永久删除“选中的 3 个驱动包”，占用约 4.00 KB。");
    fireEvent.click(within(dialog).getByRole("button", { name: "备份并删除" }));

    await screen.findByText("驱动清理部分完成");
    expect(callsOf("delete_old_drivers")[0].args).toEqual({ publishedNames: ["oem3.inf", "oem1.inf", "oem5.inf"] });
    expect(
      screen.getByText(
        "成功 1 个，失败 1 个。 失败原因：oem3.inf: 设备仍在使用 备份位置：C:\\data\\driver_backups。可重新检测确认结果。",
      ),
    ).toBeTruthy();
    expect(screen.getByText("需要重启")).toBeTruthy();
    await waitFor(() => expect(callsOf("scan_old_drivers")).toHaveLength(2));
    await waitFor(() => expect(callsOf("get_health_score").length).toBeGreaterThan(0));
  });

  it("scans but cannot tick, delete or restore without elevation", async () => {
    handlers.check_admin_privilege = () => false;
    handlers.scan_old_drivers = () => driverScan(store().packages, false);
    await scanned();
    expect(screen.getByText("可检测，删除需管理员")).toBeTruthy();
    expect(box("one.inf").disabled).toBe(true);
    expect((screen.getByRole("button", { name: /恢复/ }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "清理 (0)" }) as HTMLButtonElement).disabled).toBe(true);
    // Counted in brackets, as every module's clean button is.
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      expect(screen.getByRole("button", { name: "Clean (0)" })).toBeTruthy();
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
    const high = screen.getByRole("button", { name: /旧驱动/ }) as HTMLButtonElement;
    expect(high.disabled).toBe(false);
    await screen.findByText(/当前可以检测，但删除驱动包需要以管理员身份运行/);
  });

  it("restores after its confirmation and reports a failed scan in the card", async () => {
    handlers.scan_old_drivers = () => driverScan([]);
    handlers.restore_all_driver_backups = () => ({
      backup_directory: "C:\\data\\driver_backups",
      success: false,
      needs_reboot: false,
      message: "已发现 2 个备份 INF。以下备份未恢复: oem1.inf（pnputil 未能添加并安装该驱动包）；oem3.inf（pnputil 未能添加并安装该驱动包）",
    });
    await scanned();
    expect(screen.getByText("未发现第三方驱动包")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /恢复/ }));
    const dialog = await screen.findByRole("dialog");
    handlers.scan_old_drivers = () => {
      throw "枚举驱动包失败: 拒绝访问";
    };
    fireEvent.click(within(dialog).getByRole("button", { name: "确认恢复" }));
    await screen.findByText("驱动恢复未完全成功");
    expect(
      screen.getByText("已发现 2 个备份 INF。以下备份未恢复：oem1.inf（pnputil 未能添加并安装该驱动包）；oem3.inf（pnputil 未能添加并安装该驱动包）。已重新检测驱动状态。"),
    ).toBeTruthy();
    await screen.findByText("枚举驱动包失败：拒绝访问");
    expect(screen.getByText("未发现第三方驱动包")).toBeTruthy(); // the earlier result stays
  });

  it.each([
    [
      "a restore that left a backup",
      () => ({
        backup_directory: "C:\\data\\driver_backups",
        success: false,
        needs_reboot: false,
        message: "已发现 1 个备份 INF。以下备份未恢复: oem9\\x.inf（不是本程序删除驱动包时留下的备份）",
      }),
      "Backup INF files found: 1. These backups were not restored: oem9\\x.inf (not a backup this program left when it deleted a driver package)",
    ],
    [
      "a restore that brought back one package and not the other",
      () => ({
        backup_directory: "C:\\data\\driver_backups",
        success: false,
        needs_reboot: false,
        message: "已发现 2 个备份 INF。已恢复 1 个驱动包。以下备份未恢复: oem3.inf（pnputil 未能添加并安装该驱动包）",
      }),
      "Backup INF files found: 2. Restored 1 driver package. These backups were not restored: oem3.inf (pnputil could not add and install the package). Driver status checked again.",
    ],
    [
      "a refused restore",
      () => {
        throw "当前数据目录没有找到驱动备份目录: C:\\data\\driver_backups";
      },
      "No driver backup folder was found in the current data folder: C:\\data\\driver_backups",
    ],
  ])("says %s in the page's language", async (_case, answer, said) => {
    handlers.scan_old_drivers = () => driverScan([]);
    handlers.restore_all_driver_backups = answer;
    await scanned();
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      fireEvent.click(screen.getByRole("button", { name: /Restore/ }));
      const dialog = await screen.findByRole("dialog");
      fireEvent.click(within(dialog).getByRole("button", { name: "Restore" }));
      const title = await screen.findByText(/^Driver restore (did not fully succeed|failed)$/);
      const toast = title.closest(".toast")!;
      expect(toast.textContent).toContain(said);
      expect(toast.textContent).not.toMatch(/\p{Script=Han}/u);
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });

  it("the status hover text gives the back end's reason in the interface's language", async () => {
    handlers.scan_old_drivers = () =>
      driverScan([
        driverPackage("oem1.inf", "old_confirmed", { reason: "在 1 个设备的匹配列表中被更高排名驱动替代，当前没有设备使用此包" }),
        driverPackage("oem3.inf", "recommended", { reason: "未关联设备，且同一驱动族存在更新版本" }),
      ]);
    await scanned();
    await act(async () => void (await i18n.changeLanguage("en")));
    try {
      const titles = [...document.querySelectorAll(".driver-cleanup__line .driver-cleanup__status[title]")].map((node) => node.getAttribute("title"));
      expect(titles).toEqual([
        "Replaced by a higher-ranked driver in the match list of 1 device; no device uses this package now",
        "Linked to no device, and the same driver family has a newer version",
      ]);
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });
});
