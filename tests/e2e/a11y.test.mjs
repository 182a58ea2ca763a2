// Accessibility as axe-core measures it: every module after its scan on a machine that gives each
// of them something to list, with a row ticked in its list and each of its menus, popovers and
// dialogs opened, the settings dialog's tabs and the assistant panel, in Chinese and English,
// light and dark. A serious or critical finding fails; every finding, the lesser ones too, is
// written to test-output/axe-findings.json. And in a long list with its toolbar shown, at 1280
// and 1080 pixels wide, no fixed button lies over a control.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, symlinkSync, utimesSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  fixedButtonOverlaps,
  launchBrowser,
  loadRegistry,
  longListMachine,
  makeFixtureMachine,
  openSeededPage,
  outputDir,
  repoRoot,
  MODULE_IDS as MODULES,
  scannedBigFiles,
  sparseFile,
  startServer,
  waitForSettled,
} from "./harness.mjs";

const axeSource = createRequire(path.join(repoRoot, "frontend", "package.json"))("axe-core").source;

const HOME = "C:\\Users\\tester";
const LOCAL = `${HOME}\\AppData\\Local`;
const ROAMING = `${HOME}\\AppData\\Roaming`;
const MiB = 1024 * 1024;
const MONTH_AGO = new Date(Date.now() - 30 * 24 * 3600 * 1000);

const REGISTRY = String.raw`Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Classes\Applications\gone.exe\shell\open\command]
@="\"C:\\Program Files\\Gone\\gone.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\GoneTool]
"MUIVerb"="Gone Tool"

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\GoneTool\command]
@="\"C:\\Gone\\tool.exe\" \"%V\""

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\OldMachine]
"MUIVerb"="Old Machine"

[HKEY_LOCAL_MACHINE\SOFTWARE\Classes\*\shell\OldMachine\command]
@="\"C:\\Old\\machine.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Explorer\MyComputer\NameSpace\{A1A1A1A1-0000-4000-8000-000000000001}]
@="Netdisk"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{A1A1A1A1-0000-4000-8000-000000000001}]
@="Netdisk"

[HKEY_CURRENT_USER\Software\Classes\CLSID\{A1A1A1A1-0000-4000-8000-000000000001}\InProcServer32]
@="C:\\Program Files\\Netdisk\\ShellExt64.dll"
`;

const driverPackage = (published, original, version, family, className = "Net") => ({
  published_name: published,
  original_name: original,
  provider_name: "Contoso",
  class_name: className,
  driver_version: version,
  family_id: family,
  signer_name: "Contoso Signer",
  driver_package_id: `${original}_amd64_${published.slice(3, -4)}`,
  files: ["driver.sys"],
});

const DISM_REPORT = [
  "Component Store (WinSxS) information:",
  "    Backups and Disabled Features : 3.00 GB",
  "    Cache and Temporary Data : 0 bytes",
  "Number of Reclaimable Packages : 2",
  "Component Store Cleanup Recommended : Yes",
  "The operation completed successfully.",
  "",
].join("\r\n");

