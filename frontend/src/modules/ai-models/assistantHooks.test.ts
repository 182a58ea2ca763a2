import { describe, expect, it } from "vitest";
import { aiModelsReadItemDetail, aiModelsReadItems, aiModelsSummary } from "./assistantHooks";
import { sampleResult } from "./testData";

describe("AI model assistant hooks", () => {
  it("summarises the scan with its first warnings", () => {
    expect(aiModelsSummary(null)).toBeNull();
    const result = sampleResult();
    result.warnings = ["a", "b", "c", "d"];
    expect(aiModelsSummary(result)).toBe("共 4 个模型文件，合计 100.00 GB，来自 3 个位置。注意：a；b；c");
  });

  it("reads items of one source, pages them and explains an empty outcome", () => {
    const ollama = aiModelsReadItems(sampleResult(), "Ollama", 1, 5);
    expect(ollama.total).toBe(2);
    expect(ollama.lines).toEqual(["C:\\Users\\u\\.ollama\\models  20.00 GB  （来源：Ollama）"]);
    expect(aiModelsReadItems(sampleResult(), "D:\\ComfyUI", 0, 5).total).toBe(1);
    expect(aiModelsReadItems(sampleResult(), "nothing", 0, 5)).toEqual({
      total: 0,
      lines: ["（没有匹配「nothing」的模型；本次扫描共 4 个模型，不带参数即可读全部）"],
    });
    expect(aiModelsReadItems(null, "", 0, 5).lines[0]).toContain("当前还没有扫描结果");
  });

  it("describes one model found by path, name or file stem", () => {
    const detail = aiModelsReadItemDetail(sampleResult(), "\\\\?\\D:\\AI\\Meta-Llama-3-8B.Q8_0.gguf");
    expect(detail).toBe(
      [
        "名称：Meta-Llama-3-8B.Q8_0.gguf",
        "路径：D:\\AI\\Meta-Llama-3-8B.Q8_0.gguf",
        "大小：10.00 GB",
        "来源：未归类（该来源共 1 个模型、合计 10.00 GB）",
        "类型判断：gguf",
        "在本次扫描的 4 个模型里，按大小排第 4 位",
      ].join("\n"),
    );
    expect(aiModelsReadItemDetail(sampleResult(), "sdxl")).toContain("名称：checkpoints / sdxl.safetensors");
    expect(aiModelsReadItemDetail(sampleResult(), "llama3:70b")).toContain("排第 1 位");
    expect(aiModelsReadItemDetail(sampleResult(), " ")).toBeNull();
    expect(aiModelsReadItemDetail(sampleResult(), "abc")).toBeNull();
  });
});
