import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { resources, type Tree } from "./resources";

// The back end's sources whose sentences reach the page where the data folder, its leftover
// whitelist, the leftover scan and deletions, the drivers' scan, deletion and restore, the
// registry and context-menu entries, the AI models' scan and deletion, and the relaunch as
// administrator are shown, with the system's error descriptions that they embed. A sentence
// added to one of them without a translation fails here.
const sources = [
  "src/data_dir/data_dir.cpp",
  "src/data_dir/storage_report.cpp",
  "src/cleaner/chosen_folder.cpp",
  "src/scanner/leftovers/leftovers_whitelist.cpp",
  "src/scanner/leftovers/leftovers.cpp",
  "src/scanner/leftovers/leftovers_rules.cpp",
  "src/commands/leftovers.cpp",
  "src/commands/delete.cpp",
  "src/cleaner/delete_engine.cpp",
  "src/cleaner/permanent_delete.cpp",
  "src/cleaner/guarded_delete.cpp",
  "src/commands/driver.cpp",
  "src/driver_cleanup/enumeration.cpp",
  "src/driver_cleanup/device_matching.cpp",
  "src/driver_cleanup/deletion.cpp",
  "src/driver_cleanup/backup.cpp",
  "src/driver_cleanup/restore.cpp",
  "src/driver_cleanup/backup_record.cpp",
  "src/driver_cleanup/pnputil.cpp",
  "src/scanner/registry/context_menu.cpp",
  "src/scanner/registry/registry_backup.cpp",
  "src/scanner/registry/registry.cpp",
  "src/commands/registry.cpp",
  "src/ai_models/delete_model.cpp",
  "src/commands/ai_models.cpp",
  "src/commands/system.cpp",
  "src/support/os_error.cpp",
  "src/platform/record_key.cpp",
];

const han = /\p{Script=Han}/u;

/** The C++ string literals of a text (adjacent ones joined), with where each starts; comments skipped. */
export function stringLiterals(code: string): { text: string; at: number }[] {
  const found: { text: string; at: number }[] = [];
  let joinable = false;
  let index = 0;
  while (index < code.length) {
    const char = code[index];
    if (code.startsWith("//", index)) {
      index = code.indexOf("\n", index) >>> 0 || code.length;
      continue;
    }
    if (code.startsWith("/*", index)) {
      index = code.indexOf("*/", index) + 2;
      continue;
    }
    if (char === "'") {
      index = code[index + 1] === "\\" ? code.indexOf("'", index + 3) + 1 : index + 3;
      joinable = false;
      continue;
    }
    if (char === '"') {
      let text = "";
      let end = index + 1;
      while (code[end] !== '"') {
        if (code[end] === "\\") {
          const escaped = code[end + 1];
          text += escaped === "n" ? "\n" : escaped === "t" ? "\t" : escaped;
          end += 2;
        } else {
          text += code[end];
          end += 1;
        }
      }
      if (joinable) found[found.length - 1].text += text;
      else found.push({ text, at: index });
      joinable = true;
      index = end + 1;
      continue;
    }
    if (!/\s/.test(char)) joinable = false;
    index += 1;
  }
  return found;
}

// A log record is for the developer, not the page.
function inLogRecord(code: string, at: number): boolean {
  const start = Math.max(code.lastIndexOf(";", at), code.lastIndexOf("{", at), code.lastIndexOf("}", at));
  return /\bLOG_[A-Z]+\s*\(/.test(code.slice(start + 1, at));
}

// Texts the page never shows: words looked for in a tool's output, and sentences built apart
// from the log record they end in (how a registry export differs from the key, which the deletion
// logs and answers only with "注册表导出缺少待删键的完整内容").
const notShown: Record<string, string[]> = {
  "src/driver_cleanup/deletion.cpp": ["重启"],
  "src/driver_cleanup/enumeration.cpp": [
    // pnputil's column names in a Chinese system's listing, read, never written.
    "发布名称", "发布的名称", "原始名称", "提供商名称", "提供程序名称", "类名", "驱动版本", "驱动程序版本",
    "签名名称", "签名者名称", "驱动包id", "驱动程序包id", "系列id", "驱动系列id", "驱动文件", "驱动程序文件",
    // Logged where the report's folder cannot be removed, as is the next.
    "删除临时驱动检测文件失败",
  ],
  "src/driver_cleanup/device_matching.cpp": ["删除临时设备匹配文件失败"],
  // The system information's name for a processor the environment does not name; no page shows it.
  "src/commands/system.cpp": ["未知处理器"],
  "src/scanner/registry/registry_backup.cpp": [
    "导出了其他键 {}",
    "键 {} 不止一节或被标为删除",
    "缺少键 {}",
    '键 {} 缺少值 "{}"',
    '键 {} 的值 "{}" 与注册表不同',
    "键 {} 有注册表中没有的值",
    "导出了注册表中没有的键 {}",
    "未知的注册表根",
    "无法读取注册表中的键: {}",
  ],
};

/** The Han-script literals of a source outside log records, each with its values as "{}" whatever their format. */
function literalsOf(file: string): string[] {
  const code = readFileSync(new URL(`../../../${file}`, import.meta.url), "utf8");
  return stringLiterals(code)
    .filter(({ text, at }) => han.test(text) && !inLogRecord(code, at))
    .map(({ text }) => text.replace(/\{:[^{}]*\}/g, "{}"));
}

/** The back end's sentences in a source that the page may show. */
function sentencesOf(file: string): string[] {
  const hidden = notShown[file] ?? [];
  return literalsOf(file).filter((text) => !hidden.includes(text));
}

function zhTable(tree: Tree): string[] {
  return Object.values(tree).flatMap((value) =>
    typeof value === "string" ? [value.replace(/\{\{\w+\}\}/g, "{}")] : Array.isArray(value) ? [] : zhTable(value),
  );
}

describe("the back end's sentences", () => {
  it("reads C++ literals as the compiler joins them, and no comment", () => {
    const code = 'x = f("甲 {}: {}" /* "注" */\n  "乙\\"\\\\", \'"\', "丙"); // "丁"\n';
    expect(stringLiterals(code).map(({ text }) => text)).toEqual(['甲 {}: {}乙"\\', "丙"]);
  });

  it.each(sources)("of %s are all in the table the page translates them with", (file) => {
    const known = new Set(zhTable(resources.zh.backend));
    const sentences = sentencesOf(file);
    expect(sentences.length).toBeGreaterThan(0);
    expect(sentences.filter((sentence) => !known.has(sentence))).toEqual([]);
  });

  it.each(Object.entries(notShown))("that %s keeps from the page are still its own", (file, hidden) => {
    expect(sources).toContain(file);
    const literals = literalsOf(file);
    expect(hidden.filter((text) => !literals.includes(text))).toEqual([]);
  });
});
