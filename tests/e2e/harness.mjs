// Shared pieces of the end-to-end tests: fixture machines in temporary folders, the program
// serving on a free loopback port, and a headless Chromium session that has exchanged the token.
import { spawnSync } from "node:child_process";
import { closeSync, copyFileSync, existsSync, ftruncateSync, mkdtempSync, mkdirSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, beforeEach } from "node:test";
import { fileURLToPath } from "node:url";
import { spawnGroup, within } from "./processes.mjs";

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
// playwright-core is a dependency of the front-end project.
const require = createRequire(path.join(repoRoot, "frontend", "package.json"));
const { chromium } = require("playwright-core");
export const outputDir = process.env.TOLVASKERN_E2E_OUTPUT ?? path.join(repoRoot, "test-output");

/** The thirteen module ids in the sidebar's order (as frontend/src/layout/moduleIds.ts lists them). */
export const MODULE_IDS = [
  "junk-clean",
  "big-files",
  "social-clean",
  "ai-tool-cleanup",
  "system-slim",
  "driver-cleanup",
  "leftovers",
  "registry",
  "context-menu",
  "hotspot",
  "disk-growth",
  "shell-icons",
  "ai-models",
];

const installedExe = "C:\\Program Files\\tolvaskern\\tolvaskern.exe";

/** A small Windows machine: drive C: in a temporary folder with the usual user folders. */
export function makeFixtureMachine(extra = {}) {
  const root = mkdtempSync(path.join(tmpdir(), "tolvaskern-e2e-"));
  const c = path.join(root, "c");
  for (const folder of ["Windows/System32", "Users/tester/AppData/Local/Temp", "Users/tester/AppData/Roaming",
                        "Users/tester/Documents", "ProgramData"]) {
    mkdirSync(path.join(c, folder), { recursive: true });
  }
  const profile = {
    drives: [{ letter: "C", root: c, type: "fixed", fs: "NTFS", label: "System" }],
    env: {
      SYSTEMDRIVE: "C:",
      SYSTEMROOT: "C:\\Windows",
      USERPROFILE: "C:\\Users\\tester",
      LOCALAPPDATA: "C:\\Users\\tester\\AppData\\Local",
      APPDATA: "C:\\Users\\tester\\AppData\\Roaming",
      PROGRAMDATA: "C:\\ProgramData",
      TEMP: "C:\\Users\\tester\\AppData\\Local\\Temp",
      TMP: "C:\\Users\\tester\\AppData\\Local\\Temp",
      USERNAME: "tester",
      COMPUTERNAME: "E2E-PC",
    },
    registry: path.join(root, "registry.db"),
    // The real executable lies outside the fixture's drives; pin an installed location on C:.
    exe_path: installedExe,
    elevated: false,
    ...extra,
  };
  if (profile.exe_path === installedExe) {
    // The installer's uninstaller beside it is what makes that location an installed one.
    const folder = path.join(c, "Program Files", "tolvaskern");
    mkdirSync(folder, { recursive: true });
    writeFileSync(path.join(folder, "uninstall.exe"), "MZ");
  }
  const profilePath = path.join(root, "machine.json");
  writeFileSync(profilePath, JSON.stringify(profile, null, 2));
  const machine = {
    root,
    c,
    profilePath,
    /** The host path of a Windows path on C:. */
    hostPath: (windowsPath) => path.join(c, ...windowsPath.replace(/^C:\\/i, "").split("\\")),
    // The web view's helper processes may still be writing their caches for a moment.
    dispose: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }),
  };
  // An elevated run places the user's folders by the machine's profile list, where Windows
  // records each account's profile (the SID is the token's: the profile's, else the uid's).
  if (profile.elevated) {
    const sid = profile.user_sid ?? `S-1-5-21-0-0-0-${process.getuid()}`;
    loadRegistry(
      machine,
      "Windows Registry Editor Version 5.00\n\n" +
        `[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\${sid}]\n` +
        '"ProfileImagePath"="C:\\\\Users\\\\tester"\n',
    );
  }
  return machine;
}

/**
 * Fills the machine's registry from .reg text ("Windows Registry Editor Version 5.00" first)
 * through the reg.exe stand-in, run as an administrator of the same machine so that machine-wide
 * keys can be written whatever the profile's own elevation.
 */
