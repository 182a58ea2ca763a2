// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { resetAdminStatusForTests } from "../../components/useAdminStatus";
import { useFakeBackend } from "../../testing/fakeBackend";
import type { EventCallback } from "../../host/types";
import { BigFilesView } from "./BigFilesView";
import { renderModuleView } from "../../testing/renderModuleView";

let progress: EventCallback<unknown> | null;

const drive = (letter: string) => ({
  drive_letter: letter, root_path: `${letter}\\`, volume_name: "", file_system: "NTFS", total_space: 100,
  used_space: 50, free_space: 50, usage_percent: 50, is_system: letter === "C:", is_ntfs: true,
});
const entry = (path: string, size: number, risk_level: number) => ({ path, size, modified: 0, risk_level, source_label: "" });

const { handlers, calls } = useFakeBackend(() => ({
  get_local_drives: () => [drive("C:"), drive("D:")],
  get_disk_info: () => ({ drive_letter: "C:", total_space: 100, used_space: 50, free_space: 50, usage_percent: 50 }),
  get_health_score: () => ({ score: 90, disk_score: 30, hibernation_score: 30, junk_score: 30 }),
  record_cleanup_action: () => "log",
}), {
  listen: async (event, callback) => {
    if (event === "large-file-scan:progress") progress = callback as EventCallback<unknown>;
    return () => undefined;
  },
});

beforeEach(() => {
  localStorage.clear();
  progress = null;
});

function renderView() {
  return renderModuleView(<BigFilesView isPageActive />);
}

it("scans the chosen drive, follows the walk, ticks all but locked files and deletes after confirmation", async () => {
  let finish!: (files: unknown) => void;
  handlers.scan_large_files = () => new Promise((resolve) => (finish = resolve));
  renderView();
  expect(screen.getByText("尚未扫描大文件")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: /开始扫描/ }));
  await waitFor(() => expect(progress).not.toBeNull());
  act(() =>
    progress!({ event: "large-file-scan:progress", payload: { current_path: "D:\\a\\b.bin", scanned_count: 42, found_count: 1, backend: "walkdir", stage: "walkdir", message: "", elapsed_ms: 0, detail: "" } } as never),
  );
  expect(screen.getByText(/正在扫描: 正在遍历磁盘文件/)).toBeTruthy();
  expect(screen.getByText("常规")).toBeTruthy();
  expect(screen.getByText("42 个文件")).toBeTruthy();
  expect(calls.find((call) => call.cmd === "scan_large_files")?.args).toEqual({ topN: 50, driveLetter: "C:" });

  await act(async () => finish([entry("C:\\big.iso", 3000, 1), entry("C:\\pagefile.sys", 2000, 5), entry("C:\\x.log", 1000, 2)]));
  // Once the list is in, the line says the scan is complete and no stage is still at work.
  expect(document.querySelector(".big-files__progress-main")?.textContent).toBe("扫描完成");
  expect(document.querySelector(".big-files__progress")?.textContent).not.toMatch(/正在/);
  const boxes = screen.getAllByRole("checkbox");
  expect((boxes[1] as HTMLInputElement).disabled).toBe(true);
  const chip = boxes[1].closest("[role=row]")!.querySelector(".big-files__risk")!;
  expect(chip.textContent).toBe("高风险");
  expect(chip.querySelector("svg")?.getAttribute("aria-hidden")).toBe("true");
  fireEvent.click(boxes[1].closest<HTMLElement>("[role=row]")!);
  expect((boxes[1] as HTMLInputElement).checked).toBe(false);
  fireEvent.click(screen.getByRole("button", { name: "全选" }));
  expect(screen.getByRole("button", { name: "取消全选" })).toBeTruthy();

  handlers.delete_files = (args) => {
    expect(args).toEqual({ request: { paths: ["C:\\big.iso", "C:\\x.log"] } });
    return { success_count: 2, failed_count: 0, reboot_pending_count: 0, freed_size: 4000, reboot_pending_size: 0, needs_reboot: false, failed_files: [] };
  };
  fireEvent.click(screen.getByRole("button", { name: "清理选中（2）" }));
  fireEvent.click(screen.getByRole("button", { name: "确认删除" }));
  await waitFor(() => expect(screen.getByText("成功删除 2 个文件")).toBeTruthy());
  expect(screen.queryByText("big.iso")).toBeNull();
  expect(screen.getByText("pagefile.sys")).toBeTruthy();
  await waitFor(() => expect(calls.some((call) => call.cmd === "record_cleanup_action")).toBe(true));
});

