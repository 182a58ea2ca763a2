// The contract between the module views and the assistant: each view tells,
// through hooks called at question time, what it shows and what it lets the
// assistant do; the assistant answers the model's tool calls from them.

import { useEffect, useRef } from "react";
import i18n from "../i18n";
import { formatList } from "../utils/format";

export interface AssistantTarget {
  /** The stable key the model must use; never shown as a name. */
  id: string;
  label: string;
  detail?: string;
  /** Deleting it cannot be undone (emptying the recycle bin, say). */
  irreversible?: boolean;
}

export interface AssistantReadPage {
  /** One item per line in the view's own wording; note lines may come first. */
  lines: string[];
  /** Entries in the whole list being paged, notes not counted. */
  total: number;
}

export interface AssistantDeleteFailure {
  /** Empty for a general failure. */
  name: string;
  reason: string;
}

export interface AssistantDeleteResult {
  deletedCount: number;
  freedBytes?: number;
  /** Some files are only removed at the next system restart. */
  needsReboot?: boolean;
  failures: AssistantDeleteFailure[];
}

/** What a module view gives the assistant; every member is optional. */
export interface AssistantHooks {
  summary?: () => string | null;
  targets?: () => AssistantTarget[];
  onSelect?: (ids: string[]) => void;
  /** Deletes at once: the user has already confirmed in the assistant panel. */
  onDelete?: (ids: string[]) => Promise<AssistantDeleteResult>;
  readItems?: (targetId: string, offset: number, limit: number) => AssistantReadPage | null;
  readItemDetail?: (itemId: string) => string | null;
}

/**
 * What the assistant may do in one module. The optional members are read
 * from the view's latest hooks at the moment they are asked for, so a view
 * that stops supplying a hook loses the ability at once.
 */
export interface AssistantModuleActions {
  resolveTargets: (ids: string[]) => AssistantTarget[];
  readonly selectItems?: (ids: string[]) => void;
  readonly deleteItems?: (ids: string[]) => Promise<AssistantDeleteResult>;
  readonly readItems?: (targetId: string, offset: number, limit: number) => AssistantReadPage | null;
  readonly readItemDetail?: (itemId: string) => string | null;
}

export type AssistantToolName = "read_items" | "read_item_detail" | "select_items" | "propose_delete";

export const readOnlyTools: readonly AssistantToolName[] = ["read_items", "read_item_detail"];

/** A tool call as the back end hands it on; `arguments` may be any JSON value. */
export interface AssistantToolCall {
  callId?: string;
  name: string;
  arguments?: unknown;
}

export interface PendingDeleteProposal {
  moduleId: string;
  ids: string[];
  items: AssistantTarget[];
}

/** The part of a conversation message the bridge looks at. */
export interface AssistantHistoryEntry {
  role: string;
  content: string;
}

const summaryRegistry = new Map<string, () => string | null>();
const actionRegistry = new Map<string, AssistantModuleActions>();

/** The summary text of a module's data, or null when it has none. */
export function buildModuleSummary(hooks: Pick<AssistantHooks, "summary" | "targets">): string | null {
  const summary = hooks.summary?.() ?? null;
  const targets = hooks.targets?.() ?? [];
  if (!summary && targets.length === 0) return null;
  const lines: string[] = [];
  const trimmed = (summary ?? "").trim();
  if (trimmed !== "") lines.push(trimmed);
  if (targets.length > 0) {
    lines.push("", "可操作项（要操作某一项时请使用方括号里的 id，不要用名称）：");
    for (const target of targets) {
      const parts = [`[id: ${target.id}]`, target.label];
      if (target.detail) parts.push(target.detail);
      if (target.irreversible) parts.push("（删除后不可恢复）");
      lines.push(`- ${parts.join(" · ")}`);
    }
  }
  return lines.join("\n");
}

function copyTarget(target: AssistantTarget): AssistantTarget {
  const copy: AssistantTarget = { id: target.id, label: target.label };
  if (target.detail !== undefined) copy.detail = target.detail;
  if (target.irreversible !== undefined) copy.irreversible = target.irreversible;
  return copy;
}

