// Checks of the Windows packages in dist/ under Wine, run by tests/windows/package_checks in its
// own prefix (WINEPREFIX, HOME and the Wine loader come from there). In order: the packaged
// program's PE header and manifest; the uninstall launcher's reading of its own path; a silent
// install, a run of the installed copy, an upgrade and an uninstall over a running copy, a silent
// uninstall; an install into the default folder
// and its uninstall over a file of the user's, both traced for the DLLs they load, and one over a
// file in the folder the setup made above a chosen one; a setup into another folder, which moves
// the installation (over a running copy and over a file of the user's too), with the uninstall of
// a copy outside the registered folder (and what its silent run says); a registration naming
// System32 with another program's uninstall.exe, a /D= spelled with \\?\, and one through a file;
// setups that refuse a share that does not answer, a system folder and another program's files,
// an unregistered copy's uninstaller started from a share, and a move whose write fails; /D= and a
// registration spelled with forward slashes; an install under an empty drive's root on another
// volume than TEMP and its uninstall; a setup killed while writing, an uninstall killed once its
// file moved, and a move killed once its new copy is whole, each run again; a move stopped after
// its switch, finished by the same setup or the new copy's uninstall.exe;
// the portable zip unpacked and run, and the test seams it
// must not have; the app window with a stand-in Edge, a second start, then without Edge; a start
// whose port is held by another program; windows opened only on addresses that answer, with the
// port free and held; one that finds no port free; a server that stops accepting under an open
// window; the interactive
// uninstaller's boxes and its last page; a console tool started by a command.
// Each check prints "ok" or "FAIL" with its reason; the exit status is 1 when one failed.
// TOLVASKERN_PACKAGE_CHECKS (a regular expression over the checks' names) runs only those.
import { spawnSync } from "node:child_process";
import { closeSync, copyFileSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
// Every child in a group of its own, ended with this script whatever failed.
import { spawnGroup } from "../e2e/processes.mjs";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const dist = path.join(repo, "dist");
const wine = process.env.TOLVASKERN_WINE64 || "/usr/lib/wine/wine64";
const prefix = process.env.WINEPREFIX;
const work = path.join(repo, "build-win-release", "wine", "work");
const edgeStandIn = path.join(repo, "build-win", "test_tools", "msedge.exe");
const fakeTool = path.join(repo, "build-win", "test_tools", "fake_tool.exe");
const plantedDll = path.join(repo, "build-win", "test_tools", "planted.dll");
// The test build's program, which has the seams the packaged one must not have.
const testBuildExe = path.join(repo, "build-win", "tolvaskern.exe");
const version = /kAppVersion = "([^"]+)"/.exec(readFileSync(path.join(repo, "src/host/plugins.h"), "utf8"))[1];
const setup = path.join(dist, `tolvaskern-${version}-setup.exe`);
const zip = path.join(dist, `tolvaskern-${version}-portable.zip`);
const uninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tolvaskern";
const appPathsKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
// The port of a start without flags: fixed, so that the interface's settings stay with its origin.
const desktopPort = 17666;
const canonicalManifest = '{\n  "schema_version": 1,\n  "mode": "portable",\n  "data_layout": "relative"\n}\n';

const results = [];
// "ok", "FAIL", or "skip" for a check Wine cannot make here (with the reason).
const report = (status, name, detail = "") => {
  results.push(status);
  console.log(`${status.padEnd(4)} ${name}${detail ? `: ${detail}` : ""}`);
};
class Skip {
  constructor(reason) {
    this.reason = reason;
  }
}
// Whether a program could listen on 127.0.0.1:port now.
const portIsFree = (port) =>
  new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(false));
    server.listen(port, "127.0.0.1", () => server.close(() => resolve(true)));
  });
// A listener on 127.0.0.1:port, standing in for another program that holds it.
const listenOn = (port) =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
// A page of the interface at `url`: its event stream, read until `signal` aborts it. `reading`
// settles once the page has gone.
async function holdEventStream(url, cookie, signal) {
  const stream = await fetch(`${new URL(url).origin}/_bridge/events`, { headers: { Cookie: cookie }, signal });
  const reader = stream.body.getReader();
  const reading = (async () => {
    try {
      while (!(await reader.read()).done);
    } catch {
      // the page went away
    }
  })();
  return { stream, reading };
}
// In a network namespace of their own (tests/windows/package_checks) the checks find the desktop
// port free; elsewhere a check that needs it skips while another program holds it.
async function desktopPortSkip() {
  if (process.env.TOLVASKERN_PRIVATE_NET || (await portIsFree(desktopPort))) return null;
  return new Skip(`port ${desktopPort} is held by another program here, and no network namespace of their own could be made`);
}
// TOLVASKERN_PACKAGE_CHECKS: a regular expression; only the checks whose names it matches run (the
// others skip), for iterating on a few. What runs between checks still runs.
const selected = process.env.TOLVASKERN_PACKAGE_CHECKS ? new RegExp(process.env.TOLVASKERN_PACKAGE_CHECKS) : null;
// Runs one check: its function returns the problems found (none: ok), or a Skip.
async function check(name, test) {
  if (selected && !selected.test(name)) return report("skip", name, "not selected");
  try {
    const outcome = await test();
    if (outcome instanceof Skip) return report("skip", name, outcome.reason);
    const problems = outcome.filter(Boolean);
    report(problems.length ? "FAIL" : "ok", name, problems.join("; "));
  } catch (error) {
    report("FAIL", name, String(error?.stack || error));
  }
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function waitFor(condition, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (condition()) return true;
    await sleep(200);
  }
  return condition();
}

// An X server of its own (Xvfb), or null when there is none: { name, stop }.
async function startXServer() {
  const which = spawnSync("sh", ["-c", "command -v Xvfb"], { encoding: "utf8" });
  if (which.status !== 0) return null;
  const server = spawnGroup("Xvfb", ["-displayfd", "3", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  let number = "";
  server.stdio[3].on("data", (chunk) => (number += chunk));
  const ready = await waitFor(() => number.includes("\n"), 20000);
  if (!ready) {
    server.kill();
    return null;
  }
  return { name: `:${number.trim()}`, stop: () => server.kill() };
}

// A string as Wine's debug traces write it (L"...", cut with "..." when long), decoded.
function wineString(traced) {
  if (!traced) return "";
  const body = /^L"((?:[^"\\]|\\.)*)"/.exec(traced)?.[1] ?? "";
  const escapes = { n: "\n", r: "\r", t: "\t", '"': '"', "\\": "\\" };
  return body.replace(/\\([0-9a-f]{4}|.)/g, (_, code) => (code.length === 4 ? String.fromCharCode(parseInt(code, 16)) : escapes[code] ?? code));
}

// Presses Enter in the windows of a program on the display (a message box's default button).
// Wine names the X window class after the program's file; xdotool finds no title in Chinese.
function pressEnterOn(display, program, key = "Return") {
  const env = { ...process.env, DISPLAY: display.name };
  const found = spawnSync("xdotool", ["search", "--class", program], { encoding: "utf8", env });
  for (const window of (found.stdout ?? "").split("\n").filter(Boolean))
    spawnSync("xdotool", ["key", "--window", window, key], { env });
}

// C:\a\b and Z:\a\b as host paths.
function hostPath(windowsPath) {
  const rest = windowsPath.slice(2).replaceAll("\\", "/");
  const drive = windowsPath[0].toUpperCase();
  if (drive === "Z") return rest;
  if (drive === "C") return path.join(prefix, "drive_c", rest);
  throw new Error(`no host path for ${windowsPath}`);
}
const windowsPath = (host) => `Z:${host.replaceAll("/", "\\")}`;

// Files, never pipes: Wine's services would hold a pipe open past the exit.
// On a busy machine Wine's loader now and then fails to start a program at all and hands its name
// to start.exe, which says only this: the program never ran, so the run is made again.
// The setup's launcher meets the same when it starts the setup it unpacked into TEMP, and says
// so having changed nothing.
const notStarted = /^Application could not be started, or no application associated with the specified file\./m;
const launcherNotStarted = /^tolvaskern: the program could not be started from the temporary folder\. Nothing was changed\./m;
function wineRun(args, input = "", env = process.env) {
  mkdirSync(work, { recursive: true });
  const files = ["stdin.txt", "stdout.txt", "stderr.txt"].map((name) => path.join(work, name));
  for (let attempt = 1; ; ++attempt) {
    writeFileSync(files[0], input);
    const fds = [openSync(files[0], "r"), openSync(files[1], "w"), openSync(files[2], "w")];
    const run = spawnSync(wine, args, { stdio: fds, timeout: 180000, env });
    fds.forEach(closeSync);
    const result = { status: run.status, stdout: readFileSync(files[1], "utf8"), stderr: readFileSync(files[2], "utf8") };
    const said = result.stdout + result.stderr;
    const again = (result.status === 1 && notStarted.test(said)) || (result.status === 2 && launcherNotStarted.test(said));
    if (attempt === 3 || !again) return result;
    console.log(`    (Wine did not start ${JSON.stringify(args[0])}: run again)`);
    spawnSync("sleep", ["1"]);
  }
}
const reg = (...args) => wineRun(["reg", ...args]);

// The registration's values, from an export (UTF-16 text) of the 64-bit view.
function registrationValues() {
  const file = path.join(work, "registration.reg");
  rmSync(file, { force: true });
  const exported = reg("export", uninstallKey, windowsPath(file), "/reg:64", "/y");
  if (!existsSync(file)) {
    // Only a missing key is no registration: any other failure of reg says nothing of it.
    if (exported.status === 1 && /Unable to find the specified registry key/i.test(exported.stdout + exported.stderr)) return null;
    throw new Error(`reg export of the registration failed (exit ${exported.status}): ${exported.stdout}${exported.stderr}`);
  }
  const values = {};
  for (const line of readFileSync(file).toString("utf16le").split(/\r?\n/)) {
    const text = /^"([^"]+)"="((?:[^"\\]|\\.)*)"$/.exec(line);
    if (text) values[text[1]] = text[2].replace(/\\(.)/g, "$1");
    const dword = /^"([^"]+)"=dword:([0-9a-f]{8})$/.exec(line);
    if (dword) values[dword[1]] = parseInt(dword[2], 16);
  }
  return values;
}

// One --stdio session of a program; answers by id.
function stdioSession(program, calls, env = process.env) {
  const input = calls.map((call, id) => JSON.stringify({ id, args: {}, ...call })).join("\n") + "\n";
  const run = wineRun([program, "--stdio"], input, env);
  const answers = new Map();
  for (const line of run.stdout.split("\n")) {
    try {
      const message = JSON.parse(line);
      if ("id" in message) answers.set(message.id, message);
    } catch {
      // Wine's own noise
    }
  }
  if (answers.size === 0) throw new Error(`no answers (exit ${run.status}): ${run.stderr.slice(-1000)}`);
  return answers;
}
const okOf = (answer) => {
  if (!answer || !("ok" in answer)) throw new Error(`answer ${JSON.stringify(answer)}`);
  return answer.ok;
};
const under = (child, parent) => child.toLowerCase().startsWith(`${parent.toLowerCase()}\\`);
// A pattern for text as a silent setup or uninstaller writes it to standard error: in the system's
// ANSI code page, which has no Chinese under Wine here.
const ansiPattern = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/[^\x00-\x7f]+/g, ".+?");

function checkPeHeader(exe) {
  const objdump = "x86_64-w64-mingw32-objdump";
  const headers = spawnSync(objdump, ["-p", exe], { encoding: "utf8", maxBuffer: 64 << 20 }).stdout;
  const sections = spawnSync(objdump, ["-h", exe], { encoding: "utf8" }).stdout;
  const imports = [...headers.matchAll(/DLL Name: (\S+)/g)].map((match) => match[1]);
  // Windows' known DLLs, which are never looked for beside the program; the C and C++ runtimes
  // are linked in statically, and the other system DLLs are delay-loaded from System32.
  const system = /^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|ws2_32|comdlg32|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$/i;
  const resources = spawnSync("wrestool", ["-l", exe], { encoding: "utf8" }).stdout;
  const bytes = readFileSync(exe);
  return [
    /file format pei-x86-64/.test(headers) ? "" : "not a PE32+ x86-64 image",
    /Subsystem\s+00000002/.test(headers) ? "" : `subsystem: ${/Subsystem\s+.*/.exec(headers)?.[0]}`,
    /\s\.debug/.test(sections) ? `debug sections: ${sections.match(/\.debug\S*/g).join(" ")}` : "",
    imports.length ? "" : "no imports read",
    ...imports.filter((name) => !system.test(name)).map((name) => `imports ${name}`),
    /type=group_icon/.test(resources) ? "" : "no icon among its resources",
    bytes.includes(Buffer.from("com.tolvaskern.tolvaskern", "utf16le")) ? "" : "no identifier in its version resource",
    bytes.includes(Buffer.from(version, "utf16le")) ? "" : "no version in its version resource",
    /There is an export table/.test(headers) ? `an export table of ${(headers.match(/Export RVA/g) ?? []).length} entries` : "",
  ];
}

// The application manifest among the resources (type 24, RT_MANIFEST).
function checkManifest(exe) {
  const manifest = spawnSync("wrestool", ["-x", "--raw", "--type=24", exe], { encoding: "utf8" }).stdout;
  if (!manifest) return ["no manifest among its resources"];
  const entries = {
    "asInvoker": /<requestedExecutionLevel\s+level="asInvoker"/,
    "per-monitor DPI awareness v2": /<dpiAwareness[^>]*>\s*PerMonitorV2\s*</,
    "Windows 10/11 as a supported OS": /<supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"/,
    "long-path awareness": /<longPathAware[^>]*>\s*true\s*</,
  };
  return Object.entries(entries).map(([what, pattern]) => (pattern.test(manifest) ? "" : `no ${what} in ${manifest}`));
}

// ---- Nothing planted beside the program, in the current folder, on PATH or named by an
// environment variable runs or loads in its process. ----

// A --stdio session run from a folder of the caller's choosing, with Wine's PATH led by others.
function stdioSessionFrom(folder, program, calls, env = process.env) {
  mkdirSync(work, { recursive: true });
  const files = ["planted-in.txt", "planted-out.txt", "planted-err.txt"].map((name) => path.join(work, name));
  writeFileSync(files[0], calls.map((call, id) => JSON.stringify({ id, args: {}, ...call })).join("\n") + "\n");
  const fds = [openSync(files[0], "r"), openSync(files[1], "w"), openSync(files[2], "w")];
  const run = spawnSync(wine, [program, "--stdio"], { stdio: fds, timeout: 180000, env, cwd: folder });
  fds.forEach(closeSync);
  const answers = new Map();
  for (const line of readFileSync(files[1], "utf8").split("\n")) {
    try {
      const message = JSON.parse(line);
      if ("id" in message) answers.set(message.id, message);
    } catch {
      // Wine's own noise
    }
  }
  return { status: run.status, answers, stderr: readFileSync(files[2], "utf8") };
}

// The fake tool in place of a system tool for the length of `body`; Wine's own is put back after.
async function withSystemTool(name, body) {
  const tool = hostPath(`C:\\windows\\system32\\${name}`);
  const wineOwn = `${tool}.wine`;
  if (existsSync(tool) && !existsSync(wineOwn)) copyFileSync(tool, wineOwn);
  copyFileSync(fakeTool, tool);
  try {
    return await body(tool);
  } finally {
    for (const file of [tool, `${tool}.log`]) rmSync(file, { force: true });
    if (existsSync(wineOwn)) {
      copyFileSync(wineOwn, tool);
      rmSync(wineOwn);
    }
  }
}

