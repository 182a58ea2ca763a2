// The interface from the keyboard: a scan started with Enter keeps the focus on the page and is
// announced with what it found; the language and the drive are chosen from their menus with keys
// alone; the header's drive dialog and the assistant panel take the focus, keep Tab inside and
// give it back to their trigger; while a dialog is open the page behind it is out of a screen
// reader's reach; at the smallest window every sidebar item is in view; the plain tasks (every
// module and its scan, drive D:, the language) take at most 15 keys; and a category row says its
// figures and its tick, before and after Space.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  MODULE_IDS as MODULES,
  closeAll,
  confirmByKeys,
  heard,
  holdCommand,
  launchBrowser,
  listen,
  loadRegistry,
  makeFixtureMachine,
  mockProgram,
  openSeededPage,
  patience,
  repoRoot,
  sampleFocusEachFrame,
  sparseFile,
  startMock,
  startServer,
  tabTo,
  timesSaid,
  until,
  waitForSettled,
} from "./harness.mjs";

const MiB = 1024 * 1024;

/**
 * The default machine with a data drive D: holding one large file, and a component store whose
 * analysis runs on after the slimming check has answered (the check's button stays locked then).
 */
function keyboardMachine() {
  // Elevated: the store analysis and the disk growth scan run only for an administrator.
  const machine = makeFixtureMachine({ elevated: true });
  const d = path.join(machine.root, "d");
  sparseFile(path.join(d, "media", "film.mkv"), 600 * MiB);
  const tools = path.join(machine.root, "tools");
  mkdirSync(tools);
  symlinkSync(path.join(repoRoot, "build/test_tools/fake_tool"), path.join(tools, "dism.exe"));
  writeFileSync(
    path.join(tools, "dism.exe.stdout"),
    ["Component Store (WinSxS) information:", "    Backups and Disabled Features : 1.00 GB", "Number of Reclaimable Packages : 1",
     "Component Store Cleanup Recommended : Yes", "The operation completed successfully.", ""].join("\r\n"),
  );
  writeFileSync(path.join(tools, "dism.exe.sleep"), "2000");
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  profile.drives.push({ letter: "D", root: d, type: "fixed", fs: "NTFS", label: "Data" });
  writeFileSync(machine.profilePath, JSON.stringify({ ...profile, tools }, null, 2));
  // Something for the junk cleaner's temporary files category.
  writeFileSync(machine.hostPath("C:\\Users\\tester\\AppData\\Local\\Temp\\setup-1.tmp"), Buffer.alloc(40_000, 120));
  // Two AI tools' caches: one to delete, one left on the list.
  for (const [folder, bytes] of [["C:\\Users\\tester\\.claude\\statsig", 300], ["C:\\Users\\tester\\AppData\\Roaming\\Cursor\\GPUCache", 2000]]) {
    mkdirSync(machine.hostPath(folder), { recursive: true });
    writeFileSync(machine.hostPath(`${folder}\\data_0`), Buffer.alloc(bytes, 120));
  }
  // Three registrations of programs that are gone, for the registry list.
  loadRegistry(
    machine,
    ["Windows Registry Editor Version 5.00", ""]
      .concat(["gone", "old", "lost"].flatMap((name) => [`[HKEY_CURRENT_USER\\Software\\Classes\\Applications\\${name}.exe\\shell\\open\\command]`, `@="C:\\\\${name}\\\\${name}.exe %1"`, ""]))
      .join("\n"),
  );
  return machine;
}

/** Presses keys and counts them: a plain task is measured in keys, never in time. */
function keyCounter(page) {
  let count = 0;
  return {
    press: async (key) => {
      count += 1;
      await page.keyboard.press(key);
    },
    tabTo: async (target, key = "Tab") => {
      count += await tabTo(page, target, 30, key);
    },
    get count() {
      return count;
    },
  };
}

