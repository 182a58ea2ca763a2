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

describe("English counts", () => {
  // Nouns that follow a number in the English texts; a count before one of them needs a singular form.
  const nouns =
    "files|folders|subfolders|items|entries|models|sources|types|drivers|packages|caches|categories|assets|nodes|levels|images|devices|days|apps|programs|records|keys|values|results|changes|directories|versions|components|tools|backups|snapshots";
  // Values that are not counts ("{{size}} are old versions", "Drive {{drive}} snapshots").
  const notCounts = new Set(["size", "drive", "time", "name", "path", "level", "mode", "letter", "detail", "error"]);
  const numberBeforeNoun = new RegExp(`\\{\\{(\\w+)\\}\\}((?: [A-Za-z-]+){0,2}?) (?:${nouns})\\b(?!/)`, "g");
  const unitLabel = new RegExp(`^(?:[a-z-]+ ){0,2}(?:${nouns})$`);
  // Fixed bounds that are never 1.
  const fixedNumbers = new Set(["settings:features.junkDeepScan.range"]);

  function texts(language: "en") {
    return namespaces.flatMap((namespace) => {
      const tree = resources[language][namespace];
      return keyPaths(tree).map((path) => ({ key: `${namespace}:${path}`, path, text: lookup(tree, path), siblings: keyPaths(tree) }));
    });
  }

  it("names a number's noun through a plural form, never as '1 files'", () => {
    const missing = texts("en")
      .filter(({ path }) => !pluralSuffix.test(path))
      .flatMap(({ key, path, text, siblings }) => {
        const singular = siblings.includes(`${path}_one`);
        const counts = [...text.matchAll(numberBeforeNoun)].map((match) => match[1]).filter((name) => !notCounts.has(name));
        const wrong = counts.some((name) => name !== "count" || !singular) || (unitLabel.test(text) && !singular);
        return wrong && !fixedNumbers.has(key) ? [`${key}: ${text}`] : [];
      });
    expect(missing).toEqual([]);
  });

  it.each([
    ["common", "files", "1 file", "2 files"],
    ["modules", "hotspot.folders", "1 large folder", "2 large folders"],
    ["modules", "aiTools.dirCount", "1 cache folder", "2 cache folders"],
    ["modules", "aiModels.itemCount", "1 / 1 item", "1 / 2 items"],
  ])("%s:%s reads '%s' for one", (namespace, key, one, two) => {
    const t = i18n.getFixedT("en", namespace);
    const withNumber = (count: number) => {
      const text = t(key, { count, current: 1 });
      return /\d/.test(text) ? text : `${count} ${text}`;
    };
    expect(withNumber(1)).toBe(one);
    expect(withNumber(2)).toBe(two);
  });

  it("spells the noun 'cleanup' one way", () => {
    const hyphenated = namespaces.flatMap((namespace) =>
      keyPaths(resources.en[namespace]).filter((path) => /clean-up/i.test(lookup(resources.en[namespace], path))),
    );
    expect(hyphenated).toEqual([]);
  });

  it("groups the digits of a count passed as a number", () => {
    expect(i18n.getFixedT("en", "common")("fileCount", { count: 1234 })).toBe("1,234 files");
    expect(i18n.getFixedT("zh", "common")("fileCount", { count: 1234 })).toBe("1,234 个文件");
  });
});

describe("English texts", () => {
  const english = namespaces.flatMap((namespace) =>
    keyPaths(resources.en[namespace]).map((path) => ({ key: `${namespace}:${path}`, text: lookup(resources.en[namespace], path) })),
  );

  it("use no full-width punctuation and put a space after a colon", () => {
    // CJK symbols and punctuation ("、", "。", "「") and the full-width forms ("：", "，", "（").
    const fullWidth = /[\u3000-\u303f\uff00-\uffef]/u;
    const wrong = english.filter(({ text }) => fullWidth.test(text) || /:\{\{/.test(text)).map(({ key, text }) => `${key}: ${text}`);
    expect(wrong).toEqual([]);
  });

  it("call the risk levels of one scale alike", () => {
    const labels = ["lowRisk", "mediumRisk", "highRisk", "criticalRisk"].map((key) => lookup(resources.en.common, key));
    expect(labels.filter((label) => !/ risk$/.test(label))).toEqual([]);
  });
});

describe("colons", () => {
  // After a word, Chinese and Japanese write the full-width colon; a half-width one stays only
  // after Latin letters and digits (a drive letter, "HTTP 500:"). The zh back-end table holds the
  // back end's own sentences, which it must match as they are.
  const halfWidthAfterWord = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}ー）」』】][ \t]*:/u;

  it.each(["zh-TW", "ja"] as const)("are full-width after a word in %s", (language) => {
    const wrong = namespaces.flatMap((namespace) =>
      keyPaths(resources[language][namespace])
        .map((path) => [`${namespace}:${path}`, lookup(resources[language][namespace], path)] as const)
        .filter(([, text]) => halfWidthAfterWord.test(text))
        .map(([key, text]) => `${key}: ${text}`),
    );
    expect(wrong).toEqual([]);
  });

  // A value such as a path ends in a Latin letter, yet the sentence is Chinese or Japanese:
  // "刪除失敗 C:\…\updater：…". A drive letter's colon is part of its name and stays.
  const halfWidthAfterValue = /\{\{(?!letter\}\})\w+\}\}[ \t]*:/;

  it.each(["zh-TW", "ja"] as const)("are full-width after a value in %s", (language) => {
    const wrong = namespaces.flatMap((namespace) =>
      keyPaths(resources[language][namespace])
        .map((path) => [`${namespace}:${path}`, lookup(resources[language][namespace], path)] as const)
        .filter(([, text]) => halfWidthAfterValue.test(text))
        .map(([key, text]) => `${key}: ${text}`),
    );
    expect(wrong).toEqual([]);
  });
});

