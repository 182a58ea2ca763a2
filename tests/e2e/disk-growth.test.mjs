// Disk growth as a user sees it: on a fixture drive D that is an NTFS image, a first scan is a
// baseline, a second after changes lists the new folder; without elevation the scan is
// disabled; a stop leaves the page idle. The stdio journey checks the stored snapshot files.
import assert from "node:assert/strict";
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, truncateSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, makeFixtureMachine, outputDir, recordMessages, runStdio, startServer, waitForSettled } from "./harness.mjs";
import { changeNtfsImage, makeNtfsImage, ntfsToolsMissing } from "./ntfs_image.mjs";

const missing = ntfsToolsMissing();

function fill(root) {
  mkdirSync(path.join(root, "Data", "Old"), { recursive: true });
  writeFileSync(path.join(root, "Data", "Old", "a.bin"), Buffer.alloc(300000, 1));
  writeFileSync(path.join(root, "Data", "b.txt"), Buffer.alloc(5000, 2));
  mkdirSync(path.join(root, "Windows"), { recursive: true });
  writeFileSync(path.join(root, "Windows", "k.dll"), Buffer.alloc(120000, 3));
}

function addBigFolder(root) {
  mkdirSync(path.join(root, "NewData"), { recursive: true });
  const big = path.join(root, "NewData", "big.bin");
  closeSync(openSync(big, "w"));
  truncateSync(big, 2 * 1024 ** 3);  // sparse
}

/** A fixture machine whose drive (D by default) reads its volume from a fresh NTFS image. */
async function machineWithImage(elevated, letter = "D") {
  const machine = makeFixtureMachine({ elevated });
  const image = path.join(machine.root, "volume.img");
  await makeNtfsImage(image, 48 * 1024 * 1024, fill);
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  if (letter === "C") {
    // Files stay in the fixture's folder; only the raw volume reads come from the image.
    profile.drives[0].image = image;
  } else {
    profile.drives.push({ letter, root: path.join(machine.root, "d"), type: "fixed", fs: "NTFS", image });
    mkdirSync(path.join(machine.root, "d"), { recursive: true });
  }
  writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
  return { machine, image };
}

const callStdio = async (machine, calls) => (await runStdio(machine, calls, { firstId: 1 })).answers;

describe("disk growth over stdio", { skip: missing ?? false }, () => {
  it("stores a baseline, then finds the new folder", async () => {
    const { machine, image } = await machineWithImage(true);
    try {
      const first = (await callStdio(machine, [{ cmd: "scan_disk_growth", args: { driveLetter: "D:" } }])).get(1);
      assert.ok(first.ok, JSON.stringify(first.err));
      assert.equal(first.ok.previous_scan_time, null);
      assert.deepEqual(first.ok.growth.entries, []);
      assert.ok(first.ok.analyze.entries.length > 0);
      for (const entry of first.ok.analyze.entries) assert.ok(entry.path.startsWith("d:/"), entry.path);
      const folder = path.join(machine.c, "Users/tester/AppData/Local/tolvaskern/data/disk_growth_snapshots");
      const names = readdirSync(folder).sort();
      assert.equal(names.length, 2);
      assert.match(names[0], /^d_disk_growth_\d{8}_\d{15}\.files$/);
      assert.match(names[1], /^d_disk_growth_\d{8}_\d{15}\.json$/);

      await changeNtfsImage(image, addBigFolder);
      const second = (await callStdio(machine, [{ cmd: "scan_disk_growth", args: { driveLetter: "D:" } }])).get(1);
      assert.ok(second.ok, JSON.stringify(second.err));
      const top = second.ok.growth.entries[0];
      assert.equal(top.path, "d:/newdata");
      assert.equal(top.level, "new");
      assert.match(second.ok.growth.summary, /^相比上次扫描，D 盘净增加 /);
    } finally {
      machine.dispose();
    }
  });
});

