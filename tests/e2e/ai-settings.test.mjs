// The settings dialog's AI tab on a fixture machine, against the stand-in AI provider: adding a
// local profile and fetching its models, a remote profile whose key only ever shows masked,
// switching through the unsaved-changes question, removing a key, deleting with confirmation,
// moving the AI data folder and back, and the entry switch.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { closeAll, launchBrowser, makeFixtureMachine, mockProgram, outputDir, recordMessages, startMock, startServer } from "./harness.mjs";

const modelList = { status: 200, body: JSON.stringify({ data: [{ id: "qwen2.5:7b" }, { id: "llama3.1:8b" }, { id: "deepseek-r1:14b" }] }) };
const sse = (text) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;
const chatAnswer = { status: 200, chunks: [{ data: sse("你好，") }, { data: sse("我是本地模型。") + "data: [DONE]\n\n" }] };
const remoteKey = "sk-e2e-0123456789abcdef";

const row = (page, label) => page.locator(".ai-profile", { has: page.locator(".ai-profile__label", { hasText: new RegExp(`^${label}$`) }) });
const aiTab = (page) => page.locator('[data-settings-tab="ai"]');

async function pick(page, menuLabel, option) {
  // A menu's name is its label followed by the value it shows.
  await aiTab(page).getByRole("button", { name: new RegExp(`^${menuLabel} `) }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

async function openAiTab(page, settingsLabel = "设置", tabLabel = "AI 助手") {
  await page.getByRole("button", { name: settingsLabel }).first().click();
  await page.locator(".settings-modal").waitFor();
  await page.locator(`.settings-tab[data-tab="ai"]`).click();
  assert.equal(await page.locator(".settings-tab--active").textContent(), tabLabel);
  await aiTab(page).locator(".ai-profiles").waitFor();
}

describe("AI settings tab", () => {
  let machine;
  let server;
  let browser;
  let mock;

  before(async () => {
    machine = makeFixtureMachine();
    mkdirSync(machine.hostPath("C:\\AiData"), { recursive: true });
    const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
    // The first pick is cancelled, the second chooses the folder.
    profile.dialogs = { folder: [null, "C:\\AiData"] };
    writeFileSync(machine.profilePath, JSON.stringify(profile, null, 2));
    mock = await startMock([modelList, chatAnswer, modelList, modelList, modelList]);
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(async () => {
    mock?.stop();
    await closeAll({ browser, server, machine });
  });

  it("sets up profiles, keys, models and the data folder", async (t) => {
    if (!existsSync(mockProgram)) return t.skip("build/test_tools/mock_ai_provider is not built");
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const said = await recordMessages(page);
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.tolvaskernHost.invoke(c, a), [cmd, args]);
    try {
      await page.goto(server.url);
      await openAiTab(page);
      const defaultDir = (await aiTab(page).locator(".ai-data-dir__path").textContent()).trim();
      assert.match(defaultDir, /\\ai$/);
      const settingsFile = machine.hostPath(`${defaultDir}\\ai_settings.json`);
      assert.equal(await aiTab(page).locator(".ai-profile").count(), 0);

      // A new profile starts from DeepSeek; switching to the local server renames it and
      // changes the endpoint, the key hint and the privacy footer.
      await aiTab(page).getByRole("button", { name: "新增服务商" }).click();
      const name = aiTab(page).getByLabel("名称", { exact: true });
      const endpoint = aiTab(page).getByLabel("接口地址", { exact: true });
      const key = aiTab(page).getByLabel("API Key", { exact: true });
      assert.equal(await name.inputValue(), "DeepSeek");
      assert.match(await endpoint.inputValue(), /^https:\/\/.+\/v1$/);
      assert.equal(await key.getAttribute("placeholder"), "sk-...");
      await aiTab(page).getByText("对话内容会发送给所选服务商，请勿包含敏感信息").waitFor();
      await pick(page, "服务商", "本地 Ollama");
      assert.equal(await name.inputValue(), "本地 Ollama");
      assert.equal(await endpoint.inputValue(), "http://127.0.0.1:11434/v1");
      assert.equal(await key.getAttribute("placeholder"), "可留空");
      await aiTab(page).getByText("本地模型通常不需要密钥，留空即可直接使用").waitFor();
      await aiTab(page).getByText("本地推理，对话数据不会离开本机").waitFor();
      assert.equal(await aiTab(page).getByRole("button", { name: "移除密钥" }).count(), 0);

      // Fetching the models stores the profile first, then offers the list in a searchable menu.
      await endpoint.fill(mock.url);
      await aiTab(page).getByRole("button", { name: "获取可用模型" }).click();
      assert.match((await said.waitFor(/^连接成功 /, { kind: "toast" })).text, /已获取到 3 个可用模型/);
      const modelMenu = aiTab(page).getByRole("button", { name: /^模型 / });
      assert.equal(await modelMenu.textContent(), "deepseek-r1:14b");
      await modelMenu.click();
      await page.getByPlaceholder("搜索模型…").fill("qwen");
      assert.deepEqual(await page.getByRole("option").allTextContents(), ["qwen2.5:7b"]);
      await page.getByPlaceholder("搜索模型…").fill("nothing");
      await page.getByText("没有匹配的模型").waitFor();
      await page.getByPlaceholder("搜索模型…").fill("qwen");
      await page.getByRole("option", { name: "qwen2.5:7b" }).click();
      await aiTab(page).getByRole("button", { name: "保存", exact: true }).click();
      await said.waitFor(/^AI 配置已保存/, { kind: "toast" });
      await aiTab(page).locator(".ai-form").waitFor({ state: "detached" });

      const local = row(page, "本地 Ollama");
      assert.match(await local.getAttribute("class"), /ai-profile--active/);
      assert.equal(await local.locator(".ai-profile__dot").getAttribute("title"), "还没有填写密钥");
      assert.equal((await local.locator(".ai-profile__model").textContent()).trim(), "· qwen2.5:7b");
      let stored = JSON.parse(readFileSync(settingsFile, "utf8"));
      const localStored = stored.profiles.find((entry) => entry.providerId === "ollama");
      assert.equal(localStored.baseUrl, mock.url);
      assert.equal(localStored.model, "qwen2.5:7b");
      assert.equal(stored.activeProfileId, localStored.id);
      // The saved profile is what the assistant's back end now talks to.
      const reply = await invoke("ai_chat_stream", { request: { messages: [{ role: "user", content: "你好" }] }, streamId: "e2e" });
      assert.equal(reply.content, "你好，我是本地模型。");
      assert.equal(reply.model, "qwen2.5:7b");

      // A remote profile with a typed key: afterwards only the mask is shown, and saving with an
      // empty field keeps the key.
      await aiTab(page).getByRole("button", { name: "新增服务商" }).click();
      await pick(page, "服务商", "OpenAI");
      assert.equal(await name.inputValue(), "OpenAI");
      await endpoint.fill(mock.url);
      await aiTab(page).getByLabel("模型", { exact: true }).fill("gpt-e2e");
      await key.fill(remoteKey);
      await aiTab(page).getByRole("button", { name: "保存", exact: true }).click();
      await aiTab(page).locator(".ai-form").waitFor({ state: "detached" });
      const remote = row(page, "OpenAI");
      assert.match(await remote.getAttribute("class"), /ai-profile--active/);
      assert.equal(await remote.locator(".ai-profile__dot").getAttribute("title"), "已配置密钥");
      assert.ok(!readFileSync(settingsFile, "utf8").includes(remoteKey), "the key is not stored in the clear");
      await remote.getByRole("button", { name: "编辑" }).click();
      assert.equal(await key.inputValue(), "");
      assert.equal(await key.getAttribute("placeholder"), "留空则沿用已保存的密钥");
      await aiTab(page).getByText("已保存：sk-****cdef（密钥只存在本机，界面只显示掩码）").waitFor();
      assert.ok(!(await page.content()).includes(remoteKey), "the typed key left the page");
      await name.fill("OpenAI 代理");
      await aiTab(page).getByRole("button", { name: "保存", exact: true }).click();
      await aiTab(page).locator(".ai-form").waitFor({ state: "detached" });
      const proxy = row(page, "OpenAI 代理");
      assert.equal(await proxy.locator(".ai-profile__dot").getAttribute("title"), "已配置密钥");

      // Switching with a typed key asks first; cancelling stays, discarding switches.
      await proxy.getByRole("button", { name: "编辑" }).click();
      await key.fill("sk-not-to-be-kept-000000");
      await local.locator(".ai-profile__main").click();
      const unsaved = page.getByRole("dialog", { name: "有未保存的修改" });
      await unsaved.getByRole("button", { name: "取消" }).click();
      await unsaved.waitFor({ state: "detached" });
      assert.match(await proxy.getAttribute("class"), /ai-profile--active/);
      await local.locator(".ai-profile__main").click();
      await unsaved.getByRole("button", { name: "丢弃并继续" }).click();
      await page.waitForFunction(() => document.querySelector(".ai-profile--active .ai-profile__label")?.textContent === "本地 Ollama");
      assert.equal(await key.inputValue(), "");
      await page.screenshot({ path: path.join(outputDir, "settings-ai-zh.png") });

      // Removing the key mutes the dot; the profile stays.
      await proxy.getByRole("button", { name: "编辑" }).click();
      await aiTab(page).getByRole("button", { name: "移除密钥" }).click();
      await said.waitFor(/^已移除保存的密钥/, { kind: "toast" });
      assert.equal(await proxy.locator(".ai-profile__dot").getAttribute("title"), "还没有填写密钥");
      assert.equal(await key.getAttribute("placeholder"), "sk-...");

      // Deleting asks in the danger variant, naming the profile.
      await aiTab(page).getByRole("button", { name: "取消", exact: true }).click();
      await proxy.getByRole("button", { name: "删除" }).click();
      const confirm = page.getByRole("dialog", { name: "删除服务商配置" });
      assert.match(await confirm.textContent(), /OpenAI 代理/);
      await confirm.locator(".confirm-dialog__confirm--danger").click();
      await proxy.waitFor({ state: "detached" });
      stored = JSON.parse(readFileSync(settingsFile, "utf8"));
      assert.deepEqual(stored.profiles.map((entry) => entry.name), ["本地 Ollama"]);

      // The data folder: a cancelled pick changes nothing; a picked folder is where new history
      // goes; reset returns to the default.
      const dataPath = aiTab(page).locator(".ai-data-dir__path");
      await aiTab(page).getByRole("button", { name: "更改目录" }).click();
      await aiTab(page).getByRole("button", { name: "更改目录" }).click();
      await page.waitForFunction(() => document.querySelector(".ai-data-dir__path")?.textContent === "C:\\AiData");
      assert.equal(await aiTab(page).getByRole("button", { name: "恢复默认" }).count(), 1);
      const today = new Date().toISOString().slice(0, 10);
      await invoke("append_ai_session_message", { moduleId: "junk-clean", date: today, message: { role: "user", content: "hi", images: [], at: 1 } });
      assert.ok(existsSync(machine.hostPath(`C:\\AiData\\sessions\\junk-clean\\${today}.jsonl`)));
      assert.equal(JSON.parse(readFileSync(machine.hostPath(`${defaultDir}\\ai_settings.json`), "utf8")).profiles.length, 1);
      await aiTab(page).getByRole("button", { name: "恢复默认" }).click();
      await aiTab(page).getByRole("button", { name: "恢复默认" }).waitFor({ state: "detached" });
      assert.equal(await dataPath.textContent(), defaultDir);

      // The entry switch only flips the interface setting.
      const entry = aiTab(page).getByRole("switch", { name: "显示 AI 助手入口" });
      const enabled = () => page.evaluate(() => JSON.parse(localStorage.getItem("kelvoria-settings") ?? "{}").aiAssistantEnabled);
      assert.equal(await entry.isChecked(), true);
      await entry.click();
      assert.equal(await enabled(), false);
      await entry.click();
      assert.equal(await enabled(), true);
      assert.equal(await aiTab(page).locator(".ai-profile").count(), 1);

      // The same tab in English, read afresh after a reload.
      await page.evaluate(() => {
        const settings = JSON.parse(localStorage.getItem("kelvoria-settings") ?? "{}");
        localStorage.setItem("kelvoria-settings", JSON.stringify({ ...settings, language: "en" }));
      });
      await page.reload();
      await openAiTab(page, "Settings", "AI assistant");
      await row(page, "本地 Ollama").getByRole("button", { name: "Edit" }).click();
      await aiTab(page).getByText("Local inference: conversations never leave this machine").waitFor();
      await page.screenshot({ path: path.join(outputDir, "settings-ai-en.png") });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe("AI settings tab without a provider to reach", () => {
  let machine;
  let server;
  let browser;

  before(async () => {
    machine = makeFixtureMachine();
    server = await startServer(machine);
    browser = await launchBrowser();
  });

  after(() => closeAll({ browser, server, machine }));

  it("says a refused connection and an unknown host in the interface's language, once", async () => {
    // Nothing listens on port 1 of the loopback, and a name under .invalid never resolves: no
    // network is needed, and none is reached.
    const said = {
      zh: ["服务器 127.0.0.1:1 拒绝了连接，请确认服务已经启动，接口地址和端口无误。", "找不到服务器 tolvaskern-e2e.invalid，请检查网络连接和接口地址。"],
      "zh-TW": ["伺服器 127.0.0.1:1 拒絕了連線，請確認服務已經啟動，介面位址和連接埠無誤。", "找不到伺服器 tolvaskern-e2e.invalid，請檢查網路連線和介面位址。"],
      en: [
        "Server 127.0.0.1:1 refused the connection. Check that the service is running and that the API address and port are right.",
        "Server tolvaskern-e2e.invalid could not be found. Check the network connection and the API address.",
      ],
      ja: [
        "サーバー 127.0.0.1:1 が接続を拒否しました。サービスが起動していること、API アドレスとポートが正しいことを確認してください。",
        "サーバー tolvaskern-e2e.invalid が見つかりません。ネットワーク接続と API アドレスを確認してください。",
      ],
    };
    const endpointLabel = { zh: "接口地址", "zh-TW": "介面位址", en: "Endpoint", ja: "エンドポイント" };
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.tolvaskernHost.invoke(c, a), [cmd, args]);
    try {
      await page.goto(server.url);
      await page.locator(".tolvaskern-app").waitFor();
      await invoke("save_ai_profile", {
        profile: { id: "", name: "Nowhere", providerId: "custom", baseUrl: "http://127.0.0.1:1/v1", model: "m", apiKey: "", reasoningEffort: "" },
      });
      for (const [language, [refused, unknown]] of Object.entries(said)) {
        await page.evaluate((language) => {
          const settings = JSON.parse(localStorage.getItem("kelvoria-settings") ?? "{}");
          localStorage.setItem("kelvoria-settings", JSON.stringify({ ...settings, language }));
        }, language);
        await page.reload();
        await page.locator(".workspace-titlebar__button").first().click();
        await page.locator('.settings-tab[data-tab="ai"]').click();
        await aiTab(page).locator(".ai-profile__action").first().click();
        const endpoint = aiTab(page).getByLabel(endpointLabel[language], { exact: true });
        const fetchModels = aiTab(page).locator(".ai-form .settings-button--outline-brand");
        const error = aiTab(page).locator(".ai-settings__error");
        for (const [url, sentence] of [["http://127.0.0.1:1/v1", refused], ["http://tolvaskern-e2e.invalid/v1", unknown]]) {
          await endpoint.fill(url);
          await fetchModels.click();
          await error.filter({ hasText: sentence }).waitFor();
          assert.equal((await error.textContent()).trim(), sentence, language);
        }
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it("keeps the focus on a busy button, and gives it to the profile once Save closes the form", async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    const focused = () =>
      page.evaluate(() => {
        const active = document.activeElement;
        return !active || active === document.body ? "body" : `${active.tagName.toLowerCase()} ${active.textContent.trim()}`;
      });
    // Looked at from inside the page as the request starts: a button disabled while busy has
    // dropped the focus to the page's body by the next frame. Installed before the key, read after.
    const watchBusy = (button) =>
      button.evaluate((node) => {
        window.__whileBusy = null;
        const observer = new MutationObserver(() => {
          if (node.getAttribute("aria-busy") !== "true" && !node.disabled) return;
          observer.disconnect();
          const ariaDisabled = node.getAttribute("aria-disabled");
          // A quick answer may have removed the button by then: where the focus went is judged after.
          requestAnimationFrame(() => {
            window.__whileBusy = { onButton: document.activeElement === node || !node.isConnected, ariaDisabled };
          });
        });
        observer.observe(node, { attributes: true });
      });
    const whileBusy = async () => (await page.waitForFunction(() => window.__whileBusy)).jsonValue();
    try {
      await page.goto(server.url);
      await page.locator(".tolvaskern-app").waitFor();
      await page.evaluate(() =>
        window.tolvaskernHost.invoke("save_ai_profile", {
          profile: { id: "", name: "Busy", providerId: "custom", baseUrl: "http://127.0.0.1:1/v1", model: "m", apiKey: "", reasoningEffort: "" },
        }),
      );
      await page.getByRole("button", { name: "设置" }).first().click();
      await page.locator('.settings-tab[data-tab="ai"]').click();
      await row(page, "Busy").getByRole("button", { name: "编辑" }).click();

      // "Fetch models" by Enter against a refused port: busy, it keeps the focus, and keeps it when
      // the failure is shown; the next Tab goes on to Save.
      const fetchModels = aiTab(page).locator(".ai-form .settings-button--outline-brand");
      await fetchModels.focus();
      await watchBusy(fetchModels);
      await page.keyboard.press("Enter");
      assert.deepEqual(await whileBusy(), { onButton: true, ariaDisabled: "true" });
      await aiTab(page).locator(".ai-settings__error").filter({ hasText: "127.0.0.1:1" }).waitFor();
      assert.equal(await focused(), "button 获取可用模型");
      await page.keyboard.press("Tab");
      assert.equal(await focused(), "button 保存");

      // Save by Enter: busy, it keeps the focus; once the form has closed, the saved profile in the
      // list holds it.
      const save = aiTab(page).getByRole("button", { name: "保存", exact: true });
      await watchBusy(save);
      await page.keyboard.press("Enter");
      assert.deepEqual(await whileBusy(), { onButton: true, ariaDisabled: "true" });
      await aiTab(page).locator(".ai-form").waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.matches(".ai-profile__main"));
      assert.match(await focused(), /Busy/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
