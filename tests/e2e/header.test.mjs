// The header and the disk information as a user sees them: the chosen drive's space and tone,
// the health score, switching drives (a slow answer overtaken by a newer one), the refresh
// button, and the settings dialog's disk information read through a fake powershell.exe.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, recordMessages, repoRoot, startServer, waitForSettled } from "./harness.mjs";

const GiB = 1024 ** 3;

const disks = {
  physical_disks: [
    { number: 1, model: "Data HDD", serial_number: "WD-1234567890", firmware_version: "80.00A80", media_type: 3,
      bus_type: 11, health_status: 1, operational_status: [2], size: 2000 * GiB },
    { number: 0, model: "Fast NVMe", serial_number: "S4EWNX0R123456", firmware_version: "2B2QEXM7", media_type: 4,
      bus_type: 17, health_status: 0, operational_status: [2], size: 512 * GiB },
  ],
  partitions: [
    { disk_number: 0, drive_letter: "C", volume_name: "System", file_system: "NTFS", total_space: 100 * GiB,
      used_space: 80 * GiB, free_space: 20 * GiB, usage_percent: 80.0 },
    { disk_number: 1, drive_letter: "D", volume_name: "Data", file_system: "NTFS", total_space: 100 * GiB,
      used_space: 95 * GiB, free_space: 5 * GiB, usage_percent: 95.0 },
  ],
  error: null,
};

/** Whether a bridge request asks for the health score of `drive`. */
function isScoreOf(request, drive) {
  if (!request.url().endsWith("/_bridge/invoke")) return false;
  const body = JSON.parse(request.postData() ?? "{}");
  return body.cmd === "get_health_score" && body.args?.driveLetter === drive;
}

