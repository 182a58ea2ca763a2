// The interface from the keyboard: a scan started with Enter keeps the focus on the page and is
// announced; the header's drive dialog and the assistant panel take the focus, keep Tab inside
// and give it back to their trigger; and at the smallest window every sidebar item is in view.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { MODULE_IDS as MODULES, closeAll, launchBrowser, makeFixtureMachine, openSeededPage, startServer, until } from "./harness.mjs";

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

describe("keyboard and screen reader", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("keeps the focus on the busy scan button and announces start and end, in every module", async () => {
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
        if (await scan.isDisabled()) continue; // disk growth needs an administrator
        await page.evaluate(() => (window.__said = []));
        await scan.focus();
        await page.keyboard.press("Enter");
        await focusComesTo(page, new RegExp(`^${id} module-card__scan`));
        await scan.and(page.locator(":not([aria-busy])")).waitFor();
        assert.match(await focused(page), new RegExp(`^${id} module-card__scan`), id);
        // Start and end, in that order, naming the module.
        await page.waitForFunction(() => window.__said.some((text) => /扫描(完成|失败)$/.test(text)));
        const said = await page.evaluate(() => window.__said);
        const heading = (await page.locator(".module-page--active h1").textContent()).trim();
        assert.equal(said[0], `${heading}：开始扫描`, id);
        assert.match(said.at(-1), new RegExp(`^${heading.replace(/[()]/g, "\\$&")}：扫描(完成|失败)$`), id);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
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