describe("product name", () => {
  // The interface names the product 柯岚舟 in every language. The zh back-end table holds the
  // back end's own sentences, which it must match as they are; a folder such as D:\tolvaskern is a path.
  const otherName = /(?<!\\)\b(?:tolvaskern|kelvoria)\b/i;

  it.each(languages)("is written one way in %s", (language) => {
    const named = namespaces
      .filter((namespace) => !(language === "zh" && namespace === "backend"))
      .flatMap((namespace) =>
        keyPaths(resources[language][namespace])
          .map((path) => [`${namespace}:${path}`, lookup(resources[language][namespace], path)] as const)
          .filter(([, text]) => otherName.test(text))
          .map(([key, text]) => `${key}: ${text}`),
      );
    expect(named).toEqual([]);
  });
});

describe("zh-TW", () => {
  // The product name and each language's own name are written the same in every language.
  const productName = "柯岚舟";
  const languageNames = ["zh", "zhTW", "en", "ja"].map((key) => lookup(resources.zh.settings, `language.${key}`));
  const simplifiedToTaiwan = Converter({ from: "cn", to: "tw" });

  it("names every language in its own script, in every language", () => {
    expect(languageNames).toEqual(["简体中文", "繁體中文", "English", "日本語"]);
    for (const language of languages) {
      expect(["zh", "zhTW", "en", "ja"].map((key) => lookup(resources[language].settings, `language.${key}`)), language).toEqual(languageNames);
    }
  });

  it("holds no character the Simplified-to-Taiwan conversion would change", () => {
    const kept = [productName, ...languageNames];
    const untouched = namespaces.flatMap((namespace) => {
      const tree = resources["zh-TW"][namespace];
      return keyPaths(tree)
        .map((path) => [`${namespace}:${path}`, kept.reduce((text, name) => text.split(name).join(""), lookup(tree, path))] as const)
        .filter(([, text]) => simplifiedToTaiwan(text) !== text)
        .map(([key, text]) => `${key}: ${text} -> ${simplifiedToTaiwan(text)}`);
    });
    expect(untouched).toEqual([]);
  });
});

describe("counts in brackets", () => {
  // Buttons and figures followed by a count ("Clean (17)", the views' composed labels through
  // common:withCount) write it one way per language.
  const bracketed = /(\s?)([(（])\{\{(?:count|value)\}\}([)）])/g;
  const styles = (language: (typeof languages)[number]) =>
    new Set(
      namespaces.flatMap((namespace) => {
        const tree = resources[language][namespace];
        return keyPaths(tree).flatMap((path) => [...lookup(tree, path).matchAll(bracketed)].map((m) => `${m[1]}${m[2]}n${m[3]}`));
      }),
    );

  it.each([
    ["en", " (n)"],
    ["ja", "（n）"],
    ["zh-TW", "（n）"],
  ] as const)("are written one way in %s", (language, style) => {
    expect([...styles(language)]).toEqual([style]);
  });

  it("zh-TW names a selection 選取 in every module", () => {
    const said = namespaces.flatMap((namespace) => {
      const tree = resources["zh-TW"][namespace];
      // "篩選中" is "in the filter", not a selection.
      return keyPaths(tree).filter((path) => /(?<!篩)選中/.test(lookup(tree, path))).map((path) => `${namespace}:${path}`);
    });
    expect(said).toEqual([]);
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

describe("page language", () => {
  it("follows the interface's language, so a screen reader speaks with the right voice", async () => {
    const before = i18n.language;
    for (const [language, lang] of [["en", "en"], ["ja", "ja"], ["zh-TW", "zh-TW"], ["zh", "zh-CN"]] as const) {
      await i18n.changeLanguage(language);
      expect(document.documentElement.lang).toBe(lang);
    }
    await i18n.changeLanguage(before);
  });
});
