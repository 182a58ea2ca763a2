// Registry and context-menu cleanup as a user sees them, on a machine that is not elevated:
// dead registrations are listed ticked, deleted behind a backup, and the machine-wide one stays
// ticked with the administrator hint; context-menu entries are grouped by scope, only invalid
// unprotected ones are ticked, and the confirmation warns about HKLM entries.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { ballOverlaps, closeAll, launchBrowser, loadRegistry, makeFixtureMachine, startServer, tabTo } from "./harness.mjs";

const REGISTRY = String.raw`Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Classes\Applications\gone.exe\shell\open\command]
@="\"C:\\Program Files\\Gone\\gone.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\Applications\old.exe\shell\open\command]
@="C:\\Old\\old.exe %1"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Applications\machine.exe\shell\open\command]
@="C:\\Machine\\machine.exe %1"

[HKEY_CURRENT_USER\Software\Classes\Applications\here.exe\shell\open\command]
@="C:\\Windows\\System32\\here.exe %1"

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\GoneTool]
"MUIVerb"="Gone Tool"

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\GoneTool\command]
@="\"C:\\Gone\\tool.exe\" \"%V\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\OldMachine]
"MUIVerb"="Old Machine"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\OldMachine\command]
@="\"C:\\Old\\machine.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\*\shell\Edit]
"MUIVerb"="Edit Here"

[HKEY_CURRENT_USER\Software\Classes\*\shell\Edit\command]
@="\"C:\\Windows\\System32\\here.exe\" \"%1\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\Folder\shellex\ContextMenuHandlers\LiveExt]
@="{11111111-1111-1111-1111-111111111111}"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\CLSID\{11111111-1111-1111-1111-111111111111}\InprocServer32]
@="C:\\Windows\\System32\\here.exe"
`;

async function openModule(browser, server, id) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(server.url);
  await page.locator(`.sidebar-nav__item[data-module-id="${id}"]`).click();
  await page.locator(`.module-page--active[data-module-id="${id}"]`).waitFor();
  return { context, page, problems, view: page.locator(`.module-page[data-module-id="${id}"]`) };
}

// Lines of the page holding Chinese outside the product name (the sidebar's footer splits it in two).
// The fixture's file names are ASCII, so in English nothing else may remain.
function chineseLines(page) {
  return page.evaluate(() =>
    document.body.innerText
      .replaceAll("柯岚舟", "")
      .split("\n")
      .map((line) => line.trim())
      .filter((line) => /\p{Script=Han}/u.test(line) && line !== "柯岚" && line !== "舟"),
  );
}

