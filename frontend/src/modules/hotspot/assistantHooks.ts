// What the hotspot view tells the assistant: read-only hooks over the last
// result. Plain functions, so the view only wires them up.

import { formatSize } from "../../utils/format";
import type { AssistantHooks, AssistantReadPage } from "../../assistant/bridge";
import { formatLastModified, type HotspotNode, type HotspotResult } from "./model";


export function hotspotSummary(result: HotspotResult | null): string | null {
  if (!result) return null;
  return (
    `已递归扫描 ${result.total_folders_scanned} 个目录，累计 ${formatSize(result.scanned_total_size)}。` +
    (result.is_full_scan ? "这是全盘扫描结果。" : "当前是限量扫描，只覆盖了部分目录。")
  );
}

/** The node whose path is the longest prefix of `id` anywhere in the tree. */
export function findNode(entries: HotspotNode[], id: string): HotspotNode | null {
  let best: HotspotNode | null = null;
  const visit = (nodes: HotspotNode[]) => {
    for (const node of nodes) {
      if (id.startsWith(node.path) && (!best || node.path.length > best.path.length)) best = node;
      visit(node.children);
    }
  };
  visit(entries);
  return best;
}

export function hotspotReadItems(
  result: HotspotResult | null,
  targetId: string,
  offset: number,
  limit: number,
): AssistantReadPage | null {
  const id = targetId.trim();
  const entries = result?.entries ?? [];
  const list = id === "" ? entries : (findNode(entries, id)?.children ?? []);
  if (list.length === 0) {
    if (id === "") return null;
    return {
      total: 0,
      lines: [
        `（「${id}」下没有可继续下钻的子目录）`,
        "后端只对超大目录做智能下钻；要看这个目录里具体是哪些文件，需要在界面上点开它。",
      ],
    };
  }
  return {
    total: list.length,
    lines: list
      .slice(offset, offset + limit)
      .map((node) => `${node.path}  ${formatSize(node.total_size)}  （${node.file_count} 个文件）`),
  };
}

export function hotspotReadItemDetail(result: HotspotResult | null, itemId: string): string | null {
  const id = itemId.trim();
  if (!result || id === "") return null;
  const node = findNode(result.entries, id);
  if (!node) return null;
  const traits = [
    node.is_cache ? "缓存目录" : null,
    node.is_program ? "程序目录" : null,
    node.is_protected ? "系统保护目录" : null,
  ].filter((trait): trait is string => trait !== null);
  const lines = [
    `路径：${node.path}`,
    `大小：${formatSize(node.total_size)}（${node.file_count} 个文件）`,
    `最后修改：${formatLastModified(node.last_modified)}`,
    `所在位置类型：${node.parent_type}`,
    `属性：${traits.length > 0 ? traits.join("、") : "无特殊属性"}`,
    `是否可安全清理：${node.is_safe_to_clean ? "是" : "否"}`,
    "",
  ];
  if (node.children.length > 0) {
    lines.push("其中占用最大的子目录：");
    const children = [...node.children].sort((a, b) => b.total_size - a.total_size);
    for (const child of children)
      lines.push(`- ${child.path}  ${formatSize(child.total_size)}（${child.file_count} 个文件）`);
  } else {
    lines.push(
      "子目录：无（这一层已经到底了）。",
      "说明：后端只对超大目录做智能下钻；要看到这个目录里**具体是哪些文件**，需要在界面上点开它。",
    );
  }
  return lines.join("\n");
}

/** The hooks for a result; the hotspot view gives the assistant no targets, selection or deletion. */
export function hotspotAssistantHooks(result: HotspotResult | null): AssistantHooks {
  return {
    summary: () => hotspotSummary(result),
    readItems: (targetId, offset, limit) => hotspotReadItems(result, targetId, offset, limit),
    readItemDetail: (itemId) => hotspotReadItemDetail(result, itemId),
  };
}
