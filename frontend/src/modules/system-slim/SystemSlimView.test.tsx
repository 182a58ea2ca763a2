// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../../i18n";
import { setTransportForTesting } from "../../host";
import type { EventCallback, Transport } from "../../host/types";
import { SystemSlimView } from "./SystemSlimView";
import { slimItem, slimStatus } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

type Handler = (args: Record<string, unknown>) => unknown;

let handlers: Record<string, Handler>;
let calls: string[];
let listeners: Record<string, EventCallback<unknown>>;

beforeEach(() => {
  handlers = {};
  calls = [];
  listeners = {};
  const transport: Transport = {
    kind: "bridge",
    invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
      if (cmd === "check_admin_privilege") return false as T; // the administrator notice asks for itself
      // The header's provider asks for the drive and the score at mount and after each action.
      if (cmd === "get_disk_info" || cmd === "get_health_score") throw `command ${cmd} not found`;
      calls.push(`${cmd}${args && "forceRefresh" in args ? `:${String(args.forceRefresh)}` : ""}`);
      const handler = handlers[cmd];
      if (!handler) throw `command ${cmd} not found`;
      return (await handler(args)) as T;
    },
    listen: async (event, callback) => {
      listeners[event] = callback as EventCallback<unknown>;
      return () => delete listeners[event];
    },
    assetUrl: (path) => path,
  };
  setTransportForTesting(transport);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  setTransportForTesting(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function renderView() {
  return renderModuleView(<SystemSlimView isPageActive />);
}

const card = (id: string) => document.querySelector(`[data-item-id="${id}"]`) as HTMLElement;
const emit = (event: string, payload: unknown) => act(() => listeners[event]?.({ event, payload } as never));

async function checked(status = slimStatus()) {
  handlers.get_system_slim_status = () => status;
  renderView();
  fireEvent.click(screen.getByRole("button", { name: /检测状态/ }));
  await waitFor(() => expect(card("hibernation")).toBeTruthy());
}

describe("SystemSlimView", () => {
  it("does not check by itself and shows the empty state", async () => {
    renderView();
    expect(screen.getByText("尚未检测系统状态")).toBeTruthy();
    expect(calls).toEqual([]);
  });

  it("shows the five cards with their translated texts and labels", async () => {
    const status = slimStatus();
    status.items[4] = slimItem("search_index", { size: 3 * 2 ** 20, actionable: true, actionText: "重建索引" });
    status.items.push(slimItem("mystery", { name: "Own name", actionText: "自定义" }));
    await checked(status);
    expect(calls).toEqual(["get_system_slim_status:true"]);
    expect(within(card("hibernation")).getByText("休眠文件")).toBeTruthy();
    expect(within(card("hibernation")).getByRole("button").textContent).toContain("关闭休眠");
    expect(within(card("pagefile")).getByRole("button").textContent).toContain("打开设置");
    expect(within(card("search_index")).getByText("搜索服务运行中 · 索引数据库 3.00 MB")).toBeTruthy();
    expect(within(card("search_index")).getByText(/（Beta）/)).toBeTruthy();
    expect(within(card("mystery")).getByText("Own name")).toBeTruthy();
    expect(within(card("mystery")).getByRole("button").textContent).toContain("自定义");
    expect(screen.getByText("管理员")).toBeTruthy();
  });

  it("disables every action without administrator rights", async () => {
    const status = slimStatus({ isAdmin: false });
    status.items[0] = slimItem("hibernation", { enabled: false, actionText: "开启休眠" });
    await checked(status);
    expect(screen.getByText("需要权限")).toBeTruthy();
    for (const id of ["hibernation", "winsxs", "pagefile", "search_index"]) {
      expect((within(card(id)).getByRole("button") as HTMLButtonElement).disabled).toBe(true);
    }
    expect(within(card("hibernation")).getByText("已关闭")).toBeTruthy();
    expect(within(card("hibernation")).getByRole("button").textContent).toContain("开启休眠");
  });

  it("shows the operation's progress and refreshes after a hibernation change", async () => {
    await checked();
    let finish: (value: string) => void = () => undefined;
    handlers.disable_hibernation = () => new Promise<string>((resolve) => (finish = resolve));
    fireEvent.click(within(card("hibernation")).getByRole("button"));
    await waitFor(() => expect(within(card("hibernation")).getByText("执行中")).toBeTruthy());
    expect(within(card("hibernation")).getByText("正在准备…")).toBeTruthy();
    emit("system-slim:progress", { itemId: "hibernation", phase: "waiting", message: "等待中", percent: 70, status: "running", elapsedMs: 65_000 });
    expect(within(card("hibernation")).getByText("70%")).toBeTruthy();
    expect(within(card("hibernation")).getByText(/已用 1:05/)).toBeTruthy();
    await act(async () => finish("ok"));
    await waitFor(() => expect(screen.getByText("操作完成")).toBeTruthy());
    expect(calls).toEqual(["get_system_slim_status:true", "disable_hibernation", "get_system_slim_status:false"]);
  });

  it("marks only the item that ran when the refresh after it fails", async () => {
    const status = slimStatus();
    status.items[0] = slimItem("hibernation", { enabled: false, size: 0, actionText: "开启休眠" });
    await checked(status);
    handlers.enable_hibernation = () => "休眠功能已成功开启";
    handlers.get_system_slim_status = () => {
      throw "刷新失败";
    };
    fireEvent.click(within(card("hibernation")).getByRole("button"));
    await waitFor(() => expect(within(card("hibernation")).getByText("操作已完成，请重新检测刷新当前状态")).toBeTruthy());
    // Hibernation was just turned on: it must not read "已关闭". The running state ends just
    // after the note appears.
    expect(within(card("hibernation")).queryByText("已关闭")).toBeNull();
    await waitFor(() => expect(within(card("hibernation")).getByRole("button").textContent).toContain("关闭休眠"));
    // The component store did not run: it keeps its size and its action.
    expect(within(card("winsxs")).getByText("2.00 GB")).toBeTruthy();
    expect(within(card("winsxs")).getByText("status of winsxs")).toBeTruthy();
    expect((within(card("winsxs")).getByRole("button") as HTMLButtonElement).disabled).toBe(false);
  });

  it("asks before a ResetBase and reports the real reclaim after the ready event", async () => {
    await checked();
    handlers.cleanup_winsxs_resetbase = () => "组件基线压缩完成，当前已安装的 Windows 更新将无法卸载";
    const analysing = slimStatus();
    analysing.items[1] = slimItem("winsxs", { enabled: true, size: 2 * 2 ** 30, analyzing: true, actionText: "分析中…" });
    analysing.items[2] = slimItem("winsxs_resetbase", { analyzing: true, actionText: "分析中…", actionable: false });
    fireEvent.click(within(card("winsxs_resetbase")).getByRole("button"));
    expect(screen.getByText("压缩组件存储基线")).toBeTruthy();
    handlers.get_system_slim_status = () => analysing;
    fireEvent.click(screen.getByRole("button", { name: "确定压缩" }));
    await waitFor(() => expect(calls).toContain("cleanup_winsxs_resetbase"));
    await waitFor(() => expect(calls.at(-1)).toBe("get_system_slim_status:false"));
    // The scan button is locked while the store is analysed.
    await waitFor(() => expect(screen.getByRole("button", { name: /重新检测/ }).getAttribute("aria-disabled")).toBe("true"));
    emit("system-slim:winsxs-progress", { percent: 40, elapsedMs: 1000 });
    expect(within(card("winsxs")).getByText("正在分析组件存储")).toBeTruthy();
    // The act is not over yet: its card says the analysis runs, and no toast says "finished".
    const reprobe = "清理命令已完成，正在重新分析组件存储；分析结束后会给出实际结果。";
    expect(within(card("winsxs_resetbase")).getByText(reprobe)).toBeTruthy();
    expect(document.querySelectorAll(".toast")).toHaveLength(0);
    emit("system-slim:winsxs-ready", { items: [slimItem("winsxs", { enabled: true, size: 2 ** 29 }), slimItem("winsxs_resetbase", {})] });
    await waitFor(() => expect(screen.getByText("实际释放 1.50 GB。")).toBeTruthy());
    // Its end, once: one toast.
    expect(Array.from(document.querySelectorAll(".toast"), (toast) => toast.textContent)).toEqual(["组件基线压缩完成实际释放 1.50 GB。"]);
    expect(within(card("winsxs_resetbase")).queryByText(reprobe)).toBeNull();
    expect(screen.getByRole("button", { name: /重新检测/ }).hasAttribute("aria-disabled")).toBe(false);
  });

  it.each([
    ["the status is not read again", () => { throw "刷新失败"; }, "warning", "清理命令已完成，但重新分析没拿到结果，暂时无法确认释放了多少。"],
    ["no analysis runs", () => slimStatus(), "info", "清理命令已执行，但没有释放空间：剩下的 2.00 GB 属于必须用「深度清理」才会移除的旧版本。"],
  ])("ends a component clean-up whose result comes with no analysis (%s) with one toast", async (_, refresh, type, said) => {
    await checked();
    handlers.cleanup_winsxs = () => "系统组件存储清理完成";
    handlers.get_system_slim_status = refresh;
    fireEvent.click(within(card("winsxs")).getByRole("button"));
    await waitFor(() => expect(document.querySelectorAll(".toast")).toHaveLength(1));
    const toast = document.querySelector(".toast")!;
    expect(toast.className).toContain(`toast--${type}`);
    expect(toast.textContent).toBe(`组件清理完成${said}`);
    expect(within(card("winsxs")).queryByText(/正在重新分析组件存储/)).toBeNull();
  });

  it("a ResetBase by keys keeps the focus in the module, says its start once and its steps never", async () => {
    await checked();
    let finish: (text: string) => void = () => undefined;
    handlers.cleanup_winsxs_resetbase = () => new Promise((resolve) => (finish = resolve));
    const region = document.querySelector(".module-card > [role='status']")!;
    const button = within(card("winsxs_resetbase")).getByRole("button");
    button.focus();
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("button", { name: "确定压缩" }));
    await waitFor(() => expect(calls).toContain("cleanup_winsxs_resetbase"));
    // The running button keeps the focus and says it is busy.
    await waitFor(() => expect(document.activeElement).toBe(within(card("winsxs_resetbase")).getByRole("button")));
    expect(document.activeElement?.getAttribute("aria-busy")).toBe("true");
    await waitFor(() => expect(region.textContent).toMatch(/^深度清理.*[:：]\s*执行中$/));
    const said = region.textContent;
    emit("system-slim:progress", { itemId: "winsxs_resetbase", phase: "running", message: "组件基线压缩完成", percent: 100, status: "running", elapsedMs: 1000 });
    const panel = card("winsxs_resetbase").querySelector(".system-slim__panel")!;
    expect(panel.closest('[role="status"], [aria-live], [role="alert"]')).toBeNull();
    expect(panel.querySelector('[role="status"], [aria-live]')).toBeNull();
    // What is shown keeps its words apart.
    expect(panel.textContent).toMatch(/组件基线压缩完成 100% /);
    expect(panel.textContent).not.toMatch(/[\d%s秒]已用/);
    expect(region.textContent).toBe(said);

    await act(async () => finish("组件基线压缩完成"));
    await waitFor(() => expect(screen.getAllByText("组件基线压缩完成").length).toBeGreaterThan(0));
    await waitFor(() => expect(card("winsxs_resetbase").contains(document.activeElement)).toBe(true));
  });

  it("shows a rejected action as a toast and does not refresh", async () => {
    await checked();
    handlers.cleanup_winsxs = () => {
      throw "组件存储清理正在进行中，请等待当前清理完成";
    };
    fireEvent.click(within(card("winsxs")).getByRole("button"));
    await waitFor(() => expect(screen.getByText("组件存储清理正在进行中，请等待当前清理完成")).toBeTruthy());
    expect(screen.getByText("操作失败")).toBeTruthy();
    expect(calls.filter((call) => call.startsWith("get_system_slim_status"))).toHaveLength(1);
  });

  it("opens the virtual memory settings without a refresh", async () => {
    await checked();
    handlers.open_virtual_memory_settings = () => null;
    fireEvent.click(within(card("pagefile")).getByRole("button"));
    await waitFor(() => expect(screen.getByText("请手动配置虚拟内存位置。")).toBeTruthy());
    expect(calls).toEqual(["get_system_slim_status:true", "open_virtual_memory_settings"]);
  });

  it("keeps a ready event that comes before the check's own answer", async () => {
    const analysing = slimStatus();
    analysing.items[1] = slimItem("winsxs", { enabled: true, size: 2 ** 30, analyzing: true, actionText: "分析中…" });
    let answer: (status: unknown) => void = () => undefined;
    handlers.get_system_slim_status = () => new Promise((resolve) => (answer = resolve));
    renderView();
    fireEvent.click(screen.getByRole("button", { name: /检测状态/ }));
    await waitFor(() => expect(calls).toContain("get_system_slim_status:true"));
    // The background analysis ends while the answer is still on its way.
    emit("system-slim:winsxs-ready", { items: [slimItem("winsxs", { enabled: true, size: 2 ** 29, statusText: "analysed" })] });
    await act(async () => answer(analysing));
    await waitFor(() => expect(within(card("winsxs")).getByText("analysed")).toBeTruthy());
    expect(within(card("winsxs")).queryByText("分析中…")).toBeNull();
  });

  it("a ready event with no items only clears the analysis progress", async () => {
    await checked();
    emit("system-slim:winsxs-ready", { items: [] });
    expect(within(card("winsxs")).getByText("status of winsxs")).toBeTruthy();
  });
});

void i18n;
