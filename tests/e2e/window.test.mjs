// The desktop window under a virtual X server with a window manager: frameless, raised to its
// minimum size at start, driven through the interface's own title bar (maximise, restore, drag,
// minimise, close), and back at the size the user left it at after a restart. A portable copy
// keeps the web view's data beside the executable.
// Screenshots go to the test output folder.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtureMachine, outputDir, repoRoot, spawnChild } from "./harness.mjs";

const screenshotTool = path.join(repoRoot, "build/tools/x11_screenshot/x11_screenshot");
const screen = { width: 1280, height: 800 };
const tools = ["/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/openbox", "/usr/bin/xprop"];
const ready = tools.every((tool) => existsSync(tool)) && existsSync(screenshotTool);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe("desktop window", { skip: ready ? false : "needs Xvfb, xdotool, openbox and the screenshot helper" }, () => {
  let xvfb;
  let windowManager;
  let machine;
  let home;
  const display = `:${90 + (process.pid % 500)}`;
  const env = (profile = machine) => ({
    ...process.env,
    DISPLAY: display,
    TOLVASKERN_MACHINE: profile.profilePath,
    // The web view keeps its local storage under the home folder: one per test run.
    HOME: home,
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    // The web view's helper processes outlive the program by a moment and would still be
    // writing shader caches into the home while it is removed.
    MESA_SHADER_CACHE_DISABLE: "true",
    MESA_GLSL_CACHE_DISABLE: "true",
  });
  const x = (...args) => execFileSync("xdotool", args.map(String), { env: env() }).toString().trim();

  function geometry(id) {
    const text = x("getwindowgeometry", "--shell", id);
    const value = (name) => Number(text.match(new RegExp(`${name}=(-?\\d+)`))[1]);
    return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
  }

  // Bounded at 90 s, as every wait of the journeys: a busy machine is slow, not wrong.
  async function until(what, test, tries = 450) {
    let last;
    for (let i = 0; i < tries; i++) {
      last = test();
      if (last) return last;
      await sleep(200);
    }
    assert.fail(`timed out waiting for ${what}`);
  }

  function pixel(px, py) {
    return execFileSync(screenshotTool, ["--pixel", String(px), String(py)], { env: env() }).toString().trim();
  }

  /** Whether a file below the home holds `text`, as local storage writes it (UTF-16) or as UTF-8. */
  function stored(text, folder = home) {
    const forms = [Buffer.from(text, "utf16le"), Buffer.from(text)];
    let entries;
    try {
      entries = readdirSync(folder, { withFileTypes: true });
    } catch {
      return false; // gone while it was looked at
    }
    return entries.some((entry) => {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) return stored(text, full);
      if (!entry.isFile()) return false;
      try {
        const bytes = readFileSync(full);
        return forms.some((form) => bytes.includes(form));
      } catch {
        return false; // gone while it was looked at
      }
    });
  }

  function screenshot(name) {
    execFileSync(screenshotTool, [path.join(outputDir, name)], { env: env() });
  }

  /** Starts the program and waits until its window shows the layout's title bar. */
  async function startProgram(profile = machine) {
    // Ended with its helper processes when the journey ends, before the home it writes into is removed.
    const program = spawnChild(path.join(repoRoot, "build/tolvaskern"), [], { env: env(profile), stdio: "ignore" });
    const id = await until("the window", () => {
      try {
        return x("search", "--onlyvisible", "--pid", program.pid).split("\n")[0] || null;
      } catch {
        return null;
      }
    });
    let lastClick = Date.now();
    await until("the title bar", () => {
      const box = geometry(id);
      // The title bar is drawn on the light panel colour across the top of the window.
      if (pixel(box.x + box.width / 2, box.y + 5) === "ffffff") return box;
      // A first start dims the page behind the welcome dialog: close it through its backdrop,
      // again if a loaded machine showed the dialog only after the previous click.
      if (Date.now() - lastClick > 3000) {
        x("mousemove", box.x + box.width / 2, box.y + box.height - 8);
        x("click", 1);
        lastClick = Date.now();
      }
      return null;
    });
    return { program, id };
  }

  /** Clicks a title-bar button counted from the right edge (1 = close). */
  function clickTitlebarButton(id, fromRight) {
    const box = geometry(id);
    x("mousemove", box.x + box.width - 36 * fromRight + 18, box.y + 18);
    x("click", 1);
  }

  before(async () => {
    machine = makeFixtureMachine();
    home = path.join(machine.root, "home");
    mkdirSync(home, { recursive: true });
    xvfb = spawnChild("Xvfb", [display, "-screen", "0", `${screen.width}x${screen.height}x24`, "-nolisten", "tcp"], {
      stdio: "ignore",
    });
    const socket = `/tmp/.X11-unix/X${display.slice(1)}`;
    await until("Xvfb", () => existsSync(socket), 100);
    const rootProperty = (name) => {
      try {
        return execFileSync("xprop", ["-root", name], { env: env(), stdio: ["ignore", "pipe", "ignore"] }).toString();
      } catch {
        return null;
      }
    };
    // The socket is there a moment before the server answers; a manager started earlier ends.
    await until("Xvfb to answer", () => rootProperty("_NET_SUPPORTING_WM_CHECK") !== null);
    // A manager that ended before it took the screen is started again; what it said goes into
    // the failure.
    let said = "";
    const startManager = () => {
      windowManager = spawnChild("openbox", [], { env: env(), stdio: ["ignore", "ignore", "pipe"] });
      windowManager.stderr.on("data", (chunk) => (said += chunk));
    };
    startManager();
    try {
      // A running manager names its check window on the root.
      await until("the window manager", () => {
        if (/window id/.test(rootProperty("_NET_SUPPORTING_WM_CHECK") ?? "")) return true;
        if (windowManager.exitCode !== null || windowManager.signalCode !== null) startManager();
        return false;
      });
    } catch (error) {
      throw new Error(`${error.message}; openbox said: ${said || "nothing"}`);
    }
  });

  after(async () => {
    await windowManager?.stop();
    await xvfb?.stop();
    machine?.dispose();
  });

  it("is driven by its own title bar and comes back at its saved size", async () => {
    const first = await startProgram();
    // The 820 x 690 opening size is below the 1080 x 720 minimum the layout needs.
    await until("the minimum size", () => {
      const box = geometry(first.id);
      return box.width === 1080 && box.height === 720 ? box : null;
    });
    // The window manager may still be painting the old, smaller window's area on a loaded machine,
    // and may still be placing the window: its sides are looked at where it stands at each try.
    await until("no frame around the window", () => {
      const box = geometry(first.id);
      const beside = [box.x - 10, box.x + box.width + 10].filter((px) => px >= 0 && px < screen.width);
      return beside.length > 0 && beside.every((px) => pixel(px, box.y + 100) === "000000");
    });
    // The layout is drawn across the grown window: title bar at the right end, sidebar at the bottom.
    // Where the window stands is read each time: a loaded window manager may still place it.
    let lastClick = Date.now();
    await until("the layout at the grown size", () => {
      const box = geometry(first.id);
      if (pixel(box.x + box.width - 60, box.y + 5) === "ffffff" && pixel(box.x + 5, box.y + box.height - 5) === "ffffff")
        return true;
      // The welcome dialog of a first start dims the page: close it through its backdrop.
      if (Date.now() - lastClick > 2000) {
        x("mousemove", box.x + box.width / 2, box.y + box.height - 8);
        x("click", 1);
        lastClick = Date.now();
      }
      return false;
    });
    screenshot("window-light.png");

    // On a busy machine a click can land while the page is still laid out for the old size and
    // miss the button: one that changed nothing after a few seconds is given again.
    const toggleTo = (what, reached, from) => {
      clickTitlebarButton(first.id, 2);
      let clicked = Date.now();
      return until(what, () => {
        const box = geometry(first.id);
        if (reached(box)) return box;
        if (Date.now() - clicked > 5000 && from(box)) {
          clickTitlebarButton(first.id, 2);
          clicked = Date.now();
        }
        return null;
      });
    };
    await toggleTo("maximised", (box) => box.width === screen.width, (box) => box.width === 1080);
    const restored = await toggleTo("restored", (box) => box.width === 1080, (box) => box.width === screen.width);

    // A drag of the bar moves the window by as much as the pointer moved from the press.
    // The first move passes the 4 px threshold and hands the drag to the window manager; moves
    // before its grab are lost, so the pointer goes on a step at a time until the window follows.
    const pointerAt = (step) => x("mousemove", restored.x + 300 + step * 6, restored.y + 18 + step * 3);
    // A press that landed while the page was busy starts no drag: one that moved nothing after a
    // few seconds is let go and made again.
    let pressed;
    const press = () => {
      pointerAt(0);
      x("mousedown", 1);
      pointerAt(1);
      pressed = Date.now();
    };
    press();
    let step = 1;
    await until("the window following the pointer", () => {
      if (Date.now() - pressed > 5000) {
        x("mouseup", 1);
        press();
        step = 1;
      }
      step = step < 9 ? step + 1 : 17 - step; // 2 .. 9, then 8, 9, 8, ...
      pointerAt(step);
      const box = geometry(first.id);
      return box.x !== restored.x || box.y !== restored.y;
    });
    pointerAt(10);
    x("mouseup", 1);
    let last = null;
    const moved = await until("the window at rest", () => {
      const box = geometry(first.id);
      const rest = last && box.x === last.x && box.y === last.y ? box : null;
      last = box;
      return rest;
    });
    assert.ok(Math.abs(moved.x - restored.x - 60) <= 8, `moved by ${moved.x - restored.x} horizontally`);
    assert.ok(Math.abs(moved.y - restored.y - 30) <= 8, `moved by ${moved.y - restored.y} vertically`);

    // The user resizes the window; the size is stored once the resizing settles.
    x("windowsize", first.id, 1180, 760);
    await until("resized", () => geometry(first.id).width === 1180);
    // The interface stores it a moment after the last resize, in the web view's local storage,
    // which keeps it in a file below the home: there it is waited for.
    await until("the size stored", () => stored('"width":1180,"height":760'));

    clickTitlebarButton(first.id, 3);
    await until("minimised", () => {
      const state = execFileSync("xprop", ["-id", first.id, "WM_STATE"], { env: env() }).toString();
      return /Iconic/.test(state);
    });
    x("windowactivate", "--sync", first.id);
    await until("the window back and drawn", () => {
      const state = execFileSync("xprop", ["-id", first.id, "WM_STATE"], { env: env() }).toString();
      const box = geometry(first.id);
      return /Normal/.test(state) && pixel(box.x + box.width / 2, box.y + 5) === "ffffff";
    });
    clickTitlebarButton(first.id, 1);
    const code = await new Promise((resolve) => {
      if (first.program.exitCode !== null) return resolve(first.program.exitCode);
      const timer = setTimeout(() => {
        first.program.kill("SIGKILL");
        resolve("still running");
      }, 90000);
      first.program.once("exit", (exitCode) => {
        clearTimeout(timer);
        resolve(exitCode);
      });
    });
    assert.equal(code, 0);

    const second = await startProgram();
    await until("the saved size", () => {
      const box = geometry(second.id);
      return box.width === 1180 && box.height === 760;
    });
    screenshot("window-restored.png");
    const ended = new Promise((resolve) => second.program.once("exit", resolve));
    second.program.kill("SIGTERM");
    await ended;
  });

  it("keeps a portable copy's web view data in webview/main beside the executable", async () => {
    const portable = makeFixtureMachine({ exe_path: "C:\\Apps\\tolvaskern\\tolvaskern.exe" });
    try {
      const folder = portable.hostPath("C:\\Apps\\tolvaskern");
      mkdirSync(folder, { recursive: true });
      writeFileSync(path.join(folder, "tolvaskern.portable"), "portable");
      const { program } = await startProgram(portable);
      const data = path.join(folder, "webview", "main");
      await until("the web view's data folder", () => existsSync(data) && readdirSync(data).length > 0);
      const exited = new Promise((resolve) => program.once("exit", resolve));
      program.kill("SIGTERM");
      await exited;
    } finally {
      portable.dispose();
    }
  });
});