export function loadRegistry(machine, regText) {
  const profile = JSON.parse(readFileSync(machine.profilePath, "utf8"));
  const adminProfile = path.join(machine.root, "machine-admin.json");
  writeFileSync(adminProfile, JSON.stringify({ ...profile, elevated: true }, null, 2));
  const file = path.join(machine.root, `seed-${Date.now()}.reg`);
  writeFileSync(file, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(regText.replace(/\r?\n/g, "\r\n"), "utf16le")]));
  const run = spawnSync(path.join(repoRoot, "build/tools/reg.exe"), ["import", file], {
    env: { ...process.env, TOLVASKERN_MACHINE: adminProfile },
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(`reg.exe import failed (${run.status}): ${run.stderr}`);
}

// Every process a journey starts is stopped when the journey ends, and one started outside a
// journey (a suite's set-up) when the file ends, whatever failed: a child left running would keep
// the file's process alive after its tests. Last started, first stopped.
const fileOwned = [];
let journeyOwned = null;

/** Calls `stop` (async, bounded) when the running journey ends, or the file. */
function stopAtEnd(stop) {
  (journeyOwned ?? fileOwned).push(stop);
}

async function stopOwned(stops) {
  while (stops.length > 0) await stops.pop()().catch(() => {});
}

/**
 * `spawn` in a process group of its own that the harness ends (SIGTERM, then SIGKILL to what is
 * left of it) when the journey or file that started it ends. `child.stop()` does so earlier and
 * resolves once it has ended.
 */
export function spawnChild(command, args, options = {}) {
  const child = spawnGroup(command, args, options);
  stopAtEnd(child.stop);
  return child;
}

export const mockProgram = path.join(repoRoot, "build/test_tools/mock_ai_provider");

/**
 * tools/mock_ai_provider on a free loopback port, answering requests with `steps` in turn (its
 * script format). `url` is its base URL; `requests()` reads what it received.
 */
export function startMock(steps) {
  const dir = mkdtempSync(path.join(tmpdir(), "tolvaskern-e2e-mock-"));
  const removeDir = () => rmSync(dir, { recursive: true, force: true });
  stopAtEnd(async () => removeDir());
  const script = path.join(dir, "script.json");
  const log = path.join(dir, "requests.jsonl");
  writeFileSync(script, JSON.stringify({ steps }));
  writeFileSync(log, "");
  const child = spawnChild(mockProgram, ["--script", script, "--log", log], { stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    child.once("error", reject);
    let output = "";
    const timer = setTimeout(() => reject(new Error(`mock_ai_provider printed no port: ${output}`)), patience);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = output.match(/^listening (\d+)\n/);
      if (!match) return;
      clearTimeout(timer);
      resolve({
        url: `http://127.0.0.1:${match[1]}/v1`,
        requests: () =>
          readFileSync(log, "utf8")
            .split("\n")
            .filter(Boolean)
            .map((line) => JSON.parse(line)),
        stop: async () => {
          await child.stop();
          removeDir();
        },
      });
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`mock_ai_provider exited with ${code}: ${output}`));
    });
  });
}

/** Starts build/tolvaskern --serve on a free port; resolves once it printed its URL. */
export function startServer(machine, { env = {} } = {}) {
  // An elevated run's address buys the session once (see sessionReuse below).
  const elevated = JSON.parse(readFileSync(machine.profilePath, "utf8")).elevated === true;
  const child = spawnChild(path.join(repoRoot, "build/tolvaskern"), ["--serve", "--port", "0"], {
    env: { ...process.env, TOLVASKERN_MACHINE: machine.profilePath, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.stop();
      reject(new Error(`no URL printed; output so far:\n${output}`));
    }, patience);
    const onData = (chunk) => {
      output += chunk;
      const match = output.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)/);
      if (!match) return;
      clearTimeout(timer);
      const origin = `http://127.0.0.1:${match[1]}`;
      const server = {
        url: match[0],
        origin,
        port: Number(match[1]),
        token: match[2],
        elevated,
        /** The session the first page bought with the address; an elevated run's later pages reuse it. */
        session: null,
        output: () => output,
        stop: async () => {
          serverEnded(server);
          await child.stop();
          return child.exitCode;
        },
      };
      liveServers.add(server);
      resolve(server);
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", onData);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`tolvaskern exited with ${code}:\n${output}`));
    });
  });
}

