// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import { setTransportForTesting } from "../../host";
import type { Transport } from "../../host/types";
import { ToastProvider } from "../../components/ToastProvider";
import { WelcomeDialog } from "../../layout/WelcomeDialog";
import { UpdateDialog } from "../../layout/UpdateDialog";
import { FontSizeProvider } from "../FontSizeProvider";
import { SettingsProvider } from "../SettingsProvider";
import { ThemeProvider } from "../ThemeProvider";
import { WallpaperProvider } from "../WallpaperProvider";
import { SettingsModal } from "./SettingsModal";

const calls: string[] = [];

beforeEach(() => {
  localStorage.clear();
  calls.length = 0;
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: (query: string) => ({ matches: false, media: query, addEventListener: () => undefined, removeEventListener: () => undefined }),
  });
  const transport: Transport = {
    kind: "bridge",
    invoke: async (cmd: string) => {
      calls.push(cmd);
      if (cmd === "plugin:app|version") return "2.20.2" as never;
      // Everything else fails, as on a machine without the back end.
      throw "不可用";
    },
    listen: async () => () => undefined,
    assetUrl: (path) => path,
  };
  setTransportForTesting(transport);
});

afterEach(() => {
  cleanup();
  setTransportForTesting(null);
  vi.useRealTimers();
});

function Providers({ children }: { children: React.ReactNode }) {
  return (
    <ThemeProvider>
      <FontSizeProvider>
        <SettingsProvider>
          <WallpaperProvider>
            <ToastProvider>{children}</ToastProvider>
          </WallpaperProvider>
        </SettingsProvider>
      </FontSizeProvider>
    </ThemeProvider>
  );
}

it("keeps the chosen tab across closing and reopening, and Escape does not close", async () => {
  const onClose = vi.fn();
  const { rerender } = render(<Providers><SettingsModal isOpen onClose={onClose} /></Providers>);
  const tabs = document.querySelectorAll(".settings-tab");
  expect(Array.from(tabs, (tab) => tab.textContent)).toEqual(["通用", "AI 助手", "功能设置", "功能说明", "磁盘信息"]);
  expect(document.querySelector(".settings-tab--active")?.textContent).toBe("通用");
  fireEvent.click(screen.getByText("功能说明"));
  expect(screen.getByText("免责声明")).toBeTruthy();
  expect(screen.getByText("• 删除操作不可撤销，请在清理前确认文件内容。")).toBeTruthy();
  fireEvent.keyDown(document, { key: "Escape" });
  expect(onClose).not.toHaveBeenCalled();

  vi.useFakeTimers();
  rerender(<Providers><SettingsModal isOpen={false} onClose={onClose} /></Providers>);
  act(() => vi.advanceTimersByTime(200));
  expect(document.querySelector(".settings-modal")).toBeNull();
  rerender(<Providers><SettingsModal isOpen onClose={onClose} /></Providers>);
  expect(document.querySelector(".settings-tab--active")?.textContent).toBe("功能说明");
});

it("takes the focus on opening and gives it back on closing", async () => {
  const opener = document.createElement("button");
  document.body.append(opener);
  opener.focus();
  const { rerender } = render(<Providers><SettingsModal isOpen onClose={() => undefined} /></Providers>);
  await waitFor(() => expect(document.activeElement?.textContent).toBe("通用"));
  expect(document.querySelector(".settings-modal")?.contains(document.activeElement)).toBe(true);
  rerender(<Providers><SettingsModal isOpen={false} onClose={() => undefined} /></Providers>);
  expect(document.activeElement).toBe(opener);
  opener.remove();
});

it("arrow keys on the handle store the width at once, never below 180", () => {
  localStorage.setItem("tolvaskern.settings.navWidth", "185");
  render(<Providers><SettingsModal isOpen onClose={() => undefined} /></Providers>);
  const handle = screen.getByRole("separator");
  fireEvent.keyDown(handle, { key: "ArrowLeft" });
  expect(localStorage.getItem("tolvaskern.settings.navWidth")).toBe("180");
  fireEvent.keyDown(handle, { key: "ArrowRight" });
  expect(localStorage.getItem("tolvaskern.settings.navWidth")).toBe("192");
  expect(handle.getAttribute("aria-valuenow")).toBe("192");
});

it("a drag that ends by focus loss still saves the width", () => {
  render(<Providers><SettingsModal isOpen onClose={() => undefined} /></Providers>);
  const handle = screen.getByRole("separator");
  // jsdom has no PointerEvent; a mouse event of the same name carries the position.
  fireEvent(handle, new MouseEvent("pointerdown", { bubbles: true, clientX: 100 }));
  fireEvent(window, new MouseEvent("pointermove", { clientX: 140 }));
  expect(localStorage.getItem("tolvaskern.settings.navWidth")).toBeNull();
  fireEvent.blur(window);
  expect(localStorage.getItem("tolvaskern.settings.navWidth")).toBe("260");
});

