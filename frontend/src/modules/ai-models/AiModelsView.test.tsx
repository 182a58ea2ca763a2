// @vitest-environment jsdom
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, it } from "vitest";
import i18n from "../../i18n";
import { useFakeBackend } from "../../testing/fakeBackend";
import type { EventCallback } from "../../host/types";
import { AiModelsView } from "./AiModelsView";
import { sampleResult } from "./testData";
import { renderModuleView } from "../../testing/renderModuleView";

let progress: EventCallback<unknown> | null;

const { handlers, calls } = useFakeBackend(() => ({
  get_disk_info: () => ({ drive_letter: "C:", total_space: 100, used_space: 50, free_space: 50, usage_percent: 50 }),
  get_health_score: () => ({ score: 90, disk_score: 30, hibernation_score: 30, junk_score: 30 }),
  is_admin: () => true,
  check_admin_status: () => true,
}), {
  listen: async (event, callback) => {
    if (event === "ai-models:progress") progress = callback as EventCallback<unknown>;
    return () => undefined;
  },
});

beforeEach(async () => {
  localStorage.clear();
  progress = null;
  await i18n.changeLanguage("zh");
});

function renderView() {
  return renderModuleView(<AiModelsView isPageActive />);
}

it("scans with the stored deep switch, shows the stage labels, then the summary", async () => {
  localStorage.setItem("tolvaskern.aiModels.deepDiscovery", "true");
  let finish!: (value: unknown) => void;
  handlers.scan_ai_model_assets = () => new Promise((resolve) => (finish = resolve));
  renderView();
  fireEvent.click(screen.getAllByRole("button", { name: /开始分析/ })[0]);
  expect(await screen.findByText("正在深度发现磁盘中的 AI 模型……")).toBeTruthy();
  expect(calls.find((c) => c.cmd === "scan_ai_model_assets")?.args).toEqual({ enableDeepDiscovery: true });
  await waitFor(() => expect(progress).not.toBeNull());
  act(() =>
    progress!({
      event: "ai-models:progress",
      payload: { stage: "mftFilter", message: "x", elapsed_ms: 1500, stage_elapsed_ms: 20, drive_label: "D" },
    } as never),
  );
  expect(screen.getByText("正在筛选 D 盘模型候选")).toBeTruthy();
  expect(screen.getByText("当前阶段 20 ms · 总耗时 1.5 s")).toBeTruthy();
  await act(async () => finish(sampleResult()));
  expect(screen.getByTestId("ai-models-total").textContent).toBe("100.00 GB");
  expect(screen.getByText("发现 4 个资产 · 3 个来源")).toBeTruthy();
  expect(screen.getByText("发现未归类模型")).toBeTruthy();
  expect(screen.getAllByTestId("donut-arc")).toHaveLength(3);
  expect(localStorage.getItem("tolvaskern.aiModels.deepDiscovery")).toBe("true");
});

it("filters the list and deletes a model after the danger confirmation, dropping the totals locally", async () => {
  handlers.scan_ai_model_assets = () => sampleResult();
  handlers.delete_ai_model = () => ({
    success_count: 1, failed_count: 0, reboot_pending_count: 0, freed_physical_size: 1, freed_logical_size: 1, skipped_size: 0,
    file_results: [{ path: "D:\\AI\\Meta-Llama-3-8B.Q8_0.gguf", success: true, logical_size: 10 * 1024 ** 3, physical_size: 1, failure_reason: null, marked_for_reboot: false }],
    needs_reboot: false, summary_message: "ok", warning: null,
  });
  renderView();
  fireEvent.click(screen.getAllByRole("button", { name: /开始分析/ })[0]);
  await screen.findByTestId("ai-models-total");
  fireEvent.click(screen.getByRole("tab", { name: "模型列表" }));
  expect(screen.getByTestId("item-count").textContent).toBe("4 / 4 项");
  fireEvent.change(screen.getByPlaceholderText("搜索模型、路径或来源"), { target: { value: "SDXL" } });
  expect(screen.getByTestId("item-count").textContent).toBe("1 / 4 项");
  fireEvent.click(screen.getByRole("button", { name: "清空搜索" }));

  const row = document.querySelector('[data-path="D:\\\\AI\\\\Meta-Llama-3-8B.Q8_0.gguf"]') as HTMLElement;
  fireEvent.click(within(row).getByRole("button", { name: /^删除模型文件：/ }));
  expect(await screen.findByText("确认删除模型文件")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "确认删除" }));
  await screen.findByText("模型文件已删除");
  expect(calls.find((c) => c.cmd === "delete_ai_model")?.args).toEqual({ path: "D:\\AI\\Meta-Llama-3-8B.Q8_0.gguf" });
  expect(screen.getByTestId("item-count").textContent).toBe("3 / 3 项");
  expect(screen.getByTestId("ai-models-total").textContent).toBe("90.00 GB");
  expect(calls.filter((c) => c.cmd === "scan_ai_model_assets")).toHaveLength(1);
});