export async function launchBrowser() {
  const args = ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"];
  // Every request, loopback too, to a proxy: one that refuses makes each page load fail at once.
  const proxy = process.env.TOLVASKERN_E2E_BROWSER_PROXY;
  if (proxy) args.push(`--proxy-server=${proxy}`, "--proxy-bypass-list=<-loopback>");
  const browser = await chromium.launch({
    executablePath: process.env.TOLVASKERN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args,
  });
  // Playwright ends the browser itself when this process exits.
  stopAtEnd(() => within(patience, browser.close()));
  // The welcome dialog covers every first start; journeys that are not about it
  // start past it. `newContext({ showWelcome: true })` keeps it.
  const newContext = browser.newContext.bind(browser);
  // Contexts go through their own close first, so their routes settle before the browser ends.
  const closeBrowser = browser.close.bind(browser);
  browser.close = async (options) => {
    await Promise.all(browser.contexts().map((context) => context.close().catch(() => {})));
    return closeBrowser(options);
  };
  browser.newContext = async ({ showWelcome = false, ...options } = {}) => {
    const context = await newContext(options);
    // Waits are bounds, not expectations of speed: generous, so a busy two-core machine meets them.
    context.setDefaultTimeout(patience);
    await keepTrail(context);
    context.on("page", (page) => reuseSession(context, page));
    if (!showWelcome) {
      await context.addInitScript(() => {
        try {
          if (localStorage.getItem("tolvaskern_welcome_dismissed") === null) {
            localStorage.setItem("tolvaskern_welcome_dismissed", "true");
          }
        } catch {
          // Pages without storage (about:blank) have no welcome dialog either.
        }
      });
    }
    return context;
  };
  return browser;
}

const sessionCookie = "tolvaskern_session";

/**
 * An elevated run's address buys its session once, as the one window the program opened uses
 * it. A journey opens it in many browser contexts, which stand for that one window: the first
 * page's goto of the address exchanges it, and a later page's goto of it is given that page's
 * session cookie and goes to the interface without the spent token. An unelevated run's address
 * is opened as it is each time.
 */
function reuseSession(context, page) {
  const goto = page.goto.bind(page);
  page.goto = async (url, options) => {
    const server = [...liveServers].find((candidate) => candidate.url === url && candidate.elevated);
    if (!server) return goto(url, options);
    if (server.session === null) {
      const response = await goto(url, options);
      const cookies = await context.cookies(server.origin);
      server.session = cookies.find((cookie) => cookie.name === sessionCookie)?.value ?? null;
      return response;
    }
    await context.addCookies([{ name: sessionCookie, value: server.session, url: server.origin, httpOnly: true, sameSite: "Strict" }]);
    return goto(`${server.origin}/`, options);
  };
}

/** The longest a journey waits for one step before it fails (a bound, not a speed target). */
export const patience = 90000;

/**
 * Polls `test` (sync or async) every 100 ms until it returns something truthy, and returns that;
 * fails after `patience` naming `what`. For states outside the page: files, logs, fake tools.
 */
export async function until(what, test) {
  const deadline = Date.now() + patience;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Frames in a row that must pass without anything moving before a page counts as settled. */
const calmFrames = 5;

/**
 * Waits until `target` (a locator or a selector; the whole page when omitted) is visible and at
 * rest as the user sees it: for several frames in a row no transition or finite animation runs
 * in the document, no inline style changes (animations driven from script, frame by frame), and
 * the target's box and the opacity and transform of it and its ancestors stay the same. Frames,
 * not time: an entrance that starts a frame after its element appeared is still caught, however
 * slow the machine. Endless animations (spinners, the ball's bob) never end and do not count.
 */
export async function waitForSettled(page, target = null) {
  const locator = target === null ? page.locator("body") : typeof target === "string" ? page.locator(target) : target;
  await locator.waitFor();
  const element = await locator.elementHandle();
  const key = `settle-${Math.random()}`;
  try {
    await page.waitForFunction(
      ({ element, key, calmFrames }) => {
        const watches = (window.__tolvaskernSettle ??= {});
        let state = watches[key];
        if (!state) {
          state = watches[key] = { calm: 0, shot: "", styled: false };
          state.observer = new MutationObserver(() => (state.styled = true));
          state.observer.observe(document.documentElement, { attributes: true, attributeFilter: ["style"], subtree: true });
        }
        const running = document
          .getAnimations()
          .some((animation) => animation.playState === "running" && animation.effect?.getComputedTiming().endTime !== Infinity);
        const box = element.getBoundingClientRect();
        const parts = [box.x, box.y, box.width, box.height];
        for (let node = element; node; node = node.parentElement) {
          const style = getComputedStyle(node);
          parts.push(style.opacity, style.transform, style.filter, style.visibility);
        }
        const shot = parts.join("|");
        state.calm = running || state.styled || shot !== state.shot ? 0 : state.calm + 1;
        state.shot = shot;
        state.styled = false;
        if (state.calm < calmFrames) return false;
        state.observer.disconnect();
        delete watches[key];
        return true;
      },
      { element, key, calmFrames },
      { polling: "raf" },
    );
  } finally {
    await element.dispose();
  }
}

/** A page that opened the printed URL (and so holds the session cookie). */
export async function openInterface(browser, server) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(server.url);
  await page.waitForFunction(() => Boolean(window.tolvaskernHost));
  return { context, page, problems };
}

