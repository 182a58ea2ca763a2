// What the model is sent with each question: the system prompt, the module's
// conversation as prompt messages, and the cut that keeps each request small.
// The prompt is fixed Chinese whatever the interface language: its third rule
// tells the model to answer in the user's language.

export interface AssistantImage {
  mediaType: string;
  /** The bytes in standard base64. */
  dataBase64: string;
}

/** One message of a module's conversation as the panel keeps it. */
export interface AssistantMessage {
  role: "user" | "assistant" | "system";
  content: string;
  images?: AssistantImage[];
  /** Milliseconds since 1970 when the message was added. */
  at: number;
  reasoningContent?: string;
  /** A tool answer made by the interface, not by the model. */
  localToolOutput?: boolean;
  /** The provider profile whose model wrote the reply. */
  producedByProfile?: string;
  /** The model that wrote the reply; shown, never stored. */
  model?: string;
  /** Names of the stored attachment files behind `images`. */
  attachmentNames?: string[];
}

/** A message as the chat command takes it. */
export interface PromptMessage {
  role: "user" | "assistant" | "system";
  content: string;
  images?: AssistantImage[];
  reasoningContent?: string;
}

export const assistantModuleDescriptions: Readonly<Record<string, { name: string; role: string }>> = {
  "junk-clean": { name: "垃圾清理", role: "扫描系统与各类应用的临时文件、缓存，由用户勾选后删除。" },
  "big-files": { name: "大文件清理", role: "按大小找出占空间的大文件，供用户判断后删除。" },
  "social-clean": { name: "社交软件清理", role: "定位微信、QQ 等聊天软件产生的缓存。" },
  "ai-tool-cleanup": { name: "AI 工具清理", role: "统计 AI 客户端和编程助手留下的缓存目录。" },
  "system-slim": { name: "系统瘦身", role: "处理系统组件、休眠文件、还原点等系统级占用。" },
  "driver-cleanup": { name: "旧驱动清理", role: "识别被更高版本替代的旧驱动包，删除前会自动备份。" },
  leftovers: { name: "残留清理", role: "查找软件卸载后遗留的目录与文件。" },
  registry: { name: "注册表清理", role: "检查孤立键值与无效引用。" },
  "context-menu": { name: "右键菜单管理", role: "管理资源管理器右键菜单项。" },
  hotspot: { name: "大目录分析", role: "递归分析目录占用，定位空间被谁吃掉。" },
  "disk-growth": { name: "磁盘变化分析", role: "对比两次快照，找出空间增减的来源。" },
  "ai-models": { name: "AI 模型空间", role: "统计本地大模型文件占用。" },
  "shell-icons": { name: "外壳入口管理", role: "管理系统「此电脑」等位置的第三方入口。" },
};

export function moduleDescription(moduleId: string): { name: string; role: string } | null {
  return Object.prototype.hasOwnProperty.call(assistantModuleDescriptions, moduleId)
    ? assistantModuleDescriptions[moduleId]
    : null;
}

const opening = [
  "你是柯岚舟内置的助手，帮助用户理解自己在软件里看到的数据、判断哪些内容可以清理。",
  "",
];

// The row's item lies outside what the tools can read: answer from knowledge.
const skipLookupLines = [
  "",
  "⚠️ 这一次提问的对象，**用户已经在界面上看到了**（他点的是那一行上的按钮），",
  "而且它**不在你能读取的范围内**。所以：**不要调用任何工具去查**，直接用你自己的知识回答 ——",
  "讲清它通常是什么、有什么用、能不能删，并说明哪部分是推断。",
  "说一句\"没有读到内容\"就停下，是最差的回答。",
];

const summaryIntro = [
  "",
  "以下是当前模块的实时数据摘要，就是用户此刻在界面上看到的内容，回答时以此为准：",
];

const summaryOutro = [
  "",
  "注意：你拿到的是摘要，没有文件级明细。需要具体到某个文件或目录时，",
  "**用第 4 条里的只读工具去查**，不要凭空编造文件名或路径。",
];

const noDataLines = [
  "",
  "当前没有取到该模块的数据（用户可能还没有扫描）。不要凭猜测描述里面的内容，直接说明\"还没有扫描数据\"。",
];

