// The junk cleaner as a user sees it: scan, the ticked cards, the deep switch across a reload,
// paging of a large deep category, and deletion through to the summary and the cleanup log.
// Parts whose back-end commands have not landed yet are skipped with the missing command named.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, openSeededPage, recordMessages, repoRoot, startServer, toolCalls, until } from "./harness.mjs";

const TEMP = "C:\\Users\\tester\\AppData\\Local\\Temp";

function writeHost(machine, windowsPath, bytes) {
  const host = machine.hostPath(windowsPath);
  mkdirSync(path.dirname(host), { recursive: true });
  writeFileSync(host, Buffer.alloc(bytes, 120));
  return host;
}

async function openJunkPage(browser, server, storage = {}) {
  const { context, page, problems } = await openSeededPage(browser, storage);
  await page.goto(server.url);
  await page.locator('.module-page--active[data-module-id="junk-clean"]').waitFor();
  return { context, page, problems };
}

/** The first of the commands the back end does not know yet, or null. */
async function missingCommand(page, names) {
  for (const [name, args] of names) {
    const error = await page.evaluate(
      ([cmd, payload]) => window.tolvaskernHost.invoke(cmd, payload).then(() => null, String),
      [name, args],
    );
    if (error === `command ${name} not found`) return name;
  }
  return null;
}

const junkPage = (page) => page.locator('.module-page[data-module-id="junk-clean"]');
/** Texts of the matching elements that their box cuts off. */
const cutTexts = (page, selector) =>
  page.evaluate(
    (css) => [...document.querySelectorAll(css)].filter((node) => node.scrollWidth > node.clientWidth + 1).map((node) => node.textContent),
    selector,
  );
const card = (page, name) => junkPage(page).locator(`.category-card[data-category="${name}"]`);

