// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import { HotspotView } from "./HotspotView";
import type { HotspotResult } from "./model";
import { node } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

const quick: HotspotResult = {
  entries: [
    node({ path: "C:\\Users\\u\\AppData\\Local", name: "Local", depth: 1, total_size: 5000, is_cache: false, is_safe_to_clean: false,
      children: [node({ total_size: 3000 })] }),
  ],
  total_folders_scanned: 3,
  scan_duration_ms: 1200,
  scanned_total_size: 6000,
  is_full_scan: false,
  backend: "",
};
const full: HotspotResult = {
  ...quick,
  entries: [node({ path: "D:\\Games\\Cache", is_safe_to_clean: false })],
  is_full_scan: true,
  backend: "walkdir",
};

const { handlers, calls } = useFakeBackend(() => ({
  get_local_drives: () => [
    { drive_letter: "C:", root_path: "C:\\", volume_name: "", file_system: "NTFS", total_space: 1, used_space: 0,
      free_space: 1, usage_percent: 0, is_system: true, is_ntfs: true },
  ],
  check_admin_privilege: () => true,
  scan_hotspot: () => quick,
}));

beforeEach(() => {
  localStorage.clear();
});

function renderView() {
  return renderModuleView(<HotspotView isPageActive />);
}

describe("HotspotView", () => {
  it("scans AppData, expands a row and cleans a cache after asking", async () => {
    await i18n.changeLanguage("zh");
    renderView();
    fireEvent.click(screen.getByRole("button", { name: "开始扫描" }));
    const row = await waitFor(() => {
      const found = document.querySelector<HTMLElement>('[data-path="C:\\\\Users\\\\u\\\\AppData\\\\Local"]');
      if (!found) throw new Error("no row yet");
      return found;
    });
    expect(calls.find((c) => c.cmd === "scan_hotspot")?.args).toMatchObject({ topN: 50, fullScan: false, driveLetter: "C:" });
    // An analysis cleans nothing: no cleaning badge on its card.
    await waitFor(() => expect(document.querySelector(".module-card__totals")).toBeTruthy());
    expect(document.querySelector(".module-card__badge--done, .module-card__badge--empty")).toBeNull();
    expect(row.querySelector(".hotspot-row__toggle")?.getAttribute("aria-expanded")).toBe("false");
    // Named by the folder, then its subfolders; each figure says what it is.
    expect(within(row).getByRole("button", { name: "Local，1 个子目录", expanded: false })).toBeTruthy();
    expect(row.querySelector(".hotspot-row__size")?.textContent).toMatch(/^大小 /);
    expect(within(row).getByText("文件数 2 个").className).toBe("visually-hidden");
    // The row itself is heard with its figures, once, not by its name alone.
    const rowName = row.closest('[role="row"]')?.getAttribute("aria-label") ?? "";
    expect(rowName).toMatch(/^Local，[\d.]+ \w?B，文件数 2 个，修改时间 .+，C:\\Users\\u\\AppData\\Local$/);
    expect(screen.getByRole("button", { name: "重新扫描" })).toBeTruthy();
    expect(screen.getByRole("switch", { name: "深度扫描" }).getAttribute("aria-checked")).toBe("false");
    fireEvent.click(row);
    const child = await screen.findByText("Local > Cache");
    expect(within(child.closest(".hotspot-row") as HTMLElement).getByText("临时缓存")).toBeTruthy();

    handlers.cleanup_directory_contents = () => ({ deleted_count: 4, failed_count: 0, freed_size: 2048, errors: [] });
    handlers.record_cleanup_action = () => "session";
    fireEvent.click(within(child.closest(".hotspot-row") as HTMLElement).getByRole("button", { name: "清理缓存文件：Cache" }));
    expect(await screen.findByText("确定清理“Cache”的临时文件吗？此操作将删除该目录下的所有文件，但保留目录本身。")).toBeTruthy();
    const scansBefore = calls.filter((c) => c.cmd === "scan_hotspot").length;
    fireEvent.click(screen.getAllByRole("button", { name: "确认清理" }).at(-1)!);
    expect(await screen.findByText("清理完成")).toBeTruthy();
    await waitFor(() => expect(calls.filter((c) => c.cmd === "scan_hotspot").length).toBe(scansBefore + 1));
    const log = calls.find((c) => c.cmd === "record_cleanup_action");
    expect(log?.args.entries).toEqual([
      { success: true, category: "大目录分析", path: "C:\\Users\\u\\AppData\\Local\\App\\Cache", size: 2048 },
    ]);
  });

  it.each([
    [12, "耗时 12 毫秒", "zh", "1 个大目录", "已扫描 3 个文件夹"],
    [1200, "耗时 1.2 秒", "zh", "1 个大目录", "已扫描 3 个文件夹"],
    [12, "Took 12 ms", "en", "1 large folder", "3 folders scanned"],
  ])("a scan of %d ms reads %s, and the large folders apart from the folders scanned", async (ms, took, language, header, scanned) => {
    handlers.scan_hotspot = () => ({ ...quick, scan_duration_ms: ms });
    renderView();
    await act(async () => void (await i18n.changeLanguage(language)));
    try {
      fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
      expect(await screen.findByText(took)).toBeTruthy();
      expect(document.querySelector(".module-card__count")?.textContent).toBe(header);
      expect(screen.getByText(scanned)).toBeTruthy();
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });

  it.each([
    ["en", "1 file", "1,234 files"],
    ["zh", "1 个", "1,234 个"],
  ])("a row in %s counts its files and shows the date the back end sends in milliseconds", async (language, one, many) => {
    const modified = new Date(2024, 2, 1, 9, 5).getTime();
    handlers.scan_hotspot = () => ({
      ...quick,
      entries: [
        node({ path: "C:\\A", name: "A", depth: 1, total_size: 900, file_count: 1, last_modified: modified }),
        node({ path: "C:\\B", name: "B", depth: 1, total_size: 800, file_count: 1234, last_modified: modified }),
      ],
    });
    renderView();
    await act(async () => void (await i18n.changeLanguage(language)));
    try {
      fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
      const figures = async (path: string) => {
        const row = await waitFor(() => {
          const found = document.querySelector(`[data-path="${path.replace(/\\/g, "\\\\")}"]`);
          if (!found) throw new Error("no row yet");
          return found;
        });
        return [...row.querySelectorAll(".hotspot-row__figures > span")].slice(0, 2).map((span) => {
          // What is shown, without the labels kept for screen readers.
          const shown = span.cloneNode(true) as HTMLElement;
          shown.querySelectorAll(".visually-hidden").forEach((label) => label.remove());
          return shown.textContent;
        });
      };
      expect(await figures("C:\\A")).toEqual([one, "2024-03-01 09:05"]);
      expect(await figures("C:\\B")).toEqual([many, "2024-03-01 09:05"]);
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });

  it("shows a full scan as view only and stops a running one", async () => {
    await i18n.changeLanguage("zh");
    let answer: (value: HotspotResult) => void = () => undefined;
    handlers.scan_hotspot = () => new Promise<HotspotResult>((resolve) => (answer = resolve));
    handlers.cancel_hotspot_scan = () => null;
    renderView();
    fireEvent.click(screen.getByRole("switch", { name: "深度扫描" }));
    fireEvent.click(screen.getByRole("button", { name: "开始扫描" }));
    await waitFor(() => expect(calls.some((c) => c.cmd === "scan_hotspot")).toBe(true));
    expect(calls.find((c) => c.cmd === "scan_hotspot")?.args).toMatchObject({ topN: 80, fullScan: true });
    fireEvent.click(await screen.findByRole("button", { name: /停止|Stop/ }));
    expect(await screen.findByText("扫描已停止")).toBeTruthy();
    expect(calls.some((c) => c.cmd === "cancel_hotspot_scan")).toBe(true);
    // The stopped scan's late answer is dropped.
    await act(async () => answer(full));
    expect(document.querySelector(".hotspot-row")).toBeNull();

    handlers.scan_hotspot = () => full;
    fireEvent.click(screen.getByRole("button", { name: "开始扫描" }));
    await screen.findByText("仅查看");
    expect(screen.queryByRole("button", { name: /^清理缓存文件/ })).toBeNull();
    expect(screen.getByText("深度扫描模式：仅供查看分析，清理功能已禁用以保护系统安全")).toBeTruthy();
  });
});
