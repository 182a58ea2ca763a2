// Uninstall leftovers in headless Chromium on a fixture machine: scan, nothing ticked,
// "选择可疑项", "删除选中" skipping a folder with a program file, whitelist add and remove,
// and the deep-clean road whose manual-review folder is then force-deleted.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, openSeededPage, recordMessages, sparseFile, startOn, startServer, until } from "./harness.mjs";

const LOCAL = "C:\\Users\\tester\\AppData\\Local";
const ROAMING = "C:\\Users\\tester\\AppData\\Roaming";
const MONTH_AGO = new Date(Date.now() - 30 * 24 * 3600 * 1000);

/** A file of the given length that takes no disk space, last changed a month ago. */
function sparse(machine, windowsPath, bytes) {
  utimesSync(sparseFile(machine.hostPath(windowsPath), bytes), MONTH_AGO, MONTH_AGO);
}

describe("leftovers page", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    const files = [
      [`${LOCAL}\\updater\\blob.bin`, 5 << 20],          // updater cache, 0.55
      [`${LOCAL}\\OldTool\\uninstall.exe`, 2 << 20],     // uninstaller and a program file: suspicious
      [`${ROAMING}\\OldApp\\data.bin`, 3 << 20],         // named in the install history: suspicious
      [`${LOCAL}\\LDPlayer9\\vms\\disk.bin`, 200 << 10], // emulator: high confidence
    ];
    for (const [windowsPath, bytes] of files) {
      sparse(machine, windowsPath, bytes);
    }
    const folders = [`${LOCAL}\\updater`, `${LOCAL}\\OldTool`, `${ROAMING}\\OldApp`, `${LOCAL}\\LDPlayer9\\vms`, `${LOCAL}\\LDPlayer9`];
    for (const folder of folders) {
      utimesSync(machine.hostPath(folder), MONTH_AGO, MONTH_AGO);
    }
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("scans, deletes on both roads and keeps the whitelist", async () => {
    const { context, page, problems } = await openSeededPage(browser, startOn("leftovers"));
    const said = await recordMessages(page);
    try {
      await page.goto(server.url);
      await page.waitForFunction(() => Boolean(window.tolvaskernHost));
      // The install history remembers an application that is gone now.
      const dataDir = await page.evaluate(() => window.tolvaskernHost.invoke("get_data_directory", {}));
      const history = machine.hostPath(`${dataDir}\\install_history.json`);
      mkdirSync(path.dirname(history), { recursive: true });
      writeFileSync(history, JSON.stringify(["oldapp"]));

      const view = page.locator('.module-page--active[data-module-id="leftovers"]');
      await view.getByRole("button", { name: "开始扫描" }).last().click();
      const rows = view.locator(".leftovers-row");
      await rows.first().waitFor({ timeout: 90000 });
      const row = (name) => view.locator(".leftovers-row", { has: page.locator(".leftovers-row__name", { hasText: new RegExp(`^${name}$`) }) });
      const names = () => view.locator(".leftovers-row__name").allTextContents();
      const ticked = () =>
        rows.evaluateAll((els) =>
          els.filter((el) => el.querySelector("input").checked).map((el) => el.querySelector(".leftovers-row__name").textContent),
        );
      assert.deepEqual((await names()).sort(), ["LDPlayer9", "OldApp", "OldTool", "updater"]);
      assert.deepEqual(await ticked(), []);
      assert.equal(await row("updater").locator(".leftovers-badge").first().textContent(), "更新缓存");
      assert.equal(await row("updater").getByText(/置信度/).count(), 0);
      assert.equal(await row("LDPlayer9").locator(".leftovers-badge").first().textContent(), "高置信度");
      assert.equal(await row("OldTool").getByText("置信度 65%").count(), 1);
      await view.getByText("发现大型模拟器残留文件").waitFor();

      // 选择可疑项, then 删除选中: the folder with a program file is skipped and stays ticked.
      await page.getByRole("button", { name: "选择可疑项" }).click();
      assert.deepEqual((await ticked()).sort(), ["OldApp", "OldTool"]);
      await page.getByRole("button", { name: "删除选中" }).click();
      const confirm = page.getByRole("dialog", { name: "确认删除残留和缓存" });
      await confirm.getByText("确定要删除选中的 2 个文件夹吗？这将释放约 5.00 MB 空间。").waitFor();
      await confirm.getByRole("button", { name: "清理", exact: true }).click();
      await said.waitFor("已删除 1 个文件夹，释放 3.00 MB", { kind: "toast" });
      await view.getByText("1 个文件夹处理异常（1 个因包含可执行文件被跳过，请使用深度清理）").waitFor();
      assert.equal(existsSync(machine.hostPath(`${ROAMING}\\OldApp`)), false);
      assert.equal(existsSync(machine.hostPath(`${LOCAL}\\OldTool\\uninstall.exe`)), true);
      await until("the list without OldApp", async () => (await names()).sort().join() === "LDPlayer9,OldTool,updater");
      assert.deepEqual(await ticked(), ["OldTool"]);

      // Whitelisting a row removes it at once; the store holds it until it is removed again.
      await row("updater").getByRole("button", { name: "加入白名单" }).click();
      await page.getByRole("dialog", { name: "加入白名单" }).getByRole("button", { name: "加入白名单" }).click();
      await row("updater").waitFor({ state: "detached" });
      const store = machine.hostPath(`${dataDir}\\leftover_whitelist.json`);
      assert.deepEqual(JSON.parse(readFileSync(store, "utf8")).entries.map((entry) => entry.path), [`${LOCAL}\\updater`]);
      await view.getByRole("button", { name: "白名单管理" }).click();
      const manager = page.getByRole("dialog", { name: "白名单管理" });
      await manager.getByText(`${LOCAL}\\updater`).waitFor();
      await manager.getByRole("button", { name: "移除保护" }).click();
      await manager.getByText("暂无受保护路径").waitFor();
      assert.deepEqual(JSON.parse(readFileSync(store, "utf8")).entries, []);
      await manager.getByRole("button", { name: "关闭" }).last().click();
      await manager.waitFor({ state: "detached" });
      assert.equal(await row("updater").count(), 0);

      // 深度清理 sends the program folder to manual review; the forced deletion removes it.
      await page.getByRole("button", { name: "深度清理" }).click();
      await page.getByRole("button", { name: "我已了解，继续" }).click();
      await page.getByRole("dialog", { name: "确认深度清理" }).getByRole("button", { name: "永久删除" }).click();
      const result = page.getByRole("dialog", { name: "深度清理完成" });
      await result.waitFor({ timeout: 90000 });
      await result.getByRole("button", { name: /需人工审核/ }).click();
      await result.getByText(`${LOCAL}\\OldTool`, { exact: true }).waitFor();
      assert.equal(existsSync(machine.hostPath(`${LOCAL}\\OldTool\\uninstall.exe`)), true);
      await result.getByRole("button", { name: "强制删除这 1 项" }).click();
      await page.getByRole("dialog", { name: "确认强制删除" }).getByRole("button", { name: "永久删除" }).click();
      await said.waitFor(/^已强制删除 1 项，释放/, { kind: "toast" });
      await result.waitFor({ state: "detached" });
      assert.equal(existsSync(machine.hostPath(`${LOCAL}\\OldTool`)), false);
      await until("the list without OldTool", async () => (await names()).join() === "LDPlayer9");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
