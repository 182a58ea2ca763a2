// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppWindow, Monitor } from "../host";
import {
  ensureWindowMinimumSize,
  grownSize,
  maximumSize,
  minimumSize,
  parseStoredWindowState,
  restoredSize,
  restoreWindowSize,
  saveWindowSize,
} from "./windowSize";

function monitor(width: number, height: number, x = 0, y = 0): Monitor {
  return {
    name: null,
    size: { width, height },
    position: { x, y },
    workArea: { size: { width, height }, position: { x, y } },
    scaleFactor: 1,
  };
}

interface FakeWindowState {
  scale: number;
  inner: { width: number; height: number };
  outer: { width: number; height: number };
  position: { x: number; y: number };
  monitor: Monitor | null;
  maximized: boolean;
}

function fakeWindow(state: FakeWindowState) {
  const calls: { op: string; value: unknown }[] = [];
  const win = {
    scaleFactor: async () => state.scale,
    innerSize: async () => state.inner,
    outerSize: async () => state.outer,
    outerPosition: async () => state.position,
    currentMonitor: async () => state.monitor,
    isMaximized: async () => state.maximized,
    setMinSize: async (value: unknown) => void calls.push({ op: "setMinSize", value }),
    setSize: async (value: unknown) => void calls.push({ op: "setSize", value }),
    setPosition: async (value: unknown) => void calls.push({ op: "setPosition", value }),
  } as unknown as AppWindow;
  const plain = (op: string) =>
    calls.filter((call) => call.op === op).map((call) => ({ ...(call.value as object) }) as Record<string, unknown>);
  return { win, calls, plain };
}

describe("minimum size", () => {
  it("is limited by the work area less the margin", () => {
    const maximum = maximumSize(monitor(1280, 680), 1);
    expect(maximum).toEqual({ width: 1256, height: 656 });
    expect(minimumSize(maximum)).toEqual({ width: 1080, height: 656 });
    expect(minimumSize(null)).toEqual({ width: 1080, height: 720 });
  });

  it("grows a small window and re-centres it where it fits", async () => {
    const { win, plain } = fakeWindow({
      scale: 1,
      inner: { width: 820, height: 690 },
      outer: { width: 820, height: 690 },
      position: { x: 40, y: 0 },
      monitor: monitor(1280, 680),
      maximized: false,
    });
    await ensureWindowMinimumSize(win);
    expect(plain("setMinSize")).toEqual([{ type: "Logical", width: 1080, height: 656 }]);
    expect(plain("setSize")).toEqual([{ type: "Logical", width: 1080, height: 690 }]);
    // 130 px to the left, clamped at the work area's edge; vertically it does not fit and stays.
    expect(plain("setPosition")).toEqual([{ type: "Physical", x: 0, y: 0 }]);
  });

  it("leaves a window that is large enough at scale 1.5 alone", async () => {
    const { win, plain } = fakeWindow({
      scale: 1.5,
      inner: { width: 1620, height: 1080 },
      outer: { width: 1620, height: 1080 },
      position: { x: 0, y: 0 },
      monitor: monitor(3840, 2160),
      maximized: false,
    });
    await ensureWindowMinimumSize(win);
    expect(plain("setSize")).toEqual([]);
  });

  it("does not resize a maximised window", async () => {
    const { win, plain } = fakeWindow({
      scale: 1,
      inner: { width: 800, height: 600 },
      outer: { width: 800, height: 600 },
      position: { x: 0, y: 0 },
      monitor: monitor(1920, 1080),
      maximized: true,
    });
    await ensureWindowMinimumSize(win);
    expect(plain("setMinSize")).toHaveLength(1);
    expect(plain("setSize")).toEqual([]);
  });

  it("fails on an unusable scale factor", async () => {
    const { win } = fakeWindow({
      scale: 0,
      inner: { width: 1, height: 1 },
      outer: { width: 1, height: 1 },
      position: { x: 0, y: 0 },
      monitor: null,
      maximized: false,
    });
    await expect(ensureWindowMinimumSize(win)).rejects.toThrow("无法读取当前窗口缩放比例");
  });

  it("never shrinks an axis when a maximum applies", () => {
    expect(grownSize({ width: 900, height: 700 }, { width: 1080, height: 656 }, { width: 1000, height: 656 })).toEqual({
      width: 1000,
      height: 700,
    });
  });
});

describe("stored window size", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [null, null],
    ['{"version":1,"width":1400.4,"height":900.6}', { width: 1400, height: 901 }],
    ['{"version":1,"width":0,"height":900}', null],
    ['{"version":1,"width":-5,"height":900}', null],
    ['{"version":1,"width":"1400","height":900}', null],
    ["null", null],
  ])("%j reads %j", (raw, size) => {
    expect(parseStoredWindowState(raw)).toEqual(size);
  });

  it("is raised to the minimum and lowered to the work area", () => {
    const maximum = { width: 1896, height: 1056 };
    const minimum = minimumSize(maximum);
    expect(restoredSize({ width: 5000, height: 5000 }, minimum, maximum)).toEqual(maximum);
    expect(restoredSize({ width: 200, height: 200 }, minimum, maximum)).toEqual({ width: 1080, height: 720 });
    expect(restoredSize({ width: 200, height: 5000 }, minimum, null)).toEqual({ width: 1080, height: 5000 });
  });

  it("is applied in logical pixels", async () => {
    localStorage.setItem("kelvoria-window-state", '{"version":1,"width":1400,"height":900}');
    const { win, plain } = fakeWindow({
      scale: 1.5,
      inner: { width: 1620, height: 1080 },
      outer: { width: 1620, height: 1080 },
      position: { x: 0, y: 0 },
      monitor: monitor(3840, 2160),
      maximized: false,
    });
    await restoreWindowSize(win);
    expect(plain("setSize")).toEqual([{ type: "Logical", width: 1400, height: 900 }]);
  });

  it("logs an unreadable state and keeps the size", async () => {
    localStorage.setItem("kelvoria-window-state", "{broken");
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { win, plain } = fakeWindow({
      scale: 1,
      inner: { width: 1200, height: 800 },
      outer: { width: 1200, height: 800 },
      position: { x: 0, y: 0 },
      monitor: null,
      maximized: false,
    });
    await restoreWindowSize(win);
    expect(plain("setSize")).toEqual([]);
    expect(log.mock.calls[0][0]).toBe("读取窗口尺寸失败:");
    log.mockRestore();
  });

  it("is saved in logical pixels, never while maximised", async () => {
    const state: FakeWindowState = {
      scale: 1.5,
      inner: { width: 0, height: 0 },
      outer: { width: 0, height: 0 },
      position: { x: 0, y: 0 },
      monitor: null,
      maximized: false,
    };
    const { win } = fakeWindow(state);
    await saveWindowSize(win, { width: 2100, height: 1351 });
    expect(JSON.parse(localStorage.getItem("kelvoria-window-state")!)).toEqual({ version: 1, width: 1400, height: 901 });
    state.maximized = true;
    await saveWindowSize(win, { width: 3840, height: 2100 });
    expect(JSON.parse(localStorage.getItem("kelvoria-window-state")!).width).toBe(1400);
  });
});
