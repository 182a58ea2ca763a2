import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  buildPromptMessages,
  buildSystemPrompt,
  mergeSameRoleMessages,
  summarizeEarlierMessages,
  toPromptMessage,
  trimContextMessages,
  type AssistantMessage,
  type PromptMessage,
} from "./prompt";

const golden = (name: string) => readFileSync(new URL(`./golden/${name}.txt`, import.meta.url), "utf8");
const summary = "扫描结果：共 3 个文件，合计 1.0 MB。\n\n可操作项（要操作某一项时请使用方括号里的 id，不要用名称）：\n- [id: Temp] · 临时文件";
const image = (name: string) => ({ mediaType: "image/jpeg", dataBase64: name });

describe("buildSystemPrompt", () => {
  it.each<[string, string, string | null, boolean]>([
    ["system-prompt-summary", "junk-clean", `  ${summary}\n`, false],
    ["system-prompt-skip-lookup", "junk-clean", summary, true],
    ["system-prompt-no-module", "", null, false],
  ])("matches %s byte for byte", (name, moduleId, summaryText, skipLookup) => {
    expect(buildSystemPrompt(moduleId, summaryText, skipLookup)).toBe(golden(name));
  });

  it("writes the warning sign with its emoji selector", () => {
    expect(buildSystemPrompt("hotspot", null, true)).toContain("\u26a0\ufe0f 这一次提问的对象");
  });

  it.each([
    ["an id outside the table", "nope", null, "当前没有打开具体的功能模块。"],
    ["a summary of spaces counts as none", "hotspot", "   ", "当前没有取到该模块的数据（用户可能还没有扫描）。"],
  ])("%s", (_name, moduleId, summaryText, expected) => {
    const prompt = buildSystemPrompt(moduleId, summaryText, false);
    expect(prompt).toContain(expected);
    expect(prompt).not.toContain("以下是当前模块的实时数据摘要");
  });
});

describe("toPromptMessage and merging", () => {
  const reply = (producedByProfile: string): AssistantMessage => ({
    role: "assistant",
    content: "答复",
    at: 1,
    reasoningContent: "想法",
    producedByProfile,
    model: "m",
  });

  it.each<[string, AssistantMessage, PromptMessage]>([
    [
      "a tool answer reads as data handed over",
      { role: "assistant", content: "a\nb", at: 1, localToolOutput: true, producedByProfile: "p1" },
      { role: "user", content: "【以下是你刚才要求查询的数据】\na\nb" },
    ],
    ["a reply of another profile loses its reasoning", reply("p2"), { role: "assistant", content: "答复" }],
    ["a reply of the active profile keeps it", reply("p1"), { role: "assistant", content: "答复", reasoningContent: "想法" }],
    [
      "a question keeps its images",
      { role: "user", content: "看图", at: 1, images: [image("a")] },
      { role: "user", content: "看图", images: [image("a")] },
    ],
  ])("%s", (_name, message, expected) => {
    expect(toPromptMessage(message, "p1")).toEqual(expected);
  });

  it("joins neighbouring messages of one role, never system ones", () => {
    expect(
      mergeSameRoleMessages([
        { role: "system", content: "s1" },
        { role: "system", content: "s2" },
        { role: "user", content: "q1", images: [image("a")] },
        { role: "user", content: "q2" },
        { role: "user", content: "q3", images: [image("b")] },
        { role: "assistant", content: "r1", reasoningContent: "x" },
        { role: "assistant", content: "r2" },
      ]),
    ).toEqual([
      { role: "system", content: "s1" },
      { role: "system", content: "s2" },
      { role: "user", content: "q1\n\nq2\n\nq3", images: [image("a"), image("b")] },
      { role: "assistant", content: "r1\n\nr2" },
    ]);
  });

  it("turns a stored tool answer and the next question into one user message", () => {
    const messages = buildPromptMessages(
      [
        { role: "user", content: "有哪些文件？", at: 1 },
        { role: "assistant", content: "file 1", at: 2, localToolOutput: true },
        { role: "user", content: "第一个是什么？", at: 3 },
      ],
      "junk-clean",
      summary,
      "p1",
      false,
    );
    expect(messages.map((message) => message.role)).toEqual(["system", "user"]);
    expect(messages[1].content).toBe("有哪些文件？\n\n【以下是你刚才要求查询的数据】\nfile 1\n\n第一个是什么？");
  });
});

describe("trimContextMessages and the earlier summary", () => {
  const conversation = (count: number): PromptMessage[] =>
    Array.from({ length: count }, (_, index) => ({
      role: index % 2 === 0 ? "user" : "assistant",
      content: index % 2 === 0 ? `问题 ${index + 1}\n第二行` : `已处理 ${index + 1}`,
    }));

  it("sends 16 messages untouched", () => {
    const messages = [{ role: "system" as const, content: "s" }, ...conversation(16)];
    expect(trimContextMessages(messages)).toEqual(messages);
  });

  it("summarises the oldest of 17 messages", () => {
    const trimmed = trimContextMessages([{ role: "system", content: "s" }, ...conversation(17)]);
    expect(trimmed).toHaveLength(18);
    expect(trimmed[1]).toEqual({
      role: "system",
      content: "【更早的对话摘要（原始消息已从上下文移除）】用户此前问过：问题 1。需要细节时请让用户重新说明，不要凭这段摘要编造具体数字。",
    });
    expect(trimmed[2].content).toBe("已处理 2");
  });

  it("summarises messages 5 to 44 of 60 and counts the 4 before them", () => {
    const text = summarizeEarlierMessages(conversation(60).slice(0, 44));
    expect(text.startsWith("【更早的对话摘要（另有 4 条更早的未纳入）】用户此前问过：问题 5；问题 7；")).toBe(true);
    expect(text).toContain("问题 43。期间执行过：已处理 6；");
    expect(text).toContain("已处理 44。需要细节时");
  });

  it.each<[string, PromptMessage[], string]>([
    ["empty questions and no actions", [{ role: "user", content: "\nx" }, { role: "assistant", content: "好的" }], ""],
    [
      "long first lines and actions are cut",
      [
        { role: "user", content: "长".repeat(50) },
        { role: "assistant", content: `已${"删".repeat(70)}` },
      ],
      `【更早的对话摘要（原始消息已从上下文移除）】用户此前问过：${"长".repeat(40)}。期间执行过：已${"删".repeat(59)}。需要细节时请让用户重新说明，不要凭这段摘要编造具体数字。`,
    ],
  ])("%s", (_name, older, expected) => {
    expect(summarizeEarlierMessages(older)).toBe(expected);
  });

  it("cuts a summary beyond 1200 characters", () => {
    const older = Array.from({ length: 40 }, () => ({ role: "user" as const, content: "字".repeat(40) }));
    const text = summarizeEarlierMessages(older);
    expect(text).toHaveLength(1200 + "…（摘要已截断）".length);
    expect(text.endsWith("…（摘要已截断）")).toBe(true);
  });

  it("keeps images on the newest image-bearing message only", () => {
    const messages: PromptMessage[] = conversation(18);
    messages[0] = { ...messages[0], images: [image("cut")] };
    messages[4] = { ...messages[4], images: [image("older")] };
    messages[10] = { ...messages[10], images: [image("newest")] };
    messages[12] = { ...messages[12], images: [] };
    const trimmed = trimContextMessages(messages);
    const withImages = trimmed.filter((message) => message.images !== undefined);
    expect(withImages).toEqual([{ role: "user", content: "问题 11\n第二行", images: [image("newest")] }]);
    expect(trimmed[0].content).toContain("用户此前问过：问题 1。");
  });
});