it("features fields commit on blur through the settings object", () => {
  render(<Providers><SettingsModal isOpen onClose={() => undefined} /></Providers>);
  fireEvent.click(screen.getByText("功能设置"));
  const depth = document.querySelector<HTMLInputElement>('[data-field="junkDeepScanDepth"]')!;
  fireEvent.change(depth, { target: { value: "30" } });
  expect(JSON.parse(localStorage.getItem("kelvoria-settings") ?? "{}").junkDeepScanDepth).not.toBe(24);
  fireEvent.blur(depth);
  expect(JSON.parse(localStorage.getItem("kelvoria-settings")!).junkDeepScanDepth).toBe(24);
  expect(depth.value).toBe("24");
});

it.each([
  ["最低展示大小", "50MB", "100MB", "hotspotSizeThreshold", 100],
  ["最多展示变化目录", "300", "500", "diskGrowthMaxEntries", 500],
])("the features picker %s is one tab stop, on its value, with the arrows between values", (name, current, next, field, value) => {
  render(<Providers><SettingsModal isOpen onClose={() => undefined} /></Providers>);
  fireEvent.click(screen.getByText("功能设置"));
  const group = screen.getByRole("group", { name });
  const stops = Array.from(group.querySelectorAll("button")).filter((button) => button.tabIndex === 0);
  expect(stops.map((button) => button.textContent)).toEqual([current]);
  stops[0].focus();
  fireEvent.keyDown(stops[0], { key: "ArrowRight" });
  expect(document.activeElement?.textContent).toBe(next);
  fireEvent.click(document.activeElement!);
  expect(JSON.parse(localStorage.getItem("kelvoria-settings")!)[field]).toBe(value);
  expect(Array.from(group.querySelectorAll("button")).filter((button) => button.tabIndex === 0).map((button) => button.textContent)).toEqual([next]);
});

it.each([
  ["zh", ["大文件清理", "社交软件清理", "旧驱动清理", "残留&缓存", "外壳图标管理"]],
  ["zh-TW", ["垃圾清理", "大型檔案清理", "社群軟體清理", "舊驅動程式清理", "殘留&快取", "外殼圖示管理"]],
  ["en", ["Junk Cleanup", "Large Files", "Social Apps", "Old Drivers", "Leftovers & Caches", "Shell Icons"]],
  ["ja", ["ジャンククリーンアップ", "大容量ファイル", "SNSアプリ", "古いドライバー", "残骸とキャッシュ", "シェルアイコン"]],
])("the guide names the modules as the sidebar does, in %s", async (language, names) => {
  localStorage.setItem("kelvoria-settings", JSON.stringify({ language }));
  try {
    render(<Providers><SettingsModal isOpen onClose={() => undefined} /></Providers>);
    await waitFor(() => expect(i18n.language).toBe(language));
    fireEvent.click(document.querySelectorAll<HTMLElement>(".settings-tab")[3]);
    const titles = Array.from(document.querySelectorAll(".guide__item-title"), (title) => title.textContent);
    for (const name of names) expect(titles).toContain(name);
    // Every module entry reads the sidebar's own name of it; the Chinese guide words the junk
    // scan its own way.
    expect(titles[0]).toBe(language === "zh" ? "一键扫描" : i18n.t("nav:junkClean"));
    for (const key of ["bigFiles", "socialClean", "aiToolCleanup", "systemSlim", "driverCleanup", "leftovers", "registry", "contextMenu", "hotspot", "diskGrowth", "shellIcons", "aiModels"]) {
      expect(titles).toContain(i18n.t(`nav:${key}`));
    }
  } finally {
    await act(async () => void (await i18n.changeLanguage("zh")));
  }
});

it("the welcome dialog writes its key only when the box is ticked", () => {
  const onClose = vi.fn();
  const { rerender } = render(<Providers><WelcomeDialog isOpen onClose={onClose} /></Providers>);
  fireEvent.click(screen.getByText("开始使用"));
  expect(onClose).toHaveBeenCalledTimes(1);
  expect(localStorage.getItem("tolvaskern_welcome_dismissed")).toBeNull();
  rerender(<Providers><WelcomeDialog isOpen onClose={onClose} /></Providers>);
  fireEvent.click(screen.getByLabelText("不再显示"));
  fireEvent.click(screen.getByText("开始使用"));
  expect(localStorage.getItem("tolvaskern_welcome_dismissed")).toBe("true");
});

it("the update notice opens only on the window event and shows the host's version", async () => {
  render(<Providers><UpdateDialog autoCheck /></Providers>);
  await act(async () => undefined);
  expect(screen.queryByText("本版本暂未提供在线更新。")).toBeNull();
  act(() => {
    window.dispatchEvent(new Event("tolvaskern:check-update"));
  });
  expect(screen.getByText("v2.20.2")).toBeTruthy();
  fireEvent.click(screen.getByText("前往官方下载页"));
  expect(screen.getAllByText("本版本暂未提供在线更新。").length).toBe(2);
  // Nothing was opened: no update check, no browser.
  expect(calls.filter((cmd) => !cmd.includes("wallpaper"))).toEqual(["plugin:app|version"]);
});
