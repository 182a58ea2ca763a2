// A module's conversation on disk: one file per local date, read backwards
// in pages; images are stored as attachment files and read back on load.

import * as commands from "../commands";
import type { AiSessionMessage, AiSessionRange } from "../commands/types";
import { localDateString } from "./dates";
import type { AssistantImage, AssistantMessage } from "./prompt";

export const HISTORY_PAGE = 40;
export const PANEL_MESSAGE_LIMIT = 200;

/** Stored records as panel messages; missing attachment files drop their images. */
export async function hydrateSessionMessages(records: readonly AiSessionMessage[]): Promise<AssistantMessage[]> {
  return Promise.all(
    records.map(async (record) => {
      const message: AssistantMessage = { role: record.role, content: record.content ?? "", at: record.at };
      if (record.reasoningContent) message.reasoningContent = record.reasoningContent;
      if (record.localToolOutput) message.localToolOutput = true;
      if (record.producedByProfile) message.producedByProfile = record.producedByProfile;
      const names = record.images ?? [];
      if (names.length > 0) {
        const urls = await Promise.all(names.map((name) => commands.readAiAttachment(name)));
        message.images = urls
          .filter((url) => url !== "")
          .map((url): AssistantImage => ({ mediaType: "image/jpeg", dataBase64: url.slice(url.indexOf(",") + 1) }));
      }
      return message;
    }),
  );
}

/**
 * The conversation once a history load ends: the loaded messages first, then
 * whatever was added while the load ran, so nothing the user sent meanwhile
 * disappears.
 */
export function mergeLoadedHistory(
  loaded: readonly AssistantMessage[],
  atLoadStart: readonly AssistantMessage[],
  current: readonly AssistantMessage[],
): AssistantMessage[] {
  const before = new Set(atLoadStart);
  return [...loaded, ...current.filter((message) => !before.has(message))];
}

/** Earlier history put before the conversation, keeping the newest messages within the panel's limit. */
export function prependEarlier(earlier: readonly AssistantMessage[], current: readonly AssistantMessage[]): AssistantMessage[] {
  return [...earlier, ...current].slice(-PANEL_MESSAGE_LIMIT);
}

/** The end date of the next earlier page: the day before the oldest dated message, else before today. */
export function earlierEndDate(messages: readonly AssistantMessage[], shift: (text: string, days: number) => string): string {
  const first = messages.find((message) => typeof message.at === "number" && Number.isFinite(message.at));
  return shift(localDateString(first ? new Date(first.at) : new Date()), -1);
}

export function logHistoryWrite(error: unknown): void {
  console.error("写入 AI 会话历史失败:", error);
}

// The store serves its commands side by side, so history calls go out one after another in the
// order they were made: a question and its replies are stored in the order they were asked and
// answered, a module's first read never holds what was sent after it was asked for, and a clear
// removes every message written before it.
let pendingCalls: Promise<unknown> = Promise.resolve();
function inOrder<T>(call: () => Promise<T>): Promise<T> {
  const next = pendingCalls.then(call);
  pendingCalls = next.catch(() => undefined);
  return next;
}

/** The newest page of the module's history up to today, read before any later write of it. */
export function loadLatestHistory(moduleId: string): Promise<AiSessionRange> {
  return inOrder(() => commands.loadAiSessionRange(moduleId, localDateString(), HISTORY_PAGE));
}

/** Removes every day of the module's history, after the writes made before. */
export function clearModuleHistory(moduleId: string): Promise<void> {
  return inOrder(async () => {
    await commands.clearAiModuleSession(moduleId);
  });
}

/** Appends one message to today's file of the module; failures are logged, the panel keeps it. */
export function appendHistory(moduleId: string, message: AiSessionMessage): Promise<void> {
  return inOrder(async () => {
    try {
      await commands.appendAiSessionMessage(moduleId, localDateString(), message);
    } catch (error) {
      logHistoryWrite(error);
    }
  });
}

/** Stores a question: its images as attachment files first, then the message naming them. */
export function persistUserMessage(moduleId: string, content: string, images: readonly AssistantImage[]): Promise<void> {
  const at = Date.now();
  return inOrder(async () => {
    try {
      const names = await Promise.all(images.map((image) => commands.saveAiAttachment(image.dataBase64, image.mediaType)));
      await commands.appendAiSessionMessage(moduleId, localDateString(), {
        role: "user",
        content,
        images: names,
        at,
        localToolOutput: false,
      });
    } catch (error) {
      logHistoryWrite(error);
    }
  });
}