describe("junk cleaner", () => {
  let machine;
  let server;
  let browser;
  const quickFiles = [];

  let tools;

  before(async () => {
    const fakeTool = path.join(repoRoot, "build/test_tools/fake_tool");
    machine = makeFixtureMachine();
    tools = path.join(machine.root, "tools");
    mkdirSync(tools);
    for (const name of ["explorer.exe", "cleanmgr.exe"]) symlinkSync(fakeTool, path.join(tools, name));
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    writeFileSync(machine.profilePath, JSON.stringify({ ...profile, tools }, null, 2));
    writeHost(machine, "C:\\Windows.old\\Users\\tester\\old.dat", 30_000);
    quickFiles.push(writeHost(machine, `${TEMP}\\setup-1.tmp`, 40_000));
    quickFiles.push(writeHost(machine, `${TEMP}\\setup-2.tmp`, 20_000));
    quickFiles.push(writeHost(machine, "C:\\Windows\\Temp\\cab_1.tmp", 10_000));
    // The browser cache category has the longest description.
    writeHost(machine, "C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCache\\page.dat", 8_000);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("scans, shows the temp files ticked, and keeps the deep switch across a reload", async (t) => {
    const { context, page, problems } = await openJunkPage(browser, server);
    try {
      const missing = await missingCommand(page, [["get_categories", {}]]);
      if (missing) return t.skip(`${missing} is not in this build yet`);
      await junkPage(page).locator(".module-card__scan").click();
      await card(page, "WindowsTemp").waitFor();
      assert.match(await card(page, "WindowsTemp").locator(".category-card__risk").textContent(), /安全/);
      assert.equal(await card(page, "WindowsTemp").getByRole("checkbox").first().isChecked(), true);
      await page.getByRole("button", { name: /^清理 \(\d+\)$/ }).waitFor();
      await card(page, "WindowsTemp").locator(".category-card__expand").click();
      await card(page, "WindowsTemp").locator(".junk-file-row").first().waitFor();
      const rows = await card(page, "WindowsTemp").locator(".junk-file-row__path").allTextContents();
      // Largest first, shown without the extended-length prefix.
      assert.ok(rows[0].endsWith("setup-1.tmp"), rows.join("\n"));
      assert.ok(rows.every((row) => !row.startsWith("\\\\?\\")));

      if (existsSync(path.join(repoRoot, "build/test_tools/fake_tool"))) {
        const row = card(page, "WindowsTemp").locator(".junk-file-row", { hasText: "setup-1.tmp" });
        await row.getByRole("button", { name: "在文件夹中显示" }).click();
        const [shown] = await toolCalls(path.join(tools, "explorer.exe.log"));
        assert.equal(shown.length, 1);
        assert.match(shown[0], /^\/select,".*setup-1\.tmp"$/);
        const old = card(page, "OldWindowsInstallation");
        assert.equal(await old.getByRole("checkbox").first().isDisabled(), true);
        await old.locator(".category-card__expand").click();
        await old.getByRole("button", { name: "打开磁盘清理" }).click();
        assert.deepEqual(await toolCalls(path.join(tools, "cleanmgr.exe.log")), [["/d", "C"]]);
      }

      await junkPage(page).getByRole("switch").click();
      await page.reload();
      await junkPage(page).getByRole("switch").waitFor();
      assert.equal(await junkPage(page).getByRole("switch").isChecked(), true);
      assert.equal(await page.evaluate(() => localStorage.getItem("tolvaskern.junkClean.deepScan")), "true");

      await page.evaluate(() => localStorage.setItem("kelvoria-settings", JSON.stringify({ language: "en" })));
      await page.reload();
      await junkPage(page).getByText("No junk scan yet").waitFor();
      // At the smallest window the (longer English) category descriptions wrap instead of being cut.
      await page.setViewportSize({ width: 1080, height: 720 });
      await junkPage(page).locator(".module-card__scan").click();
      await card(page, "BrowserCache").waitFor();
      assert.deepEqual(await cutTexts(page, ".category-card__description"), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("deletes the ticked files and writes the cleanup log", async (t) => {
    const { context, page, problems } = await openJunkPage(browser, server);
    try {
      const missing = await missingCommand(page, [
        ["get_categories", {}],
        ["enhanced_delete_files", { paths: [] }],
        ["record_cleanup_action", { entries: [], maxLogFiles: 10 }],
      ]);
      if (missing) return t.skip(`${missing} is not in this build yet`);
      const keep = writeHost(machine, "C:\\Windows\\Prefetch\\APP.EXE-1.pf", 5_000);
      await junkPage(page).locator(".module-card__scan").click();
      await card(page, "WindowsTemp").waitFor();
      // Untick one temp file: it must survive.
      await card(page, "WindowsTemp").locator(".category-card__expand").click();
      const survivor = card(page, "WindowsTemp").locator(".junk-file-row", { hasText: "setup-2.tmp" });
      await survivor.click();
      await page.getByRole("button", { name: /^清理 \(\d+\)$/ }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "确认清理" }).click();
      // The shown result, not its spoken twin in the card's live region.
      await junkPage(page).locator(".scan-summary__stats").getByText(/成功 \d+ 个，实际释放/).waitFor({ timeout: 90000 });

      assert.equal(existsSync(quickFiles[0]), false);
      assert.equal(existsSync(quickFiles[1]), true);
      assert.equal(existsSync(keep), true, "a medium-risk file was not ticked and stays");

      const dataDir = await page.evaluate(() => window.tolvaskernHost.invoke("get_data_directory", {}));
      const logs = machine.hostPath(`${dataDir}\\logs`);
      await until("the cleanup log", () => existsSync(logs) && readdirSync(logs).length > 0);
      const files = readdirSync(logs);
      assert.equal(files.length, 1);
      assert.match(readFileSync(path.join(logs, files[0]), "utf8"), /垃圾清理/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("a deep category larger than a page loads more on request and shows the drive warning", async (t) => {
    const { context, page, problems } = await openJunkPage(browser, server, {
      "tolvaskern.junkClean.deepScan": "true",
    });
    try {
      const missing = await missingCommand(page, [
        ["get_deep_junk_category_page", { scanId: "none", categoryName: "Windows临时文件", offset: 0, limit: 1 }],
      ]);
      if (missing) return t.skip(`${missing} is not in this build yet`);
      for (let index = 0; index < 620; index += 1) {
        writeHost(machine, `${TEMP}\\deep\\f${String(index).padStart(4, "0")}.tmp`, 100);
      }
      await junkPage(page).locator(".module-card__scan").click();
      const temp = card(page, "WindowsTemp");
      await temp.waitFor({ timeout: 120000 });
      await junkPage(page).locator(".junk-clean__drive-warning").first().waitFor();
      await temp.locator(".category-card__expand").click();
      // Click only once the body has finished opening: mid-animation the button is clipped.
      await page.waitForFunction(
        () =>
          document.querySelector('.category-card[data-category="WindowsTemp"] .category-card__more')?.closest(
            '[style*="height"]',
          )?.style.height === "auto",
      );
      const more = temp.getByRole("button", { name: /^加载更多（已显示 500 \/ \d+）$/ });
      const said = await recordMessages(page);
      await more.click();
      const loaded = temp.getByRole("button", { name: /^加载更多/ }).waitFor({ state: "detached" });
      // A failed load says so in a toast and leaves the button: fail at once, naming it.
      const failed = said.waitFor(/./, { kind: "toast" }).then(
        (entry) => {
          throw new Error(`loading the next page failed: ${entry.text}`);
        },
        () => new Promise(() => {}), // no toast: the wait for the page decides
      );
      await Promise.race([loaded, failed]);
      await junkPage(page).locator(".timing-details__button").click();
      await junkPage(page).getByText(/^C: · /).first().waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
