// After a deletion confirmed by keys (a row ticked with Space, Tab to the delete button, Enter,
// Tab to the confirm button, Enter) the focus goes on from the module (its list, or its result),
// never from the page's start; the result is said once, by a live region that was on the page
// before it; and the last scan's sentences and figures do not outlive the files deleted.
import assert from "node:assert/strict";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  confirmByKeys,
  heard,
  launchBrowser,
  listen,
  loadRegistry,
  makeFixtureMachine,
  openSeededPage,
  sparseFile,
  startServer,
  tabTo,
  timesSaid,
} from "./harness.mjs";

const HOME = "C:\\Users\\tester";
const LOCAL = `${HOME}\\AppData\\Local`;
const MONTH_AGO = new Date(Date.now() - 30 * 24 * 3600 * 1000);
const MiB = 1024 * 1024;

const REGISTRY = String.raw`Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Classes\Applications\gone.exe\shell\open\command]
@="\"C:\\Program Files\\Gone\\gone.exe\" \"%1\""

[HKEY_CURRENT_USER\Software\Classes\Applications\old.exe\shell\open\command]
@="C:\\Old\\old.exe %1"

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\GoneTool]
"MUIVerb"="Gone Tool"

[HKEY_CURRENT_USER\Software\Classes\Directory\shell\GoneTool\command]
@="\"C:\\Gone\\tool.exe\" \"%V\""

[HKEY_CURRENT_USER\Software\Classes\*\shell\Edit]
"MUIVerb"="Edit Here"

[HKEY_CURRENT_USER\Software\Classes\*\shell\Edit\command]
@="\"C:\\Windows\\System32\\here.exe\" \"%1\""
`;

/** Something to delete in each of the seven modules, and more than one where a list should stay. */
function deletionMachine() {
  const machine = makeFixtureMachine();
  const write = (windowsPath, bytes) => {
    const host = machine.hostPath(windowsPath);
    mkdirSync(path.dirname(host), { recursive: true });
    writeFileSync(host, Buffer.alloc(bytes, 120));
  };
  for (const name of ["a", "b", "c"]) sparseFile(machine.hostPath(`${HOME}\\Videos\\${name}.mp4`), 300 * MiB);
  write(`${LOCAL}\\Temp\\setup-1.tmp`, 40_000);
  const wechat = `${HOME}\\Documents\\WeChat Files\\wxid_e2e\\FileStorage`;
  for (let i = 0; i < 3; i++) write(`${wechat}\\Image\\2024-05\\img${i}.dat`, 100);
  write(`${wechat}\\Cache\\c.bin`, 50);
  for (const name of ["alpha", "beta", "gamma"]) {
    const folder = `${LOCAL}\\${name}-updater`;
    utimesSync(sparseFile(machine.hostPath(`${folder}\\blob.bin`), 5 * MiB), MONTH_AGO, MONTH_AGO);
    utimesSync(machine.hostPath(folder), MONTH_AGO, MONTH_AGO);
  }
  sparseFile(machine.hostPath(`${HOME}\\.lmstudio\\models\\pub\\m\\qwen.gguf`), 300 * MiB);
  sparseFile(machine.hostPath(`${HOME}\\ComfyUI\\models\\checkpoints\\sdxl.safetensors`), 200 * MiB);
  write("C:\\Windows\\System32\\here.exe", 2);
  loadRegistry(machine, REGISTRY);
  return machine;
}

/**
 * Installed before the act: for each toast that comes, as it comes and once it has slid in, the
 * controls it lies over among `selector` ("TITLE over NAME"), in window.__toastsOver. The toasts
 * come are counted in window.__toastsSeen, their second looks in window.__toastsSettled.
 */
