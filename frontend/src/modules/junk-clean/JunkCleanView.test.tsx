// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import type { EventCallback } from "../../host/types";
import { JunkCleanView } from "./JunkCleanView";
import { DEEP_SCAN_STORAGE_KEY } from "./model";
import { category, deepResult, file, quickResult, result } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

let progressListener: EventCallback<unknown> | null;

// jsdom lays nothing out; give the file lists a box so their rows render.
const box = { clientHeight: 256, clientWidth: 800 };
const savedBox = Object.fromEntries(
  Object.keys(box).map((key) => [key, Object.getOwnPropertyDescriptor(Element.prototype, key)]),
);

const { handlers, callsOf } = useFakeBackend(() => ({}), {
  listen: async (event, callback) => {
    if (event === "junk-clean:delete-progress") progressListener = callback as EventCallback<unknown>;
    return () => undefined;
  },
});

beforeEach(() => {
  for (const [key, value] of Object.entries(box)) {
    Object.defineProperty(Element.prototype, key, { configurable: true, get: () => value });
  }
  localStorage.clear();
  progressListener = null;
  Element.prototype.scrollTo = () => undefined;
});

afterEach(() => {
  for (const [key, descriptor] of Object.entries(savedBox)) {
    if (descriptor) Object.defineProperty(Element.prototype, key, descriptor);
  }
});

function renderView(active = true) {
  return renderModuleView(<JunkCleanView isPageActive={active} />);
}

const deleteAnswer = (paths: string[]) => ({
  success_count: paths.length,
  failed_count: 0,
  reboot_pending_count: 0,
  freed_physical_size: 8192,
  freed_logical_size: 4000,
  skipped_size: 0,
  needs_reboot: false,
  summary_message: "",
  warning: null,
  file_results: paths.map((path) => ({
    path,
    success: true,
    logical_size: 1,
    physical_size: 4096,
    failure_reason: null,
    marked_for_reboot: false,
  })),
});

const scanButton = () => document.querySelector<HTMLButtonElement>(".module-card__scan")!;
const rowOf = (path: string) =>
  [...document.querySelectorAll<HTMLElement>(".junk-file-row")].find((row) => row.dataset.path === path)!;
