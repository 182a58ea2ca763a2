import { describe, expect, it } from "vitest";
import { aiToolsReadItemDetail, aiToolsReadItems, aiToolsSummary } from "./assistantHooks";
import { createRequestGuard, everythingSelected, groupCheckState, selectedSize, toggleAll, toggleGroup, type AiToolCacheScan } from "./model";

const result: AiToolCacheScan = {
  groups: [
    {
      toolId: "cursor", toolName: "Cursor", totalSize: 3072, fileCount: 5,
      entries: [
        { name: "GPUCache", path: "C:\\U\\AppData\\Roaming\\Cursor\\GPUCache", size: 2048, fileCount: 3 },
        { name: "logs", path: "C:\\U\\AppData\\Roaming\\Cursor\\logs", size: 1024, fileCount: 2 },
      ],
    },
    {
      toolId: "claude-code", toolName: "Claude Code", totalSize: 10, fileCount: 1,
      entries: [{ name: "GPUCache", path: "C:\\U\\.claude\\GPUCache", size: 10, fileCount: 1 }],
    },
  ],
  totalSize: 3082,
  totalFiles: 6,
};
const [cursor, claude] = result.groups;

describe("AI tool cache selection", () => {
  it("selects the rest of a partly selected group, and clears a fully selected one", () => {
    const some = new Set([cursor.entries[0].path]);
    expect(groupCheckState(cursor, some)).toBe("some");
    const all = toggleGroup(some, cursor);
    expect(groupCheckState(cursor, all)).toBe("all");
    expect(toggleGroup(all, cursor).size).toBe(0);
    expect(groupCheckState(claude, all)).toBe("none");
  });

  it("selects every entry or none, and sums the selected sizes", () => {
    const all = toggleAll(result, new Set());
    expect(all.size).toBe(3);
    expect(everythingSelected(result, all)).toBe(true);
    expect(selectedSize(result, all)).toBe(3082);
    expect(toggleAll(result, all).size).toBe(0);
    expect(everythingSelected({ groups: [], totalSize: 0, totalFiles: 0 }, new Set())).toBe(false);
  });

  it("takes only the latest request's answer", () => {
    const guard = createRequestGuard();
    const first = guard.begin();
    const second = guard.begin();
    expect(guard.isCurrent(first)).toBe(false);
    expect(guard.isCurrent(second)).toBe(true);
    guard.cancel();
    expect(guard.isCurrent(second)).toBe(false);
  });
});

describe("AI tool assistant hooks", () => {
  it("summarises the scan and its scope", () => {
    expect(aiToolsSummary(null, 0)).toBeNull();
    expect(aiToolsSummary({ groups: [], totalSize: 0, totalFiles: 0 }, 0)).toContain("当前没有发现可清理的 AI 工具缓存");
    const text = aiToolsSummary(result, 1)!;
    expect(text).toContain("扫描到 2 个工具留下的 3 个缓存目录，合计 3.01 KB（6 个文件）。占用最多的：Cursor 3.00 KB、Claude Code 10 B。当前已勾选 1 个目录。");
  });

  it("reads entries by tool, id or path prefix", () => {
    expect(aiToolsReadItems(result, "Cursor", 0, 10).total).toBe(2);
    expect(aiToolsReadItems(result, "claude-code", 0, 10).lines).toEqual([
      "C:\\U\\.claude\\GPUCache  10 B  （Claude Code · GPUCache · 1 个文件）",
    ]);
    expect(aiToolsReadItems(result, "", 1, 1)).toEqual({ total: 3, lines: [`${cursor.entries[1].path}  1.00 KB  （Cursor · logs · 2 个文件）`] });
    expect(aiToolsReadItems(result, "nothing", 0, 5).lines[0]).toContain("没有匹配「nothing」的缓存目录；本次扫描共 3 个");
    expect(aiToolsReadItems(null, "", 0, 5).lines[0]).toContain("当前还没有扫描结果");
  });

  it("details an entry by path, path tail, or a name only one entry has", () => {
    expect(aiToolsReadItemDetail(result, "GPUCache")).toBeNull();  // two entries share it
    expect(aiToolsReadItemDetail(result, "logs")).toContain("同一工具下还有 1 个可清理目录，合计 2.00 KB。");
    expect(aiToolsReadItemDetail(result, ".claude\\GPUCache")).toContain("同一工具下没有别的可清理目录。");
    expect(aiToolsReadItemDetail(result, "")).toBeNull();
  });
});
