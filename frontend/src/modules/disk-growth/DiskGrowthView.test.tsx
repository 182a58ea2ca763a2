// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import { resetAdminStatusForTests } from "../../components/useAdminStatus";
import { DiskGrowthView } from "./DiskGrowthView";
import { growthEntry, scanResult } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

// jsdom lays nothing out: the list's box holds twenty rows of 58 px.
const listBox = (self: HTMLElement, list: number, other: number) =>
  self.classList.contains("disk-growth__list") ? list : other;
const box: Record<string, (self: HTMLElement) => number> = {
  clientHeight: (self) => listBox(self, 1160, 58),
  offsetHeight: (self) => listBox(self, 1160, 58),
  clientWidth: () => 900,
  offsetWidth: () => 900,
};
const savedBox = Object.fromEntries(
  Object.keys(box).map((key) => [key, Object.getOwnPropertyDescriptor(HTMLElement.prototype, key)]),
);

const drive = (letter: string, ntfs = true) => ({
  drive_letter: letter,
  root_path: `${letter}\\`,
  volume_name: "Data",
  file_system: ntfs ? "NTFS" : "FAT32",
  total_space: 100_000_000,
  used_space: 40_000_000,
  free_space: 60_000_000,
  usage_percent: 40,
  is_system: letter === "C:",
  is_ntfs: ntfs,
});

const { handlers, calls } = useFakeBackend(() => ({
  get_local_drives: () => [drive("C:"), drive("D:"), drive("F:", false)],
  check_admin_privilege: () => true,
  cancel_disk_growth_scan: () => null,
}));

beforeEach(() => {
  for (const [key, value] of Object.entries(box)) {
    Object.defineProperty(HTMLElement.prototype, key, {
      configurable: true,
      get(this: HTMLElement) {
        return value(this);
      },
    });
  }
  localStorage.clear();
  resetAdminStatusForTests();
});

afterEach(() => {
  for (const [key, descriptor] of Object.entries(savedBox)) {
    if (descriptor) Object.defineProperty(HTMLElement.prototype, key, descriptor);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[key];
  }
});

function renderView() {
  return renderModuleView(<DiskGrowthView isPageActive />);
}

const scanButton = () => document.querySelector<HTMLButtonElement>(".module-card__scan")!;
const rows = () => [...document.querySelectorAll<HTMLElement>("[data-testid=disk-growth-row]")];

