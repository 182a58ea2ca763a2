// The back end answers in fixed Simplified Chinese sentences. The "backend" namespace holds the
// ones the interface knows: the zh text is the sentence itself, with {{name}} where the back end
// puts a value, and the other languages say the same. A sentence is matched against the zh table
// and shown in the current language with its values carried over; anything else stays unchanged.

import type { TFunction } from "i18next";
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import i18n from "./index";
import { resources, type Tree } from "./resources";

interface Template {
  key: string;
  names: string[];
  pattern: RegExp;
  /** Characters outside the placeholders: the longer, the more specific. */
  literal: number;
}

// Values that are always short keep a template from swallowing a longer sentence.
const valuePatterns: Record<string, string> = {
  letter: "([A-Za-z])",
  count: "(\\d+)",
  percent: "(\\d+)",
  significant: "(\\d+)",
  fast: "(\\d+)",
  code: "(\\d+)",
  // What a provider said about a failed request, appended to the sentence; it may be empty.
  providerMessage: "(.*?)",
  // The start of a reply that held no text.
  detail: "(.*?)",
  // A backup's folder, named before the bracket that says why it was left: a path below the
  // backup root, which holds no colon, so it never swallows the sentence that lists it.
  backup: "([^（）；:]+)",
};

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// The folder a sentence is about ("数据目录"), one of the table's own words: a sentence that begins
// with it must not swallow another sentence that ends in it.
const subjects = ["dataFolder", "refusedFolder", "leftFolder", "newFolder"].map((key) => (resources.zh.backend.dataDir as Tree)[key] as string);
valuePatterns.subject = `(${subjects.map(escapeRegExp).join("|")})`;

// The provider's own words are not ours: they go on a line of their own, labelled as theirs.
function providerLine(message: string, t: TFunction): string {
  return message ? `\n${t("providerMessage", { ns: "ai", message })}` : "";
}

function flatten(tree: Tree, prefix = ""): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string" ? [[`${prefix}${key}`, value] as [string, string]]
      : Array.isArray(value) ? [] : flatten(value, `${prefix}${key}.`),
  );
}

const osErrorWithCode = "osError.withCode";
const osErrorUnknown = "osError.unknown";

const exact = new Map<string, string>();
const templates: Template[] = [];
for (const [key, text] of flatten(resources.zh.backend)) {
  const names = [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]);
  if (names.length === 0) {
    exact.set(text, key);
    continue;
  }
  const literals = text.split(/\{\{\w+\}\}/);
  const source = literals
    .map((literal, index) => (index === 0 ? "" : valuePatterns[names[index - 1]] ?? "(.+?)") + escapeRegExp(literal))
    .join("");
  templates.push({ key, names, pattern: new RegExp(`^${source}$`, "s"), literal: literals.join("").length });
}
// A system error's description with its code ends many sentences: the sentence is matched first.
const lastIfSystemError = (template: Template) => (template.key === osErrorWithCode ? 1 : 0);
templates.sort((a, b) => lastIfSystemError(a) - lastIfSystemError(b) || b.literal - a.literal);

/** Values the caller knows better than the sentence's text of them, by placeholder name. */
export type BackendValues = Record<string, string>;

// Values that are sentences of their own ("C 盘", a change level, a refusal's reason) are translated
// too, as deep as the back end nests them: a driver restore's answer names the backups it left,
// each with why, which may name a file of it.
const deepest = 4;

function lookUp(text: string, t: TFunction, depth: number, given: BackendValues = {}): string | null {
  const key = exact.get(text);
  if (key !== undefined) return t(key, { ns: "backend" });
  if (depth > deepest) return null;
  for (const template of templates) {
    const match = template.pattern.exec(text);
    if (!match) continue;
    // A system error the table words says all its code would: the code is kept for one it does not.
    if (template.key === osErrorWithCode) {
      const described = exact.get(match[1]);
      if (described !== undefined && described !== osErrorUnknown) return t(described, { ns: "backend" });
    }
    const values: Record<string, string | number> = {};
    template.names.forEach((name, index) => {
      const value = match[index + 1];
      // A number lets i18next pick the plural form.
      values[name] = name === "count" ? Number(value) : (lookUpSentences(value, t, depth + 1) ?? lookUp(value, t, depth + 1) ?? value);
    });
    if (typeof values.providerMessage === "string") values.providerMessage = providerLine(values.providerMessage, t);
    Object.assign(values, given);
    return t(template.key, { ns: "backend", ...values });
  }
  return null;
}

// A value that lists sentences ("A（…）；B（…）") is translated sentence by sentence, before a
// template could take the whole list for one; it stays as it is unless every one is known.
function lookUpSentences(text: string, t: TFunction, depth: number): string | null {
  const sentences = text.split("；");
  if (sentences.length < 2) return null;
  const translated = sentences.map((sentence) => lookUp(sentence, t, depth));
  if (translated.some((sentence) => sentence === null)) return null;
  return translated.join(/^(zh|ja)/.test(languageOf(t)) ? "；" : "; ");
}

// Lists of known words ("降级, 错误") are translated word by word.
function lookUpList(text: string, t: TFunction): string | null {
  for (const separator of [", ", "、"]) {
    const words = text.split(separator);
    if (words.length < 2 || !words.every((word) => exact.has(word))) continue;
    const joiner = separator === "、" && !/^(zh|ja)/.test(i18n.language) ? ", " : separator;
    return words.map((word) => t(exact.get(word)!, { ns: "backend" })).join(joiner);
  }
  return null;
}

// The back end writes a half-width colon after Chinese words ("关联的可执行文件不存在: C:\…");
// Chinese and Japanese texts of the interface use the full-width one. Colons after Latin letters
// and digits (a drive letter, "HTTP 500:") are left alone.
const colonAfterWord = /(?<=[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}ー）」』】])[ \t]*:[ \t]*/gu;

function languageOf(t: TFunction): string {
  return (t as TFunction & { lng?: string | null }).lng || i18n.language;
}

/** The back end's colons as the language writes them: full-width after a word in zh, zh-TW and ja. */
export function withLanguageColons(text: string, language: string): string {
  return /^(zh|ja)/.test(language) ? text.replace(colonAfterWord, "：") : text;
}

/**
 * The back end's sentence in the current language, or unchanged when the table does not know it.
 * `given` replaces values of a known sentence, such as a size the back end wrote in its own form
 * where the interface shows the same size in the shared one.
 */
export function translateBackendText(text: string, t: TFunction = i18n.t, given?: BackendValues): string {
  if (!text) return text;
  return withLanguageColons(lookUp(text, t, 0, given) ?? lookUpList(text, t) ?? text, languageOf(t));
}

/** `translateBackendText` bound to the current language; views re-render when it changes. */
export function useBackendText(): (text: string) => string {
  const { t } = useTranslation("backend");
  return useCallback((text: string) => translateBackendText(text, t), [t]);
}
