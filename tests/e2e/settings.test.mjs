// The settings dialog on fixture machines: tabs, resizing, appearance and language applied
// at once and kept over a reload, the data-directory move (a refusal, then a success), clearing
// local data with one locked item, the welcome dialog and the update notice.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, confirmByKeys, launchBrowser, makeFixtureMachine, openSeededPage, outputDir, patience, recordMessages, repoRoot, sparseFile, spawnChild, startServer, tabTo, toolCalls, until, waitForSettled } from "./harness.mjs";

const fakeTool = path.join(repoRoot, "build/test_tools/fake_tool");

function writeFile(hostPath, bytes) {
  mkdirSync(path.dirname(hostPath), { recursive: true });
  writeFileSync(hostPath, Buffer.alloc(bytes, 1));
  return hostPath;
}

async function openSettings(page) {
  await page.getByRole("button", { name: "设置" }).first().click();
  // Measured and dragged once its entrance is over.
  await waitForSettled(page, ".settings-modal");
}

/** WCAG contrast of an element's text on its own background, both as drawn (sRGB bytes). */
async function contrastOf(locator) {
  return locator.evaluate((element) => {
    const style = getComputedStyle(element);
    const context = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
    const drawn = (color) => {
      context.fillStyle = "#000";
      context.fillRect(0, 0, 1, 1);
      context.fillStyle = color;
      context.fillRect(0, 0, 1, 1);
      return [...context.getImageData(0, 0, 1, 1).data].slice(0, 3);
    };
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((byte) => {
        const x = byte / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [high, low] = [luminance(drawn(style.color)), luminance(drawn(style.backgroundColor))].sort((a, b) => b - a);
    return (high + 0.05) / (low + 0.05);
  });
}

describe("settings dialog", () => {
  let machine;
  let server;
  let browser;
  let tools;

  before(async () => {
    machine = makeFixtureMachine();
    // One folder that already holds a file (refused), an empty protected place (refused), one
    // empty folder (accepted).
    writeFile(machine.hostPath("C:\\Users\\tester\\Documents\\busy\\keep.txt"), 10);
    mkdirSync(machine.hostPath("C:\\NewData"), { recursive: true });
    tools = path.join(machine.root, "tools");
    mkdirSync(tools);
    if (existsSync(fakeTool)) symlinkSync(fakeTool, path.join(tools, "explorer.exe"));
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    profile.tools = tools;
    profile.dialogs = { folder: ["C:\\Users\\tester\\Documents\\busy", "C:\\Users\\tester\\Music", "C:\\NewData"] };
    writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("opens on the general tab, resizes, switches tabs and applies theme, font size and language", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    try {
      await page.goto(server.url);
      await openSettings(page);
      assert.equal(await page.locator(".settings-tab--active").textContent(), "通用");
      await page.getByText("C:\\Users\\tester\\AppData", { exact: false }).first().waitFor();
      await page.screenshot({ path: path.join(outputDir, "settings-general-zh.png") });

      const handle = page.getByRole("separator", { name: "调整设置导航宽度" });
      assert.equal(await handle.getAttribute("aria-valuenow"), "220");
      const box = await handle.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 60, box.y + 100, { steps: 4 });
      assert.equal(await page.evaluate(() => localStorage.getItem("tolvaskern.settings.navWidth")), null);
      await page.mouse.up();
      assert.equal(await page.evaluate(() => localStorage.getItem("tolvaskern.settings.navWidth")), "280");
      assert.equal(Math.round((await page.locator(".settings-modal__nav").boundingBox()).width), 280);

      for (const [label, file] of [["AI 助手", "ai"], ["功能设置", "features"], ["功能说明", "guide"], ["磁盘信息", "disk-info"]]) {
        await page.locator(".settings-tab", { hasText: label }).click();
        await page.locator(`.settings-content__body[data-settings-tab="${file}"]`).waitFor();
        await page.screenshot({ path: path.join(outputDir, `settings-${file}-zh.png`) });
      }
      await page.getByText("尚未读取磁盘信息").waitFor();
      await page.locator(".settings-tab", { hasText: "功能设置" }).click();
      const depth = page.locator('[data-field="junkDeepScanDepth"]');
      await depth.fill("30");
      await depth.press("Enter");
      assert.equal(await depth.inputValue(), "24");
      await page.getByRole("button", { name: "200MB" }).click();
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("kelvoria-settings")));
      assert.equal(stored.junkDeepScanDepth, 24);
      assert.equal(stored.hotspotSizeThreshold, 200);
      // The chosen segments stay readable (WCAG AA) in either theme.
      const chosen = () => [
        page.getByRole("button", { name: "200MB", pressed: true }),
        page.getByRole("button", { name: "300", exact: true, pressed: true }),
      ];
      for (const segment of chosen()) assert.ok((await contrastOf(segment)) >= 4.5);

      await page.locator(".settings-tab", { hasText: "通用" }).click();
      await page.getByRole("button", { name: "深色模式" }).click();
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      await page.getByRole("button", { name: "较大" }).click();
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--font-size-offset") === "2px");
      assert.ok((await contrastOf(page.getByRole("button", { name: "较大" }))) >= 4.5);
      assert.ok((await contrastOf(page.locator(".sidebar-nav__item--active"))) >= 4.5);
      await page.locator(".settings-tab", { hasText: "功能设置" }).click();
      for (const segment of chosen()) assert.ok((await contrastOf(segment)) >= 4.5);
      await page.locator(".settings-tab", { hasText: "通用" }).click();
      await page.getByRole("button", { name: "语言" }).click();
      await page.getByRole("option", { name: "English" }).click();
      await page.locator(".settings-tab", { hasText: "General" }).waitFor();
      await page.screenshot({ path: path.join(outputDir, "settings-general-en.png") });

      await page.reload();
      await page.waitForFunction(() => Boolean(window.tolvaskernHost));
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--font-size-offset") === "2px");
      await page.getByRole("button", { name: "Settings" }).first().click();
      await page.locator(".settings-tab--active", { hasText: "General" }).waitFor();
      await page.getByRole("button", { name: "Language" }).click();
      await page.getByRole("option", { name: "日本語" }).click();
      await page.locator(".settings-tab", { hasText: "一般" }).waitFor();
      await page.screenshot({ path: path.join(outputDir, "settings-general-ja.png") });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("moves the data directory after a refusal and clears local data with one locked item", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const said = await recordMessages(page);
    try {
      await page.goto(server.url);
      await page.waitForFunction(() => Boolean(window.tolvaskernHost));
      const before = await page.evaluate(() => window.tolvaskernHost.invoke("get_storage_location_info", {}));
      await openSettings(page);
      const general = page.locator(".data-management");
      await general.getByText(before.current_data_directory).waitFor();
      assert.equal(await general.locator(".data-location__path").first().getAttribute("title"), before.config_file);
      assert.equal(await general.getByText("界面数据").count(), 0);

      if (existsSync(fakeTool)) {
        await general.locator(".data-location").first().getByRole("button", { name: "前往" }).click();
        const [shown] = await toolCalls(path.join(tools, "explorer.exe.log"));
        assert.deepEqual(shown, [`/select,"${before.config_file}"`]);
      }

      let since = said.mark();
      await page.locator('[data-action="change-dir"]').click();
      await said.waitFor("更改数据目录失败 新的数据目录必须是空文件夹，避免把非 tolvaskern 数据混入迁移流程。", {
        since,
        kind: "toast",
      });
      await general.getByText(before.current_data_directory).waitFor();

      since = said.mark();
      await page.locator('[data-action="change-dir"]').click();
      await said.waitFor(
        "更改数据目录失败 新的数据目录不能设为受保护的位置（磁盘根目录、系统目录、用户目录等），请选择一个独立的文件夹：C:\\Users\\tester\\Music",
        { since, kind: "toast" },
      );

      since = said.mark();
      await page.locator('[data-action="change-dir"]').click();
      await said.waitFor(/^数据目录已更改 .*C:\\NewData/, { since, kind: "toast" });
      await general.locator(".data-location__path", { hasText: "C:\\NewData" }).waitFor();

      // Data in the new directory: logs, a driver backup, a snapshot of C, and a locked registry backup.
      const data = (name) => machine.hostPath(`C:\\NewData\\${name}`);
      writeFile(data("logs\\cleanup_1.json"), 1000);
      writeFile(data("logs\\cleanup_2.json"), 500);
      writeFile(data("driver_backups\\oem3.inf\\oem3.inf"), 4000);
      writeFile(data("disk_growth_snapshots\\c_disk_growth_1.json"), 700);
      const locked = writeFile(data("reg_backups\\menu.reg"), 300);
      // Held until the journey ends.
      spawnChild("flock", [locked, "sleep", "120"], { stdio: "ignore" });
      // Held once a second, non-blocking flock on the file fails (however slow the machine).
      await until("the registry backup locked", () => spawnSync("flock", ["-n", locked, "true"]).status !== 0);

      await page.locator('[data-action="clear-data"]').click();
      const dialog = page.locator(".clear-data__panel");
      await dialog.waitFor();
      const card = (id) => dialog.locator(`[data-item-id="${id}"]`);
      assert.equal(await card("driver_backups").getAttribute("aria-pressed"), "false");
      assert.equal(await card("logs").getAttribute("aria-pressed"), "true");
      assert.equal(await card("reg_backups").getAttribute("aria-pressed"), "true");
      assert.equal(await card("disk_growth_snapshots_c").getAttribute("aria-pressed"), "true");
      await card("disk_growth_snapshots_c").getByText("C 盘磁盘变化分析快照").waitFor();
      await dialog.getByText("将删除 4 个文件，预计释放 2.44 KB").waitFor();
      await page.screenshot({ path: path.join(outputDir, "settings-clear-data-zh.png") });
      await dialog.getByRole("button", { name: "确认清理" }).click();
      await said.waitFor(/^部分项目未能清理 2 项已清理（释放 2\.15 KB），1 项失败：/, { kind: "toast" });
      assert.equal(existsSync(data("logs\\cleanup_1.json")), false);
      assert.equal(existsSync(data("disk_growth_snapshots\\c_disk_growth_1.json")), false);
      assert.equal(existsSync(data("driver_backups\\oem3.inf\\oem3.inf")), true);
      assert.equal(existsSync(locked), true);
    } finally {
      await context.close();
    }
  });

  it("greets a first start until dismissed, and shows the update notice on its event", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, showWelcome: true });
    const page = await context.newPage();
    try {
      await page.goto(server.url);
      await page.getByText("欢迎使用 柯岚舟").waitFor();
      await page.screenshot({ path: path.join(outputDir, "welcome-zh.png") });
      await page.getByText("开始使用").click();
      await page.getByText("欢迎使用 柯岚舟").waitFor({ state: "detached" });
      await page.reload();
      await page.getByText("欢迎使用 柯岚舟").waitFor();
      await page.getByLabel("不再显示").check();
      await page.getByText("开始使用").click();
      assert.equal(await page.evaluate(() => localStorage.getItem("tolvaskern_welcome_dismissed")), "true");
      await page.reload();
      // The welcome dialog would open in the layout's first render.
      await page.locator(".tolvaskern-app").waitFor();
      assert.equal(await page.getByText("欢迎使用 柯岚舟").count(), 0);

      // The listener comes with an effect after the first render: the event is sent until heard.
      await page.waitForFunction(
        () => {
          if (document.querySelector(".update-dialog")) return true;
          window.dispatchEvent(new Event("tolvaskern:check-update"));
          return false;
        },
        null,
        { polling: 200, timeout: patience },
      );
      await page.getByText("v2.20.2").waitFor();
      await page.locator(".update-dialog").getByText("本版本暂未提供在线更新。").waitFor();
      await page.screenshot({ path: path.join(outputDir, "update-zh.png") });
      await page.locator(".update-dialog").getByRole("button", { name: "关闭" }).last().click();
      await page.locator(".update-dialog").waitFor({ state: "detached" });
    } finally {
      await context.close();
    }
  });
});