describe("disk growth on a drive without an NTFS volume", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  it("says once that the drive cannot be analysed, names it not NTFS and does not move the page", async () => {
    // The fixture's drive C is a folder: the drive list calls it NTFS, but its volume holds none.
    const machine = makeFixtureMachine({ elevated: true });
    const server = await startServer(machine);
    try {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const page = await context.newPage();
      await page.goto(server.url);
      await page.locator('[data-module-id="disk-growth"]').first().click();
      const view = page.locator('.module-page--active[data-module-id="disk-growth"]');
      await view.getByText("当前分析：C 盘 · System · NTFS").waitFor();
      const said = await recordMessages(page);
      await page.evaluate(() => {
        window.layoutShift = 0;
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) window.layoutShift += entry.value;
        }).observe({ type: "layout-shift" });
      });
      await view.locator(".module-card__scan").click();
      await view.locator(".disk-growth__ntfs-hint", { hasText: "当前分区不是 NTFS，暂不支持 MFT 快速全盘分析，请切换到 NTFS 分区。" }).waitFor();
      await view.getByText("当前分析：C 盘 · System · 非 NTFS").waitFor();
      assert.equal(await view.getByText(/该卷不是 NTFS/).count(), 0);
      assert.equal(await view.getByText(/尚未扫描/).count(), 0);
      assert.deepEqual(said.texts({ kind: "toast" }), []);
      assert.equal(await view.locator(".module-card__scan").isDisabled(), true);
      await waitForSettled(page, view);
      const shift = await page.evaluate(() => window.layoutShift);
      assert.ok(shift < 0.05, `layout shift ${shift}`);
      await page.screenshot({ path: path.join(outputDir, "disk-growth-not-ntfs.png") });
      await context.close();
    } finally {
      await server.stop();
      machine.dispose();
    }
  });
});

