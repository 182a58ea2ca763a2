// The quick junk scan through `tolvaskern --stdio` on a Windows-shaped machine: the category
// list, a two-category scan with recycled items, and an unknown category name.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import assert from "node:assert/strict";
import { makeFixtureMachine, runStdio } from "./harness.mjs";

const SID = "S-1-5-21-1000-2000-3000-1001";

/** A version-2 "$I" file as the Windows shell writes it. */
function infoFile(originalPath, size, deletedSeconds) {
  const units = Buffer.from(originalPath + "\0", "utf16le");
  const header = Buffer.alloc(28);
  header.writeBigUInt64LE(2n, 0);
  header.writeBigUInt64LE(BigInt(size), 8);
  header.writeBigUInt64LE((BigInt(deletedSeconds) + 11644473600n) * 10000000n, 16);
  header.writeUInt32LE(units.length / 2, 24);
  return Buffer.concat([header, units]);
}

const callStdio = async (machine, calls) => (await runStdio(machine, calls)).answers;

test("quick junk scan over stdio", async () => {
  const machine = makeFixtureMachine({ user_sid: SID });
  try {
    const write = (windowsPath, content) => {
      const host = machine.hostPath(windowsPath);
      mkdirSync(path.dirname(host), { recursive: true });
      writeFileSync(host, content);
    };
    // Folders of the other categories' templates, with junk that must not be reported.
    write("C:\\Windows\\Prefetch\\APP.pf", "x".repeat(50));
    write("C:\\Users\\tester\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\a.dat", "x".repeat(60));
    write("C:\\Windows\\Logs\\setup.log", "x".repeat(70));
    // Temporary files of the user and of Windows.
    write("C:\\Users\\tester\\AppData\\Local\\Temp\\a.tmp", "x".repeat(10));
    write("C:\\Users\\tester\\AppData\\Local\\Temp\\nested\\b.tmp", "x".repeat(30));
    write("C:\\Windows\\Temp\\c.tmp", "x".repeat(20));
    // Two recycled items of this user and one of another user.
    const bin = `C:\\$Recycle.Bin\\${SID}`;
    write(`${bin}\\$IK3J9QZ.docx`, infoFile("C:\\Users\\tester\\Documents\\report.docx", 4096, 1700000000));
    write(`${bin}\\$RK3J9QZ.docx`, "content");
    write(`${bin}\\$IAB12CD`, infoFile("C:\\Users\\tester\\Old", 123, 1700000100));
    mkdirSync(machine.hostPath(`${bin}\\$RAB12CD`), { recursive: true });
    write("C:\\$Recycle.Bin\\S-1-5-21-9\\$IZZ", infoFile("C:\\other.txt", 1, 1));
    write("C:\\$Recycle.Bin\\S-1-5-21-9\\$RZZ", "x");

    const answers = await callStdio(machine, [
      { cmd: "get_categories", args: {} },
      { cmd: "scan_junk_files", args: { request: { categories: ["Windows临时文件", "回收站"] } } },
      { cmd: "scan_category", args: { categoryName: "BrowserCache" } },
    ]);

    const categories = answers.get(0).ok;
    assert.equal(categories.length, 18);
    assert.equal(categories[0].name, "Windows临时文件");
    assert.equal(categories[17].name, "DirectX Shader 缓存");

    const result = answers.get(1).ok;
    assert.deepEqual(result.categories.map((c) => c.category).sort(), ["RecycleBin", "WindowsTemp"]);
    const temp = result.categories.find((c) => c.category === "WindowsTemp");
    assert.deepEqual(temp.files.map((f) => [f.path, f.size]), [
      ["\\\\?\\C:\\Users\\tester\\AppData\\Local\\Temp\\nested\\b.tmp", 30],
      ["\\\\?\\C:\\Windows\\Temp\\c.tmp", 20],
      ["\\\\?\\C:\\Users\\tester\\AppData\\Local\\Temp\\a.tmp", 10],
    ]);
    // Largest first, like every category.
    const recycled = result.categories.find((c) => c.category === "RecycleBin");
    assert.deepEqual(recycled.files.map((f) => [f.path, f.original_path, f.size, f.is_dir, f.modified_time]), [
      [`${bin}\\$RK3J9QZ.docx`, "C:\\Users\\tester\\Documents\\report.docx", 4096, false, 1700000000],
      [`${bin}\\$RAB12CD`, "C:\\Users\\tester\\Old", 123, true, 1700000100],
    ]);
    assert.equal(result.total_file_count, 5);
    assert.equal(result.total_size, 60 + 4096 + 123);

    assert.deepEqual(answers.get(2), { id: 2, err: "未知分类: BrowserCache" });
  } finally {
    machine.dispose();
  }
});