/** Closes what a journey's set-up opened; any part may be missing when the set-up failed early. */
export async function closeAll({ browser, server, machine }) {
  await browser?.close();
  await server?.stop();
  machine?.dispose();
}

/** Stored settings that open the interface on one module's page. */
export const startOn = (moduleId) => ({ "kelvoria-settings": JSON.stringify({ activeModuleId: moduleId }) });

/**
 * A page at the usual window size whose first load finds `storage` in localStorage; reloads in
 * the same tab keep whatever the page wrote since. `problems` collects its uncaught errors.
 */
export async function openSeededPage(browser, storage = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  return { context, page, problems };
}

/** A file of `bytes` length at a host path that occupies no disk space; returns the path. */
export function sparseFile(host, bytes) {
  mkdirSync(path.dirname(host), { recursive: true });
  const fd = openSync(host, "w");
  ftruncateSync(fd, bytes);
  closeSync(fd);
  return host;
}

/**
 * Runs the program over stdio with every call sent at once, one a line, ids counting from `firstId`.
 * Resolves with the exit code, the output lines, and the answers by id, parsed and as written.
 */
export function runStdio(machine, calls, { firstId = 0 } = {}) {
  const child = spawnChild(path.join(repoRoot, "build/tolvaskern"), ["--stdio"], {
    env: { ...process.env, TOLVASKERN_MACHINE: machine.profilePath },
    stdio: ["pipe", "pipe", "inherit"],
  });
  let output = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stdin.end(calls.map((call, index) => JSON.stringify({ id: firstId + index, ...call })).join("\n") + "\n");
  return new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("close", (code) => {
      try {
        const lines = output.split("\n").filter(Boolean);
        const answers = new Map();
        const answerLines = new Map();
        for (const line of lines) {
          const message = JSON.parse(line);
          if (!("id" in message)) continue;
          answers.set(message.id, message);
          answerLines.set(message.id, line);
        }
        resolve({ code, lines, answers, answerLines });
      } catch (error) {
        reject(error);
      }
    });
  });
}

/** The argument lists a fake tool logged, once it has logged at least one whole call. */
export async function toolCalls(logFile) {
  // The fake creates its log before it writes the line: wait for a whole line, not the file.
  await until(`a whole line in ${logFile}`, () => existsSync(logFile) && readFileSync(logFile, "utf8").endsWith("\n"));
  return readFileSync(logFile, "utf8").trim().split("\n").map((line) => JSON.parse(line));
}

/** The window sizes at which the assistant's ball must cover nothing of a module. */
export const ballViewports = [
  { width: 1080, height: 720 },
  { width: 1280, height: 800 },
];

/**
 * What the assistant's ball (with its badge) overlaps in the shown module, at each size of
 * `ballViewports`: the controls it meets, and "module stage" when it reaches into the stage's
 * content box (where text and figures are). An empty list when it covers nothing.
 */
export async function ballOverlaps(page, viewports = ballViewports) {
  const found = [];
  const original = page.viewportSize();
  for (const viewport of viewports) {
    await page.setViewportSize(viewport);
    await page.locator(".ai-ball__button").waitFor();
    // The ball fades and scales in; measure it at rest.
    await page.waitForFunction(() => {
      const ball = document.querySelector(".ai-ball");
      return ball && getComputedStyle(ball).opacity === "1" && getComputedStyle(ball).transform === "none";
    });
    const hits = await page.evaluate(() => {
      const rects = [...document.querySelectorAll(".ai-ball__button, .ai-ball__badge")].map((node) => node.getBoundingClientRect());
      const ball = {
        left: Math.min(...rects.map((r) => r.left)),
        right: Math.max(...rects.map((r) => r.right)),
        top: Math.min(...rects.map((r) => r.top)),
        bottom: Math.max(...rects.map((r) => r.bottom)),
      };
      const meets = (r) => r.width > 0 && r.height > 0 && r.left < ball.right && r.right > ball.left && r.top < ball.bottom && r.bottom > ball.top;
      const out = [];
      const stage = document.querySelector(".module-stage");
      const style = getComputedStyle(stage);
      const box = stage.getBoundingClientRect();
      const content = {
        left: box.left + parseFloat(style.paddingLeft),
        right: box.right - parseFloat(style.paddingRight),
        top: box.top,
        bottom: box.bottom,
        width: 1,
        height: 1,
      };
      if (meets(content)) out.push("module stage");
      const controls = 'button, a[href], input, select, textarea, [role="button"], [role="checkbox"], [role="switch"], [tabindex="0"]';
      for (const node of document.querySelectorAll(controls)) {
        if (node.closest(".ai-ball")) continue;
        if (meets(node.getBoundingClientRect()) && node.checkVisibility?.({ visibilityProperty: true }) !== false) {
          out.push(node.getAttribute("aria-label") || node.textContent.trim().slice(0, 40) || node.className);
        }
      }
      return out;
    });
    for (const hit of hits) found.push(`${viewport.width}x${viewport.height}: ${hit}`);
  }
  if (original) await page.setViewportSize(original);
  return found;
}

