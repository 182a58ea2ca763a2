// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { AppWindow, EventCallback, PhysicalSize } from "../host";
import { startWindowStatePersistence } from "./useWindowStatePersistence";

let resized: EventCallback<PhysicalSize> | null;
let restoreGate: () => void;
let unlistened: number;

function fakeWindow(): AppWindow {
  const gate = new Promise<void>((resolve) => (restoreGate = resolve));
  return {
    scaleFactor: async () => 1,
    innerSize: async () => ({ width: 1200, height: 800 }),
    outerSize: async () => ({ width: 1200, height: 800 }),
    outerPosition: async () => ({ x: 0, y: 0 }),
    currentMonitor: async () => null,
    isMaximized: async () => false,
    // The restore step waits here, so a test decides when it has ended.
    setMinSize: () => gate,
    setSize: async () => undefined,
    setPosition: async () => undefined,
    onResized: async (callback: EventCallback<PhysicalSize>) => {
      resized = callback;
      return () => void unlistened++;
    },
  } as unknown as AppWindow;
}

const resize = (width: number) => resized?.({ event: "window:resized", id: 1, payload: { width, height: 700 } });
const stored = () => localStorage.getItem("kelvoria-window-state");

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resized = null;
  unlistened = 0;
});
afterEach(() => vi.useRealTimers());

it("saves only the last size of a burst, and nothing before the restore ended", async () => {
  const stop = startWindowStatePersistence(fakeWindow());
  await vi.advanceTimersByTimeAsync(0);
  resize(1100);
  await vi.advanceTimersByTimeAsync(300);
  expect(stored()).toBeNull();

  restoreGate();
  await vi.advanceTimersByTimeAsync(0);
  resize(1300);
  await vi.advanceTimersByTimeAsync(100);
  resize(1400);
  await vi.advanceTimersByTimeAsync(249);
  expect(stored()).toBeNull();
  await vi.advanceTimersByTimeAsync(1);
  expect(JSON.parse(stored()!)).toEqual({ version: 1, width: 1400, height: 700 });

  resize(1500);
  stop();
  await vi.advanceTimersByTimeAsync(300);
  expect(JSON.parse(stored()!).width).toBe(1400);
  expect(unlistened).toBe(1);
});

it("removes a subscription that completes after the owner ended", async () => {
  const stop = startWindowStatePersistence(fakeWindow());
  stop();
  await vi.advanceTimersByTimeAsync(0);
  expect(unlistened).toBe(1);
});
