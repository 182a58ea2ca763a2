// The desktop window under a virtual X server: centred, showing the interface. A screenshot
// goes to the test output folder (the frameless title bar is the interface's own).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeFixtureMachine, outputDir, repoRoot } from "./harness.mjs";

const screenshotTool = path.join(repoRoot, "build/tools/x11_screenshot/x11_screenshot");
const screen = { width: 1280, height: 800 };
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

  it("opens a centred window that shows the interface", async () => {
    // The window is centred, so it covers the middle of the screen once it is mapped; the
    // interface may then resize it (its saved or minimum size), but never to the whole screen.
    const middle = [screen.width / 2, screen.height / 2];
    let colour = "000000";
    for (let i = 0; i < 300 && colour === "000000"; i++) {
      await sleep(200);
      colour = pixel(display, ...middle);
    }
    assert.notEqual(colour, "000000", "no window appeared");
    // Let the start screen hand over: the picture settles once the layout is shown.
    const samples = () => [middle, [screen.width / 2 - 300, screen.height / 2 - 250], [screen.width / 2 - 300, 380]]
      .map(([x, y]) => pixel(display, x, y)).join(",");
    let before = samples();
    for (let i = 0; i < 30; i++) {
      await sleep(1000);
      const now = samples();
      if (now === before && i >= 3) break;
      before = now;
    }
    assert.equal(pixel(display, 2, 2), "000000");
    assert.equal(pixel(display, screen.width - 3, screen.height - 3), "000000");
    execFileSync(screenshotTool, [path.join(outputDir, "window.png")], { env: { ...process.env, DISPLAY: display } });
  });
});