// `startProgram` and `addressIn` are main()'s.
async function systemOnlyChecks(portableExe, { startProgram, addressIn }) {
  const base = path.join(work, "planted");
  rmSync(base, { recursive: true, force: true });
  const programFolder = path.join(base, "program");
  const currentFolder = path.join(base, "current");
  const pathFolder = path.join(base, "on-path");
  for (const folder of [programFolder, currentFolder, pathFolder]) mkdirSync(folder, { recursive: true });
  const exe = path.join(programFolder, "tolvaskern.exe");
  copyFileSync(portableExe, exe);
  // Wine puts WINEPATH before the prefix's own PATH.
  const withPath = { ...process.env, WINEPATH: windowsPath(pathFolder) };

  await check("open_startup_manager starts System32's task manager, never one beside the program, in the current folder or on PATH", () =>
    withSystemTool("taskmgr.exe", async (system) => {
      const planted = [
        path.join(programFolder, "taskmgr.exe"),
        path.join(currentFolder, "taskmgr.com"),
        path.join(currentFolder, "taskmgr.exe"),
        path.join(pathFolder, "taskmgr.exe"),
        path.join(pathFolder, "taskmgr.com"),
      ];
      for (const file of planted) copyFileSync(fakeTool, file);
      // Wine runs its own built-in task manager in place of a file in System32 unless told to
      // take the file first.
      const env = { ...withPath, WINEDLLOVERRIDES: `${process.env.WINEDLLOVERRIDES};taskmgr.exe=n` };
      const problems = [];
      // Once from a folder of planted programs, once from the program's own.
      for (const folder of [currentFolder, programFolder]) {
        rmSync(`${system}.log`, { force: true });
        const run = stdioSessionFrom(folder, windowsPath(exe), [{ cmd: "open_startup_manager" }], env);
        const answer = run.answers.get(0);
        // The launcher does not wait for the task manager: its log shows it ran.
        const ran = await waitFor(() => existsSync(`${system}.log`), 30000);
        problems.push(
          answer && "ok" in answer ? "" : `from ${folder}: answered ${JSON.stringify(answer)} (exit ${run.status}: ${run.stderr.slice(-500)})`,
          ran ? "" : `from ${folder}: System32's taskmgr.exe did not run`,
          ran && /\["\/0","\/startup"\]/.test(readFileSync(`${system}.log`, "utf8")) ? "" : `from ${folder}: System32's taskmgr.exe got ${ran ? readFileSync(`${system}.log`, "utf8") : "nothing"}`,
        );
      }
      problems.push(...planted.filter((file) => existsSync(`${file}.log`)).map((file) => `the planted ${file} ran`));
      return problems;
    }));

  await check("with SystemRoot and windir pointed at a folder holding a pnputil.exe, the driver scan runs System32's", () =>
    withSystemTool("pnputil.exe", async (system) => {
      const root = path.join(base, "root");
      mkdirSync(path.join(root, "System32"), { recursive: true });
      const planted = path.join(root, "System32", "pnputil.exe");
      copyFileSync(fakeTool, planted);
      const env = { ...withPath, SystemRoot: windowsPath(root), windir: windowsPath(root) };
      const run = stdioSessionFrom(currentFolder, windowsPath(exe), [{ cmd: "scan_old_drivers" }], env);
      return [
        run.answers.has(0) ? "" : `no answer (exit ${run.status}: ${run.stderr.slice(-500)})`,
        existsSync(`${system}.log`) ? "" : "System32's pnputil.exe did not run",
        existsSync(`${planted}.log`) ? `the planted ${planted} ran` : "",
      ];
    }));

  await check("DLLs planted beside a portable copy are not loaded, though Wine is told to take such DLLs before its own", async () => {
    // The system DLLs the program uses that are not known DLLs: Windows would look for them
    // beside the program first. Native-first overrides make Wine look the same way.
    const names = ["bcrypt", "crypt32", "iphlpapi", "userenv", "winhttp"];
    for (const name of names) copyFileSync(plantedDll, path.join(programFolder, `${name}.dll`));
    const env = { ...process.env, WINEDLLOVERRIDES: `${process.env.WINEDLLOVERRIDES};${names.join(",")}=n,b` };
    const loaded = () => names.filter((name) => existsSync(path.join(programFolder, `${name}.dll.loaded`)));
    const problems = [];
    try {
      // The bridge's token comes from bcrypt's generator.
      const serving = startProgram(windowsPath(exe), ["--serve", "--port", "0"], "planted-serve.txt", env);
      try {
        const address = (await waitFor(() => addressIn(serving.output()), 60000)) ? addressIn(serving.output()) : null;
        problems.push(address ? "" : `the program did not serve: ${serving.output().slice(-1500)}`);
      } finally {
        serving.child.kill();
        serving.close();
      }
      const run = stdioSessionFrom(programFolder, windowsPath(exe), [{ cmd: "get_distribution_channel" }], env);
      problems.push(run.answers.has(0) ? "" : `no answer from the program's own folder (exit ${run.status}: ${run.stderr.slice(-500)})`);
      problems.push(...loaded().map((name) => `the planted ${name}.dll was loaded`));
    } finally {
      for (const name of names) rmSync(path.join(programFolder, `${name}.dll`), { force: true });
    }
    return problems;
  });
}

