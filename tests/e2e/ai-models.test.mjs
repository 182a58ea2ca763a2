// AI model storage in headless Chromium: a quick analysis of fixture stores, the hero, metrics
// and charts, filters, keyword and sort, a deletion after the danger confirmation with the
// totals dropping locally, the deep switch kept across a reload, and, on en, ja and zh-TW pages,
// rows their store keeps (Ollama's, HuggingFace's) offering no delete but saying how they are removed.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, openSeededPage, recordMessages, sparseFile, startOn, startServer, until } from "./harness.mjs";

const HOME = "C:\\Users\\tester";
const GiB = 1024 ** 3;

const sparse = (machine, windowsPath, bytes) => sparseFile(machine.hostPath(windowsPath), bytes);

// Ollama's llama3:8b: a 4 GiB blob and the manifest that names it.
function plantOllamaModel(machine) {
  sparse(machine, `${HOME}\\.ollama\\models\\blobs\\sha256-aa`, 4 * GiB);
  const manifest = machine.hostPath(`${HOME}\\.ollama\\models\\manifests\\registry.ollama.ai\\library\\llama3\\8b`);
  mkdirSync(path.dirname(manifest), { recursive: true });
  writeFileSync(manifest, JSON.stringify({ layers: [{ digest: "sha256:aa" }] }));
}

