// @vitest-environment jsdom
import { Converter } from "opencc-js";
import { beforeEach, describe, expect, it } from "vitest";
import i18n, { getInitialLanguage } from "./index";
import { languages, namespaces, resources, type Tree } from "./resources";

function keyPaths(tree: Tree, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string"
      ? [`${prefix}${key}`]
      : Array.isArray(value)
        ? value.map((_, index) => `${prefix}${key}.${index}`)
        : keyPaths(value, `${prefix}${key}.`),
  );
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort();
}

function lookup(tree: Tree, path: string): string {
  return path.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], tree) as string;
}

// i18next's plural forms: "files_one" and "files_other" stand for the zh key "files" (which en
// keeps as well, for counts passed as formatted text).
const pluralSuffix = /_(zero|one|two|few|many|other)$/;

describe("translations", () => {
  it.each(namespaces)("every language has the keys and placeholders of zh in %s", (namespace) => {
    const reference = resources.zh[namespace];
    const referenceKeys = keyPaths(reference).sort();
    for (const language of languages) {
      const tree = resources[language][namespace];
      const paths = keyPaths(tree);
      const baseKeys = [...new Set(paths.map((path) => path.replace(pluralSuffix, "")))].sort();
      expect(baseKeys, `${language}/${namespace}`).toEqual(referenceKeys);
      for (const path of paths) {
        const text = lookup(tree, path);
        const base = path.replace(pluralSuffix, "");
        expect(text.trim(), `${language}/${namespace}:${path} is empty`).not.toBe("");
        // The singular may name its one thing without the number ("Delete the selected folder?").
        const expected = placeholders(lookup(reference, base)).filter((name) => !path.endsWith("_one") || name !== "count");
        expect(placeholders(text).filter((name) => !path.endsWith("_one") || name !== "count"), `${language}/${namespace}:${path}`).toEqual(expected);
        if (base !== path) {
          expect(paths, `${language}/${namespace}:${path} needs its other form`).toContain(`${base}_other`);
          expect(paths, `${language}/${namespace}:${path} needs the plain key`).toContain(base);
        }
      }
    }
  });
});

describe("plural forms", () => {
  it.each([
    ["en", 1, "1 file"],
    ["en", 2, "2 files"],
    ["en", 0, "0 files"],
    ["zh", 1, "1 个文件"],
    ["ja", 1, "1 個のファイル"],
  ])("%s counts %d as %s", (language, count, text) => {
    expect(i18n.getFixedT(language, "common")("fileCount", { count })).toBe(text);
  });

  it("keeps a count already formatted as text in the page's language", () => {
    // i18next picks no plural form for a string: the plain key must be there too.
    expect(i18n.getFixedT("en", "common")("fileCount", { count: "1,234" })).toBe("1,234 files");
  });
});

describe("zh-TW", () => {
  // The product name is written the same in every language.
  const productName = "柯岚舟";
  const simplifiedToTaiwan = Converter({ from: "cn", to: "tw" });

  it("holds no character the Simplified-to-Taiwan conversion would change", () => {
    const untouched = namespaces.flatMap((namespace) => {
      const tree = resources["zh-TW"][namespace];
      return keyPaths(tree)
        .map((path) => [`${namespace}:${path}`, lookup(tree, path).split(productName).join("")] as const)
        .filter(([, text]) => simplifiedToTaiwan(text) !== text)
        .map(([key, text]) => `${key}: ${text} -> ${simplifiedToTaiwan(text)}`);
    });
    expect(untouched).toEqual([]);
  });
});

describe("getInitialLanguage", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, "zh"],
    ['{"language":"fr"}', "zh"],
    ['{"language":"zh-TW"}', "zh-TW"],
    ['{"language":"en"}', "en"],
    ['{"language":"ja"}', "ja"],
    ["{broken", "zh"],
    ["null", "zh"],
  ])("stored settings %j start in %s", (stored, language) => {
    if (stored !== null) localStorage.setItem("kelvoria-settings", stored);
    expect(getInitialLanguage()).toBe(language);
  });
});
