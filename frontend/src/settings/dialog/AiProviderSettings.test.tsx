// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import i18n from "../../i18n";
import { notifyAiConfigChanged, subscribeAiConfigChanged } from "../../assistant/aiConfigEvents";
import { ToastProvider } from "../../components/ToastProvider";
import { setTransportForTesting } from "../../host";
import type { Transport } from "../../host/types";
import type { AiConfigView, AiProfileView } from "../../commands/types";
import { SettingsProvider } from "../SettingsProvider";
import { AiProviderSettings } from "./AiProviderSettings";
import { sampleFocus } from "../../testing/focusSamples";

const presets = [
  { id: "deepseek", name: "DeepSeek", protocol: "openAi", baseUrl: "https://api.deepseek.com/v1", defaultModel: "", local: false },
  { id: "ollama", name: "本地 Ollama", protocol: "openAi", baseUrl: "http://127.0.0.1:11434/v1", defaultModel: "", local: true },
];

const stored = (id: string, name: string, hasApiKey: boolean): AiProfileView => ({
  id,
  name,
  providerId: "deepseek",
  baseUrl: "https://api.deepseek.com/v1",
  model: "deepseek-chat",
  apiKeyMasked: hasApiKey ? "sk-****1234" : "",
  hasApiKey,
  models: ["deepseek-chat"],
  modelsFetchedAt: 1,
  reasoningEffort: "",
});

let config: AiConfigView;
let calls: [string, Record<string, unknown>][];
let hold: Promise<void> | null;

const view = () => structuredClone(config);

beforeEach(() => {
  localStorage.clear();
  calls = [];
  hold = null;
  config = { activeProfileId: "a", profiles: [stored("a", "工作用", true), stored("b", "家用", false)], dataDir: "", resolvedDataDir: "C:\\Data\\ai" };
  const transport: Transport = {
    kind: "bridge",
    invoke: async <T,>(cmd: string, args: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (hold && (cmd === "get_ai_config" || cmd === "list_ai_providers")) await hold;
      switch (cmd) {
        case "list_ai_providers":
          return presets as T;
        case "get_ai_config":
          return view() as T;
        case "set_active_ai_profile":
          config.activeProfileId = String(args.profileId);
          return view() as T;
        case "delete_ai_profile":
          config.profiles = config.profiles.filter((profile) => profile.id !== args.profileId);
          if (config.activeProfileId === args.profileId) config.activeProfileId = config.profiles[0]?.id ?? "";
          return view() as T;
        case "save_ai_profile": {
          const input = args.profile as Record<string, string>;
          const index = config.profiles.findIndex((profile) => profile.id === input.id);
          const old = config.profiles[index];
          const hasApiKey = input.apiKey.trim() !== "" || (old?.hasApiKey ?? false);
          const next = { ...stored(input.id || "p_new", input.name, hasApiKey), ...input, apiKeyMasked: hasApiKey ? "sk-****9999" : "" };
          delete (next as Record<string, unknown>).apiKey;
          if (index >= 0) config.profiles[index] = next;
          else {
            config.profiles.push(next);
            config.activeProfileId = next.id;
          }
          return view() as T;
        }
        case "test_ai_connection":
          return ["m-1", "m-2"] as T;
        default:
          throw `未知命令 ${cmd}`;
      }
    },
    listen: async () => () => undefined,
    assetUrl: (path) => path,
  };
  setTransportForTesting(transport);
});

afterEach(() => {
  cleanup();
  setTransportForTesting(null);
});

const renderTab = () =>
  render(
    <SettingsProvider>
      <ToastProvider>
        <AiProviderSettings />
      </ToastProvider>
    </SettingsProvider>,
  );

const row = (id: string) => document.querySelector<HTMLElement>(`[data-profile-id="${id}"]`)!;
const commands = () => calls.map(([cmd]) => cmd);

async function loaded() {
  renderTab();
  await waitFor(() => expect(row("a")).toBeTruthy());
}

it("asks before deleting a profile, naming it, and deletes only on confirmation", async () => {
  await loaded();
  fireEvent.click(within(row("b")).getByText("删除"));
  const dialog = await screen.findByRole("dialog");
  expect(dialog.textContent).toContain("家用");
  expect(dialog.querySelector(".confirm-dialog__confirm--danger")).toBeTruthy();
  expect(commands()).not.toContain("delete_ai_profile");

  fireEvent.click(within(dialog).getByText("取消"));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(commands()).not.toContain("delete_ai_profile");

  fireEvent.click(within(row("b")).getByText("删除"));
  fireEvent.click(within(await screen.findByRole("dialog")).getByText("删除"));
  await waitFor(() => expect(row("b")).toBeNull());
  expect(calls.filter(([cmd]) => cmd === "delete_ai_profile")).toEqual([["delete_ai_profile", { profileId: "b" }]]);
});