/** One machine with something for every module to find. */
function richMachine() {
  const machine = makeFixtureMachine();
  const write = (windowsPath, bytes) => {
    const host = machine.hostPath(windowsPath);
    mkdirSync(path.dirname(host), { recursive: true });
    writeFileSync(host, Buffer.alloc(bytes, 120));
  };
  const sparse = (windowsPath, bytes) => sparseFile(machine.hostPath(windowsPath), bytes);
  // Junk, social caches, AI tool caches.
  write(`${LOCAL}\\Temp\\setup-1.tmp`, 40_000);
  write("C:\\Windows\\Temp\\cab_1.tmp", 10_000);
  const wechat = `${HOME}\\Documents\\WeChat Files\\wxid_e2e`;
  write(`${wechat}\\Msg\\Multi\\MSG0.db`, 4000);
  write(`${wechat}\\FileStorage\\File\\2024-05\\contract.pdf`, 3000);
  write(`${wechat}\\FileStorage\\Image\\2024-05\\img00.dat`, 100);
  write(`${wechat}\\FileStorage\\Cache\\c.bin`, 50);
  write(`${HOME}\\.claude\\statsig\\s.json`, 300);
  write(`${ROAMING}\\Cursor\\GPUCache\\data_0`, 2000);
  // Large files of several risk levels.
  sparse("C:\\pagefile.sys", 900 * MiB);
  sparse("C:\\Program Files\\App\\app.exe", 800 * MiB);
  sparse(`${HOME}\\Videos\\movie.mp4`, 700 * MiB);
  sparse(`${HOME}\\Documents\\store.sqlite`, 500 * MiB);
  // Leftovers a month old.
  for (const [windowsPath, bytes] of [
    [`${LOCAL}\\OldTool\\uninstall.exe`, 2 * MiB],
    [`${LOCAL}\\updater\\blob.bin`, 5 * MiB],
  ]) {
    utimesSync(sparseFile(machine.hostPath(windowsPath), bytes), MONTH_AGO, MONTH_AGO);
  }
  for (const folder of [`${LOCAL}\\OldTool`, `${LOCAL}\\updater`]) utimesSync(machine.hostPath(folder), MONTH_AGO, MONTH_AGO);
  // Hotspots: a cache folder and a data folder above the threshold.
  write(`${LOCAL}\\BigApp\\Cache\\blob`, 11 * MiB);
  write(`${LOCAL}\\BigApp\\data\\main.db`, 11 * MiB);
  // AI models, one of each platform's chips among them.
  sparse(`${HOME}\\.ollama\\models\\blobs\\sha256-aa`, 4 * 1024 * MiB);
  const manifest = machine.hostPath(`${HOME}\\.ollama\\models\\manifests\\registry.ollama.ai\\library\\llama3\\8b`);
  mkdirSync(path.dirname(manifest), { recursive: true });
  writeFileSync(manifest, JSON.stringify({ layers: [{ digest: "sha256:aa" }] }));
  sparse(`${HOME}\\.lmstudio\\models\\pub\\m\\qwen.gguf`, 3 * 1024 * MiB);
  sparse(`${HOME}\\ComfyUI\\models\\loras\\style.safetensors`, 2 * 1024 * MiB);
  // Windows tools: fakes for the slimming check, the pnputil stand-in over a small store.
  const tools = path.join(machine.root, "tools");
  mkdirSync(tools);
  const fakeTool = path.join(repoRoot, "build/test_tools/fake_tool");
  for (const name of ["explorer.exe", "cleanmgr.exe", "dism.exe", "powercfg.exe", "tasklist.exe"]) {
    symlinkSync(fakeTool, path.join(tools, name));
  }
  writeFileSync(path.join(tools, "dism.exe.stdout"), DISM_REPORT);
  symlinkSync(path.join(repoRoot, "build/test_tools/pnputil.exe"), path.join(tools, "pnputil.exe"));
  sparse("C:\\hiberfil.sys", 4 * 1024 * MiB);
  const pnputilState = path.join(machine.root, "pnputil.json");
  writeFileSync(
    pnputilState,
    JSON.stringify({
      packages: [
        driverPackage("oem1.inf", "netold.inf", "1.0", "net"),
        driverPackage("oem2.inf", "netnew.inf", "2.0", "net"),
        driverPackage("oem3.inf", "disp.inf", "1.0", "disp", "Display"),
        driverPackage("oem4.inf", "disp.inf", "2.0", "disp", "Display"),
      ],
      devices: [{ instance_id: "PCI\\NET0", status: "Started", installed: "oem2.inf", outranked: ["oem1.inf"] }],
    }),
  );
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  // A FAT32 stick, for the disk growth page's notice that it cannot be analysed.
  const stick = path.join(machine.root, "e");
  mkdirSync(stick);
  profile.drives.push({ letter: "E", root: stick, type: "fixed", fs: "FAT32", label: "Stick" });
  writeFileSync(machine.profilePath, JSON.stringify({ ...profile, tools, pnputil_state: pnputilState }, null, 2));
  write("C:\\Windows\\System32\\here.exe", 2);
  loadRegistry(machine, REGISTRY);
  return machine;
}

