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
  expect(within(row).getByRole("button", { name: /^打开.*：llama3:70b$/ })).toBeTruthy();
  // The two Ollama models lie in one folder; their buttons still differ.
  const opens = within(grid).getAllByRole("button", { name: /^打开目录：/ }).map((button) => button.getAttribute("aria-label"));
  expect(new Set(opens).size).toBe(opens.length);
  expect(opens).not.toContain("打开目录：models");
  const sdxl = within(grid).getByRole("row", { name: /^sdxl\.safetensors，/ });
  expect(within(sdxl).getByRole("button", { name: "删除模型文件：sdxl.safetensors" })).toBeTruthy();
});

const MiB = 1024 ** 2;
const OLLAMA = "C:\\Users\\u\\.ollama\\models";
const LM = "C:\\Users\\u\\.lmstudio\\models\\pub\\m\\qwen.gguf";

/** One row of each store: what the back end refuses (Ollama's, HuggingFace's) and what it deletes. */
function storesResult() {
  const source = (name: string, path: string, models: { name: string; size: number; path: string; deletable: boolean }[]) => ({
    name, path, models, model_count: models.length, total_size: models.reduce((sum, model) => sum + model.size, 0),
  });
  const sources = [
    source("Ollama", OLLAMA, [
      { name: "llama3:8b", size: 400 * MiB, path: OLLAMA, deletable: false },
      { name: "未记录权重的 blob · 0123456789ab", size: 2 * MiB, path: `${OLLAMA}\\blobs\\sha256-0123456789abcdef`, deletable: false },
    ]),
    source("LM Studio", "C:\\Users\\u\\.lmstudio\\models", [{ name: "qwen.gguf", size: 300 * MiB, path: LM, deletable: true }]),
    source("ComfyUI", "D:\\ComfyUI\\models", [
      { name: "loras / style.safetensors", size: 200 * MiB, path: "D:\\ComfyUI\\models\\loras\\style.safetensors", deletable: true },
    ]),
    source("HuggingFace", "C:\\Users\\u\\.cache\\huggingface", [
      { name: "tiny", size: 100 * MiB, path: "C:\\Users\\u\\.cache\\huggingface\\hub\\models--tiny", deletable: false },
    ]),
  ];
  return {
    ...sampleResult(),
    sources,
    source_count: sources.length,
    total_model_count: 5,
    total_size: sources.reduce((sum, s) => sum + s.total_size, 0),
  };
}

const rowOf = (name: string) => within(screen.getByRole("grid")).getAllByRole("row").find((row) => row.querySelector(".ai-models__row-title")?.textContent === name)!;

it.each([
  ["en", "Remove it with Ollama's own command: ollama rm llama3:8b", "huggingface-cli delete-cache", "Model file deleted"],
  ["ja", "Ollama 自身のコマンドで削除してください：ollama rm llama3:8b", "キャッシュのツール（huggingface-cli delete-cache）", "モデルファイルを削除しました"],
  ["zh-TW", "請用 Ollama 自己的指令刪除：ollama rm llama3:8b", "HuggingFace 的快取工具（huggingface-cli delete-cache）", "模型檔案已刪除"],
])("in %s, offers no delete on a row its store keeps and says at once how it is removed; the other rows delete", async (language, ollama, huggingFace, deleted) => {
  handlers.scan_ai_model_assets = () => storesResult();
  handlers.delete_ai_model = (args) => ({
    success_count: 1, failed_count: 0, reboot_pending_count: 0, freed_physical_size: 1, freed_logical_size: 1, skipped_size: 0,
    file_results: [{ path: (args as { path: string }).path, success: true, logical_size: 300 * MiB, physical_size: 1, failure_reason: null, marked_for_reboot: false }],
    needs_reboot: false, summary_message: "ok", warning: null,
  });
  renderView();
  await act(async () => void (await i18n.changeLanguage(language)));
  fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
  await screen.findByTestId("ai-models-total");
  fireEvent.click(screen.getAllByRole("tab")[1]);

  for (const name of ["llama3:8b", "未记录权重的 blob · 0123456789ab", "tiny"]) {
    const row = rowOf(name);
    expect(row.querySelector(".ai-models__delete"), name).toBeNull();
    expect(row.querySelector(".ai-models__row-kept"), name).not.toBeNull();
  }
  expect(rowOf("llama3:8b").querySelector(".ai-models__row-kept")!.textContent).toContain(ollama);
  expect(rowOf("tiny").querySelector(".ai-models__row-kept")!.textContent).toContain(huggingFace);
  const kept = [...document.querySelectorAll(".ai-models__row-kept")].map((node) => node.textContent ?? "");
  if (language === "en") expect(kept.filter((text) => /\p{Script=Han}/u.test(text))).toEqual([]);

  expect(rowOf("style.safetensors").querySelector(".ai-models__row-kept")).toBeNull();
  fireEvent.click(rowOf("qwen.gguf").querySelector<HTMLButtonElement>(".ai-models__delete")!);
  await screen.findByRole("dialog");
  fireEvent.click(document.querySelector<HTMLButtonElement>(".confirm-dialog__confirm")!);
  expect((await screen.findByText(deleted)).closest(".toast")).not.toBeNull();
  expect(calls.filter((c) => c.cmd === "delete_ai_model").map((c) => c.args)).toEqual([{ path: LM.replaceAll("\\\\", "\\") }]);
});

it.each([
  ["en", "当前目录不是可删除的 AI 模型包", "This folder is not an AI model package that can be deleted"],
  ["ja", "当前文件格式不在 AI 模型删除范围内", "このファイル形式は AI モデル削除の対象外です"],
  ["zh-TW", "模型文件不存在，或当前路径不是普通文件", "模型檔案不存在，或目前的路徑不是一般檔案"],
])("in %s, a refusal that still comes (the disk changed since the scan) is said in the page's language", async (language, sentence, said) => {
  handlers.scan_ai_model_assets = () => storesResult();
  handlers.delete_ai_model = () => {
    throw sentence;
  };
  renderView();
  await act(async () => void (await i18n.changeLanguage(language)));
  fireEvent.click(document.querySelector<HTMLButtonElement>(".module-card__scan")!);
  await screen.findByTestId("ai-models-total");
  fireEvent.click(screen.getAllByRole("tab")[1]);
  fireEvent.click(rowOf("qwen.gguf").querySelector<HTMLButtonElement>(".ai-models__delete")!);
  await screen.findByRole("dialog");
  fireEvent.click(document.querySelector<HTMLButtonElement>(".confirm-dialog__confirm")!);
  const toast = (await screen.findByText(said)).closest(".toast")!;
  expect(toast.textContent).not.toContain(sentence);
});
