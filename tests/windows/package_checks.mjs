// Checks of the Windows packages in dist/ under Wine, run by tests/windows/package_checks in its
// own prefix (WINEPREFIX, HOME and the Wine loader come from there). In order: the packaged
// program's PE header; a silent install, a run of the installed copy and a silent uninstall; the
// portable zip unpacked and run; the app window with a stand-in Edge, then without Edge.
// Each check prints "ok" or "FAIL" with its reason; the exit status is 1 when one failed.
import { spawn, spawnSync } from "node:child_process";
import { closeSync, copyFileSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const dist = path.join(repo, "dist");
const wine = process.env.TOLVASKERN_WINE64 || "/usr/lib/wine/wine64";
const prefix = process.env.WINEPREFIX;
const work = path.join(repo, "build-win-release", "wine", "work");
const edgeStandIn = path.join(repo, "build-win", "test_tools", "msedge.exe");
const version = /kAppVersion = "([^"]+)"/.exec(readFileSync(path.join(repo, "src/host/plugins.h"), "utf8"))[1];
const setup = path.join(dist, `tolvaskern-${version}-setup.exe`);
const zip = path.join(dist, `tolvaskern-${version}-portable.zip`);
const uninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tolvaskern";
const appPathsKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
const canonicalManifest = '{\n  "schema_version": 1,\n  "mode": "portable",\n  "data_layout": "relative"\n}\n';