it.each([
  ["en", "Model not deleted", "A file is in use; close the program using it and retry"],
  ["ja", "モデルの削除が完了しませんでした", "ファイルが使用中です。関連プログラムを閉じて再試行してください"],
])("says why a model file held by its runner was not deleted, in %s only", async (language, title, reason) => {
  handlers.scan_ai_model_assets = () => sampleResult();
  handlers.delete_ai_model = () => ({
    success_count: 0, failed_count: 1, reboot_pending_count: 0, freed_physical_size: 0, freed_logical_size: 0, skipped_size: 0,
    file_results: [{ path: "D:\\AI\\Meta-Llama-3-8B.Q8_0.gguf", success: false, logical_size: 0, physical_size: 0, failure_reason: "FileLocked", marked_for_reboot: false }],
    needs_reboot: false, summary_message: "删除失败", warning: null,
  });
  renderView();
  await act(async () => void (await i18n.changeLanguage(language)));
  fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
  await screen.findByTestId("ai-models-total");
  fireEvent.click(screen.getAllByRole("tab")[1]);
  const row = document.querySelector('[data-path="D:\\\\AI\\\\Meta-Llama-3-8B.Q8_0.gguf"]') as HTMLElement;
  fireEvent.click(row.querySelector<HTMLButtonElement>(".ai-models__delete")!);
  await screen.findByRole("dialog");
  fireEvent.click(document.querySelector<HTMLButtonElement>(".confirm-dialog__confirm")!);
  const toast = (await screen.findByText(title)).closest(".toast")!;
  expect(toast.textContent).toContain(reason);
  expect(toast.textContent).not.toContain("删除失败");
  if (language === "en") expect(/\p{Script=Han}/u.test(toast.textContent ?? "")).toBe(false);
});

it.each([
  ["zh", "未知类型", "发现 4 个资产 · 3 个来源"],
  ["en", "Unknown type", "4 assets · 3 sources"],
])("names a model without a file type in %s instead of showing the sentinel", async (language, unknown, summary) => {
  handlers.scan_ai_model_assets = () => sampleResult();
  renderView();
  await act(async () => void (await i18n.changeLanguage(language)));
  fireEvent.click(screen.getAllByRole("button", { name: language === "zh" ? /开始分析/ : /^Analyse$/ })[0]);
  await screen.findByTestId("ai-models-total");
  expect(screen.getByText(summary)).toBeTruthy();
  fireEvent.click(screen.getAllByRole("tab")[1]);
  const row = document.querySelector('[data-path="C:\\\\Users\\\\u\\\\.ollama\\\\models"]') as HTMLElement;
  expect(within(row).getByText(unknown)).toBeTruthy();
  expect(document.body.textContent).not.toMatch(/__\w+__/);
});

it("says so when a search matches nothing", async () => {
  handlers.scan_ai_model_assets = () => sampleResult();
  renderView();
  fireEvent.click(screen.getAllByRole("button", { name: /开始分析/ })[0]);
  await screen.findByTestId("ai-models-total");
  fireEvent.click(screen.getByRole("tab", { name: "模型列表" }));
  const titles = () => [...document.querySelectorAll(".ai-models__row-title")].map((node) => node.textContent);
  fireEvent.change(screen.getByPlaceholderText("搜索模型、路径或来源"), { target: { value: " mistral " } });
  expect(titles()).toEqual([]);
  expect(screen.getByText("没有与“mistral”匹配的模型")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "清空搜索" }));
  expect(screen.queryByText(/没有与/)).toBeNull();
  expect(titles()).toHaveLength(4);
});

it("names each model's row once and its buttons by the model, not by the folder the models share", async () => {
  handlers.scan_ai_model_assets = () => sampleResult();
  renderView();
  fireEvent.click(screen.getAllByRole("button", { name: /开始分析/ })[0]);
  await screen.findByTestId("ai-models-total");
  fireEvent.click(screen.getByRole("tab", { name: "模型列表" }));
  const grid = screen.getByRole("grid", { name: "模型列表" });
  const row = within(grid).getByRole("row", { name: "llama3:70b，Ollama，未知类型，40.00 GB" });
  expect(within(row).getByRole("button", { name: "删除模型文件：llama3:70b" })).toBeTruthy();
  expect(within(row).getByRole("button", { name: /^打开.*：llama3:70b$/ })).toBeTruthy();
  // The two Ollama models lie in one folder; their buttons still differ.
  const deletes = within(grid).getAllByRole("button", { name: /^删除模型文件：/ }).map((button) => button.getAttribute("aria-label"));
  expect(new Set(deletes).size).toBe(deletes.length);
  expect(deletes).not.toContain("删除模型文件：models");
});
