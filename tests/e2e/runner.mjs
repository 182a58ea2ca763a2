// Runs end-to-end files, each as a node process of its own in a process group of its own, a few
// at a time, and prints their TAP as one stream: each file a subtest, then "# pass N" and
// "# fail N" over all of them. A file still running at its bound is ended with everything it
// started, and so is whatever a file leaves running after it ended; both fail, named.
//   node tests/e2e/runner.mjs FILE...
//   TOLVASKERN_E2E_JOBS        files at a time (default 2)
//   TOLVASKERN_E2E_FILE_BOUND  seconds a file may run (default 1200: several times a file's time
//                              on a loaded machine; a bound, not a speed target)
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { killProcesses, processesLeft, signalGroup, within } from "./processes.mjs";

const files = process.argv.slice(2);
const jobs = Number(process.env.TOLVASKERN_E2E_JOBS ?? 2);
const bound = Number(process.env.TOLVASKERN_E2E_FILE_BOUND ?? 1200) * 1000;
// Every process a file starts inherits its mark, however it detaches.
const MARK = "TOLVASKERN_E2E_RUN";
// Files still running when this runner ends (an interrupt) end with it, and what they started.
const running = new Set();
process.once("exit", () => {
  for (const pid of running) signalGroup(pid, "SIGTERM");
});

/** Runs one file; resolves with its output, summary counts and the problems found around it. */
async function runFile(file) {
  const mark = randomUUID();
  // Its own report in TAP, also when this runner runs under node --test.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  // Ended once its tests have: what it leaves running is found below.
  const child = spawn(process.execPath, ["--test-reporter=tap", "--test-force-exit", file], {
    env: { ...env, [MARK]: mark },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  running.add(child.pid);
  let output = "";
  child.stdout.on("data", (chunk) => (output += chunk));
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const closed = new Promise((resolve) => child.once("close", resolve));
  const problems = [];
  let ended = await within(bound, exited);
  if (!ended) {
    problems.push(`still running after ${bound / 1000} s: ended`);
    // Its own handlers end what it started; then the whole group, whatever is left.
    signalGroup(child.pid, "SIGTERM");
    await within(10000, exited);
    signalGroup(child.pid, "SIGKILL");
    ended = await exited;
  }
  running.delete(child.pid);
  // What it started may take a moment to follow it; what is left then is ended here.
  const left = await processesLeft(MARK, mark);
  if (left.length > 0) {
    problems.push(`left ${left.length} processes running: ended them:\n${left.map((p) => `  ${p.pid} ${p.command}`).join("\n")}`);
    killProcesses(left);
  }
  // A pipe still held by something it started is not waited for.
  await within(10000, closed);
  const count = (name) => Number(output.match(new RegExp(`^# ${name} (\\d+)$`, "m"))?.[1] ?? 0);
  return { output, code: ended.code, signal: ended.signal, pass: count("pass"), fail: count("fail") + count("cancelled"), problems };
}

const results = new Array(files.length);
let next = 0;
let printed = 0;
const totals = { pass: 0, fail: 0 };
console.log("TAP version 13");

/** Prints the finished files in their order, each as a subtest. */
function print() {
  while (printed < files.length && results[printed]) {
    const file = files[printed];
    const result = results[printed];
    printed += 1;
    const lines = result.output.replace(/^TAP version 13\n/, "").trimEnd().split("\n");
    console.log(`# Subtest: ${file}`);
    for (const line of lines) console.log(line ? `    ${line}` : "");
    for (const problem of result.problems) for (const line of `e2e: ${file}: ${problem}`.split("\n")) console.log(`    # ${line}`);
    const failed = result.code !== 0 || result.problems.length > 0;
    totals.pass += result.pass;
    // A file that failed without a failed test of its own counts as one.
    totals.fail += failed ? Math.max(result.fail, 1) : result.fail;
    console.log(`${failed ? "not ok" : "ok"} ${printed} - ${file}`);
    if (result.problems.length > 0) console.error(`e2e: ${file}: ${result.problems.join("; ").split("\n")[0]}`);
  }
}

await Promise.all(
  Array.from({ length: Math.max(1, jobs) }, async () => {
    while (next < files.length) {
      const index = next++;
      results[index] = await runFile(files[index]);
      print();
    }
  }),
);
console.log(`1..${files.length}`);
console.log(`# pass ${totals.pass}`);
console.log(`# fail ${totals.fail}`);
process.exit(totals.fail > 0 ? 1 : 0);