function actionsOver(current: () => AssistantHooks): AssistantModuleActions {
  return {
    resolveTargets: (ids) => {
      const targets = current().targets?.() ?? [];
      return ids.flatMap((id) => {
        const found = targets.find((target) => target.id === id);
        return found ? [copyTarget(found)] : [];
      });
    },
    get selectItems() {
      const onSelect = current().onSelect;
      return onSelect ? (ids: string[]) => current().onSelect?.(ids) : undefined;
    },
    get deleteItems() {
      const onDelete = current().onDelete;
      return onDelete ? (ids: string[]) => (current().onDelete ?? onDelete)(ids) : undefined;
    },
    get readItems() {
      const readItems = current().readItems;
      return readItems
        ? (targetId: string, offset: number, limit: number) => (current().readItems ?? readItems)(targetId, offset, limit)
        : undefined;
    },
    get readItemDetail() {
      const readItemDetail = current().readItemDetail;
      return readItemDetail ? (itemId: string) => (current().readItemDetail ?? readItemDetail)(itemId) : undefined;
    },
  };
}

/**
 * Registers a module under its id in both registries, calling the hooks of
 * the view's latest render; returns the removal, which leaves alone a newer
 * registration under the same id.
 */
export function registerAssistantModule(moduleId: string, current: () => AssistantHooks): () => void {
  const summary = () => buildModuleSummary(current());
  const actions = actionsOver(current);
  summaryRegistry.set(moduleId, summary);
  actionRegistry.set(moduleId, actions);
  return () => {
    if (summaryRegistry.get(moduleId) === summary) summaryRegistry.delete(moduleId);
    if (actionRegistry.get(moduleId) === actions) actionRegistry.delete(moduleId);
  };
}

/** Called by every module view on every render with its current hooks. */
export function useAssistantBridge(moduleId: string, hooks: AssistantHooks): void {
  const latest = useRef(hooks);
  latest.current = hooks;
  useEffect(() => registerAssistantModule(moduleId, () => latest.current), [moduleId]);
}

export function getModuleSummary(moduleId: string): string | null {
  if (moduleId === "") return null;
  const summary = summaryRegistry.get(moduleId);
  if (!summary) return null;
  try {
    return summary();
  } catch (error) {
    console.error("生成模块数据摘要失败:", error);
    return null;
  }
}

export function getModuleActions(moduleId: string): AssistantModuleActions | null {
  if (moduleId === "") return null;
  return actionRegistry.get(moduleId) ?? null;
}

export const deletionIntentWords = [
  "删",
  "清理",
  "清掉",
  "清空",
  "清除",
  "勾选",
  "勾上",
  "选中",
  "移除",
  "刪",
  "勾選",
  "選取",
  "削除",
  "消去",
  "選択",
  "選んで",
  "delete",
  "remove",
  "clean up",
  "clear out",
  "erase",
  "wipe",
  "uninstall",
] as const;

/** Whether the last two user texts (the new question included) ask to tick or delete something. */
export function hasDeletionIntent(history: readonly AssistantHistoryEntry[], question: string): boolean {
  const texts = [...history.filter((message) => message.role === "user").map((message) => message.content), question];
  return texts
    .slice(-2)
    .map((text) => text.toLowerCase())
    .some((text) => deletionIntentWords.some((word) => text.includes(word)));
}

/** The tools offered with one question. */
export function pickOfferedTools(
  actions: AssistantModuleActions | null,
  history: readonly AssistantHistoryEntry[],
  question: string,
  skipLookup: boolean,
): AssistantToolName[] {
  if (skipLookup || !actions) return [];
  const tools: AssistantToolName[] = [];
  if (actions.readItems) tools.push("read_items");
  if (actions.readItemDetail) tools.push("read_item_detail");
  if (hasDeletionIntent(history, question)) {
    if (actions.selectItems) tools.push("select_items");
    if (actions.deleteItems) tools.push("propose_delete");
  }
  return tools;
}

/** One page of a module list with the trailer telling the model whether more is left. */
export function formatReadPage(page: AssistantReadPage, offset: number): string {
  const count = page.lines.length;
  const trailer =
    page.total > offset + count
      ? `（以上是第 ${offset + 1} 到 ${offset + count} 条，共 ${page.total} 条，**还有更多未显示**；需要时再调用并加大 offset）`
      : `（以上是全部 ${page.total} 条）`;
  return `${page.lines.join("\n")}\n\n${trailer}`;
}

