// A long result list by the keyboard: from any row of the fifty large files a few keys reach the
// toolbar's delete button and come back, and the arrow keys walk the rows and into a row's own
// buttons with the focus drawn. (Whether a fixed button covers the toolbar is the axe journey's.)
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { closeAll, LONG_LIST_ROWS, launchBrowser, longListMachine, scannedBigFiles, startServer } from "./harness.mjs";

const ROWS = LONG_LIST_ROWS;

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
});
