// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AiChatResponse, AiConfigView } from "../commands/types";
import { ToastProvider } from "../components/ToastProvider";
import type { EventCallback } from "../host/types";
import i18n from "../i18n";
import { SettingsProvider } from "../settings/SettingsProvider";
import { askAssistant, clearAskRequest } from "./askSlot";
import { AssistantPanel } from "./AssistantPanel";
import { registerAssistantModule, type AssistantHooks } from "./bridge";
import { STREAM_IDLE_MS } from "./streamTurn";
import { useFakeBackend } from "../testing/fakeBackend";

// The ball and the window replace each other after an exit animation; jsdom's frame clock can
// stall it once a test has used fake timers, so the tests skip animations.
MotionGlobalConfig.skipAnimations = true;

let deltaListeners: Set<EventCallback<unknown>>;
let removals: (() => void)[];

const config: AiConfigView = {
  activeProfileId: "p1",
  profiles: [
    {
      id: "p1",
      name: "Mock",
      providerId: "custom",
      baseUrl: "http://127.0.0.1:1/v1",
      model: "mock-a",
      apiKeyMasked: "",
      hasApiKey: false,
      models: ["mock-a", "mock-b"],
      modelsFetchedAt: 0,
      reasoningEffort: "",
    },
  ],
  dataDir: "",
  resolvedDataDir: "C:\\data\\ai",
};

function emitDelta(streamId: string, text: string) {
  for (const listener of [...deltaListeners]) listener({ event: "ai-stream-delta", id: 0, payload: { streamId, text } });
}

/** A chat command that streams its pieces to its own stream id and answers once released. */
function scriptedChat(answers: AiChatResponse[]) {
  const pending: { streamId: string; resolve: () => void }[] = [];
  handlers.ai_chat_stream = (args) =>
    new Promise((resolve) => {
      const answer = answers.shift() ?? { content: "", model: "m" };
      const streamId = String(args.streamId);
      pending.push({
        streamId,
        resolve: () => {
          emitDelta(streamId, answer.content);
          resolve(answer);
        },
      });
    });
  return pending;
}

const { handlers, calls } = useFakeBackend(() => ({
  get_ai_config: () => config,
  load_ai_session_range: () => ({ messages: [], hasMore: false }),
  append_ai_session_message: () => null,
  save_ai_attachment: () => "ai-attach-1-0.jpg",
  read_ai_attachment: () => "data:image/jpeg;base64,QUJD",
  clear_ai_module_session: () => null,
}), {
  listen: async (event, callback) => {
    if (event !== "ai-stream-delta") return () => undefined;
    deltaListeners.add(callback as EventCallback<unknown>);
    return () => deltaListeners.delete(callback as EventCallback<unknown>);
  },
});