function argumentsObject(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

/** Converts like JavaScript's Number(), except that absent values and non-numbers give NaN. */
function toNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return Number.NaN;
}

/** The arguments of a `read_items` call with their defaults and bounds. */
export function readItemsArguments(args: unknown): { targetId: string; offset: number; limit: number } {
  const object = argumentsObject(args);
  const targetId = typeof object.target_id === "string" ? object.target_id : "";
  const rawOffset = Math.trunc(toNumber(object.offset));
  const offset = Number.isFinite(rawOffset) && rawOffset > 0 ? rawOffset : 0;
  let limit = toNumber(object.limit);
  if (!limit || Number.isNaN(limit)) limit = 30;
  limit = Math.min(100, Math.max(1, limit));
  return { targetId, offset, limit };
}

/** The string elements of an `ids` argument, in order. */
export function idsArgument(args: unknown): string[] {
  const ids = argumentsObject(args).ids;
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [];
}

export interface ToolAnswerEffects {
  /** Each answer as it is made, for the conversation and its stored history. */
  onAnswer?: (text: string) => void;
  /** A `propose_delete` call that resolved to known targets. */
  onProposeDelete?: (proposal: PendingDeleteProposal) => void;
}

export interface ToolAnswers {
  texts: string[];
  /** A call ticked items or raised a deletion proposal. */
  changedData: boolean;
}

/** Answers one reply's tool calls from the module's hooks, in the reply's order. */
export function answerToolCalls(
  moduleId: string,
  toolCalls: readonly AssistantToolCall[],
  acceptedNames: readonly string[],
  effects: ToolAnswerEffects = {},
): ToolAnswers {
  const actions = getModuleActions(moduleId);
  const t = (key: string, values: Record<string, unknown> = {}) =>
    i18n.t(`ai:tool.${key}`, { module: moduleId, ...values });
  const noDataAnswer = () => {
    const summary = getModuleSummary(moduleId);
    return summary !== null && summary.trim() !== "" ? t("readEmpty") : t("moduleNoData");
  };
  const texts: string[] = [];
  let changedData = false;
  const answer = (text: string) => {
    texts.push(text);
    effects.onAnswer?.(text);
  };

  for (const call of toolCalls) {
    const accepted = acceptedNames.includes(call.name) || (readOnlyTools as readonly string[]).includes(call.name);
    if (!accepted) continue;
    switch (call.name) {
      case "read_items": {
        const readItems = actions?.readItems;
        if (!actions) answer(t("moduleNotReady"));
        else if (!readItems) answer(t("readNotProvided"));
        else {
          const { targetId, offset, limit } = readItemsArguments(call.arguments);
          const page = readItems(targetId, offset, limit);
          if (!page || page.lines.length === 0) {
            answer(page && page.total > 0 && offset >= page.total ? t("readEnd", { count: page.total }) : noDataAnswer());
          } else {
            answer(formatReadPage(page, offset));
          }
        }
        break;
      }
      case "read_item_detail": {
        const readItemDetail = actions?.readItemDetail;
        if (!actions) answer(t("moduleNotReady"));
        else if (!readItemDetail) answer(t("detailNotProvided"));
        else {
          const object = argumentsObject(call.arguments);
          const detail = readItemDetail(typeof object.item_id === "string" ? object.item_id : "");
          answer(detail ? detail : noDataAnswer());
        }
        break;
      }
      case "select_items": {
        const selectItems = actions?.selectItems;
        const targets = actions ? actions.resolveTargets(idsArgument(call.arguments)) : [];
        if (!selectItems) answer(t("selectNotProvided"));
        else if (targets.length === 0) answer(t("selectNotFound"));
        else {
          selectItems(targets.map((target) => target.id));
          changedData = true;
          answer(t("selected", { count: targets.length, names: formatList(targets.map((target) => target.label)) }));
        }
        break;
      }
      case "propose_delete": {
        const targets = actions ? actions.resolveTargets(idsArgument(call.arguments)) : [];
        if (!actions?.deleteItems) answer(t("deleteNotProvided"));
        else if (targets.length === 0) answer(t("selectNotFound"));
        else {
          effects.onProposeDelete?.({ moduleId, ids: targets.map((target) => target.id), items: targets });
          changedData = true;
        }
        break;
      }
      default:
        break;
    }
  }
  return { texts, changedData };
}
