// Old driver packages as a user sees them, over the stateful pnputil stand-in: the scan with
// its filter and high-confidence button, backup-and-delete, restore, the folder buttons, and the
// same store seen without elevation (also through --stdio).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { ballOverlaps, launchBrowser, makeFixtureMachine, recordMessages, repoRoot, runStdio, startServer, until } from "./harness.mjs";

const pkg = (published, original, version, family, provider = "Contoso", className = "Net") => ({
  published_name: published,
  original_name: original,
  provider_name: provider,
  class_name: className,
  driver_version: version,
  family_id: family,
  signer_name: "Contoso Signer",
  driver_package_id: `${original}_amd64_${published.slice(3, -4)}`,
  files: ["driver.sys"],
});

// One package of every status.
const STORE = {
  packages: [
    pkg("oem1.inf", "netold.inf", "1.0", "net"),
    pkg("oem2.inf", "netnew.inf", "2.0", "net"),
    pkg("oem3.inf", "disp.inf", "06/21/2006 1.0", "disp", "Fabrikam", "Display"),
    pkg("oem4.inf", "disp.inf", "2.0", "disp", "Fabrikam", "Display"),
    pkg("oem5.inf", "odd.inf", "beta", "odd"),
    pkg("oem6.inf", "cam.inf", "1.0", "cam", "Litware", "Camera"),
  ],
  devices: [
    { instance_id: "PCI\\NET0", status: "Started", installed: "oem2.inf", outranked: ["oem1.inf"] },
    { instance_id: "USB\\CAM0", status: "Stopped", installed: "oem6.inf", outranked: [] },
  ],
};

/** A fixture machine whose pnputil.exe is the stand-in and whose explorer.exe logs its calls. */
function driverMachine(elevated) {
  const machine = makeFixtureMachine({ elevated });
  const tools = path.join(machine.root, "tools");
  mkdirSync(tools, { recursive: true });
  symlinkSync(path.join(repoRoot, "build/test_tools/pnputil.exe"), path.join(tools, "pnputil.exe"));
  symlinkSync(path.join(repoRoot, "build/test_tools/fake_tool"), path.join(tools, "explorer.exe"));
  const state = path.join(machine.root, "pnputil.json");
  writeFileSync(state, JSON.stringify(STORE, null, 2));
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  writeFileSync(machine.profilePath, JSON.stringify({ ...profile, tools, pnputil_state: state }, null, 2));
  return {
    ...machine,
    tools,
    store: () => JSON.parse(readFileSync(state, "utf8")),
    pnputilCalls: () => readFileSync(`${state}.log`, "utf8").trim().split("\n").map((line) => JSON.parse(line)),
  };
}

async function explorerCalls(machine, count) {
  const log = path.join(machine.tools, "explorer.exe.log");
  // Whole lines only: the tool may have started its line without finishing it.
  const read = () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").slice(0, -1).filter(Boolean) : []);
  await until(`${count} calls of explorer.exe`, () => read().length >= count);
  return read().map((line) => JSON.parse(line));
}

async function openDrivers(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(server.url);
  await page.locator('.sidebar-nav__item[data-module-id="driver-cleanup"]').click();
  const view = page.locator('.module-page[data-module-id="driver-cleanup"]');
  await view.getByRole("button", { name: "检测驱动" }).click();
  await view.getByRole("button", { name: "重新检测" }).waitFor();
  return { context, page, problems, view };
}

const names = (view) => view.locator(".driver-cleanup__name").allTextContents();
const DATA = "C:\\Users\\tester\\AppData\\Local\\tolvaskern\\data";

