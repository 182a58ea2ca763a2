// A failing journey file ends, names what failed and leaves nothing running: the assistant's
// journeys with every page load refused (its mock providers, server and browser stopped by the
// harness), and a file that hangs with children of every kind, ended by the runner at its bound.
// Each run is marked in its environment, so whatever it left is found and ended here too.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { repoRoot } from "./harness.mjs";
import { killProcesses, processesLeft, processesMarked, signalGroup, within } from "./processes.mjs";

const PROBE = "TOLVASKERN_E2E_PROBE";

describe("a failing journey file", () => {
  const runs = [];
  const scratch = mkdtempSync(path.join(tmpdir(), "tolvaskern-e2e-children-"));

  after(async () => {
    for (const run of runs) {
      signalGroup(run.child.pid, "SIGKILL");
      killProcesses(processesMarked(PROBE, run.probe));
    }
    rmSync(scratch, { recursive: true, force: true });
  });

  /** Runs `args` with node in a group of its own; resolves with its output and exit code, or null at `bound` ms. */
  async function run(args, { env = {}, bound }) {
    const probe = randomUUID();
    // Reported in TAP, not to the node --test running this file.
    const { NODE_TEST_CONTEXT, ...inherited } = process.env;
    const child = spawn(process.execPath, args, {
      cwd: repoRoot,
      // Its fixture machines and browser profiles too go where this file removes them.
      env: { ...inherited, TMPDIR: scratch, TOLVASKERN_E2E_OUTPUT: scratch, ...env, [PROBE]: probe },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    runs.push({ child, probe });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (output += chunk));
    const code = await within(bound, new Promise((resolve) => child.once("exit", (exitCode) => resolve(exitCode))));
    return { output, code: code ?? null, probe };
  }

  /** What is left of a run once its processes had a moment to follow it. */
  const leftOf = async (probe) => (await processesLeft(PROBE, probe)).map((p) => `${p.pid} ${p.command}`);

  it("ends at once when every page load is refused, naming each failed journey and leaving nothing running", async () => {
    const { output, code, probe } = await run(["--test-reporter=tap", "tests/e2e/assistant.test.mjs"], {
      env: { TOLVASKERN_E2E_BROWSER_PROXY: "127.0.0.1:1" },
      // Seconds when it works; never the time a test would need.
      bound: 180000,
    });
    assert.notEqual(code, null, `the file still ran after 180 s:\n${output}`);
    assert.equal(code, 1, output);
    const journeys = output.match(/^ {4}# Subtest: .*$/gm) ?? [];
    const failed = output.match(/^ {4}not ok \d+ - .*$/gm) ?? [];
    assert.ok(journeys.length > 0, output);
    assert.equal(failed.length, journeys.length, output);
    assert.match(output, /ERR_PROXY_CONNECTION_FAILED/);
    assert.deepEqual(await leftOf(probe), []);
  });

  it("is ended by the runner at its bound with everything it started, and named", async () => {
    const file = path.join(scratch, "hangs.test.mjs");
    const harness = path.join(repoRoot, "tests/e2e/harness.mjs");
    writeFileSync(
      file,
      `import { it } from "node:test";
import { launchBrowser, makeFixtureMachine, spawnChild, startMock, startServer } from ${JSON.stringify(harness)};
it("waits for ever", async () => {
  await startServer(makeFixtureMachine());
  await startMock([]);
  await launchBrowser();
  spawnChild("sh", ["-c", "sleep 600 & sleep 600"]);
  await new Promise(() => setInterval(() => {}, 1000));
});
`,
    );
    const { output, code, probe } = await run([path.join(repoRoot, "tests/e2e/runner.mjs"), file], {
      env: { TOLVASKERN_E2E_FILE_BOUND: "20" },
      bound: 180000,
    });
    assert.notEqual(code, null, `the runner still ran after 180 s:\n${output}`);
    assert.equal(code, 1, output);
    assert.ok(output.includes(`\nnot ok 1 - ${file}\n`), output);
    assert.match(output, /still running after 20 s: ended/);
    assert.match(output, /ended during the journey "waits for ever"/);
    assert.match(output, /^# fail 1$/m);
    assert.deepEqual(await leftOf(probe), []);
  });
});