/** The default machine with sixty videos of distinct sizes: big files lists its fifty largest. */
export function longListMachine() {
  const machine = makeFixtureMachine();
  for (let index = 1; index <= 60; index += 1) {
    sparseFile(machine.hostPath(`C:\\Users\\tester\\Videos\\clip${String(index).padStart(2, "0")}.mp4`), (200 + index) * 1024 * 1024);
  }
  return machine;
}

/** The rows big files shows of `longListMachine`. */
export const LONG_LIST_ROWS = 50;

/** A page at `viewport` on big files in Chinese, after a scan of C: has listed every row. */
export async function scannedBigFiles(browser, server, viewport) {
  const opened = await openSeededPage(browser, { "kelvoria-settings": JSON.stringify({ language: "zh", activeModuleId: "big-files" }) });
  await opened.page.setViewportSize(viewport);
  await opened.page.goto(server.url);
  const view = opened.page.locator('.module-page--active[data-module-id="big-files"]');
  await view.locator(".module-card__scan").click();
  await view.locator(".big-files__row").nth(LONG_LIST_ROWS - 1).waitFor({ timeout: 120000 });
  return { ...opened, view };
}

/**
 * What the fixed buttons lie over once the back-to-top button is shown and at rest: the
 * back-to-top button over any control, the assistant's ball over a control of the toolbar. Each
 * as "CLASS over NAME"; an empty list when nothing is covered.
 */
export async function fixedButtonOverlaps(page) {
  await page.waitForFunction(() => {
    const button = document.querySelector(".back-to-top");
    return button && getComputedStyle(button).opacity === "1" && getComputedStyle(button).transform === "none";
  });
  return page.evaluate(() => {
    const meets = (a, b) => a.width > 0 && a.height > 0 && a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
    // What the scrolling workspace shows of a control: its box cut to the workspace's.
    const area = document.querySelector(".workspace-scroll").getBoundingClientRect();
    const shown = (control) => {
      const box = control.getBoundingClientRect();
      if (!control.closest(".workspace-scroll")) return box;
      const top = Math.max(box.top, area.top);
      const bottom = Math.min(box.bottom, area.bottom);
      return { left: box.left, right: box.right, top, bottom, width: box.width, height: Math.max(0, bottom - top) };
    };
    const out = [];
    for (const fixed of document.querySelectorAll(".back-to-top, .ai-ball__button")) {
      const box = fixed.getBoundingClientRect();
      const controls = fixed.matches(".back-to-top")
        ? 'button, a[href], input, select, textarea, [role="row"], [tabindex="0"]'
        : "#workspace-toolbar-slot :is(button, a[href], input)";
      for (const control of document.querySelectorAll(controls)) {
        if (control === fixed || !control.checkVisibility()) continue;
        if (meets(shown(control), box)) out.push(`${fixed.className} over ${control.getAttribute("aria-label") ?? control.textContent.trim()}`);
      }
    }
    return out;
  });
}

/**
 * Presses Tab (or `key`, e.g. "Shift+Tab") until `target` has the focus, keyboard only; answers
 * the number of presses, and fails after `limit` of them.
 */
export async function tabTo(page, target, limit = 120, key = "Tab") {
  const handle = await target.elementHandle();
  for (let presses = 1; presses <= limit; presses += 1) {
    await page.keyboard.press(key);
    if (await handle.evaluate((node) => node === document.activeElement)) return presses;
  }
  throw new Error(`${key} never reached the target in ${limit} presses`);
}

/**
 * Confirms the open confirmation dialog by keys: Tab to its confirm button, then Enter, with the
 * live regions heard from that key on (see listen); answers once the dialog is gone.
 */
export async function confirmByKeys(page) {
  const confirm = page.locator(".confirm-dialog__confirm");
  await confirm.waitFor();
  await tabTo(page, confirm, 20);
  await listen(page);
  await page.keyboard.press("Enter");
  await confirm.waitFor({ state: "detached" });
}

