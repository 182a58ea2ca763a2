import { describe, expect, it } from "vitest";
import {
  filterAndSortModels,
  initialFilters,
  keptBy,
  largeModelCount,
  listModels,
  modelType,
  nextSort,
  parseDeepSwitch,
  parseModelName,
  removeModel,
  shortenModelPath,
  typeBars,
  typeStatistics,
  LARGE_MODEL_BYTES,
  OTHER_TYPE,
  UNKNOWN_TYPE,
  type ListedModel,
} from "./model";
import { sampleResult } from "./testData";

const GiB = 1024 ** 3;

describe("model names and types", () => {
  it.each([
    ["checkpoints / sdxl.safetensors", "sdxl.safetensors", "checkpoints"],
    [" / x.gguf", " / x.gguf", null],
    ["loras /  ", "loras /  ", "loras"],
    ["llama3:8b", "llama3:8b", null],
  ])("parseModelName(%j)", (name, title, typeLabel) => {
    expect(parseModelName(name)).toEqual({ title, typeLabel });
  });

  it.each([
    ["D:\\x.GGUF", "gguf"],
    ["D:\\blobs.d\\sha256-0123abcd", UNKNOWN_TYPE],
    ["D:\\a\\b.", UNKNOWN_TYPE],
    ["D:/w.mlpackage", "mlpackage"],
  ])("modelType(%j)", (path, type) => {
    expect(modelType(path)).toBe(type);
  });

  it("counts a model of exactly 20 GiB as large", () => {
    const models = [{ name: "a", size: LARGE_MODEL_BYTES, path: "a.gguf", source: "x", deletable: true }, { name: "b", size: LARGE_MODEL_BYTES - 1, path: "b.gguf", source: "x", deletable: true }];
    expect(largeModelCount(models)).toBe(1);
  });
});

describe("type statistics", () => {
  it("groups by type label, then extension, and folds groups past seven into one bar", () => {
    const models: ListedModel[] = Array.from({ length: 9 }, (_, i) => ({ name: `m${i}`, size: (10 - i) * GiB, path: `D:\\m${i}.t${i}`, source: "s", deletable: true }));
    models.push({ name: "loras / a.safetensors", size: 1, path: "D:\\a.safetensors", source: "s", deletable: true });
    const stats = typeStatistics(models);
    expect(stats).toHaveLength(10);
    const bars = typeBars(stats);
    expect(bars).toHaveLength(8);
    expect(bars[7]).toEqual({ type: OTHER_TYPE, count: 3, size: 3 * GiB + 2 * GiB + 1 });
    expect(stats.find((s) => s.type === "loras")?.count).toBe(1);
  });
});

describe("filtering and sorting", () => {
  const models = listModels(sampleResult());

  it("lists every model largest first", () => {
    expect(models.map((m) => m.name)).toEqual(["llama3:70b", "checkpoints / sdxl.safetensors", "qwen:7b", "Meta-Llama-3-8B.Q8_0.gguf"]);
  });

  it("filters by platform, type and keyword", () => {
    expect(filterAndSortModels(models, { ...initialFilters, platform: "Ollama" })).toHaveLength(2);
    expect(filterAndSortModels(models, { ...initialFilters, type: "gguf" }).map((m) => m.source)).toEqual(["未归类"]);
    expect(filterAndSortModels(models, { ...initialFilters, keyword: "  SDXL " })).toHaveLength(1);
    expect(filterAndSortModels(models, { ...initialFilters, platform: "Gone" })).toHaveLength(0);
  });

  it("sort buttons go descending first, then ascending", () => {
    expect(nextSort("size-desc", "name")).toBe("name-desc");
    expect(nextSort("name-desc", "name")).toBe("name-asc");
    expect(nextSort("size-desc", "size")).toBe("size-asc");
    expect(nextSort("size-asc", "size")).toBe("size-desc");
    const byName = filterAndSortModels(models, { ...initialFilters, sort: "name-desc" }).map((m) => parseModelName(m.name).title);
    expect(byName).toEqual(["sdxl.safetensors", "qwen:7b", "Meta-Llama-3-8B.Q8_0.gguf", "llama3:70b"]);
  });
});

describe("local removal", () => {
  it("drops the model, its emptied source and reduces every total", () => {
    const next = removeModel(sampleResult(), "D:\\AI\\Meta-Llama-3-8B.Q8_0.gguf");
    expect(next.sources.map((s) => s.name)).toEqual(["Ollama", "ComfyUI"]);
    expect(next.source_count).toBe(2);
    expect(next.total_model_count).toBe(3);
    expect(next.total_size).toBe(90 * GiB);
  });

  it("removes every model sharing the path and never goes below zero", () => {
    const result = sampleResult();
    result.total_size = 1;
    const next = removeModel(result, "C:\\Users\\u\\.ollama\\models");
    expect(next.sources.map((s) => s.name)).toEqual(["ComfyUI", "未归类"]);
    expect(next.total_size).toBe(0);
  });
});

describe("display helpers", () => {
  it("shortens long paths around the file name", () => {
    const short = "D:\\a\\b.gguf";
    expect(shortenModelPath(`  ${short} `)).toBe(short);
    const folder = `D:\\${"f".repeat(80)}`;
    expect(shortenModelPath(`${folder}\\model.gguf`)).toBe(`${folder.slice(0, 48)}...\\model.gguf`);
    const longName = "n".repeat(60);
    expect(shortenModelPath(`${folder}\\${longName}`)).toBe(`${folder.slice(0, 34)}...\\${"n".repeat(24)}...${"n".repeat(22)}`);
    const noSeparator = "x".repeat(100);
    expect(shortenModelPath(noSeparator)).toBe(`${"x".repeat(36)}...${"x".repeat(38)}`);
  });

  it("reads the stored deep switch only when it is exactly true", () => {
    expect(parseDeepSwitch("true")).toBe(true);
    expect(parseDeepSwitch('"yes"')).toBe(false);
    expect(parseDeepSwitch("{broken")).toBe(false);
    expect(parseDeepSwitch(null)).toBe(false);
  });
});

describe("rows the back end will not delete", () => {
  const row = (source: string, name: string, deletable: boolean): ListedModel => ({ name, size: 1, path: "D:\\x", source, deletable });
  it.each([
    [row("Ollama", "llama3:8b", false), { key: "aiModels.keptByOllama", name: "llama3:8b" }],
    [row("Ollama", "未记录权重的 blob · 0123456789ab", false), { key: "aiModels.keptByOllamaBlob" }],
    [row("HuggingFace", "org/tiny", false), { key: "aiModels.keptByHuggingFace" }],
    [row("LM Studio", "gone.gguf", false), { key: "aiModels.notDeletableHere" }],
    // The back end's word decides, whatever the source.
    [row("Ollama", "llama3:8b", true), null],
    [row("ComfyUI", "loras / a.safetensors", true), null],
  ])("%#: %j says %j", (model, said) => {
    expect(keptBy(model)).toEqual(said);
  });
});
