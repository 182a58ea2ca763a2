// What the AI model page tells the assistant: read-only views of the last scan.

import { formatSize } from "../../utils/format";
import type { AssistantReadPage } from "../../assistant/bridge";
import { listModels, modelType, type AiModelScanResult } from "./model";

export function aiModelsSummary(result: AiModelScanResult | null): string | null {
  if (!result) return null;
  let text = `共 ${result.total_model_count} 个模型文件，合计 ${formatSize(result.total_size)}，来自 ${result.source_count} 个位置。`;
  if (result.warnings.length > 0) text += `注意：${result.warnings.slice(0, 3).join("；")}`;
  return text;
}

export function aiModelsReadItems(
  result: AiModelScanResult | null,
  targetId: string,
  offset: number,
  limit: number,
): AssistantReadPage {
  const all = listModels(result);
  const id = targetId.trim();
  const models = id ? all.filter((model) => model.source === id || model.path.startsWith(id)) : all;
  if (models.length === 0) {
    const line =
      all.length === 0
        ? "（当前还没有扫描结果 —— 请先点一次「开始扫描」，再问这个问题）"
        : `（没有匹配「${id}」的模型；本次扫描共 ${all.length} 个模型，不带参数即可读全部）`;
    return { lines: [line], total: 0 };
  }
  return {
    total: models.length,
    lines: models.slice(offset, offset + limit).map((model) => `${model.path}  ${formatSize(model.size)}  （来源：${model.source}）`),
  };
}

const comparable = (path: string) => {
  const trimmed = path.trim();
  return trimmed.startsWith("\\\\?\\") ? trimmed.slice(4) : trimmed;
};

const stem = (path: string) => {
  const name = path.split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

export function aiModelsReadItemDetail(result: AiModelScanResult | null, itemId: string): string | null {
  const id = comparable(itemId);
  if (!id) return null;
  const models = listModels(result);
  const index = models.findIndex((model) => {
    const path = comparable(model.path);
    return (
      path === id ||
      model.name === id ||
      path.endsWith(`\\${id}`) ||
      path.endsWith(`/${id}`) ||
      (id.length > 3 && stem(path) === stem(id))
    );
  });
  if (index < 0) return null;
  const model = models[index];
  const source = result?.sources.find((candidate) => candidate.name === model.source);
  let sourceLine = `来源：${model.source}`;
  if (source) sourceLine += `（该来源共 ${source.model_count} 个模型、合计 ${formatSize(source.total_size)}）`;
  return [
    `名称：${model.name}`,
    `路径：${model.path}`,
    `大小：${formatSize(model.size)}`,
    sourceLine,
    `类型判断：${modelType(model.path)}`,
    `在本次扫描的 ${models.length} 个模型里，按大小排第 ${index + 1} 位`,
  ].join("\n");
}