/** axe's findings in `selector` (the whole page when null), one per element, measured at rest. */
async function axeFindings(page, selector = null) {
  // What the user reads: after any entrance, fade or theme transition has ended.
  await waitForSettled(page, selector);
  return page.evaluate(async (include) => {
    const results = await window.axe.run(include ?? document, { resultTypes: ["violations"] });
    return results.violations.flatMap((violation) =>
      violation.nodes.map((node) => ({
        rule: violation.id,
        impact: violation.impact,
        target: node.target.join(" "),
        summary: node.failureSummary.split("\n").slice(1).join(" ").trim(),
      })),
    );
  }, selector);
}

/** Starts the shown module's scan when it can be started, and waits for it to end. */
async function scanShownModule(page) {
  const view = page.locator(".module-page--active");
  const button = view.locator(".module-card__scan");
  if (await button.isDisabled()) return;
  // Watched from inside the page: a quick scan may start and end between two looks from here.
  await view.evaluate((node) => {
    node.scanStarted = false;
    new MutationObserver((_, observer) => {
      if (!node.querySelector(".module-card__shimmer")) return;
      node.scanStarted = true;
      observer.disconnect();
    }).observe(node, { childList: true, subtree: true });
  });
  await button.click();
  await page.waitForFunction((node) => node.scanStarted && !node.querySelector(".module-card__shimmer"), await view.elementHandle());
}

/** Ticks one more row of the shown module's lists, where a row can be ticked. */
async function tickRow(page) {
  const boxes = page.locator('.module-page--active .module-card__body input[type="checkbox"]:not([role="switch"]):not(:checked):not(:disabled)');
  if ((await boxes.count()) > 0) await boxes.last().click();
}

// What opens a menu, popover or dialog on a module's page (or in the toolbar it fills); the
// first of each that the page shows is opened.
const OPENERS = [
  ".module-page--active .select-menu__button:not(:disabled)",
  ".module-page--active .timing-details__button",
  "#workspace-toolbar-slot .module-operation-toolbar__button--danger:not(:disabled)",
  ".module-page--active .leftovers-shield",
  ".module-page--active .hotspot-row__actions button",
  ".module-page--active .ai-tools__link",
  ".module-page--active .social-category__view-all",
  ".module-page--active .disk-growth__diff--button",
];

/** Opens each of the shown page's menus, popovers and dialogs, measures it and closes it with Escape. */
async function recordOpened(page, record, where) {
  for (const selector of OPENERS) {
    const opener = page.locator(selector).first();
    if (!(await opener.isVisible())) continue;
    await opener.click();
    const opened = page.locator('.select-menu__menu, [role="dialog"]').last();
    await opened.waitFor();
    await opened.evaluate((element) => element.setAttribute("data-axe-scope", ""));
    await record(`${where} ${selector.replace(/^.* /, "")}`, "[data-axe-scope]");
    await page.keyboard.press("Escape");
    await opened.waitFor({ state: "detached" });
  }
}

async function showModule(page, id) {
  await page.locator(`.sidebar-nav__item[data-module-id="${id}"]`).click();
  await page.locator(`.module-page--active[data-module-id="${id}"]`).waitFor();
}

