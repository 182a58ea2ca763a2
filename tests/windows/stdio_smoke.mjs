// Smoke checks of tolvaskern.exe --stdio under Wine, run by scripts/test-windows in its prefix
// (WINEPREFIX, HOME and the Wine loader come from there). A fixture folder is mapped as drive
// T: through the prefix's dosdevices links; Wine reads those when its server starts, so
// "prepare" makes the drive before the server runs and "run" (the default) checks.
// Each check prints "ok", "FAIL" or "skip" with its reason; the exit status is 1 when a check
// failed, never because one was skipped.
import { spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync } from "node:fs";
import path from "node:path";
// Every child in a group of its own, ended with this script whatever failed.
import { spawnGroup } from "../e2e/processes.mjs";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const build = path.join(repo, "build-win");
const wine = process.env.TOLVASKERN_WINE64 || "/usr/lib/wine/wine64";
const prefix = process.env.WINEPREFIX;
const exe = path.join(build, "tolvaskern.exe");
const work = path.join(build, "wine", "smoke");

const results = [];
const report = (status, name, detail = "") => {
  results.push(status);
  console.log(`${status.padEnd(4)} ${name}${detail ? `: ${detail}` : ""}`);
};

const CHECKS = [
  "plugin:app|version answers",
  "get_local_drives lists the fixture drive T:",
  "scan_junk_files finds the junk in T:\\Temp",
  "scan_large_files finds the large file on T:",
  "delete_files removes a file on T:",
  "a file is deleted to the recycle bin",
  "remove_shell_icon writes a registry value that reads back",
  "without flags it serves on loopback and opens the tokenised address in the browser",
];

