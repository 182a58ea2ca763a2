// NTFS images for end-to-end tests: made with mkntfs, filled or changed through an ntfs-3g
// mount (foreground, so its exit says the image is written), unmounted before use.
import { spawnSync } from "node:child_process";
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, rmSync, ftruncateSync } from "node:fs";
import { patience, spawnChild } from "./harness.mjs";

/** Why images cannot be made here, or null. */
export function ntfsToolsMissing() {
  for (const tool of ["mkntfs", "ntfs-3g"]) {
    if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) return `${tool} is not installed`;
  }
  if (!existsSync("/dev/fuse")) return "/dev/fuse is missing";
  return null;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Mounts the image, runs `change(mountDir)`, unmounts and waits for ntfs-3g to exit. */
export async function changeNtfsImage(image, change) {
  const mount = `${image}.mnt`;
  mkdirSync(mount, { recursive: true });
  const daemon = spawnChild("ntfs-3g", ["-o", "no_detach", image, mount], { stdio: "ignore" });
  const exited = new Promise((resolve) => daemon.once("exit", resolve));
  // ntfs-3g mounts in its own time, slow on a loaded machine: bounded as every wait of the journeys.
  let mounted = false;
  for (const deadline = Date.now() + patience; !mounted && Date.now() < deadline && daemon.exitCode === null; ) {
    mounted = readFileSync("/proc/self/mounts", "utf8").includes(` ${mount} `);
    if (!mounted) await sleep(25);
  }
  if (!mounted) {
    daemon.kill("SIGTERM");
    await exited;
    throw new Error("ntfs-3g mount failed");
  }
  try {
    await change(mount);
  } finally {
    let unmounted = false;
    for (const deadline = Date.now() + patience; !unmounted && Date.now() < deadline; ) {
      unmounted = spawnSync("umount", [mount]).status === 0;
      if (!unmounted) await sleep(100);
    }
    if (!unmounted) daemon.kill("SIGTERM");
    await exited;
    rmSync(mount, { recursive: true, force: true });
  }
}

/** A fresh NTFS image of `bytes`, filled by `fill(mountDir)`. */
export async function makeNtfsImage(image, bytes, fill) {
  const fd = openSync(image, "w");
  ftruncateSync(fd, bytes);
  closeSync(fd);
  const made = spawnSync("mkntfs", ["-F", "-q", "-f", "-L", "test", image]);
  if (made.status !== 0) throw new Error(`mkntfs failed: ${made.stderr}`);
  await changeNtfsImage(image, fill);
}