function watchToasts(page, selector) {
  return page.evaluate((selector) => {
    window.__toastsOver = [];
    window.__toastsSeen = 0;
    window.__toastsSettled = 0;
    const meets = (a, b) => a.width > 0 && b.width > 0 && a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
    const judge = (toast) => {
      if (!toast.isConnected) return;
      const box = toast.getBoundingClientRect();
      for (const control of document.querySelectorAll(selector)) {
        if (control.checkVisibility() && meets(box, control.getBoundingClientRect())) {
          window.__toastsOver.push(`${toast.querySelector(".toast__title")?.textContent} over ${control.getAttribute("aria-label") ?? control.textContent.trim()}`);
        }
      }
    };
    new MutationObserver((records) => {
      for (const node of records.flatMap((record) => [...record.addedNodes])) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        for (const toast of node.matches(".toast") ? [node] : node.querySelectorAll(".toast")) {
          window.__toastsSeen += 1;
          judge(toast);
          // Its slide-in takes 300 ms.
          setTimeout(() => {
            judge(toast);
            window.__toastsSettled += 1;
          }, 400);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  }, selector);
}

/** What a user presses next after a deletion: the card's scan button, the header's and toolbar's. */
const NEXT_CONTROLS = ".module-page--active .module-card__scan, .storage-overview button, #workspace-toolbar-slot button";

/** The toolbar's button with this name: the toolbar is drawn in the workspace's bottom slot. */
const toolbarButton = (page, name) => page.locator("#workspace-toolbar-slot").getByRole("button", { name });
const ROW = '[role="row"]';

/**
 * The modules and how each is deleted from, its result said and where the focus goes on from.
 * `open` takes the keys from the ticked row to the first question; `confirm` the questions' buttons
 * Tab goes to in turn (Enter on each); `said` the result (null where a dialog shows it).
 */
const MODULES = [
  { id: "big-files", open: (page) => toolbarButton(page, /清理选中/), said: /成功删除 1 个文件/, focus: ROW, toast: true },
  { id: "junk-clean", open: (page) => toolbarButton(page, /清理/), said: /清理完成，成功 \d+ 个/, focus: "[data-deletion-result]" },
  // The chat history cannot be ticked and the transfers are empty: the pictures are the third row.
  { id: "social-clean", down: 2, open: (page) => toolbarButton(page, /清理/), said: /成功清理 \d+ 个文件/, focus: "h1", toast: true },
  { id: "leftovers", open: (page) => toolbarButton(page, "删除选中"), said: /已删除 1 个文件夹/, focus: ROW },
  {
    id: "leftovers",
    road: "deep clean",
    open: (page) => toolbarButton(page, "深度清理"),
    confirm: [
      '[role="dialog"] .leftovers-dialog__button--danger',
      ".confirm-dialog__confirm",
      '.leftovers-result[role="dialog"] .leftovers-dialog__button--primary',
    ],
    said: null,
    focus: ROW,
  },
  { id: "registry", open: (page, view) => view.locator(".registry-view__delete"), said: /已删除 \d+ 个注册表条目/, focus: "h1", toast: true },
  { id: "context-menu", open: (page) => toolbarButton(page, /删除选中/), said: /已删除 1 个右键菜单条目/, focus: ROW },
  {
    id: "ai-models",
    prepare: (view) => view.getByRole("tab", { name: "模型列表" }).click(),
    // The row's own buttons are reached with Enter and the arrows.
    open: async (page, view) => {
      await page.keyboard.press("Enter");
      for (let presses = 0; presses < 6; presses += 1) {
        if (await page.evaluate(() => document.activeElement?.matches(".ai-models__delete"))) return null;
        await page.keyboard.press("ArrowRight");
      }
      return view.locator(".ai-models__delete").first();
    },
    said: /模型文件已删除/,
    focus: ROW,
  },
];

describe("after a deletion confirmed by keys", () => {
  let machine;
  let server;
  let browser;
  let opened;

  before(async () => {
    machine = deletionMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
    opened = await openSeededPage(browser, { "kelvoria-settings": JSON.stringify({ language: "zh", activeModuleId: "big-files" }) });
    // A laptop's window, where a toast below the header met the card's "Scan again".
    await opened.page.setViewportSize({ width: 1280, height: 800 });
    await opened.page.goto(server.url);
    await opened.page.locator(".tolvaskern-app").waitFor();
  });

  after(() => closeAll({ browser, server, machine }));

  // Before the deletions: two of the updater folders are protected and given back, so that the
  // leftovers' deletions after it still find all three.
  it("leftovers: Add to whitelist and Remove protection by keys keep the focus in the list and say each result once", async () => {
    const { page, problems } = opened;
    const view = page.locator('.module-page--active[data-module-id="leftovers"]');
    const region = view.locator('.module-card > [role="status"]');
    const focusedIs = (selector) => page.evaluate((wanted) => Boolean(document.activeElement?.matches(wanted)), selector);
    /** From the focused row, Enter and the arrows to the row's control matching `selector`, then Enter. */
    const pressRowControl = async (selector) => {
      await page.keyboard.press("Enter");
      for (let presses = 0; presses < 8 && !(await focusedIs(selector)); presses += 1) await page.keyboard.press("ArrowRight");
      assert.ok(await focusedIs(selector), `the arrows never reached ${selector}`);
      await page.keyboard.press("Enter");
    };
    /** Checks that `said` was said once, by the card's region, which was on the page and not inert. */
    const saidOnce = async (said) => {
      const pattern = new RegExp(said.replace(/[\\^$.*+?()[\]{}|]/g, "\\$&"));
      await page.waitForFunction((source) => window.__heard.some((entry) => new RegExp(source).test(entry.text)), pattern.source);
      const entries = await heard(page);
      assert.equal(timesSaid(entries, pattern), 1, `${said}: ${JSON.stringify(entries)}`);
      const result = entries.filter((entry) => pattern.test(entry.text));
      assert.ok(result.every((entry) => entry.before && !entry.inert), `said by a new or inert region: ${JSON.stringify(entries)}`);
      assert.equal(await region.textContent(), said);
    };

    await page.goto(server.url);
    await page.locator('.sidebar-nav__item[data-module-id="leftovers"]').click();
    await view.locator(".module-card__scan").click();
    await view.locator(".module-card__scan:not([aria-busy])").waitFor();
    const rows = view.locator(`[data-roving-list] ${ROW}`);
    await rows.nth(2).waitFor();
    const protectedPaths = [];
    for (let added = 0; added < 2; added += 1) {
      const stop = view.locator(`[data-roving-list] ${ROW}[tabindex="0"]`);
      await stop.focus();
      const folder = (await stop.locator(".leftovers-row__path").textContent()).trim();
      await pressRowControl(".leftovers-row__whitelist");
      await confirmByKeys(page);
      await view.locator(".leftovers-row__path", { hasText: folder }).waitFor({ state: "detached" });
      // On the list again, at its stop: the next folder.
      await page.waitForFunction(
        (row) => document.activeElement?.matches(`.module-page--active[data-module-id="leftovers"] [data-roving-list] ${row}`),
        ROW,
      );
      await saidOnce(`已加入白名单：${folder}`);
      protectedPaths.push(folder);
    }

    // The whitelist dialog: each removal goes on from the dialog's list, the last from its Close.
    const opener = view.locator(".leftovers-shield");
    await tabTo(page, opener, 40, "Shift+Tab");
    await page.keyboard.press("Enter");
    const dialog = page.locator('.leftovers-whitelist[role="dialog"][aria-modal="true"]');
    await dialog.locator(ROW).nth(1).waitFor();
    const entries = dialog.locator(`[data-roving-list] ${ROW}`);
    const listed = await dialog.locator(".leftovers-whitelist__path").allTextContents();
    assert.deepEqual(listed.map((text) => text.trim()).sort(), [...protectedPaths].sort());
    for (const [index, folder] of protectedPaths.entries()) {
      await tabTo(page, dialog.locator(`[data-roving-list] ${ROW}[tabindex="0"]`), 20);
      const path = (await page.evaluate(() => document.activeElement.querySelector(".leftovers-whitelist__path").textContent)).trim();
      await listen(page);
      await pressRowControl(`[aria-label^="移除保护"]`);
      await dialog.locator(".leftovers-whitelist__path", { hasText: path }).waitFor({ state: "detached" });
      const last = index === protectedPaths.length - 1;
      const where = last ? ".leftovers-dialog__footer button" : `[data-roving-list] ${ROW}`;
      await page.waitForFunction((selector) => Boolean(document.activeElement?.matches(selector)), `.leftovers-whitelist ${where}`);
      assert.ok(await dialog.isVisible());
      await saidOnce(`已移除保护：${path}`);
      assert.equal(await entries.count(), protectedPaths.length - index - 1);
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
  });

  for (const module of MODULES) {
    it(`${module.id}${module.road ? ` (${module.road})` : ""}: the focus stays in the module and the result is said once`, async () => {
      const { page, problems } = opened;
      const { id } = module;
      const view = page.locator(`.module-page--active[data-module-id="${id}"]`);
      // A fresh page each time: a step that failed leaves no dialog over the next one.
      await page.goto(server.url);
      await page.locator(`.sidebar-nav__item[data-module-id="${id}"]`).click();
      await view.locator(".module-card__scan").click();
      await view.locator(".module-card__scan:not([aria-busy])").waitFor();
      await module.prepare?.(view);
      const stop = view.locator(`[data-roving-list] ${ROW}[tabindex="0"]`).first();
      await stop.waitFor();

      // Down to a row that can be ticked, which Space ticks (some are ticked by the scan already).
      await stop.focus();
      for (let presses = 0; presses < (module.down ?? 0); presses += 1) await page.keyboard.press("ArrowDown");
      const ticked = await page.evaluateHandle(() => document.activeElement);
      if ((await ticked.evaluate((node) => node.getAttribute("aria-selected"))) === "false") {
        await page.keyboard.press("Space");
        await page.waitForFunction((node) => node.getAttribute("aria-selected") === "true", ticked);
      }
      const button = await module.open(page, view);
      if (button) await tabTo(page, button);
      await page.keyboard.press("Enter");
      const steps = module.confirm ?? [".confirm-dialog__confirm"];
      for (const [index, selector] of steps.entries()) {
        const target = page.locator(selector).first();
        await target.waitFor();
        await page.waitForFunction(() => Boolean(document.activeElement?.closest('[aria-modal="true"]')));
        await tabTo(page, target, 20);
        if (index === steps.length - 1) {
          await listen(page);
          await watchToasts(page, NEXT_CONTROLS);
        }
        await page.keyboard.press("Enter");
      }

      await page.locator('[aria-modal="true"]').first().waitFor({ state: "detached" });
      const where = await page
        .waitForFunction(
          (moduleId) => {
            const active = document.activeElement;
            return active && active !== document.body && active.closest(`.module-page[data-module-id="${moduleId}"]`) ? active : null;
          },
          id,
        )
        .catch(() => null);
      const focused = await page.evaluate(() => {
        const active = document.activeElement;
        return !active || active === document.body ? "body" : `${active.tagName.toLowerCase()}.${active.className}`;
      });
      assert.ok(where, `${id}: the focus is on ${focused}, not in the module`);
      assert.ok(await where.evaluate((node, selector) => node.matches(selector), module.focus), `${id}: the focus is on ${focused}`);

      // The result, once, from a region that was there before it.
      if (module.said) {
        await page.waitForFunction((pattern) => window.__heard.some((entry) => new RegExp(pattern).test(entry.text)), module.said.source);
        const heard = await page.evaluate(() => window.__heard);
        const result = heard.filter((entry) => module.said.test(entry.text));
        assert.equal(new Set(result.map((entry) => entry.region)).size, 1, `${id} said ${JSON.stringify(heard)}`);
        assert.ok(result.every((entry) => entry.before), `${id}: said by a region added with it: ${JSON.stringify(heard)}`);
      }
      // No toast lies over what the user presses next ("Scan again" above all).
      if (module.toast) await page.waitForFunction(() => window.__toastsSeen > 0);
      await page.waitForFunction(() => window.__toastsSettled === window.__toastsSeen);
      assert.deepEqual(await page.evaluate(() => window.__toastsOver), [], `${id}: a toast covers a control`);
      // The scan's sentence has left the card's region: its figures counted what is gone.
      const region = (await view.locator('.module-card > [role="status"]').textContent()).trim();
      assert.doesNotMatch(region, /扫描完成/, `${id}'s region still says the scan`);
      if (id === "big-files") {
        const count = (await view.locator(".module-card__count").textContent()).match(/\d+/)[0];
        assert.equal((await view.locator(".big-files__count").textContent()).match(/\d+/)[0], count);
      }
      assert.deepEqual(problems, []);
    });
  }
});