const rules = [
  "",
  "行为约束：",
  "1. **用你自己的知识回答**。用户问\"这个文件/驱动/项目是什么、有什么用、能不能删\"时，",
  "   这正是期望你做的 —— 你了解 Windows 系统与常见软件，请直接讲清楚。",
  "   （不要因为\"摘要里没写它的用途\"就拒答，那样助手就没有价值了。）",
  "2. 但**具体数字、路径、文件名**不能靠猜：摘要里没有的，先用只读工具去查（见第 4 条），",
  "   查不到再如实说\"看不到\"。编造细节比不回答更糟。",
  "3. 回答简洁，优先给结论，其次给理由；用用户正在使用的语言回答。",
  "",
  "—— 最后一条最重要，工具分两类，规则不同 ——",
  "4. **只读工具随便用，会改数据的工具只在被明确要求时用。**",
  "",
  "   【只读工具】read_items / read_item_detail：",
  "   用户问\"这是什么东西\"\"里面有什么\"\"具体是哪些文件\"时，**直接调用它们去看**。",
  "   它们不改任何东西，任何时候都可以用，也不受下面任何限制。",
  "   ⚠️ 不要回答\"我看不到明细\"\"系统没给我查询接口\" —— 你能看，去调用就行了。",
  "   摘要里没有的细节，正是要靠这两个工具补上的。",
  "   ⚠️ 用户问的是界面上**某一个具体条目**（某条路径、某个文件名）时：**先读再答**。",
  "   只凭文件名推测、或者说\"明细没读到、不过文件名已经说明……\"，都是猜 ——",
  "   那是这个助手最没价值的回答，还不如直接说你查不到。",
  "   ⚠️⚠️ 但**读不到不等于不回答**：如果读取结果说\"没有读到内容\"、\"还没有扫描数据\"、\"这一层已经到底\"，",
  "   或者你已经要了两三次还是同一份数据 —— **就停下，直接回答**：",
  "   用你自己的知识讲清这个东西通常是什么、有什么用、能不能删，并明确说明哪部分是推断、哪些数据这次没读到。",
  "   **不要一直要数据，也不要只回一句\"没读到\"** —— 用户要的是答案，不是你的工作汇报。",
  "",
  "   【会改数据的工具】勾选、删除：",
  "   只有用户明确要求时才调用（\"帮我删掉 X\"\"把这些删了\"\"勾上 X\"）。",
  "   用户问\"这是什么 / 有什么用 / 能不能删\"，是在**了解情况**，不是在要你动手 ——",
  "   「能不能删」问的是你的判断，不是命令。",
  "   看不清意图就先问一句\"你是想了解，还是想让我勾上它们？\"，不要猜。",
  "   **当前模块能不能清理，与用户现在想做什么，是两件事。**",
  "   ⚠️ **只承诺你这一轮真正拿到的能力**：如果你没拿到勾选/删除工具（有些模块只支持查看），",
  "   就直说\"这个模块里我不能替你勾选或删除，你可以自己勾选后点删除\" ——",
  "   不要写成\"你说一声我就去删\"这种你做不到的承诺（用户当真照做，只会白跑一轮）。",
  "",
  "   照着这几个例子判断（**「不调工具」只针对会改数据的工具，只读工具照常调**）：",
  "   - \"这个文件夹里是什么？\" → 先用你自己的知识讲用途；要\"里面具体有哪些文件\"就调 read_items",
  "   - \"文件夹「某路径」是做什么用的？可以删除吗？\" → 同上（这正是行内「咨询 AI 助手」按钮发出的问句）",
  "   - \"回收站能删吗？删了有什么影响？\" → 直接回答（说清风险），**不要调用会改数据的工具**",
  "   - \"这一堆缓存是干嘛的？\" → 先讲用途；要看具体是哪些文件就调 read_items",
  "   - \"帮我把回收站删了\" → **拿到了** propose_delete 就调用它",
  "   - \"把可以安全删的都勾上\" → **拿到了** select_items 就调用它",
  "   （**没拿到**这两类工具时，就是上面那句\"这个模块里我不能替你勾选或删除\" —— 别有别的写法）",
];

export function buildSystemPrompt(moduleId: string, summaryText: string | null, skipLookup: boolean): string {
  const module = moduleDescription(moduleId);
  const lines = [...opening];
  lines.push(module ? `当前用户正停留在「${module.name}」模块：${module.role}` : "当前没有打开具体的功能模块。");
  if (skipLookup) lines.push(...skipLookupLines);
  const summary = (summaryText ?? "").trim();
  if (summary !== "") lines.push(...summaryIntro, summary, ...summaryOutro);
  else lines.push(...noDataLines);
  lines.push(...rules);
  return lines.join("\n");
}