/** A page whose polite live regions log every sentence they are given, in `window.__said`. */
async function openLoggedPage(browser, server, settings = {}, viewport = null) {
  const opened = await openSeededPage(browser, { "kelvoria-settings": JSON.stringify({ language: "zh", ...settings }) });
  await opened.context.addInitScript(() => {
    window.__said = [];
    new MutationObserver((records) => {
      for (const record of records) {
        const region = (record.target.nodeType === 1 ? record.target : record.target.parentElement)?.closest?.('[role="status"]');
        const text = region?.textContent?.trim();
        if (text && window.__said.at(-1) !== text) window.__said.push(text);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  if (viewport) await opened.page.setViewportSize(viewport);
  await opened.page.goto(server.url);
  await opened.page.locator(".tolvaskern-app").waitFor();
  return opened;
}

/** What has the focus: "body", or the element's class and the module page it lies in. */
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return "body";
    return `${element.closest(".module-page")?.dataset.moduleId ?? "-"} ${element.className}`;
  });

/** Waits until what has the focus (as `focused` says) matches `pattern`. */
const focusComesTo = (page, pattern) => until(`the focus on ${pattern}`, async () => pattern.test(await focused(page)));

const insideOf = (page, selector) => page.evaluate((root) => Boolean(document.activeElement?.closest(root)), selector);

/** The text of the option an open searchable list points at (through its field). */
const activeOptionOf = (page) =>
  page.evaluate(() => document.getElementById(document.activeElement?.getAttribute("aria-activedescendant") ?? "")?.textContent);

/**
 * The width of an element's focus ring (its outline, or an inset box shadow) and the ring's
 * contrast against what lies under it: the element's own background over those of its
 * ancestors, each colour as the canvas draws it.
 */
function ringOf(locator, kind) {
  return locator.evaluate((element, kind) => {
    const context = document.createElement("canvas").getContext("2d", { willReadFrequently: true });
    const drawn = (color) => {
      context.clearRect(0, 0, 1, 1);
      context.fillStyle = color;
      context.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
      return { rgb: [r, g, b], alpha: a / 255 };
    };
    const layers = [];
    for (let node = element; node; node = node.parentElement) layers.unshift(drawn(getComputedStyle(node).backgroundColor));
    let under = [255, 255, 255];
    for (const { rgb, alpha } of layers) under = under.map((channel, index) => rgb[index] * alpha + channel * (1 - alpha));
    const style = getComputedStyle(element);
    let color;
    let width;
    if (kind === "outline") {
      color = style.outlineStyle === "none" ? "transparent" : style.outlineColor;
      width = style.outlineStyle === "none" ? 0 : parseFloat(style.outlineWidth);
    } else {
      const shadow = style.boxShadow;
      const match = shadow.match(/^(.*?\)|[a-z]+)\s+(-?[\d.]+px\s+){3}([\d.]+)px\s+inset/);
      color = match ? match[1] : "transparent";
      width = match ? parseFloat(match[3]) : 0;
    }
    const ring = drawn(color);
    const luminance = (rgb) => {
      const [r, g, b] = rgb.map((byte) => {
        const x = byte / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ringRgb = ring.rgb.map((channel, index) => channel * ring.alpha + under[index] * (1 - ring.alpha));
    const [high, low] = [luminance(ringRgb), luminance(under)].sort((a, b) => b - a);
    return { width, contrast: Math.round(((high + 0.05) / (low + 0.05)) * 100) / 100 };
  }, kind);
}

/**
 * What a screen reader can reach of the page, from chromium's accessibility tree: "role name" of
 * every button, link and heading it does not ignore (an inert page is ignored).
 */
async function readable(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    return nodes
      .filter((node) => !node.ignored && ["button", "link", "heading"].includes(node.role?.value))
      .map((node) => `${node.role.value} ${node.name?.value ?? ""}`);
  } finally {
    await cdp.detach();
  }
}

describe("keyboard and screen reader", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = keyboardMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("keeps the focus on the scan button and announces start and end with the result, in every module", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "ai-models" });
    try {
      // The empty state's start button gives way to the progress: the card's button takes the focus.
      const view = page.locator('.module-page--active[data-module-id="ai-models"]');
      await view.locator(".ai-models__start").focus();
      await page.keyboard.press("Enter");
      await focusComesTo(page, /^ai-models module-card__scan/);
      await view.locator(".module-card__scan:not([aria-busy])").waitFor();

      for (const id of MODULES) {
        await page.locator(`.sidebar-nav__item[data-module-id="${id}"]`).click();
        const scan = page.locator(`.module-page--active[data-module-id="${id}"] .module-card__scan`);
        await page.evaluate(() => (window.__said = []));
        await scan.focus();
        await page.keyboard.press("Enter");
        await focusComesTo(page, new RegExp(`^${id} module-card__scan`));
        await scan.and(page.locator(":not([aria-busy])")).waitFor();
        assert.match(await focused(page), new RegExp(`^${id} module-card__scan`), id);
        // Start and end, in that order, naming the module.
        await page.waitForFunction(() => window.__said.some((text) => /：扫描(完成|失败)/.test(text)));
        const said = await page.evaluate(() => window.__said);
        const heading = (await page.locator(".module-page--active h1").textContent()).trim();
        assert.equal(said[0], `${heading}：开始扫描`, id);
        // What was found (a count and a size, or nothing), or why it failed.
        const end = new RegExp(`^${heading.replace(/[()]/g, "\\$&")}：扫描(完成，(发现 \\d+ .+|未发现任何项目)|失败)`);
        assert.match(said.at(-1), end, id);
        // The fixture's C: holds no NTFS volume: a failure, not a finished scan.
        if (id === "disk-growth") assert.match(said.at(-1), /：扫描失败：当前分区不是 NTFS/);
        // The slimming check answers before the component store's analysis ends: its end is said
        // once, when the analysis is in, with the figures the card shows.
        if (id === "system-slim") {
          const card = page.locator(".module-page--active .module-card");
          const size = (await card.locator(".module-card__size").textContent()).trim();
          const count = (await card.locator(".module-card__count").textContent()).trim();
          const ends = said.filter((text) => text.includes("：扫描完成"));
          assert.deepEqual(ends, [`${heading}：扫描完成，发现 ${count}，共 ${size}`]);
        }
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("chooses the language and drive D: with the keys alone, and says what the scan found", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "big-files" });
    /** The text of the option the open list points at. */
    const activeOption = () =>
      page.evaluate(() => document.getElementById(document.activeElement?.getAttribute("aria-activedescendant") ?? "")?.textContent);
    try {
      const settingsButton = page.locator(".workspace-titlebar__button").first();
      await settingsButton.focus();
      await page.keyboard.press("Enter");
      const dialog = page.locator(".settings-modal");
      const language = dialog.locator(".select-menu__button", { hasText: "简体中文" });
      await tabTo(page, language);
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "listbox");
      assert.equal(await activeOption(), "简体中文");
      // Escape leaves it as it was, with the focus back on the button and the dialog open.
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Escape");
      assert.equal(await focused(page), "- select-menu__button");
      assert.equal(await language.getAttribute("aria-expanded"), "false");
      await page.keyboard.press("ArrowDown");
      assert.equal(await activeOption(), "简体中文");
      await page.keyboard.press("End");
      assert.equal(await activeOption(), "日本語");
      await page.keyboard.press("ArrowUp");
      assert.equal(await activeOption(), "English");
      await page.keyboard.press("Enter");
      await dialog.locator(".settings-tab", { hasText: "General" }).waitFor();
      assert.equal(await focused(page), "- select-menu__button");
      await tabTo(page, page.locator(".settings-content__close"));
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });

      const view = page.locator('.module-page--active[data-module-id="big-files"]');
      const drive = view.locator(".select-menu__button");
      await drive.filter({ hasText: "C: · System" }).waitFor();
      await tabTo(page, drive);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.type("d");
      assert.equal(await activeOption(), "D: · Data");
      await page.keyboard.press("Enter");
      await drive.filter({ hasText: "D: · Data" }).waitFor();
      assert.match(await focused(page), /^big-files select-menu__button/);

      await page.evaluate(() => (window.__said = []));
      await tabTo(page, view.locator(".module-card__scan"));
      await page.keyboard.press("Enter");
      await view.locator(".big-files__name", { hasText: "film.mkv" }).waitFor();
      assert.match(await focused(page), /^big-files module-card__scan/);
      await page.waitForFunction(() => window.__said.some((text) => text.includes("scan finished")));
      assert.equal((await page.evaluate(() => window.__said)).at(-1), "Large Files: scan finished, found 1 file, 600.00 MB in all");

      // Another language changes no result: nothing new is said, and the old sentence leaves.
      await page.evaluate(() => (window.__said = []));
      await settingsButton.focus();
      await page.keyboard.press("Enter");
      await tabTo(page, dialog.locator(".select-menu__button", { hasText: "English" }));
      await page.keyboard.press("Enter");
      await page.keyboard.press("Home");
      await page.keyboard.press("Enter");
      await dialog.locator(".settings-tab", { hasText: "通用" }).waitFor();
      await view.locator("h1", { hasText: "大文件清理" }).waitFor();
      await page.waitForFunction(() => document.querySelector('.module-page--active .module-card > [role="status"]')?.textContent === "");
      assert.deepEqual(await page.evaluate(() => window.__said), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("takes at most 15 keys to scan a module, to scan drive D: and to change the language; a category row says its tick", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "big-files" });
    const page_ = (id) => page.locator(`.module-page--active[data-module-id="${id}"]`);
    const current = page.locator('.sidebar-nav__item[aria-current="page"]');
    try {
      // A module and its scan, from the page's start. The sidebar is one stop, entered at the
      // module shown; the choice takes the focus to the page's heading.
      let keys = keyCounter(page);
      await keys.tabTo(current);
      assert.equal(await page.locator('.sidebar-nav__item[tabindex="0"]').count(), 1);
      await keys.press("Home");
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.moduleId), "junk-clean");
      await keys.press("Enter");
      await focusComesTo(page, /^junk-clean module-card__title/);
      const junk = page_("junk-clean");
      await keys.tabTo(junk.locator(".module-card__scan"));
      await keys.press("Enter");
      await junk.locator(".category-card").first().waitFor();
      assert.ok(keys.count <= 15, `a module and its scan took ${keys.count} keys`);

      // The category row says its name, size, count and tick; Space changes the tick and it says so.
      const row = junk.locator(".category-card").first();
      await tabTo(page, row, 20);
      const said = () => row.evaluate((node) => ({ name: node.getAttribute("aria-label"), selected: node.getAttribute("aria-selected") }));
      const before = await said();
      const size = (await row.locator(".category-card__size").textContent()).trim();
      const title = (await row.locator(".category-card__name").textContent()).trim();
      assert.ok(before.name.startsWith(`${title}，`) && before.name.includes(`，${size}，`), before.name);
      assert.match(before.name, /\d+ 个文件/);
      await page.keyboard.press("Space");
      // Read once the tick has moved: the row is drawn again after the key.
      const after = await until("the row's new tick", async () => {
        const now = await said();
        return now.selected !== before.selected ? now : null;
      });
      assert.notEqual(after.name, before.name, "the row says its new selection");
      await page.getByRole("row", { name: after.name, selected: after.selected === "true" }).waitFor();

      // Drive D: in big files, from the sidebar.
      await current.focus();
      keys = keyCounter(page);
      await keys.press("ArrowDown");
      await keys.press("Enter");
      await focusComesTo(page, /^big-files module-card__title/);
      const big = page_("big-files");
      const drive = big.locator(".select-menu__button");
      await keys.tabTo(drive);
      await keys.press("ArrowDown");
      await keys.press("d");
      await keys.press("Enter");
      await drive.filter({ hasText: "D: · Data" }).waitFor();
      await keys.tabTo(big.locator(".module-card__scan"));
      await keys.press("Enter");
      await big.locator(".big-files__name", { hasText: "film.mkv" }).waitFor();
      assert.ok(keys.count <= 15, `drive D: and its scan took ${keys.count} keys`);

      // The language, from the settings button and back out of the dialog.
      await page.locator(".workspace-titlebar__button").first().focus();
      keys = keyCounter(page);
      await keys.press("Enter");
      const dialog = page.locator(".settings-modal");
      await keys.tabTo(dialog.locator(".select-menu__button", { hasText: "简体中文" }));
      await keys.press("Enter");
      await keys.press("e");
      await until("English pointed at", async () => (await activeOptionOf(page)) === "English");
      await keys.press("Enter");
      await dialog.locator(".settings-tab", { hasText: "General" }).waitFor();
      await focusComesTo(page, /^- select-menu__button$/);
      await keys.tabTo(dialog.locator(".settings-content__close"), "Shift+Tab");
      await keys.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await big.locator("h1", { hasText: "Large Files" }).waitFor();
      assert.ok(keys.count <= 15, `the language took ${keys.count} keys`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("says a stopped scan as stopped with what it found, and keeps the focus on the scan button", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "big-files" });
    // The scan's answer is held back until the stop has been pressed, so the stop always comes
    // while the scan runs, however fast the machine.
    let release;
    const stopPressed = new Promise((resolve) => (release = resolve));
    await page.route("**/_bridge/invoke", async (route) => {
      if (route.request().postDataJSON()?.cmd !== "scan_large_files") return route.continue();
      const response = await route.fetch();
      await stopPressed;
      await route.fulfill({ response });
    });
    try {
      const view = page.locator('.module-page--active[data-module-id="big-files"]');
      const scan = view.locator(".module-card__scan");
      await page.evaluate(() => (window.__said = []));
      await tabTo(page, scan);
      await page.keyboard.press("Enter");
      const stop = view.locator(".stop-button");
      await stop.waitFor();
      await page.keyboard.press("Shift+Tab");
      assert.match(await focused(page), /^big-files stop-button/);
      const cancelled = page.waitForRequest((request) => request.postDataJSON()?.cmd === "cancel_large_file_scan");
      await page.keyboard.press("Enter");
      await cancelled;
      release();
      await stop.waitFor({ state: "detached" });
      await focusComesTo(page, /^big-files module-card__scan/);
      await page.waitForFunction(() => window.__said.some((text) => text.includes("：扫描已停止")));
      const said = await page.evaluate(() => window.__said);
      const size = (await view.locator(".module-card__size").textContent()).trim();
      const count = (await view.locator(".module-card__count").textContent()).trim();
      assert.deepEqual(said, ["大文件清理：开始扫描", `大文件清理：扫描已停止，目前发现 ${count}，共 ${size}`]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("runs both model pickers by keys, with the field's ring and the active option in sight in both themes, from the current model", async (t) => {
    if (!existsSync(mockProgram)) return t.skip("build/test_tools/mock_ai_provider is not built");
    const models = ["alpha-model", "beta-model", "gamma-model"];
    const mock = await startMock([{ status: 200, body: JSON.stringify({ data: models.map((id) => ({ id })) }) }]);
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "big-files" });
    try {
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.tolvaskernHost.invoke(c, a), [cmd, args]);
      const existing = (await invoke("get_ai_config")).profiles[0];
      await invoke("save_ai_profile", {
        profile: { id: existing?.id ?? "", name: "Mock", providerId: "custom", baseUrl: mock.url, model: "beta-model", apiKey: "", reasoningEffort: "" },
      });
      assert.deepEqual(await invoke("test_ai_connection"), models);
      await page.reload();
      await page.locator(".tolvaskern-app").waitFor();

      /** Opens a picker from its button with Enter and checks what the open list shows. */
      const openAndMeasure = async (button, where) => {
        await button.focus();
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => document.activeElement?.classList.contains("select-menu__search"));
        const field = page.locator(".select-menu__search");
        await waitForSettled(page, ".select-menu__menu");
        assert.equal(await activeOptionOf(page), "beta-model", `${where} opens on the current model`);
        const ring = await ringOf(field, "outline");
        assert.ok(ring.width >= 2 && ring.contrast >= 3, `${where} field ring ${JSON.stringify(ring)}`);
        const active = await ringOf(page.locator(".select-menu__option--active"), "box-shadow");
        assert.ok(active.width >= 2 && active.contrast >= 3, `${where} active option ${JSON.stringify(active)}`);
        return field;
      };

      // Settings › AI › the profile's model.
      await page.locator(".workspace-titlebar__button").first().click();
      await page.locator('.settings-tab[data-tab="ai"]').click();
      const aiTab = page.locator('[data-settings-tab="ai"]');
      await aiTab.getByRole("button", { name: "编辑" }).click();
      const settingsPicker = aiTab.getByRole("button", { name: "模型 beta-model" });
      let field = await openAndMeasure(settingsPicker, "settings");
      assert.equal(await page.getByRole("combobox", { name: "模型" }).count(), 1);
      await page.keyboard.press("ArrowDown");
      assert.equal(await activeOptionOf(page), "gamma-model");
      await page.keyboard.type("zzz");
      await page.getByText("没有匹配的模型").waitFor();
      await page.keyboard.press("Escape");
      await field.waitFor({ state: "detached" });
      assert.match(await focused(page), /select-menu__button/);
      await page.locator(".settings-content__close").click();
      await page.locator(".settings-modal").waitFor({ state: "detached" });

      // The assistant's picker, in the dark theme: Enter at once keeps the model; a pick by keys changes it.
      await page.locator(".workspace-titlebar__theme .theme-picker__button").nth(1).click();
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      await waitForSettled(page);
      await page.locator(".ai-ball__button").click();
      const assistantPicker = page.locator(".ai-panel").getByRole("button", { name: "对话模型 beta-model" });
      field = await openAndMeasure(assistantPicker, "assistant");
      assert.equal(await page.getByRole("combobox", { name: "对话模型" }).count(), 1);
      await page.keyboard.press("Enter");
      await field.waitFor({ state: "detached" });
      assert.equal((await invoke("get_ai_config")).profiles[0].model, "beta-model");
      await openAndMeasure(assistantPicker, "assistant again");
      await page.keyboard.press("ArrowUp");
      assert.equal(await activeOptionOf(page), "alpha-model");
      await page.keyboard.press("Enter");
      await page.locator(".ai-panel").getByRole("button", { name: "对话模型 alpha-model" }).waitFor();
      await until("the profile on alpha-model", async () => (await invoke("get_ai_config")).profiles[0].model === "alpha-model");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });

  it("moves the focus into the drive dialog, keeps Tab there and gives it back on Escape and close", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server);
    try {
      const trigger = page.locator(".storage-drive-button");
      const dialog = page.locator(".drive-switch");
      for (const closeWith of ["Escape", "close button"]) {
        await trigger.focus();
        await page.keyboard.press("Enter");
        await dialog.waitFor();
        await page.waitForFunction(() => document.activeElement?.matches('.drive-switch__option[aria-pressed="true"]'));
        for (const key of ["Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
          await page.keyboard.press(key);
          assert.ok(await insideOf(page, ".drive-switch"), `${key} left the dialog`);
        }
        if (closeWith === "Escape") {
          await page.keyboard.press("Escape");
        } else {
          const onClose = () => page.evaluate(() => Boolean(document.activeElement?.matches(".drive-switch__close")));
          for (let presses = 0; presses < 10 && !(await onClose()); presses += 1) await page.keyboard.press("Tab");
          assert.ok(await onClose(), "Tab never reached the close button");
          await page.keyboard.press("Enter");
        }
        await dialog.waitFor({ state: "detached" });
        assert.equal(await focused(page), "- storage-drive-button", closeWith);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("moves between the drives of the drive dialog with the arrows, one tab stop, and picks one with Enter", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server);
    try {
      const trigger = page.locator(".storage-drive-button");
      await trigger.focus();
      await page.keyboard.press("Enter");
      const options = page.locator(".drive-switch__option");
      await page.waitForFunction(() => document.activeElement?.matches('.drive-switch__option[aria-pressed="true"]'));
      assert.deepEqual(await options.evaluateAll((all) => all.map((option) => option.tabIndex)), [0, -1]);
      await page.keyboard.press("ArrowDown");
      assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ""), /^D:/);
      await page.keyboard.press("ArrowUp");
      assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ""), /^C:/);
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await page.locator(".drive-switch").waitFor({ state: "detached" });
      await page.waitForFunction(() => /D/.test(document.querySelector(".storage-drive-button")?.textContent ?? ""));
      assert.equal(await focused(page), "- storage-drive-button");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("makes each picker of the features tab one stop, moved with the arrows", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server);
    try {
      await page.locator(".workspace-titlebar__button").first().focus();
      await page.keyboard.press("Enter");
      await page.locator('.settings-tab[data-tab="features"]').click();
      for (const [name, from, to, field, value] of [
        ["最低展示大小", "50MB", "100MB", "hotspotSizeThreshold", 100],
        ["最多展示变化目录", "300", "500", "diskGrowthMaxEntries", 500],
      ]) {
        const group = page.locator(`.settings-modal [role="group"][aria-label="${name}"]`);
        await group.waitFor();
        assert.deepEqual(await group.locator('button[tabindex="0"]').allTextContents(), [from], name);
        await tabTo(page, group.locator('button[tabindex="0"]'), 30);
        await page.keyboard.press("ArrowRight");
        await page.keyboard.press("Enter");
        await page.waitForFunction(
          ([key, want]) => JSON.parse(localStorage.getItem("kelvoria-settings") ?? "{}")[key] === want,
          [field, value],
        );
        assert.deepEqual(await group.locator('button[tabindex="0"]').allTextContents(), [to], name);
        await page.keyboard.press("Tab");
        assert.ok(!(await insideOf(page, `.settings-modal [role="group"][aria-label="${name}"]`)), `Tab stayed in ${name}`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("moves the focus into the assistant panel, keeps Tab there and gives it back to the ball", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server);
    try {
      const ball = page.locator(".ai-ball__button");
      const panel = page.locator(".ai-panel");
      for (const closeWith of ["Escape", "collapse button"]) {
        await ball.focus();
        await page.keyboard.press("Enter");
        await panel.waitFor();
        await page.waitForFunction(() => Boolean(document.activeElement?.closest(".ai-panel")));
        for (let presses = 0; presses < 8; presses += 1) {
          await page.keyboard.press(presses % 3 === 2 ? "Shift+Tab" : "Tab");
          assert.ok(await insideOf(page, ".ai-panel"), `Tab ${presses + 1} left the panel`);
        }
        if (closeWith === "Escape") {
          await page.keyboard.press("Escape");
        } else {
          await panel.getByRole("button", { name: "收起", exact: true }).focus();
          await page.keyboard.press("Enter");
        }
        await panel.waitFor({ state: "detached" });
        await page.waitForFunction(() => document.activeElement?.matches(".ai-ball__button"));
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("opens a sent image's preview with Enter as a named modal dialog, and Escape closes only it", async (t) => {
    if (!existsSync(mockProgram)) return t.skip("build/test_tools/mock_ai_provider is not built");
    const reply = { data: `data: ${JSON.stringify({ model: "mock-model", choices: [{ delta: { content: "一张绿色的图。" } }] })}\n\n`, delay_ms: 0 };
    const mock = await startMock([
      { status: 200, headers: { "content-type": "text/event-stream" }, chunks: [reply, { data: "data: [DONE]\n\n", delay_ms: 0 }] },
    ]);
    const { context, page, problems } = await openLoggedPage(browser, server);
    try {
      const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.tolvaskernHost.invoke(c, a), [cmd, args]);
      const existing = (await invoke("get_ai_config")).profiles[0];
      await invoke("save_ai_profile", {
        profile: { id: existing?.id ?? "", name: "Mock", providerId: "custom", baseUrl: mock.url, model: "mock-model", apiKey: "", reasoningEffort: "" },
      });
      await page.reload();
      await page.locator(".tolvaskern-app").waitFor();
      const panel = page.locator(".ai-panel");
      await page.locator(".ai-ball__button").focus();
      await page.keyboard.press("Enter");
      await panel.waitFor();
      // A pasted picture, then the question sent with Enter.
      await page.evaluate(async () => {
        const canvas = document.createElement("canvas");
        canvas.width = 64;
        canvas.height = 48;
        const context2d = canvas.getContext("2d");
        context2d.fillStyle = "#0a7";
        context2d.fillRect(0, 0, 64, 48);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
        const data = new DataTransfer();
        data.items.add(new File([blob], "picture.png", { type: "image/png" }));
        document.querySelector(".ai-input__field").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      });
      await panel.locator(".ai-input__thumb img").waitFor();
      await panel.locator(".ai-input__field").focus();
      await page.keyboard.type("这是什么？");
      await page.keyboard.press("Enter");
      await panel.getByText("一张绿色的图。").waitFor();

      const thumb = panel.locator(".ai-message__thumb").first();
      await tabTo(page, thumb, 30, "Shift+Tab");
      await page.keyboard.press("Enter");
      const preview = page.getByRole("dialog", { name: "图片预览" });
      await preview.waitFor();
      assert.equal(await preview.getAttribute("aria-modal"), "true");
      assert.ok(await preview.locator("img").getAttribute("alt"), "the image has no text");
      await page.waitForFunction(() => Boolean(document.activeElement?.closest(".ai-preview__panel")));
      for (const key of ["Tab", "Tab", "Shift+Tab"]) {
        await page.keyboard.press(key);
        assert.ok(await insideOf(page, ".ai-preview__panel"), `${key} left the preview`);
      }
      // The panel and the page behind are out of reach while it is open.
      assert.ok(await panel.evaluate((node) => Boolean(node.closest("[inert]"))), "the assistant panel behind the preview is not inert");
      assert.ok(!(await readable(page)).includes("button 设置"), "the page behind the preview is readable");

      await page.keyboard.press("Escape");
      await preview.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.matches(".ai-message__thumb"));
      assert.ok(await panel.isVisible(), "Escape closed the assistant panel too");
      assert.equal(await panel.evaluate((node) => Boolean(node.closest("[inert]"))), false);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });

  it("runs the component store's deep clean-up confirmed by keys, with the focus kept in the module and its start and end said once", async () => {
    // The clean-up's end is what the store's analysis after it found: one toast of that title.
    const title = "组件基线压缩完成";
    const ended = new RegExp(`${title}\\s*(实际释放|清理命令已执行，但没有释放空间|清理命令已完成，但重新分析没拿到结果|清理完成，组件存储已没有)`);
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "system-slim" });
    try {
      const view = page.locator('.module-page--active[data-module-id="system-slim"]');
      await view.locator(".module-card__scan").click();
      // Offered once the store's analysis has found something to remove.
      const action = view.locator('[data-item-id="winsxs_resetbase"] .system-slim__action--danger');
      await action.waitFor();
      await tabTo(page, action);
      await page.keyboard.press("Enter");
      await confirmByKeys(page);

      const name = (await view.locator('[data-item-id="winsxs_resetbase"] .system-slim__name').textContent()).trim();
      await page.waitForFunction((source) => window.__heard.some((entry) => new RegExp(source).test(entry.text)), ended.source);
      await view.locator('[data-item-id="winsxs_resetbase"] .system-slim__action:not([aria-busy])').waitFor();
      const where = await page
        .waitForFunction(() => {
          const active = document.activeElement;
          return active && active !== document.body && active.closest('.module-page[data-module-id="system-slim"]') ? active : null;
        })
        .catch(() => null);
      assert.ok(where, `the focus is on ${await focused(page)}, not in the module`);
      const entries = await heard(page);
      const said = JSON.stringify(entries);
      assert.equal(timesSaid(entries, new RegExp(`^${name.replace(/[()]/g, "\\$&")}：执行中$`)), 1, said);
      // Said once, and never two alike toasts on screen at once.
      assert.equal(timesSaid(entries, new RegExp(title)), 1, said);
      assert.ok(entries.every((entry) => entry.text.split(title).length <= 2), said);
      // Its steps and their seconds are not said; a region is not added with its text.
      assert.ok(!entries.some((entry) => /已用时|准备/.test(entry.text)), said);
      assert.ok(entries.every((entry) => entry.before && !entry.inert), said);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("deletes an AI tool's caches by keys and leaves the focus on the list of tools, which still holds the other", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "ai-tool-cleanup" });
    try {
      const view = page.locator('.module-page--active[data-module-id="ai-tool-cleanup"]');
      await view.locator(".module-card__scan").click();
      const cursor = view.locator('[data-tool="cursor"]');
      await cursor.waitFor();
      // The tools are one stop, and the arrows move between them; Space ticks one whole.
      const stop = view.locator('.ai-tools__groups[data-roving-list] > [role="row"][tabindex="0"]');
      assert.equal(await stop.count(), 1);
      await tabTo(page, stop);
      const onCursor = () => cursor.evaluate((node) => node === document.activeElement);
      for (let presses = 0; presses < 3 && !(await onCursor()); presses += 1) await page.keyboard.press("ArrowDown");
      assert.ok(await onCursor(), `the arrows never reached Cursor: ${await focused(page)}`);
      await page.keyboard.press("Space");
      await until("Cursor ticked", async () => (await cursor.getAttribute("aria-selected")) === "true");
      await tabTo(page, page.locator("#workspace-toolbar-slot").getByRole("button", { name: /删除选中/ }), 6);
      await page.keyboard.press("Enter");
      await confirmByKeys(page);
      await cursor.waitFor({ state: "detached" });

      // The focus goes on from the list where the rows were, not from the page's heading.
      const row = await page
        .waitForFunction(() => {
          const active = document.activeElement;
          return active?.matches('.module-page--active .ai-tools__groups[data-roving-list] > [role="row"]') ? active : null;
        }, null, { timeout: patience })
        .catch(() => null);
      assert.ok(row, `the focus is on ${await focused(page)}, not on the list`);
      assert.equal(await row.evaluate((node) => node.dataset.tool), "claude-code");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  for (const viewport of [{ width: 1280, height: 800 }, { width: 1080, height: 720 }]) {
    it(`keeps every control clear of the open assistant and every figure and button whole at ${viewport.width}x${viewport.height}`, async () => {
      const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "junk-clean" }, viewport);
      /**
       * The controls of the page shown and of the header that lie under the chat window, as far
       * as the workspace shows them; and the figures and button texts of the card's header, its
       * summary and the bottom toolbar that break across lines (a text's line boxes at more than
       * one height).
       */
      const faults = () =>
        page.evaluate(() => {
          const panel = document.querySelector(".ai-panel").getBoundingClientRect();
          const area = document.querySelector(".workspace-scroll").getBoundingClientRect();
          const covered = [];
          const controls = 'button, a[href], input, select, textarea, [role="switch"], [role="row"], [tabindex="0"]';
          for (const control of document.querySelectorAll(`:is(.module-page--active, .storage-overview, #workspace-toolbar-slot) :is(${controls})`)) {
            if (!control.checkVisibility()) continue;
            const box = control.getBoundingClientRect();
            const scrolls = control.closest(".workspace-scroll");
            const top = scrolls ? Math.max(box.top, area.top) : box.top;
            const bottom = scrolls ? Math.min(box.bottom, area.bottom) : box.bottom;
            if (box.width > 0 && bottom > top && box.left < panel.right && box.right > panel.left && top < panel.bottom && bottom > panel.top) {
              covered.push(control.getAttribute("aria-label") || control.textContent.trim().slice(0, 40) || control.className);
            }
          }
          const lineCount = (element) => {
            const range = document.createRange();
            range.selectNodeContents(element);
            const middles = [...range.getClientRects()].filter((rect) => rect.width > 0).map((rect) => rect.top + rect.height / 2);
            middles.sort((a, b) => a - b);
            return middles.filter((middle, index) => index === 0 || middle - middles[index - 1] > 4).length;
          };
          const broken = new Set();
          const parts = ".module-page--active :is(.module-card__header, .scan-summary), #workspace-toolbar-slot";
          for (const element of document.querySelectorAll(`:is(${parts}) *`)) {
            if (!element.checkVisibility()) continue;
            if (![...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim())) continue;
            const button = element.closest("button");
            // Figures and button texts; a description's prose may wrap.
            if (!button && !/\d/.test(element.textContent)) continue;
            if (element.closest(".module-card__description")) continue;
            if (lineCount(button ?? element) > 1) broken.add(element.textContent.trim());
          }
          return { covered, broken: [...broken] };
        });
      try {
        for (const id of ["junk-clean", "registry", "ai-models"]) {
          await page.locator(`.sidebar-nav__item[data-module-id="${id}"]`).click();
          const view = page.locator(`.module-page--active[data-module-id="${id}"]`);
          await view.locator(".module-card__scan").click();
          await view.locator(".module-card__scan:not([aria-busy])").waitFor();
        }
        await page.locator(".ai-ball__button").click();
        // At rest, and the page with it (the room is set once the window is measured).
        await waitForSettled(page, ".ai-panel");
        await waitForSettled(page, ".module-page--active");
        assert.deepEqual(await faults(), { covered: [], broken: [] }, "ai-models, scanned");
        for (const id of MODULES) {
          await page.locator(`.sidebar-nav__item[data-module-id="${id}"]`).click();
          await page.locator(`.module-page--active[data-module-id="${id}"] .module-card__scan`).waitFor();
          await waitForSettled(page, ".module-page--active");
          assert.deepEqual(await faults(), { covered: [], broken: [] }, id);
        }
        // The page keeps room to read beside the window.
        const pageWidth = await page.locator(".module-page--active").evaluate((node) => node.getBoundingClientRect().width);
        assert.ok(pageWidth >= 540, `the page is ${pageWidth} px wide beside the assistant`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }

  it("walks the registry list with the arrows as one tab stop, ticks with Space, and reaches its delete button in one key", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "registry" });
    try {
      const view = page.locator('.module-page--active[data-module-id="registry"]');
      await view.locator(".module-card__scan").click();
      const rows = view.locator('.registry-view__list[data-roving-list] [role="row"]');
      await rows.nth(2).waitFor();
      assert.equal(await view.locator('.registry-view__list [tabindex="0"]').count(), 1);
      await tabTo(page, rows.first());
      for (const [key, index] of [["ArrowDown", 1], ["ArrowDown", 2], ["ArrowUp", 1]]) {
        await page.keyboard.press(key);
        assert.ok(await rows.nth(index).evaluate((node) => node === document.activeElement), `row ${index} lacks the focus: ${await focused(page)}`);
      }
      // Every entry comes ticked: Space unticks the focused one, and the row says so.
      await page.keyboard.press("Space");
      await until("the row unticked", async () => (await rows.nth(1).getAttribute("aria-selected")) === "false");
      // Tab leaves the list at once; the selection bar sits above it, a Shift+Tab away.
      await page.keyboard.press("Tab");
      assert.ok(!(await page.evaluate(() => Boolean(document.activeElement?.closest(".registry-view__list")))), "Tab stayed in the list");
      await rows.nth(1).focus();
      await tabTo(page, view.getByRole("button", { name: "删除选中" }), 1, "Shift+Tab");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("hides the page behind every dialog from a screen reader and gives the focus back to its opener", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server);
    try {
      const skip = `link ${(await page.locator(".workspace-skip").textContent()).trim()}`;
      const page_ = [skip, "button 设置", "button 垃圾清理", "button 大文件清理"];
      const pageHidden = async (where) => {
        const names = await readable(page);
        assert.deepEqual(page_.filter((name) => names.includes(name)), [], `${where}: the page behind is readable`);
        return names;
      };
      const before = await readable(page);
      assert.deepEqual(page_.filter((name) => !before.includes(name)), []);

      // The settings, and clear local data over them, closed three ways.
      const settingsButton = page.locator(".workspace-titlebar__button").first();
      await settingsButton.focus();
      await page.keyboard.press("Enter");
      const settings = page.locator(".settings-modal");
      await settings.waitFor();
      assert.ok((await pageHidden("settings")).includes("button 通用"));
      const clearButton = settings.locator('[data-action="clear-data"]');
      const clear = page.locator(".clear-data__panel");
      for (const closeWith of ["Cancel", "X", "Escape"]) {
        await clearButton.focus();
        await page.keyboard.press("Enter");
        await clear.waitFor();
        await page.waitForFunction(() => Boolean(document.activeElement?.closest(".clear-data__panel")));
        const names = await pageHidden(`clear local data (${closeWith})`);
        assert.ok(!names.includes("button 通用"), "the settings under clear local data are readable");
        if (closeWith === "Escape") await page.keyboard.press("Escape");
        else if (closeWith === "X") await clear.locator(".clear-data__header button").click();
        else await clear.locator(".clear-data__footer .settings-button").first().click();
        await clear.waitFor({ state: "detached" });
        await page.waitForFunction(() => document.activeElement?.matches('[data-action="clear-data"]'));
        assert.ok((await pageHidden(`settings after ${closeWith}`)).includes("button 通用"));
      }
      await settings.locator(".settings-content__close").click();
      await settings.waitFor({ state: "detached" });
      assert.equal(await focused(page), "- workspace-titlebar__button");
      assert.equal(await page.locator("[inert]").count(), 0);

      // The drive dialog.
      await page.locator(".storage-drive-button").focus();
      await page.keyboard.press("Enter");
      await page.locator(".drive-switch").waitFor();
      await pageHidden("drive dialog");
      await page.keyboard.press("Escape");
      await page.locator(".drive-switch").waitFor({ state: "detached" });
      assert.equal(await page.locator("[inert]").count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }

    // The welcome of a first start has no opener: closed, it leaves the focus on the page's heading.
    const first = await browser.newContext({ showWelcome: true, viewport: { width: 1280, height: 900 } });
    try {
      const page = await first.newPage();
      await page.goto(server.url);
      const welcome = page.locator(".modal-layer [role=dialog]");
      await welcome.waitFor();
      await page.waitForFunction(() => Boolean(document.activeElement?.closest(".modal-layer")));
      const names = await readable(page);
      assert.ok(!names.includes("button 垃圾清理") && !names.includes("button 设置"), "the page behind the welcome is readable");
      await welcome.locator(".notice-button--brand").focus();
      await page.keyboard.press("Enter");
      await welcome.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.matches(".module-page--active h1"));
    } finally {
      await first.close();
    }
  });

  it("chooses and scans every module in at most 15 keys from the page's start, with the font size one stop", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server);
    const current = page.locator('.sidebar-nav__item[aria-current="page"]');
    try {
      const counts = {};
      // The arrow keys walk the sidebar's order, from the module shown (the first).
      const order = await page.locator(".sidebar-nav__item").evaluateAll((items) => items.map((item) => item.dataset.moduleId));
      assert.deepEqual([...order].sort(), [...MODULES].sort());
      assert.equal(order[0], "junk-clean");
      for (const [index, id] of order.entries()) {
        // Each from a fresh page on the first module, the focus nowhere.
        await page.evaluate(() => {
          const settings = JSON.parse(localStorage.getItem("kelvoria-settings") ?? "{}");
          localStorage.setItem("kelvoria-settings", JSON.stringify({ ...settings, activeModuleId: "junk-clean" }));
        });
        await page.reload();
        await page.locator('.module-page--active[data-module-id="junk-clean"]').waitFor();
        const keys = keyCounter(page);
        await keys.tabTo(current);
        if (index <= order.length / 2) {
          for (let step = 0; step < index; step += 1) await keys.press("ArrowDown");
        } else {
          await keys.press("End");
          for (let step = order.length - 1; step > index; step -= 1) await keys.press("ArrowUp");
        }
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.moduleId), id);
        await keys.press("Enter");
        await focusComesTo(page, new RegExp(`^${id} module-card__title`));
        await keys.tabTo(page.locator(`.module-page--active[data-module-id="${id}"] .module-card__scan`));
        await keys.press("Enter");
        await page.waitForFunction(() => window.__said.some((text) => text.endsWith("：开始扫描")));
        counts[id] = keys.count;
      }
      assert.deepEqual(Object.entries(counts).filter(([, count]) => count > 15), [], JSON.stringify(counts));

      // The font size is one stop: the arrow keys move between its sizes, Tab leaves it.
      await page.locator(".workspace-titlebar__button").first().focus();
      await page.keyboard.press("Enter");
      const sizes = page.locator('.settings-modal [role="group"][aria-label="字体大小"]');
      await sizes.waitFor();
      assert.equal(await sizes.locator('button[tabindex="0"]').count(), 1);
      await tabTo(page, sizes.locator('button[tabindex="0"]'), 20);
      await page.keyboard.press("ArrowRight");
      assert.ok(await insideOf(page, '.settings-modal [role="group"][aria-label="字体大小"]'));
      await page.keyboard.press("Tab");
      assert.ok(!(await insideOf(page, '.settings-modal [role="group"][aria-label="字体大小"]')), "Tab stayed in the font sizes");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("shows every sidebar item whole at 1080x720, and the ja shell-icon tools on one line", async () => {
    const { context, page, problems } = await openLoggedPage(browser, server, { language: "ja", activeModuleId: "shell-icons" }, {
      width: 1080,
      height: 720,
    });
    try {
      const cut = () =>
        page.evaluate(() => {
          const list = document.querySelector(".sidebar-nav__list").getBoundingClientRect();
          const header = document.querySelector(".sidebar-nav__header").getBoundingClientRect();
          const out = [];
          for (const item of document.querySelectorAll(".sidebar-nav__item, .sidebar-nav__group-label")) {
            const box = item.getBoundingClientRect();
            if (box.top < Math.max(list.top, header.bottom) - 0.5 || box.bottom > Math.min(list.bottom, innerHeight) + 0.5) {
              out.push(item.dataset.moduleId ?? item.textContent);
            }
          }
          return out;
        });
      assert.deepEqual(await cut(), []);
      await page.locator(".sidebar-nav__toggle").click();
      await page.locator(".sidebar-nav--collapsed").waitFor();
      assert.deepEqual(await cut(), []);
      await page.locator(".sidebar-nav__toggle").click();

      await page.locator(".module-page--active .module-card__scan").click();
      const tools = page.locator(".module-page--active .shell-icons__tool");
      await tools.first().waitFor();
      const tops = await tools.evaluateAll((buttons) => buttons.map((button) => Math.round(button.getBoundingClientRect().top)));
      assert.equal(tops.length, 3);
      assert.equal(new Set(tops).size, 1, `tool rows at ${tops}`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe("a confirmed act on a slow machine", () => {
  let machine;
  let server;
  let browser;
  const seed = (names) =>
    loadRegistry(
      machine,
      ["Windows Registry Editor Version 5.00", ""]
        .concat(names.flatMap((name) => [`[HKEY_CURRENT_USER\\Software\\Classes\\Applications\\${name}.exe\\shell\\open\\command]`, `@="C:\\\\${name}\\\\${name}.exe %1"`, ""]))
        .join("\n"),
    );

  before(async () => {
    machine = makeFixtureMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  // Each confirmation's every way out, in each language and by each hand the users had.
  const cases = [
    { language: "en", confirmWith: "Enter", dismiss: "Escape" },
    { language: "ja", confirmWith: "Space", dismiss: "Cancel" },
    { language: "zh-TW", confirmWith: "mouse", dismiss: "×" },
  ];
  for (const { language, confirmWith, dismiss } of cases) {
    it(`keeps a registry deletion confirmed by ${confirmWith} from ${dismiss} while it runs (${language}), and the focus on the page at every frame`, async () => {
      const names = [`a-${language}`, `b-${language}`, `c-${language}`];
      seed(names);
      const { context, page, problems } = await openLoggedPage(browser, server, { activeModuleId: "registry", language });
      let held = null;
      try {
        const view = page.locator('.module-page--active[data-module-id="registry"]');
        await view.locator(".module-card__scan").click();
        const rows = view.locator('.registry-view__list[data-roving-list] [role="row"]');
        await rows.nth(2).waitFor();
        const before = await rows.count();
        held = await holdCommand(page, "delete_registry_entries");
        await view.locator(".registry-view__delete").focus();
        await page.keyboard.press("Enter");
        const dialog = page.locator(".confirm-dialog");
        const confirm = dialog.locator(".confirm-dialog__confirm");
        await page.waitForFunction(() => Boolean(document.activeElement?.closest(".confirm-dialog")));
        if (confirmWith === "mouse") {
          await confirm.click();
        } else {
          await confirm.focus();
          await page.keyboard.press(confirmWith);
        }
        await held.sent;
        await until("the confirmation busy", async () => (await confirm.getAttribute("aria-busy")) === "true");

        // The way out is refused while the deletion runs: the dialog stays, saying why.
        for (const button of [".confirm-dialog__cancel", ".confirm-dialog__close"]) {
          const control = dialog.locator(button);
          assert.ok((await control.isDisabled()) || (await control.getAttribute("aria-disabled")) === "true", `${button} is offered`);
          assert.ok(await control.getAttribute("aria-describedby"), `${button} does not say why it is unavailable`);
        }
        if (dismiss === "Escape") await page.keyboard.press("Escape");
        else await dialog.locator(dismiss === "Cancel" ? ".confirm-dialog__cancel" : ".confirm-dialog__close").click({ force: true });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.equal(await dialog.count(), 1, `${dismiss} closed the confirmation while the deletion ran`);
        assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest(".confirm-dialog"))), `${dismiss} took the focus from the confirmation`);

        // The deletion answers: the focus goes on from the list at once, never resting on the page.
        const stop = await sampleFocusEachFrame(page);
        held.release();
        await dialog.waitFor({ state: "detached" });
        await until("the rows gone", async () => (await rows.count()) === before - 3);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        const samples = await stop();
        // The two frames waited for above are sampled however fast the deletion ran: fewer means
        // the sampler stopped.
        assert.ok(samples.length >= 2, `too few frames sampled: ${samples}`);
        assert.deepEqual(samples.filter((sample) => sample === "body"), [], `the focus rested on the page: ${samples.join(", ")}`);
        assert.notEqual(await focused(page), "body");
        assert.deepEqual(problems, []);
      } finally {
        // A journey that failed while the answer was held lets it go, so its page can close.
        held?.release();
        await context.close();
      }
    });
  }
});