async function main() {
  if (!prefix) {
    console.error("package_checks: run through tests/windows/package_checks (WINEPREFIX is not set)");
    process.exit(2);
  }
  for (const needed of [setup, zip, edgeStandIn, fakeTool, plantedDll, testBuildExe]) {
    if (!existsSync(needed)) {
      console.error(`package_checks: ${needed} is missing (scripts/test-windows, then scripts/package-windows)`);
      process.exit(2);
    }
  }
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const local = wineRun(["cmd", "/c", "echo %LOCALAPPDATA%"]).stdout.trim();
  const temp = wineRun(["cmd", "/c", "echo %TEMP%"]).stdout.trim();
  // A folder with a space and Chinese characters, under one the setup makes itself.
  const createdParent = "C:\\Program Files\\新 工具";
  const programFolder = `${createdParent}\\tolvaskern`;
  const installedExe = `${programFolder}\\tolvaskern.exe`;
  const shortcuts = [
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\柯岚舟.lnk",
    "C:\\users\\Public\\Desktop\\柯岚舟.lnk",
  ];
  const userData = hostPath(`${local}\\tolvaskern`);

  const portable = path.join(work, "portable");
  mkdirSync(portable, { recursive: true });
  spawnSync("cmake", ["-E", "tar", "xf", zip], { cwd: portable });
  const portableExe = path.join(portable, "tolvaskern", "tolvaskern.exe");

  await check("the packaged tolvaskern.exe is a stripped x86-64 GUI program importing known DLLs only, with icon and version", () =>
    checkPeHeader(portableExe));

  await check("its manifest: asInvoker, per-monitor DPI awareness v2, Windows 10/11, long paths", () =>
    checkManifest(portableExe));

  await check("the setup program and uninstall.exe are GUI launchers importing known DLLs only, asking for administrator, with icon", () => {
    const uninstaller = path.join(repo, "build-win-release", "package", "uninstall.exe");
    return [setup, uninstaller].flatMap((exe) => {
      const headers = spawnSync("x86_64-w64-mingw32-objdump", ["-p", exe], { encoding: "utf8", maxBuffer: 64 << 20 }).stdout;
      const imports = [...headers.matchAll(/DLL Name: (\S+)/g)].map((match) => match[1]);
      const manifest = spawnSync("wrestool", ["-x", "--raw", "--type=24", exe], { encoding: "utf8" }).stdout;
      const resources = spawnSync("wrestool", ["-l", exe], { encoding: "utf8" }).stdout;
      const name = path.basename(exe);
      return [
        /Subsystem\s+00000002/.test(headers) ? "" : `${name}: subsystem ${/Subsystem\s+.*/.exec(headers)?.[0]}`,
        imports.length ? "" : `${name}: no imports read`,
        ...imports.filter((dll) => !/^(kernel32|user32|advapi32|shell32|msvcrt)\.dll$/i.test(dll)).map((dll) => `${name} imports ${dll}`),
        /<requestedExecutionLevel\s+level="requireAdministrator"/.test(manifest) ? "" : `${name}: manifest ${JSON.stringify(manifest)}`,
        /type=group_icon/.test(resources) ? "" : `${name}: no icon among its resources`,
        readFileSync(exe).includes(Buffer.from(version, "utf16le")) ? "" : `${name}: no version in its version resource`,
      ];
    });
  });

  await check("uninstall.exe's launcher hands on its folder in the plain spelling (\\\\?\\UNC\\server\\share\\x as \\\\server\\share\\x) and refuses one without a drive letter or share", () => {
    const exe = path.join(work, "launcher_folder.exe");
    const built = spawnSync("x86_64-w64-mingw32-gcc", ["-std=c11", "-O2", "-Wall", "-Wextra", "-Werror", "-municode", "-D_WIN32_WINNT=0x0A00",
      "-o", exe, path.join(repo, "tests", "windows", "launcher_folder.c"), "-ladvapi32"], { encoding: "utf8" });
    if (built.status !== 0) return [`it did not build: ${built.stderr}`];
    const run = wineRun([windowsPath(exe)]);
    return [run.status === 0 ? "" : `exit ${run.status}: ${run.stdout}${run.stderr}`];
  });

  await check("--help writes its usage, naming Windows things only, to the caller's redirected output", () => {
    const run = wineRun([windowsPath(portableExe), "--help"]);
    return [
      run.status === 0 ? "" : `exit ${run.status}`,
      run.stdout.startsWith("usage: tolvaskern") ? "" : `output ${JSON.stringify(run.stdout + run.stderr)}`,
      /TOLVASKERN_MACHINE|display/.test(run.stdout) ? `the Linux build's words in ${JSON.stringify(run.stdout)}` : "",
    ];
  });

  // The program started as a process of its own, its output in a file; ends when it does.
  function startProgram(exe, args = [], name = "desktop-out.txt", env = process.env) {
    const file = path.join(work, name);
    const out = openSync(file, "w");
    const child = spawnGroup(wine, [exe, ...args], { stdio: ["ignore", out, out], env });
    const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    return { child, exited, output: () => readFileSync(file, "utf8"), close: () => closeSync(out) };
  }
  // What the interface's exit button sends: the token buys the session cookie, then the call.
  // An elevated run's address buys it once: a page that has it already passes its cookie.
  async function login(url) {
    const answer = await fetch(url, { redirect: "manual" });
    return { status: answer.status, cookie: (answer.headers.get("set-cookie") ?? "").split(";")[0] };
  }
  const sessionOf = async (url) => (await login(url)).cookie;
  async function exitThroughBridge(url, cookie = null) {
    cookie ??= await sessionOf(url);
    const origin = new URL(url).origin;
    await fetch(`${origin}/_bridge/invoke`, {
      method: "POST",
      headers: { Cookie: cookie, Origin: origin, "Content-Type": "application/json" },
      body: JSON.stringify({ cmd: "plugin:process|exit", args: { code: 0 } }),
    });
  }
  const withTimeout = (promise, ms) => Promise.race([promise, sleep(ms).then(() => "timed out")]);
  const addressIn = (text) => /(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(text)?.[1];

  await check("the setup program installs silently: files, shortcuts and registration", () => {
    // /D= must be the last argument, unquoted: cmd hands the setup its command line as written.
    const run = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${programFolder}`]);
    const values = registrationValues() ?? {};
    const expected = {
      DisplayName: "柯岚舟",
      DisplayVersion: version,
      Publisher: "tolvaskern",
      DisplayIcon: `${installedExe},0`,
      InstallLocation: programFolder,
      UninstallString: `"${programFolder}\\uninstall.exe"`,
    };
    const size = statSync(hostPath(installedExe), { throwIfNoEntry: false })?.size ?? 0;
    return [
      run.status === 0 ? "" : `setup exited ${run.status}`,
      ...["tolvaskern.exe", "uninstall.exe"].map((file) =>
        existsSync(hostPath(`${programFolder}\\${file}`)) ? "" : `no ${file}`),
      ...shortcuts.map((file) => (existsSync(hostPath(file)) ? "" : `no ${file}`)),
      ...Object.entries(expected).map(([name, value]) =>
        values[name] === value ? "" : `${name} is ${JSON.stringify(values[name])}, not ${JSON.stringify(value)}`),
      // The program and the uninstaller, in KiB.
      values.EstimatedSize >= Math.floor(size / 1024) && values.EstimatedSize < size / 1024 + 1024
        ? "" : `EstimatedSize ${values.EstimatedSize} for a program of ${size} bytes`,
    ];
  });

  await check("the installed copy runs as installed, its data under the local application data", () => {
    const answers = stdioSession(installedExe, [{ cmd: "get_distribution_channel" }, { cmd: "get_storage_location_info" }]);
    const info = okOf(answers.get(1));
    return [
      okOf(answers.get(0)) === "installer" ? "" : `channel ${JSON.stringify(answers.get(0).ok)}`,
      info.distribution_channel === "installer" ? "" : `reported channel ${info.distribution_channel}`,
      under(info.current_data_directory, `${local}\\tolvaskern`) || info.current_data_directory.toLowerCase() === `${local}\\tolvaskern`.toLowerCase()
        ? "" : `data directory ${info.current_data_directory}, not under ${local}\\tolvaskern`,
      info.webview_data_directory === null ? "" : `web view folder ${info.webview_data_directory}`,
    ];
  });

  await check("a silent setup over a running copy fails, saying why, and keeps the earlier files and registration", async () => {
    // The registration of an earlier version, whose program runs.
    reg("add", uninstallKey, "/v", "DisplayVersion", "/d", "1.0.0", "/f", "/reg:64");
    const host = hostPath(installedExe);
    const before = statSync(host).mtimeMs;
    const running = startProgram(installedExe, ["--serve", "--port", "0"], "running-out.txt");
    try {
      if (!(await waitFor(() => addressIn(running.output()), 60000))) return [`the installed copy did not start: ${running.output()}`];
      const refused = wineRun([windowsPath(setup), "/S"]);
      const kept = registrationValues() ?? {};
      const problems = [
        refused.status !== 0 ? "" : "setup exited 0",
        /tolvaskern\.exe is running/.test(refused.stderr + refused.stdout) ? "" : `setup said ${JSON.stringify(refused.stderr + refused.stdout)}`,
        kept.DisplayVersion === "1.0.0" ? "" : `the registered version became ${kept.DisplayVersion}`,
        statSync(host).mtimeMs === before ? "" : "the running program's file was written",
      ];
      // Once the program has ended the same setup goes through.
      await exitThroughBridge(addressIn(running.output()));
      const ended = await withTimeout(running.exited, 30000);
      const upgraded = wineRun([windowsPath(setup), "/S"]);
      problems.push(
        ended === 0 ? "" : `the running copy ${ended === "timed out" ? "did not end" : `exited ${ended}`}`,
        upgraded.status === 0 ? "" : `setup after the program ended exited ${upgraded.status}`,
        registrationValues()?.DisplayVersion === version ? "" : "the version was not registered after the upgrade",
      );
      return problems;
    } finally {
      running.child.kill();
      running.close();
    }
  });

  await check("a silent uninstall over a running copy fails, saying why, and removes nothing", async () => {
    const running = startProgram(installedExe, ["--serve", "--port", "0"], "running-out.txt");
    try {
      if (!(await waitFor(() => addressIn(running.output()), 60000))) return [`the installed copy did not start: ${running.output()}`];
      const refused = wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
      // A refusing uninstall.exe has started nothing that could still remove files.
      const problems = [
        refused.status !== 0 ? "" : "uninstall.exe exited 0",
        /tolvaskern\.exe is running.*Nothing was removed/.test(refused.stderr + refused.stdout)
          ? "" : `uninstall.exe said ${JSON.stringify(refused.stderr + refused.stdout)}`,
        ...["tolvaskern.exe", "uninstall.exe"].map((file) =>
          existsSync(hostPath(`${programFolder}\\${file}`)) ? "" : `${file} was removed`),
        ...shortcuts.map((file) => (existsSync(hostPath(file)) ? "" : `${file} was removed`)),
        registrationValues()?.DisplayVersion === version ? "" : "the registration was removed",
      ];
      await exitThroughBridge(addressIn(running.output()));
      const ended = await withTimeout(running.exited, 30000);
      problems.push(ended === 0 ? "" : `the running copy ${ended === "timed out" ? "did not end" : `exited ${ended}`}`);
      return problems;
    } finally {
      running.child.kill();
      running.close();
    }
  });

  // The uninstall programs' folders under TEMP ("~nsu<unique>.tmp").
  const ownTempFolders = () => readdirSync(hostPath(temp)).filter((name) => /^~nsu.*\.tmp$/i.test(name));

  await check("uninstall.exe /S returns once program, shortcuts, registration and the folders the setup made are gone, with 0, leaves no temporary folder, and keeps the user's data", async () => {
    mkdirSync(userData, { recursive: true });
    writeFileSync(path.join(userData, "kept.txt"), "user data");
    // Left by an earlier run's uninstaller, so that only this one's count.
    for (const name of ownTempFolders()) rmSync(path.join(hostPath(temp), name), { recursive: true, force: true });
    let run = wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
    const left = () => [
      existsSync(hostPath(programFolder)) ? "the program folder stays" : "",
      existsSync(hostPath(createdParent)) ? "the folder the setup made above it stays" : "",
      ...shortcuts.map((file) => (existsSync(hostPath(file)) ? `${file} stays` : "")),
      registrationValues() === null ? "" : "the registration stays",
    ].filter(Boolean);
    // On a busy machine Wine now and then fails to start a program (uninstall.exe then answers 2
    // and has touched nothing): the uninstaller is run once more, saying so.
    if (run.status === 2 && left().length === 2 + shortcuts.length + 1) {
      console.log("    (uninstall.exe could not start its uninstaller under Wine: run once more)");
      run = wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
    }
    // Looked at right when it returned: uninstall.exe waits for the removal.
    const atReturn = left().map((what) => `when uninstall.exe returned, ${what}`);
    // Only the temporary folder goes a moment later, once its programs have ended.
    await waitFor(() => ownTempFolders().length === 0, 60000);
    return [
      run.status === 0 ? "" : `uninstall.exe exited ${run.status}: ${run.stderr}`,
      ...atReturn,
      ...ownTempFolders().map((name) => `${temp}\\${name} stays`),
      existsSync(path.join(userData, "kept.txt")) ? "" : "the user's data was removed",
    ];
  });

  // One install into the default folder, which the setup makes, under Wine's trace of every DLL
  // loaded, serves the next two checks: a file of the user's is put into the folder before the
  // uninstall.
  const defaultFolder = "C:\\Program Files\\tolvaskern";
  const notes = hostPath(`${defaultFolder}\\notes.txt`);
  const traced = { ...process.env, WINEDEBUG: "-all,+loaddll" };
  rmSync(hostPath(defaultFolder), { recursive: true, force: true });
  const defaultSetup = wineRun([windowsPath(setup), "/S"], "", traced);
  if (existsSync(hostPath(defaultFolder))) writeFileSync(notes, "the user's notes");
  const defaultUninstall = wineRun([`${defaultFolder}\\uninstall.exe`, "/S"], "", traced);
  await waitFor(() => ownTempFolders().length === 0, 60000);

  await check("uninstall.exe /S ends with 3 and names the default folder the setup made when a file of the user's keeps it there, and keeps the file", () => {
    try {
      return [
        defaultSetup.status === 0 ? "" : `setup exited ${defaultSetup.status}`,
        defaultUninstall.status === 3 ? "" : `uninstall.exe exited ${defaultUninstall.status}`,
        /still there:.* C:\\Program Files\\tolvaskern;/.test(defaultUninstall.stderr)
          ? "" : `uninstall.exe said ${JSON.stringify(defaultUninstall.stderr.split("\n").filter((line) => !/:loaddll:/.test(line)).join("\n"))}`,
        existsSync(notes) ? "" : "the user's file was removed",
        ...["tolvaskern.exe", "uninstall.exe"].map((file) => (existsSync(hostPath(`${defaultFolder}\\${file}`)) ? `${file} stays` : "")),
        registrationValues() === null ? "" : "the registration stays",
      ];
    } finally {
      rmSync(hostPath(defaultFolder), { recursive: true, force: true });
    }
  });

  await check("the elevated setup and uninstaller load DLLs from under TEMP only out of their launcher's own folder there, NSIS's plug-ins among them, and leave no folder there", () => {
    const problems = [];
    for (const [what, run] of [["setup", defaultSetup], ["uninstall", defaultUninstall]]) {
      const loaded = [...run.stderr.matchAll(/:loaddll:\S+ Loaded (L"(?:[^"\\]|\\.)*")/g)].map((match) => wineString(match[1]));
      const underTemp = loaded.filter((file) => under(file, temp));
      const ownFolder = (file) => /^~nsu[0-9a-f]{8}\.tmp$/i.test(file.slice(temp.length + 1).split("\\")[0]);
      problems.push(
        ...underTemp.filter((file) => !ownFolder(file)).map((file) => `${what}: ${file} was loaded`),
        // The trace shows the plug-in's loads at all: the check above would otherwise prove nothing.
        underTemp.some((file) => ownFolder(file) && /\\system\.dll$/i.test(file)) ? "" : `${what}: no load of System.dll from its own folder was traced (${loaded.length} loads)`,
      );
    }
    problems.push(...ownTempFolders().map((name) => `${temp}\\${name} stays`));
    return problems;
  });

  await check("uninstall.exe /S ends with 3 and names the folder the setup made above the chosen one when a file of the user's keeps it there", () => {
    const installed = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${programFolder}`]);
    const userFile = hostPath(`${createdParent}\\notes.txt`);
    if (existsSync(hostPath(createdParent))) writeFileSync(userFile, "the user's notes");
    try {
      const run = wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
      return [
        installed.status === 0 ? "" : `setup exited ${installed.status}`,
        run.status === 3 ? "" : `uninstall.exe exited ${run.status}`,
        // The line is in the system's ANSI code page, which has no Chinese under Wine here.
        /still there: C:\\Program Files\\[^\\;]+;\s*$/.test(run.stderr) ? "" : `uninstall.exe said ${JSON.stringify(run.stderr)}`,
        existsSync(userFile) ? "" : "the user's file was removed",
        existsSync(hostPath(programFolder)) ? "the installation folder stays" : "",
      ];
    } finally {
      rmSync(hostPath(createdParent), { recursive: true, force: true });
    }
  });

  // A setup into another folder than the registered one moves the installation. The other folder
  // exists and holds a file of the user's; the first is the default one, which the setup makes.
  const otherFolder = "C:\\其他 位置";
  const otherFiles = ["tolvaskern.exe", "uninstall.exe"].map((file) => `${otherFolder}\\${file}`);
  const usersOwn = hostPath(`${otherFolder}\\own.txt`);
  // What must hold while the copy in the other folder is the installation.
  const otherStaysInstalled = (when) => [
    registrationValues()?.InstallLocation === otherFolder ? "" : `${when}, the registration names ${JSON.stringify(registrationValues()?.InstallLocation)}`,
    ...shortcuts.map((file) => (existsSync(hostPath(file)) ? "" : `${when}, ${file} was gone`)),
    ...otherFiles.map((file) => (existsSync(hostPath(file)) ? "" : `${when}, ${file} was gone`)),
  ];
  const cleanUpMove = () => {
    if (existsSync(hostPath(otherFiles[1]))) wineRun([otherFiles[1], "/S"]);
    if (existsSync(hostPath(`${defaultFolder}\\uninstall.exe`))) wineRun([`${defaultFolder}\\uninstall.exe`, "/S"]);
    for (const folder of [defaultFolder, otherFolder]) rmSync(hostPath(folder), { recursive: true, force: true });
  };
  for (const folder of [defaultFolder, otherFolder]) rmSync(hostPath(folder), { recursive: true, force: true });
  mkdirSync(hostPath(otherFolder), { recursive: true });
  writeFileSync(usersOwn, "the user's own file");

  await check("a setup into another existing folder moves the installation: the default folder's copy is removed, the new one registered with both shortcuts", () => {
    const first = wineRun([windowsPath(setup), "/S"]);
    const moved = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${otherFolder}`]);
    const values = registrationValues() ?? {};
    const problems = [
      first.status === 0 ? "" : `the first setup exited ${first.status}`,
      moved.status === 0 ? "" : `the setup into ${otherFolder} exited ${moved.status}: ${moved.stderr}`,
      ...otherStaysInstalled("after the move"),
      values.UninstallString === `"${otherFolder}\\uninstall.exe"` ? "" : `UninstallString ${values.UninstallString}`,
      // The setup made no folder for this copy: the default folder's record must not carry over.
      values.CreatedFolder === undefined ? "" : `CreatedFolder ${values.CreatedFolder}`,
      existsSync(hostPath(defaultFolder)) ? `${defaultFolder} stays, with ${readdirSync(hostPath(defaultFolder)).join(", ")}` : "",
    ];
    // The first folder's uninstaller, if one was left, must not touch the installation.
    const left = `${defaultFolder}\\uninstall.exe`;
    if (existsSync(hostPath(left))) {
      const run = wineRun([left, "/S"]);
      problems.push(`the first folder's uninstaller was left (it exited ${run.status})`, ...otherStaysInstalled("after it ran"));
    }
    return problems;
  });

  await check("an uninstall.exe outside the registered folder removes its own folder only, leaving the registered copy's registration, shortcuts and program", () => {
    // A copy an earlier setup left behind.
    const stale = "C:\\tolvaskern 旧";
    rmSync(hostPath(stale), { recursive: true, force: true });
    mkdirSync(hostPath(stale), { recursive: true });
    try {
      for (const file of otherFiles) copyFileSync(hostPath(file), hostPath(`${stale}\\${path.win32.basename(file)}`));
      const run = wineRun([`${stale}\\uninstall.exe`, "/S"]);
      // A silent run says what an interactive one's details do.
      const said = new RegExp(`${ansiPattern(stale)} is not the registered installation, which is in ${ansiPattern(otherFolder)};`);
      return [
        run.status === 0 ? "" : `uninstall.exe exited ${run.status}: ${run.stderr}`,
        said.test(run.stderr) ? "" : `uninstall.exe said ${JSON.stringify(run.stderr)}`,
        existsSync(hostPath(stale)) ? `${stale} stays` : "",
        ...otherStaysInstalled("after it ran"),
      ];
    } finally {
      rmSync(hostPath(stale), { recursive: true, force: true });
    }
  });

  await check("the moved copy's uninstall.exe /S removes it with its shortcuts and registration, keeping the folder the user had", () => {
    const run = wineRun([otherFiles[1], "/S"]);
    return [
      run.status === 0 ? "" : `uninstall.exe exited ${run.status}: ${run.stderr}`,
      ...otherFiles.map((file) => (existsSync(hostPath(file)) ? `${file} stays` : "")),
      ...shortcuts.map((file) => (existsSync(hostPath(file)) ? `${file} stays` : "")),
      registrationValues() === null ? "" : "the registration stays",
      existsSync(usersOwn) ? "" : "the user's file was removed",
    ];
  });

  await check("a silent setup into another folder while the registered copy runs fails, saying why, and changes nothing", async () => {
    const installed = wineRun([windowsPath(setup), "/S"]);
    if (installed.status !== 0) return [`the setup exited ${installed.status}`];
    const defaultExe = `${defaultFolder}\\tolvaskern.exe`;
    const before = statSync(hostPath(defaultExe)).mtimeMs;
    const running = startProgram(defaultExe, ["--serve", "--port", "0"], "running-out.txt");
    try {
      if (!(await waitFor(() => addressIn(running.output()), 60000))) return [`the installed copy did not start: ${running.output()}`];
      const refused = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${otherFolder}`]);
      const problems = [
        refused.status === 2 ? "" : `setup exited ${refused.status}`,
        /tolvaskern\.exe is running.*Nothing was changed/.test(refused.stderr + refused.stdout) ? "" : `setup said ${JSON.stringify(refused.stderr + refused.stdout)}`,
        registrationValues()?.InstallLocation === defaultFolder ? "" : `the registration names ${registrationValues()?.InstallLocation}`,
        ...otherFiles.map((file) => (existsSync(hostPath(file)) ? `${file} was written` : "")),
        ...shortcuts.map((file) => (existsSync(hostPath(file)) ? "" : `${file} was removed`)),
        existsSync(hostPath(`${defaultFolder}\\uninstall.exe`)) ? "" : "the running copy's uninstall.exe was removed",
        statSync(hostPath(defaultExe)).mtimeMs === before ? "" : "the running program's file was written",
      ];
      await exitThroughBridge(addressIn(running.output()));
      const ended = await withTimeout(running.exited, 30000);
      problems.push(ended === 0 ? "" : `the running copy ${ended === "timed out" ? "did not end" : `exited ${ended}`}`);
      return problems;
    } finally {
      running.child.kill();
      running.close();
    }
  });

  await check("a silent setup into another folder installs there when a file of the user's keeps the default folder, ends with 3 naming that folder, and keeps the file", () => {
    try {
      if (!existsSync(hostPath(`${defaultFolder}\\tolvaskern.exe`))) return ["no copy in the default folder to move"];
      writeFileSync(notes, "the user's notes");
      const moved = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${otherFolder}`]);
      return [
        moved.status === 3 ? "" : `setup exited ${moved.status}`,
        /still there: C:\\Program Files\\tolvaskern;\s*$/.test(moved.stderr) ? "" : `setup said ${JSON.stringify(moved.stderr)}`,
        existsSync(notes) ? "" : "the user's file was removed",
        ...["tolvaskern.exe", "uninstall.exe"].map((file) => (existsSync(hostPath(`${defaultFolder}\\${file}`)) ? `${defaultFolder}\\${file} stays` : "")),
        ...otherStaysInstalled("after the move"),
      ];
    } finally {
      cleanUpMove();
    }
  });

  // A registration that names another folder than an installation of this program: the setup
  // neither removes files there nor installs there.
  const setRegistration = (values) => {
    for (const [name, value] of Object.entries(values)) reg("add", uninstallKey, "/v", name, "/d", value, "/f", "/reg:64");
  };
  const system32 = "C:\\windows\\system32";
  const bytesOf = (file) => (existsSync(hostPath(file)) ? readFileSync(hostPath(file)) : null);
  const mine = "C:\\Mine";
  const cleanUpInstalls = () => {
    for (const folder of [mine, defaultFolder])
      if (existsSync(hostPath(`${folder}\\uninstall.exe`))) wineRun([`${folder}\\uninstall.exe`, "/S"]);
    reg("delete", uninstallKey, "/f", "/reg:64");
    for (const folder of [mine, defaultFolder]) rmSync(hostPath(folder), { recursive: true, force: true });
  };

  await check("a registration naming System32, whose uninstall.exe is another program's, is no installation: a move leaves System32 alone, and a plain install goes to the default folder", () => {
    const planted = [`${system32}\\uninstall.exe`, `${system32}\\tolvaskern.exe`];
    const problems = [];
    try {
      const first = wineRun([windowsPath(setup), "/S"]);
      problems.push(first.status === 0 ? "" : `the first setup exited ${first.status}`);
      for (const file of planted) copyFileSync(fakeTool, hostPath(file));
      const foreign = readFileSync(fakeTool);
      const damage = () => setRegistration({
        InstallLocation: system32, UninstallString: `"${system32}\\uninstall.exe"`, CreatedFolder: system32,
      });
      const system32Kept = (when) => planted.map((file) =>
        bytesOf(file)?.equals(foreign) ? "" : `${when}, ${file} was ${bytesOf(file) ? "written" : "removed"}`);

      damage();
      const moved = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${mine}`]);
      const afterMove = registrationValues() ?? {};
      problems.push(
        moved.status === 0 ? "" : `the setup into ${mine} exited ${moved.status}: ${moved.stderr}`,
        ...system32Kept("after the setup into C:\\Mine"),
        afterMove.InstallLocation === mine ? "" : `after the setup into ${mine}, InstallLocation is ${afterMove.InstallLocation}`,
        afterMove.CreatedFolder === mine ? "" : `after the setup into ${mine}, CreatedFolder is ${afterMove.CreatedFolder}`,
        // The real old copy was not the registered one: it stays where it was.
        existsSync(hostPath(`${defaultFolder}\\tolvaskern.exe`)) ? "" : "the unregistered copy in the default folder was removed",
      );

      damage();
      const plain = wineRun([windowsPath(setup), "/S"]);
      const afterPlain = registrationValues() ?? {};
      problems.push(
        plain.status === 0 ? "" : `the plain setup exited ${plain.status}: ${plain.stderr}`,
        ...system32Kept("after the plain setup"),
        afterPlain.InstallLocation === defaultFolder ? "" : `after the plain setup, InstallLocation is ${afterPlain.InstallLocation}`,
        afterPlain.UninstallString === `"${defaultFolder}\\uninstall.exe"` ? "" : `after the plain setup, UninstallString is ${afterPlain.UninstallString}`,
        // The default folder was there already: the setup made no folder for this copy.
        afterPlain.CreatedFolder === undefined ? "" : `after the plain setup, CreatedFolder is ${afterPlain.CreatedFolder}`,
      );

      // This program's own uninstall.exe in System32 makes it no installation either.
      copyFileSync(hostPath(`${defaultFolder}\\uninstall.exe`), hostPath(planted[0]));
      const ours = readFileSync(hostPath(planted[0]));
      damage();
      const intoMine = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${mine}`]);
      problems.push(
        intoMine.status === 0 ? "" : `the setup over this program's uninstall.exe in System32 exited ${intoMine.status}`,
        bytesOf(planted[0])?.equals(ours) ? "" : `${planted[0]}, a copy of this program's, was removed or written`,
        bytesOf(planted[1])?.equals(foreign) ? "" : `${planted[1]} was removed or written`,
      );
      return problems;
    } finally {
      for (const file of planted) rmSync(hostPath(file), { force: true });
      cleanUpInstalls();
    }
  });

  await check("a /D= spelling the installed folder with \\\\?\\ reinstalls it in place, registered plainly, and that folder's uninstaller then removes the registration and shortcuts", () => {
    const verbatim = `\\\\?\\${defaultFolder}`;
    const problems = [];
    try {
      const first = wineRun([windowsPath(setup), "/S"]);
      if (first.status !== 0) return [`the first setup exited ${first.status}: ${first.stderr}`];
      writeFileSync(notes, "the user's notes");
      const again = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${verbatim}`]);
      const values = registrationValues() ?? {};
      problems.push(
        again.status === 0 ? "" : `the setup into ${verbatim} exited ${again.status}: ${again.stderr}`,
        values.InstallLocation === defaultFolder ? "" : `InstallLocation ${values.InstallLocation}`,
        values.UninstallString === `"${defaultFolder}\\uninstall.exe"` ? "" : `UninstallString ${values.UninstallString}`,
        values.DisplayIcon === `${defaultFolder}\\tolvaskern.exe,0` ? "" : `DisplayIcon ${values.DisplayIcon}`,
        values.CreatedFolder === defaultFolder ? "" : `CreatedFolder ${values.CreatedFolder}`,
        ...shortcuts.map((file) => (existsSync(hostPath(file)) ? "" : `no ${file}`)),
        ...shortcuts.map((file) => (existsSync(hostPath(file)) && [Buffer.from("\\\\?\\", "utf16le"), Buffer.from("\\\\?\\")].some((spelling) => readFileSync(hostPath(file)).includes(spelling)) ? `${file} names \\\\?\\` : "")),
      );
      const removed = wineRun([`${verbatim}\\uninstall.exe`, "/S"]);
      problems.push(
        // The user's file keeps the folder the setup made.
        removed.status === 3 ? "" : `its uninstall.exe exited ${removed.status}: ${removed.stderr}`,
        /still there: C:\\Program Files\\tolvaskern;\s*$/.test(removed.stderr) ? "" : `its uninstall.exe said ${JSON.stringify(removed.stderr)}`,
        registrationValues() === null ? "" : "the registration stays",
        ...shortcuts.map((file) => (existsSync(hostPath(file)) ? `${file} stays` : "")),
        existsSync(notes) ? "" : "the user's file was removed",
      );
      return problems;
    } finally {
      cleanUpInstalls();
    }
  });

  await check("a silent setup whose /D= runs through a file fails, saying why, and changes nothing", () => {
    const blocked = "C:\\Blocked";
    const problems = [];
    try {
      writeFileSync(hostPath(blocked), "a file");
      const first = wineRun([windowsPath(setup), "/S"]);
      problems.push(first.status === 0 ? "" : `the first setup exited ${first.status}`);
      reg("add", uninstallKey, "/v", "DisplayVersion", "/d", "1.0.0", "/f", "/reg:64");
      const before = statSync(hostPath(`${defaultFolder}\\tolvaskern.exe`)).mtimeMs;
      const refused = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${blocked}\\tolvaskern`]);
      const values = registrationValues() ?? {};
      problems.push(
        refused.status !== 0 ? "" : "setup exited 0",
        /cannot install into C:\\Blocked\\tolvaskern: C:\\Blocked is a file\. Nothing was changed\./.test(refused.stderr)
          ? "" : `setup said ${JSON.stringify(refused.stderr)}`,
        values.DisplayVersion === "1.0.0" ? "" : `the registration was written (version ${values.DisplayVersion})`,
        values.InstallLocation === defaultFolder ? "" : `InstallLocation ${values.InstallLocation}`,
        statSync(hostPath(`${defaultFolder}\\tolvaskern.exe`)).mtimeMs === before ? "" : "the registered copy was written",
        statSync(hostPath(blocked)).isFile() ? "" : `${blocked} is no longer the file`,
      );
      return problems;
    } finally {
      rmSync(hostPath(blocked), { force: true });
      cleanUpInstalls();
    }
  });

  // A default install, for the checks below whose setups must leave it as it is: the time its
  // program file was written.
  const installDefault = () => {
    const run = wineRun([windowsPath(setup), "/S"]);
    if (run.status !== 0) throw new Error(`the first setup exited ${run.status}: ${run.stderr}`);
    return statSync(hostPath(`${defaultFolder}\\tolvaskern.exe`)).mtimeMs;
  };
  // What must hold of that install after a setup that refused or failed.
  const defaultCopyKept = (when, exeTime) => {
    const values = registrationValues() ?? {};
    return [
      ...["tolvaskern.exe", "uninstall.exe"].map((file) =>
        existsSync(hostPath(`${defaultFolder}\\${file}`)) ? "" : `${when}, ${defaultFolder}\\${file} was gone`),
      statSync(hostPath(`${defaultFolder}\\tolvaskern.exe`), { throwIfNoEntry: false })?.mtimeMs === exeTime ? "" : `${when}, the installed tolvaskern.exe was written`,
      values.InstallLocation === defaultFolder ? "" : `${when}, the registration names ${JSON.stringify(values.InstallLocation)}`,
      values.UninstallString === `"${defaultFolder}\\uninstall.exe"` ? "" : `${when}, UninstallString ${JSON.stringify(values.UninstallString)}`,
      ...shortcuts.map((file) => (existsSync(hostPath(file)) ? "" : `${when}, ${file} was gone`)),
    ];
  };

  await check("a silent setup into a share that does not answer fails, saying why, and keeps the installed copy, its registration and shortcuts", () => {
    const problems = [];
    try {
      const exeTime = installDefault();
      for (const share of ["\\\\nohost\\share\\x", "\\\\?\\UNC\\nohost\\share\\x"]) {
        const run = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${share}`]);
        problems.push(
          run.status === 2 ? "" : `${share}: setup exited ${run.status}`,
          /cannot install into \\\\nohost\\share\\x: the share \\\\nohost\\share does not answer\. Nothing was changed\./.test(run.stderr)
            ? "" : `${share}: setup said ${JSON.stringify(run.stderr)}`,
          ...defaultCopyKept(`after the setup into ${share}`, exeTime),
        );
      }
      return problems;
    } finally {
      cleanUpInstalls();
    }
  });

  await check("an unregistered copy's uninstall.exe started from a share, beside the registered installation, answers 2 when it cannot name its folder, and never removes the registered copy", () => {
    // A share of Wine's: \\server\share is the folder dosdevices\unc\server\share leads to.
    const shareLink = path.join(prefix, "dosdevices", "unc", "server", "share");
    const shareRoot = path.join(work, "share");
    const orphan = path.join(shareRoot, "orphan");
    const problems = [];
    try {
      const exeTime = installDefault();
      rmSync(shareLink, { force: true });
      mkdirSync(path.dirname(shareLink), { recursive: true });
      symlinkSync(shareRoot, shareLink);
      for (const spelling of ["\\\\server\\share\\orphan", "\\\\?\\UNC\\server\\share\\orphan"]) {
        rmSync(orphan, { recursive: true, force: true });
        mkdirSync(orphan, { recursive: true });
        for (const file of ["tolvaskern.exe", "uninstall.exe"]) copyFileSync(hostPath(`${defaultFolder}\\${file}`), path.join(orphan, file));
        writeFileSync(path.join(orphan, "notes.txt"), "the user's notes");
        const run = wineRun([`${spelling}\\uninstall.exe`, "/S"]);
        const left = readdirSync(orphan).sort();
        console.log(`    (${spelling}\\uninstall.exe /S: exit ${run.status}, left ${JSON.stringify(left)}: ${run.stderr.trim()})`);
        problems.push(
          run.status === 2 ? "" : `${spelling}: uninstall.exe exited ${run.status}: ${run.stderr}`,
          /has no drive letter or share .*Nothing was removed\./.test(run.stderr) ? "" : `${spelling}: uninstall.exe said ${JSON.stringify(run.stderr)}`,
          left.join() === "notes.txt,tolvaskern.exe,uninstall.exe" ? "" : `${spelling}: the copy there holds ${left.join(", ")}`,
          ...defaultCopyKept(`after ${spelling}\\uninstall.exe`, exeTime),
        );
      }
      return problems;
    } finally {
      rmSync(shareLink, { force: true });
      rmSync(shareRoot, { recursive: true, force: true });
      cleanUpInstalls();
    }
  });

  await check("a move whose new copy cannot be written removes what it wrote, saying so, and keeps the installed copy, its registration and shortcuts", () => {
    const locked = hostPath(`${mine}\\uninstall.exe`);
    try {
      const exeTime = installDefault();
      mkdirSync(hostPath(mine), { recursive: true });
      // This program's own uninstall.exe, which the host keeps from being written.
      copyFileSync(hostPath(`${defaultFolder}\\uninstall.exe`), locked);
      if (spawnSync("chattr", ["+i", locked]).status !== 0) return new Skip("the host cannot make a file immutable (chattr +i) to keep the setup from writing it");
      const run = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${mine}`]);
      return [
        run.status === 2 ? "" : `setup exited ${run.status}`,
        /could not install into C:\\Mine: C:\\Mine\\uninstall\.exe could not be written\. The files and folders this setup had made there were removed/.test(run.stderr)
          ? "" : `setup said ${JSON.stringify(run.stderr)}`,
        existsSync(hostPath(`${mine}\\tolvaskern.exe`)) ? `${mine}\\tolvaskern.exe stays` : "",
        ...defaultCopyKept(`after the setup into ${mine}`, exeTime),
      ];
    } finally {
      spawnSync("chattr", ["-i", locked]);
      cleanUpInstalls();
    }
  });

  await check("a silent setup refuses a system, root or profile folder, saying so, and writes nothing there", () => {
    const profile = wineRun(["cmd", "/c", "echo %USERPROFILE%"]).stdout.trim();
    const problems = [];
    try {
      for (const folder of ["C:\\Program Files", "C:\\", "C:\\ProgramData", system32, profile]) {
        const files = ["tolvaskern.exe", "uninstall.exe"].map((name) => hostPath(`${folder.replace(/\\$/, "")}\\${name}`));
        const before = files.map((file) => existsSync(file));
        const run = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${folder}`]);
        problems.push(
          run.status === 2 ? "" : `${folder}: setup exited ${run.status}`,
          /is a system, root or profile folder\. Nothing was changed\./.test(run.stderr) ? "" : `${folder}: setup said ${JSON.stringify(run.stderr)}`,
          ...files.map((file, i) => (!before[i] && existsSync(file) ? `${file} was written` : "")),
          registrationValues() === null ? "" : `${folder}: a registration was written`,
        );
        // What a setup wrote there goes, so that the next folder's run starts as this one did.
        files.forEach((file, i) => !before[i] && rmSync(file, { force: true }));
        reg("delete", uninstallKey, "/f", "/reg:64");
      }
      return problems;
    } finally {
      cleanUpInstalls();
    }
  });

  await check("a silent setup refuses a folder holding another program's uninstall.exe or tolvaskern.exe, naming it, and keeps it; an older release's in the registered folder is upgraded in place", () => {
    const other = "C:\\OtherApp";
    const foreign = readFileSync(fakeTool);
    const problems = [];
    try {
      const exeTime = installDefault();
      // Alone in its folder; a folder of that name too.
      for (const [folder, name, kind] of [[other, "uninstall.exe", "file"], [other, "tolvaskern.exe", "file"], [mine, "uninstall.exe", "folder"]]) {
        const planted = `${folder}\\${name}`;
        rmSync(hostPath(folder), { recursive: true, force: true });
        mkdirSync(hostPath(folder), { recursive: true });
        if (kind === "file") writeFileSync(hostPath(planted), foreign);
        else mkdirSync(hostPath(planted));
        const run = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${folder}`]);
        const said = new RegExp(`cannot install into ${ansiPattern(folder)}: ${ansiPattern(planted)} is another program's ${kind}\\. Nothing was changed\\.`);
        const kept = kind === "file" ? bytesOf(planted)?.equals(foreign) : statSync(hostPath(planted), { throwIfNoEntry: false })?.isDirectory();
        const now = readdirSync(hostPath(folder));
        problems.push(
          run.status === 2 ? "" : `${planted} (a ${kind}): setup exited ${run.status}`,
          said.test(run.stderr) ? "" : `${planted} (a ${kind}): setup said ${JSON.stringify(run.stderr)}`,
          kept ? "" : `${planted} (a ${kind}) was written or removed`,
          now.length === 1 ? "" : `${folder} holds ${now.join(", ")}`,
          ...defaultCopyKept(`after the setup into ${folder}`, exeTime),
        );
        rmSync(hostPath(folder), { recursive: true, force: true });
      }
      // An older release's uninstall.exe carries no marker: the registration vouches for it.
      const uninstaller = `${defaultFolder}\\uninstall.exe`;
      const ours = bytesOf(uninstaller);
      if (!ours) return [...problems, `no ${uninstaller} to stand in for an older release's`];
      writeFileSync(hostPath(uninstaller), foreign);
      const upgrade = wineRun([windowsPath(setup), "/S"]);
      problems.push(
        upgrade.status === 0 ? "" : `the setup over an older release exited ${upgrade.status}: ${upgrade.stderr}`,
        bytesOf(uninstaller)?.equals(ours) ? "" : "the older release's uninstall.exe was not replaced",
        registrationValues()?.InstallLocation === defaultFolder ? "" : `after the upgrade the registration names ${registrationValues()?.InstallLocation}`,
        // The folder the first setup made is still the setup's to remove.
        registrationValues()?.CreatedFolder === defaultFolder ? "" : `after the upgrade CreatedFolder is ${registrationValues()?.CreatedFolder}`,
      );
      return problems;
    } finally {
      rmSync(hostPath(other), { recursive: true, force: true });
      cleanUpInstalls();
    }
  });

  await check("a /D= and a registration spelled with forward slashes name the folder spelled with backslashes: one installation", () => {
    const apps = "C:\\Apps";
    const folder = `${apps}\\tk`;
    const registeredThere = (when) => {
      const values = registrationValues() ?? {};
      return [
        values.InstallLocation === folder ? "" : `${when}, InstallLocation ${JSON.stringify(values.InstallLocation)}`,
        values.UninstallString === `"${folder}\\uninstall.exe"` ? "" : `${when}, UninstallString ${JSON.stringify(values.UninstallString)}`,
        values.CreatedFolder === apps ? "" : `${when}, CreatedFolder ${JSON.stringify(values.CreatedFolder)}`,
        ...["tolvaskern.exe", "uninstall.exe"].map((file) => (existsSync(hostPath(`${folder}\\${file}`)) ? "" : `${when}, no ${folder}\\${file}`)),
        existsSync(hostPath(defaultFolder)) ? `${when}, ${defaultFolder} was made` : "",
      ];
    };
    const problems = [];
    try {
      rmSync(hostPath(apps), { recursive: true, force: true });
      for (const spelling of ["C:/Apps/tk", folder]) {
        const run = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${spelling}`]);
        problems.push(
          run.status === 0 ? "" : `the setup into ${spelling} exited ${run.status}: ${run.stderr}`,
          ...registeredThere(`after the setup into ${spelling}`),
        );
      }
      // A plain setup finds the copy that such a registration names.
      setRegistration({ InstallLocation: "C:/Apps/tk", UninstallString: '"C:/Apps/tk/uninstall.exe"' });
      const plain = wineRun([windowsPath(setup), "/S"]);
      problems.push(
        plain.status === 0 ? "" : `the plain setup exited ${plain.status}: ${plain.stderr}`,
        ...registeredThere("after a plain setup over a registration with forward slashes"),
      );
      return problems;
    } finally {
      if (existsSync(hostPath(`${folder}\\uninstall.exe`))) wineRun([`${folder}\\uninstall.exe`, "/S"]);
      rmSync(hostPath(apps), { recursive: true, force: true });
      cleanUpInstalls();
    }
  });

  // A drive on a file system of its own, another volume than the one holding TEMP: a small tmpfs
  // behind a drive letter of Wine's, empty at first. Unmounted whatever fails (the shell script
  // that runs these checks unmounts it too, should this script be killed).
  const otherVolume = path.join(repo, "build-win-release", "wine", "other-volume");
  const otherVolumeMounted = () => spawnSync("mountpoint", ["-q", otherVolume]).status === 0;
  const unmountOtherVolume = () => {
    if (otherVolumeMounted()) spawnSync("umount", ["-l", otherVolume]);
  };
  const freeLetter = [..."ghijklmpqrsuwxy"].find((letter) => !existsSync(path.join(prefix, "dosdevices", `${letter}:`)));
  const otherDrive = `${(freeLetter ?? "g").toUpperCase()}:`;
  const otherDriveLink = path.join(prefix, "dosdevices", `${freeLetter}:`);
  const otherDriveFolder = `${otherDrive}\\tolvaskern`;
  const onOtherDrive = (windows) => path.join(otherVolume, windows.slice(3).replaceAll("\\", "/"));
  // A fresh, empty volume behind the drive for body; a Skip when the host cannot mount one.
  async function withOtherVolume(body) {
    if (!freeLetter) return new Skip("no drive letter is free in Wine's prefix");
    unmountOtherVolume();
    mkdirSync(otherVolume, { recursive: true });
    const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=64m", "tmpfs", otherVolume], { encoding: "utf8" });
    if (mounted.status !== 0) return new Skip(`no file system could be mounted for a drive on another volume (${(mounted.stderr || "").trim()})`);
    try {
      symlinkSync(otherVolume, otherDriveLink);
      return await body();
    } finally {
      if (existsSync(onOtherDrive(`${otherDriveFolder}\\uninstall.exe`))) wineRun([`${otherDriveFolder}\\uninstall.exe`, "/S"]);
      reg("delete", uninstallKey, "/f", "/reg:64");
      rmSync(otherDriveLink, { force: true });
      unmountOtherVolume();
    }
  }
  // The folders "~nsu<unique>.tmp" at the other drive's root.
  const ownRootFolders = () => (otherVolumeMounted() ? readdirSync(otherVolume).filter((name) => /^~nsu.*\.tmp$/i.test(name)) : []);

  await check("a setup under an empty drive's root records the folder it made, never the drive; uninstall.exe /S there, TEMP on another volume, removes the folder with 0 and names no root, even one an earlier setup recorded", () =>
    withOtherVolume(async () => {
      const installed = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${otherDriveFolder}`]);
      const values = registrationValues() ?? {};
      const problems = [
        installed.status === 0 ? "" : `the setup exited ${installed.status}: ${installed.stderr}`,
        values.CreatedFolder === otherDriveFolder ? "" : `CreatedFolder is ${JSON.stringify(values.CreatedFolder)}, not ${otherDriveFolder}`,
      ];
      if (installed.status !== 0) return problems;
      // An earlier setup recorded the drive, and a file of the user's lies at its root.
      reg("add", uninstallKey, "/v", "CreatedFolder", "/d", otherDrive, "/f", "/reg:64");
      const usersFile = path.join(otherVolume, "notes.txt");
      writeFileSync(usersFile, "the user's notes");
      for (const name of ownTempFolders()) rmSync(path.join(hostPath(temp), name), { recursive: true, force: true });
      const run = wineRun([`${otherDriveFolder}\\uninstall.exe`, "/S"]);
      problems.push(
        run.status === 0 ? "" : `uninstall.exe exited ${run.status}: ${run.stderr}`,
        // Looked at right when it returned: uninstall.exe waits for the removal.
        existsSync(onOtherDrive(otherDriveFolder)) ? `when uninstall.exe returned, ${otherDriveFolder} stayed with ${readdirSync(onOtherDrive(otherDriveFolder)).join(", ")}` : "",
        registrationValues() === null ? "" : "the registration stays",
        existsSync(usersFile) ? "" : "the user's file at the drive's root was removed",
      );
      // Its own folders, under TEMP and at the drive's root, go once its programs have ended.
      await waitFor(() => ownTempFolders().length === 0 && ownRootFolders().length === 0, 60000);
      problems.push(
        ...ownTempFolders().map((name) => `${temp}\\${name} stays`),
        ...ownRootFolders().map((name) => `${otherDrive}\\${name} stays`),
      );
      return problems;
    }));

  // Runs command under Wine and kills every process of Wine's as soon as moment() holds (polled on
  // the host's files; the kill lands a little later) or the command has ended; Wine's server is
  // started again. Whether the moment came.
  async function killWineWhen(command, moment) {
    const killed = spawnGroup(wine, command, { stdio: "ignore" });
    try {
      const deadline = Date.now() + 120000;
      let came = false;
      while (!(came = moment()) && killed.exitCode === null && Date.now() < deadline) await sleep(2);
      spawnSync(process.env.TOLVASKERN_WINESERVER, ["-k"], { stdio: "ignore" });
      spawnSync(process.env.TOLVASKERN_WINESERVER, ["-w"], { stdio: "ignore" });
      return came;
    } finally {
      await killed.stop();
      spawnSync(process.env.TOLVASKERN_WINESERVER, ["-p"], { stdio: "ignore" });
      spawnSync(wine, ["cmd", "/c", "exit"], { stdio: "ignore", timeout: 180000 });
    }
  }

  await check("a setup killed while writing leaves nothing in the way of the same command, which installs; what it was writing goes, a file of the user's stays", async () => {
    const notesOfUser = hostPath(`${mine}\\notes.txt`);
    const writingNames = ["tolvaskern.exe", "uninstall.exe"].map((name) => `~setup-writing.${name}`);
    const problems = [];
    const beforeTemp = new Set(ownTempFolders());
    try {
      cleanUpInstalls();
      mkdirSync(hostPath(mine), { recursive: true });
      writeFileSync(notesOfUser, "the user's notes");
      const command = ["cmd", "/c", `${windowsPath(setup)} /S /D=${mine}`];
      // Killed as soon as a program file is being written.
      await killWineWhen(command, () => readdirSync(hostPath(mine)).some((name) => name !== "notes.txt"));
      console.log(`    (killed with ${JSON.stringify(readdirSync(hostPath(mine)).map((name) => `${name}: ${statSync(path.join(hostPath(mine), name)).size}`))})`);
      // What a kill right after a file was opened leaves, whenever this one came.
      for (const name of writingNames) if (!existsSync(hostPath(`${mine}\\${name}`))) writeFileSync(hostPath(`${mine}\\${name}`), "");
      const again = wineRun(command);
      const values = registrationValues() ?? {};
      const uninstaller = path.join(repo, "build-win-release", "package", "uninstall.exe");
      problems.push(
        again.status === 0 ? "" : `the same setup again exited ${again.status}: ${again.stderr}`,
        values.InstallLocation === mine ? "" : `the registration names ${JSON.stringify(values.InstallLocation)}`,
        bytesOf(`${mine}\\tolvaskern.exe`)?.equals(readFileSync(portableExe)) ? "" : `${mine}\\tolvaskern.exe is not the program`,
        bytesOf(`${mine}\\uninstall.exe`)?.equals(readFileSync(uninstaller)) ? "" : `${mine}\\uninstall.exe is not the uninstaller`,
        existsSync(notesOfUser) ? "" : "the user's file was removed",
        ...readdirSync(hostPath(mine)).filter((name) => !["tolvaskern.exe", "uninstall.exe", "notes.txt"].includes(name)).map((name) => `${mine}\\${name} stays`),
      );
      return problems;
    } finally {
      for (const name of ownTempFolders()) if (!beforeTemp.has(name)) rmSync(path.join(hostPath(temp), name), { recursive: true, force: true });
      cleanUpInstalls();
    }
  });

  // Whether a shortcut's file names the program in folder, by its path as the shortcut stores it
  // (in the ANSI code page and in UTF-16).
  const shortcutNames = (file, folder) => {
    const bytes = readFileSync(hostPath(file));
    const program = `${folder}\\tolvaskern.exe`;
    return [Buffer.from(program, "latin1"), Buffer.from(program, "utf16le")].some((spelling) => bytes.includes(spelling));
  };
  // What must hold whenever a move stops: the registration names a copy with its program and an
  // uninstaller, and each shortcut there is names the program of a whole copy among folders.
  const registeredCopyIsWhole = (when, folders) => {
    const values = registrationValues();
    const whole = (folder) => ["tolvaskern.exe", "uninstall.exe"].every((file) => existsSync(hostPath(`${folder}\\${file}`)));
    if (!values) return [`${when}, the registration was gone`];
    const folder = values.InstallLocation ?? "";
    return [
      whole(folder) ? "" : `${when}, the registration names ${JSON.stringify(folder)}, which holds ${existsSync(hostPath(folder)) ? readdirSync(hostPath(folder)).join(", ") : "nothing"}`,
      values.UninstallString === `"${folder}\\uninstall.exe"` ? "" : `${when}, UninstallString ${JSON.stringify(values.UninstallString)} with InstallLocation ${JSON.stringify(folder)}`,
      ...shortcuts.filter((file) => existsSync(hostPath(file))).map((file) => {
        const named = folders.find((candidate) => shortcutNames(file, candidate));
        return named && whole(named) ? "" : `${when}, ${file} names ${named ? `${named}, which is not whole` : "none of the copies"}`;
      }),
    ];
  };
  // The folders a killed uninstall.exe's launcher left under TEMP (its moved file among them).
  const removeNewTempFolders = (before) => {
    for (const name of ownTempFolders()) if (!before.has(name)) rmSync(path.join(hostPath(temp), name), { recursive: true, force: true });
  };

  await check("an uninstall killed once uninstall.exe has moved itself away leaves a registration whose uninstaller runs, which then finishes the removal with 0", async () => {
    const beforeTemp = new Set(ownTempFolders());
    // The launcher's running file, moved into its folder under TEMP.
    const movedAway = () => ownTempFolders().some((name) => !beforeTemp.has(name) && existsSync(path.join(hostPath(temp), name, "launcher.exe")));
    try {
      cleanUpInstalls();
      installDefault();
      const hit = await killWineWhen([`${defaultFolder}\\uninstall.exe`, "/S"], movedAway);
      const left = existsSync(hostPath(defaultFolder)) ? readdirSync(hostPath(defaultFolder)) : [];
      console.log(`    (${hit ? "" : "the moment did not come; "}left ${JSON.stringify(left)}, registration ${registrationValues() ? "there" : "gone"})`);
      // The program goes first, so the registration may name a folder without it; never one
      // without the uninstaller that finishes the removal.
      const values = registrationValues();
      const uninstaller = values ? values.UninstallString?.replaceAll('"', "") : `${defaultFolder}\\uninstall.exe`;
      const problems = [
        !values || (values.UninstallString === `"${values.InstallLocation}\\uninstall.exe"` && existsSync(hostPath(uninstaller)))
          ? "" : `the registration names ${values.UninstallString}, which is missing`,
        values || !left.includes("tolvaskern.exe") ? "" : "the registration went before the program",
      ];
      if (!existsSync(hostPath(uninstaller))) return problems;
      const again = wineRun([uninstaller, "/S"]);
      await waitFor(() => ownTempFolders().every((name) => beforeTemp.has(name) || existsSync(path.join(hostPath(temp), name, "launcher.exe"))), 60000);
      return [
        ...problems,
        again.status === 0 ? "" : `uninstalled again, uninstall.exe exited ${again.status}: ${again.stderr}`,
        existsSync(hostPath(defaultFolder)) ? `uninstalled again, ${defaultFolder} stays with ${readdirSync(hostPath(defaultFolder)).join(", ")}` : "",
        registrationValues() === null ? "" : "uninstalled again, the registration stays",
        ...shortcuts.map((file) => (existsSync(hostPath(file)) ? `uninstalled again, ${file} stays` : "")),
      ];
    } finally {
      removeNewTempFolders(beforeTemp);
      cleanUpInstalls();
    }
  });

  await check("a move killed at any moment once its new copy is whole leaves the registration and shortcuts naming a whole copy, and the same setup then finishes the move", async () => {
    const problems = [];
    // A killed setup leaves its folder under TEMP, which the DLL check below must not meet.
    const beforeTemp = new Set(ownTempFolders());
    const command = ["cmd", "/c", `${windowsPath(setup)} /S /D=${mine}`];
    const moments = [
      ["its new copy's files were in place", () => existsSync(hostPath(`${mine}\\uninstall.exe`))],
      ["the earlier program went", () => !existsSync(hostPath(`${defaultFolder}\\tolvaskern.exe`))],
    ];
    try {
      for (const [moment, came] of moments) {
        cleanUpInstalls();
        installDefault();
        const when = `killed once ${moment}`;
        const hit = await killWineWhen(command, came);
        const listing = (folder) => (existsSync(hostPath(folder)) ? readdirSync(hostPath(folder)) : "gone");
        console.log(`    (${when}: ${hit ? "" : "the moment did not come; "}${defaultFolder}: ${JSON.stringify(listing(defaultFolder))}, ${mine}: ${JSON.stringify(listing(mine))}, registration names ${registrationValues()?.InstallLocation})`);
        problems.push(...registeredCopyIsWhole(when, [defaultFolder, mine]));
        const again = wineRun(command);
        const values = registrationValues() ?? {};
        problems.push(
          again.status === 0 ? "" : `${when}, the same setup again exited ${again.status}: ${again.stderr}`,
          values.InstallLocation === mine ? "" : `${when}, after the same setup again, the registration names ${values.InstallLocation}`,
          // Killed while the earlier copy's files went, the same setup finishes their removal.
          existsSync(hostPath(defaultFolder)) ? `${when}, after the same setup again, ${defaultFolder} stays with ${readdirSync(hostPath(defaultFolder)).join(", ")}` : "",
        );
      }
      return problems;
    } finally {
      removeNewTempFolders(beforeTemp);
      cleanUpInstalls();
    }
  });

  // Holds a file open as another program may (tests/windows/hold_file.c): it can be written but not
  // removed. The caller stops the holder.
  const holdFileExe = path.join(work, "hold_file.exe");
  async function holdFile(file) {
    if (!existsSync(holdFileExe)) {
      const built = spawnSync("x86_64-w64-mingw32-gcc", ["-std=c11", "-O2", "-Wall", "-Wextra", "-Werror", "-municode", "-D_WIN32_WINNT=0x0A00",
        "-o", holdFileExe, path.join(repo, "tests", "windows", "hold_file.c")], { encoding: "utf8" });
      if (built.status !== 0) throw new Error(`hold_file.c did not build: ${built.stderr}`);
    }
    const signal = path.join(work, "held");
    rmSync(signal, { force: true });
    const holder = spawnGroup(wine, [windowsPath(holdFileExe), file, windowsPath(signal)], { stdio: "ignore" });
    await waitFor(() => existsSync(signal) || holder.exitCode !== null, 60000);
    if (!existsSync(signal)) {
      await holder.stop();
      throw new Error(`${file} could not be held (hold_file exited ${holder.exitCode})`);
    }
    return holder;
  }

  await check("a move stopped after its switch (the earlier program held open) is finished by the same setup again, or by the new copy's uninstall.exe: the earlier copy goes, the user's file stays", async () => {
    const problems = [];
    const beforeTemp = new Set(ownTempFolders());
    const command = ["cmd", "/c", `${windowsPath(setup)} /S /D=${mine}`];
    const earlierFiles = ["tolvaskern.exe", "uninstall.exe"].map((file) => `${defaultFolder}\\${file}`);
    const notesOfUser = hostPath(`${defaultFolder}\\notes.txt`);
    const listing = (folder) => (existsSync(hostPath(folder)) ? readdirSync(hostPath(folder)).join(", ") : "nothing");
    // What finishes the move, and what must hold of the new copy after it.
    const finishers = [
      ["the same setup again", () => wineRun(command), () => [
        ...registeredCopyIsWhole("after the same setup again", [mine]),
        registrationValues()?.InstallLocation === mine ? "" : `after the same setup again, the registration names ${JSON.stringify(registrationValues()?.InstallLocation)}`,
      ]],
      ["the new copy's uninstall.exe", () => wineRun([`${mine}\\uninstall.exe`, "/S"]), () => [
        existsSync(hostPath(mine)) ? `after the new copy's uninstall.exe, ${mine} stays with ${listing(mine)}` : "",
        registrationValues() === null ? "" : "after the new copy's uninstall.exe, the registration stays",
      ]],
    ];
    try {
      for (const [finisher, finish, newCopy] of finishers) {
        cleanUpInstalls();
        installDefault();
        writeFileSync(notesOfUser, "the user's notes");
        // The earlier program cannot go: the move stops right after its switch.
        const holder = await holdFile(earlierFiles[0]);
        let moved;
        try {
          moved = wineRun(command);
        } finally {
          await holder.stop();
        }
        if (registrationValues()?.InstallLocation !== mine || !earlierFiles.every((file) => existsSync(hostPath(file)))) {
          problems.push(`before ${finisher}, the move did not stop after its switch (exit ${moved.status}): the registration names ${registrationValues()?.InstallLocation}, ${defaultFolder} holds ${listing(defaultFolder)}`);
          continue;
        }
        const run = finish();
        const when = `after ${finisher}`;
        problems.push(
          // The user's file keeps the folder the first setup made, which is said.
          run.status === 3 && /still there:.* C:\\Program Files\\tolvaskern;/.test(run.stderr)
            ? "" : `${finisher} exited ${run.status}: ${JSON.stringify(run.stderr)}`,
          ...earlierFiles.map((file) => (existsSync(hostPath(file)) ? `${when}, ${file} stays` : "")),
          existsSync(notesOfUser) ? "" : `${when}, the user's file was removed`,
          ...newCopy(),
        );
        if (finisher === "the same setup again") {
          // Nothing of the earlier copy is left to finish.
          const later = wineRun(command);
          problems.push(later.status === 0 ? "" : `a later setup exited ${later.status}: ${later.stderr}`);
        }
      }
      await waitFor(() => ownTempFolders().every((name) => beforeTemp.has(name)), 60000);
      return problems;
    } finally {
      removeNewTempFolders(beforeTemp);
      cleanUpInstalls();
    }
  });

  await check("while the earlier copy a stopped move left is still held, a move elsewhere is refused, saying why, and changes nothing; released, it removes both earlier copies", async () => {
    const problems = [];
    const third = "C:\\Third";
    const beforeTemp = new Set(ownTempFolders());
    const earlierFiles = ["tolvaskern.exe", "uninstall.exe"].map((file) => `${defaultFolder}\\${file}`);
    const moveTo = (folder) => wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${folder}`]);
    const cleanUp = () => {
      if (existsSync(hostPath(`${third}\\uninstall.exe`))) wineRun([`${third}\\uninstall.exe`, "/S"]);
      rmSync(hostPath(third), { recursive: true, force: true });
      cleanUpInstalls();
    };
    try {
      cleanUp();
      installDefault();
      const holder = await holdFile(earlierFiles[0]);
      try {
        const stopped = moveTo(mine);
        if (registrationValues()?.InstallLocation !== mine) return [`the move to ${mine} did not switch (exit ${stopped.status}): ${stopped.stderr}`];
        const refused = moveTo(third);
        problems.push(
          refused.status === 2 && new RegExp(`earlier installation in ${ansiPattern(defaultFolder)}.*could not be removed.*The installation was not changed`).test(refused.stderr)
            ? "" : `with the earlier copy held, the move to ${third} exited ${refused.status}: ${JSON.stringify(refused.stderr)}`,
          existsSync(hostPath(third)) ? `with the earlier copy held, ${third} was made` : "",
          ...registeredCopyIsWhole("with the earlier copy held", [mine]),
          registrationValues()?.InstallLocation === mine ? "" : `with the earlier copy held, the registration names ${registrationValues()?.InstallLocation}`,
        );
      } finally {
        await holder.stop();
      }
      const moved = moveTo(third);
      problems.push(
        moved.status === 0 ? "" : `released, the move to ${third} exited ${moved.status}: ${moved.stderr}`,
        registrationValues()?.InstallLocation === third ? "" : `released, the registration names ${registrationValues()?.InstallLocation}`,
        ...[defaultFolder, mine].map((folder) => (existsSync(hostPath(folder)) ? `released, ${folder} stays with ${readdirSync(hostPath(folder)).join(", ")}` : "")),
      );
      await waitFor(() => ownTempFolders().every((name) => beforeTemp.has(name)), 60000);
      return problems;
    } finally {
      removeNewTempFolders(beforeTemp);
      cleanUp();
    }
  });

  await check("an earlier folder recorded with the registration is taken only as a move takes one: a root, system or profile folder, another program's files and the folder installed into keep all their files, and the record goes", () => {
    const command = ["cmd", "/c", `${windowsPath(setup)} /S /D=${mine}`];
    const stage = path.join(repo, "build-win-release", "package");
    const ours = { "tolvaskern.exe": path.join(stage, "tolvaskern.exe"), "uninstall.exe": path.join(stage, "uninstall.exe") };
    const anothers = { "tolvaskern.exe": fakeTool, "uninstall.exe": fakeTool };
    // The folder recorded, and the files planted there (the program's own, marked, where only the
    // folder's test can keep them).
    const cases = [
      ["C:\\", ours],
      [system32, ours],
      ["C:\\users\\Public", ours],
      ["C:\\Another program", anothers],
      [mine, {}],
    ];
    const problems = [];
    try {
      cleanUpInstalls();
      const first = wineRun(command);
      if (first.status !== 0) return [`the first setup exited ${first.status}: ${first.stderr}`];
      for (const [folder, files] of cases) {
        const planted = Object.keys(files).map((name) => `${folder.replace(/\\$/, "")}\\${name}`);
        mkdirSync(hostPath(`${folder}\\`), { recursive: true });
        try {
          for (const [name, source] of Object.entries(files)) copyFileSync(source, hostPath(`${folder}\\${name}`));
          reg("add", uninstallKey, "/v", "EarlierFolder", "/t", "REG_SZ", "/d", folder, "/reg:64", "/f");
          const run = wineRun(command);
          const when = `with ${folder} recorded`;
          problems.push(
            run.status === 0 ? "" : `${when}, the setup exited ${run.status}: ${run.stderr}`,
            ...planted.map((file) => (existsSync(hostPath(file)) ? "" : `${when}, ${file} was removed`)),
            ...registeredCopyIsWhole(when, [mine]),
            registrationValues()?.EarlierFolder === undefined ? "" : `${when}, the record stays`,
          );
        } finally {
          if (folder !== mine) for (const file of planted) rmSync(hostPath(file), { force: true });
        }
      }
      return problems;
    } finally {
      rmSync(hostPath("C:\\Another program"), { recursive: true, force: true });
      cleanUpInstalls();
    }
  });

  await check("DLLs planted beside the setup, in its current folder, beside uninstall.exe and in TEMP are not loaded", async () => {
    // What NSIS's programs and the System plugin calls would look for in a program's folder
    // first if the search were not kept to System32; Wine is told to take such DLLs first.
    const names = ["version", "uxtheme", "userenv", "wtsapi32", "dwmapi", "cryptbase", "propsys", "oleacc", "apphelp", "comctl32"];
    const env = { ...process.env, WINEDLLOVERRIDES: `${process.env.WINEDLLOVERRIDES};${names.join(",")}=n,b` };
    const setupFolder = path.join(work, "setup-planted");
    mkdirSync(setupFolder, { recursive: true });
    const plantedSetup = path.join(setupFolder, path.basename(setup));
    copyFileSync(setup, plantedSetup);
    const folders = [setupFolder, hostPath(temp)];
    const plant = (folder) => names.forEach((name) => copyFileSync(plantedDll, path.join(folder, `${name}.dll`)));
    const loaded = () => folders.flatMap((folder) =>
      names.filter((name) => existsSync(path.join(folder, `${name}.dll.loaded`))).map((name) => path.join(folder, `${name}.dll`)));
    folders.forEach(plant);
    const problems = [];
    try {
      const installed = spawnSync(wine, ["cmd", "/c", `${windowsPath(plantedSetup)} /S /D=${programFolder}`], { cwd: setupFolder, env, stdio: "ignore", timeout: 180000 });
      problems.push(installed.status === 0 ? "" : `setup exited ${installed.status}`);
      // uninstall.exe moves itself away, so the DLLs beside it are looked at in a folder of
      // their own that it leaves in place of the installation folder's last file.
      folders.push(hostPath(programFolder));
      plant(hostPath(programFolder));
      const removed = spawnSync(wine, [`${programFolder}\\uninstall.exe`, "/S"], { cwd: hostPath(temp), env, stdio: "ignore", timeout: 180000 });
      // The planted DLLs keep the program folder: the uninstall says so.
      problems.push(removed.status === 3 ? "" : `uninstall.exe exited ${removed.status} (3 expected: the planted DLLs keep the folder)`);
      problems.push(...loaded().map((file) => `${file} was loaded`));
      await waitFor(() => ownTempFolders().length === 0, 60000);
      problems.push(...ownTempFolders().map((name) => `${temp}\\${name} stays`));
    } finally {
      for (const folder of folders) for (const name of names) for (const file of [`${name}.dll`, `${name}.dll.loaded`]) rmSync(path.join(folder, file), { force: true });
      rmSync(hostPath(programFolder), { recursive: true, force: true });
      rmSync(hostPath(createdParent), { recursive: true, force: true });
    }
    return problems;
  });

  await check("the portable zip runs as portable, its data and web view folder beside the program", () => {
    const folder = windowsPath(path.dirname(portableExe));
    const answers = stdioSession(windowsPath(portableExe), [{ cmd: "get_distribution_channel" }, { cmd: "get_storage_location_info" }]);
    const info = okOf(answers.get(1));
    return [
      okOf(answers.get(0)) === "portable" ? "" : `channel ${JSON.stringify(answers.get(0).ok)}`,
      under(info.current_data_directory, folder) ? "" : `data directory ${info.current_data_directory}`,
      info.webview_data_directory?.toLowerCase() === `${folder}\\webview`.toLowerCase() ? "" : `web view folder ${info.webview_data_directory}`,
      existsSync(path.join(path.dirname(portableExe), "webview")) ? "" : "no webview folder beside the program",
    ];
  });

  await check("the zip's manifest is byte for byte the one the program writes", () => {
    const bare = path.join(work, "bare");
    mkdirSync(bare, { recursive: true });
    copyFileSync(portableExe, path.join(bare, "tolvaskern.exe"));
    // Without manifest and registration a copy is portable and writes the manifest back.
    stdioSession(windowsPath(path.join(bare, "tolvaskern.exe")), [{ cmd: "get_distribution_channel" }]);
    const zipped = readFileSync(path.join(path.dirname(portableExe), "tolvaskern.portable.json"), "utf8");
    const written = readFileSync(path.join(bare, "tolvaskern.portable.json"), "utf8");
    return [
      zipped === written ? "" : `zip ${JSON.stringify(zipped)}, program ${JSON.stringify(written)}`,
      zipped === canonicalManifest ? "" : `zip ${JSON.stringify(zipped)}`,
    ];
  });

  await check("the packaged program runs no tools\\ stand-in beside it and reads no TOLVASKERN_MACHINE profile", () => {
    const folder = path.join(work, "seams");
    const exe = path.join(folder, "tolvaskern.exe");
    const besideTools = path.join(folder, "tools");
    const profileTools = path.join(folder, "profile-tools");
    for (const tools of [besideTools, profileTools]) {
      mkdirSync(tools, { recursive: true });
      copyFileSync(fakeTool, path.join(tools, "powershell.exe"));
    }
    copyFileSync(portableExe, exe);
    // Where it is read, this profile moves the program's own path (and with it its data), turns
    // the token's elevation around and supplies tools.
    const plain = stdioSession(windowsPath(exe), [{ cmd: "check_admin_privilege" }]);
    const profile = path.join(folder, "machine.json");
    writeFileSync(profile, JSON.stringify({
      exe_path: "C:\\elsewhere\\tolvaskern.exe",
      elevated: !okOf(plain.get(0)),
      tools: windowsPath(profileTools),
    }));
    const calls = [{ cmd: "check_admin_privilege" }, { cmd: "get_storage_location_info" }, { cmd: "get_disk_health" }];
    const withProfile = { ...process.env, TOLVASKERN_MACHINE: windowsPath(profile) };
    const ran = () => [besideTools, profileTools].flatMap((tools) =>
      readdirSync(tools).filter((name) => name !== "powershell.exe").map((name) => `${path.basename(tools)}\\${name}`));
    const without = stdioSession(windowsPath(exe), calls);
    const released = stdioSession(windowsPath(exe), calls, withProfile);
    const problems = [
      ...ran().map((file) => `a stand-in ran: ${file} was written`),
      ...[0, 1].map((id) => JSON.stringify(okOf(released.get(id))) === JSON.stringify(okOf(without.get(id)))
        ? "" : `${calls[id].cmd} answered ${JSON.stringify(released.get(id))} under the profile, ${JSON.stringify(without.get(id))} without`),
    ];
    // The test build, whose seams these are, does take the profile and its tools: the check
    // above would otherwise prove nothing.
    const testBuild = stdioSession(testBuildExe, calls, withProfile);
    problems.push(
      okOf(testBuild.get(0)) !== okOf(plain.get(0)) ? "" : "the test build did not take the profile's elevation either",
      ran().some((file) => file.startsWith("profile-tools")) ? "" : "the test build did not run the profile's stand-in either",
    );
    return problems;
  });

  await systemOnlyChecks(portableExe, { startProgram, addressIn });

  // Wine answers the packaged program elevated; such a run's window is checked as one.
  const packagedElevated = okOf(stdioSession(windowsPath(portableExe), [{ cmd: "check_admin_privilege" }]).get(0)) === true;
  // An unelevated run's own way, the default browser, is then checked with the test build, which
  // takes its elevation from a machine profile.
  const unelevatedProfile = path.join(work, "unelevated-machine.json");
  writeFileSync(unelevatedProfile, JSON.stringify({ elevated: false }));
  const unelevatedStart = packagedElevated
    ? { exe: windowsPath(testBuildExe), env: { ...process.env, TOLVASKERN_MACHINE: windowsPath(unelevatedProfile) } }
    : { exe: windowsPath(portableExe), env: process.env };
  const edgeFolder = "C:\\edge-stand-in";
  const edgeCalls = hostPath(`${edgeFolder}\\msedge-calls.txt`);
  mkdirSync(hostPath(edgeFolder), { recursive: true });
  copyFileSync(edgeStandIn, hostPath(`${edgeFolder}\\msedge.exe`));
  // The prefix's handler of http links is the stand-in too (Wine's default would open the host's
  // browser); called that way it records the address and exits.
  reg("add", "HKLM\\Software\\Classes\\http\\shell\\open\\command", "/ve", "/d", `"${edgeFolder}\\msedge.exe" "%1"`, "/f");

  // The stand-in's recorded command lines, once each is written whole; the first of them.
  const recordedCalls = () => {
    const calls = existsSync(edgeCalls) ? readFileSync(edgeCalls, "utf8") : "";
    return calls.split("\n").slice(0, -1);
  };
  const recordedCall = () => recordedCalls()[0] ?? "";
  // The program without flags, as Explorer starts it.
  const startDesktop = () => startProgram(windowsPath(portableExe));
  // Ends the stand-in's app windows (each close request ends one) until the program has ended.
  async function closeEdgeUntilEnded(desktop) {
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      if (!existsSync(hostPath(`${edgeFolder}\\msedge-close`))) writeFileSync(hostPath(`${edgeFolder}\\msedge-close`), "");
      const code = await withTimeout(desktop.exited, 1000);
      if (code !== "timed out") return code;
    }
    return "timed out";
  }

  await check("with Edge registered, the interface opens in its app window and the program ends with it", async () => {
    const portTaken = await desktopPortSkip();
    if (portTaken) return portTaken;
    rmSync(edgeCalls, { force: true });
    reg("add", appPathsKey, "/ve", "/d", `${edgeFolder}\\msedge.exe`, "/f", "/reg:64");
    const desktop = startDesktop();
    try {
      if (!(await waitFor(recordedCall, 60000))) return [`Edge was not started; output: ${desktop.output()}`];
      const call = recordedCall();
      const url = /--app=(\S+)/.exec(call)?.[1] ?? "";
      const profile = `${windowsPath(path.dirname(portableExe))}\\webview\\main`;
      // Elevated, the profile is a folder made for the run, as a tool's held folder in TEMP is.
      const ownProfile = /--user-data-dir=(C:\\\S+\\Temp\\tolvaskern_tool_[0-9a-f_]+) /i.exec(call)?.[1];
      const answer = url ? await fetch(url, { redirect: "manual" }).catch((error) => ({ status: `${error.cause ?? error}; output: ${desktop.output()}` })) : null;
      const again = url && packagedElevated ? await fetch(url, { redirect: "manual" }).catch((error) => ({ status: String(error) })) : null;
      const before = await withTimeout(desktop.exited, 1000);
      writeFileSync(hostPath(`${edgeFolder}\\msedge-close`), "");
      const code = await withTimeout(desktop.exited, 30000);
      const profileProblems = !packagedElevated
        ? [call.toLowerCase().includes(`--user-data-dir=${profile}`.toLowerCase()) ? "" : `no --user-data-dir=${profile} in ${call}`]
        : [
            ownProfile ? "" : `no profile of the run's own in ${call}`,
            ownProfile && code !== "timed out" && existsSync(hostPath(ownProfile)) ? `the run's profile ${ownProfile} was left` : "",
            again?.status === 403 ? "" : `a second GET of the address gave ${again?.status}`,
          ];
      return [
        /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+$/.test(url) ? "" : `command line ${call}`,
        ...profileProblems,
        / --no-first-run( |$)/.test(call) && / --no-default-browser-check( |$)/.test(call) ? "" : `command line ${call}`,
        answer?.status === 303 ? "" : `GET of the address gave ${answer?.status}`,
        before === "timed out" ? "" : `the program ended while the window was open (${before})`,
        code === 0 ? "" : `after the window closed the program ${code === "timed out" ? "kept running" : `exited ${code}`}`,
      ];
    } finally {
      desktop.child.kill();
      desktop.close();
    }
  });

  await check("an exit call of the interface closes the app window and ends the program", async () => {
    const portTaken = await desktopPortSkip();
    if (portTaken) return portTaken;
    rmSync(edgeCalls, { force: true });
    const desktop = startDesktop();
    try {
      if (!(await waitFor(recordedCall, 60000))) return [`Edge was not started; output: ${desktop.output()}`];
      await exitThroughBridge(/--app=(\S+)/.exec(recordedCall())[1]);
      // The stand-in has no window to close, so it is ended after the grace period.
      const code = await withTimeout(desktop.exited, 30000);
      return [code === 0 ? "" : `after the exit call the program ${code === "timed out" ? "kept running" : `exited ${code}`}`];
    } finally {
      desktop.child.kill();
      desktop.close();
    }
  });

  await check("a second start shows the running program's interface again and ends at once", async () => {
    const portTaken = await desktopPortSkip();
    if (portTaken) return portTaken;
    rmSync(edgeCalls, { force: true });
    const desktop = startDesktop();
    try {
      if (!(await waitFor(recordedCall, 60000))) return [`Edge was not started; output: ${desktop.output()}`];
      const url = /--app=(\S+)/.exec(recordedCall())?.[1];
      const second = wineRun([windowsPath(portableExe)]);
      await waitFor(() => recordedCalls().length >= 2, 10000);
      const calls = recordedCalls();
      const secondUrl = /--app=(\S+)/.exec(calls[1] ?? "")?.[1];
      // Elevated, the second window gets an address of its own, which buys the session once.
      const secondLogin = packagedElevated && secondUrl ? await login(secondUrl).catch((error) => ({ status: String(error) })) : null;
      const code = await closeEdgeUntilEnded(desktop);
      return [
        second.status === 0 ? "" : `the second start exited ${second.status}: ${second.stderr}`,
        calls.length === 2 && (packagedElevated ? secondUrl !== url && new URL(secondUrl).origin === new URL(url).origin : secondUrl === url)
          ? "" : `Edge was started with ${JSON.stringify(calls)}`,
        !packagedElevated || secondLogin?.status === 303 ? "" : `the second window's address gave ${secondLogin?.status}`,
        code === 0 ? "" : `after its windows closed the program ${code === "timed out" ? "kept running" : `exited ${code}`}`,
      ];
    } finally {
      desktop.child.kill();
      desktop.close();
    }
  });

  await check("without Edge, the interface opens in the default browser, saying so; a second start opens it again; the program ends once its page has gone", async () => {
    const portTaken = await desktopPortSkip();
    if (portTaken) return portTaken;
    reg("delete", appPathsKey, "/f", "/reg:64");
    rmSync(edgeCalls, { force: true });
    const desktop = startProgram(unelevatedStart.exe, [], "desktop-out.txt", unelevatedStart.env);
    const page = new AbortController();
    try {
      const call = (await waitFor(recordedCall, 60000)) ? recordedCall() : "";
      const url = addressIn(call);
      const problems = [
        url && !call.includes("--app=") ? "" : `the default browser got ${JSON.stringify(call)}`,
        /Microsoft Edge was not found/.test(desktop.output()) ? "" : `output: ${desktop.output()}`,
      ];
      if (!url) return problems;
      const second = wineRun([unelevatedStart.exe], "", unelevatedStart.env);
      await waitFor(() => recordedCalls().length >= 2, 10000);
      const calls = recordedCalls();
      problems.push(
        second.status === 0 ? "" : `the second start exited ${second.status}: ${second.stderr}`,
        calls.length === 2 && addressIn(calls[1]) === url ? "" : `the default browser got ${JSON.stringify(calls)}`,
      );
      // A page of the interface: its event stream, held for a while, then gone.
      const cookie = await sessionOf(url);
      const { stream, reading } = await holdEventStream(url, cookie, page.signal);
      const whileOpen = await withTimeout(desktop.exited, 3000);
      const said = desktop.output();
      page.abort();
      await reading;
      const code = await withTimeout(desktop.exited, 60000);
      problems.push(
        stream.status === 200 ? "" : `the event stream answered ${stream.status}`,
        whileOpen === "timed out" ? "" : `the program ended while its page was open (${whileOpen})`,
        code === 0 ? "" : `after its page had gone the program ${code === "timed out" ? "kept running" : `exited ${code}`}`,
        desktop.output() === said ? "" : `it said more: ${JSON.stringify(desktop.output().slice(said.length))}`,
      );
      return problems;
    } finally {
      page.abort();
      desktop.child.kill();
      desktop.close();
    }
  });

  // Another signed-in user's copy, or any other program, on 17666: a listener stands in for it.
  await check("a start that finds its port held by another program serves on a port of the user's own, remembered, and on the same port at the next start", async () => {
    const portTaken = await desktopPortSkip();
    if (portTaken) return portTaken;
    const remembered = path.join(path.dirname(portableExe), "config", "interface_port.json");
    const portOf = (url) => Number(new URL(url).port);
    const rememberedPort = () => (existsSync(remembered) ? JSON.parse(readFileSync(remembered, "utf8")).port : null);
    // One start without flags: the address it opened, then its end through the interface.
    async function oneStart(problems, what, during = async () => {}) {
      rmSync(edgeCalls, { force: true });
      // A close request left by an earlier check would end the app window at once.
      rmSync(hostPath(`${edgeFolder}\\msedge-close`), { force: true });
      const desktop = startDesktop();
      try {
        const url = (await waitFor(recordedCall, 60000)) ? addressIn(recordedCall()) : null;
        if (!url) {
          problems.push(`${what}: no interface was opened; output: ${desktop.output()}`);
          return null;
        }
        const answer = await login(url).catch((error) => ({ status: String(error), cookie: "" }));
        if (answer.status !== 303) problems.push(`${what}: the address answered ${answer.status}`);
        await during(url);
        await exitThroughBridge(url, answer.cookie);
        const code = await withTimeout(desktop.exited, 30000);
        if (code !== 0) problems.push(`${what}: after the exit call the program ${code === "timed out" ? "kept running" : `exited ${code}`}`);
        return portOf(url);
      } finally {
        desktop.child.kill();
        desktop.close();
      }
    }
    rmSync(remembered, { force: true });
    const problems = [];
    const holders = [await listenOn(desktopPort)];
    // An elevated run shows its interface in Edge only.
    if (packagedElevated) reg("add", appPathsKey, "/ve", "/d", `${edgeFolder}\\msedge.exe`, "/f", "/reg:64");
    try {
      const own = await oneStart(problems, "with 17666 held", async (url) => {
        // A second start of the same user still shows the running copy's interface.
        const second = wineRun([windowsPath(portableExe)]);
        await waitFor(() => recordedCalls().length >= 2, 10000);
        const secondUrl = addressIn(recordedCalls()[1] ?? "");
        problems.push(
          second.status === 0 ? "" : `the second start exited ${second.status}: ${second.stderr}`,
          // Elevated, on the same port with an address of its own.
          secondUrl && (packagedElevated ? secondUrl !== url && new URL(secondUrl).origin === new URL(url).origin : secondUrl === url)
            ? "" : `the second start opened ${JSON.stringify(recordedCalls().slice(1))}`,
        );
      });
      problems.push(
        own && own !== desktopPort ? "" : `served on ${own}`,
        rememberedPort() === own ? "" : `remembered ${JSON.stringify(rememberedPort())}, served on ${own}`,
      );
      // 17666 is free again, but the user's settings live on their own port's origin.
      holders.pop().close();
      const next = await oneStart(problems, "at the next start");
      problems.push(next === own ? "" : `the next start served on ${next}, not on ${own}`);
      // The remembered port held by another program later: another one, remembered in its place.
      holders.push(await listenOn(own));
      const moved = await oneStart(problems, "with the remembered port held");
      problems.push(
        moved && moved !== own && moved !== desktopPort ? "" : `with ${own} held the program served on ${moved}`,
        rememberedPort() === moved ? "" : `remembered ${JSON.stringify(rememberedPort())}, served on ${moved}`,
      );
      return problems;
    } finally {
      holders.forEach((holder) => holder.close());
      if (packagedElevated) reg("delete", appPathsKey, "/f", "/reg:64");
      // Later checks start as a user without a port of their own.
      rmSync(remembered, { force: true });
    }
  });

  // A window is opened only on an address the interface answers: the address is asked for the
  // moment the window gets it, as the window itself would, at starts with 17666 free and held.
  // A start that could not serve shows no window and ends with a code other than 0.
  await check("each start opens its window only on an address the interface answers at once, with 17666 free and held", async () => {
    const portTaken = await desktopPortSkip();
    if (portTaken) return portTaken;
    const remembered = path.join(path.dirname(portableExe), "config", "interface_port.json");
    const problems = [];
    let holder = null;
    rmSync(remembered, { force: true });
    if (packagedElevated) reg("add", appPathsKey, "/ve", "/d", `${edgeFolder}\\msedge.exe`, "/f", "/reg:64");
    try {
      for (const held of [false, true]) {
        if (held) holder = await listenOn(desktopPort);
        for (let round = 1; round <= 3; ++round) {
          const what = `start ${round} with 17666 ${held ? "held" : "free"}`;
          rmSync(edgeCalls, { force: true });
          rmSync(hostPath(`${edgeFolder}\\msedge-close`), { force: true });
          const desktop = startDesktop();
          let ended = false;
          desktop.exited.then(() => (ended = true));
          try {
            if (!(await waitFor(() => recordedCall() || ended, 60000)) || !recordedCall()) {
              const code = await withTimeout(desktop.exited, 5000);
              if (code === 0 || code === "timed out") problems.push(`${what}: no window, and the program ${code === 0 ? "ended with 0" : "kept running"}; output: ${desktop.output()}`);
              continue;
            }
            const url = addressIn(recordedCall());
            const answer = url ? await login(url).catch((error) => ({ status: String(error.cause ?? error), cookie: "" })) : { status: "no address" };
            if (answer.status !== 303) {
              const code = await closeEdgeUntilEnded(desktop);
              problems.push(`${what}: the window's address ${url} gave ${answer.status}, and after the window closed the program ${code === "timed out" ? "kept running" : `ended with ${code}`}; output: ${desktop.output()}`);
              continue;
            }
            await exitThroughBridge(url, answer.cookie);
            const code = await closeEdgeUntilEnded(desktop);
            if (code !== 0) problems.push(`${what}: after the exit call the program ${code === "timed out" ? "kept running" : `exited ${code}`}`);
          } finally {
            desktop.child.kill();
            desktop.close();
          }
        }
      }
      return problems;
    } finally {
      holder?.close();
      if (packagedElevated) reg("delete", appPathsKey, "/f", "/reg:64");
      rmSync(remembered, { force: true });
    }
  });

  // The last checks show windows, which Wine draws only on a display: an X server of their own.
  // Last, because Wine's desktop does not outlive that server.
  const display = await startXServer();
  if (display && process.env.TOLVASKERN_WINESERVER) {
    // Wine's desktop of the earlier checks was made without a display and would stay without a
    // driver: a new server makes a new desktop on this one.
    spawnSync(process.env.TOLVASKERN_WINESERVER, ["-k"], { stdio: "ignore" });
    spawnSync(process.env.TOLVASKERN_WINESERVER, ["-w"], { stdio: "ignore" });
    spawnSync(process.env.TOLVASKERN_WINESERVER, ["-p"], { stdio: "ignore" });
  }
  try {
    await check("a start that finds no port free says in the Windows interface's language what to do, and ends", async () => {
      if (!display) return new Skip("no X server (Xvfb) to show Wine's message box on");
      const portTaken = await desktopPortSkip();
      if (portTaken) return portTaken;
      // 17666 and every port a user may take for their own (src/host/interface_port.h).
      const holders = [];
      for (let port = desktopPort; port <= 17766; ++port) holders.push(await listenOn(port));
      const holder = { close: () => holders.forEach((each) => each.close()) };
      const problems = [];
      try {
        // Wine takes the Windows interface language from LANG. German, which the interface does
        // not speak, gets its default: Simplified Chinese.
        const languages = [
          ["zh_TW.UTF-8", "柯岚舟無法開啟介面", "cjk"],
          ["en_US.UTF-8", "柯岚舟 cannot open its window", "latin"],
          ["ja_JP.UTF-8", "柯岚舟 の画面を開けません", "cjk"],
          ["de_DE.UTF-8", "柯岚舟无法打开界面", "cjk"],
        ];
        for (const [lang, opening, script] of languages) {
          rmSync(edgeCalls, { force: true });
          const env = { ...process.env, DISPLAY: display.name, LANG: lang, LC_ALL: lang, WINEDEBUG: "trace+msgbox" };
          const desktop = startProgram(windowsPath(portableExe), [], "taken-port-out.txt", env);
          try {
            // Wine's trace of a message box carries the start of its text.
            const boxText = () => wineString(/trace:msgbox:MSGBOX_OnInit (L".*)/.exec(desktop.output())?.[1]);
            if (!(await waitFor(boxText, 60000))) {
              problems.push(`${lang}: no message box; the program said ${JSON.stringify(desktop.output().slice(-1500))}`);
              continue;
            }
            const text = boxText();
            // The product's name, a program's quoted name and "ID" belong in every language.
            const rest = text.replaceAll("柯岚舟", "").replace(/[“「"][^”」"]*[”」"]/g, "").replaceAll("ID", "");
            // The line on standard error names the port the box names.
            problems.push(
              text.startsWith(opening) && text.includes(` ${desktopPort} `) ? "" : `${lang}: the box says ${JSON.stringify(text)}`,
              desktop.output().includes(`tolvaskern: no port for the interface: ${desktopPort} and 17667 to 17766 are taken`)
                ? "" : `${lang}: the program said ${JSON.stringify(desktop.output().split("\n").filter((line) => line.startsWith("tolvaskern:")))}`,
              (script === "cjk" ? /[A-Za-z]/ : /[\u3040-\u30ff\u4e00-\u9fff]/).test(rest) ? `${lang}: the box mixes languages: ${JSON.stringify(text)}` : "",
            );
            // Its OK button ends the program, which opened no page. The box may not be on the
            // display yet when its text is traced: Enter is pressed until the program ends.
            let code = "timed out";
            for (const deadline = Date.now() + 30000; code === "timed out" && Date.now() < deadline;) {
              pressEnterOn(display, "tolvaskern");
              code = await withTimeout(desktop.exited, 1000);
            }
            problems.push(
              code === 1 ? "" : `${lang}: after the box the program ${code === "timed out" ? "kept running" : `exited ${code}`}`,
              recordedCalls().length === 0 ? "" : `${lang}: a browser was started: ${JSON.stringify(recordedCalls())}`,
            );
          } finally {
            desktop.child.kill();
            desktop.close();
          }
        }
      } finally {
        holder.close();
      }
      return problems;
    });

    // The listener taken away under a page that holds its event stream, as a failed accept
    // leaves it: nothing accepts on the window's address any more.
    await check("a start whose server stops accepting while its window is open closes the window, says why in the Windows interface's language, and ends with 1", async () => {
      if (!display) return new Skip("no X server (Xvfb) to show Wine's message box on");
      const portTaken = await desktopPortSkip();
      if (portTaken) return portTaken;
      if (spawnSync("ss", ["-V"]).status !== 0) return new Skip("no ss to take a listener away with");
      rmSync(edgeCalls, { force: true });
      rmSync(hostPath(`${edgeFolder}\\msedge-close`), { force: true });
      reg("add", appPathsKey, "/ve", "/d", `${edgeFolder}\\msedge.exe`, "/f", "/reg:64");
      const env = { ...process.env, DISPLAY: display.name, LANG: "en_US.UTF-8", LC_ALL: "en_US.UTF-8", WINEDEBUG: "trace+msgbox" };
      const desktop = startProgram(windowsPath(portableExe), [], "lost-listener-out.txt", env);
      const page = new AbortController();
      try {
        const url = (await waitFor(recordedCall, 60000)) ? addressIn(recordedCall()) : null;
        if (!url) return [`no window was opened; output: ${desktop.output()}`];
        const port = new URL(url).port;
        const cookie = await sessionOf(url);
        const { reading } = await holdEventStream(url, cookie, page.signal);
        const taken = spawnSync("ss", ["-K", "-t", "state", "listening", "sport", "=", `:${port}`], { encoding: "utf8" });
        if (!taken.stdout.includes(`:${port}`)) return new Skip(`ss could not take the listener away: ${taken.stderr}`);
        // A new connection, as a reload makes (fetch would reuse the login's).
        const refused = await new Promise((resolve) => {
          const connection = net.connect(Number(port), "127.0.0.1");
          connection.once("connect", () => connection.destroy() || resolve("was accepted"));
          connection.once("error", (error) => resolve(error.code));
        });
        const boxText = () => wineString(/trace:msgbox:MSGBOX_OnInit (L".*)/.exec(desktop.output())?.[1]);
        const boxed = await waitFor(boxText, 30000);
        // A program that lived on is let go as the user would: page and window closed.
        page.abort();
        await reading;
        let code = "timed out";
        for (const deadline = Date.now() + 30000; code === "timed out" && Date.now() < deadline;) {
          pressEnterOn(display, "tolvaskern");
          if (!boxed) writeFileSync(hostPath(`${edgeFolder}\\msedge-close`), "");
          code = await withTimeout(desktop.exited, 1000);
        }
        const said = desktop.output().split("\n").filter((line) => line.startsWith("tolvaskern:"));
        return [
          refused === "ECONNREFUSED" ? "" : `once the listener was gone the address ${refused}`,
          boxed && boxText().startsWith(`柯岚舟's interface server on the local port ${port} stopped unexpectedly`)
            ? "" : `the box says ${JSON.stringify(boxText())}`,
          said.includes(`tolvaskern: the interface's server on 127.0.0.1:${port} stopped accepting connections`)
            ? "" : `the program said ${JSON.stringify(said)}`,
          code === 1 ? "" : `with its window's server gone the program ${code === "timed out" ? "kept running" : `ended with ${code}`}`,
        ];
      } finally {
        page.abort();
        desktop.child.kill();
        desktop.close();
        reg("delete", appPathsKey, "/f", "/reg:64");
      }
    });

    await check("an elevated start without Edge hands its address to no browser: a box says why in the Windows interface's language, and No ends it", async () => {
      if (!display) return new Skip("no X server (Xvfb) to show Wine's message box on");
      const portTaken = await desktopPortSkip();
      if (portTaken) return portTaken;
      // Wine's elevation answer is fixed: the test build takes an elevated one from a profile.
      const profile = path.join(work, "elevated-machine.json");
      writeFileSync(profile, JSON.stringify({ elevated: true }));
      reg("delete", appPathsKey, "/f", "/reg:64");
      const problems = [];
      // German, which the interface does not speak, gets its default: Simplified Chinese.
      const languages = [
        ["en_US.UTF-8", "When it runs as an administrator, 柯岚舟 shows its window only in Microsoft Edge", "latin"],
        ["de_DE.UTF-8", "以管理员身份运行时，柯岚舟只在 Microsoft Edge", "cjk"],
      ];
      for (const [lang, opening, script] of languages) {
        rmSync(edgeCalls, { force: true });
        const env = {
          ...process.env, DISPLAY: display.name, LANG: lang, LC_ALL: lang, WINEDEBUG: "trace+msgbox",
          TOLVASKERN_MACHINE: windowsPath(profile),
        };
        const desktop = startProgram(windowsPath(testBuildExe), [], "elevated-out.txt", env);
        try {
          const boxText = () => wineString(/trace:msgbox:MSGBOX_OnInit (L".*)/.exec(desktop.output())?.[1]);
          if (!(await waitFor(boxText, 60000))) {
            problems.push(`${lang}: no message box; the program said ${JSON.stringify(desktop.output().slice(-1500))}`);
            continue;
          }
          const text = boxText();
          const rest = text.replaceAll("柯岚舟", "").replaceAll("Microsoft Edge", "");
          problems.push(
            text.startsWith(opening) ? "" : `${lang}: the box says ${JSON.stringify(text)}`,
            (script === "cjk" ? /[A-Za-z]/ : /[\u3040-\u30ff\u4e00-\u9fff]/).test(rest) ? `${lang}: the box mixes languages: ${JSON.stringify(text)}` : "",
          );
          // No: nothing is started in its place, and the run ends without having shown anything.
          let code = "timed out";
          for (const deadline = Date.now() + 30000; code === "timed out" && Date.now() < deadline;) {
            pressEnterOn(display, "tolvaskern", "n");
            code = await withTimeout(desktop.exited, 1000);
          }
          problems.push(
            code === 1 ? "" : `${lang}: after No the program ${code === "timed out" ? "kept running" : `exited ${code}`}`,
            recordedCalls().length === 0 ? "" : `${lang}: a browser was given the address: ${JSON.stringify(recordedCalls())}`,
          );
        } finally {
          desktop.child.kill();
          desktop.close();
        }
      }
      return problems;
    });

    await check("uninstall.exe's box about a running copy is titled as the uninstall, and Cancel ends it with 2", async () => {
      if (!display) return new Skip("no X server (Xvfb) to show Wine's message box on");
      const installed = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${programFolder}`]);
      if (installed.status !== 0) return [`the setup exited ${installed.status}`];
      const running = startProgram(installedExe, ["--serve", "--port", "0"], "running-out.txt");
      const problems = [];
      try {
        if (!(await waitFor(() => addressIn(running.output()), 60000))) return [`the installed copy did not start: ${running.output()}`];
        const env = { ...process.env, DISPLAY: display.name, WINEDEBUG: "trace+msgbox,trace+win" };
        const uninstall = startProgram(`${programFolder}\\uninstall.exe`, [], "uninstall-box.txt", env);
        try {
          const traced = () => /trace:msgbox:MSGBOX_OnInit/.test(uninstall.output());
          if (!(await waitFor(traced, 60000))) return [`no message box: ${uninstall.output().slice(-1500)}`];
          // The box's title is set as its window text: every traced string, decoded.
          const strings = [...uninstall.output().matchAll(/(L"(?:[^"\\]|\\.)*")/g)].map((match) => wineString(match[1]));
          problems.push(
            strings.includes("柯岚舟 卸载") ? "" : "no window titled 柯岚舟 卸载",
            strings.includes("柯岚舟 安装") ? "a window titled 柯岚舟 安装 (the setup's title)" : "",
          );
          let code = "timed out";
          for (const deadline = Date.now() + 30000; code === "timed out" && Date.now() < deadline;) {
            const found = spawnSync("xdotool", ["search", "--class", "uninstall"], { encoding: "utf8", env });
            for (const window of (found.stdout ?? "").split("\n").filter(Boolean))
              spawnSync("xdotool", ["key", "--window", window, "Escape"], { env });
            code = await withTimeout(uninstall.exited, 1000);
          }
          problems.push(code === 2 ? "" : `after Cancel uninstall.exe ${code === "timed out" ? "kept running" : `exited ${code}`}`);
        } finally {
          uninstall.child.kill();
          uninstall.close();
        }
        await exitThroughBridge(addressIn(running.output()));
        await withTimeout(running.exited, 30000);
      } finally {
        running.child.kill();
        running.close();
        // Uninstalled again, so that a later run's setup makes its folders anew.
        wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
        await waitFor(() => !existsSync(hostPath(createdParent)), 60000);
        rmSync(hostPath(createdParent), { recursive: true, force: true });
      }
      return problems;
    });

    // Keys to the uninstaller proper's windows (Wine names the class after its file, Un.exe), on
    // the display env names; whether it had one.
    const keyToUninstaller = (env, key) => {
      const found = spawnSync("xdotool", ["search", "--class", "^un\\.exe$"], { encoding: "utf8", env });
      const windows = (found.stdout ?? "").split("\n").filter(Boolean);
      for (const window of windows) spawnSync("xdotool", ["key", "--window", window, key], { env });
      return windows.length > 0;
    };

    await check("uninstall.exe keeps everything and ends with 1 when the user cancels the uninstaller, with 2 when it refuses a program started while it was open", async () => {
      if (!display) return new Skip("no X server (Xvfb) to show Wine's windows on");
      const installed = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${programFolder}`]);
      if (installed.status !== 0) return [`the setup exited ${installed.status}`];
      const env = { ...process.env, DISPLAY: display.name, WINEDEBUG: "trace+msgbox" };
      const keyToUn = (key) => keyToUninstaller(env, key);
      const kept = (when) => [
        ...["tolvaskern.exe", "uninstall.exe"].map((file) =>
          existsSync(hostPath(`${programFolder}\\${file}`)) ? "" : `${when}, ${file} was gone`),
        ...shortcuts.map((file) => (existsSync(hostPath(file)) ? "" : `${when}, ${file} was gone`)),
        registrationValues()?.DisplayVersion === version ? "" : `${when}, the registration was gone`,
      ];
      const problems = [];
      let running = null;
      try {
        // Cancelled on its first page.
        const cancelled = startProgram(`${programFolder}\\uninstall.exe`, [], "uninstall-cancel.txt", env);
        try {
          let code = "timed out";
          for (const deadline = Date.now() + 60000; code === "timed out" && Date.now() < deadline;) {
            keyToUn("Escape");
            code = await withTimeout(cancelled.exited, 1000);
          }
          // NSIS's own code for a cancel.
          problems.push(code === 1 ? "" : `cancelled, uninstall.exe ${code === "timed out" ? "kept running" : `exited ${code}`}`);
        } finally {
          cancelled.child.kill();
          cancelled.close();
        }
        problems.push(...kept("cancelled"));

        // The program started while the confirmation page is open: the removal refuses (its box
        // cancelled, then Close).
        const refused = startProgram(`${programFolder}\\uninstall.exe`, [], "uninstall-refuse.txt", env);
        try {
          if (!(await waitFor(() => keyToUn("Shift"), 60000))) return [...problems, "the uninstaller proper showed no window"];
          running = startProgram(installedExe, ["--serve", "--port", "0"], "running-out.txt");
          if (!(await waitFor(() => addressIn(running.output()), 60000))) return [...problems, `the installed copy did not start: ${running.output()}`];
          let code = "timed out";
          let escaped = 0;
          for (const deadline = Date.now() + 90000; code === "timed out" && Date.now() < deadline;) {
            const boxes = (refused.output().match(/trace:msgbox:MSGBOX_OnInit/g) ?? []).length;
            if (boxes > escaped) {
              keyToUn("Escape");
              escaped = boxes;
            } else {
              keyToUn("Return");
            }
            code = await withTimeout(refused.exited, 1000);
          }
          problems.push(
            escaped > 0 ? "" : "the uninstaller proper showed no box about the running program",
            code === 2 ? "" : `refused, uninstall.exe ${code === "timed out" ? "kept running" : `exited ${code}`}`,
          );
        } finally {
          refused.child.kill();
          refused.close();
        }
        problems.push(...kept("refused"));
        await exitThroughBridge(addressIn(running.output()));
        await withTimeout(running.exited, 30000);
      } finally {
        running?.child.kill();
        running?.close();
        wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
        rmSync(hostPath(createdParent), { recursive: true, force: true });
      }
      return problems;
    });

    await check("the uninstaller's last page says what stayed when a file of the user's keeps the folder, not that all went well", async () => {
      if (!display) return new Skip("no X server (Xvfb) to show Wine's windows on");
      const installed = wineRun(["cmd", "/c", `${windowsPath(setup)} /S /D=${programFolder}`]);
      if (installed.status !== 0) return [`the setup exited ${installed.status}`];
      writeFileSync(hostPath(`${programFolder}\\notes.txt`), "the user's notes");
      // Wine's trace of the text each window is given: the page's header among them.
      const env = { ...process.env, DISPLAY: display.name, WINEDEBUG: "trace+win" };
      const uninstall = startProgram(`${programFolder}\\uninstall.exe`, [], "uninstall-last-page.txt", env);
      try {
        // Through the confirmation and the components page; then Close on the last one.
        let code = "timed out";
        for (const deadline = Date.now() + 120000; code === "timed out" && Date.now() < deadline;) {
          keyToUninstaller(env, "Return");
          code = await withTimeout(uninstall.exited, 1000);
        }
        const texts = [...uninstall.output().matchAll(/trace:win:set_window_text (L"(?:[^"\\]|\\.)*")/g)].map((match) => wineString(match[1]));
        return [
          code === 3 ? "" : `uninstall.exe ${code === "timed out" ? "kept running" : `exited ${code}`}`,
          texts.includes("卸载完成，但未能全部删除") ? "" : "no page titled 卸载完成，但未能全部删除",
          texts.some((text) => text.startsWith(`仍保留：${programFolder};`)) ? "" : `no text names ${programFolder} as kept`,
          texts.includes("卸载程序成功完成卸载。") ? "the page said 卸载程序成功完成卸载。" : "",
          existsSync(hostPath(`${programFolder}\\notes.txt`)) ? "" : "the user's file was removed",
        ];
      } finally {
        uninstall.child.kill();
        uninstall.close();
        if (existsSync(hostPath(`${programFolder}\\uninstall.exe`))) wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
        rmSync(hostPath(createdParent), { recursive: true, force: true });
      }
    });

    await check("a console tool started by a command gets no console window", async () => {
      // Without a display Wine gives no program a console window: the check first makes sure
      // that a console started the ordinary way does get one.
      if (!display) return new Skip("no X server (Xvfb) to show Wine's console windows on");
      // The released program starts PowerShell from the system's folder and nowhere else: the
      // stand-in takes the place of Wine's own for this check.
      const tool = hostPath("C:\\windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe");
      const wineOwn = `${tool}.wine`;
      mkdirSync(path.dirname(tool), { recursive: true });
      if (existsSync(tool) && !existsSync(wineOwn)) copyFileSync(tool, wineOwn);
      const consoleLog = `${tool}.console`;
      try {
        copyFileSync(fakeTool, tool);
        const env = { ...process.env, DISPLAY: display.name };
        writeFileSync(consoleLog, "");
        // In a console window of its own, its input from NUL (the tool reads its input first).
        wineRun(["start", "/wait", "cmd", "/c", `${windowsPath(tool)} < NUL`], "", env);
        const ordinary = readFileSync(consoleLog, "utf8");
        if (ordinary !== "window\n") return new Skip(`Wine gave a console started with "start" no window either (${JSON.stringify(ordinary)})`);
        writeFileSync(consoleLog, "");
        // The disk health query starts PowerShell.
        stdioSession(windowsPath(portableExe), [{ cmd: "get_disk_health" }], env);
        const started = readFileSync(consoleLog, "utf8");
        return [started === "none\n" ? "" : `the tool reported ${JSON.stringify(started)} (one "none" line expected)`];
      } finally {
        for (const file of [tool, consoleLog, `${tool}.log`]) rmSync(file, { force: true });
        if (existsSync(wineOwn)) {
          copyFileSync(wineOwn, tool);
          rmSync(wineOwn);
        }
      }
    });
  } finally {
    display?.stop();
  }
}

await main();
process.exit(results.includes("FAIL") ? 1 : 0);