describe("AI model storage page", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    plantOllamaModel(machine);
    sparse(machine, `${HOME}\\.lmstudio\\models\\pub\\m\\qwen.gguf`, 3 * GiB);
    sparse(machine, `${HOME}\\ComfyUI\\models\\loras\\style.safetensors`, 2 * GiB);
    sparse(machine, `${HOME}\\ComfyUI\\models\\checkpoints\\sdxl.safetensors`, 1 * GiB);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("analyses, charts, filters, sorts and deletes one model", async () => {
    const { context, page, problems } = await openSeededPage(browser, startOn("ai-models"));
    const said = await recordMessages(page);
    try {
      await page.goto(server.url);
      const view = page.locator('.module-page--active[data-module-id="ai-models"]');
      await view.getByRole("button", { name: "开始分析" }).last().click();
      const total = view.getByTestId("ai-models-total");
      await total.waitFor({ timeout: 90000 });
      assert.equal(await total.textContent(), "10.00 GB");
      assert.equal(await view.getByTestId("metric-found").textContent(), "4");
      await view.getByText("发现 4 个资产 · 3 个来源", { exact: true }).waitFor();
      assert.equal(await view.locator('[data-testid="donut-arc"]').count(), 3);
      assert.equal(await view.locator('[data-testid="type-bar"]').count(), 4);

      await view.getByRole("tab", { name: "模型列表" }).click();
      const count = view.getByTestId("item-count");
      assert.equal(await count.textContent(), "4 / 4 项");
      await view.getByPlaceholder("搜索模型、路径或来源").fill("sdxl");
      assert.equal(await count.textContent(), "1 / 4 项");
      await view.getByRole("button", { name: "清空搜索" }).click();
      await view.getByRole("button", { name: "按名称" }).click();
      const titles = await view.locator(".ai-models__row-title").allTextContents();
      assert.deepEqual(titles, ["style.safetensors", "sdxl.safetensors", "qwen.gguf", "llama3:8b"]);

      const target = `${HOME}\\.lmstudio\\models\\pub\\m\\qwen.gguf`;
      await view.locator(`.ai-models__row[data-path="${target.replaceAll("\\", "\\\\")}"]`).getByRole("button", { name: "删除模型文件" }).click();
      await page.getByText("确认删除模型文件").waitFor();
      await page.getByRole("dialog").getByRole("button", { name: "确认删除" }).click();
      await said.waitFor("模型文件已删除", { kind: "toast" });
      assert.equal(existsSync(machine.hostPath(target)), false);
      await until("the list without the model", async () => (await count.textContent()) === "3 / 3 项");
      assert.equal(await total.textContent(), "7.00 GB");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("keeps the deep switch across a reload and shows the quick fallback's warning", async () => {
    const { context, page } = await openSeededPage(browser, startOn("ai-models"));
    try {
      await page.goto(server.url);
      const view = page.locator('.module-page--active[data-module-id="ai-models"]');
      const deep = view.getByRole("switch", { name: "深度发现" });
      await deep.check();
      await page.reload();
      await view.getByRole("switch", { name: "深度发现" }).waitFor();
      assert.equal(await view.getByRole("switch", { name: "深度发现" }).isChecked(), true);
      await view.getByRole("button", { name: "开始分析" }).last().click();
      await view.getByText("部分目录读取失败").waitFor({ timeout: 90000 });
      await view.getByText(/深度发现需要以管理员身份运行/).first().waitFor();
    } finally {
      await context.close();
    }
  });
});

// What each page says on a row its store keeps, and its word for a deleted model.
const kept = {
  en: { ollama: "ollama rm llama3:8b", huggingFace: "huggingface-cli delete-cache", deleted: "Model file deleted" },
  ja: { ollama: "Ollama 自身のコマンドで削除してください：ollama rm llama3:8b", huggingFace: "キャッシュのツール（huggingface-cli delete-cache）", deleted: "モデルファイルを削除しました" },
  "zh-TW": { ollama: "請用 Ollama 自己的指令刪除：ollama rm llama3:8b", huggingFace: "HuggingFace 的快取工具（huggingface-cli delete-cache）", deleted: "模型檔案已刪除" },
};

describe("AI model rows their store keeps", () => {
  let machine;
  let server;
  let browser;
  const deletable = {
    en: `${HOME}\\.lmstudio\\models\\pub\\m\\qwen.gguf`,
    ja: `${HOME}\\ComfyUI\\models\\loras\\style.safetensors`,
    "zh-TW": `${HOME}\\ComfyUI\\models\\checkpoints\\sdxl.safetensors`,
  };

  before(async () => {
    machine = makeFixtureMachine();
    plantOllamaModel(machine);
    sparse(machine, `${HOME}\\.cache\\huggingface\\hub\\models--tiny\\snapshots\\r\\model.safetensors`, GiB);
    for (const model of Object.values(deletable)) sparse(machine, model, GiB);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  for (const language of Object.keys(kept)) {
    it(`in ${language}, offer no delete, say at once how they are removed, and the other rows still delete`, async () => {
      const words = kept[language];
      const { context, page, problems } = await openSeededPage(browser, {
        "kelvoria-settings": JSON.stringify({ activeModuleId: "ai-models", language }),
      });
      const said = await recordMessages(page);
      try {
        await page.goto(server.url);
        const view = page.locator('.module-page--active[data-module-id="ai-models"]');
        await view.locator(".module-card__scan").click();
        await view.getByTestId("ai-models-total").waitFor({ timeout: 90000 });
        await view.getByRole("tab").nth(1).click();
        const row = (title) => view.locator(".ai-models__row").filter({ has: page.locator(".ai-models__row-title", { hasText: new RegExp(`^${title}$`) }) });
        for (const [title, expected] of [["llama3:8b", words.ollama], ["tiny", words.huggingFace]]) {
          await row(title).waitFor();
          assert.equal(await row(title).locator(".ai-models__delete").count(), 0, `${title} offers a delete`);
          const note = await row(title).locator(".ai-models__row-kept").textContent();
          assert.ok(note.includes(expected), `${title}: ${note}`);
          if (language === "en") assert.ok(!/\p{Script=Han}/u.test(note), note);
        }

        const target = deletable[language];
        await view.locator(`.ai-models__row[data-path="${target.replaceAll("\\", "\\\\")}"] .ai-models__delete`).click();
        await page.locator(".confirm-dialog__confirm").click();
        await said.waitFor(words.deleted, { kind: "toast" });
        assert.equal(existsSync(machine.hostPath(target)), false);
        assert.equal(existsSync(machine.hostPath(`${HOME}\\.ollama\\models\\blobs\\sha256-aa`)), true);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});
