// AI tool caches in headless Chromium: scan, group selection, the file dialog with its
// truncation note, confirmation, deletion of the fixture folders, a partial failure's warning
// and rescan, the refusal of a tool's own folder, and no health-score request after a deletion.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, openSeededPage, patience, recordMessages, startOn, startServer } from "./harness.mjs";

const HOME = "C:\\Users\\tester";
const ROAMING = `${HOME}\\AppData\\Roaming`;

function write(machine, windowsPath, bytes) {
  const host = machine.hostPath(windowsPath);
  mkdirSync(path.dirname(host), { recursive: true });
  writeFileSync(host, Buffer.alloc(bytes, 120));
  return host;
}

describe("AI tool cleanup page", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    write(machine, `${HOME}\\.claude\\statsig\\s.json`, 300);
    write(machine, `${HOME}\\.claude\\sessions\\keep.jsonl`, 900);
    write(machine, `${ROAMING}\\Cursor\\GPUCache\\data_0`, 2000);
    // A large logs folder: more files than the listing's cap.
    const logs = machine.hostPath(`${ROAMING}\\Cursor\\logs`);
    mkdirSync(logs, { recursive: true });
    for (let i = 0; i <= 50000; i++) writeFileSync(path.join(logs, `l${i}`), "");
    write(machine, `${ROAMING}\\Cursor\\extensions\\e\\Cache\\keep`, 50);
    // Deletion of this one fails: the profile says it is in use.
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    profile.faults = [{ path: `${HOME}\\.claude\\statsig\\s.json`, op: "delete", code: 32 }];
    writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("scans, lists, deletes and rescans", async () => {
    const { context, page, problems } = await openSeededPage(browser, startOn("ai-tool-cleanup"));
    const said = await recordMessages(page);
    const healthCalls = [];
    page.on("request", (request) => {
      if ((request.postData() ?? "").includes("health")) healthCalls.push(request.postData());
    });
    try {
      await page.goto(server.url);
      const view = page.locator('.module-page--active[data-module-id="ai-tool-cleanup"]');
      await view.getByRole("button", { name: "开始扫描" }).last().click();
      const groups = view.locator(".ai-tools__group");
      await groups.first().waitFor({ timeout: 90000 });
      assert.deepEqual(await groups.evaluateAll((els) => els.map((e) => e.dataset.tool)), ["cursor", "claude-code"]);

      // The file dialog of the large logs folder says it was cut at the cap.
      const cursor = view.locator('[data-tool="cursor"]');
      await cursor.locator(".ai-tools__group-header").click();
      const logsRow = cursor.locator(".ai-tools__entry", { hasText: "\\Cursor\\logs" });
      await logsRow.getByRole("button", { name: "查看全部" }).click();
      const dialog = page.locator(".ai-cache-modal");
      // The dialog says it is reading until the whole listing has come, then draws it at once:
      // its own progress is waited for, generously (a big folder on a busy machine), not a step's time.
      await dialog.locator(".ai-cache-modal__list").filter({ hasNotText: "正在读取文件列表…" }).waitFor({ timeout: 3 * patience });
      await dialog.getByText("只显示前 50,000 个文件").waitFor();
      await dialog.getByRole("button", { name: "关闭" }).last().click();
      await dialog.waitFor({ state: "detached" });

      // Select both tools through their group boxes and delete: the held file fails.
      await cursor.getByRole("checkbox", { name: "Cursor", exact: true }).click();
      await view.locator('[data-tool="claude-code"]').getByRole("checkbox", { name: "Claude Code", exact: true }).click();
      await page.getByRole("button", { name: "删除选中 (3)" }).click();
      await page.getByText("确认删除 3 个缓存目录？").waitFor();
      // The header asks for the score at start; this page must not ask again after deleting.
      healthCalls.length = 0;
      await page.getByRole("dialog").getByRole("button", { name: "删除选中" }).click();
      await said.waitFor("已删除 2 个，1 个没删掉", { kind: "toast" });
      assert.equal(existsSync(machine.hostPath(`${ROAMING}\\Cursor\\GPUCache`)), false);
      assert.equal(existsSync(machine.hostPath(`${ROAMING}\\Cursor\\logs`)), false);
      assert.equal(existsSync(machine.hostPath(`${ROAMING}\\Cursor\\extensions\\e\\Cache\\keep`)), true);
      assert.equal(existsSync(machine.hostPath(`${HOME}\\.claude\\sessions\\keep.jsonl`)), true);
      // The rescan shows what is left: no more Cursor caches, the held Claude Code one.
      // The list is redrawn by the rescan: its groups may be gone for a moment before it answers.
      await cursor.waitFor({ state: "detached" });
      await groups.first().waitFor();
      assert.deepEqual(await groups.evaluateAll((els) => els.map((e) => e.dataset.tool)), ["claude-code"]);

      // A tool's own folder is refused and left alone.
      const answer = await page.evaluate((p) => window.tolvaskernHost.invoke("delete_ai_tool_caches", { paths: [p] }),
        `${HOME}\\.claude`);
      assert.deepEqual(answer, { deleted: 0, failed: [{ path: `${HOME}\\.claude`, reason: "不在可清理范围内" }] });
      assert.deepEqual(healthCalls, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