describe("registry and context-menu cleanup", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    const here = machine.hostPath("C:\\Windows\\System32\\here.exe");
    mkdirSync(path.dirname(here), { recursive: true });
    writeFileSync(here, "MZ");
    loadRegistry(machine, REGISTRY);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("reads in English throughout when English is chosen, back-end sentences included", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(() =>
      localStorage.setItem("kelvoria-settings", JSON.stringify({ activeModuleId: "registry", language: "en" })),
    );
    const page = await context.newPage();
    await page.goto(server.url);
    for (const id of ["registry", "context-menu"]) {
      await page.locator(`.sidebar-nav__item[data-module-id="${id}"]`).click();
      const view = page.locator(`.module-page--active[data-module-id="${id}"]`);
      await view.locator(".module-card__scan").click();
      await view.getByText(id === "registry" ? "gone.exe" : "Gone Tool", { exact: true }).first().waitFor();
      assert.deepEqual(await chineseLines(page), [], id);
    }
    await page.locator('.module-page--active[data-module-id="context-menu"]').getByText("LiveExt").first().waitFor();
    await page.locator(".sidebar-nav__item[data-module-id=\"registry\"]").click();
    await page.getByText("The associated executable does not exist: C:\\Program Files\\Gone\\gone.exe").waitFor();
    await context.close();
  });

  it("deletes dead registrations behind a backup and keeps the machine-wide one ticked", async () => {
    const { context, page, problems, view } = await openModule(browser, server, "registry");
    await view.locator(".module-card__scan").click();
    await view.getByText("gone.exe", { exact: true }).waitFor();
    const names = await view.locator(".registry-view__name").allTextContents();
    assert.deepEqual(names, ["gone.exe", "machine.exe", "old.exe"]);
    assert.equal(await view.getByRole("checkbox", { checked: true }).count(), 3);
    assert.deepEqual(await ballOverlaps(page), []);

    // Keyboard only: Tab reaches the list, the arrows its row, which shows where the focus is, and
    // Space unticks it.
    const keep = view.getByRole("checkbox", { name: "old.exe" });
    const row = view.getByRole("row").filter({ has: page.getByRole("checkbox", { name: "old.exe" }) });
    await tabTo(page, view.getByRole("row").first());
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.ok(await row.evaluate((node) => node === document.activeElement));
    assert.notEqual(await row.evaluate((node) => getComputedStyle(node).outlineStyle), "none");
    await page.keyboard.press("Space");
    assert.equal(await keep.isChecked(), false);

    await view.getByRole("button", { name: /删除选中/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("确定要删除选中的 2 个注册表条目吗？").waitFor();
    await dialog.getByRole("button", { name: "清理" }).last().click();
    await view.getByText(/备份位置/).waitFor();
    await view.getByText("1 个条目删除失败").waitFor();
    await view.getByText(/需要以管理员身份运行/).waitFor();
    assert.deepEqual(await view.locator(".registry-view__name").allTextContents(), ["machine.exe", "old.exe"]);
    assert.equal(await view.getByRole("checkbox", { checked: true }).count(), 1);

    const folder = machine.hostPath("C:\\Users\\tester\\Documents\\tolvaskern\\RegistryBackups");
    const backups = readdirSync(folder);
    assert.equal(backups.length, 1);
    const bytes = readFileSync(path.join(folder, backups[0]));
    assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xfe]);
    assert.match(bytes.subarray(2).toString("utf16le"), /^Windows Registry Editor Version 5\.00\r\n/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("groups context-menu entries, ticks only invalid unprotected ones and warns about HKLM", async () => {
    const { context, page, problems, view } = await openModule(browser, server, "context-menu");
    await view.locator(".module-card__scan").click();
    await view.getByText("Gone Tool").waitFor();
    const groups = await view.locator(".context-menu__group-head .context-menu__scope").allTextContents();
    assert.deepEqual(groups, ["文件夹", "任意文件"]); // in the order of their first entry
    const ticked = await view.locator('.context-menu__entry input[type="checkbox"]:checked').evaluateAll((nodes) =>
      nodes.map((node) => node.getAttribute("aria-label")),
    );
    assert.deepEqual(ticked.sort(), ["Gone Tool", "Old Machine"]);
    await view.getByText("此条目为系统 COM 处理器，不建议清理").waitFor();

    await page.locator(".module-operation-toolbar").getByRole("button", { name: /删除选中/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText(/有 1 条在 HKLM 下/).waitFor();
    await dialog.getByRole("button", { name: "清理" }).last().click();
    await view.getByText("失败 1").waitFor();
    await view.getByText("Gone Tool").waitFor({ state: "detached" });
    await view.getByRole("button", { name: "查看详情" }).first().click();
    await view.getByText(/无法打开父键 SOFTWARE\\Classes\\\*\\shell/).waitFor();

    const folder = machine.hostPath("C:\\Program Files\\tolvaskern\\data\\reg_backups");
    const local = machine.hostPath("C:\\Users\\tester\\AppData\\Local\\tolvaskern\\data\\reg_backups");
    const found = [folder, local].filter((candidate) => existsSync(candidate));
    assert.equal(found.length, 1, "one reg_backups folder in the data directory");
    assert.equal(readdirSync(found[0]).length, 2); // both entries were backed up; one could not be deleted
    assert.deepEqual(problems, []);
    await context.close();
  });
});
