// Chat-app cache cleanup: the whole scan answer over --stdio on a multi-app fixture, and the
// social page in headless Chromium: preselection, the locked chat history, the file dialog with
// its app filter, the confirmation, the shrunken counts and the cleanup log.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, openSeededPage, recordMessages, runStdio, startOn, startServer, until } from "./harness.mjs";

const DOCS = "C:\\Users\\tester\\Documents";
const ROAMING = "C:\\Users\\tester\\AppData\\Roaming";
const LOCAL = "C:\\Users\\tester\\AppData\\Local";

function write(machine, windowsPath, bytes) {
  const host = machine.hostPath(windowsPath);
  mkdirSync(path.dirname(host), { recursive: true });
  writeFileSync(host, Buffer.alloc(bytes, 120));
  return host;
}

/** WeChat 3.x with 25 received pictures, a QQ account with 5 pictures, NTQQ caches, LINE. */
function multiAppMachine() {
  const machine = makeFixtureMachine();
  const account = `${DOCS}\\WeChat Files\\wxid_e2e`;
  write(machine, `${account}\\Msg\\Multi\\MSG0.db`, 4000);
  write(machine, `${account}\\FileStorage\\File\\2024-05\\contract.pdf`, 3000);
  for (let i = 0; i < 25; i++) write(machine, `${account}\\FileStorage\\Image\\2024-05\\img${String(i).padStart(2, "0")}.dat`, 100);
  write(machine, `${account}\\FileStorage\\Cache\\c.bin`, 50);
  write(machine, `${DOCS}\\Tencent Files\\10001\\Image\\Group2\\q.png`, 70);
  write(machine, `${LOCAL}\\Tencent\\QQ\\nt_qq\\u_1\\nt_data\\Pic\\p.jpg`, 80);
  write(machine, `${LOCAL}\\Tencent\\QQ\\nt_qq\\u_1\\nt_msg\\nt_msg.db`, 900);
  write(machine, `${ROAMING}\\LINE\\Cache\\l.bin`, 20);
  return machine;
}

const callStdio = async (machine, calls) => (await runStdio(machine, calls)).answers;

/** The answer with timings replaced by their shape, for comparison with expected JSON. */
function withoutTimings(answer) {
  for (const phase of answer.phase_durations) {
    assert.equal(typeof phase.duration_ms, "number");
    phase.duration_ms = 0;
  }
  for (const slow of answer.slow_paths) {
    assert.equal(typeof slow.duration_ms, "number");
    slow.duration_ms = 0;
  }
  return answer;
}

describe("social scan over stdio", () => {
  it("answers five empty categories on a machine without chat apps", async () => {
    const machine = makeFixtureMachine();
    try {
      const answers = await callStdio(machine, [{ cmd: "scan_social_cache", args: {} }]);
      const answer = withoutTimings(answers.get(0).ok);
      assert.deepEqual(answer.categories.map((c) => [c.id, c.file_count, c.files.length]), [
        ["chatdatabase", 0, 0], ["filetransfer", 0, 0], ["imagevideo", 0, 0], ["momentscache", 0, 0], ["tempcache", 0, 0],
      ]);
      assert.deepEqual(answer.phase_durations.map((p) => p.stage), ["detect", "categorize", "total"]);
      assert.deepEqual([answer.detected_apps, answer.slow_paths, answer.total_files], [[], [], 0]);
    } finally {
      machine.dispose();
    }
  });

  it("answers the multi-app fixture as expected", async () => {
    const machine = multiAppMachine();
    try {
      const answers = await callStdio(machine, [{ cmd: "scan_social_cache", args: {} }]);
      const answer = withoutTimings(answers.get(0).ok);
      const account = `${DOCS}\\WeChat Files\\wxid_e2e`;
      const file = (p, size, app, category, risk) => ({
        path: p, size, app_name: app, category, risk_level: risk, deletable: risk !== "critical",
      });
      const images = Array.from({ length: 25 }, (_, i) =>
        file(`${account}\\FileStorage\\Image\\2024-05\\img${String(i).padStart(2, "0")}.dat`, 100, "微信", "image_video", "low"));
      images.push(file(`${DOCS}\\Tencent Files\\10001\\Image\\Group2\\q.png`, 70, "QQ", "image_video", "low"));
      images.push(file(`${LOCAL}\\Tencent\\QQ\\nt_qq\\u_1\\nt_data\\Pic\\p.jpg`, 80, "NTQQ", "image_video", "low"));
      const summary = (id, name, description, files) => ({
        id, name, description,
        file_count: files.length,
        total_size: files.reduce((s, f) => s + f.size, 0),
        deletable_count: files.filter((f) => f.deletable).length,
        deletable_size: files.filter((f) => f.deletable).reduce((s, f) => s + f.size, 0),
        files,
      });
      const categories = [
        summary("chatdatabase", "聊天记录", "聊天记录数据库文件，删除后无法恢复", [
          file(`${account}\\Msg\\Multi\\MSG0.db`, 4000, "微信", "chat_database", "critical"),
          file(`${LOCAL}\\Tencent\\QQ\\nt_qq\\u_1\\nt_msg\\nt_msg.db`, 900, "NTQQ", "chat_database", "critical"),
        ]),
        summary("filetransfer", "传输文件", "通过聊天传输的各类文件", [
          file(`${account}\\FileStorage\\File\\2024-05\\contract.pdf`, 3000, "微信", "file_transfer", "medium"),
        ]),
        summary("imagevideo", "图片视频", "聊天中收发的图片和视频文件", images),
        summary("momentscache", "动态缓存", "朋友圈、空间动态等缓存数据", []),
        summary("tempcache", "临时缓存", "应用运行产生的临时缓存", [
          file(`${account}\\FileStorage\\Cache\\c.bin`, 50, "微信", "temp_cache", "none"),
          file(`${ROAMING}\\LINE\\Cache\\l.bin`, 20, "LINE", "temp_cache", "none"),
        ]),
      ];
      // Files within one folder come in the file system's listing order: compare each list as a set.
      const asSets = (list) => list.map((c) => ({ ...c, files: c.files.map((f) => JSON.stringify(f)).sort() }));
      assert.deepEqual(asSets(answer.categories), asSets(categories));
      const total = (key) => categories.reduce((s, c) => s + c[key], 0);
      assert.deepEqual(
        [answer.total_files, answer.total_size, answer.deletable_files, answer.deletable_size],
        [total("file_count"), total("total_size"), total("deletable_count"), total("deletable_size")],
      );
      assert.deepEqual(answer.detected_apps, ["微信", "QQ", "NTQQ", "LINE"]);
      assert.equal(answer.slow_paths.length, 5);
      assert.deepEqual(Object.keys(answer.slow_paths[0]), ["path", "app_name", "duration_ms", "file_count", "directory_count"]);
    } finally {
      machine.dispose();
    }
  });
});

