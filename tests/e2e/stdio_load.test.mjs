// The stdio channel under load, from outside: thousands of calls in one go are each answered
// once and whole, and cleanup-log sessions saved in the same second each keep their own file.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import assert from "node:assert/strict";
import { makeFixtureMachine, runStdio } from "./harness.mjs";

function answersById(lines) {
  const seen = new Map();
  for (const line of lines) {
    const message = JSON.parse(line); // every line must be whole JSON
    if (!("id" in message)) continue;
    assert.ok(!seen.has(message.id), `id ${message.id} answered twice`);
    seen.set(message.id, message);
  }
  return seen;
}

function filesNamed(folder, pattern, found = []) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) filesNamed(full, pattern, found);
    else if (pattern.test(entry.name)) found.push(full);
  }
  return found;
}

test("ten thousand calls at once are each answered exactly once", async () => {
  const machine = makeFixtureMachine();
  try {
    const calls = [];
    for (let i = 0; i < 10000; i++)
      calls.push(i % 2 ? { cmd: "get_cleanup_history", args: {} } : { cmd: "format_size", args: { bytes: i } });
    const { code, lines } = await runStdio(machine, calls);
    assert.equal(code, 0);
    const answers = answersById(lines);
    assert.equal(answers.size, calls.length);
    for (let id = 0; id < calls.length; id++) assert.ok("ok" in answers.get(id), `id ${id}: ${JSON.stringify(answers.get(id))}`);
  } finally {
    machine.dispose();
  }
});

test("thirty-two cleanup sessions recorded at once leave thirty-two files", async () => {
  const machine = makeFixtureMachine();
  try {
    const calls = [];
    for (let i = 0; i < 32; i++)
      calls.push({
        cmd: "record_cleanup_action",
        args: { entries: [{ category: "大文件清理", path: `C:\\session-${i}.bin`, size: i, success: true }], maxLogFiles: 100 },
      });
    const { code, lines } = await runStdio(machine, calls);
    assert.equal(code, 0);
    const answers = answersById(lines);
    for (let id = 0; id < calls.length; id++) assert.ok("ok" in answers.get(id), JSON.stringify(answers.get(id)));
    const files = filesNamed(machine.root, /^cleanup_.*\.json$/);
    assert.equal(files.length, 32);
    const paths = files.map((file) => JSON.parse(readFileSync(file, "utf8")).entries.map((entry) => entry.path)).flat();
    assert.equal(new Set(paths).size, 32);
    assert.equal(filesNamed(machine.root, /\.tmp$|\.new$/).length, 0);
  } finally {
    machine.dispose();
  }
});