describe("settings dialog on a portable copy", () => {
  it("shows the web view data row of a portable run", async () => {
    const portable = makeFixtureMachine({ exe_path: "C:\\Apps\\tolvaskern\\tolvaskern.exe" });
    const folder = portable.hostPath("C:\\Apps\\tolvaskern");
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, "tolvaskern.portable"), "portable");
    const server = await startServer(portable);
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
      const page = await context.newPage();
      await page.goto(server.url);
      await openSettings(page);
      const row = page.locator(".data-location", { hasText: "界面数据" });
      await row.waitFor();
      assert.match(await row.locator(".data-location__path").getAttribute("title"), /^C:\\Apps\\tolvaskern\\/);
      await page.locator(".data-location__path", { hasText: "C:\\Apps\\tolvaskern" }).last().waitFor();
    } finally {
      await browser.close();
      await server.stop();
      portable.dispose();
    }
  });
});

describe("a chosen data folder missing at start, on an English page", () => {
  const LOCAL = "C:\\Users\\tester\\AppData\\Local";
  const han = /\p{Script=Han}/u;
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    // D: is there; the folder the configuration names on it is not.
    const d = path.join(machine.root, "d");
    mkdirSync(d);
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    profile.drives.push({ letter: "D", root: d, type: "fixed", fs: "NTFS", label: "Data" });
    writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
    const config = machine.hostPath(`${LOCAL}\\tolvaskern\\config\\config.json`);
    mkdirSync(path.dirname(config), { recursive: true });
    writeFileSync(config, JSON.stringify({ data_dir: "D:\\GoneData", data_dir_mode: null }));
    // An updater's download folder untouched for a month: a leftover the scan lists.
    const monthAgo = new Date(Date.now() - 30 * 24 * 3600 * 1000);
    utimesSync(sparseFile(machine.hostPath(`${LOCAL}\\updater\\blob.bin`), 5 << 20), monthAgo, monthAgo);
    utimesSync(machine.hostPath(`${LOCAL}\\updater`), monthAgo, monthAgo);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("says so on Leftovers and in Settings in English, keeps the focus on every act and mends it", async () => {
    const settings = JSON.stringify({ activeModuleId: "leftovers", language: "en" });
    const { context, page, problems } = await openSeededPage(browser, { "kelvoria-settings": settings });
    const said = await recordMessages(page);
    try {
      await page.goto(server.url);
      const view = page.locator('.module-page--active[data-module-id="leftovers"]');
      const English = async (locator) => {
        const text = await locator.textContent();
        assert.doesNotMatch(text, han, text);
        assert.doesNotMatch(text, /\(os error/, text);
        return text;
      };

      // Before any scan: what is wrong and where to mend it.
      const notice = view.locator('[data-notice="missing"]');
      await notice.waitFor();
      assert.match(await English(notice), /D:\\GoneData was not found at start.*Settings › General › Data management/s);

      // The whitelist that cannot be read says so, never "No protected paths".
      await view.getByRole("button", { name: "Manage whitelist" }).click();
      const manager = page.getByRole("dialog", { name: "Whitelist" });
      const reason = manager.locator(".leftovers-box--danger");
      await reason.waitFor();
      assert.match(await English(reason), /^Cannot reach the data folder D:\\GoneData/);
      assert.equal(await manager.getByText("No protected paths").count(), 0);
      await manager.getByRole("button", { name: "Close", exact: true }).click();
      await manager.waitFor({ state: "detached" });

      // A failed add: its question closes, the focus stays on the row's button, the toast is English.
      await view.getByRole("button", { name: "Start scan" }).last().click();
      const row = view.locator(".leftovers-row", { hasText: "updater" });
      await row.waitFor({ timeout: 90000 });
      const add = row.getByRole("button", { name: /^Add to whitelist/ });
      await add.focus();
      await page.keyboard.press("Enter");
      await confirmByKeys(page);
      const toast = await said.waitFor(/^Could not add to the whitelist/, { kind: "toast" });
      assert.doesNotMatch(toast.text, han);
      assert.doesNotMatch(toast.text, /\(os error/);
      await until("the focus back on the row's button", () => add.evaluate((button) => button === document.activeElement));

      // A refused deletion: its details in English.
      await row.locator("input").check();
      await page.getByRole("button", { name: "Delete selected" }).click();
      await confirmByKeys(page);
      const box = view.locator(".leftovers-errors");
      await box.getByRole("button", { name: "Show details" }).click();
      assert.match(await English(box.locator(".leftovers-errors__list")), /whitelist cannot be read/);

      // Settings: the same notice; made anew by keys, the focus goes to the data location's row.
      await page.getByRole("button", { name: "Settings" }).first().click();
      await waitForSettled(page, ".settings-modal");
      const modal = page.locator(".settings-modal");
      await English(modal.locator('[data-notice="missing"]'));
      await tabTo(page, modal.locator('[data-action="recreate-dir"]'));
      await page.keyboard.press("Enter");
      await confirmByKeys(page);
      await said.waitFor("Data folder made anew", { kind: "toast" });
      await modal.locator('[data-notice="missing"]').waitFor({ state: "detached" });
      const dataRow = modal.getByRole("button", { name: "Open: Data location" });
      await until("the focus on the data location's row", () => dataRow.evaluate((button) => button === document.activeElement));
      assert.equal(existsSync(path.join(machine.root, "d", "GoneData")), true);
      // Leftovers, behind the dialog, no longer says it.
      await notice.waitFor({ state: "detached" });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
