// @vitest-environment jsdom
import { Converter } from "opencc-js";
import { beforeEach, describe, expect, it } from "vitest";
import { getInitialLanguage } from "./index";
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

describe("translations", () => {
  it.each(namespaces)("every language has the keys and placeholders of zh in %s", (namespace) => {
    const reference = resources.zh[namespace];
    const referenceKeys = keyPaths(reference).sort();
    for (const language of languages) {
      const tree = resources[language][namespace];
      expect(keyPaths(tree).sort(), `${language}/${namespace}`).toEqual(referenceKeys);
      for (const path of referenceKeys) {
        const text = lookup(tree, path);
        expect(text.trim(), `${language}/${namespace}:${path} is empty`).not.toBe("");
        expect(placeholders(text), `${language}/${namespace}:${path}`).toEqual(placeholders(lookup(reference, path)));
      }
    }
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