it("guards switching with a typed key, and switches at once with an unchanged form", async () => {
  await loaded();
  fireEvent.click(within(row("a")).getByText("编辑"));
  const key = await screen.findByLabelText<HTMLInputElement>("API Key");
  fireEvent.change(key, { target: { value: "sk-typed-secret" } });

  fireEvent.click(within(row("b")).getByText("家用"));
  const dialog = await screen.findByRole("dialog");
  expect(dialog.textContent).toContain("有未保存的修改");
  fireEvent.click(within(dialog).getByText("取消"));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(commands()).not.toContain("set_active_ai_profile");
  expect(key.value).toBe("sk-typed-secret");

  fireEvent.click(within(row("b")).getByText("家用"));
  fireEvent.click(within(await screen.findByRole("dialog")).getByText("丢弃并继续"));
  await waitFor(() => expect(row("b").className).toContain("ai-profile--active"));
  expect(screen.getByLabelText<HTMLInputElement>("API Key").value).toBe("");
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

  fireEvent.click(within(row("a")).getByText("工作用"));
  await waitFor(() => expect(row("a").className).toContain("ai-profile--active"));
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("saves the typed key, then shows only the mask, empties the field and announces the change", async () => {
  let announced = 0;
  const stop = subscribeAiConfigChanged(() => announced++);
  try {
    await loaded();
    fireEvent.click(within(row("b")).getByText("编辑"));
    const key = await screen.findByLabelText<HTMLInputElement>("API Key");
    expect(key.placeholder).toBe("sk-...");
    fireEvent.change(screen.getByLabelText("名称"), { target: { value: "  家用 2 " } });
    fireEvent.change(key, { target: { value: "sk-typed-secret" } });
    announced = 0;
    fireEvent.click(screen.getByText("保存"));
    await screen.findByText("AI 配置已保存");
    const saved = calls.find(([cmd]) => cmd === "save_ai_profile")![1].profile;
    expect(saved).toMatchObject({ id: "b", name: "家用 2", apiKey: "sk-typed-secret" });
    expect(announced).toBeGreaterThan(0);
    expect(document.body.innerHTML).not.toContain("sk-typed-secret");

    fireEvent.click(within(row("b")).getByText("编辑"));
    const again = await screen.findByLabelText<HTMLInputElement>("API Key");
    expect(again.value).toBe("");
    expect(again.placeholder).toBe("留空则沿用已保存的密钥");
    expect(screen.getByText("已保存：sk-****9999（密钥只存在本机，界面只显示掩码）")).toBeTruthy();
    expect(screen.getByText("移除密钥")).toBeTruthy();
  } finally {
    stop();
  }
});

it("re-reads the configuration when the assistant announces a change", async () => {
  await loaded();
  config.profiles[0] = { ...config.profiles[0], model: "deepseek-reasoner" };
  act(() => notifyAiConfigChanged());
  await waitFor(() => expect(within(row("a")).getByText(/deepseek-reasoner/)).toBeTruthy());

  // The panel switched the profile while the form was closed: editing it shows its own fields.
  config.activeProfileId = "b";
  act(() => notifyAiConfigChanged());
  await waitFor(() => expect(row("b").className).toContain("ai-profile--active"));
  fireEvent.click(within(row("b")).getByText("编辑"));
  expect((await screen.findByLabelText<HTMLInputElement>("名称")).value).toBe("家用");
  expect(commands()).not.toContain("set_active_ai_profile");
});

it("fetches the models quietly when the active profile has a key but none, unless the tab already closed", async () => {
  config.profiles[0] = { ...config.profiles[0], model: "", models: [] };
  let release = () => undefined as void;
  hold = new Promise((resolve) => (release = resolve));
  const { unmount } = renderTab();
  expect(screen.getByText("正在读取配置...")).toBeTruthy();
  unmount();
  await act(async () => release());
  expect(commands()).not.toContain("test_ai_connection");

  hold = null;
  await loaded();
  await waitFor(() => expect(commands()).toContain("test_ai_connection"));
  fireEvent.click(within(row("a")).getByText("编辑"));
  expect((await screen.findByLabelText("模型")).textContent).toBe("m-1");
});

it("says why the stored AI data folder is not used", async () => {
  config.dataDir = " C:\\Users\\u\\Documents ";
  config.dataDirRefusal = "protected";
  await loaded();
  const notice = document.querySelector('[data-notice="ai-data-dir-refused"]');
  expect(notice?.textContent).toBe(
    "AI 配置中的数据目录（C:\\Users\\u\\Documents）未被使用：它是受保护的位置（磁盘根目录、系统目录、用户目录等）或指向这样的位置。现使用默认目录。",
  );
  config.dataDirRefusal = null;
});

it("names the generic presets in the page's language, and a stored profile by the name it was saved with", async () => {
  localStorage.setItem("kelvoria-settings", JSON.stringify({ language: "en" }));
  config = {
    activeProfileId: "b",
    profiles: [
      { ...stored("a", "本地 Ollama", false), providerId: "ollama" },
      { ...stored("b", "", false), providerId: "ollama" },
    ],
    dataDir: "",
    resolvedDataDir: "C:\\Data\\ai",
  };
  try {
    await loaded();
    await waitFor(() => expect(i18n.language).toBe("en"));
    await waitFor(() => expect(row("b").querySelector(".ai-profile__label")?.textContent).toBe("Local Ollama"));
    expect(row("a").querySelector(".ai-profile__label")?.textContent).toBe("本地 Ollama");
    fireEvent.click(within(row("b")).getByText("Edit"));
    expect((await screen.findByLabelText("Name")).getAttribute("placeholder")).toBe("Local Ollama");
  } finally {
    await act(() => i18n.changeLanguage("zh"));
  }
});

it("hands the focus of Save to the saved profile in the commit that closes the form, never to the page", async () => {
  await loaded();
  fireEvent.click(within(row("b")).getByText("编辑"));
  await screen.findByLabelText<HTMLInputElement>("API Key");
  const save = screen.getByText("保存").closest("button")!;
  save.focus();
  const focus = sampleFocus();
  try {
    fireEvent.click(save);
    await screen.findByText("AI 配置已保存");
  } finally {
    focus.stop();
  }
  expect(focus.samples.length).toBeGreaterThan(0);
  expect(focus.onPage()).toEqual([]);
  expect(document.activeElement).toBe(within(row("b")).getByText("家用").closest("button"));
});
