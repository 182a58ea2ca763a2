// The junk clean from scan to deletion whatever TEMP says: a TEMP at the drive root or in another
// account's documents is said once and its files stay; the usual temporary folders are still
// cleaned, elevated or not.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { heard, launchBrowser, listen, makeFixtureMachine, openSeededPage, startServer, timesSaid } from "./harness.mjs";

const SID = "S-1-5-21-1000-2000-3000-1001";
const USER_TEMP = "C:\\Users\\tester\\AppData\\Local\\Temp";
const USER_JUNK = `${USER_TEMP}\\setup-1.tmp`;
const WINDOWS_JUNK = "C:\\Windows\\Temp\\cab_1.tmp";
const DRIVE_JUNK = "D:\\Temp\\build.tmp";
const PRECIOUS = [
  "C:\\Users\\other\\Documents\\thesis\\ch1.docx",
  "C:\\Users\\other\\Documents\\tax-2025.pdf",
  "C:\\Users\\tester\\Documents\\precious.txt",
  "C:\\Users\\tester\\.ssh\\id_ed25519",
];

/**
 * A machine with C: and D:, the user's files and junk laid out, TEMP and TMP set as asked; an
 * elevated one records the user's profile in its profile list, as the harness lays it.
 */
function temporaryMachine({ elevated, temp }) {
  const machine = makeFixtureMachine({ elevated, user_sid: SID });
  const d = path.join(machine.root, "d");
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  profile.drives.push({ letter: "D", root: d, type: "fixed", fs: "NTFS", label: "Data" });
  if (temp) Object.assign(profile.env, { TEMP: temp, TMP: temp });
  writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
  const host = (windowsPath) =>
    windowsPath.startsWith("D:\\") ? path.join(d, ...windowsPath.slice(3).split("\\")) : machine.hostPath(windowsPath);
  for (const file of [...PRECIOUS, USER_JUNK, WINDOWS_JUNK, DRIVE_JUNK]) {
    mkdirSync(path.dirname(host(file)), { recursive: true });
    writeFileSync(host(file), file);
  }
  return { machine, exists: (file) => existsSync(host(file)) };
}

const cases = [
  { name: "TEMP at the drive root, not elevated", elevated: false, temp: "C:\\", cleaned: [WINDOWS_JUNK], note: /TEMP \/ TMP 指向 C:\\：这是磁盘根目录/ },
  {
    name: "TEMP in another account's documents, elevated",
    elevated: true,
    temp: "C:\\Users\\other\\Documents",
    cleaned: [WINDOWS_JUNK],
    note: /TEMP \/ TMP 指向 C:\\Users\\other\\Documents：这位于其他账户的配置文件夹中/,
  },
  { name: "the usual TEMP, elevated", elevated: true, temp: null, cleaned: [USER_JUNK, WINDOWS_JUNK], note: null },
  { name: "a TEMP of its own on D:, not elevated", elevated: false, temp: "D:\\Temp", cleaned: [DRIVE_JUNK, WINDOWS_JUNK], note: null },
];

describe("junk clean whatever TEMP says", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(() => browser?.close());

  for (const c of cases) {
    it(`${c.name}: cleans only real temporary files`, async () => {
      const { machine, exists } = temporaryMachine(c);
      const server = await startServer(machine);
      const { context, page, problems } = await openSeededPage(browser);
      try {
        await page.goto(server.url);
        const view = page.locator('.module-page--active[data-module-id="junk-clean"]');
        await view.waitFor();
        await listen(page);
        await view.locator(".module-card__scan").click();
        await view.locator('.category-card[data-category="WindowsTemp"]').waitFor();

        const notes = await view.locator(".junk-clean__temp-refused").allTextContents();
        if (c.note) {
          assert.equal(notes.length, 1, notes.join("\n"));
          assert.match(notes[0], c.note);
          await page.waitForFunction((source) => window.__heard.some((entry) => new RegExp(source).test(entry.text)), c.note.source);
          const entries = await heard(page);
          assert.equal(timesSaid(entries, c.note), 1, JSON.stringify(entries));
        } else {
          assert.deepEqual(notes, []);
        }

        await page.getByRole("button", { name: /^清理 \(\d+\)$/ }).click();
        await page.getByRole("dialog").getByRole("button", { name: "确认清理" }).click();
        await view.locator(".scan-summary__stats").getByText(/成功 \d+ 个，实际释放/).waitFor({ timeout: 90000 });

        for (const file of [USER_JUNK, WINDOWS_JUNK, DRIVE_JUNK]) assert.equal(exists(file), !c.cleaned.includes(file), file);
        for (const file of PRECIOUS) assert.equal(exists(file), true, file);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        await server.stop();
        machine.dispose();
      }
    });
  }
});
