import { describe, expect, it } from "vitest";
import type { AiConfigView, AiProfileView, ProviderPreset } from "../../commands/types";
import {
  activeProfile,
  formForNewProfile,
  formFromProfile,
  isFormDirty,
  modelChoices,
  profileLabel,
  switchProvider,
  type AiProfileForm,
} from "./aiProviderModel";

const preset = (id: string, name: string, baseUrl: string, local = false): ProviderPreset => ({
  id,
  name,
  protocol: "openAi",
  baseUrl,
  defaultModel: "",
  local,
});

const presets = [
  preset("deepseek", "DeepSeek", "https://api.deepseek.com/v1"),
  preset("openai", "OpenAI", "https://api.openai.com/v1"),
  preset("ollama", "本地 Ollama", "http://127.0.0.1:11434/v1", true),
  preset("custom", "自定义（OpenAI 兼容）", ""),
];

const profile = (change: Partial<AiProfileView> = {}): AiProfileView => ({
  id: "p_1",
  name: "工作用",
  providerId: "openai",
  baseUrl: "https://proxy.example/v1",
  model: "gpt-x",
  apiKeyMasked: "sk-****abcd",
  hasApiKey: true,
  models: ["gpt-x", "gpt-y"],
  modelsFetchedAt: 1,
  reasoningEffort: "high",
  ...change,
});

const config = (profiles: AiProfileView[], activeProfileId = ""): AiConfigView => ({
  activeProfileId,
  profiles,
  dataDir: "",
  resolvedDataDir: "C:\\Data\\ai",
});

describe("filling the form", () => {
  it("takes a stored profile's fields, never a key", () => {
    expect(formFromProfile(profile(), presets)).toEqual({
      editingId: "p_1",
      name: "工作用",
      providerId: "openai",
      baseUrl: "https://proxy.example/v1",
      model: "gpt-x",
      apiKey: "",
      reasoningEffort: "high",
      models: ["gpt-x", "gpt-y"],
    });
  });

  it.each([
    ["an empty endpoint takes the preset's", { baseUrl: "" }, { providerId: "openai", baseUrl: "https://api.openai.com/v1" }],
    ["an empty provider is DeepSeek", { providerId: "", baseUrl: "" }, { providerId: "deepseek", baseUrl: "https://api.deepseek.com/v1" }],
    ["an unknown provider without endpoint has none", { providerId: "gone", baseUrl: "" }, { providerId: "gone", baseUrl: "" }],
    ["an unknown reasoning effort is the default", { reasoningEffort: "max" }, { reasoningEffort: "" }],
  ])("%s", (_, change, expected) => {
    expect(formFromProfile(profile(change), presets)).toMatchObject(expected);
  });

  it("without a profile is an empty DeepSeek form", () => {
    expect(formFromProfile(null, presets)).toMatchObject({ editingId: "", name: "", providerId: "deepseek", baseUrl: "https://api.deepseek.com/v1" });
  });

  it("for a new profile starts from DeepSeek, keeping only the reasoning effort", () => {
    const current = { ...formFromProfile(profile(), presets), apiKey: "typed" };
    expect(formForNewProfile(presets, current)).toEqual({
      editingId: "",
      name: "DeepSeek",
      providerId: "deepseek",
      baseUrl: "https://api.deepseek.com/v1",
      model: "",
      apiKey: "",
      reasoningEffort: "high",
      models: [],
    });
    expect(formForNewProfile([presets[2]], current)).toMatchObject({ providerId: "ollama", name: "本地 Ollama" });
  });

  it("finds the active profile, else the first", () => {
    const a = profile({ id: "a" });
    const b = profile({ id: "b" });
    expect(activeProfile(config([a, b], "b"))?.id).toBe("b");
    expect(activeProfile(config([a, b], "missing"))?.id).toBe("a");
    expect(activeProfile(config([]))).toBeNull();
    expect(activeProfile(null)).toBeNull();
  });
});

describe("switching the provider", () => {
  const form = (name: string): AiProfileForm => ({
    ...formFromProfile(profile({ providerId: "deepseek", name, baseUrl: "" }), presets),
    models: ["deepseek-chat"],
    model: "deepseek-chat",
  });

  it.each([
    ["the previous provider's name follows", "DeepSeek", "本地 Ollama"],
    ["a blank name takes the new one", "  ", "本地 Ollama"],
    ["a name the user chose stays", "我的模型", "我的模型"],
    ["a name merely containing the old one stays", "DeepSeek 2", "DeepSeek 2"],
  ])("%s", (_, name, expected) => {
    const next = switchProvider(form(name), presets, "ollama");
    expect(next).toMatchObject({ providerId: "ollama", name: expected, baseUrl: "http://127.0.0.1:11434/v1", model: "", models: [] });
  });

  it("to custom empties the endpoint", () => {
    expect(switchProvider(form("DeepSeek"), presets, "custom")).toMatchObject({ baseUrl: "", name: "自定义（OpenAI 兼容）" });
  });
});

describe("the dirty rule", () => {
  const stored = profile();
  const cfg = config([stored, profile({ id: "p_2", baseUrl: "" })], "p_1");
  const clean = formFromProfile(stored, presets);

  it.each<[string, Partial<AiProfileForm>, boolean]>([
    ["an untouched form", {}, false],
    ["a typed key", { apiKey: "sk-new" }, true],
    ["a key of spaces", { apiKey: "   " }, false],
    ["spaces around the name", { name: "  工作用 " }, false],
    ["another name", { name: "家用" }, true],
    ["another provider", { providerId: "deepseek" }, true],
    ["another endpoint", { baseUrl: "https://other/v1" }, true],
    ["another model", { model: "gpt-y" }, true],
    ["another reasoning effort", { reasoningEffort: "" }, true],
    ["a fetched model list", { models: ["z"] }, false],
  ])("%s", (_, change, dirty) => {
    expect(isFormDirty({ ...clean, ...change }, cfg, presets)).toBe(dirty);
  });

  it("counts a profile stored without endpoint as clean while it shows the preset's", () => {
    const form = formFromProfile(cfg.profiles[1], presets);
    expect(form.baseUrl).toBe("https://api.openai.com/v1");
    expect(isFormDirty(form, cfg, presets)).toBe(false);
  });

  it("holds a new profile dirty only for a typed key", () => {
    const fresh = formForNewProfile(presets, clean);
    expect(isFormDirty({ ...fresh, name: "anything", model: "m" }, cfg, presets)).toBe(false);
    expect(isFormDirty({ ...fresh, apiKey: "k" }, cfg, presets)).toBe(true);
  });
});

describe("labels and model choices", () => {
  it.each([
    [{ name: "工作用" }, "工作用"],
    [{ name: " " }, "OpenAI"],
    [{ name: "", providerId: "unknown" }, "unknown"],
    [{ name: "", providerId: "" }, null],
  ])("labels %j as %s", (change, label) => {
    expect(profileLabel(profile(change), presets)).toBe(label);
  });

  it.each([
    [["a", "b"], "b", ["a", "b"]],
    [["a", "b"], "typed", ["typed", "a", "b"]],
    [["a"], " ", ["a"]],
    [[], "typed", ["typed"]],
  ])("offers %j with the model %j as %j", (models, model, expected) => {
    expect(modelChoices(models, model)).toEqual(expected);
  });
});