describe("disk growth page", { skip: missing ?? false }, () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function openPage(server) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    await page.goto(server.url);
    await page.locator('.sidebar-nav__item[data-module-id="disk-growth"], [data-module-id="disk-growth"]').first().click();
    await page.locator('.module-page--active[data-module-id="disk-growth"]').waitFor();
    return { context, page };
  }

  it("disables the scan without elevation", async () => {
    const { machine } = await machineWithImage(false, "C");
    const server = await startServer(machine);
    try {
      const { context, page } = await openPage(server);
      const view = page.locator('.module-page--active[data-module-id="disk-growth"]');
      await view.getByText("MFT 全盘分析需要管理员权限", { exact: false }).waitFor();
      assert.equal(await view.locator(".module-card__scan").isDisabled(), true);
      await page.screenshot({ path: path.join(outputDir, "disk-growth-not-elevated.png") });
      await context.close();
    } finally {
      await server.stop();
      machine.dispose();
    }
  });

  it("shows a baseline, then the changes; a stop leaves it idle", async () => {
    // The page starts on the system drive, so the image backs drive C here.
    const { machine, image } = await machineWithImage(true, "C");
    let server = await startServer(machine);
    try {
      let { context, page } = await openPage(server);
      let view = page.locator('.module-page--active[data-module-id="disk-growth"]');
      await view.locator(".module-card__scan").click();
      await view.getByText("暂无变化目录，展示本次占用基线").waitFor({ timeout: 120000 });
      assert.ok((await view.locator("[data-testid=disk-growth-row]").count()) > 0);
      await page.screenshot({ path: path.join(outputDir, "disk-growth-baseline.png") });
      await context.close();
      await server.stop();

      await changeNtfsImage(image, addBigFolder);
      server = await startServer(machine);
      ({ context, page } = await openPage(server));
      view = page.locator('.module-page--active[data-module-id="disk-growth"]');
      await view.locator(".module-card__scan").click();
      await view.getByText(/相比上次扫描，C 盘净增加/).waitFor({ timeout: 120000 });
      const first = view.locator("[data-testid=disk-growth-row]").first();
      assert.equal(await first.locator(".disk-growth__path").textContent(), "c:/newdata");
      assert.equal(await first.locator(".disk-growth__level").textContent(), "新增目录");
      assert.equal(await first.locator(".disk-growth__diff").textContent(), "+2.00 GB");
      await page.screenshot({ path: path.join(outputDir, "disk-growth-changes.png") });

      // A small image scans quickly: its answer is held back until the stop, so the page is
      // still scanning when it is stopped, however slow the machine.
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route("**/*", async (route) => {
        if (!(route.request().postData() ?? "").includes('"scan_disk_growth"')) return route.fallback();
        const response = await route.fetch();
        await held;
        await route.fulfill({ response }).catch(() => {});
      });
      await view.locator(".module-card__scan").click();
      await view.getByText("停止扫描").click();
      await view.getByText(/尚未扫描 C 盘 变化/).waitFor();
      release();
      await context.close();
    } finally {
      await server.stop();
      machine.dispose();
    }
  });

  it("opens the details of a change, pages them, walks a crumb back and exports the report", async () => {
    const { machine, image } = await machineWithImage(true, "C");
    const reportFolder = path.join(machine.c, "Reports");
    mkdirSync(reportFolder, { recursive: true });
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    profile.dialogs = { save: ["C:\\Reports\\report.txt"] };
    writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
    let server = await startServer(machine);
    try {
      let { context, page } = await openPage(server);
      let view = page.locator('.module-page--active[data-module-id="disk-growth"]');
      await view.locator(".module-card__scan").click();
      await view.getByText("暂无变化目录，展示本次占用基线").waitFor({ timeout: 120000 });
      await context.close();
      await server.stop();

      // 450 new files in one folder and a new subfolder below it.
      await changeNtfsImage(image, (root) => {
        mkdirSync(path.join(root, "Data", "Many", "Sub"), { recursive: true });
        for (let i = 0; i < 450; i++) writeFileSync(path.join(root, "Data", "Many", `f${i}.bin`), Buffer.alloc(100 + i, 7));
        writeFileSync(path.join(root, "Data", "Many", "Sub", "x.bin"), Buffer.alloc(5000, 7));
      });
      server = await startServer(machine);
      ({ context, page } = await openPage(server));
      view = page.locator('.module-page--active[data-module-id="disk-growth"]');
      await view.locator(".module-card__scan").click();
      await view.getByText(/相比上次扫描，C 盘净增加/).waitFor({ timeout: 120000 });
      const row = view.locator("[data-testid=disk-growth-row]").filter({ hasText: "c:/data/many" }).first();
      await row.locator(".disk-growth__diff--button").click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("已显示 200 / 450").waitFor();
      // From the file list, Tab and Shift+Tab go round inside the modal dialog, never behind it.
      await dialog.getByRole("grid", { name: "文件变化" }).locator('[tabindex="0"]').focus();
      for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
        await page.keyboard.press(key);
        assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest(".disk-growth-details__panel"))), `${key} left the dialog`);
      }
      await dialog.getByText("加载更多文件").click();
      await dialog.getByText("已显示 400 / 450").waitFor();
      await page.screenshot({ path: path.join(outputDir, "disk-growth-details.png") });
      await dialog.getByLabel("进入目录查看文件变化").first().click();
      await dialog.getByText("已显示 1 / 1").waitFor();
      await dialog.locator(".disk-growth-details__crumbs button").first().click();
      await dialog.getByText("已显示 200 / 450").waitFor();
      await dialog.getByLabel("关闭").click();

      const said = await recordMessages(page);
      await view.getByText("导出数据").click();
      await said.waitFor("HTML 报告已保存 C:\\Reports\\report.html", { kind: "toast" });
      await context.close();

      // The saved report, opened offline in both colour schemes.
      const saved = path.join(reportFolder, "report.html");
      for (const scheme of ["light", "dark"]) {
        const offline = await browser.newContext({ colorScheme: scheme, offline: true, viewport: { width: 1100, height: 900 } });
        const reportPage = await offline.newPage();
        await reportPage.goto(`file://${saved}`);
        assert.equal(await reportPage.locator("script").count(), 0);
        assert.equal(await reportPage.locator(".meta .meta-item").count(), 9);
        const node = reportPage.locator("details.node").first();
        assert.equal(await node.getAttribute("open"), "");
        await node.locator(":scope > summary").click();  // collapses without any script
        assert.equal(await node.getAttribute("open"), null);
        await node.locator(":scope > summary").click();
        await reportPage.screenshot({ path: path.join(outputDir, `disk-growth-report-${scheme}.png`), fullPage: true });
        await offline.close();
      }
    } finally {
      await server.stop();
      machine.dispose();
    }
  });
});
