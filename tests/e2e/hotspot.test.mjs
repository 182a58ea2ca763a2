// The directory hotspot page as a user sees it: a quick scan of AppData with nested rows, the
// drill-down with its breadcrumbs, emptying a cache folder, and a deep scan that only shows.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { ballOverlaps, closeAll, launchBrowser, makeFixtureMachine, recordMessages, startServer } from "./harness.mjs";

const MiB = 1 << 20;
const LOCAL = "C:\\Users\\tester\\AppData\\Local";

function writeHost(machine, windowsPath, bytes) {
  const host = machine.hostPath(windowsPath);
  mkdirSync(path.dirname(host), { recursive: true });
  writeFileSync(host, Buffer.alloc(bytes, 120));
  return host;
}

describe("directory hotspots", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    writeHost(machine, `${LOCAL}\\BigApp\\Cache\\blob`, 11 * MiB);
    writeHost(machine, `${LOCAL}\\BigApp\\Cache\\sub\\more`, MiB);
    writeHost(machine, `${LOCAL}\\BigApp\\data\\main.db`, 11 * MiB);
    writeHost(machine, "C:\\Games\\Big\\pack.bin", 11 * MiB);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("scans, drills down, cleans a cache, then shows a deep scan read-only", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.addInitScript(() =>
      localStorage.setItem("kelvoria-settings", JSON.stringify({ hotspotSizeThreshold: 10, hotspotDepth: 4 })),
    );
    const page = await context.newPage();
    const said = await recordMessages(page);
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(server.url);
    await page.locator('.sidebar-nav__item[data-module-id="hotspot"]').click();
    const view = page.locator('.module-page--active[data-module-id="hotspot"]');
    await view.waitFor();

    // Quick scan: ranked rows, expandable down to the configured depth.
    await view.locator(".module-card__scan").click();
    const localRow = view.locator(`.hotspot-row[data-path="${LOCAL.replaceAll("\\", "\\\\")}"]`);
    await localRow.waitFor();
    await localRow.click();
    const appRow = view.locator(`.hotspot-row[data-path="${`${LOCAL}\\BigApp`.replaceAll("\\", "\\\\")}"]`);
    await appRow.click();
    const cacheRow = view.locator(`.hotspot-row[data-path="${`${LOCAL}\\BigApp\\Cache`.replaceAll("\\", "\\\\")}"]`);
    await cacheRow.getByText("临时缓存").waitFor();
    assert.deepEqual(await ballOverlaps(page), []);

    // Drill-down: into BigApp, down to Cache, back up through the breadcrumbs.
    await appRow.getByRole("button", { name: "展开下级目录" }).first().click();
    const dialog = page.locator(".hotspot-drill");
    await dialog.getByText(/共 3 个子目录/).waitFor();
    await dialog.locator(".hotspot-row", { hasText: "Cache" }).first().getByRole("button", { name: "展开下级目录" }).click();
    await dialog.locator(".hotspot-drill__crumb--current", { hasText: "Cache" }).waitFor();
    await dialog.getByRole("button", { name: "BigApp" }).click();
    await dialog.locator(".hotspot-drill__crumb--current", { hasText: "BigApp" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    // Clean the cache folder: asked first, then done, and the list is scanned again.
    await cacheRow.getByRole("button", { name: "清理缓存文件" }).click();
    await page.getByText("确定清理“Cache”的临时文件吗？", { exact: false }).waitFor();
    await page.getByRole("button", { name: "确认清理" }).last().click();
    await said.waitFor("清理完成 已删除 3 项，释放 12.00 MB", { kind: "toast" });
    assert.ok(existsSync(machine.hostPath(`${LOCAL}\\BigApp\\Cache`)));
    assert.deepEqual(readdirSync(machine.hostPath(`${LOCAL}\\BigApp\\Cache`)), []);
    await view.locator(`.hotspot-row[data-path="${LOCAL.replaceAll("\\", "\\\\")}"]`).waitFor();

    // Deep scan: the drive selector comes, the result is view-only.
    await view.getByRole("switch", { name: "深度扫描" }).click();
    await view.locator(".select-menu, [role=combobox]").first().waitFor();
    await view.locator(".module-card__scan").click();
    await view.getByText("深度扫描模式：仅供查看分析，清理功能已禁用以保护系统安全").waitFor();
    await view.getByText("仅查看").first().waitFor();
    assert.equal(await view.getByRole("button", { name: "清理缓存文件" }).count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
