import { describe, expect, it } from "vitest";
import { translateBackendText, withLanguageColons } from "./backendText";
import i18n from "./index";
import { languages, resources, type Tree } from "./resources";

function entries(tree: Tree, prefix = ""): [string, string][] {
  return Object.entries(tree).flatMap(([key, value]) =>
    typeof value === "string" ? [[`${prefix}${key}`, value] as [string, string]]
      : Array.isArray(value) ? [] : entries(value, `${prefix}${key}.`),
  );
}

const sampleValues: Record<string, string> = {
  letter: "D", count: "3", percent: "42", significant: "2", fast: "1",
  size: "1.5 GB", path: "C:\\Program Files\\Old\\old.exe", files: "C:\\pagefile.sys (2.0 GB)",
  file: "C:\\Users\\u\\Desktop\\leftover_whitelist.json",
  error: "Access is denied.", level: "Minor?", drive: "Z:", description: "Not found.", code: "5", name: "OldApp",
  detail: "Invalid API key", providerMessage: "Invalid API key", host: "api.deepseek.com", subject: "数据目录",
  backup: "oem9_old", reboot: "Not scheduled.",
};
// Values that are the table's own words, shown translated.
const translatedValues = ["subject"];
const fill = (template: string, values: Record<string, string>) =>
  template.replace(/\{\{(\w+)\}\}/g, (_, name: string) => values[name]);

const namesIn = (template: string) => [...template.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]);
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

const t = (language: string) => i18n.getFixedT(language, "backend");
const cjk = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;
// The product's name is written the same in every language.
const withoutProductName = (text: string) => text.split("柯岚舟").join("");