it("lists each file of a partial failure as its own entry of the toast", async () => {
  const paths = ["C:\\x-setup\\a-b-c.iso", "C:\\y-cache\\d-e-f.vhdx", "C:\\z-old\\g-h-i.bak"];
  handlers.scan_large_files = () => [entry("C:\\ok.bin", 4000, 1), ...paths.map((path, index) => entry(path, 3000 - index, 1))];
  handlers.delete_files = () => ({
    success_count: 1, failed_count: 3, reboot_pending_count: 0, freed_size: 4000, reboot_pending_size: 0, needs_reboot: false,
    failed_files: paths.map((path) => ({ path, reason: "权限不足: 拒绝访问。 (os error 5)" })),
  });
  renderView();
  fireEvent.click(screen.getByRole("button", { name: /开始扫描/ }));
  await screen.findByText("ok.bin");
  fireEvent.click(screen.getByRole("button", { name: "全选" }));
  fireEvent.click(screen.getByRole("button", { name: "清理选中（4）" }));
  fireEvent.click(screen.getByRole("button", { name: "确认删除" }));
  const toast = await waitFor(() => {
    const found = document.querySelector<HTMLElement>(".toast--warning");
    expect(found).toBeTruthy();
    return found!;
  });
  const entries = [...toast.querySelectorAll("ul > li")].map((item) => item.textContent);
  // One file and its reason per entry, whatever words the reason takes.
  expect(entries).toHaveLength(3);
  entries.forEach((text, index) => {
    expect(text?.startsWith(`${paths[index]}：`)).toBe(true);
    expect(paths.filter((path) => text?.includes(path))).toEqual([paths[index]]);
  });
});

// The basic engine's answers for a file the run may not delete, and for one in use in TEMP that
// an elevated run left unscheduled for the restart.
const deniedReason = "权限不足: 拒绝访问。 (os error 5)";
const heldPath = "C:\\Users\\u\\AppData\\Local\\Temp\\open\\held.tmp";
const heldReason = `文件被系统占用: 另一个程序正在使用此文件，进程无法访问。 (os error 32)；未标记重启删除：${heldPath} 所在的目录可被未提升权限的程序改指向别处`;

// Advice to run as administrator only where it helps: elevated, the file's permissions or another
// program deny it.
describe("a file the run may not delete", () => {
  beforeEach(() => resetAdminStatusForTests());

  const advice = {
    en: "Access denied; run as administrator",
    ja: "権限が不足しています。管理者として実行してください",
    "zh-TW": "權限不足，請以系統管理員身分執行",
  };
  const elevatedCause = {
    en: "Access denied by the file's permissions or another program",
    ja: "権限が不足しています。ファイルのアクセス許可またはほかのプログラムが削除を拒否しました",
    "zh-TW": "權限不足：檔案的存取權限或其他程式拒絕了刪除",
  };
  const heldCause = {
    en: "A file is in use and was not scheduled for deletion at restart: programs without administrator rights could redirect its folder. Close the program using it and retry",
    ja: "ファイルが使用中で、再起動時の削除は予約していません。管理者権限のないプログラムがそのフォルダーを別の場所に向け直せるためです。関連プログラムを閉じて再試行してください",
    "zh-TW": "檔案被佔用，未標記為重新啟動後刪除：所在目錄可被未提升權限的程式改指向別處。請關閉相關程式後重試",
  };
  it.each(["en", "ja", "zh-TW"] as const)("is said in %s with the advice only when the run is not elevated, as is a held file left unscheduled", async (language) => {
    handlers.scan_large_files = () => [entry("D:\\Keep\\denied.iso", 3000, 1), entry(heldPath, 2000, 1)];
    handlers.delete_files = () => ({ success_count: 0, failed_count: 2, reboot_pending_count: 0, freed_size: 0, reboot_pending_size: 0,
      needs_reboot: false, failed_files: [{ path: "D:\\Keep\\denied.iso", reason: deniedReason }, { path: heldPath, reason: heldReason }] });
    const tc = i18n.getFixedT(language, "common");
    for (const elevated of [true, false]) {
      resetAdminStatusForTests();
      handlers.check_admin_privilege = () => elevated;
      const view = renderView();
      // The page's language follows its settings as it mounts.
      await act(async () => void (await i18n.changeLanguage(language)));
      fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
      fireEvent.click(await screen.findByRole("button", { name: tc("selectAll") }));
      fireEvent.click(screen.getByRole("button", { name: tc("cleanSelected", { count: 2 }) }));
      fireEvent.click(screen.getByRole("button", { name: tc("confirmDelete") }));
      const said = elevated ? elevatedCause[language] : advice[language];
      const colon = language === "en" ? ": " : "：";
      await waitFor(() => {
        const toast = document.querySelector<HTMLElement>(".toast");
        expect(toast?.textContent).toContain(tc("bigFiles.deleteFailedDesc", { count: 2 }));
        expect([...toast!.querySelectorAll("ul > li")].map((item) => item.textContent)).toEqual([
          `D:\\Keep\\denied.iso${colon}${said}`,
          `${heldPath}${colon}${heldCause[language]}`,
        ]);
      });
      if (elevated) expect(document.body.textContent).not.toContain(advice[language]);
      view.unmount();
      calls.length = 0;
    }
  });
});