describe("header and disk information", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    const tools = path.join(machine.root, "tools");
    mkdirSync(tools);
    const powershell = path.join(tools, "powershell.exe");
    symlinkSync(path.join(repoRoot, "build/test_tools/fake_tool"), powershell);
    writeFileSync(`${powershell}.stdout`, JSON.stringify(disks));
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    const drive = (letter, extra) => {
      const root = path.join(machine.root, letter.toLowerCase());
      mkdirSync(root, { recursive: true });
      return { letter, root, type: "fixed", fs: "NTFS", ...extra };
    };
    profile.drives = [
      { ...profile.drives[0], total_bytes: 100 * GiB, free_bytes: 20 * GiB },
      drive("D", { label: "Data", total_bytes: 100 * GiB, free_bytes: 5 * GiB }),
      drive("E", { label: "Media", total_bytes: 100 * GiB, free_bytes: 50 * GiB }),
      drive("F", { type: "removable", total_bytes: 8 * GiB, free_bytes: 4 * GiB }),
    ];
    writeFileSync(machine.profilePath, JSON.stringify({ ...profile, tools }, null, 2));
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("shows the system drive, switches drives keeping only the newest score, and refreshes", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    // D:'s score is held back until E:'s has arrived, so it comes last.
    let releaseD;
    const dHeld = new Promise((resolve) => (releaseD = resolve));
    await page.route("**/_bridge/invoke", async (route) => {
      if (isScoreOf(route.request(), "D:")) await dHeld;
      await route.continue();
    });
    try {
      await page.goto(server.url);
      const capacity = page.locator(".storage-overview__capacity");
      const score = page.locator(".storage-health__score-value");
      await page.getByRole("button", { name: "C: 切换分区" }).waitFor();
      assert.equal(await capacity.getAttribute("data-usage-tone"), "warning");
      assert.equal(await page.getByRole("meter").getAttribute("aria-valuetext"), "80.0%");
      await page.waitForFunction(() => document.querySelector(".storage-health__score-value")?.textContent !== "—");
      assert.equal(await score.textContent(), "90"); // 20 % free: 30, no hibernation: 30, no junk: 30
      assert.equal(await page.locator(".storage-health__level").textContent(), "优秀");

      await page.getByRole("button", { name: "C: 切换分区" }).click();
      const dialog = page.getByRole("dialog", { name: "选择磁盘" });
      assert.deepEqual(await dialog.locator(".drive-switch__option-name").allTextContents(), ["C: · System", "D: · Data", "E: · Media"]);
      await dialog.getByRole("button", { name: /^D: · Data/ }).click();
      assert.equal(await capacity.getAttribute("data-usage-tone"), "danger");
      await page.getByRole("button", { name: "D: 切换分区" }).click();
      await page.getByRole("dialog", { name: "选择磁盘" }).getByRole("button", { name: /^E: · Media/ }).click();
      await page.waitForFunction(() => document.querySelector(".storage-health__score-value")?.textContent === "100");
      const dAnswered = page.waitForEvent("requestfinished", (request) => isScoreOf(request, "D:"));
      releaseD();
      await dAnswered;
      await waitForSettled(page, score);
      assert.equal(await score.textContent(), "100"); // E: has 50 % free; D:'s late answer is dropped
      assert.equal(await capacity.getAttribute("data-usage-tone"), "normal");
      await page.screenshot({ path: path.join(process.env.TOLVASKERN_E2E_OUTPUT ?? "/tmp", "header.png") });

      const refresh = page.getByRole("button", { name: "刷新磁盘信息" });
      const said = await recordMessages(page);
      // The cool-down ends two seconds after the answer: looked at from inside the page, as the
      // toast comes.
      const disabledAtToast = refresh.evaluate(
        (button) =>
          new Promise((resolve) => {
            new MutationObserver((_, observer) => {
              const titles = [...document.querySelectorAll(".toast__title")].map((title) => title.textContent);
              if (!titles.includes("磁盘信息已刷新")) return;
              observer.disconnect();
              // Refused, whether disabled or (holding the focus) only said to be.
              resolve(button.disabled || button.getAttribute("aria-disabled") === "true");
            }).observe(document.body, { childList: true, subtree: true });
          }),
      );
      disabledAtToast.catch(() => {}); // awaited below, once the toast was seen
      await refresh.click();
      await said.waitFor("磁盘信息已刷新", { kind: "toast" });
      assert.equal(await disabledAtToast, true); // cooling down
      // Toasts lie clear of the header's controls and its health score: judged on the column the
      // stack fills (its top, down to the window's foot, as wide as a toast may grow), which stays
      // when the toast has closed by itself.
      const underToasts = await page.evaluate(() => {
        const stack = document.querySelector(".toast-stack");
        const box = stack.getBoundingClientRect();
        const column = { left: box.right - parseFloat(getComputedStyle(stack).maxWidth), right: box.right, top: box.top, bottom: window.innerHeight };
        const meets = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
        return [...document.querySelectorAll(".storage-overview :is(button, [role='meter']), .storage-health__score")]
          .filter((part) => meets(part.getBoundingClientRect(), column))
          .map((part) => part.getAttribute("aria-label") ?? part.className);
      });
      assert.deepEqual(underToasts, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("reads the physical disks into the settings dialog's disk tab with masked serials", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    try {
      await page.goto(server.url);
      await page.getByRole("button", { name: "设置" }).click();
      await page.locator(".settings-tab", { hasText: "磁盘信息" }).click();
      await page.getByText("尚未读取磁盘信息").waitFor();
      await page.getByRole("button", { name: "读取信息" }).click();
      const cards = page.locator(".disk-card");
      await cards.first().waitFor();
      assert.deepEqual(await cards.locator(".disk-card__title").allTextContents(), ["Fast NVMe", "Data HDD"]);
      assert.equal(await cards.first().locator(".disk-health-badge").textContent(), "健康");
      assert.equal(await cards.nth(1).locator(".disk-health-badge").textContent(), "警告");
      assert.equal(await cards.first().locator(".disk-card__summary").textContent(), "C: · 固态硬盘 · NVMe");
      await cards.first().getByText("S4EW•••3456").waitFor();
      await cards.first().getByText("C: · System").waitFor();
      await page.getByRole("button", { name: "重新读取" }).waitFor();
    } finally {
      await context.close();
    }
  });
});
