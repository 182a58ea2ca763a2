// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { setTransportForTesting } from "../host";
import type { Transport } from "../host/types";
import { ToastProvider } from "../components/ToastProvider";
import { FontSizeProvider } from "../settings/FontSizeProvider";
import { SettingsProvider } from "../settings/SettingsProvider";
import { ThemeProvider } from "../settings/ThemeProvider";
import { storageKeys } from "../settings/storageKeys";
import { getModuleActions } from "../assistant/bridge";
import { useAssistantPanelRoom } from "../assistant/usePanelRoom";
import { AppLayout } from "./AppLayout";
import { moduleViews } from "./moduleViews";
import { DashboardProvider } from "./slots";

beforeEach(() => {
  localStorage.clear();
  Object.defineProperty(window, "matchMedia", {
    configurable: true,
    value: (query: string) => ({
      matches: false,
      media: query,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
    }),
  });
  Element.prototype.scrollTo = () => undefined;
  const transport: Transport = {
    kind: "bridge",
    invoke: async () => false as never,
    listen: async () => () => undefined,
    assetUrl: (path) => path,
  };
  setTransportForTesting(transport);
});

afterEach(() => {
  cleanup();
  setTransportForTesting(null);
  void i18n.changeLanguage("zh");
});

function renderLayout() {
  return render(
    <ThemeProvider>
      <FontSizeProvider>
        <SettingsProvider>
          <ToastProvider>
            <DashboardProvider>
              <AppLayout />
            </DashboardProvider>
          </ToastProvider>
        </SettingsProvider>
      </FontSizeProvider>
    </ThemeProvider>,
  );
}

const page = (id: string) => document.querySelector<HTMLElement>(`[data-module-id="${id}"].module-page`)!;

it("mounts all thirteen pages in three groups and switches the shown one", () => {
  renderLayout();
  expect(document.querySelectorAll(".module-page")).toHaveLength(13);
  expect(screen.getAllByText(/^(清理|系统|分析)$/)).toHaveLength(3);
  expect(page("junk-clean").className).toContain("module-page--active");
  expect(page("junk-clean").className).not.toContain("page-content-enter");
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("垃圾清理");

  fireEvent.click(screen.getByRole("button", { name: "大文件清理" }));
  expect(page("big-files").className).toContain("page-content-enter-odd");
  expect(page("junk-clean").className).not.toContain("module-page--active");
  expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("大文件清理");
  expect(JSON.parse(localStorage.getItem("kelvoria-settings")!).activeModuleId).toBe("big-files");

  fireEvent.click(screen.getByRole("button", { name: "垃圾清理" }));
  expect(page("junk-clean").className).toContain("page-content-enter-even");
});

it("makes the sidebar one tab stop whose arrows cross the groups, and gives the chosen page's heading the focus", async () => {
  // The welcome dialog would hold the keys.
  localStorage.setItem(storageKeys.welcomeDismissed, "true");
  renderLayout();
  const items = [...document.querySelectorAll<HTMLElement>(".sidebar-nav__item")];
  const stops = () => items.filter((item) => item.tabIndex === 0).map((item) => item.dataset.moduleId);
  expect(stops()).toEqual(["junk-clean"]);
  const press = (key: string) => fireEvent.keyDown(document.activeElement as Element, { key });
  act(() => items[0].focus());
  const moves: [string, string][] = [
    ["ArrowDown", "big-files"],
    ["End", "ai-models"],
    ["ArrowUp", "disk-growth"],
    ["ArrowUp", "hotspot"],
    ["ArrowUp", "shell-icons"], // from the analysis group back into the system group
    ["Home", "junk-clean"],
    ["ArrowDown", "big-files"],
  ];
  for (const [key, id] of moves) {
    press(key);
    expect((document.activeElement as HTMLElement).dataset.moduleId, key).toBe(id);
  }
  fireEvent.click(document.activeElement as Element); // what Enter does on a button
  await vi.waitFor(() => expect(document.activeElement?.tagName).toBe("H1"));
  expect(document.activeElement?.textContent).toBe("大文件清理");
  expect(stops()).toEqual(["big-files"]);
});

it("registers every module view with the assistant under its id", () => {
  const view = renderLayout();
  const ids = Object.keys(moduleViews);
  expect(ids.length).toBeGreaterThan(0);
  for (const id of ids) expect(getModuleActions(id), id).not.toBeNull();
  view.unmount();
  for (const id of ids) expect(getModuleActions(id), id).toBeNull();
});

it("writes nothing when the current module is clicked", () => {
  renderLayout();
  const setItem = vi.spyOn(Storage.prototype, "setItem");
  fireEvent.click(screen.getByRole("button", { name: "垃圾清理" }));
  expect(setItem).not.toHaveBeenCalled();
  setItem.mockRestore();
});

it("stores collapse and keyboard resizing of the sidebar", () => {
  renderLayout();
  const handle = screen.getByRole("separator", { name: "调整侧边栏宽度" });
  expect(handle.getAttribute("aria-valuenow")).toBe("232");
  fireEvent.keyDown(handle, { key: "ArrowRight" });
  expect(localStorage.getItem("kelvoria-sidebar-width")).toBe("242");
  fireEvent.click(screen.getByRole("button", { name: "收起侧边栏" }));
  expect(localStorage.getItem("kelvoria-sidebar-collapsed")).toBe("true");
  expect(screen.queryByRole("separator")).toBeNull();
  fireEvent.focus(screen.getByRole("button", { name: "大文件清理" }));
  expect(screen.getByRole("tooltip").textContent).toBe("大文件清理");
});

/** Stands for the open chat window: its room is the whole window's width (jsdom lays out nothing). */
function OpenAssistantWindow() {
  const ref = useRef<HTMLDivElement>(null);
  useAssistantPanelRoom(ref);
  return <div ref={ref} />;
}

it("folds the sidebar beside an open assistant that leaves the page too little room, storing nothing", () => {
  renderLayout();
  const assistant = render(<OpenAssistantWindow />);
  fireEvent.click(screen.getByRole("button", { name: "展开侧边栏" }));
  fireEvent.click(screen.getByRole("button", { name: "收起侧边栏" }));
  screen.getByRole("button", { name: "展开侧边栏" });
  expect(localStorage.getItem("kelvoria-sidebar-collapsed")).toBeNull();
  assistant.unmount();
  screen.getByRole("button", { name: "收起侧边栏" });
  expect(localStorage.getItem("kelvoria-sidebar-collapsed")).toBeNull();
});

it("changes every shell text with the language", async () => {
  localStorage.setItem("kelvoria-settings", JSON.stringify({ language: "en" }));
  renderLayout();
  await act(async () => undefined);
  expect(screen.getByRole("button", { name: "Large Files" })).toBeTruthy();
  expect(screen.getByRole("button", { name: "Minimize" })).toBeTruthy();
  // Only the product's name stays Chinese.
  expect(document.body.textContent!.replaceAll("柯岚舟", "").replaceAll("柯岚", "").replaceAll("舟", "")).not.toMatch(
    /\p{Script=Han}/u,
  );
});