const cleanButton = () => screen.getByRole("button", { name: /^清理 \(/ });
const cardOf = (name: string) => document.querySelector<HTMLElement>(`.category-card[data-category="${name}"]`)!;

async function confirmCleanup() {
  fireEvent.click(cleanButton());
  const dialog = await screen.findByRole("dialog");
  fireEvent.click(within(dialog).getAllByRole("button", { name: "确认清理" }).at(-1)!);
}

describe("quick scan", () => {
  it("shows the cards largest first, ticks the low-risk files and deletes only those", async () => {
    handlers.scan_junk_files = () => quickResult();
    handlers.enhanced_delete_files = (args) => deleteAnswer(args.paths as string[]);
    handlers.record_cleanup_action = () => "log.json";
    renderView();
    expect(screen.getByText("尚未扫描垃圾文件")).toBeTruthy();

    fireEvent.click(scanButton());
    await screen.findByText("Windows 临时文件");
    expect(callsOf("scan_junk_files")[0].args).toEqual({});
    const order = [...document.querySelectorAll(".category-card")].map((card) => card.getAttribute("data-category"));
    expect(order).toEqual(["OldWindowsInstallation", "SystemCache", "WindowsTemp", "LogFiles"]);
    expect(within(cardOf("SystemCache")).getByText("中等")).toBeTruthy();
    expect(within(cardOf("WindowsTemp")).getByText("安全")).toBeTruthy();
    expect(cleanButton().textContent).toBe("清理 (3)");
    expect(within(cardOf("SystemCache")).getByRole("checkbox", { name: /全选/, checked: false })).toBeTruthy();

    await confirmCleanup();
    await screen.findByText("成功 3 个，实际释放 8.00 KB");
    expect((callsOf("enhanced_delete_files")[0].args.paths as string[]).sort()).toEqual([
      "\\\\?\\C:\\Windows\\Logs\\x.log",
      "\\\\?\\C:\\Windows\\Temp\\a.tmp",
      "\\\\?\\C:\\Windows\\Temp\\b.tmp",
    ]);
    await waitFor(() => expect(callsOf("record_cleanup_action")).toHaveLength(1));
    const entries = callsOf("record_cleanup_action")[0].args.entries as { category: string }[];
    expect(entries).toHaveLength(3);
    expect(entries.every((entry) => entry.category === "垃圾清理")).toBe(true);
    expect(document.querySelector(".category-card")).toBeNull();
  });

  it("a system-managed card cannot be ticked and offers the disk clean-up", async () => {
    handlers.scan_junk_files = () => quickResult();
    handlers.open_disk_cleanup = () => null;
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("旧版 Windows 安装");
    const card = cardOf("OldWindowsInstallation");
    // The row says why Space and a click leave it unticked.
    expect(card.getAttribute("role")).toBe("row");
    expect(card.getAttribute("aria-label")).toMatch(/^旧版 Windows 安装，.+，\d+ 个文件，不可勾选：由系统管理$/);
    expect(card.getAttribute("aria-selected")).toBe("false");
    fireEvent.click(within(card).getByRole("checkbox", { name: /全选/ }));
    fireEvent.click(screen.getByRole("button", { name: "全选" }));
    expect(cleanButton().textContent).toBe("清理 (4)");
    fireEvent.click(within(card).getByRole("button", { name: "旧版 Windows 安装" }));
    const row = card.querySelector<HTMLElement>(".junk-file-row")!;
    fireEvent.click(row);
    expect(within(row).getByRole("checkbox")).toHaveProperty("checked", false);
    fireEvent.click(within(card).getByRole("button", { name: "打开磁盘清理" }));
    expect(callsOf("open_disk_cleanup")).toHaveLength(1);
  });

  it("a failed deletion keeps the results and says why", async () => {
    handlers.scan_junk_files = () => quickResult();
    handlers.enhanced_delete_files = () => Promise.reject("删除请求无效");
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("Windows 临时文件");
    await confirmCleanup();
    await screen.findByText("删除请求无效");
    expect(screen.getByText("垃圾清理失败")).toBeTruthy();
    expect(cleanButton().textContent).toBe("清理 (3)");
    expect(callsOf("record_cleanup_action")).toHaveLength(0);
  });
});

describe("deep scan", () => {
  it("pages in more files, keeps whole categories whole and sends the unticked loaded file as excluded", async () => {
    localStorage.setItem(DEEP_SCAN_STORAGE_KEY, "true");
    handlers.scan_deep_junk_files = () => deepResult();
    handlers.get_deep_junk_category_page = () =>
      category("WindowsTemp", "Windows临时文件", 1, [file("C:\\T\\4", 200), file("C:\\T\\5", 100)], {
        file_count: 5,
        total_size: 5000,
      });
    let finish: (value: unknown) => void = () => undefined;
    handlers.delete_deep_junk_files = () => new Promise((resolve) => (finish = resolve));
    handlers.record_cleanup_action = () => "log.json";
    renderView();

    fireEvent.click(scanButton());
    await screen.findByText("C: · 需要管理员权限才能读取 MFT");
    expect(callsOf("scan_deep_junk_files")[0].args).toEqual({ maxDepth: 16 });
    expect(cleanButton().textContent).toBe("清理 (4)");

    fireEvent.click(screen.getByRole("button", { name: "全选已加载" }));
    expect(cleanButton().textContent).toBe("清理 (6)");
    const temp = cardOf("WindowsTemp");
    fireEvent.click(within(temp).getByRole("button", { name: "Windows 临时文件" }));
    fireEvent.click(rowOf("C:\\T\\2"));
    expect(cleanButton().textContent).toBe("清理 (5)");

    fireEvent.click(within(temp).getByRole("button", { name: "加载更多（已显示 3 / 5）" }));
    await waitFor(() => expect(temp.querySelectorAll(".junk-file-row")).toHaveLength(5));
    expect(callsOf("get_deep_junk_category_page")[0].args).toEqual({
      scanId: "scan-1",
      categoryName: "Windows临时文件",
      offset: 3,
      limit: 500,
    });
    expect(within(temp).queryByRole("button", { name: /加载更多/ })).toBeNull();
    expect(rowOf("C:\\T\\4").querySelector("input")!.checked).toBe(true);
    expect(cleanButton().textContent).toBe("清理 (5)");

    await confirmCleanup();
    await screen.findByText("正在准备清理任务");
    expect(screen.getByText("已处理 0 / 5 个文件")).toBeTruthy();
    act(() =>
      progressListener!({
        event: "junk-clean:delete-progress",
        id: 1,
        payload: {
          phase: "cleaning",
          processed_count: 2,
          total_count: 5,
          success_count: 2,
          failed_count: 0,
          reboot_pending_count: 0,
          freed_physical_size: 4096,
          elapsed_ms: 2000,
        },
      }),
    );
    expect(screen.getByText("已处理 2 / 5 个文件")).toBeTruthy();
    expect(screen.getByText("速度 1 个/秒")).toBeTruthy();
    expect(screen.getByText("预计剩余 3 秒")).toBeTruthy();

    const args = callsOf("delete_deep_junk_files")[0].args;
    expect((args.paths as string[]).sort()).toEqual(["C:\\T\\1", "C:\\T\\3", "C:\\T\\4", "C:\\T\\5", "D:\\S\\s"]);
    expect(args.scanId).toBe("scan-1");
    expect(args.categoryNames).toEqual(["Windows临时文件"]);
    expect(args.excludedPaths).toEqual(["C:\\T\\2"]);
    await act(async () => finish(deleteAnswer(["C:\\T\\1"])));
    await screen.findByText("成功 1 个，实际释放 8.00 KB");
  });

  it("a stopped scan drops its answer and returns to idle", async () => {
    localStorage.setItem(DEEP_SCAN_STORAGE_KEY, "true");
    let answer: (value: unknown) => void = () => undefined;
    handlers.scan_deep_junk_files = () => new Promise((resolve) => (answer = resolve));
    handlers.cancel_deep_junk_scan = () => null;
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("正在进行全盘深度发现");
    // The switch is locked while the scan runs.
    expect(screen.getByRole("switch")).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "停止" }));
    await screen.findByText("已取消本次深度垃圾扫描");
    await act(async () => answer(deepResult()));
    await screen.findByText("尚未扫描垃圾文件");
    expect(document.querySelector(".category-card")).toBeNull();
  });

  it("the switch is stored and clears the page", async () => {
    handlers.scan_junk_files = () => quickResult();
    renderView();
    fireEvent.click(scanButton());
    await screen.findByText("Windows 临时文件");
    fireEvent.click(screen.getByRole("switch"));
    expect(localStorage.getItem(DEEP_SCAN_STORAGE_KEY)).toBe("true");
    expect(document.querySelector(".category-card")).toBeNull();
    expect(screen.getByText("尚未扫描垃圾文件")).toBeTruthy();
  });
});

