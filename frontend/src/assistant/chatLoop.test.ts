import { afterEach, describe, expect, it, vi } from "vitest";
import type { AiChatResponse } from "../commands/types";
import { answerToolCalls, registerAssistantModule, type AssistantHooks, type PendingDeleteProposal } from "./bridge";
import { runQuestionPasses, type RecordedReply } from "./chatLoop";
import type { PromptMessage } from "./prompt";

const NUDGE = "（直接回答）";
const NO_CONCLUSION = "（没有结论）";
let removals: (() => void)[] = [];
afterEach(() => {
  for (const remove of removals) remove();
  removals = [];
});

const reply = (content: string, toolCalls: { name: string; arguments?: unknown }[] = []): AiChatResponse => ({
  content,
  model: "mock-model",
  toolCalls: toolCalls.map((call, index) => ({ callId: `c${index}`, arguments: {}, ...call })),
});

/** Runs one question against scripted replies and records what the loop did. */
async function run(hooks: AssistantHooks, script: (AiChatResponse | Error)[], offeredTools: string[]) {
  removals.push(registerAssistantModule("junk-clean", () => hooks));
  const requests: { streamId: string; messages: PromptMessage[]; tools: string[] }[] = [];
  const recorded: RecordedReply[] = [];
  const answers: string[] = [];
  const proposals: PendingDeleteProposal[] = [];
  const clearStreaming = vi.fn();
  const steps = [...script];
  const outcome = runQuestionPasses({
    messages: [
      { role: "system", content: "prompt" },
      { role: "user", content: "问题" },
    ],
    offeredTools,
    baseStreamId: "s1-abcdef",
    activeProfileId: "p1",
    stream: async (streamId, messages, tools) => {
      requests.push({ streamId, messages: [...messages], tools });
      const step = steps.shift();
      if (!step) throw new Error("no more replies");
      if (step instanceof Error) throw step;
      return step;
    },
    answerCalls: (calls, accepted) =>
      answerToolCalls("junk-clean", calls, accepted, {
        onAnswer: (text) => answers.push(text),
        onProposeDelete: (proposal) => proposals.push(proposal),
      }),
    recordReply: (recordedReply) => recorded.push(recordedReply),
    clearStreaming,
    answerFromKnowledge: NUDGE,
    noConclusion: NO_CONCLUSION,
    logRetry: () => undefined,
  });
  return { outcome, requests, recorded, answers, proposals, clearStreaming };
}

const readable: AssistantHooks = {
  summary: () => "有数据",
  targets: () => [{ id: "Temp", label: "临时文件" }],
  readItems: (target) => ({ lines: [`${target || "all"} 1`], total: 1 }),
  onSelect: vi.fn(),
  onDelete: async () => ({ deletedCount: 1, failures: [] }),
};
const twoReads = [
  { name: "read_items", arguments: { target_id: "Temp" } },
  { name: "read_items", arguments: {} },
];

describe("runQuestionPasses", () => {
  it("records a plain reply on the first pass with its model and profile", async () => {
    const { outcome, requests, recorded } = await run(readable, [reply("答复")], ["read_items"]);
    await outcome;
    expect(requests.map((request) => [request.streamId, request.tools])).toEqual([["s1-abcdef-r0-1", ["read_items"]]]);
    expect(recorded).toEqual([{ content: "答复", model: "mock-model", producedByProfile: "p1" }]);
  });

  it("nudges after repeated answers and ends without a conclusion", async () => {
    const { outcome, requests, recorded, answers, clearStreaming } = await run(
      readable,
      [reply("看看", twoReads), reply("再看", twoReads), reply("", twoReads)],
      ["read_items", "read_item_detail"],
    );
    await outcome;
    expect(requests.map((request) => [request.streamId, request.tools.length])).toEqual([
      ["s1-abcdef-r0-2", 2],
      ["s1-abcdef-r1-0", 0],
      ["s1-abcdef-r2-0", 0],
    ]);
    // Pass 1 carries the answers of pass 0; its repeat adds the nudge, and pass 2 adds it again.
    expect(requests[1].messages.at(-1)).toEqual({
      role: "assistant",
      content: "Temp 1\n\n（以上是全部 1 条）\n\nall 1\n\n（以上是全部 1 条）",
    });
    expect(requests[2].messages.slice(-2)).toEqual([
      { role: "user", content: NUDGE },
      { role: "user", content: NUDGE },
    ]);
    expect(answers).toHaveLength(6);
    expect(clearStreaming).toHaveBeenCalledTimes(1);
    expect(recorded).toEqual([{ content: NO_CONCLUSION }]);
  });

  it("keeps the text a model writes beside its calls on the last pass", async () => {
    const { outcome, recorded } = await run(
      readable,
      [reply("", twoReads), reply("", [{ name: "read_items", arguments: { offset: 1 } }]), reply("结论", twoReads)],
      ["read_items"],
    );
    await outcome;
    expect(recorded).toEqual([{ content: "结论", model: "mock-model", producedByProfile: "p1" }]);
  });

  it("nudges when no call was answered", async () => {
    const { outcome, requests } = await run(readable, [reply("", [{ name: "select_items" }]), reply("好")], []);
    await outcome;
    expect(requests[1].messages.at(-1)).toEqual({ role: "user", content: NUDGE });
  });

  it.each([
    ["a tick", "select_items", 1, 0],
    ["a deletion proposal", "propose_delete", 0, 1],
  ])("ends right after %s", async (_name, tool, answerCount, proposalCount) => {
    const { outcome, requests, recorded, answers, proposals } = await run(
      readable,
      [reply("", [{ name: tool, arguments: { ids: ["Temp"] } }])],
      ["select_items", "propose_delete"],
    );
    await outcome;
    expect(requests).toHaveLength(1);
    expect(recorded).toEqual([]);
    expect(answers).toHaveLength(answerCount);
    expect(proposals).toHaveLength(proposalCount);
  });

  it("repeats a pass without tools once when the provider wants its reasoning back", async () => {
    const { outcome, requests, recorded } = await run(
      readable,
      [new Error("请求失败（400）：missing Reasoning_Content field"), reply("好")],
      ["read_items"],
    );
    await outcome;
    expect(requests.map((request) => [request.streamId, request.tools])).toEqual([
      ["s1-abcdef-r0-1", ["read_items"]],
      ["s1-abcdef-r0-0", []],
    ]);
    expect(recorded).toHaveLength(1);
  });

  it.each([
    ["another failure", [new Error("网络请求失败: x")], ["read_items"], 1],
    ["a reasoning failure without tools", [new Error("reasoning_content")], [], 1],
    ["a second reasoning failure", [new Error("reasoning_content"), new Error("reasoning_content again")], ["read_items"], 2],
  ])("ends the question on %s", async (_name, script, tools, requestCount) => {
    const { outcome, requests } = await run(readable, script, tools);
    await expect(outcome).rejects.toThrow();
    expect(requests).toHaveLength(requestCount);
  });
});