/** Live regions as a screen reader knows them. */
const LIVE_REGIONS = '[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]';

/**
 * From now on, each new text of a live region of `page`, in `window.__heard` as
 * `{ text, region, before, inert }`: the region's whole text, its number (one per region), whether
 * it was on the page when the listening began (a region added with its text may not be read) and
 * whether it lay in an inert part of the page then (a screen reader does not read it there).
 */
export function listen(page) {
  return page.evaluate((regions) => {
    const before = new WeakSet(document.querySelectorAll(regions));
    const last = new WeakMap();
    const known = [];
    const hear = (region) => {
      const text = region.textContent.replace(/\s+/g, " ").trim();
      if (text === (last.get(region) ?? "")) return;
      last.set(region, text);
      let index = known.indexOf(region);
      if (index < 0) index = known.push(region) - 1;
      if (text) window.__heard.push({ text, region: index, before: before.has(region), inert: Boolean(region.closest("[inert]")) });
    };
    window.__heard = [];
    window.__listener?.disconnect();
    window.__listener = new MutationObserver((records) => {
      for (const record of records) {
        const node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
        const region = node?.closest(regions);
        if (region) hear(region);
        // A region inserted whole, text and all.
        for (const added of record.addedNodes) {
          if (added.nodeType !== 1) continue;
          if (added.matches(regions) && added !== region) hear(added);
          for (const inner of added.querySelectorAll(regions)) hear(inner);
        }
      }
    });
    window.__listener.observe(document, { subtree: true, childList: true, characterData: true });
  }, LIVE_REGIONS);
}

/** What the live regions said since `listen`. */
export const heard = (page) => page.evaluate(() => window.__heard);

/**
 * How many times `pattern` (a RegExp) came to be said in `entries` (from `heard`): a region's
 * text that matches where its text before did not. A toast still shown while another joins it
 * is not said again.
 */
export function timesSaid(entries, pattern) {
  const matching = new Map();
  let times = 0;
  for (const entry of entries) {
    const now = pattern.test(entry.text);
    if (now && !matching.get(entry.region)) times += 1;
    matching.set(entry.region, now);
  }
  return times;
}

/**
 * Installed in the page: sends each toast, each new text a live region is given, and each new text
 * of an element matching one of `watched` (selectors), to the context's recorder binding.
 * Page-side and synchronous with the change: a toast lives a few seconds, and a busy page can show
 * and drop it between two looks from the test.
 */
function watchMessages(watched = []) {
  if (window.__tolvaskernMessagesWatched) return;
  window.__tolvaskernMessagesWatched = true;
  const regions = '.toast, [aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]';
  const said = new WeakMap();
  const queue = [];
  // The binding may be installed a moment after this script on a new document.
  const flush = () => {
    if (typeof window.__tolvaskernMessage !== "function") return void setTimeout(flush, 20);
    while (queue.length > 0) window.__tolvaskernMessage(queue.shift());
  };
  const textOf = (node) =>
    node.classList.contains("toast")
      ? [...node.querySelectorAll(".toast__title, .toast__description, .toast__items li")].map((part) => part.textContent).join(" ")
      : node.textContent;
  const kindOf = (node) => {
    if (node.classList.contains("toast")) return ["toast", node.className.match(/toast--(\w+)/)?.[1] ?? ""];
    return ["live", node.getAttribute("role") ?? node.getAttribute("aria-live")];
  };
  const note = (node, entry, record) => {
    const text = textOf(node).replace(/\s+/g, " ").trim();
    const key = entry[0] === "watched" ? `${entry[1]}\n` : "";
    const seen = said.get(node) ?? {};
    if (text === (seen[key] ?? "")) return;
    said.set(node, { ...seen, [key]: text });
    if (text && record) queue.push({ kind: entry[0], type: entry[1], text, at: Date.now() });
  };
  const look = (record) => {
    for (const node of document.querySelectorAll(regions)) {
      // The stack is a live region of its own; its toasts are taken one by one.
      if (!node.classList.contains("toast-stack__said")) note(node, kindOf(node), record);
    }
    for (const selector of watched) for (const node of document.querySelectorAll(selector)) note(node, ["watched", selector], record);
    if (queue.length > 0) flush();
  };
  // What a page already shows when the watch starts is not news.
  look(false);
  new MutationObserver(() => look(true)).observe(document, { subtree: true, childList: true, characterData: true });
}

const matches = (pattern, text) => (typeof pattern === "string" ? text.includes(pattern) : pattern.test(text));

