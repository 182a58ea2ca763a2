// The uninstall-leftover commands through `tolvaskern --stdio` on a fixture machine: the scan's
// record (an updater folder under the local application data and under ProgramData, known-rule
// and whitelisted folders, the install history it stores), the whitelist's add in another letter
// case, and the guarded deletion.
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadRegistry, makeFixtureMachine, runStdio, sparseFile } from "./harness.mjs";

const LOCAL = "C:\\Users\\tester\\AppData\\Local";
const ROAMING = "C:\\Users\\tester\\AppData\\Roaming";
const MONTH_AGO = new Date(Date.now() - 30 * 24 * 3600 * 1000);

const REGISTRY = `Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Photo]
"DisplayName"="Contoso Photo 3.1"
"InstallLocation"="C:\\\\Program Files\\\\Contoso\\\\Photo"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Numeric]
"DisplayName"=dword:00000001
"InstallLocation"="C:\\\\Numeric"

[HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sync]
"DisplayName"="Fabrikam Sync"
"InstallLocation"="C:\\\\Fabrikam\\\\SyncTool\\\\"
`;

/** One call per program run, so the calls cannot overlap. */
async function call(machine, cmd, args = {}) {
  const { answers, answerLines } = await runStdio(machine, [{ cmd, args }]);
  return { ...answers.get(0), line: answerLines.get(0) };
}

function sparse(machine, windowsPath, bytes) {
  const host = sparseFile(machine.hostPath(windowsPath), bytes);
  utimesSync(host, MONTH_AGO, MONTH_AGO);
  utimesSync(path.dirname(host), MONTH_AGO, MONTH_AGO);
}

test("leftover commands over stdio", async () => {
  const machine = makeFixtureMachine();
  try {
    loadRegistry(machine, REGISTRY);
    sparse(machine, `${LOCAL}\\updater\\blob.bin`, 5 << 20);
    sparse(machine, "C:\\ProgramData\\updater\\blob.bin", 5 << 20);
    sparse(machine, `${LOCAL}\\Microsoft\\big.bin`, 5 << 20); // a known rule
    sparse(machine, `${ROAMING}\\Kept\\big.bin`, 5 << 20); // whitelisted below
    mkdirSync(machine.hostPath("C:\\Program Files\\Contoso\\Photo"), { recursive: true });

    // The whitelist: a relative path is refused; the same folder in another case answers the first entry.
    const relative = await call(machine, "add_leftover_whitelist_entry", { path: "Roaming\\Kept" });
    assert.equal(relative.err, "白名单路径必须是绝对路径: Roaming\\Kept");
    const first = await call(machine, "add_leftover_whitelist_entry", { path: `${ROAMING}\\Kept` });
    assert.equal(first.ok.path, `${ROAMING}\\Kept`);
    const again = await call(machine, "add_leftover_whitelist_entry", { path: `${ROAMING.toLowerCase()}\\KEPT\\` });
    assert.deepEqual(again.ok, first.ok);
    assert.deepEqual((await call(machine, "list_leftover_whitelist")).ok, [first.ok]);

    const scan = await call(machine, "scan_uninstall_leftovers");
    const result = scan.ok;
    const updater = result.leftovers.find((item) => item.path === `${LOCAL}\\updater`);
    assert.ok(updater, scan.line);
    assert.equal(updater.source, "LocalAppData");
    assert.equal(updater.detection_category, "UpdaterCache");
    assert.equal(updater.size, 5 << 20);
    assert.match(scan.line, /"confidence":0\.55[,}]/);
    // ProgramData's updater is not listed.
    assert.deepEqual(result.leftovers.map((item) => item.path), [`${LOCAL}\\updater`]);
    // Only ProgramData's updater (0.25) is scored below it: Temp, the known rule and the whitelisted folder are not scored.
    assert.equal(result.below_threshold, 1);
    assert.match(scan.line, /"confidence_threshold":0\.3[,}]/);
    // Every first-level folder is counted, the whitelisted and known-rule ones included.
    const firstLevel = [LOCAL, "C:\\Users\\tester\\AppData\\LocalLow", ROAMING, "C:\\ProgramData"]
      .filter((root) => existsSync(machine.hostPath(root)))
      .map((root) => readdirFolders(machine.hostPath(root)).length)
      .reduce((a, b) => a + b, 0);
    assert.equal(result.scanned_directories, firstLevel);

    const dataDir = (await call(machine, "get_data_directory")).ok;
    const history = JSON.parse(readFileSync(machine.hostPath(`${dataDir}\\install_history.json`), "utf8"));
    for (const name of ["photo", "contoso", "fabrikam"]) assert.ok(history.includes(name), `${name} in ${history}`);
    assert.ok(!history.includes("numeric"));

    // The guarded deletion.
    sparse(machine, `${LOCAL}\\Plain\\a.bin`, 1000);
    sparse(machine, `${LOCAL}\\WithDll\\x\\lib.dll`, 10);
    const paths = [`${LOCAL}\\Plain`, `${LOCAL}\\WithDll`, `${ROAMING}\\KEPT`, "C:\\", LOCAL];
    const deleted = (await call(machine, "delete_leftover_folders", { paths })).ok;
    assert.equal(deleted.deleted_count, 1);
    assert.equal(deleted.deleted_size, 1000);
    assert.equal(deleted.deleted_count + deleted.failed_paths.length, paths.length);
    assert.deepEqual(deleted.skipped_executables, [`${LOCAL}\\WithDll`]);
    const errorOf = (p) => deleted.errors[deleted.failed_paths.indexOf(p)];
    assert.equal(errorOf(`${ROAMING}\\KEPT`), `路径受用户白名单保护: ${ROAMING}\\KEPT`);
    assert.equal(errorOf("C:\\"), "路径不在允许的目录内: C:\\");
    assert.equal(errorOf(LOCAL), `路径不在允许的目录内: ${LOCAL}`);
    assert.match(errorOf(`${LOCAL}\\WithDll`), /文件夹包含可执行文件 \(如 lib\.dll\)，已跳过，请使用深度清理手动确认$/);
    assert.equal(existsSync(machine.hostPath(`${LOCAL}\\Plain`)), false);
    assert.equal(existsSync(machine.hostPath(`${LOCAL}\\WithDll\\x\\lib.dll`)), true);
    assert.equal(existsSync(machine.hostPath(`${ROAMING}\\Kept\\big.bin`)), true);
  } finally {
    machine.dispose();
  }
});

function readdirFolders(host) {
  return readdirSync(host, { withFileTypes: true }).filter((entry) => entry.isDirectory());
}
