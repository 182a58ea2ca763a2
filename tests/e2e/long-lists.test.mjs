// A long result list and what lies around it: from any row of the fifty large files a few keys
// reach the toolbar's delete button and come back, the arrow keys walk the rows and into a row's
// own buttons with the focus drawn; and the back-to-top button never lies over a control of the
// toolbar (or any other), at 1280 and 1080 pixels wide.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, openSeededPage, sparseFile, startServer } from "./harness.mjs";

const MiB = 1024 * 1024;
const ROWS = 50;

/** The default machine with sixty videos of distinct sizes: the list shows its fifty largest. */
function longListMachine() {
  const machine = makeFixtureMachine();
  for (let index = 1; index <= 60; index += 1) {
    sparseFile(machine.hostPath(`C:\\Users\\tester\\Videos\\clip${String(index).padStart(2, "0")}.mp4`), (200 + index) * MiB);
  }
  return machine;
}

/** Describes what has the focus: a row by its file name, a control by its name or text, or "body". */
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return "body";
    if (element.matches('[role="row"]')) return `row ${element.querySelector(".big-files__name")?.firstChild?.textContent}`;
    return `${element.tagName.toLowerCase()} ${element.getAttribute("aria-label") ?? element.textContent.trim()}`;
  });

/** Presses `key` until `wanted` says yes about the focus; returns how many presses it took. */
async function pressUntil(page, key, wanted, limit) {
  for (let presses = 1; presses <= limit; presses += 1) {
    await page.keyboard.press(key);
    if (wanted(await focused(page))) return presses;
  }
  throw new Error(`${key} never reached the target in ${limit} presses (at ${await focused(page)})`);
}

/** Opens big files, scans C: and waits for the full list. */
async function scannedBigFiles(browser, server, viewport) {
  const opened = await openSeededPage(browser, { "kelvoria-settings": JSON.stringify({ language: "zh", activeModuleId: "big-files" }) });
  await opened.page.setViewportSize(viewport);
  await opened.page.goto(server.url);
  const view = opened.page.locator('.module-page--active[data-module-id="big-files"]');
  await view.locator(".module-card__scan").click();
  await view.locator(".big-files__row").nth(ROWS - 1).waitFor({ timeout: 120000 });
  return { ...opened, view };
}

describe("long result lists", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = longListMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("reaches the delete button from any row of fifty in a few keys, and walks the rows by arrows", async () => {
    const { context, page, problems, view } = await scannedBigFiles(browser, server, { width: 1280, height: 800 });
    try {
      const list = view.getByRole("grid", { name: "大文件清理" });
      assert.equal(await list.getByRole("row").count(), ROWS);
      // The list is one stop: from the scan button the first row is a few Tabs away.
      await view.locator(".module-card__scan").focus();
      await pressUntil(page, "Tab", (what) => what === "row clip60.mp4", 6);
      // A keyboard focus is drawn on the row.
      const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
      assert.notEqual(outline, "none");

      // Space ticks the row; the toolbar's delete button is then a few Tabs on, and back.
      await page.keyboard.press(" ");
      const remove = page.locator("#workspace-toolbar-slot .module-operation-toolbar__button--danger");
      await remove.and(page.locator(":enabled")).waitFor();
      assert.equal((await remove.textContent()).trim(), "清理选中（1）");
      assert.ok((await pressUntil(page, "Tab", (what) => what === "button 清理选中（1）", 4)) <= 4);
      assert.ok((await pressUntil(page, "Shift+Tab", (what) => what.startsWith("row "), 4)) <= 4);
      assert.equal(await focused(page), "row clip60.mp4");

      // The arrows walk the rows; End reaches the last one, Home the first.
      for (const [key, row] of [["ArrowDown", "clip59.mp4"], ["ArrowDown", "clip58.mp4"], ["ArrowUp", "clip59.mp4"], ["End", "clip11.mp4"], ["Home", "clip60.mp4"], ["End", "clip11.mp4"]]) {
        await page.keyboard.press(key);
        assert.equal(await focused(page), `row ${row}`, key);
      }
      // Into the row's own buttons and back out.
      await page.keyboard.press("Enter");
      assert.equal(await focused(page), "input C:\\Users\\tester\\Videos\\clip11.mp4");
      await page.keyboard.press("ArrowRight");
      assert.equal(await focused(page), "button 搜索该文件能不能删：clip11.mp4");
      await page.keyboard.press("ArrowRight");
      assert.equal(await focused(page), "button 咨询 AI 助手：clip11.mp4");
      await page.keyboard.press("ArrowUp");
      assert.equal(await focused(page), "button 咨询 AI 助手：clip12.mp4");
      await page.keyboard.press("Escape");
      assert.equal(await focused(page), "row clip12.mp4");
      // From the last rows too the toolbar is as near, and Shift+Tab comes back to the same row.
      assert.ok((await pressUntil(page, "Tab", (what) => what === "button 清理选中（1）", 4)) <= 4);
      await pressUntil(page, "Shift+Tab", (what) => what.startsWith("row "), 4);
      assert.equal(await focused(page), "row clip12.mp4");
      // Only the first row was ticked, by the keyboard: the selection is as the toolbar says.
      assert.deepEqual(await list.locator('[role="row"][aria-selected="true"] .big-files__path').allTextContents(), ["C:\\Users\\tester\\Videos\\clip60.mp4"]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  for (const viewport of [{ width: 1280, height: 800 }, { width: 1080, height: 720 }]) {
    it(`keeps the back-to-top button off every control at ${viewport.width} wide`, async () => {
      const { context, page, problems, view } = await scannedBigFiles(browser, server, viewport);
      try {
        await view.locator(".big-files__row").first().click();
        await page.locator("#workspace-toolbar-slot .module-operation-toolbar__button--danger:enabled").waitFor();
        await page.locator(".workspace-scroll").evaluate((scroll) => scroll.scrollTo({ top: scroll.scrollHeight }));
        // Measured at rest, after its entrance.
        await page.waitForFunction(() => {
          const button = document.querySelector(".back-to-top");
          return button && getComputedStyle(button).opacity === "1" && getComputedStyle(button).transform === "none";
        });
        const covered = await page.evaluate(() => {
          const meets = (a, b) => a.width > 0 && a.height > 0 && a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
          // What the scrolling workspace shows of a control: its box cut to the workspace's.
          const area = document.querySelector(".workspace-scroll").getBoundingClientRect();
          const shown = (control) => {
            const box = control.getBoundingClientRect();
            if (!control.closest(".workspace-scroll")) return box;
            const top = Math.max(box.top, area.top);
            const bottom = Math.min(box.bottom, area.bottom);
            return { left: box.left, right: box.right, top, bottom, width: box.width, height: Math.max(0, bottom - top) };
          };
          const out = [];
          for (const fixed of document.querySelectorAll(".back-to-top, .ai-ball__button")) {
            const box = fixed.getBoundingClientRect();
            // The back-to-top button covers no control at all; the assistant's ball none of the toolbar's.
            const controls = fixed.matches(".back-to-top")
              ? 'button, a[href], input, select, textarea, [role="row"], [tabindex="0"]'
              : "#workspace-toolbar-slot :is(button, a[href], input)";
            for (const control of document.querySelectorAll(controls)) {
              if (control === fixed || !control.checkVisibility()) continue;
              if (meets(shown(control), box)) out.push(`${fixed.className} over ${control.getAttribute("aria-label") ?? control.textContent.trim()}`);
            }
          }
          return out;
        });
        assert.deepEqual(covered, []);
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