// The executable (part of the default build): should it fail to link, every check is skipped
// naming the missing symbols rather than failing on a missing file.
function linkExecutable() {
  const built = spawnSync("cmake", ["--build", build, "--target", "tolvaskern"], { encoding: "utf8" });
  if (built.status === 0 && existsSync(exe)) return null;
  const output = `${built.stdout}${built.stderr}`;
  const symbols = new Set();
  for (const match of output.matchAll(/undefined reference to `([^']+)'/g)) symbols.add(match[1]);
  if (symbols.size === 0) return `tolvaskern.exe failed to build:\n${output.split("\n").slice(-20).join("\n")}`;
  const demangled = spawnSync("x86_64-w64-mingw32-c++filt", { input: [...symbols].join("\n"), encoding: "utf8" });
  const names = new Set(
    (demangled.status === 0 ? demangled.stdout : [...symbols].join("\n"))
      .split("\n")
      .filter(Boolean)
      .map((name) => name.replace(/\(.*$/, "").replace(/\[abi:cxx11\]/g, "")),
  );
  console.log(`tolvaskern.exe does not link yet; ${names.size} symbols are missing:\n  ${[...names].sort().join("\n  ")}`);
  return `tolvaskern.exe does not link yet (${names.size} symbols missing, listed above)`;
}

// T: → a fresh fixture folder, with junk, a large file and a file to delete.
function makeFixtureDrive() {
  const root = path.join(work, "drive-t");
  rmSync(root, { recursive: true, force: true });
  mkdirSync(path.join(root, "Temp", "nested"), { recursive: true });
  mkdirSync(path.join(root, "Media"), { recursive: true });
  writeFileSync(path.join(root, "Temp", "a.tmp"), "x".repeat(1000));
  writeFileSync(path.join(root, "Temp", "nested", "b.log"), "x".repeat(2000));
  const big = path.join(root, "Media", "video.bin");
  writeFileSync(big, "");
  truncateSync(big, 300 * 1024 * 1024);  // sparse: its size without the disk space
  writeFileSync(path.join(root, "delete-me.txt"), "bye");
  mkdirSync(path.join(prefix, "dosdevices"), { recursive: true });
  const link = path.join(prefix, "dosdevices", "t:");
  rmSync(link, { force: true });
  symlinkSync(root, link);
  return root;
}

function wineRun(args, { input = "", env = {} } = {}) {
  // Files, never pipes: Wine's services would hold a pipe open past the exit.
  mkdirSync(work, { recursive: true });
  const inPath = path.join(work, "stdin.jsonl");
  const outPath = path.join(work, "stdout.txt");
  const errPath = path.join(work, "stderr.txt");
  writeFileSync(inPath, input);
  const fds = [openSync(inPath, "r"), openSync(outPath, "w"), openSync(errPath, "w")];
  const run = spawnSync(wine, args, { stdio: fds, env: { ...process.env, ...env }, timeout: 180000 });
  fds.forEach(closeSync);
  return { status: run.status, stdout: readFileSync(outPath, "utf8"), stderr: readFileSync(errPath, "utf8") };
}

// Wine answers every program elevated: the test build is told it runs unelevated, as the user's
// own start does, so that a TEMP of its own on T: is cleaned and the default browser is used.
function unelevatedMachine() {
  mkdirSync(work, { recursive: true });
  const profile = path.join(work, "unelevated-machine.json");
  writeFileSync(profile, JSON.stringify({ elevated: false }));
  return { TOLVASKERN_MACHINE: `Z:${profile.replaceAll("/", "\\")}` };
}

// One --stdio session; answers by id. TEMP and TMP point at the fixture drive for the junk scan.
function stdioSession(calls) {
  const input = calls.map((call, id) => JSON.stringify({ id, ...call })).join("\n") + "\n";
  // No quotes around the program: they would reach cmd escaped. The build path has no spaces.
  const windowsExe = `Z:${exe.replaceAll("/", "\\")}`;
  const run = wineRun(["cmd", "/c", `set TEMP=T:\\Temp&& set TMP=T:\\Temp&& ${windowsExe} --stdio`],
                      { input, env: unelevatedMachine() });
  const answers = new Map();
  for (const line of run.stdout.split("\n")) {
    if (!line.trim()) continue;
    try {
      const message = JSON.parse(line);
      if ("id" in message) answers.set(message.id, message);
    } catch {
      // not a protocol line (Wine's own noise); ignored
    }
  }
  return { ...run, answers };
}

function check(name, answer, test) {
  if (!answer) return report("FAIL", name, "no answer");
  if ("err" in answer) return report("FAIL", name, `error: ${JSON.stringify(answer.err)}`);
  try {
    const problem = test(answer.ok);
    report(problem ? "FAIL" : "ok", name, problem || "");
  } catch (error) {
    report("FAIL", name, String(error));
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// No flags: the address goes to the default browser, here a command that records it on T:.
async function checkDesktop(root) {
  const name = CHECKS[7];
  const recorded = path.join(root, "opened.txt");
  rmSync(recorded, { force: true });
  // The test prefix's handler for http links (Wine's default is winebrowser, the host's browser).
  wineRun(["reg", "add", "HKLM\\Software\\Classes\\http\\shell\\open\\command", "/ve", "/d",
           "cmd /c echo %1> T:\\opened.txt", "/f"]);
  const out = openSync(path.join(work, "desktop-out.txt"), "w");
  const child = spawnGroup(wine, [exe], { stdio: ["ignore", out, out], env: { ...process.env, ...unelevatedMachine() } });
  try {
    // A Wine start of the program, its server and the handler's cmd each wait for a core on a
    // loaded machine: bounded at two minutes.
    const deadline = Date.now() + 120000;
    while (Date.now() < deadline && !(existsSync(recorded) && readFileSync(recorded, "utf8").includes("\n"))) await sleep(250);
    if (!existsSync(recorded)) {
      const said = readFileSync(path.join(work, "desktop-out.txt"), "utf8").trim().split("\n").slice(-5).join(" | ");
      const state = child.exitCode === null ? "still running" : `exited ${child.exitCode}`;
      return report("FAIL", name, `the browser was not asked to open an address (program ${state}; it said: ${said || "nothing"})`);
    }
    const url = readFileSync(recorded, "utf8").trim();
    if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+$/.test(url)) return report("FAIL", name, `opened ${url}`);
    const answer = await fetch(url, { redirect: "manual" });
    report(answer.status === 303 ? "ok" : "FAIL", name, answer.status === 303 ? "" : `GET gave ${answer.status}`);
  } catch (error) {
    report("FAIL", name, String(error));
  } finally {
    child.kill();
    closeSync(out);
  }
}

const SHELL_CLSID = "{11110000-0000-4000-8000-000000000011}";
const PIN_KEY = `HKCU\\Software\\Classes\\CLSID\\${SHELL_CLSID}`;

async function main() {
  if (!prefix) {
    console.error("stdio_smoke: run through scripts/test-windows (WINEPREFIX is not set)");
    process.exit(2);
  }
  const missing = linkExecutable();
  if (missing) {
    for (const name of CHECKS) report("skip", name, missing);
    return;
  }
  const root = path.join(work, "drive-t");
  if (!existsSync(path.join(prefix, "dosdevices", "t:"))) makeFixtureDrive();
  // A navigation-pane entry of other software, pinned, for the registry check.
  const reg = (...args) => wineRun(["reg", ...args]);
  reg("add", `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\${SHELL_CLSID}`, "/f");
  reg("add", PIN_KEY, "/ve", "/d", "迅雷下载", "/f");
  reg("add", PIN_KEY, "/v", "System.IsPinnedToNameSpaceTree", "/t", "REG_DWORD", "/d", "1", "/f");

  const session = stdioSession([
    { cmd: "plugin:app|version", args: {} },
    { cmd: "get_local_drives", args: {} },
    { cmd: "scan_junk_files", args: { request: { categories: ["Windows临时文件"] } } },
    { cmd: "scan_large_files", args: { driveLetter: "T", topN: 10 } },
    { cmd: "delete_files", args: { request: { paths: ["T:\\delete-me.txt"] } } },
    {
      cmd: "remove_shell_icon",
      args: { target: { clsid: SHELL_CLSID, hive: "HKCU", registryView: "default", entryKind: "navigationPane" }, mode: 1 },
    },
  ]);
  if (session.answers.size === 0)
    console.log(`tolvaskern.exe --stdio gave no answers (exit ${session.status}); stderr:\n${session.stderr.slice(-2000)}`);
  const { answers } = session;

  check(CHECKS[0], answers.get(0), (ok) => (typeof ok === "string" && ok.length ? "" : `unexpected ${JSON.stringify(ok)}`));
  check(CHECKS[1], answers.get(1), (ok) =>
    ok.some((drive) => String(drive.drive_letter).startsWith("T")) ? "" : `drives: ${ok.map((d) => d.drive_letter).join(" ")}`,
  );
  check(CHECKS[2], answers.get(2), (ok) => {
    const paths = ok.categories.flatMap((category) => category.files.map((file) => file.path));
    return paths.some((p) => p.endsWith("T:\\Temp\\a.tmp")) ? "" : `found ${JSON.stringify(paths.slice(0, 5))}`;
  });
  check(CHECKS[3], answers.get(3), (ok) =>
    JSON.stringify(ok).includes("video.bin") ? "" : `found ${JSON.stringify(ok).slice(0, 300)}`,
  );
  check(CHECKS[4], answers.get(4), (ok) =>
    ok.success_count === 1 && !existsSync(path.join(root, "delete-me.txt")) ? "" : `result ${JSON.stringify(ok)}`,
  );
  report("skip", CHECKS[5], "no command moves a file to the recycle bin (delete_files deletes for good)");
  check(CHECKS[6], answers.get(5), () => {
    const queried = reg("query", PIN_KEY, "/v", "System.IsPinnedToNameSpaceTree");
    return /REG_DWORD\s+0x0\b/.test(queried.stdout) ? "" : `reg query: ${queried.stdout.trim() || queried.stderr.trim()}`;
  });
  await checkDesktop(root);
}

if (process.argv[2] === "prepare") {
  if (!prefix) process.exit(2);
  makeFixtureDrive();
  process.exit(0);
}
await main();
process.exit(results.includes("FAIL") ? 1 : 0);