it("recycled items show their name, their former place, and open the recycle bin", async () => {
  handlers.scan_junk_files = () => ({
    categories: [
      category("RecycleBin", "回收站", 3, [
        file("C:\\$Recycle.Bin\\S-1-5-21\\$RABC.docx", 4000, "RecycleBin", {
          name: "报告.docx",
          original_path: "C:\\Users\\tester\\报告.docx",
        }),
      ]),
    ],
    total_size: 4000,
    total_file_count: 1,
    scan_duration_ms: 10,
  });
  handlers.open_recycle_bin = () => null;
  renderView();
  fireEvent.click(scanButton());
  await waitFor(() => expect(cardOf("RecycleBin")).toBeTruthy());
  fireEvent.click(within(cardOf("RecycleBin")).getByRole("button", { name: "回收站" }));
  const text = await screen.findByText("报告.docx");
  expect(text.getAttribute("title")).toBe("原位置：C:\\Users\\tester\\报告.docx");
  const buttons = screen.getAllByRole("button", { name: "打开系统回收站：报告.docx" });
  expect(buttons).toHaveLength(2);
  fireEvent.click(buttons[1]);
  expect(callsOf("open_recycle_bin")).toHaveLength(1);
});

it("every text follows the language", async () => {
  handlers.scan_junk_files = () => quickResult();
  renderView();
  await act(async () => void (await i18n.changeLanguage("en")));
  expect(screen.getByText("No junk scan yet")).toBeTruthy();
  fireEvent.click(scanButton());
  await screen.findByText("Windows temporary files");
  expect(screen.getByRole("button", { name: "Clean (3)" })).toBeTruthy();
  expect(screen.getByRole("button", { name: "Select all" })).toBeTruthy();
});