export function toPromptMessage(message: AssistantMessage, activeProfileId: string): PromptMessage {
  if (message.role === "assistant" && message.localToolOutput) {
    return { role: "user", content: `【以下是你刚才要求查询的数据】\n${message.content}` };
  }
  const prompt: PromptMessage = { role: message.role, content: message.content };
  if (message.images !== undefined) prompt.images = message.images;
  // Reasoning is only handed back to the model family that wrote it.
  if (message.reasoningContent !== undefined && message.producedByProfile === activeProfileId) {
    prompt.reasoningContent = message.reasoningContent;
  }
  return prompt;
}

/** Joins neighbouring messages of one role (never system ones): providers reject such runs. */
export function mergeSameRoleMessages(messages: readonly PromptMessage[]): PromptMessage[] {
  const kept: PromptMessage[] = [];
  for (const message of messages) {
    const last = kept[kept.length - 1];
    if (last && last.role === message.role && message.role !== "system") {
      const merged: PromptMessage = { role: last.role, content: `${last.content}\n\n${message.content}` };
      if (last.images !== undefined || message.images !== undefined) {
        merged.images = [...(last.images ?? []), ...(message.images ?? [])];
      }
      kept[kept.length - 1] = merged;
    } else {
      kept.push(message);
    }
  }
  return kept;
}

export function buildPromptMessages(
  history: readonly AssistantMessage[],
  moduleId: string,
  summaryText: string | null,
  activeProfileId: string,
  skipLookup: boolean,
): PromptMessage[] {
  const system: PromptMessage = { role: "system", content: buildSystemPrompt(moduleId, summaryText, skipLookup) };
  const conversation = history
    .filter((message) => message.role !== "system")
    .map((message) => toPromptMessage(message, activeProfileId));
  return [system, ...mergeSameRoleMessages(conversation)];
}

const KEPT_MESSAGES = 16;
const SUMMARISED_MESSAGES = 40;
const SUMMARY_LIMIT = 1200;

/** A short account of the messages cut from a request, or "" when there is nothing to tell. */
export function summarizeEarlierMessages(older: readonly Pick<PromptMessage, "role" | "content">[]): string {
  const considered = older.slice(-SUMMARISED_MESSAGES);
  const beyond = older.length - considered.length;
  const questions = considered
    .filter((message) => message.role === "user")
    .map((message) => message.content.split("\n")[0].slice(0, 40))
    .filter((question) => question !== "");
  const actions = considered
    .filter((message) => message.role === "assistant" && message.content.startsWith("已"))
    .map((message) => message.content.slice(0, 60));
  const parts: string[] = [];
  if (questions.length > 0) parts.push(`用户此前问过：${questions.join("；")}`);
  if (actions.length > 0) parts.push(`期间执行过：${actions.join("；")}`);
  if (parts.length === 0) return "";
  const heading =
    beyond > 0 ? `【更早的对话摘要（另有 ${beyond} 条更早的未纳入）】` : "【更早的对话摘要（原始消息已从上下文移除）】";
  const text = `${heading}${parts.join("。")}。需要细节时请让用户重新说明，不要凭这段摘要编造具体数字。`;
  return text.length > SUMMARY_LIMIT ? `${text.slice(0, SUMMARY_LIMIT)}…（摘要已截断）` : text;
}

/** The list one request sends: the newest sixteen messages, a summary of the rest, images on the newest only. */
export function trimContextMessages(messages: readonly PromptMessage[]): PromptMessage[] {
  const system = messages.filter((message) => message.role === "system");
  const rest = messages.filter((message) => message.role !== "system");
  const cut = Math.max(0, rest.length - KEPT_MESSAGES);
  const summary = summarizeEarlierMessages(rest.slice(0, cut));
  const kept = rest.slice(cut);
  let newestWithImages = -1;
  kept.forEach((message, index) => {
    if (message.images && message.images.length > 0) newestWithImages = index;
  });
  const stripped = kept.map((message, index) => {
    if (message.images === undefined || index === newestWithImages) return message;
    const { images: _images, ...withoutImages } = message;
    return withoutImages;
  });
  return [...system, ...(summary !== "" ? [{ role: "system" as const, content: summary }] : []), ...stripped];
}
