// Why a deletion did not happen, in the page's language: a model file held by its runner, a temp
// file the junk cleaner queued for deletion at restart (said as queued, with its path as the user
// writes it), and the registry's failure box after a change of language.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, loadRegistry, makeFixtureMachine, openSeededPage, recordMessages, sparseFile, startServer } from "./harness.mjs";

const HOME = "C:\\Users\\tester";
const MODEL = `${HOME}\\.lmstudio\\models\\pub\\m\\qwen.gguf`;
const HELD_TEMP = `${HOME}\\AppData\\Local\\Temp\\setup-1.tmp`;
const han = /\p{Script=Han}/u;

const seeded = (moduleId, language) => ({ "kelvoria-settings": JSON.stringify({ activeModuleId: moduleId, language }) });

function withFaults(machine, faults) {
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  writeFileSync(machine.profilePath, JSON.stringify({ ...profile, faults }, null, 2));
}

// What each language says; ja's are its own words for the same states.
const words = {
  en: { notDeleted: "Model not deleted", inUse: "A file is in use; close the program using it and retry", queued: "Queued for deletion at restart" },
  ja: { notDeleted: "モデルの削除が完了しませんでした", inUse: "ファイルが使用中です。関連プログラムを閉じて再試行してください", queued: "再起動時に削除予定" },
};

describe("deletion reasons in the page's language", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    // Elevated: a held temp file is queued for deletion at restart (the list lives under HKLM).
    machine = makeFixtureMachine({ elevated: true });
    sparseFile(machine.hostPath(MODEL), 3 * 1024 ** 3);
    const temp = machine.hostPath(HELD_TEMP);
    mkdirSync(path.dirname(temp), { recursive: true });
    // A junk file and a model file another program holds open.
    for (const language of Object.keys(words)) writeFileSync(machine.hostPath(`${HELD_TEMP}.${language}`), Buffer.alloc(4096, 120));
    withFaults(machine, [
      { path: MODEL, op: "delete", code: 32 },
      ...Object.keys(words).map((language) => ({ path: `${HELD_TEMP}.${language}`, op: "delete", code: 32 })),
    ]);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  for (const language of Object.keys(words)) {
    it(`a model file held by its runner says why, in ${language} only`, async () => {
      const { context, page, problems } = await openSeededPage(browser, seeded("ai-models", language));
      const said = await recordMessages(page);
      try {
        await page.goto(server.url);
        const view = page.locator('.module-page--active[data-module-id="ai-models"]');
        await view.locator(".module-card__scan").click();
        await view.getByTestId("ai-models-total").waitFor({ timeout: 90000 });
        await view.getByRole("tab").nth(1).click();
        await view.locator(`.ai-models__row[data-path="${MODEL.replaceAll("\\", "\\\\")}"] .ai-models__delete`).click();
        await page.locator(".confirm-dialog__confirm").click();
        const toast = await said.waitFor(words[language].notDeleted, { kind: "toast" });
        assert.ok(toast.text.includes(words[language].inUse), toast.text);
        assert.ok(!toast.text.includes("删除失败"), toast.text);
        if (language === "en") assert.ok(!han.test(toast.text), toast.text);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });

    it(`a junk file queued for restart is said as queued, not failed, in ${language}`, async () => {
      const { context, page, problems } = await openSeededPage(browser, seeded("junk-clean", language));
      try {
        await page.goto(server.url);
        const view = page.locator('.module-page--active[data-module-id="junk-clean"]');
        await view.locator(".module-card__scan").click();
        await view.locator(".category-card").first().waitFor({ timeout: 90000 });
        // Only this language's held file is ticked: the other page's is left for its own journey.
        await view.locator('.category-card[data-category="WindowsTemp"] .category-card__expand').click();
        const other = language === "en" ? "ja" : "en";
        const otherRow = view.locator(".junk-file-row", { hasText: `setup-1.tmp.${other}` });
        if ((await otherRow.count()) > 0) await otherRow.click();
        await page.locator(".module-operation-toolbar__button--danger").click();
        await page.locator(".confirm-dialog__confirm").click();
        const summary = view.locator(".scan-summary__done");
        await summary.locator(".scan-summary__queued").waitFor({ timeout: 90000 });
        assert.equal(await summary.locator(".scan-summary__incomplete").count(), 0, "a queued file is no failure");
        if (language === "en") {
          const text = await summary.innerText();
          assert.ok(!han.test(text), text);
          assert.match(text, /queued for deletion at restart/);
        }
        await summary.locator(".scan-summary__queued").click();
        const row = page.locator(".incomplete-files__row", { hasText: `setup-1.tmp.${language}` });
        await row.waitFor();
        const rowText = await row.innerText();
        assert.ok(rowText.includes(`${HELD_TEMP}.${language}`), rowText);
        assert.ok(!rowText.includes("\\\\?\\"), rowText);
        assert.ok(rowText.includes(words[language].queued), rowText);
        if (language === "en") assert.ok(!han.test(await page.locator(".incomplete-files").innerText()));
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});

const REGISTRY = String.raw`Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Applications\machine.exe\shell\open\command]
@="C:\\Machine\\machine.exe %1"
`;

describe("the registry's failure box", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    // Not elevated: the machine-wide registration cannot be deleted.
    machine = makeFixtureMachine();
    loadRegistry(machine, REGISTRY);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("follows a change of language, its details included", async () => {
    const { context, page, problems } = await openSeededPage(browser, seeded("registry", "en"));
    try {
      await page.goto(server.url);
      const view = page.locator('.module-page--active[data-module-id="registry"]');
      await view.locator(".module-card__scan").click();
      await view.getByText("machine.exe", { exact: true }).waitFor();
      await view.locator(".registry-view__delete").click();
      await page.locator(".confirm-dialog__confirm").click();
      const box = view.locator(".registry-view__errors");
      await box.getByText("1 entry could not be deleted").waitFor();
      await box.getByRole("button", { name: "View details" }).click();
      // The access refused on the machine's side brings the administrator hint, which names the
      // product by its own (Chinese) name.
      const boxText = await box.innerText();
      await box.getByText(/run as administrator/).waitFor();
      assert.ok(!han.test(boxText.replaceAll("柯岚舟", "")), boxText);

      await page.getByRole("button", { name: "Settings" }).first().click();
      await page.locator(".settings-tab--active", { hasText: "General" }).waitFor();
      await page.getByRole("button", { name: "Language" }).click();
      await page.getByRole("option", { name: "日本語" }).click();
      await page.locator(".settings-tab", { hasText: "一般" }).waitFor();
      const head = await box.locator(".registry-view__errors-head").innerText();
      assert.match(head, /^1 件の削除に失敗しました/);
      assert.doesNotMatch(head, /could not be deleted/);
      assert.doesNotMatch(await box.locator(".registry-view__error-list").innerText(), /Could not delete/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
