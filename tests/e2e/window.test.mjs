// The desktop window under a virtual X server: frameless, centred at its opening size, and
// showing the interface with a command's answer. A screenshot goes to the test output folder.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtureMachine, outputDir, repoRoot } from "./harness.mjs";

const screenshotTool = path.join(repoRoot, "build/tools/x11_screenshot/x11_screenshot");
const screen = { width: 1280, height: 800 };
const windowSize = { width: 820, height: 690 };
const hasXvfb = existsSync("/usr/bin/Xvfb") && existsSync(screenshotTool);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function pixel(display, x, y) {
  return execFileSync(screenshotTool, ["--pixel", String(x), String(y)], {
    env: { ...process.env, DISPLAY: display },
  }).toString().trim();
}

describe("desktop window", { skip: hasXvfb ? false : "needs Xvfb and the screenshot helper" }, () => {
  let xvfb;
  let program;
  let machine;
  const display = `:${90 + (process.pid % 500)}`;

  before(async () => {
    machine = makeFixtureMachine();
    xvfb = spawn("Xvfb", [display, "-screen", "0", `${screen.width}x${screen.height}x24`, "-nolisten", "tcp"], {
      stdio: "ignore",
    });
    const socket = `/tmp/.X11-unix/X${display.slice(1)}`;
    for (let i = 0; i < 100 && !existsSync(socket); i++) await sleep(100);
    assert.ok(existsSync(socket), "Xvfb did not start");
    program = spawn(path.join(repoRoot, "build/tolvaskern"), [], {
      env: { ...process.env, DISPLAY: display, TOLVASKERN_MACHINE: machine.profilePath },
      stdio: "ignore",
    });
  });

  after(async () => {
    program?.kill("SIGTERM");
    xvfb?.kill("SIGTERM");
    machine?.dispose();
  });

  it("opens a frameless window at 820 x 690 in the centre showing the interface", async () => {
    const left = (screen.width - windowSize.width) / 2;
    const top = (screen.height - windowSize.height) / 2;
    // Inside the window near its lower left corner: the minimal root's background once the
    // interface has rendered; just outside the window: the bare screen.
    const inside = [left + 20, top + windowSize.height - 20];
    let colour = "";
    for (let i = 0; i < 300 && colour !== "0f182b"; i++) {
      await sleep(200);
      colour = pixel(display, ...inside);
    }
    assert.equal(colour, "0f182b");
    assert.equal(pixel(display, left - 10, top + 100), "000000");
    assert.equal(pixel(display, left + 10, top - 10), "000000");
    // No title bar: the interface starts at the window's top edge.
    assert.equal(pixel(display, left + 20, top + 2), "0f182b");
    execFileSync(screenshotTool, [path.join(outputDir, "window.png")], { env: { ...process.env, DISPLAY: display } });
  });
});