describe("translateBackendText", () => {
  const table = entries(resources.zh.backend);

  it.each(table)("%s is recognised and carries its values into every language", (key, zhText) => {
    const sentence = fill(zhText, sampleValues);
    const values = Object.fromEntries(
      Object.entries(sampleValues).map(([name, value]) => [name, name === "count" ? Number(value) : value]),
    );
    for (const language of languages) {
      // The provider's own words come on a line of their own, labelled as theirs.
      const label = i18n.getFixedT(language, "ai")("providerMessage", { message: sampleValues.providerMessage });
      const subject = t(language)("dataDir.dataFolder");
      const expected = t(language)(key, { ...values, providerMessage: `\n${label}`, subject });
      const said = translateBackendText(sentence, t(language));
      expect(said, language).toBe(withLanguageColons(expected, language));
      // A value such as a path is followed by the language's own colon too ("刪除失敗 C:\…：…");
      // a drive letter keeps its half-width one, which is part of its name.
      if (language === "zh-TW" || language === "ja") {
        for (const name of namesIn(zhText).filter((name) => name !== "letter" && !translatedValues.includes(name))) {
          expect(said, `${language}: {{${name}}}`).not.toMatch(new RegExp(`${escapeRegExp(sampleValues[name])}[ \\t]*:`));
        }
      }
    }
    const english = translateBackendText(sentence, t("en"));
    expect(withoutProductName(english)).not.toMatch(cjk);
    for (const name of namesIn(zhText)) {
      if (translatedValues.includes(name)) continue;
      expect(english).toContain(name === "count" ? "3" : sampleValues[name]);
    }
  });

  it.each([
    ["zh", "关联的可执行文件不存在：C:\\Gone\\b.exe"],
    ["zh-TW", "關聯的執行檔不存在：C:\\Gone\\b.exe"],
    ["ja", "関連付けられた実行ファイルが存在しません：C:\\Gone\\b.exe"],
    ["en", "The associated executable does not exist: C:\\Gone\\b.exe"],
  ])("writes the colons of a sentence in %s as the rest of its texts", (language, text) => {
    expect(translateBackendText("关联的可执行文件不存在: C:\\Gone\\b.exe", t(language))).toBe(text);
  });

  it("writes full-width colons only after words, keeping drive letters, codes and line breaks", () => {
    expect(withLanguageColons("删除 C:\\x 失败: HTTP 500: busy", "zh")).toBe("删除 C:\\x 失败：HTTP 500: busy");
    expect(withLanguageColons("原因:\n- 文件被占用", "ja")).toBe("原因：\n- 文件被占用");
    expect(withLanguageColons("失败: x", "en")).toBe("失败: x");
  });

  it("leaves a sentence it does not know as it is", () => {
    for (const text of ["", "清空 C:\\x 失败: 拒绝访问", "关联的可执行文件不存在", "正常 "]) {
      expect(translateBackendText(text, t("en"))).toBe(text);
    }
  });

  it("translates values that are sentences of their own", () => {
    expect(
      translateBackendText("相比上次扫描，C 盘净增加 1.5 GB。发现 2 个显著增长目录、0 个快速增长目录。", t("en")),
    ).toBe("Since the last scan, drive C: grew by 1.5 GB net. Folders with significant growth: 2; with fast growth: 0.");
    expect(translateBackendText("轻微变化，空间减少 3.0 MB", t("ja"))).toBe("小さな変化、容量が 3.0 MB 減少");
    expect(translateBackendText("启动 pnputil 失败: 系统找不到指定的文件。 (os error 2)", t("en"))).toBe(
      "Could not start pnputil: The system cannot find the file specified.",
    );
    expect(translateBackendText("E: 该卷不是 NTFS 文件系统，无法读取主文件表", t("en"))).toBe(
      "E: The volume is not NTFS; its master file table cannot be read",
    );
  });

  it.each([
    [1, "First snapshot of drive C: taken; 1 file recorded. The next scan shows which folders grew or shrank."],
    [2, "First snapshot of drive C: taken; 2 files recorded. The next scan shows which folders grew or shrank."],
  ])("picks the English plural form for %d", (count, text) => {
    const sentence = `首次完成 C 盘 快照，已记录 ${count} 个文件。下次扫描后会展示空间新增和减少的目录。`;
    expect(translateBackendText(sentence, t("en"))).toBe(text);
  });

  it.each([
    ["a stream that answered nothing", "服务端没有返回任何内容，请确认所选模型支持流式输出。",
      "The server returned nothing. Check that the chosen model supports streamed output."],
    ["a provider's failure without a word of its own", "请求太频繁或额度不足（429）。",
      "Too many requests, or the quota is used up (429)."],
    ["a provider's error code", "请求失败（418）：错误代码：teapot", "Request failed (418).\nProvider's message: Error code: teapot"],
    ["a silent stream, in the plural", "已经 45 秒没有收到任何数据，连接已中断。可能是网络不稳定，或该服务商暂时没有响应。",
      "No data arrived for 45 seconds, so the connection was closed. The network may be unstable, or the provider is not answering for now."],
    ["a session file that cannot be read", "读取会话文件失败 C:\\ai\\sessions\\x.jsonl: 拒绝访问。 (os error 5)",
      "Could not read the conversation file C:\\ai\\sessions\\x.jsonl: Access is denied."],
  ])("translates the assistant back end's sentence for %s", (_case, sentence, english) => {
    expect(translateBackendText(sentence, t("en"))).toBe(english);
  });

  it.each([
    ["zh", "服务商暂时不可用（503），稍后重试通常就好；持续不行的话可以换一个服务商。\n服务商原话：model overloaded"],
    ["zh-TW", "服務商暫時無法使用（503），稍後重試通常就好；持續不行的話可以換一個服務商。\n服務商原話：model overloaded"],
    ["en", "The provider is unavailable for now (503). Trying again later usually works; if it keeps failing, switch to another provider.\nProvider's message: model overloaded"],
    ["ja", "プロバイダーは一時的に利用できません（503）。通常は少し後に再試行すれば解決します。続く場合は別のプロバイダーに切り替えてください。\nプロバイダーからのメッセージ：model overloaded"],
  ])("sets a provider's reason apart from the sentence in %s, labelled as the provider's", (language, text) => {
    const sentence = "服务商暂时不可用（503），稍后重试通常就好；持续不行的话可以换一个服务商。model overloaded";
    expect(translateBackendText(sentence, t(language))).toBe(text);
  });

  // The system's description says what its code would; a code without one is all there is to go on.
  it.each([
    ["zh", "数据目录 D:\\GoneData 无法访问（不存在、所在磁盘未连接或无法读取），其中的卸载残留白名单无法读取：系统找不到指定的文件。"],
    ["zh-TW", "資料目錄 D:\\GoneData 無法存取（不存在、所在磁碟未連接或無法讀取），其中的卸載殘留白名單無法讀取：系統找不到指定的檔案。"],
    ["en", "Cannot reach the data folder D:\\GoneData (it does not exist, its drive is not connected, or it cannot be read), so the leftover whitelist in it cannot be read: The system cannot find the file specified."],
    ["ja", "データフォルダー D:\\GoneData にアクセスできません（存在しない、ドライブが接続されていない、または読み取れない）。そこにあるアンインストール残留ホワイトリストを読み取れません：指定されたファイルが見つかりません。"],
  ])("says an unreachable data folder's whitelist in %s, without the system's code", (language, text) => {
    const sentence = "数据目录 D:\\GoneData 无法访问（不存在、所在磁盘未连接或无法读取），其中的卸载残留白名单无法读取: 系统找不到指定的文件。 (os error 2)";
    expect(translateBackendText(sentence, t(language))).toBe(text);
    // As a refused deletion gives it.
    expect(translateBackendText(`无法读取用户白名单，已拒绝删除 C:\\Old: ${sentence}`, t(language))).toContain(text);
  });

  it.each([
    ["en", "Backup INF files found: 3. Restored 1 driver package. These backups were not restored: oem9_old (does not match what was recorded at deletion: old.sys in the backup differs from what was recorded when the package was deleted); oem7.inf (pnputil could not add and install the package); extra\\x.inf (not a backup this program left when it deleted a driver package)"],
    ["ja", "バックアップの INF が 3 個見つかりました。1 個のドライバーパッケージを復元しました。次のバックアップは復元されませんでした：oem9_old（削除時の記録と一致しません：バックアップ内の old.sys が削除時の記録と異なります）；oem7.inf（pnputil がこのドライバーパッケージを追加・インストールできませんでした）；extra\\x.inf（このプログラムがドライバーパッケージを削除したときに残したバックアップではありません）"],
    ["zh-TW", "已發現 3 個備份 INF。已還原 1 個驅動程式套件。以下備份未還原：oem9_old（與刪除時的記錄不符：備份中的 old.sys 與刪除時記錄的不同）；oem7.inf（pnputil 未能新增並安裝該驅動程式套件）；extra\\x.inf（不是本程式刪除驅動程式套件時留下的備份）"],
  ])("says each backup a driver restore left, with why, in %s", (language, text) => {
    const sentence =
      "已发现 3 个备份 INF。已恢复 1 个驱动包。以下备份未恢复: oem9_old（与删除时的记录不符: 备份中的 old.sys 与删除时记录的不同）；oem7.inf（pnputil 未能添加并安装该驱动包）；extra\\x.inf（不是本程序删除驱动包时留下的备份）";
    expect(translateBackendText(sentence, t(language))).toBe(text);
    expect(translateBackendText("已发现 2 个备份 INF。已恢复 2 个驱动包", t(language))).not.toMatch(/恢复|驱动包/);
  });

  it("keeps the code of a system error it has no words for", () => {
    expect(translateBackendText("删除失败 C:\\x: 未知错误。 (os error 1234)", t("en"))).toBe("Could not delete C:\\x: Unknown error. (os error 1234)");
  });

  it("translates a list of known words word by word", () => {
    expect(translateBackendText("降级, 错误", t("en"))).toBe("Degraded, Error");
    expect(translateBackendText("降级, 离线", t("en"))).toBe("降级, 离线");
  });

  it("follows the interface's language when no translator is given", async () => {
    await i18n.changeLanguage("en");
    try {
      expect(translateBackendText("无需操作")).toBe("No action needed");
    } finally {
      await i18n.changeLanguage("zh");
    }
    expect(translateBackendText("无需操作")).toBe("无需操作");
  });
});