describe("social cleanup page", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = multiAppMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("scans, filters a category by app, deletes the chosen files and logs the session", async () => {
    const { context, page, problems } = await openSeededPage(browser, startOn("social-clean"));
    const said = await recordMessages(page);
    try {
      await page.goto(server.url);
      const view = page.locator('.module-page--active[data-module-id="social-clean"]');
      await view.getByText("尚未检测社交缓存").waitFor();
      await view.locator(".module-card__scan").click();
      const cards = view.locator(".social-category");
      await cards.first().waitFor({ timeout: 90000 });
      assert.deepEqual(await cards.evaluateAll((els) => els.map((e) => e.dataset.category)),
        ["chatdatabase", "filetransfer", "imagevideo", "momentscache", "tempcache"]);
      // 27 pictures and 2 temp files ticked; the contract (medium) and chat history are not.
      await page.getByRole("button", { name: "清理 (29)" }).waitFor();

      const chat = view.locator('[data-category="chatdatabase"]');
      await chat.getByText("聊天记录不可删除").first().waitFor();
      await chat.locator(".social-category__header").click();
      const chatRow = chat.locator(".social-file-row").first();
      await chatRow.click();
      assert.equal(await chatRow.getByRole("checkbox").isChecked(), false);

      const images = view.locator('[data-category="imagevideo"]');
      await images.locator(".social-category__header").click();
      await chat.locator(".social-file-row").first().waitFor({ state: "detached" });
      assert.equal(await images.locator(".social-file-row").count(), 20);
      await images.getByText(/查看全部文件/).click();

      const dialog = page.locator(".social-detail-modal");
      await dialog.locator('.social-app-chip[data-app="qq"]').click();
      await dialog.getByText("将删除当前筛选中的 1 项 · 另有 26 项被筛选隐藏，不会被删除").waitFor();
      await dialog.getByRole("button", { name: "删除选中" }).click();
      await page.getByText("将永久删除“图片和视频”，占用约 70 B。").waitFor();
      await page.getByRole("button", { name: "清理", exact: true }).click();
      await said.waitFor(/^成功清理 1 个文件/, { kind: "toast" });
      assert.equal(existsSync(machine.hostPath(`${DOCS}\\Tencent Files\\10001\\Image\\Group2\\q.png`)), false);
      await page.getByRole("button", { name: "清理 (28)" }).waitFor();
      assert.equal(existsSync(machine.hostPath(`${DOCS}\\WeChat Files\\wxid_e2e\\Msg\\Multi\\MSG0.db`)), true);

      const dataDir = await page.evaluate(() => window.tolvaskernHost.invoke("get_data_directory", {}));
      const logs = machine.hostPath(`${dataDir}\\logs`);
      await until("the cleanup log", () => existsSync(logs) && readdirSync(logs).length > 0);
      const files = readdirSync(logs);
      assert.equal(files.length, 1);
      assert.match(readFileSync(path.join(logs, files[0]), "utf8"), /社交软件清理/);

      for (const [language, idle] of [["en", "Social app caches not scanned yet"], ["ja", "SNS キャッシュはまだ検出されていません"],
        ["zh-TW", "尚未檢測社交快取"]]) {
        await page.evaluate((lang) => localStorage.setItem("kelvoria-settings",
          JSON.stringify({ activeModuleId: "social-clean", language: lang })), language);
        await page.reload();
        await page.locator('.module-page--active[data-module-id="social-clean"]').getByText(idle).waitFor();
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