beforeEach(() => {
  localStorage.clear();
  deltaListeners = new Set();
  removals = [];
  // Each sentence is a new node in the region: one entry per sentence said.
  spoken = [];
  let lastSaid: Node | null = null;
  const observer = new MutationObserver(() => {
    const sentence = document.querySelector(".ai-panel__said")?.firstChild ?? null;
    if (sentence === lastSaid) return;
    lastSaid = sentence;
    if (sentence?.textContent) spoken.push(sentence.textContent);
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  removals.push(() => observer.disconnect());
  Element.prototype.scrollTo = () => undefined;
});

afterEach(() => {
  cleanup();
  for (const remove of removals) remove();
  clearAskRequest();
  vi.useRealTimers();
});

function renderPanel(moduleId = "junk-clean") {
  const tree = (id: string) => (
    <SettingsProvider>
      <ToastProvider>
        <AssistantPanel activeModuleId={id} />
      </ToastProvider>
    </SettingsProvider>
  );
  const view = render(tree(moduleId));
  return { ...view, switchTo: (id: string) => view.rerender(tree(id)) };
}

function register(moduleId: string, hooks: AssistantHooks) {
  removals.push(registerAssistantModule(moduleId, () => hooks));
}

async function openAndAsk(question: string) {
  fireEvent.click(await screen.findByRole("button", { name: "AI 助手" }));
  const field = await screen.findByRole("textbox");
  await waitFor(() => expect(field).toHaveProperty("disabled", false));
  fireEvent.change(field, { target: { value: question } });
  fireEvent.keyDown(field, { key: "Enter" });
}

/** Every sentence the panel's polite region has been given, in order (kept by the test's observer). */
let spoken: string[] = [];
const said = () => spoken;

const chatRequests = () => calls.filter((call) => call.cmd === "ai_chat_stream");
const stored = () =>
  calls.filter((call) => call.cmd === "append_ai_session_message").map((call) => call.args.message as { role: string; content: string });

describe("AssistantPanel", () => {
  it("streams a reply into the bubble, stores both messages and names the model under this run's reply", async () => {
    const pending = scriptedChat([{ content: "**临时文件**可以删", model: "mock-a" }]);
    renderPanel();
    await openAndAsk("这些是什么？");
    await waitFor(() => expect(pending).toHaveLength(1));
    const request = chatRequests()[0].args;
    expect(request.streamId).toMatch(/^s\d+-[a-z0-9]{6}-r0-0$/);
    expect((request.request as { sessionId: string }).sessionId).toMatch(/^ses_/);
    // Pieces of other streams never show.
    act(() => emitDelta("other", "陌生"));
    act(() => emitDelta(String(request.streamId), "**临时"));
    expect(await screen.findByText("临时", { exact: false })).toBeTruthy();
    expect(screen.queryByText("陌生", { exact: false })).toBeNull();
    await act(async () => pending[0].resolve());
    expect(await screen.findByText("临时文件")).toBeTruthy();
    expect(screen.getByText("mock-a", { selector: ".ai-message__model" })).toBeTruthy();
    await waitFor(() =>
      expect(stored()).toEqual([
        expect.objectContaining({ role: "user", content: "这些是什么？" }),
        expect.objectContaining({ role: "assistant", content: "**临时文件**可以删", producedByProfile: "p1" }),
      ]),
    );
  });

  it("shows replies loaded from history without a model name and hydrates their images", async () => {
    handlers.load_ai_session_range = () => ({
      messages: [
        { role: "user", content: "看图", images: ["ai-attach-1-0.jpg", "gone.jpg"], at: 1, localToolOutput: false },
        { role: "assistant", content: "旧答复", images: [], at: 2, localToolOutput: false, producedByProfile: "p1" },
      ],
      hasMore: true,
    });
    handlers.read_ai_attachment = (args) => (args.name === "gone.jpg" ? "" : "data:image/jpeg;base64,QUJD");
    renderPanel();
    fireEvent.click(await screen.findByRole("button", { name: "AI 助手" }));
    expect(await screen.findByText("旧答复")).toBeTruthy();
    expect(document.querySelector(".ai-message__model")).toBeNull();
    expect(document.querySelectorAll(".ai-message__thumb img")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "加载更早的消息" })).toBeTruthy();
  });

  it.each([
    ["zh", "看图\n[已附加 2 张图片]"],
    ["zh-TW", "看图\n[已附加 2 張圖片]"],
    ["en", "看图\n[2 images attached]"],
    ["ja", "看图\n[画像 2 枚を添付]"],
  ])("shows the stored mark of a question's images in %s", async (language, shown) => {
    localStorage.setItem("kelvoria-settings", JSON.stringify({ language }));
    handlers.load_ai_session_range = () => ({
      messages: [{ role: "user", content: "看图\n[已附加 2 张图片]", images: ["a.jpg", "b.jpg"], at: 1, localToolOutput: false }],
      hasMore: false,
    });
    try {
      renderPanel();
      await waitFor(() => expect(i18n.language).toBe(language));
      fireEvent.click(await screen.findByRole("button", { name: /^AI/ }));
      await waitFor(() => expect(document.querySelector(".ai-message--user .ai-message__plain")?.textContent).toBe(shown));
    } finally {
      await i18n.changeLanguage("zh");
    }
  });

  it("keeps a message sent while the history was still loading, after the loaded ones", async () => {
    let finishLoad: () => void = () => undefined;
    handlers.load_ai_session_range = () =>
      new Promise((resolve) => {
        finishLoad = () =>
          resolve({ messages: [{ role: "assistant", content: "昨天的答复", images: [], at: 1, localToolOutput: false }], hasMore: false });
      });
    scriptedChat([]);
    renderPanel();
    await openAndAsk("刚发的问题");
    expect(await screen.findByText("刚发的问题")).toBeTruthy();
    await act(async () => finishLoad());
    expect(await screen.findByText("昨天的答复")).toBeTruthy();
    const texts = [...document.querySelectorAll(".ai-message__bubble")].map((bubble) => bubble.textContent);
    expect(texts).toEqual(["昨天的答复", "刚发的问题"]);
  });

  it("shows a question and its reply once when the history read comes back after they were stored", async () => {
    // A small store: the read answers with what it holds when it is let go, as a back end that
    // serves the commands side by side may read after the appends sent meanwhile.
    const disk = [{ role: "assistant", content: "昨天的答复", images: [], at: 1, localToolOutput: false }];
    handlers.append_ai_session_message = (args) => {
      disk.push(args.message as (typeof disk)[number]);
      return null;
    };
    let finishLoad: () => void = () => undefined;
    handlers.load_ai_session_range = () =>
      new Promise((resolve) => {
        finishLoad = () => resolve({ messages: [...disk], hasMore: false });
      });
    const pending = scriptedChat([{ content: "今天的答复", model: "m" }]);
    renderPanel();
    await openAndAsk("刚发的问题");
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending[0].resolve());
    await screen.findByText("今天的答复", { selector: ".ai-md__paragraph" });
    // Every write already made reaches the store before the read is let go.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    await act(async () => finishLoad());
    await screen.findByText("昨天的答复");
    await waitFor(() => expect(disk).toHaveLength(3));
    const texts = [...document.querySelectorAll(".ai-message__bubble")].map((bubble) => bubble.textContent);
    expect(texts).toEqual(["昨天的答复", "刚发的问题", "今天的答复"]);
    expect(disk.map((message) => message.content)).toEqual(["昨天的答复", "刚发的问题", "今天的答复"]);
  });

  it("gives up a silent stream after 45 s with the time-out text", async () => {
    scriptedChat([]);
    renderPanel();
    await openAndAsk("在吗？");
    await waitFor(() => expect(chatRequests()).toHaveLength(1));
    vi.useFakeTimers();
    await act(async () => vi.advanceTimersByTime(STREAM_IDLE_MS - 1000));
    act(() => emitDelta(String(chatRequests()[0].args.streamId), "嗯"));
    await act(async () => vi.advanceTimersByTime(STREAM_IDLE_MS - 1000));
    expect(document.querySelector(".ai-panel__error")).toBeNull();
    await act(async () => vi.advanceTimersByTime(2000));
    vi.useRealTimers();
    const timedOut = "Error: 长时间没有收到回应，已中止这一次请求。可以重试，或换个模型 / 服务商试试。";
    await waitFor(() => expect(document.querySelector(".ai-panel__error")?.textContent).toContain(timedOut));
    await waitFor(() => expect(said()).toEqual([timedOut]));
  });

  it("says the reply once it is complete, as shown, and not its streamed pieces", async () => {
    const pending = scriptedChat([
      { content: "**临时文件**可以删", model: "mock-a" },
      { content: "**临时文件**可以删", model: "mock-a" },
    ]);
    renderPanel();
    await openAndAsk("这些是什么？");
    await waitFor(() => expect(pending).toHaveLength(1));
    act(() => emitDelta(String(chatRequests()[0].args.streamId), "**临时"));
    await screen.findByText("临时", { exact: false });
    // The thinking line stays the one status while the reply streams.
    expect(said()).toEqual([]);
    await act(async () => pending[0].resolve());
    await waitFor(() => expect(said()).toEqual(["临时文件可以删"]));
    // The same reply again is said again.
    const field = screen.getByRole("textbox");
    fireEvent.change(field, { target: { value: "再说一次" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1].resolve());
    await waitFor(() => expect(said()).toEqual(["临时文件可以删", "临时文件可以删"]));
  });

  it("says each block and list item of a reply as a sentence of its own", async () => {
    const pending = scriptedChat([
      { content: "setup-1.tmp is the largest (about 400 KB).\n\n- it can go\n- so can setup-2.tmp\n\n临时文件\n\n可以删", model: "m" },
    ]);
    renderPanel();
    await openAndAsk("Which?");
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending[0].resolve());
    await waitFor(() =>
      expect(said()).toEqual(["setup-1.tmp is the largest (about 400 KB). it can go. so can setup-2.tmp. 临时文件。可以删"]),
    );
  });

  it("shows the back end's mark in the interface's language and the provider's words apart, labelled as theirs", async () => {
    localStorage.setItem("kelvoria-settings", JSON.stringify({ language: "en" }));
    try {
      const pending = scriptedChat([{ content: "Part of it\n[服务端返回错误] quota exceeded", model: "m" }]);
      renderPanel();
      await waitFor(() => expect(i18n.language).toBe("en"));
      fireEvent.click(await screen.findByRole("button", { name: /^AI/ }));
      const field = await screen.findByRole("textbox");
      await waitFor(() => expect(field).toHaveProperty("disabled", false));
      fireEvent.change(field, { target: { value: "hello" } });
      fireEvent.keyDown(field, { key: "Enter" });
      await waitFor(() => expect(pending).toHaveLength(1));
      await act(async () => pending[0].resolve());
      await waitFor(() =>
        expect(document.querySelector(".ai-message--assistant .ai-md")?.textContent).toBe(
          "Part of it\n[The server returned an error]\nProvider's message: quota exceeded",
        ),
      );
    } finally {
      await i18n.changeLanguage("zh");
    }
  });

  it("shows and says a back-end failure in the interface's language", async () => {
    localStorage.setItem("kelvoria-settings", JSON.stringify({ language: "en" }));
    try {
      handlers.ai_chat_stream = () => Promise.reject("服务端没有返回任何内容，请确认所选模型支持流式输出。");
      renderPanel();
      await waitFor(() => expect(i18n.language).toBe("en"));
      fireEvent.click(await screen.findByRole("button", { name: /^AI/ }));
      const field = await screen.findByRole("textbox");
      await waitFor(() => expect(field).toHaveProperty("disabled", false));
      fireEvent.change(field, { target: { value: "hello" } });
      fireEvent.keyDown(field, { key: "Enter" });
      const sentence = "The server returned nothing. Check that the chosen model supports streamed output.";
      await waitFor(() => expect(document.querySelector(".ai-panel__error-text")?.textContent).toBe(sentence));
      await waitFor(() => expect(said()).toEqual([sentence]));
      // Another language shows the same error in it and says nothing.
      await act(async () => void (await i18n.changeLanguage("zh")));
      await waitFor(() => expect(document.querySelector(".ai-panel__error-text")?.textContent).toBe("服务端没有返回任何内容，请确认所选模型支持流式输出。"));
      await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
      expect(said()).toEqual([sentence]);
    } finally {
      await i18n.changeLanguage("zh");
    }
  });

  it("confirms a proposed deletion and records what the module reports", async () => {
    const onDelete = vi.fn(async () => ({
      deletedCount: 2,
      failures: [{ name: "C:\\locked.tmp", reason: "文件被占用" }],
      needsReboot: true,
    }));
    register("junk-clean", {
      summary: () => "有数据",
      targets: () => [{ id: "RecycleBin", label: "回收站", irreversible: true }],
      onDelete,
    });
    const pending = scriptedChat([
      { content: "", model: "m", toolCalls: [{ callId: "1", name: "propose_delete", arguments: { ids: ["RecycleBin"] } }] },
    ]);
    renderPanel();
    await openAndAsk("帮我把回收站删了");
    await waitFor(() => expect(pending).toHaveLength(1));
    expect((chatRequests()[0].args.request as { tools: string[] }).tools).toEqual(["propose_delete"]);
    await act(async () => pending[0].resolve());
    expect(await screen.findByText("AI 请求删除以下内容")).toBeTruthy();
    expect(screen.getByText("不可恢复")).toBeTruthy();
    expect(screen.getByText("删除后无法撤销，请确认所列内容；标注为不可恢复的项清空后无法找回。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "确认删除" }));
    expect(await screen.findByText("已删除 2 项")).toBeTruthy();
    expect(screen.getByText("部分文件将在下次重启系统后删除。")).toBeTruthy();
    expect(onDelete).toHaveBeenCalledWith(["RecycleBin"]);
    expect(await screen.findByText("已删除 2 项，1 项失败。")).toBeTruthy();
  });

  it("answers a proposal whose module lost its deletion ability with the wrong-module result", async () => {
    let hooks: AssistantHooks = {
      targets: () => [{ id: "Temp", label: "临时文件" }],
      onDelete: async () => ({ deletedCount: 1, failures: [] }),
    };
    removals.push(registerAssistantModule("junk-clean", () => hooks));
    const pending = scriptedChat([
      { content: "", model: "m", toolCalls: [{ callId: "1", name: "propose_delete", arguments: { ids: ["Temp"] } }] },
    ]);
    renderPanel();
    await openAndAsk("删掉临时文件");
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending[0].resolve());
    await screen.findByText("AI 请求删除以下内容");
    hooks = { targets: hooks.targets };
    fireEvent.click(screen.getByRole("button", { name: "确认删除" }));
    fireEvent.click(await screen.findByRole("button", { name: /查看详情/ }));
    expect(screen.getByText("这条删除提案来自其它模块（可能你已经切走了）。切回原模块再确认，或重新提一次。")).toBeTruthy();
    expect(screen.queryByText("AI 请求删除以下内容")).toBeNull();
  });

  it("refuses an ask request while a question runs, and sends one afterwards", async () => {
    const pending = scriptedChat([{ content: "好", model: "m" }, { content: "是缓存", model: "m" }]);
    renderPanel();
    await openAndAsk("第一个问题");
    await waitFor(() => expect(pending).toHaveLength(1));
    act(() => askAssistant("文件夹「C:\\x」是做什么用的？", { skipLookup: true }));
    expect(await screen.findByText("助手还在回答上一个问题")).toBeTruthy();
    await act(async () => pending[0].resolve());
    await screen.findByText("好", { selector: ".ai-md__paragraph" });
    expect(chatRequests()).toHaveLength(1);
    act(() => askAssistant("文件夹「C:\\y」是做什么用的？", { skipLookup: true }));
    await waitFor(() => expect(pending).toHaveLength(2));
    const request = chatRequests()[1].args.request as { tools: string[]; messages: { role: string; content: string }[] };
    expect(request.tools).toEqual([]);
    expect(request.messages[0].content).toContain("不要调用任何工具去查");
  });

  it("with no provider keeps the panel closed on an ask and disables the input", async () => {
    handlers.get_ai_config = () => ({ ...config, activeProfileId: "", profiles: [] });
    renderPanel();
    act(() => askAssistant("这是什么？"));
    expect(await screen.findByText("请先配置 AI 服务商")).toBeTruthy();
    expect(screen.getByRole("button", { name: "AI 助手" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "AI 助手" }));
    expect(await screen.findByRole("textbox")).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "发送" })).toHaveProperty("disabled", true);
    expect(screen.getByText(/还没有配置 AI 服务商。/)).toBeTruthy();
  });

  it("retries a message over the conversation before it, and clears every date of the history", async () => {
    const pending = scriptedChat([{ content: "答一", model: "m" }, { content: "答二", model: "m" }]);
    renderPanel();
    await openAndAsk("问一");
    await waitFor(() => expect(pending).toHaveLength(1));
    await act(async () => pending[0].resolve());
    await screen.findByText("答一", { selector: ".ai-md__paragraph" });
    fireEvent.click(screen.getAllByRole("button", { name: "重试这条提问" })[0]);
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1].resolve());
    await screen.findByText("答二", { selector: ".ai-md__paragraph" });
    expect(screen.queryByText("答一")).toBeNull();
    const firstSession = (chatRequests()[0].args.request as { sessionId: string }).sessionId;

    fireEvent.click(screen.getByRole("button", { name: "清空对话" }));
    fireEvent.click(await screen.findByRole("button", { name: "清空" }));
    await waitFor(() => expect(calls.some((call) => call.cmd === "clear_ai_module_session")).toBe(true));
    expect(screen.queryByText("答二")).toBeNull();
    scriptedChat([{ content: "新", model: "m" }]);
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "再问" } });
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Enter" });
    await waitFor(() => expect(chatRequests()).toHaveLength(3));
    expect((chatRequests()[2].args.request as { sessionId: string }).sessionId).not.toBe(firstSession);
  });

  it("switches the model, keeping the stored key", async () => {
    let saved = config;
    handlers.get_ai_config = () => saved;
    handlers.save_ai_profile = (args) => {
      saved = { ...config, profiles: [{ ...config.profiles[0], model: (args.profile as { model: string }).model }] };
      return saved;
    };
    renderPanel();
    fireEvent.click(await screen.findByRole("button", { name: "AI 助手" }));
    fireEvent.click(await screen.findByRole("button", { name: /mock-a/ }));
    fireEvent.click(await screen.findByRole("option", { name: "mock-b" }));
    await waitFor(() => expect(calls.some((call) => call.cmd === "save_ai_profile")).toBe(true));
    expect(calls.find((call) => call.cmd === "save_ai_profile")?.args.profile).toEqual({
      id: "p1",
      name: "Mock",
      providerId: "custom",
      baseUrl: "http://127.0.0.1:1/v1",
      reasoningEffort: "",
      model: "mock-b",
      apiKey: "",
    });
    expect(await screen.findByRole("button", { name: /mock-b/ })).toBeTruthy();
  });
});
