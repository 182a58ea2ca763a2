import type { AiModelScanResult } from "./model";

const GiB = 1024 ** 3;

export function sampleResult(): AiModelScanResult {
  return {
    total_size: 100 * GiB,
    total_model_count: 4,
    source_count: 3,
    sources: [
      {
        name: "Ollama",
        path: "C:\\Users\\u\\.ollama\\models",
        total_size: 60 * GiB,
        model_count: 2,
        models: [
          { name: "llama3:70b", size: 40 * GiB, path: "C:\\Users\\u\\.ollama\\models", deletable: false },
          { name: "qwen:7b", size: 20 * GiB, path: "C:\\Users\\u\\.ollama\\models", deletable: false },
        ],
      },
      {
        name: "ComfyUI",
        path: "D:\\ComfyUI\\models",
        total_size: 30 * GiB,
        model_count: 1,
        models: [{ name: "checkpoints / sdxl.safetensors", size: 30 * GiB, path: "D:\\ComfyUI\\models\\checkpoints\\sdxl.safetensors", deletable: true }],
      },
      {
        name: "未归类",
        path: "D:\\AI",
        total_size: 10 * GiB,
        model_count: 1,
        models: [{ name: "Meta-Llama-3-8B.Q8_0.gguf", size: 10 * GiB, path: "D:\\AI\\Meta-Llama-3-8B.Q8_0.gguf", deletable: true }],
      },
    ],
    warnings: [],
    scan_duration_ms: 1234,
    discovery_mode: "quick",
    phase_durations: [
      { stage: "config", label: "配置与平台目录扫描", duration_ms: 1000 },
      { stage: "dedupe", label: "配置结果去重", duration_ms: 4 },
      { stage: "summary", label: "结果汇总", duration_ms: 30 },
    ],
  };
}
