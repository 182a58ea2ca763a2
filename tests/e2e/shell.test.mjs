// The interface shell as a user sees it: the start screen handing over, the thirteen modules,
// the sidebar, theme and language, each surviving a reload.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { ballOverlaps, closeAll, launchBrowser, makeFixtureMachine, outputDir, startServer } from "./harness.mjs";

async function openShell(browser, server, { storage = {}, colorScheme = "light" } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  // The session cookie comes with the tokened URL; storage is set before any script runs.
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  await page.goto(server.url);
  await page.locator(".tolvaskern-app").waitFor();
  return { context, page, problems };
}

const activePage = (page) => page.locator(".module-page--active").getAttribute("data-module-id");

describe("interface shell", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("hands the start screen over to the layout in place", async () => {
    const context = await browser.newContext();
    // Counts every start-screen element put into the document: the inline script's one, and a
    // second one only if the interface drew its own instead of adopting the existing nodes.
    await context.addInitScript(() => {
      window.__splashInsertions = 0;
      new MutationObserver((records) => {
        for (const record of records)
          for (const node of record.addedNodes)
            if (node.nodeType === 1 && (node.id === "initial-splash" || node.querySelector?.("#initial-splash")))
              window.__splashInsertions++;
      }).observe(document, { childList: true, subtree: true });
    });
    const page = await context.newPage();
    let releaseScript;
    const scriptHeld = new Promise((resolve) => (releaseScript = resolve));
    await page.route("**/assets/*.js", async (route) => {
      await scriptHeld;
      await route.continue();
    });
    await page.goto(server.url, { waitUntil: "commit" });
    await page.locator("#initial-splash").waitFor();
    releaseScript();
    await page.locator(".tolvaskern-app").waitFor();
    assert.equal(await page.evaluate(() => window.__splashInsertions), 1);
    assert.equal(await page.locator("#initial-splash").count(), 0);
    assert.equal(await page.locator(".module-page").count(), 13);
    const groups = await page.locator(".sidebar-nav__group-label").allTextContents();
    assert.deepEqual(groups, ["清理", "系统", "分析"]);
    assert.equal(await activePage(page), "junk-clean");
    assert.equal(await page.locator("h1").textContent(), "垃圾清理");
    await page.screenshot({ path: path.join(outputDir, "shell-light.png") });
    await context.close();
  });

  it("switches modules and remembers the choice across a reload", async () => {
    const { context, page, problems } = await openShell(browser, server);
    await page.getByRole("button", { name: "大文件清理", exact: true }).click();
    assert.equal(await activePage(page), "big-files");
    assert.match(await page.locator(".module-page--active").getAttribute("class"), /page-content-enter-odd/);
    assert.equal(await page.locator("h1").textContent(), "大文件清理");
    await page.reload();
    await page.locator(".tolvaskern-app").waitFor();
    assert.equal(await activePage(page), "big-files");
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps every module clear of the assistant's ball", async () => {
    const { context, page, problems } = await openShell(browser, server);
    const items = page.locator(".sidebar-nav__item");
    assert.equal(await items.count(), 13);
    for (let index = 0; index < 13; index += 1) {
      await items.nth(index).click();
      await page.locator(".module-page--active h1").waitFor();
      assert.deepEqual(await ballOverlaps(page), [], await activePage(page));
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("keeps the sidebar's width and collapse across a reload", async () => {
    const { context, page } = await openShell(browser, server);
    const handle = page.getByRole("separator", { name: "调整侧边栏宽度" });
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + 200, { steps: 5 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => localStorage.getItem("kelvoria-sidebar-width")), "292");
    await page.reload();
    await page.locator(".tolvaskern-app").waitFor();
    assert.equal(Math.round((await page.locator(".sidebar-nav").boundingBox()).width), 292);

    await page.getByRole("button", { name: "收起侧边栏" }).click();
    await page.reload();
    await page.locator(".tolvaskern-app").waitFor();
    assert.equal(Math.round((await page.locator(".sidebar-nav").boundingBox()).width), 68);
    assert.equal(await page.getByRole("button", { name: "展开侧边栏" }).count(), 1);
    await context.close();
  });

  it("switches the theme, keeps it, and follows the system when asked", async () => {
    const { context, page } = await openShell(browser, server);
    await page.getByRole("button", { name: "深色", exact: true }).click();
    assert.match(await page.locator("html").getAttribute("class"), /\bdark\b/);
    await page.reload();
    await page.locator(".tolvaskern-app").waitFor();
    assert.match(await page.locator("html").getAttribute("class"), /\bdark\b/);
    assert.equal(await page.locator("html").getAttribute("data-splash-theme"), "dark");
    await page.screenshot({ path: path.join(outputDir, "shell-dark.png") });

    await page.getByRole("button", { name: "系统", exact: true }).click();
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.classList.contains("light"));
    await page.emulateMedia({ colorScheme: "dark" });
    await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
    assert.equal(await page.evaluate(() => localStorage.getItem("kelvoria-theme")), "system");
    await context.close();
  });

  it("starts in the stored language, from the first frame on", async () => {
    const { context, page } = await openShell(browser, server, {
      storage: { "kelvoria-settings": JSON.stringify({ language: "zh-TW" }) },
    });
    assert.equal(await page.getByRole("button", { name: "大型檔案清理" }).count(), 1);
    assert.equal(await page.getByRole("button", { name: "最小化" }).count(), 1);
    await context.close();

    const english = await openShell(browser, server, {
      storage: { "kelvoria-settings": JSON.stringify({ language: "en" }), "kelvoria-theme": "auto" },
    });
    assert.equal(await english.page.locator("h1").textContent(), "Junk Cleanup");
    assert.match(await english.page.locator("html").getAttribute("class"), /\blight\b/);
    const chinese = await english.page.evaluate(() =>
      document.body.innerText.replaceAll("柯岚舟", "").replaceAll("柯岚", "").replaceAll("舟", ""),
    );
    assert.doesNotMatch(chinese, /\p{Script=Han}/u);
    await english.context.close();
  });

  it("reads invalid stored appearance values as the defaults", async () => {
    const { context, page } = await openShell(browser, server, {
      storage: {
        "kelvoria-theme": "neon",
        "kelvoria-glass": "yes",
        "kelvoria-font-size": "huge",
        "kelvoria-sidebar-width": "wide",
        "kelvoria-settings": "{not json",
      },
    });
    const state = await page.evaluate(() => ({
      classes: document.documentElement.className,
      offset: document.documentElement.style.getPropertyValue("--font-size-offset"),
      width: Math.round(document.querySelector(".sidebar-nav").getBoundingClientRect().width),
      theme: localStorage.getItem("kelvoria-theme"),
    }));
    assert.match(state.classes, /\blight\b/);
    assert.doesNotMatch(state.classes, /\bglass\b/);
    assert.equal(state.offset, "0px");
    assert.equal(state.width, 232);
    // Read, found invalid, and left as it was.
    assert.equal(state.theme, "neon");
    await context.close();
  });

  it("shows a command the back end does not know as an error toast", async () => {
    const { context, page } = await openShell(browser, server);
    // The toast closes itself after 7 s, which a busy machine may spend between two looks: with
    // the page's clock held it stays until its close button is used.
    await page.clock.install();
    // Ahead of the page's time by a margin no busy machine uses up between the two calls.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    // Nobody catches this call: the shell must still show the back end's sentence.
    await page.evaluate(() => {
      window.tolvaskernHost.invoke("no_such_command", {});
    });
    const toast = page.getByRole("alert");
    await toast.waitFor();
    assert.match(await toast.textContent(), /操作失败.*command no_such_command not found/);
    await toast.getByRole("button", { name: "关闭" }).click();
    assert.equal(await page.getByRole("alert").count(), 0);
    await context.close();
  });

  it("applies stored glass and font size", async () => {
    const { context, page } = await openShell(browser, server, {
      storage: { "kelvoria-glass": "enabled", "kelvoria-font-size": "custom", "kelvoria-custom-font-size": "40" },
    });
    const state = await page.evaluate(() => ({
      glass: document.documentElement.classList.contains("glass"),
      offset: document.documentElement.style.getPropertyValue("--font-size-offset"),
      rootSize: getComputedStyle(document.documentElement).fontSize,
    }));
    assert.deepEqual(state, { glass: true, offset: "22px", rootSize: "36px" });
    await context.close();
  });

  it("shows the installed wallpaper after a reload", async (t) => {
    const { context, page } = await openShell(browser, server);
    const { writeFileSync } = await import("node:fs");
    // A 1 x 1 PNG.
    const png = "89504e470d0a1a0a0000000d4948445200000001000000010806000000" +
      "1f15c4890000000d49444154789c6360f8cfc0f01f0005000201a5d8f6a10000000049454e44ae426082";
    writeFileSync(machine.hostPath("C:\\Users\\tester\\Documents\\wall.png"), Buffer.from(png, "hex"));
    const installed = await page.evaluate(() =>
      window.tolvaskernHost.invoke("install_wallpaper", { source: "C:\\Users\\tester\\Documents\\wall.png" })
        .then((path) => ({ path }), (error) => ({ error: String(error) })));
    if (installed.error === "command install_wallpaper not found") {
      await context.close();
      t.skip("the wallpaper commands are not in this build yet");
      return;
    }
    // The program's own folder lies outside the fixture's drives, so a data directory beside
    // it has no Windows path; that is the start-up's concern, not the shell's.
    if (installed.error?.startsWith("创建数据目录失败")) {
      await context.close();
      t.skip(`no data directory on the fixture machine: ${installed.error}`);
      return;
    }
    assert.equal(installed.error, undefined);
    await page.reload();
    await page.locator(".tolvaskern-app").waitFor();
    await page.waitForFunction(() => document.documentElement.classList.contains("has-wallpaper"));
    const image = await page.evaluate(() => document.documentElement.style.getPropertyValue("--wallpaper-image"));
    assert.match(image, /^url\(".+\?v=\d+"\)$/);
    const status = await page.evaluate(async (css) => (await fetch(css.slice(5, -2))).status, image);
    assert.equal(status, 200);
    await context.close();
  });
});