it("a folder row's search names a folder, a file row's a file", async () => {
  handlers.scan_junk_files = () =>
    result([category("WindowsTemp", "Windows临时文件", 1, [file("C:\\Temp\\a.tmp", 3000), file("C:\\Temp\\cache", 2000, "WindowsTemp", { is_dir: true })])]);
  renderView();
  fireEvent.click(scanButton());
  await waitFor(() => expect(cardOf("WindowsTemp")).toBeTruthy());
  fireEvent.click(within(cardOf("WindowsTemp")).getByRole("button", { name: "Windows 临时文件" }));
  await waitFor(() => expect(rowOf("C:\\Temp\\cache")).toBeTruthy());
  expect(within(rowOf("C:\\Temp\\cache")).getByRole("button", { name: /^搜索该文件夹能不能删/ })).toBeTruthy();
  expect(within(rowOf("C:\\Temp\\a.tmp")).getByRole("button", { name: /^搜索该文件能不能删/ })).toBeTruthy();
});

it("a TEMP the scan left out is shown once and said once with the scan's end, in the page's language", async () => {
  handlers.scan_junk_files = () => ({
    ...quickResult(),
    refused_temp_folders: [{ variables: ["TEMP", "TMP"], path: "C:\\", reason: "drive_root" }],
  });
  renderView();
  fireEvent.click(scanButton());
  await screen.findByText("Windows 临时文件");
  const note = "TEMP / TMP 指向 C:\\：这是磁盘根目录，其中的文件未作为临时文件列出。";
  const shown = [...document.querySelectorAll(".junk-clean__temp-refused")].map((node) => node.textContent);
  expect(shown).toEqual([note]);
  const region = screen.getByRole("status");
  await waitFor(() => expect(region.textContent).toMatch(/^垃圾清理：扫描完成，发现 \d+ 个文件，共 .+。TEMP \/ TMP 指向 C:\\：/));
  expect(region.textContent?.split(note)).toHaveLength(2);

  // Another language shows the note in it, and says nothing again.
  await act(async () => void (await i18n.changeLanguage("en")));
  expect(document.querySelector(".junk-clean__temp-refused")?.textContent).toBe(
    "TEMP / TMP points to C:\\: that is a drive's root, so its files are not listed as temporary files.",
  );
  expect(region.textContent).toBe("");
});

it("a scan that left nothing out adds nothing to its end", async () => {
  handlers.scan_junk_files = () => ({ ...quickResult(), refused_temp_folders: [] });
  renderView();
  fireEvent.click(scanButton());
  await screen.findByText("Windows 临时文件");
  expect(document.querySelector(".junk-clean__temp-refused")).toBeNull();
  await waitFor(() => expect(screen.getByRole("status").textContent).toMatch(/^垃圾清理：扫描完成，发现 \d+ 个文件，共 [^。]+$/));
});