/**
 * Everything a context's pages said through toasts and live regions since `recordMessages`,
 * reloads and new pages included. An entry is `{ kind, type, text, at }`: kind "toast" (type
 * "success", "error", "warning" or "info"; text the title, a space, the description), "live"
 * (type the region's role or aria-live value; text its whole text, each time it changes) or
 * "watched" (type the selector asked for; text as for a live region).
 */
class MessageLog {
  entries = [];
  #waiters = new Set();
  #closed = false;

  constructor(context) {
    context.once("close", () => {
      this.#closed = true;
      for (const waiter of [...this.#waiters]) waiter();
    });
  }

  add(entry) {
    this.entries.push(entry);
    for (const waiter of [...this.#waiters]) waiter();
  }

  /** A mark for `since`: only what is said after it counts. */
  mark() {
    return this.entries.length;
  }

  /** The first entry after `since` whose text matches `pattern` (a substring or a RegExp), or undefined. */
  find(pattern, { since = 0, kind, type } = {}) {
    return this.entries
      .slice(since)
      .find((entry) => (!kind || entry.kind === kind) && (!type || entry.type === type) && matches(pattern, entry.text));
  }

  /** The texts said (after `since`, of one kind when given), in order. */
  texts({ since = 0, kind } = {}) {
    return this.entries.slice(since).filter((entry) => !kind || entry.kind === kind).map((entry) => entry.text);
  }

  /**
   * Resolves with the first entry (after `since`) that matches, however briefly it was shown;
   * fails after `timeout`, or once the context closed, naming what was said instead.
   */
  waitFor(pattern, { since = 0, kind, type, timeout = patience } = {}) {
    return new Promise((resolve, reject) => {
      let timer;
      const waiter = () => {
        const found = this.find(pattern, { since, kind, type });
        if (!found && !this.#closed) return;
        this.#waiters.delete(waiter);
        clearTimeout(timer);
        if (found) resolve(found);
        else reject(this.#missing(pattern, "the page closed first"));
      };
      timer = setTimeout(() => {
        this.#waiters.delete(waiter);
        reject(this.#missing(pattern, `${timeout} ms passed`));
      }, timeout);
      this.#waiters.add(waiter);
      waiter();
    });
  }

  #missing(pattern, why) {
    const said = this.entries.map((entry) => `  ${entry.kind}/${entry.type}: ${entry.text}`).join("\n") || "  (nothing)";
    return new Error(`no toast or live-region text matching ${pattern} (${why}); the page said:\n${said}`);
  }
}

const messageLogs = new WeakMap();

/**
 * Starts recording what the pages of `target`'s context (a page or a context) say through toasts
 * and live regions; call it before the action whose message a journey checks, then
 * `await log.waitFor("成功删除 2 个文件")`. `watch` adds selectors of other passing states to
 * record the same way (a reply while it streams). Once per context: later calls give the same log.
 */
export function recordMessages(target, { watch = [] } = {}) {
  const context = typeof target.context === "function" ? target.context() : target;
  if (!messageLogs.has(context)) {
    const log = new MessageLog(context);
    const ready = (async () => {
      await context.exposeBinding("__tolvaskernMessage", (_source, entry) => log.add(entry));
      await context.addInitScript(watchMessages, watch);
      // Pages already open start now; their next documents start with the init script.
      await Promise.all(context.pages().map((page) => page.evaluate(watchMessages, watch).catch(() => {})));
      return log;
    })();
    messageLogs.set(context, { log, ready });
  }
  return messageLogs.get(context).ready;
}

// What a failed journey leaves: for each browser context of the test, a screenshot of each page,
// a Playwright trace and what the pages said; the log of each server. tests/e2e/run prints where.
export const failuresDir = path.join(outputDir, "e2e-failures");
const journeyName = path.basename(process.argv[1] ?? "journey").replace(/(\.test)?\.mjs$/, "");
const liveContexts = new Set();
const liveServers = new Set();
// Trails of contexts and servers that ended during the running test, kept until its outcome is known.
let ended = { trails: [], servers: [] };
let testRunning = false;
let scratchDir = null;
let traceCount = 0;

function scratch() {
  if (scratchDir === null) {
    scratchDir = mkdtempSync(path.join(tmpdir(), "tolvaskern-e2e-trail-"));
    process.once("exit", () => rmSync(scratchDir, { recursive: true, force: true }));
  }
  return scratchDir;
}

function serverEnded(server) {
  if (!liveServers.delete(server)) return;
  if (testRunning) ended.servers.push(server.output());
}

/** Traces `context` from now on; a close during a test first takes its trail. */
async function keepTrail(context) {
  liveContexts.add(context);
  context.once("close", () => liveContexts.delete(context));
  // DOM snapshots at each action; the screencast would cost a loaded machine a third more CPU.
  await context.tracing.start({ snapshots: true });
  const close = context.close.bind(context);
  context.close = async (options) => {
    if (liveContexts.has(context) && testRunning) ended.trails.push(await takeTrail(context));
    liveContexts.delete(context);
    await settleRoutes(context);
    return close(options);
  };
}

/**
 * Takes the route handlers of a context and its pages away and lets those still at work (a fetch
 * in flight, an answer being handed back) finish first: closed under them, they would fail after
 * their test has passed. Bounded: a handler held by a step that failed is left to the close.
 */
async function settleRoutes(context) {
  const owners = [...context.pages(), context];
  await within(patience, Promise.all(owners.map((owner) => owner.unrouteAll({ behavior: "wait" }).catch(() => {}))));
}

/** The context's pages as they look now and its trace since the last test ended (a file in scratch). */
async function takeTrail(context) {
  const shots = await Promise.all(context.pages().map((page) => page.screenshot({ timeout: 15000 }).catch(() => null)));
  let trace = path.join(scratch(), `trace-${++traceCount}.zip`);
  await context.tracing.stopChunk({ path: trace }).catch(() => (trace = null));
  return { shots, trace, said: messageLogs.get(context)?.log.entries ?? null };
}

let runningJourney = null;

beforeEach((t) => {
  testRunning = true;
  journeyOwned = [];
  runningJourney = t.name;
});

// Ended from outside (tests/e2e/runner.mjs at its bound): say where it stood.
process.once("exit", () => {
  if (journeyOwned !== null) process.stderr.write(`e2e: ended during the journey "${runningJourney}"\n`);
});

afterEach(async (t) => {
  testRunning = false;
  try {
    await keepTrails(t);
  } finally {
    const owned = journeyOwned;
    journeyOwned = null;
    runningJourney = null;
    await stopOwned(owned);
  }
});

after(() => stopOwned(fileOwned));

/** Leaves the trails of a failed journey in its folder under failuresDir. */
async function keepTrails(t) {
  const failed = !t.passed;
  const trails = ended.trails;
  const servers = [...ended.servers, ...[...liveServers].map((server) => server.output())];
  ended = { trails: [], servers: [] };
  for (const context of [...liveContexts]) {
    if (failed) trails.push(await takeTrail(context));
    else await context.tracing.stopChunk().catch(() => {});
    // The next test's trace starts here.
    await context.tracing.startChunk().catch(() => {});
  }
  if (!failed) {
    for (const trail of trails) if (trail.trace) rmSync(trail.trace, { force: true });
    return;
  }
  const dir = path.join(failuresDir, journeyName, t.name.replace(/[^\p{L}\p{N}]+/gu, "-").slice(0, 80));
  mkdirSync(dir, { recursive: true });
  trails.forEach((trail, n) => {
    trail.shots.forEach((shot, p) => shot && writeFileSync(path.join(dir, `context-${n + 1}-page-${p + 1}.png`), shot));
    if (trail.trace) {
      copyFileSync(trail.trace, path.join(dir, `context-${n + 1}-trace.zip`));
      rmSync(trail.trace, { force: true });
    }
    if (trail.said) writeFileSync(path.join(dir, `context-${n + 1}-said.json`), JSON.stringify(trail.said, null, 2));
  });
  servers.forEach((output, n) => writeFileSync(path.join(dir, `server-${n + 1}.log`), output));
  t.diagnostic(`artifacts: ${dir}`);
}

/**
 * From now on, what has the focus at every animation frame of `page` ("body" when nothing of the
 * page holds it); answers a function that stops the sampling and answers the samples.
 */
export async function sampleFocusEachFrame(page) {
  await page.evaluate(() => {
    const samples = [];
    let sampling = true;
    const tick = () => {
      const element = document.activeElement;
      samples.push(!element || element === document.body ? "body" : `${element.tagName.toLowerCase()}.${element.className}`);
      if (sampling) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__focusSampling = () => {
      sampling = false;
      return samples;
    };
  });
  return () => page.evaluate(() => window.__focusSampling());
}

/**
 * Holds back the bridge's answers to `cmd` until `release()`: the back end as a slow machine's
 * would be, however fast this one is. `sent` resolves once the page has asked.
 */
export async function holdCommand(page, cmd) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let sent;
  const asked = new Promise((resolve) => (sent = resolve));
  await page.route("**/_bridge/invoke", async (route) => {
    if (route.request().postDataJSON()?.cmd !== cmd) return route.continue();
    sent();
    await released;
    await route.continue();
  });
  return { sent: asked, release };
}
