// The AI assistant as a user meets it, against the mock provider on loopback: a streamed
// question with a read_items round and its stored history, a deletion proposal cancelled and
// confirmed on real junk files, a pasted screenshot, the idle time-out and a retry, earlier
// history and clearing, the rows' ask button with the busy toast, and the model switch.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  closeAll,
  launchBrowser,
  makeFixtureMachine,
  openSeededPage,
  outputDir,
  recordMessages,
  startMock,
  startOn,
  startServer,
  until,
} from "./harness.mjs";

const TEMP = "C:\\Users\\tester\\AppData\\Local\\Temp";
const ROAMING = "C:\\Users\\tester\\AppData\\Roaming";
const sse = (event) => `data: ${JSON.stringify(event)}\n\n`;
const stream = (chunks, extra = {}) => ({
  status: 200,
  headers: { "content-type": "text/event-stream" },
  chunks: [...chunks, { data: "data: [DONE]\n\n", delay_ms: 0 }],
  ...extra,
});
/** A streamed text reply, one piece per entry, each after `delay` ms. */
const textReply = (pieces, delay = 150) =>
  stream(pieces.map((text) => ({ data: sse({ model: "mock-model", choices: [{ delta: { content: text } }] }), delay_ms: delay })));
const toolReply = (name, args) =>
  stream([
    {
      data: sse({
        model: "mock-model",
        choices: [{ delta: { tool_calls: [{ index: 0, id: "c1", function: { name, arguments: JSON.stringify(args) } }] } }],
      }),
      delay_ms: 0,
    },
  ]);

const writeHost = (machine, windowsPath, bytes) => {
  const host = machine.hostPath(windowsPath);
  mkdirSync(path.dirname(host), { recursive: true });
  writeFileSync(host, Buffer.alloc(bytes, 120));
  return host;
};

const localDate = (daysAgo = 0) => {
  const date = new Date();
  date.setDate(date.getDate() - daysAgo);
  const pad = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
};

/** Width and height from a JPEG's start-of-frame marker. */
function jpegSize(bytes) {
  let offset = 2;
  while (offset < bytes.length) {
    const marker = bytes[offset + 1];
    const length = bytes.readUInt16BE(offset + 2);
    if (marker >= 0xc0 && marker <= 0xc2) return { height: bytes.readUInt16BE(offset + 5), width: bytes.readUInt16BE(offset + 7) };
    offset += 2 + length;
  }
  return null;
}

