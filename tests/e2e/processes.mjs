// Child processes of the test scripts: each in a process group of its own, so that stopping it
// also ends what it started, and all of them ended when the script's process ends for any reason.
// Also finds the processes a test run left behind, by a mark in their environment.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { constants } from "node:os";

const groups = new Set();

/** Sends `signal` to the process group led by `pid`, if it still has members. */
export function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // the group has ended
  }
}

process.once("exit", () => {
  for (const pid of groups) signalGroup(pid, "SIGKILL");
});
// A signal would end the process without its "exit" handlers.
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.once(signal, () => process.exit(128 + constants.signals[signal]));
}

/** Resolves with `promise`, or after `ms` regardless. */
export function within(ms, promise) {
  let timer;
  const bound = new Promise((resolve) => (timer = setTimeout(resolve, ms)));
  return Promise.race([promise, bound]).finally(() => clearTimeout(timer));
}

/** How long a stopped child has to end before it is killed. */
const stopGrace = 10000;

/**
 * `spawn` in a process group of its own. `child.stop()` ends the group (SIGTERM, then SIGKILL to
 * whatever is left of it, the child's own children too) and resolves once the child has ended.
 */
export function spawnGroup(command, args, options = {}) {
  const child = spawn(command, args, { ...options, detached: true });
  if (child.pid !== undefined) groups.add(child.pid);
  const exited = new Promise((resolve) => {
    child.once("exit", resolve);
    child.once("error", resolve);
  });
  let stopping = null;
  child.stop = () =>
    (stopping ??= (async () => {
      if (child.pid === undefined) return;
      if (child.exitCode === null && child.signalCode === null) {
        signalGroup(child.pid, "SIGTERM");
        await within(stopGrace, exited);
      }
      signalGroup(child.pid, "SIGKILL");
      await within(stopGrace, exited);
      groups.delete(child.pid);
      for (const stream of [child.stdin, child.stdout, child.stderr]) stream?.destroy();
    })());
  return child;
}

/** The live processes (zombies are not) whose environment holds `name`=`value`: `{ pid, command }`. */
export function processesMarked(name, value) {
  const mark = Buffer.from(`${name}=${value}\0`);
  const inside = Buffer.concat([Buffer.from([0]), mark]);
  const found = [];
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      const environment = readFileSync(`/proc/${pid}/environ`);
      if (!environment.subarray(0, mark.length).equals(mark) && !environment.includes(inside)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) continue;
      const command = readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").trim();
      found.push({ pid, command });
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

/** The marked processes still there once those on their way out had time to go: a minute, as a
 * busy machine ends a browser's helpers slowly; it returns as soon as none is left. */
export async function processesLeft(name, value) {
  let left = processesMarked(name, value);
  for (let tries = 0; left.length > 0 && tries < 300; tries++) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    left = processesMarked(name, value);
  }
  return left;
}

/** Kills each of `processes` (from processesMarked) by its id. */
export function killProcesses(processes) {
  for (const { pid } of processes) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
  }
}
