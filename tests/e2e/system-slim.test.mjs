// The system slimming page as a user sees it, on fixture machines whose Windows tools are fakes:
// the check with the background analysis, hibernation off, a component clean-up with its
// progress and real reclaim, the ResetBase confirmation, and the page without elevation.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, makeFixtureMachine, openInterface, recordMessages, repoRoot, startServer } from "./harness.mjs";

const fakeTool = path.join(repoRoot, "build/test_tools/fake_tool");

function report(backupsGb, packages) {
  return [
    "[==========================100.0%==========================]",
    "Component Store (WinSxS) information:",
    `    Backups and Disabled Features : ${backupsGb} GB`,
    "    Cache and Temporary Data : 0 bytes",
    `Number of Reclaimable Packages : ${packages}`,
    `Component Store Cleanup Recommended : ${packages > 0 ? "Yes" : "No"}`,
    "The operation completed successfully.",
    "",
  ].join("\r\n");
}

function machineWithTools(elevated) {
  const machine = makeFixtureMachine({ elevated });
  const tools = path.join(machine.root, "tools");
  mkdirSync(tools);
  for (const name of ["dism.exe", "powercfg.exe", "tasklist.exe", "taskkill.exe", "SystemPropertiesAdvanced.exe"]) {
    symlinkSync(fakeTool, path.join(tools, name));
  }
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  writeFileSync(machine.profilePath, JSON.stringify({ ...profile, tools }, null, 2));
  const hiberfil = machine.hostPath("C:\\hiberfil.sys");
  writeFileSync(hiberfil, "");
  truncateSync(hiberfil, 4 * 2 ** 30);
  // Call 1: the check's analysis; 2: the clean-up; 3: the analysis after it.
  writeFileSync(path.join(tools, "dism.exe.1.stdout"), "[== 35.0% ==]\n" + report("3.00", 2));
  writeFileSync(path.join(tools, "dism.exe.2.stdout"), "[== 20.0% ==]\n[== 80.0% ==]\nThe operation completed successfully.\n");
  writeFileSync(path.join(tools, "dism.exe.3.stdout"), report("1.00", 1));
  writeFileSync(path.join(tools, "powercfg.exe.remove"), `${hiberfil}\n`);
  return { machine, tools };
}

function toolLog(tools, name) {
  const file = path.join(tools, `${name}.log`);
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8").trim().split("\n").map((line) => JSON.parse(line));
}

async function openSlimPage(browser, server) {
  const opened = await openInterface(browser, server);
  await opened.page.locator('.sidebar-nav__list button[data-module-id="system-slim"]').click();
  const view = opened.page.locator('.module-page[data-module-id="system-slim"]');
  await view.getByText("尚未检测系统状态").waitFor();
  return { ...opened, view };
}

const itemCard = (view, id) => view.locator(`[data-item-id="${id}"]`);

describe("system slimming", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("checks, turns hibernation off and reports what a component clean-up freed", async () => {
    const { machine, tools } = machineWithTools(true);
    // The check's analysis, the clean-up and the analysis after it wait until the journey has
    // seen them running.
    for (const call of [1, 2, 3]) writeFileSync(path.join(tools, `dism.exe.${call}.hold`), "");
    const release = (call) => rmSync(path.join(tools, `dism.exe.${call}.hold`));
    const server = await startServer(machine);
    const { context, page, problems, view } = await openSlimPage(browser, server);
    const said = await recordMessages(page);
    try {
      await view.locator(".module-card__scan").click();
      // The status answers at once while the store is analysed in the background.
      await itemCard(view, "winsxs").getByRole("button", { name: /分析中…/ }).waitFor();
      release(1);
      await itemCard(view, "winsxs").getByText("DISM 建议清理，发现 2 个可回收组件包").waitFor({ timeout: 90000 });
      assert.match(await itemCard(view, "hibernation").textContent(), /4\.00 GB/);
      await view.getByText("管理员", { exact: true }).waitFor();

      await itemCard(view, "hibernation").getByRole("button", { name: /关闭休眠/ }).click();
      await said.waitFor(/^操作完成 /, { kind: "toast" });
      await itemCard(view, "hibernation").getByText("已关闭", { exact: true }).waitFor();
      assert.deepEqual(toolLog(tools, "powercfg.exe"), [["/hibernate", "off"]]);

      await itemCard(view, "winsxs").getByRole("button", { name: /开始清理/ }).click();
      await itemCard(view, "winsxs").getByText("执行中").waitFor();
      await itemCard(view, "winsxs").getByText("请勿关闭程序或关机", { exact: false }).waitFor();
      release(2);
      // The command's end is no toast of its own: the card says the store is analysed again, and
      // the clean-up ends with the one toast of what it freed.
      await itemCard(view, "winsxs").getByText("清理命令已完成，正在重新分析组件存储；分析结束后会给出实际结果。").waitFor();
      release(3);
      await said.waitFor("实际释放 2.00 GB。", { kind: "toast" });
      assert.deepEqual(said.texts({ kind: "toast" }).filter((text) => text.startsWith("组件清理完成")), ["组件清理完成 实际释放 2.00 GB。"]);
      await itemCard(view, "winsxs").getByText("DISM 建议清理，发现 1 个可回收组件包", { exact: false }).waitFor();
      const calls = toolLog(tools, "dism.exe");
      assert.deepEqual(calls[1], ["/english", "/online", "/cleanup-image", "/startcomponentcleanup"]);
      assert.equal(calls.length, 3);

      await itemCard(view, "winsxs_resetbase").getByRole("button", { name: /深度清理/ }).click();
      await page.getByText("压缩组件存储基线").waitFor();
      await page.getByRole("button", { name: "取消" }).click();
      await page.getByText("压缩组件存储基线").waitFor({ state: "hidden" });
      assert.equal(toolLog(tools, "dism.exe").length, 3);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await server.stop();
      machine.dispose();
    }
  });

  it("shows the state without elevation, starts no tool and offers no action", async () => {
    const { machine, tools } = machineWithTools(false);
    const server = await startServer(machine);
    const { context, problems, view } = await openSlimPage(browser, server);
    try {
      await view.locator(".module-card__scan").click();
      await itemCard(view, "search_index").waitFor();
      await view.getByText("需要权限").waitFor();
      for (const id of ["hibernation", "winsxs", "pagefile", "search_index"]) {
        assert.equal(await itemCard(view, id).getByRole("button").isDisabled(), true, id);
      }
      assert.match(await itemCard(view, "winsxs").textContent(), /未能读取组件存储信息（通常是没有管理员权限/);
      assert.deepEqual(toolLog(tools, "dism.exe"), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await server.stop();
      machine.dispose();
    }
  });
});
