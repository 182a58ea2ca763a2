import type { TFunction } from "i18next";

// A question sent with images is stored, and given to the model in later turns, with a fixed
// Chinese mark of their number after its text; the bubble shows that mark in the page's language.
const STORED_MARK = /\[已附加 (\d+) 张图片\]$/;

/** The mark appended to a question's stored text when it carries `count` images. */
export function storedImagesMark(count: number): string {
  return `[已附加 ${count} 张图片]`;
}

/** A user message's text as the bubble shows it: a trailing stored mark in the page's language. */
export function shownQuestion(content: string, t: TFunction): string {
  return content.replace(STORED_MARK, (_, count: string) => t("ai:attachedImages", { count: Number(count) }));
}