describe("driver cleanup", () => {
  let browser;
  const started = [];

  before(async () => {
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    for (const { server, machine } of started) {
      await server.stop();
      machine.dispose();
    }
  });

  async function start(elevated) {
    const machine = driverMachine(elevated);
    const server = await startServer(machine);
    started.push({ server, machine });
    return { machine, server };
  }

  it("deletes old packages behind a backup and restores them", async () => {
    const { machine, server } = await start(true);
    const { context, page, problems, view } = await openDrivers(browser, server);
    assert.deepEqual(await names(view), ["netold.inf", "disp.inf"]);
    await view.getByText("管理员", { exact: true }).waitFor();
    await view.getByText("排名已核验").waitFor();

    const high = view.locator(".driver-cleanup__high");
    assert.match(await high.textContent(), /旧驱动 0\/1/);
    await high.click();
    assert.match(await high.textContent(), /旧驱动 1\/1/);
    await view.getByRole("switch", { name: "显示全部" }).click();
    assert.equal((await names(view)).length, 6);
    assert.equal(await view.getByRole("checkbox", { name: "netnew.inf" }).isDisabled(), true);
    await view.getByRole("checkbox", { name: "odd.inf" }).check();
    assert.deepEqual(await ballOverlaps(page), []);
    await page.screenshot({ path: path.join(process.env.TOLVASKERN_E2E_OUTPUT ?? "/tmp", "driver-cleanup.png") });

    const said = await recordMessages(page);
    await view.getByRole("button", { name: "清理 (2)" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText(/将永久删除“选中的 2 个驱动包”/).waitFor();
    await dialog.getByRole("button", { name: "备份并删除" }).click();
    await said.waitFor(/^驱动清理完成 .*成功 2 个，失败 0 个。/, { kind: "toast" });
    await view.getByRole("checkbox", { name: "cam.inf" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".driver-cleanup__name").length === 4);
    assert.deepEqual(
      machine.store().packages.map((p) => p.published_name),
      ["oem2.inf", "oem3.inf", "oem4.inf", "oem6.inf"],
    );
    assert.ok(existsSync(machine.hostPath(`${DATA}\\driver_backups\\oem1.inf\\netold.inf`)));
    assert.ok(existsSync(machine.hostPath(`${DATA}\\driver_backups\\oem5.inf\\odd.inf`)));
    assert.ok(!machine.pnputilCalls().some((call) => call.includes("/force")));

    await view.getByRole("button", { name: /^恢复$/ }).click();
    await page.getByRole("dialog").getByRole("button", { name: "确认恢复" }).click();
    await said.waitFor(/^驱动恢复命令已执行/, { kind: "toast" });
    await page.waitForFunction(() => document.querySelectorAll(".driver-cleanup__name").length === 6);
    assert.equal(machine.store().packages.length, 6);

    await view.getByTitle("打开驱动备份目录").click();
    let shown = await explorerCalls(machine, 1);
    assert.deepEqual(shown[0], [`"${DATA}\\driver_backups"`]);
    await view.getByRole("button", { name: /^打开驱动所在目录：cam\.inf / }).click();
    shown = await explorerCalls(machine, 2);
    assert.deepEqual(shown[1], ['"C:\\Windows\\System32\\DriverStore\\FileRepository\\cam.inf_amd64_6"']);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("scans without elevation but cannot tick, delete or restore", async () => {
    const { server } = await start(false);
    const { context, problems, view } = await openDrivers(browser, server);
    await view.getByText("可检测，删除需管理员").waitFor();
    await view.getByText(/删除驱动包需要以管理员身份运行/).waitFor();
    assert.equal(await view.getByRole("checkbox", { name: "netold.inf" }).isDisabled(), true);
    assert.equal(await view.getByRole("button", { name: /^恢复$/ }).isDisabled(), true);
    assert.equal(await view.getByRole("button", { name: "清理 (0)" }).isDisabled(), true);
    await view.locator(".driver-cleanup__high").click();
    assert.match(await view.locator(".driver-cleanup__high").textContent(), /旧驱动 1\/1/);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("driver commands over stdio", () => {
  it("answers the scan unelevated and refuses the deletion", async () => {
    const machine = driverMachine(false);
    try {
      const { answers } = await runStdio(
        machine,
        [
          { cmd: "scan_old_drivers", args: {} },
          { cmd: "delete_old_drivers", args: { publishedNames: ["oem1.inf"] } },
        ],
        { firstId: 1 },
      );
      const scan = answers.get(1).ok;
      assert.equal(scan.is_admin, false);
      assert.deepEqual(
        scan.packages.map((p) => `${p.published_name} ${p.status}`),
        ["oem1.inf old_confirmed", "oem2.inf in_use", "oem3.inf recommended", "oem4.inf no_newer_version",
         "oem5.inf unknown", "oem6.inf no_newer_version"],
      );
      assert.deepEqual([scan.total_count, scan.candidate_count, scan.high_confidence_count], [6, 5, 1]);
      assert.equal(answers.get(2).err, "删除驱动包需要管理员权限，请以管理员身份运行 tolvaskern");
    } finally {
      machine.dispose();
    }
  });
});
