// Shell icon management as a user sees it: a This PC entry of other software is listed with its
// application, removed for good behind a backup (the parent locked against re-creation), shown as
// removed with restore and unlock, and restored; protected shell folders never appear.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, loadRegistry, makeFixtureMachine, recordMessages, startServer } from "./harness.mjs";

const NAMESPACE = String.raw`HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace`;
const REGISTRY = String.raw`Windows Registry Editor Version 5.00

[${NAMESPACE}\{A1A1A1A1-0000-4000-8000-000000000001}]
@="百度网盘"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{A1A1A1A1-0000-4000-8000-000000000001}]
@="百度网盘"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{A1A1A1A1-0000-4000-8000-000000000001}\InProcServer32]
@="C:\\Program Files\\BaiduNetdisk\\YunShellExt64.dll"

[${NAMESPACE}\{20D04FE0-3AEA-1069-A2D8-08002B30309D}]
@="This PC"

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace\{11110000-0000-4000-8000-000000000011}]

[HKEY_CURRENT_USER\Software\Classes\CLSID\{11110000-0000-4000-8000-000000000011}]
@="迅雷下载"
"System.IsPinnedToNameSpaceTree"=dword:00000001
`;

/** Texts of the matching elements that their box cuts off. */
const cutTexts = (page, selector) =>
  page.evaluate(
    (css) => [...document.querySelectorAll(css)].filter((node) => node.scrollWidth > node.clientWidth + 1).map((node) => node.textContent),
    selector,
  );

describe("shell icon management", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    loadRegistry(machine, REGISTRY);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("removes an entry for good, then restores it", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const said = await recordMessages(page);
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(server.url);
    await page.locator('.sidebar-nav__item[data-module-id="shell-icons"]').click();
    await page.locator('.module-page--active[data-module-id="shell-icons"]').waitFor();
    const view = page.locator('.module-page[data-module-id="shell-icons"]');

    await view.locator(".module-card__scan").click();
    await view.locator(".shell-icons__name", { hasText: "百度网盘" }).waitFor();
    assert.deepEqual(await view.locator(".shell-icons__section-title").allTextContents(), ["此电脑入口 1", "导航窗格入口 1"]);
    assert.deepEqual(await view.locator(".shell-icons__name").allTextContents(), ["百度网盘", "迅雷下载"]);
    await page.setViewportSize({ width: 1080, height: 720 });
    assert.deepEqual(await cutTexts(page, ".shell-icons__entry :is(.shell-icons__name, .shell-icons__meta, .shell-icons__reg-path)"), []);
    await page.setViewportSize({ width: 1280, height: 900 });
    const baidu = view.locator(".shell-icons__entry", { hasText: "百度网盘" });
    assert.deepEqual(await baidu.locator(".shell-icons__action").allTextContents(), [" 移除入口", " 彻底删除"]);

    await baidu.getByRole("button", { name: /彻底删除/ }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("确认彻底删除").waitFor();
    await dialog.getByRole("button", { name: "彻底删除" }).last().click();
    await said.waitFor("节点已物理删除，已锁定父级防止复活并刷新 Explorer", { kind: "toast" });
    await baidu.getByText("已移除", { exact: true }).waitFor();
    assert.deepEqual(await baidu.locator(".shell-icons__action").allTextContents(), [" 恢复入口", " 仅解锁"]);
    const backups = machine.hostPath("C:\\Users\\tester\\AppData\\Local\\tolvaskern\\data\\reg_backups\\shell_icons");
    assert.ok(existsSync(`${backups}/shell_icon_my_computer_HKCU_default_A1A1A1A1-0000-4000-8000-000000000001.reg`));

    await baidu.getByRole("button", { name: /恢复入口/ }).click();
    await dialog.getByText("确认恢复入口").waitFor();
    await dialog.getByRole("button", { name: "恢复入口" }).last().click();
    await said.waitFor("注册表节点和原始 ACL 已恢复", { kind: "toast" });
    await baidu.getByText("第三方入口", { exact: true }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