describe("DiskGrowthView", () => {
  it("disables the scan and shows the notice without administrator rights", async () => {
    handlers.check_admin_privilege = () => false;
    renderView();
    expect(await screen.findByText(/MFT 全盘分析需要管理员权限/)).toBeTruthy();
    expect(scanButton().disabled).toBe(true);
  });

  it("says once, before any scan, that a drive listed as FAT32 cannot be analysed", async () => {
    renderView();
    await screen.findByText("当前分析：C 盘 · Data · NTFS");
    fireEvent.click(document.querySelector<HTMLButtonElement>(".select-menu__button")!);
    fireEvent.click(await screen.findByRole("option", { name: /F:/ }));
    await screen.findByText("当前分析：F 盘 · Data · FAT32");
    expect(screen.getAllByText(/NTFS/).map((node) => node.textContent)).toEqual([
      "F 盘的文件系统是 FAT32，不是 NTFS，无法分析空间变化。请切换到 NTFS 分区。",
    ]);
    expect(screen.queryByText(/尚未扫描/)).toBeNull();
    expect(scanButton().disabled).toBe(true);
  });

  it("a volume the scan finds not to be NTFS is named so once, without the invitation to scan again", async () => {
    handlers.scan_disk_growth = () => Promise.reject("该卷不是 NTFS 文件系统，无法读取主文件表");
    renderView();
    await screen.findByText("当前分析：C 盘 · Data · NTFS");
    await waitFor(() => expect(scanButton().disabled).toBe(false));
    fireEvent.click(scanButton());
    await screen.findByText("当前分析：C 盘 · Data · 非 NTFS");
    expect(screen.getByText("当前分区不是 NTFS，暂不支持 MFT 快速全盘分析，请切换到 NTFS 分区。")).toBeTruthy();
    expect(document.querySelector(".module-card__error")).toBeNull();
    expect(screen.queryByText(/该卷不是 NTFS/)).toBeNull();
    expect(screen.queryByText(/尚未扫描/)).toBeNull();
    // Said as a failure (the sentence is set by an effect after the result renders); the button
    // that started it is out of use but keeps the focus.
    await waitFor(() =>
      expect(document.querySelector(".module-card > [role=status]")?.textContent).toBe(
        "磁盘变化分析 (C 盘)：扫描失败：当前分区不是 NTFS，暂不支持 MFT 快速全盘分析，请切换到 NTFS 分区。",
      ),
    );
    // Said once: the hint on the page is no second live region.
    const saying = [...document.querySelectorAll("[role=status], [role=alert], [aria-live]")].filter((node) =>
      node.textContent?.includes("当前分区不是 NTFS"),
    );
    expect(saying).toHaveLength(1);
    expect(scanButton().getAttribute("aria-disabled")).toBe("true");
    expect(document.activeElement).toBe(scanButton());
    // Another drive is offered as usual.
    fireEvent.click(document.querySelector<HTMLButtonElement>(".select-menu__button")!);
    fireEvent.click(await screen.findByRole("option", { name: /D:/ }));
    await screen.findByText("当前分析：D 盘 · Data · NTFS");
    expect(screen.getByText(/尚未扫描 D 盘/)).toBeTruthy();
    expect(scanButton().disabled).toBe(false);
  });

  it("shows the largest folders as a baseline after a first scan", async () => {
    handlers.scan_disk_growth = () => scanResult([]);
    renderView();
    await screen.findByText("当前分析：C 盘 · Data · NTFS");
    await waitFor(() => expect(scanButton().disabled).toBe(false));
    fireEvent.click(scanButton());
    expect(await screen.findByText("暂无变化目录，展示本次占用基线")).toBeTruthy();
    expect(calls.find((call) => call.cmd === "scan_disk_growth")!.args).toEqual({
      maxChangeEntries: 300,
      driveLetter: "C:",
    });
    expect(screen.getByText("暂无历史快照")).toBeTruthy();
    expect(rows().map((row) => row.querySelector(".disk-growth__path")!.textContent)).toEqual(["d:/", "d:/data"]);
    expect(rows()[0].querySelector(".disk-growth__level")!.textContent).toBe("稳定");
    expect(rows()[0].querySelector(".disk-growth__diff")!.textContent).toBe("-");
    expect(document.querySelector(".disk-growth__banner--ok")).toBeTruthy();
  });

  it("lists changes with levels, signed sizes and the summary, twenty at first", async () => {
    const entries = Array.from({ length: 25 }, (_, i) =>
      growthEntry(`d:/data/f${String(i).padStart(2, "0")}`, 2048 * (30 - i), { level: i === 0 ? "fast" : "minor" }),
    );
    handlers.scan_disk_growth = () => scanResult(entries);
    renderView();
    await waitFor(() => expect(scanButton().disabled).toBe(false));
    fireEvent.click(scanButton());
    await screen.findByText(/相比上次扫描，D 盘净增加/);
    expect(document.querySelector(".disk-growth__banner--warning")).toBeTruthy();
    await waitFor(() => expect(document.querySelector(".module-card__totals")).toBeTruthy());
    expect(document.querySelector(".module-card__badge--done, .module-card__badge--empty")).toBeNull();
    expect(rows()).toHaveLength(20);
    expect(rows()[0].querySelector(".disk-growth__level")!.textContent).toBe("快速增长");
    expect(rows()[0].querySelector(".disk-growth__diff")!.textContent).toBe("+60.00 KB");

    // One stop in the tab order: the arrows walk the rows, Enter goes into a row's buttons, each named by its folder.
    const grid = screen.getByRole("grid", { name: "磁盘变化分析" });
    const stops = () =>
      [...grid.querySelectorAll<HTMLElement>("button, input, [tabindex]")].filter((node) => node.getAttribute("tabindex") !== "-1");
    expect(stops()).toHaveLength(1);
    const gridRows = within(grid).getAllByRole("row");
    act(() => gridRows[0].focus());
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(gridRows[1]);
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowRight" });
    expect(document.activeElement?.getAttribute("aria-label")).toBe("+58.00 KB 查看该目录下一级变化明细：f01");
    expect(stops()).toEqual([gridRows[1]]);

    fireEvent.click(screen.getByText("显示全部 25 项"));
    await waitFor(() => expect(rows()).toHaveLength(25));
    expect(screen.getByText("展示变化目录，按变化量排序，最多 300 项")).toBeTruthy();
  });

  it("drops a late answer after a stop", async () => {
    let answer!: (value: unknown) => void;
    handlers.scan_disk_growth = () => new Promise((resolve) => (answer = resolve));
    renderView();
    await waitFor(() => expect(scanButton().disabled).toBe(false));
    fireEvent.click(scanButton());
    fireEvent.click(await screen.findByText("停止扫描"));
    expect(calls.some((call) => call.cmd === "cancel_disk_growth_scan")).toBe(true);
    await act(async () => answer(scanResult([growthEntry("d:/late", 5)])));
    expect(screen.queryByText("d:/late")).toBeNull();
    expect(screen.getByText(/尚未扫描 C 盘 变化/)).toBeTruthy();
  });

  it("opens the details of a change, pages its files and walks into a subfolder and back", async () => {
    const opened = growthEntry("d:/data", 4096, {
      details: [{ path: "d:/data/sub", name: "sub", old_size: 0, new_size: 2048, diff: 2048, modified: 0, level: "new" }],
    });
    handlers.scan_disk_growth = () => scanResult([opened]);
    const fileRows = (path: string, offset: number, count: number) =>
      Array.from({ length: count }, (_, i) => ({
        path: `${path}/f${offset + i}`,
        name: `<b>f${offset + i}</b>`,
        old_size: 0,
        new_size: 10,
        diff: 10,
        modified: 0,
        level: "new",
      }));
    handlers.get_disk_growth_directory_details = ({ path }) => ({
      path,
      previous_scan_time: "a",
      current_scan_time: "b",
      entries: path === "d:/data" ? [{ path: "d:/data/sub", name: "sub", old_size: 0, new_size: 2048, diff: 2048, modified: 0, level: "new" }] : [],
      total_changed_dirs: path === "d:/data" ? 1 : 0,
      returned_dirs: path === "d:/data" ? 1 : 0,
      offset: 0,
      has_more: false,
    });
    handlers.get_disk_growth_file_details = ({ path, offset }) => {
      const start = offset as number;
      const total = path === "d:/data" ? 450 : 1;
      const count = Math.min(200, total - start);
      return {
        path,
        previous_scan_time: "a",
        current_scan_time: "b",
        entries: fileRows(path as string, start, count),
        total_changed_files: total,
        returned_files: count,
        offset: start,
        has_more: start + count < total,
      };
    };
    renderView();
    await waitFor(() => expect(scanButton().disabled).toBe(false));
    fireEvent.click(scanButton());
    fireEvent.click(await screen.findByTitle("查看该目录下一级变化明细", undefined, { timeout: 15000 }));
    const dialog = await screen.findByRole("dialog", undefined, { timeout: 15000 });
    expect(within(dialog).getByText("上次大小")).toBeTruthy();
    await within(dialog).findByText("已显示 200 / 450", undefined, { timeout: 15000 });
    // Names from the disk are text, never markup.
    expect(within(dialog).getByText("<b>f0</b>")).toBeTruthy();
    // Each of the dialog's lists is one stop, however many rows it holds.
    const fileGrid = within(dialog).getByRole("grid", { name: "文件变化" });
    expect(within(fileGrid).getAllByRole("row")).toHaveLength(200);
    const fileStops = [...fileGrid.querySelectorAll("button, [tabindex]")].filter((node) => node.getAttribute("tabindex") !== "-1");
    expect(fileStops).toHaveLength(1);
    fireEvent.click(within(dialog).getByText("加载更多文件"));
    await within(dialog).findByText("已显示 400 / 450", undefined, { timeout: 15000 });
    fireEvent.click(within(dialog).getByText("加载更多文件"));
    await within(dialog).findByText("已显示 450 / 450", undefined, { timeout: 15000 });
    expect(within(dialog).getAllByText("已全部加载").length).toBe(2);
    // The file list is the last stop: Tab from it comes back to the dialog's first control.
    const fileStop = fileGrid.querySelector<HTMLElement>('[tabindex="0"]')!;
    fileStop.focus();
    const tab = (shiftKey: boolean) =>
      act(() => {
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true }));
      });
    tab(false);
    expect(document.activeElement).toBe(within(dialog).getAllByRole("button")[0]);
    tab(true);
    expect(document.activeElement).toBe(fileStop);

    fireEvent.click(within(dialog).getByLabelText("进入目录查看文件变化：sub"));
    await within(dialog).findByText("已显示 1 / 1", undefined, { timeout: 15000 });
    expect(within(dialog).getByText("sub")).toBeTruthy();
    fireEvent.click(within(dialog).getByText("d:/data"));
    await within(dialog).findByText("已显示 200 / 450", undefined, { timeout: 15000 });
    fireEvent.click(within(dialog).getByLabelText("关闭"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  }, 120000);

  it("exports the report and tells where it went", async () => {
    handlers.scan_disk_growth = () => scanResult([growthEntry("d:/data", 4096), growthEntry("d:/data/sub", 1024)]);
    handlers.get_disk_growth_export_tree = () => ({ nodes: [], total_nodes: 0, truncated: false });
    handlers.save_disk_growth_html = () => "D:\\Reports\\report.html";
    renderView();
    await waitFor(() => expect(scanButton().disabled).toBe(false));
    fireEvent.click(scanButton());
    fireEvent.click(await screen.findByText("导出数据"));
    expect(await screen.findByText("HTML 报告已保存")).toBeTruthy();
    expect(screen.getByText("D:\\Reports\\report.html")).toBeTruthy();
    const tree = calls.find((call) => call.cmd === "get_disk_growth_export_tree")!;
    expect(tree.args).toEqual({ paths: ["d:/data"], maxDepth: 3, driveLetter: "D:" });
    const save = calls.find((call) => call.cmd === "save_disk_growth_html")!;
    expect(String(save.args.defaultFileName)).toMatch(/^tolvaskern_disk_growth_D_\d{4}-\d{2}-\d{2}\.html$/);
    expect(save.args.dialogTitle).toBe("磁盘空间变化分析报告");
    expect(String(save.args.content)).toContain("<!doctype html>");
  });
});
