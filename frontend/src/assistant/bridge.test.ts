import { afterEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import {
  answerToolCalls,
  buildModuleSummary,
  formatReadPage,
  getModuleActions,
  getModuleSummary,
  hasDeletionIntent,
  pickOfferedTools,
  readItemsArguments,
  registerAssistantModule,
  type AssistantHooks,
  type AssistantReadPage,
  type PendingDeleteProposal,
} from "./bridge";
import { askAssistant, clearAskRequest, getAskRequest } from "./askSlot";
import { buildAskQuestion } from "./AskAiButton";

const removals: (() => void)[] = [];
function register(moduleId: string, hooks: AssistantHooks | (() => AssistantHooks)): void {
  const current = typeof hooks === "function" ? hooks : () => hooks;
  removals.push(registerAssistantModule(moduleId, current));
}

afterEach(async () => {
  while (removals.length > 0) removals.pop()?.();
  clearAskRequest();
  await i18n.changeLanguage("zh");
});

const heading = "可操作项（要操作某一项时请使用方括号里的 id，不要用名称）：";

describe("buildModuleSummary", () => {
  it.each<[string, AssistantHooks, string | null]>([
    ["no hooks", {}, null],
    ["an empty summary and no targets", { summary: () => "", targets: () => [] }, null],
    ["a null summary", { summary: () => null }, null],
    ["a summary only, trimmed", { summary: () => "  共 3 个文件。\n" }, "共 3 个文件。"],
    [
      "targets without a summary",
      { targets: () => [{ id: "Temp", label: "临时文件" }] },
      `\n${heading}\n- [id: Temp] · 临时文件`,
    ],
    [
      "a summary with detailed and irreversible targets",
      {
        summary: () => "扫描结果。",
        targets: () => [
          { id: "Temp", label: "临时文件", detail: "1.0 MB · 3 个文件" },
          { id: "RecycleBin", label: "回收站", detail: "", irreversible: true },
        ],
      },
      `扫描结果。\n\n${heading}\n- [id: Temp] · 临时文件 · 1.0 MB · 3 个文件\n- [id: RecycleBin] · 回收站 · （删除后不可恢复）`,
    ],
  ])("%s", (_name, hooks, expected) => {
    expect(buildModuleSummary(hooks)).toBe(expected);
  });
});

describe("hasDeletionIntent", () => {
  const user = (content: string) => ({ role: "user", content });
  const assistant = (content: string) => ({ role: "assistant", content });

  it.each<[string, { role: string; content: string }[], string, boolean]>([
    ["a plain question", [], "这些文件是什么？", false],
    ["the recycle bin in Chinese", [], "帮我把回收站删了", true],
    ["Traditional Chinese", [], "幫我刪掉", true],
    ["Japanese", [], "これを削除して", true],
    ["English in capitals", [], "Please DELETE the temp files", true],
    ["a two-word English phrase", [], "clean up my drive", true],
    ["the second-to-last user text", [user("把临时文件清理掉")], "为什么这么大？", true],
    ["the third-to-last user text", [user("把临时文件清理掉"), user("为什么？")], "还有呢？", false],
    ["assistant texts do not count", [assistant("可以删除")], "好的", false],
  ])("%s", (_name, history, question, expected) => {
    expect(hasDeletionIntent(history, question)).toBe(expected);
  });

  it("counts a prepared row question as deletion intent in every language", async () => {
    for (const language of ["zh", "zh-TW", "en", "ja"]) {
      await i18n.changeLanguage(language);
      for (const kind of ["file", "folder", "model"] as const) {
        expect(hasDeletionIntent([], buildAskQuestion("C:\\x", kind)), `${language} ${kind}`).toBe(true);
      }
    }
  });
});

describe("pickOfferedTools", () => {
  const everything: AssistantHooks = {
    onSelect: () => undefined,
    onDelete: async () => ({ deletedCount: 0, failures: [] }),
    readItems: () => null,
    readItemDetail: () => null,
  };

  it.each<[string, AssistantHooks | null, string, boolean, string[]]>([
    ["all four on deletion intent", everything, "帮我把回收站删了", false, ["read_items", "read_item_detail", "select_items", "propose_delete"]],
    ["read tools only without intent", everything, "这是什么？", false, ["read_items", "read_item_detail"]],
    ["none with skipLookup", everything, "帮我删了", true, []],
    ["none for an unregistered module", null, "帮我删了", false, []],
    ["no select or delete without their hooks", { readItems: () => null }, "帮我删了", false, ["read_items"]],
    ["delete without select", { onDelete: everything.onDelete }, "delete it", false, ["propose_delete"]],
  ])("%s", (_name, hooks, question, skipLookup, expected) => {
    if (hooks) register("junk-clean", hooks);
    expect(pickOfferedTools(getModuleActions("junk-clean"), [], question, skipLookup)).toEqual(expected);
  });
});

describe("readItemsArguments", () => {
  it.each<[string, unknown, { targetId: string; offset: number; limit: number }]>([
    ["absent arguments", undefined, { targetId: "", offset: 0, limit: 30 }],
    ["an array instead of an object", [1, 2], { targetId: "", offset: 0, limit: 30 }],
    ["a string instead of an object", "x", { targetId: "", offset: 0, limit: 30 }],
    ["limit 0", { limit: 0 }, { targetId: "", offset: 0, limit: 30 }],
    ["limit abc", { limit: "abc" }, { targetId: "", offset: 0, limit: 30 }],
    ["limit 500", { limit: 500 }, { targetId: "", offset: 0, limit: 100 }],
    ["a negative limit", { limit: -4 }, { targetId: "", offset: 0, limit: 1 }],
    ["a fractional limit passes unchanged", { limit: 2.5 }, { targetId: "", offset: 0, limit: 2.5 }],
    ["a numeric string limit", { limit: "40" }, { targetId: "", offset: 0, limit: 40 }],
    ["offset -5", { offset: -5 }, { targetId: "", offset: 0, limit: 30 }],
    ["offset 2.9", { offset: 2.9 }, { targetId: "", offset: 2, limit: 30 }],
    ["a numeric string offset", { offset: "12" }, { targetId: "", offset: 12, limit: 30 }],
    ["offset abc", { offset: "abc" }, { targetId: "", offset: 0, limit: 30 }],
    ["a string target id", { target_id: "Temp" }, { targetId: "Temp", offset: 0, limit: 30 }],
    ["a numeric target id", { target_id: 7 }, { targetId: "", offset: 0, limit: 30 }],
  ])("%s", (_name, args, expected) => {
    expect(readItemsArguments(args)).toEqual(expected);
  });
});

describe("formatReadPage", () => {
  const lines = (count: number, first = 1) => Array.from({ length: count }, (_, i) => `item ${first + i}`);
  it.each<[string, AssistantReadPage, number, string]>([
    [
      "a first page of a longer list",
      { lines: lines(30), total: 95 },
      0,
      "（以上是第 1 到 30 条，共 95 条，**还有更多未显示**；需要时再调用并加大 offset）",
    ],
    ["the last page", { lines: lines(5, 91), total: 95 }, 90, "（以上是全部 95 条）"],
    [
      "a note line counts in the range",
      { lines: ["（说明）", ...lines(30)], total: 95 },
      0,
      "（以上是第 1 到 31 条，共 95 条，**还有更多未显示**；需要时再调用并加大 offset）",
    ],
    ["explanation lines with total 0", { lines: ["（没有子目录）"], total: 0 }, 0, "（以上是全部 0 条）"],
  ])("%s", (_name, page, offset, trailer) => {
    expect(formatReadPage(page, offset)).toBe(`${page.lines.join("\n")}\n\n${trailer}`);
  });
});

describe("answerToolCalls", () => {
  const list = Array.from({ length: 120 }, (_, i) => `file ${i}`);
  const readItems = vi.fn((_target: string, offset: number, limit: number): AssistantReadPage | null => ({
    lines: list.slice(offset, offset + limit),
    total: list.length,
  }));
  const targets = [
    { id: "Temp", label: "临时文件", detail: "1 MB", extra: "not copied" },
    { id: "RecycleBin", label: "回收站", irreversible: true },
  ];

  it("reads pages with coerced arguments and answers the end of a list", () => {
    register("big-files", { summary: () => "有数据", readItems });
    const { texts, changedData } = answerToolCalls(
      "big-files",
      [
        { name: "read_items", arguments: { limit: 500, offset: -5 } },
        { name: "read_items", arguments: { offset: 120 } },
      ],
      [],
    );
    expect(readItems).toHaveBeenNthCalledWith(1, "", 0, 100);
    expect(texts[0]).toMatch(/（以上是第 1 到 100 条，共 120 条，\*\*还有更多未显示\*\*/);
    expect(texts[1]).toBe("已经到末尾了：这里一共只有 120 条，不需要再往后翻。");
    expect(changedData).toBe(false);
  });

  it.each<[string, AssistantHooks, string]>([
    ["a module with data", { summary: () => "有数据", readItems: () => ({ lines: [], total: 0 }) }, "没有读到内容：这一项可能已经不存在，或者与摘要对不上。"],
    ["a module without data", { readItems: () => null }, "模块「hotspot」还没有扫描数据 —— 先在这个模块里扫描一次，助手才看得到内容。"],
    ["a module whose summary throws", { summary: () => { throw new Error("boom"); }, readItems: () => null }, "模块「hotspot」还没有扫描数据 —— 先在这个模块里扫描一次，助手才看得到内容。"],
    ["a module without readItems", { summary: () => "x" }, "模块「hotspot」没有提供\"读取明细\"的能力，所以看不到文件级内容。"],
  ])("an empty read on %s", (_name, hooks, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    register("hotspot", hooks);
    expect(answerToolCalls("hotspot", [{ name: "read_items", arguments: {} }], []).texts).toEqual([expected]);
  });

  it("answers an unregistered module as not ready, and detail reads", () => {
    register("registry", { summary: () => "有数据", readItemDetail: (id) => (id === "C:\\a" ? "详情" : null) });
    expect(answerToolCalls("context-menu", [{ name: "read_item_detail", arguments: {} }], []).texts).toEqual([
      "模块「context-menu」当前没有接入 AI 助手，或者已经卸载了。切到该模块再试一次。",
    ]);
    expect(
      answerToolCalls(
        "registry",
        [
          { name: "read_item_detail", arguments: { item_id: "C:\\a" } },
          { name: "read_item_detail", arguments: { item_id: 5 } },
        ],
        [],
      ).texts,
    ).toEqual(["详情", "没有读到内容：这一项可能已经不存在，或者与摘要对不上。"]);
  });

  it("ticks the known targets, names them as the language joins a list and skips calls not offered", () => {
    const onSelect = vi.fn();
    register("junk-clean", { targets: () => targets, onSelect });
    const calls = [
      { name: "select_items", arguments: { ids: ["Temp", "Nope", 3, "RecycleBin"] } },
      { name: "propose_delete", arguments: { ids: ["Temp"] } },
      { name: "run_shell", arguments: {} },
    ];
    expect(answerToolCalls("junk-clean", calls, []).texts).toEqual([]);
    const { texts, changedData } = answerToolCalls("junk-clean", calls, ["select_items", "propose_delete"]);
    expect(onSelect).toHaveBeenCalledWith(["Temp", "RecycleBin"]);
    expect(texts).toEqual([
      "已按你的要求勾选 2 项：临时文件和回收站。确认无误后可以在界面上执行删除。",
      "模块「junk-clean」没有提供「删除」能力 —— 这个模块只能查看，删除要你在界面上自己做。",
    ]);
    expect(changedData).toBe(true);
  });

  it("answers unknown ids and ill-typed id lists with selectNotFound and ticks nothing", () => {
    const onSelect = vi.fn();
    register("junk-clean", { targets: () => targets, onSelect });
    const { texts, changedData } = answerToolCalls(
      "junk-clean",
      [
        { name: "select_items", arguments: { ids: ["Nope"] } },
        { name: "select_items", arguments: { ids: "Temp" } },
        { name: "select_items", arguments: null },
      ],
      ["select_items"],
    );
    expect(texts).toEqual(Array(3).fill("没有找到你说的这些项，数据可能已经变化，请重新扫描后再试。"));
    expect(onSelect).not.toHaveBeenCalled();
    expect(changedData).toBe(false);
  });

  it("raises a deletion proposal without an answer and still answers the other calls", () => {
    register("junk-clean", {
      summary: () => "有数据",
      targets: () => targets,
      onDelete: async () => ({ deletedCount: 1, failures: [] }),
      readItems: () => ({ lines: ["a"], total: 1 }),
    });
    const proposals: PendingDeleteProposal[] = [];
    const answers: string[] = [];
    const result = answerToolCalls(
      "junk-clean",
      [
        { name: "propose_delete", arguments: { ids: ["RecycleBin", "Nope"] } },
        { name: "read_items", arguments: { target_id: "Temp" } },
      ],
      ["propose_delete"],
      { onProposeDelete: (proposal) => proposals.push(proposal), onAnswer: (text) => answers.push(text) },
    );
    expect(proposals).toEqual([
      { moduleId: "junk-clean", ids: ["RecycleBin"], items: [{ id: "RecycleBin", label: "回收站", irreversible: true }] },
    ]);
    expect(result.texts).toEqual(["a\n\n（以上是全部 1 条）"]);
    expect(answers).toEqual(result.texts);
    expect(result.changedData).toBe(true);
  });

  it("answers in the interface language with the module id", async () => {
    await i18n.changeLanguage("en");
    expect(answerToolCalls("disk-growth", [{ name: "read_items" }], []).texts).toEqual([
      'The module "disk-growth" is not connected to the assistant right now, or has been unmounted. Open that module and try again.',
    ]);
  });
});

describe("registries", () => {
  it("keeps a newer registration when an older one under the same id is removed", () => {
    const older = registerAssistantModule("hotspot", () => ({ summary: () => "旧" }));
    const newer = registerAssistantModule("hotspot", () => ({ summary: () => "新" }));
    older();
    expect(getModuleSummary("hotspot")).toBe("新");
    expect(getModuleActions("hotspot")).not.toBeNull();
    newer();
    expect(getModuleSummary("hotspot")).toBeNull();
    expect(getModuleActions("hotspot")).toBeNull();
  });

  it("tests capabilities against the latest hooks and resolves copies in the order asked", () => {
    let hooks: AssistantHooks = { targets: () => [{ id: "a", label: "A" }, { id: "b", label: "B", detail: "d" }] };
    register("leftovers", () => hooks);
    const actions = getModuleActions("leftovers");
    expect(actions?.selectItems).toBeUndefined();
    const onSelect = vi.fn();
    hooks = { ...hooks, onSelect };
    actions?.selectItems?.(["b"]);
    expect(onSelect).toHaveBeenCalledWith(["b"]);
    expect(actions?.resolveTargets(["b", "x", "a"])).toEqual([{ id: "b", label: "B", detail: "d" }, { id: "a", label: "A" }]);
  });

  it("gives null for empty and unknown ids and logs a failing summary", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    register("", { summary: () => "x" });
    expect(getModuleSummary("")).toBeNull();
    expect(getModuleActions("")).toBeNull();
    expect(getModuleSummary("ai-models")).toBeNull();
    register("ai-models", { targets: () => { throw new Error("boom"); } });
    expect(getModuleSummary("ai-models")).toBeNull();
    expect(log).toHaveBeenCalledWith("生成模块数据摘要失败:", expect.any(Error));
  });
});

describe("the ask slot", () => {
  it("ignores blank questions and stores trimmed ones with a growing id", () => {
    askAssistant("   ");
    expect(getAskRequest()).toBeNull();
    askAssistant(" x ");
    const first = getAskRequest();
    expect(first).toMatchObject({ text: "x", skipLookup: false });
    askAssistant("y", { skipLookup: true });
    expect(getAskRequest()).toEqual({ id: (first?.id ?? 0) + 1, text: "y", skipLookup: true });
    clearAskRequest();
    expect(getAskRequest()).toBeNull();
  });

  it.each<[string, "file" | "folder" | "model", string]>([
    ["  ", "file", ""],
    [" C:\\a.log ", "file", "文件「C:\\a.log」是什么？有什么作用？可以删除吗，删除后可能有什么影响？"],
    ["D:\\cache", "folder", "文件夹「D:\\cache」是做什么用的？可以删除吗，删除后可能有什么影响？"],
    ["llama.gguf", "model", "AI 模型「llama.gguf」是什么？占用这么大正常吗？可以删除吗，删除后可能有什么影响？"],
  ])("buildAskQuestion(%j, %s)", (target, kind, expected) => {
    expect(buildAskQuestion(target, kind)).toBe(expected);
  });
});
