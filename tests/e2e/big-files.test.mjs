// The large-file page as a user sees it on a machine that is not elevated (the directory walk):
// the drives, a scan of D: followed live, locked rows, select all, a deletion through the
// confirmation to the toast and the cleanup log, a file that cannot be removed, and the row
// buttons (show in folder, copy). Also the walk's events over stdio, and the master-file-table
// engine on an elevated machine over a real NTFS image.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  ballOverlaps,
  closeAll,
  launchBrowser,
  makeFixtureMachine,
  openSeededPage,
  recordMessages,
  repoRoot,
  runStdio,
  sparseFile,
  startServer,
  toolCalls,
  until,
} from "./harness.mjs";
import { makeNtfsImage } from "./ntfs_image.mjs";

const MiB = 1024 * 1024;

const sparse = sparseFile;

describe("large files", () => {
  let machine;
  let server;
  let browser;
  let tools;
  let d;

  before(async () => {
    machine = makeFixtureMachine();
    d = path.join(machine.root, "d");
    const files = {
      "pagefile.sys": 900, // level 5
      "Windows\\System32\\huge.dll": 850, // level 5
      "Program Files\\App\\app.exe": 800, // level 4
      "Videos\\movie.mp4": 700, // level 2
      "Downloads\\setup.zip": 600, // level 2
      "data\\store.sqlite": 500, // level 3
      "logs\\trace.log": 400, // level 1
      "stuck\\held.bin": 350, // level 3, cannot be removed
    };
    for (const [name, size] of Object.entries(files)) sparse(path.join(d, ...name.split("\\")), size * MiB);
    // Enough small files for the walk to report its progress (every thousand files at least).
    for (let i = 1; i <= 1200; i += 1) sparse(path.join(d, "small", `f${i}.txt`), ((i % 30) + 1) * 1024);
    tools = path.join(machine.root, "tools");
    mkdirSync(tools);
    symlinkSync(path.join(repoRoot, "build/test_tools/fake_tool"), path.join(tools, "explorer.exe"));
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    profile.drives.push({ letter: "D", root: d, type: "fixed", fs: "NTFS", label: "Data" });
    profile.faults = [{ path: "D:\\stuck\\held.bin", op: "delete", code: 5 }];
    writeFileSync(machine.profilePath, JSON.stringify({ ...profile, tools }, null, 2));
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("scans D:, locks the risky rows, deletes two files and keeps the one that cannot go", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
    const page = await context.newPage();
    const said = await recordMessages(page);
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    try {
      await page.goto(server.url);
      await page.getByRole("button", { name: "大文件清理", exact: true }).click();
      const view = page.locator('.module-page--active[data-module-id="big-files"]');
      await view.getByText("尚未扫描大文件").waitFor();
      // Until the drive list arrives the selector shows the bare default letter.
      await view.locator(".select-menu button", { hasText: "C: · System" }).first().waitFor();
      await view.locator(".select-menu button").first().click();
      const options = await page.getByRole("option").allTextContents();
      assert.deepEqual(options.map((o) => o.trim()), ["C: · System", "D: · Data"]);
      await page.getByRole("option", { name: "D: · Data" }).click();

      await view.locator(".module-card__scan").click();
      await view.getByText("扫描完成", { exact: true }).waitFor({ timeout: 120000 });
      assert.equal(await view.locator(".big-files__badge").textContent(), "常规");
      // The finished line says the scan is complete, with no stage still at work, and counts at
      // least the files listed.
      assert.equal(await view.locator(".big-files__progress-main").textContent(), "扫描完成");
      const counted = Number((await view.locator(".big-files__count").textContent()).replace(/[^0-9]/g, ""));
      assert.ok(counted >= (await view.locator(".big-files__name").count()), String(counted));
      assert.deepEqual(await ballOverlaps(page), []);
      const names = await view.locator(".big-files__name").allTextContents();
      assert.deepEqual(names.slice(0, 3), ["pagefile.sys", "huge.dll", "app.exe"]);
      const locked = view.locator(".big-files__row--locked");
      assert.equal(await locked.count(), 3);
      // The lock is drawn, not an emoji that needs a font and would be read out.
      const chip = locked.first().locator(".big-files__risk");
      assert.equal(await chip.locator("svg[aria-hidden=true]").count(), 1);
      assert.doesNotMatch(await chip.textContent(), /🔒/);
      await locked.first().click();
      assert.equal(await locked.first().getByRole("checkbox").isChecked(), false);

      await page.getByRole("button", { name: "全选" }).click();
      await page.getByRole("button", { name: "取消全选" }).click();
      const row = (name) => view.locator(".big-files__row", { hasText: name });
      await row("movie.mp4").click();
      await row("setup.zip").click();
      await page.screenshot({ path: path.join(process.env.TOLVASKERN_E2E_OUTPUT ?? "/tmp", "big-files-light.png") });
      await page.getByRole("button", { name: "清理选中（2）" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "确认删除" }).click();
      await said.waitFor("成功删除 2 个文件", { kind: "toast" });
      assert.equal(existsSync(path.join(d, "Videos", "movie.mp4")), false);
      assert.equal(existsSync(path.join(d, "Downloads", "setup.zip")), false);
      await row("movie.mp4").waitFor({ state: "detached" });
      await row("setup.zip").waitFor({ state: "detached" });

      const dataDir = await page.evaluate(() => window.tolvaskernHost.invoke("get_data_directory", {}));
      const logs = machine.hostPath(`${dataDir}\\logs`);
      await until("the cleanup log", () => existsSync(logs) && readdirSync(logs).length > 0);
      assert.match(readFileSync(path.join(logs, readdirSync(logs)[0]), "utf8"), /大文件清理/);

      await row("held.bin").click();
      await page.getByRole("button", { name: "清理选中（1）" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "确认删除" }).click();
      await said.waitFor("1 个文件无法删除", { kind: "toast" });
      assert.equal(existsSync(path.join(d, "stuck", "held.bin")), true);
      assert.equal(await row("held.bin").getByRole("checkbox").isChecked(), true);

      await row("trace.log").getByRole("button", { name: "在文件夹中显示" }).click();
      const [shown] = await toolCalls(path.join(tools, "explorer.exe.log"));
      // Explorer's own command line: the path quoted, so a comma in it cannot split it.
      assert.deepEqual(shown, ['/select,"D:\\logs\\trace.log"']);
      await row("trace.log").getByRole("button", { name: "复制完整路径" }).click();
      await said.waitFor("文件完整路径已复制", { kind: "toast" });
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "D:\\logs\\trace.log");

      await page.evaluate(() => document.documentElement.classList.add("dark"));
      await page.screenshot({ path: path.join(process.env.TOLVASKERN_E2E_OUTPUT ?? "/tmp", "big-files-dark.png") });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("keeps every type chip on one line, in Japanese and Chinese, at 1080 and 900 pixels", async () => {
    // Disc images whose names end at every point of a line, so that some chip starts near its end.
    for (let n = 0; n < 40; n += 1) sparse(path.join(d, "Images", `disc-${"x".repeat(n)}.iso`), (100 + n) * MiB);
    // A chip's label is one box one line high (a label split across lines gives two).
    const splitChips = (page) =>
      page.evaluate(() =>
        [...document.querySelectorAll(".module-page--active .big-files__source")]
          .filter((chip) => {
            const boxes = chip.getClientRects();
            return boxes.length !== 1 || boxes[0].height > 2 * parseFloat(getComputedStyle(chip).fontSize);
          })
          .map((chip) => chip.closest(".big-files__row").querySelector(".big-files__path").textContent),
      );
    for (const [language, finished, label] of [
      ["ja", "スキャン完了", "ディスクイメージ"],
      ["zh", "扫描完成", "光盘镜像"],
    ]) {
      const settings = JSON.stringify({ activeModuleId: "big-files", language });
      const { context, page, problems } = await openSeededPage(browser, { "kelvoria-settings": settings });
      try {
        await page.setViewportSize({ width: 1080, height: 720 });
        await page.goto(server.url);
        const view = page.locator('.module-page--active[data-module-id="big-files"]');
        await view.locator(".select-menu button").first().click();
        await page.getByRole("option", { name: "D: · Data" }).click();
        await view.locator(".module-card__scan").click();
        await view.getByText(finished, { exact: true }).waitFor({ timeout: 120000 });
        assert.equal(await view.locator(".big-files__source", { hasText: label }).count(), 40);
        assert.deepEqual(await splitChips(page), [], `${language} at 1080`);
        await page.setViewportSize({ width: 900, height: 720 });
        assert.deepEqual(await splitChips(page), [], `${language} at 900`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
  });

  it("reports the walk as walkdir over stdio", async () => {
    const run = await runStdio(machine, [{ cmd: "scan_large_files", args: { topN: 10, driveLetter: "D:" } }], { firstId: 1 });
    const events = run.lines
      .map((line) => JSON.parse(line))
      .filter((line) => line.event === "large-file-scan:progress")
      .map((line) => line.payload);
    assert.ok(events.length > 0);
    assert.ok(events.every((event) => event.backend === "walkdir"), JSON.stringify(events[0]));
    assert.ok(events.some((event) => event.stage === "walkdir"));
    const answer = run.answers.get(1);
    assert.ok(Array.isArray(answer.ok) && answer.ok.length === 10);
  });
});

describe("large files on an elevated machine over an NTFS image", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine({ elevated: true });
    const image = path.join(machine.root, "n.img");
    const root = path.join(machine.root, "n");
    mkdirSync(root);
    await makeNtfsImage(image, 64 * MiB, (mount) => {
      sparse(path.join(mount, "Videos", "film.mkv"), 40 * MiB);
      sparse(path.join(mount, "data", "archive.zip"), 20 * MiB);
      for (let i = 1; i <= 20; i += 1) sparse(path.join(mount, "small", `f${i}.txt`), i * 1024);
    });
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    profile.drives.push({ letter: "N", root, type: "fixed", fs: "NTFS", label: "Image", image });
    writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("reads the master file table: the MFT badge and the scan's detail", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    // Reading the image is slow on a loaded two-core runner.
    page.setDefaultTimeout(60000);
    try {
      await page.goto(server.url);
      await page.getByRole("button", { name: "大文件清理", exact: true }).click();
      const view = page.locator('.module-page--active[data-module-id="big-files"]');
      await view.locator(".select-menu button").first().click();
      await page.getByRole("option", { name: "N: · Image" }).click();
      await view.locator(".module-card__scan").click();
      await view.getByText("扫描完成", { exact: true }).waitFor({ timeout: 120000 });
      assert.equal(await view.locator(".big-files__badge").textContent(), "⚡ MFT 全量扫描");
      assert.deepEqual((await view.locator(".big-files__path").allTextContents()).slice(0, 2), [
        "N:\\Videos\\film.mkv",
        "N:\\data\\archive.zip",
      ]);
      await view.locator(".timing-details__button").click();
      assert.notEqual((await view.locator(".timing-details__note").textContent()).trim(), "");
    } finally {
      await context.close();
    }
  });
});

// An administrator is never told to run as one: on an elevated run a file whose own permissions
// refuse its deletion is said as such, in the page's language.
describe("large files on an elevated run", () => {
  let machine;
  let server;
  let browser;
  let d;

  before(async () => {
    machine = makeFixtureMachine({ elevated: true });
    d = path.join(machine.root, "d");
    sparse(path.join(d, "stuck", "held.bin"), 350 * MiB);
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    profile.drives.push({ letter: "D", root: d, type: "fixed", fs: "NTFS", label: "Data" });
    profile.faults = [{ path: "D:\\stuck\\held.bin", op: "delete", code: 5 }];
    writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("says why a denied file stayed, without advice to run as administrator", async () => {
    const settings = { "kelvoria-settings": JSON.stringify({ activeModuleId: "big-files", language: "en" }) };
    const { context, page, problems } = await openSeededPage(browser, settings);
    const said = await recordMessages(page);
    try {
      await page.goto(server.url);
      const view = page.locator('.module-page--active[data-module-id="big-files"]');
      await view.locator(".select-menu button").first().click();
      await page.getByRole("option", { name: "D: · Data" }).click();
      await view.locator(".module-card__scan").click();
      await view.getByText("Scan complete", { exact: true }).waitFor({ timeout: 120000 });
      await view.locator(".big-files__row", { hasText: "held.bin" }).click();
      await page.getByRole("button", { name: "Clean selected (1)" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      const toast = await said.waitFor("1 file could not be deleted", { kind: "toast" });
      assert.ok(toast.text.includes("D:\\stuck\\held.bin: Access denied by the file's permissions or another program"), toast.text);
      assert.doesNotMatch(toast.text, /administrator/);
      assert.equal(existsSync(path.join(d, "stuck", "held.bin")), true);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