describe("accessibility (axe-core)", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = richMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("finds nothing serious on any module, the settings or the assistant, in zh and en, light and dark", async () => {
    const settings = { language: "zh", activeModuleId: "junk-clean", hotspotSizeThreshold: 10, hotspotDepth: 4 };
    const { context, page, problems } = await openSeededPage(browser, {
      "kelvoria-settings": JSON.stringify(settings),
      "kelvoria-theme": "light",
    });
    const findings = [];
    const record = async (where, selector) => {
      for (const finding of await axeFindings(page, selector)) findings.push({ where, ...finding });
    };
    try {
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.goto(server.url);
      await page.locator(".tolvaskern-app").waitFor();
      // Evaluated over the debugging protocol: the page's content policy admits no inline script.
      await page.evaluate(`${axeSource};void 0`);

      // A module before its scan (the brand-filled start buttons), in both themes.
      const themeButton = (theme) => page.locator(".workspace-titlebar__theme .theme-picker__button").nth(theme === "light" ? 0 : 1);
      for (const theme of ["dark", "light"]) {
        await themeButton(theme).click();
        await page.waitForFunction((name) => document.documentElement.classList.contains(name), theme);
        await record(`zh ${theme} junk-clean before its scan`, null);
      }

      // Each module is scanned once and a row ticked; they stay while the theme and language change.
      for (const id of MODULES) {
        await showModule(page, id);
        await scanShownModule(page);
        await tickRow(page);
      }
      // Disk growth needs an administrator; what it shows of a drive that is not NTFS is measured.
      await showModule(page, "disk-growth");
      await page.locator(".module-page--active .select-menu__button").click();
      await page.getByRole("option", { name: /^E:/ }).click();
      await page.locator(".module-page--active .disk-growth__ntfs-hint").waitFor();

      for (const [language, theme] of [["zh", "light"], ["zh", "dark"], ["en", "dark"], ["en", "light"]]) {
        await themeButton(theme).click();
        await page.waitForFunction((name) => document.documentElement.classList.contains(name), theme);
        if (language === "en" && theme === "dark") {
          await page.locator(".workspace-titlebar__button").first().click();
          const dialog = page.locator(".settings-modal");
          await dialog.locator(".select-menu__button", { hasText: "简体中文" }).click();
          await page.getByRole("option", { name: "English" }).click();
          await dialog.locator(".settings-tab", { hasText: "General" }).waitFor();
          await page.locator(".settings-content__close").click();
          await dialog.waitFor({ state: "detached" });
        }
        const where = (part) => `${language} ${theme} ${part}`;

        for (const id of MODULES) {
          await showModule(page, id);
          await record(where(id), null);
          await recordOpened(page, record, where(id));
        }

        // A model row under the pointer: its chips on the hover background.
        await showModule(page, "ai-models");
        const modelsTab = page.locator(".module-page--active .ai-models__tab").last();
        await modelsTab.click();
        const ollamaRow = page.locator(".module-page--active .ai-models__row", { hasText: "Ollama" }).first();
        await ollamaRow.hover();
        await ollamaRow.evaluate((element) => element.setAttribute("data-axe-scope", ""));
        await record(where("ai-models hovered model row"), "[data-axe-scope]");
        await ollamaRow.evaluate((element) => element.removeAttribute("data-axe-scope"));
        await page.locator(".module-page--active .ai-models__tab").first().click();

        await page.locator(".workspace-titlebar__button").first().click();
        const dialog = page.locator(".settings-modal");
        await dialog.waitFor();
        const tabs = dialog.locator(".settings-tab");
        for (let index = 0; index < (await tabs.count()); index += 1) {
          await tabs.nth(index).click();
          await record(where(`settings tab ${index + 1}`), ".settings-modal");
        }
        await tabs.first().click();
        await page.locator(".settings-content__close").click();
        await dialog.waitFor({ state: "detached" });

        await page.locator(".ai-ball__button").click();
        await page.locator(".ai-panel").waitFor();
        await record(where("assistant panel"), ".ai-panel");
        await page.locator(".ai-panel").getByRole("button", { name: language === "en" ? "Collapse" : "收起", exact: true }).click();
        await page.locator(".ai-ball__button").waitFor();
      }

      writeFileSync(path.join(outputDir, "axe-findings.json"), JSON.stringify(findings, null, 2));
      const summary = findings
        .filter((finding) => finding.impact === "serious" || finding.impact === "critical")
        .map((finding) => `${finding.where}: ${finding.rule} at ${finding.target} (${finding.summary})`);
      assert.deepEqual(summary, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe("fixed buttons over a long list's toolbar", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = longListMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  for (const viewport of [{ width: 1280, height: 800 }, { width: 1080, height: 720 }]) {
    it(`keeps the back-to-top button off every control at ${viewport.width} wide`, async () => {
      const { context, page, problems, view } = await scannedBigFiles(browser, server, viewport);
      try {
        await view.locator(".big-files__row").first().click();
        await page.locator("#workspace-toolbar-slot .module-operation-toolbar__button--danger:enabled").waitFor();
        await page.locator(".workspace-scroll").evaluate((scroll) => scroll.scrollTo({ top: scroll.scrollHeight }));
        assert.deepEqual(await fixedButtonOverlaps(page), []);
        // It still works from its place: a click takes the list back to its top.
        await page.locator(".back-to-top").click();
        await page.waitForFunction(() => document.querySelector(".workspace-scroll").scrollTop === 0);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
});