const results = [];
const report = (status, name, detail = "") => {
  results.push(status);
  console.log(`${status.padEnd(4)} ${name}${detail ? `: ${detail}` : ""}`);
};
// Runs one check: its function returns the problems found (none: ok).
async function check(name, test) {
  try {
    const problems = (await test()).filter(Boolean);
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
function wineRun(args, input = "") {
  mkdirSync(work, { recursive: true });
  const files = ["stdin.txt", "stdout.txt", "stderr.txt"].map((name) => path.join(work, name));
  writeFileSync(files[0], input);
  const fds = [openSync(files[0], "r"), openSync(files[1], "w"), openSync(files[2], "w")];
  const run = spawnSync(wine, args, { stdio: fds, timeout: 180000 });
  fds.forEach(closeSync);
  return { status: run.status, stdout: readFileSync(files[1], "utf8"), stderr: readFileSync(files[2], "utf8") };
}
const reg = (...args) => wineRun(["reg", ...args]);

// The registration's values, from an export (UTF-16 text) of the 64-bit view.
function registrationValues() {
  const file = path.join(work, "registration.reg");
  rmSync(file, { force: true });
  reg("export", uninstallKey, windowsPath(file), "/reg:64", "/y");
  if (!existsSync(file)) return null;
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
function stdioSession(program, calls) {
  const input = calls.map((call, id) => JSON.stringify({ id, args: {}, ...call })).join("\n") + "\n";
  const run = wineRun([program, "--stdio"], input);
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

function checkPeHeader(exe) {
  const objdump = "x86_64-w64-mingw32-objdump";
  const headers = spawnSync(objdump, ["-p", exe], { encoding: "utf8", maxBuffer: 64 << 20 }).stdout;
  const sections = spawnSync(objdump, ["-h", exe], { encoding: "utf8" }).stdout;
  const imports = [...headers.matchAll(/DLL Name: (\S+)/g)].map((match) => match[1]);
  // What every Windows installation has; the C and C++ runtimes are linked in statically.
  const system = /^(kernel32|user32|advapi32|shell32|ole32|oleaut32|shlwapi|ws2_32|winhttp|crypt32|bcrypt|msvcrt|api-ms-win-[a-z0-9-]+)\.dll$/i;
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
  ];
}

async function main() {
  if (!prefix) {
    console.error("package_checks: run through tests/windows/package_checks (WINEPREFIX is not set)");
    process.exit(2);
  }
  for (const needed of [setup, zip, edgeStandIn]) {
    if (!existsSync(needed)) {
      console.error(`package_checks: ${needed} is missing (scripts/test-windows, then scripts/package-windows)`);
      process.exit(2);
    }
  }
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const local = wineRun(["cmd", "/c", "echo %LOCALAPPDATA%"]).stdout.trim();
  const programFolder = "C:\\Program Files\\tolvaskern";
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

  await check("the packaged tolvaskern.exe is a stripped x86-64 GUI program importing system DLLs only, with icon and version", () =>
    checkPeHeader(portableExe));

  await check("--help writes its usage to the caller's redirected output", () => {
    const run = wineRun([windowsPath(portableExe), "--help"]);
    return [
      run.status === 0 ? "" : `exit ${run.status}`,
      run.stdout.startsWith("usage: tolvaskern") ? "" : `output ${JSON.stringify(run.stdout + run.stderr)}`,
    ];
  });

  await check("the setup program installs silently: files, shortcuts and registration", () => {
    const run = wineRun([windowsPath(setup), "/S"]);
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

  await check("the uninstaller removes program, shortcuts and registration silently and keeps the user's data", async () => {
    mkdirSync(userData, { recursive: true });
    writeFileSync(path.join(userData, "kept.txt"), "user data");
    let run = wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
    // It runs on from a copy in the temporary folder, so its return is not the end: the checks
    // wait until all is gone or the time is up.
    const remaining = () => [
      existsSync(hostPath(programFolder)) ? "the program folder stays" : "",
      ...shortcuts.map((file) => (existsSync(hostPath(file)) ? `${file} stays` : "")),
      registrationValues() === null ? "" : "the registration stays",
    ].filter(Boolean);
    // On a busy machine Wine now and then fails to start that copy (the stub then answers 2 and
    // has touched nothing): the uninstaller is run once more, saying so.
    if (run.status === 2 && remaining().length === 1 + shortcuts.length + 1) {
      console.log("    (uninstall.exe could not start its copy under Wine: run once more)");
      run = wineRun([`${programFolder}\\uninstall.exe`, "/S"]);
    }
    await waitFor(() => remaining().length === 0, 60000);
    return [
      run.status === 0 ? "" : `uninstall.exe exited ${run.status}`,
      ...remaining(),
      existsSync(path.join(userData, "kept.txt")) ? "" : "the user's data was removed",
    ];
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

  const edgeFolder = "C:\\edge-stand-in";
  const edgeCalls = hostPath(`${edgeFolder}\\msedge-calls.txt`);
  mkdirSync(hostPath(edgeFolder), { recursive: true });
  copyFileSync(edgeStandIn, hostPath(`${edgeFolder}\\msedge.exe`));
  // The prefix's handler of http links is the stand-in too (Wine's default would open the host's
  // browser); called that way it records the address and exits.
  reg("add", "HKLM\\Software\\Classes\\http\\shell\\open\\command", "/ve", "/d", `"${edgeFolder}\\msedge.exe" "%1"`, "/f");

  // The stand-in's first recorded command line, once its whole line is written.
  const recordedCall = () => {
    const calls = existsSync(edgeCalls) ? readFileSync(edgeCalls, "utf8") : "";
    return calls.includes("\n") ? calls.slice(0, calls.indexOf("\n")) : "";
  };

  // The program without flags, as Explorer starts it; ends when it does or after `ms`.
  function startDesktop() {
    const out = openSync(path.join(work, "desktop-out.txt"), "w");
    const child = spawn(wine, [windowsPath(portableExe)], { stdio: ["ignore", out, out] });
    const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
    return { child, exited, output: () => readFileSync(path.join(work, "desktop-out.txt"), "utf8"), close: () => closeSync(out) };
  }
  // What the interface's exit button sends: the token buys the session cookie, then the call.
  async function exitThroughBridge(url) {
    const login = await fetch(url, { redirect: "manual" });
    const cookie = (login.headers.get("set-cookie") ?? "").split(";")[0];
    const origin = new URL(url).origin;
    await fetch(`${origin}/_bridge/invoke`, {
      method: "POST",
      headers: { Cookie: cookie, Origin: origin, "Content-Type": "application/json" },
      body: JSON.stringify({ cmd: "plugin:process|exit", args: { code: 0 } }),
    });
  }
  const withTimeout = (promise, ms) => Promise.race([promise, sleep(ms).then(() => "timed out")]);

  await check("with Edge registered, the interface opens in its app window and the program ends with it", async () => {
    rmSync(edgeCalls, { force: true });
    reg("add", appPathsKey, "/ve", "/d", `${edgeFolder}\\msedge.exe`, "/f", "/reg:64");
    const desktop = startDesktop();
    try {
      if (!(await waitFor(recordedCall, 60000))) return [`Edge was not started; output: ${desktop.output()}`];
      const call = recordedCall();
      const url = /--app=(\S+)/.exec(call)?.[1] ?? "";
      const profile = `${windowsPath(path.dirname(portableExe))}\\webview\\main`;
      const answer = url ? await fetch(url, { redirect: "manual" }).catch((error) => ({ status: `${error.cause ?? error}; output: ${desktop.output()}` })) : null;
      const before = await withTimeout(desktop.exited, 1000);
      writeFileSync(hostPath(`${edgeFolder}\\msedge-close`), "");
      const code = await withTimeout(desktop.exited, 30000);
      return [
        /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+$/.test(url) ? "" : `command line ${call}`,
        call.toLowerCase().includes(`--user-data-dir=${profile}`.toLowerCase()) ? "" : `no --user-data-dir=${profile} in ${call}`,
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

  await check("without Edge, the interface opens in the default browser, saying so", async () => {
    reg("delete", appPathsKey, "/f", "/reg:64");
    rmSync(edgeCalls, { force: true });
    const desktop = startDesktop();
    try {
      const call = (await waitFor(recordedCall, 60000)) ? recordedCall() : "";
      const url = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(call)?.[1];
      const problems = [
        url && !call.includes("--app=") ? "" : `the default browser got ${JSON.stringify(call)}`,
        /Microsoft Edge was not found/.test(desktop.output()) ? "" : `output: ${desktop.output()}`,
      ];
      if (url) {
        await exitThroughBridge(url);
        const code = await withTimeout(desktop.exited, 30000);
        problems.push(code === 0 ? "" : `after the exit call the program ${code === "timed out" ? "kept running" : `exited ${code}`}`);
      }
      return problems;
    } finally {
      desktop.child.kill();
      desktop.close();
    }
  });
}

await main();
process.exit(results.includes("FAIL") ? 1 : 0);