describe("AI assistant", () => {
  let machine;
  let server;
  let browser;
  let sessionsDir;
  let attachmentsDir;
  const tempFiles = [];

  before(async () => {
    machine = makeFixtureMachine();
    tempFiles.push(writeHost(machine, `${TEMP}\\setup-1.tmp`, 40_000));
    tempFiles.push(writeHost(machine, `${TEMP}\\setup-2.tmp`, 20_000));
    writeHost(machine, `${ROAMING}\\Cursor\\GPUCache\\data_0`, 2000);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  /** A fresh page on the junk cleaner (or `moduleId`) whose profile points at `mock`. */
  async function openPage(mock, { moduleId = "junk-clean", storage = {}, clock = false } = {}) {
    const { context, page, problems } = await openSeededPage(browser, { ...startOn(moduleId), ...storage });
    if (clock) await page.clock.install();
    await page.goto(server.url);
    await page.waitForFunction(() => Boolean(window.tolvaskernHost));
    const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.tolvaskernHost.invoke(c, a), [cmd, args]);
    const current = await invoke("get_ai_config");
    const existing = current.profiles[0];
    const saved = await invoke("save_ai_profile", {
      profile: {
        id: existing?.id ?? "",
        name: "Mock",
        providerId: "custom",
        baseUrl: mock.url,
        model: "mock-model",
        apiKey: "",
        reasoningEffort: "",
      },
    });
    const dataDir = saved.resolvedDataDir;
    sessionsDir = machine.hostPath(`${dataDir}\\sessions`);
    attachmentsDir = machine.hostPath(`${dataDir}\\attachments`);
    // The settings tab would tell the panel; a reload reads the new profile as a start does.
    await page.reload();
    await page.waitForFunction(() => Boolean(window.tolvaskernHost));
    return { context, page, problems, invoke };
  }

  const panel = (page) => page.locator("section.ai-panel");
  const field = (page) => panel(page).getByRole("textbox");
  async function openBall(page) {
    await page.getByRole("button", { name: "AI 助手", exact: true }).click();
    await field(page).waitFor();
  }
  async function ask(page, text) {
    await field(page).fill(text);
    await field(page).press("Enter");
  }
  async function scanJunk(page) {
    const view = page.locator('.module-page[data-module-id="junk-clean"]');
    await view.locator(".module-card__scan").click();
    await view.locator('.category-card[data-category="WindowsTemp"]').waitFor({ timeout: 90000 });
  }
  const dayFile = (moduleId) => path.join(sessionsDir, moduleId, `${localDate()}.jsonl`);
  const storedLines = (moduleId) =>
    readFileSync(dayFile(moduleId), "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));

  it("streams a reply after a read_items round, keeps markup literal and brings the day back after a reload", async () => {
    const mock = await startMock([
      toolReply("read_items", { target_id: "WindowsTemp", limit: 5 }),
      textReply(["临时文件里最大的是 **setup-1.tmp**", "，可以删除。", "<b>x</b>"], 700),
    ]);
    const { context, page, problems } = await openPage(mock);
    try {
      await scanJunk(page);
      await openBall(page);
      const said = await recordMessages(page, { watch: [".ai-message--streaming"] });
      await ask(page, "临时文件里有哪些？");
      // The reply streams: its first piece shows before the last has arrived.
      await said.waitFor(/临时文件里最大的是 ?setup-1\.tmp(?!.*<b>x<\/b>)/, { kind: "watched" });
      const reply = panel(page).locator(".ai-message--assistant:not(.ai-message--streaming)").last();
      await reply.getByText("<b>x</b>", { exact: false }).waitFor({ timeout: 90000 });
      assert.equal(await reply.locator("b").count(), 0);
      assert.equal(await reply.locator("strong").textContent(), "setup-1.tmp");
      assert.equal(await reply.locator(".ai-message__model").textContent(), "mock-model");
      // The tool answer shows as a reply of its own.
      await panel(page).getByText("（以上是全部 2 条）", { exact: false }).waitFor();

      const requests = mock.requests().map((request) => JSON.parse(request.body));
      assert.equal(requests.length, 2);
      assert.deepEqual(
        requests[0].tools.map((tool) => tool.function?.name ?? tool.name),
        ["read_items", "read_item_detail"],
      );
      assert.ok(requests[0].stream);
      assert.match(JSON.stringify(requests[1].messages), /setup-1\.tmp/);
      assert.deepEqual(
        storedLines("junk-clean").map((line) => [line.role, line.localToolOutput]),
        [
          ["user", false],
          ["assistant", true],
          ["assistant", false],
        ],
      );

      mkdirSync(outputDir, { recursive: true });
      await panel(page).screenshot({ path: path.join(outputDir, "assistant-light.png") });
      await page.evaluate(() => localStorage.setItem("kelvoria-theme", "dark"));
      await page.reload();
      await openBall(page);
      await panel(page).getByText("临时文件里有哪些？").waitFor();
      await panel(page).getByText("<b>x</b>", { exact: false }).waitFor();
      // The model name is not stored: replies from the history show none.
      assert.equal(await panel(page).locator(".ai-message__model").count(), 0);
      await panel(page).screenshot({ path: path.join(outputDir, "assistant-dark.png") });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });

  it("says a reply block by block, and an error once, not again when the language changes", async () => {
    const mock = await startMock([
      textReply(["setup-1.tmp is the largest (about 400 KB).\n\n", "- it can go\n- so can setup-2.tmp"], 0),
      { status: 500, body: JSON.stringify({ error: { message: "boom" } }) },
      { status: 500, body: JSON.stringify({ error: { message: "boom" } }) },
    ]);
    const { context, page, problems } = await openPage(mock);
    try {
      await openBall(page);
      const said = await recordMessages(page);
      await ask(page, "Which can go?");
      await said.waitFor("setup-1.tmp is the largest (about 400 KB). it can go. so can setup-2.tmp", { kind: "live", type: "status" });

      await ask(page, "And?");
      const error = panel(page).locator(".ai-panel__error-text");
      await error.filter({ hasText: "服务商暂时不可用（500）" }).waitFor();
      await said.waitFor("服务商暂时不可用（500）", { kind: "live", type: "status" });
      const mark = said.mark();
      await page.locator(".workspace-titlebar__button").first().click();
      const settings = page.locator(".settings-modal");
      await settings.locator(".select-menu__button", { hasText: "简体中文" }).click();
      await page.getByRole("option", { name: "English", exact: true }).click();
      await settings.locator(".settings-tab", { hasText: "General" }).waitFor();
      await settings.locator(".settings-content__close").click();
      await settings.waitFor({ state: "detached" });
      await error.filter({ hasText: "The provider is unavailable" }).waitFor();
      // Something said after the switch marks its end: the error was not said between.
      await page.locator('.module-page--active[data-module-id="junk-clean"] .module-card__scan').click();
      await said.waitFor(/scan started/, { since: mark, kind: "live" });
      assert.deepEqual(said.texts({ since: mark, kind: "live" }).filter((text) => /500/.test(text)), []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });

  it("carries a proposed deletion to the user, who cancels once and confirms the second time", async () => {
    const mock = await startMock([
      toolReply("propose_delete", { ids: ["WindowsTemp"] }),
      toolReply("propose_delete", { ids: ["WindowsTemp", "NoSuchCategory"] }),
    ]);
    const { context, page, problems } = await openPage(mock);
    try {
      await scanJunk(page);
      await openBall(page);
      await ask(page, "帮我把临时文件删了");
      const card = panel(page).locator(".ai-card--danger");
      await card.getByText("AI 请求删除以下内容").waitFor({ timeout: 90000 });
      assert.equal(await card.locator(".ai-card__item").count(), 1);
      await card.getByText("删除后无法撤销", { exact: false }).waitFor();
      await card.getByRole("button", { name: "取消" }).click();
      await card.waitFor({ state: "detached" });
      assert.ok(tempFiles.every((file) => existsSync(file)));

      await ask(page, "还是删了吧");
      await card.getByRole("button", { name: "确认删除" }).waitFor({ timeout: 90000 });
      await panel(page).screenshot({ path: path.join(outputDir, "assistant-delete-proposal.png") });
      await card.getByRole("button", { name: "确认删除" }).click();
      await panel(page).locator(".ai-card--result").getByText(/^已删除 \d+ 项/).waitFor({ timeout: 90000 });
      assert.ok(tempFiles.every((file) => !existsSync(file)));
      await panel(page).locator(".ai-message--assistant").getByText(/^已删除 \d+ 项/).waitFor();
      assert.equal(mock.requests().length, 2);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });

  it("sends a pasted screenshot as a small JPEG, gives up a silent stream and retries", async () => {
    const mock = await startMock([
      textReply(["图里是一张渐变图。"]),
      { status: 200, headers: { "content-type": "text/event-stream" }, chunks: [], silence_ms: 5000 },
      textReply(["这次回来了。"]),
    ]);
    const { context, page, problems } = await openPage(mock, { clock: true });
    try {
      await openBall(page);
      await page.evaluate(async () => {
        const canvas = document.createElement("canvas");
        canvas.width = 3000;
        canvas.height = 2000;
        const context2d = canvas.getContext("2d");
        const gradient = context2d.createLinearGradient(0, 0, 3000, 2000);
        gradient.addColorStop(0, "#0a7");
        gradient.addColorStop(1, "#fa0");
        context2d.fillStyle = gradient;
        context2d.fillRect(0, 0, 3000, 2000);
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
        const data = new DataTransfer();
        data.items.add(new File([blob], "screenshot.png", { type: "image/png" }));
        const target = document.querySelector(".ai-input__field");
        target.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
      });
      await panel(page).locator(".ai-input__thumb img").waitFor();
      await ask(page, "这张截图里是什么？");
      await panel(page).getByText("图里是一张渐变图。").waitFor({ timeout: 90000 });
      await panel(page).getByText("[已附加 1 张图片]", { exact: false }).waitFor();

      const body = mock.requests()[0].body;
      const sent = body.match(/data:image\/jpeg;base64,([A-Za-z0-9+/=]+)/);
      assert.ok(sent, "the request carries the image");
      assert.deepEqual(jpegSize(Buffer.from(sent[1], "base64")), { width: 1280, height: 853 });
      assert.doesNotMatch(body, /已附加/);
      const [question] = storedLines("junk-clean").filter((line) => line.content.startsWith("这张截图"));
      assert.equal(question.content, "这张截图里是什么？\n[已附加 1 张图片]");
      assert.equal(question.images.length, 1);
      assert.ok(readdirSync(attachmentsDir).includes(question.images[0]));

      // The error, and then the reply once complete, are said in the panel's polite region.
      const said = await recordMessages(page);
      const since = said.mark();
      await ask(page, "还在吗？");
      await panel(page).getByText("正在思考…").waitFor();
      await until("the second request", () => mock.requests().length >= 2);
      await page.clock.fastForward(46_000);
      const error = panel(page).locator(".ai-panel__error");
      await error.getByText("Error: 长时间没有收到回应", { exact: false }).waitFor();
      await said.waitFor("Error: 长时间没有收到回应", { since, kind: "live", type: "status" });
      await error.getByRole("button", { name: "重试这条提问" }).click();
      await panel(page).getByText("这次回来了。").waitFor({ timeout: 90000 });
      await said.waitFor("这次回来了。", { since, kind: "live", type: "status" });
      assert.equal(await error.count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });

  it("puts a slow history load before a message sent meanwhile, loads earlier days and clears them all", async () => {
    const mock = await startMock([textReply(["好的。"])]);
    const { context, page, problems } = await openPage(mock);
    try {
      const folder = path.join(sessionsDir, "hotspot");
      mkdirSync(folder, { recursive: true });
      const line = (role, content, at) => JSON.stringify({ role, content, images: [], at, localToolOutput: false });
      const today = Date.now() - 60_000;
      writeFileSync(
        path.join(folder, `${localDate()}.jsonl`),
        Array.from({ length: 41 }, (_, i) => line(i % 2 ? "assistant" : "user", `今天第 ${i + 1} 条`, today + i)).join("\n") + "\n",
      );
      const earlier = new Date();
      earlier.setDate(earlier.getDate() - 3);
      writeFileSync(path.join(folder, `${localDate(3)}.jsonl`), `${line("user", "三天前的问题", earlier.getTime())}\n`);

      // The hotspot history is read and answered only after the question below has been sent and
      // answered: the read must not show again what was stored meanwhile.
      let release;
      const released = new Promise((resolve) => (release = resolve));
      await page.route("**/*", async (route) => {
        const body = route.request().postData() ?? "";
        if (!body.includes('"load_ai_session_range"') || !body.includes('"hotspot"')) return route.fallback();
        await released;
        await route.fulfill({ response: await route.fetch() });
      });
      await openBall(page);
      await page.getByRole("button", { name: "大目录分析" }).click();
      await panel(page).getByText("AI 助手 · 大目录分析").waitFor();
      await ask(page, "这里的大目录能删吗？");
      await panel(page).getByText("好的。").waitFor({ timeout: 90000 });
      release();
      await panel(page).getByText("今天第 41 条").waitFor();
      const bubbles = await panel(page).locator(".ai-message__bubble").allTextContents();
      assert.equal(bubbles.length, 43);
      assert.deepEqual(bubbles.slice(-3), ["今天第 41 条", "这里的大目录能删吗？", "好的。"]);

      await panel(page).getByRole("button", { name: "加载更早的消息" }).click();
      await panel(page).getByText("三天前的问题").waitFor();
      assert.equal(await panel(page).getByRole("button", { name: "加载更早的消息" }).count(), 0);

      await panel(page).getByRole("button", { name: "清空对话" }).click();
      await page.getByRole("button", { name: "清空", exact: true }).click();
      await panel(page).getByText("可以问我当前模块里的数据是什么", { exact: false }).waitFor();
      await until("the attachments folder removed", () => !existsSync(folder));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });

  it("asks from a row's button, refuses a second ask while busy, switches the model and hides when turned off", async () => {
    const mock = await startMock([
      { status: 200, body: JSON.stringify({ data: [{ id: "mock-model" }, { id: "mock-other" }] }) },
      // The reply must still stream when the second ask comes: its last piece comes late, so a
      // busy machine folding the window and clicking again still finds the assistant busy.
      stream(
        [["这是 Cursor 的", 1200], [" GPU 缓存，", 1200], ["可以删除。", 12000]].map(([text, delay]) => ({
          data: sse({ model: "mock-model", choices: [{ delta: { content: text } }] }),
          delay_ms: delay,
        })),
      ),
      textReply(["换好了。"]),
    ]);
    const { context, page, problems, invoke } = await openPage(mock, { moduleId: "ai-tool-cleanup" });
    try {
      assert.deepEqual(await invoke("test_ai_connection"), ["mock-model", "mock-other"]);
      await page.reload();
      const view = page.locator('.module-page--active[data-module-id="ai-tool-cleanup"]');
      await view.getByRole("button", { name: "开始扫描" }).last().click();
      const cursor = view.locator('[data-tool="cursor"]');
      await cursor.waitFor({ timeout: 90000 });
      await cursor.locator(".ai-tools__group-header").click();
      const askButton = cursor.locator(".ai-tools__entry", { hasText: "GPUCache" }).getByRole("button", { name: "咨询 AI 助手" });
      await askButton.click();
      await panel(page).getByText("是做什么用的？可以删除吗", { exact: false }).waitFor();
      // The window covers the row: fold it away and ask again while the reply still streams.
      await panel(page).getByRole("button", { name: "收起" }).click();
      const said = await recordMessages(page);
      await askButton.click();
      await said.waitFor("助手还在回答上一个问题", { kind: "toast" });
      await openBall(page);
      await panel(page).getByText("GPU 缓存，可以删除。", { exact: false }).waitFor({ timeout: 90000 });
      const asked = JSON.parse(mock.requests()[1].body);
      assert.ok(asked.tools.length > 0, "a row question of a readable module may look things up");
      assert.equal(mock.requests().length, 2);

      await panel(page).getByRole("button", { name: /mock-model/ }).click();
      await page.getByRole("option", { name: "mock-other" }).click();
      await panel(page).getByRole("button", { name: /mock-other/ }).waitFor();
      assert.equal((await invoke("get_ai_config")).profiles[0].model, "mock-other");
      await ask(page, "现在用的哪个模型？");
      await panel(page).getByText("换好了。").waitFor({ timeout: 90000 });
      assert.equal(JSON.parse(mock.requests()[2].body).model, "mock-other");

      await page.evaluate(() => {
        const settings = JSON.parse(localStorage.getItem("kelvoria-settings") ?? "{}");
        localStorage.setItem("kelvoria-settings", JSON.stringify({ ...settings, aiAssistantEnabled: false }));
      });
      await page.reload();
      await view.getByRole("button", { name: "开始扫描" }).last().waitFor();
      assert.equal(await page.getByRole("button", { name: "AI 助手", exact: true }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "咨询 AI 助手" }).count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      mock.stop();
    }
  });
});
