// The window's minimum size, growth at start, and the stored size. Monitor
// geometry and outer sizes are physical pixels; sizes we set and store are
// logical pixels (physical divided by the scale factor).

import { LogicalSize, PhysicalPositionValue, type AppWindow, type Monitor } from "../host";
import { readStorage, writeStorage } from "../utils/storage";

export const PREFERRED_MIN_WIDTH = 1080;
export const PREFERRED_MIN_HEIGHT = 720;
export const WORK_AREA_MARGIN = 24;
export const SAVE_DEBOUNCE_MS = 250;
export const WINDOW_STATE_KEY = "kelvoria-window-state";

export interface Size {
  width: number;
  height: number;
}

export function isValidScale(scale: unknown): scale is number {
  return typeof scale === "number" && Number.isFinite(scale) && scale > 0;
}

/** The work area less the margin, in logical pixels, at least 1; null without a monitor. */
export function maximumSize(monitor: Monitor | null, scale: number): Size | null {
  if (!monitor || !isValidScale(scale)) return null;
  const axis = (extent: number) => Math.max(1, Math.floor((extent - WORK_AREA_MARGIN) / scale));
  return { width: axis(monitor.workArea.size.width), height: axis(monitor.workArea.size.height) };
}

export function minimumSize(maximum: Size | null): Size {
  if (!maximum) return { width: PREFERRED_MIN_WIDTH, height: PREFERRED_MIN_HEIGHT };
  return {
    width: Math.max(1, Math.min(PREFERRED_MIN_WIDTH, maximum.width)),
    height: Math.max(1, Math.min(PREFERRED_MIN_HEIGHT, maximum.height)),
  };
}

/** The grown size, or null when the window is already large enough. */
export function grownSize(current: Size, minimum: Size, maximum: Size | null): Size | null {
  let width = Math.max(current.width, minimum.width);
  let height = Math.max(current.height, minimum.height);
  if (width === current.width && height === current.height) return null;
  if (maximum) {
    width = Math.max(current.width, Math.min(width, maximum.width));
    height = Math.max(current.height, Math.min(height, maximum.height));
  }
  return { width: Math.round(width), height: Math.round(height) };
}

/**
 * The position that keeps the grown window centred on where it was, clamped
 * into the work area on each axis where it fits; null when it stays put.
 */
export function recentredPosition(
  outerPosition: { x: number; y: number },
  outerSize: Size,
  growth: Size,
  monitor: Monitor,
): { x: number; y: number } | null {
  const area = monitor.workArea;
  const axis = (position: number, size: number, grow: number, areaStart: number, areaSize: number) => {
    const moved = position - grow / 2;
    const newSize = size + grow;
    if (newSize > areaSize) return position;
    return Math.min(Math.max(moved, areaStart), areaStart + areaSize - newSize);
  };
  const x = Math.round(axis(outerPosition.x, outerSize.width, growth.width, area.position.x, area.size.width));
  const y = Math.round(axis(outerPosition.y, outerSize.height, growth.height, area.position.y, area.size.height));
  return x === outerPosition.x && y === outerPosition.y ? null : { x, y };
}

/** Raises the minimum size to what the layout needs and grows the window to it. */
export async function ensureWindowMinimumSize(win: AppWindow): Promise<void> {
  const scale = await win.scaleFactor();
  if (!isValidScale(scale)) throw new Error("无法读取当前窗口缩放比例");
  const inner = await win.innerSize();
  const monitor = await win.currentMonitor();
  const outerPosition = await win.outerPosition();
  const outerSize = await win.outerSize();
  const current = { width: inner.width / scale, height: inner.height / scale };
  const maximum = maximumSize(monitor, scale);
  const minimum = minimumSize(maximum);
  await win.setMinSize(new LogicalSize(minimum.width, minimum.height));

  if (await win.isMaximized()) return;
  const scaleAgain = await win.scaleFactor();
  if (!isValidScale(scaleAgain)) return;
  const wanted = grownSize(current, minimum, maximum);
  if (!wanted) return;
  await win.setSize(new LogicalSize(wanted.width, wanted.height));

  if (!monitor) return;
  const growth = { width: (wanted.width - current.width) * scale, height: (wanted.height - current.height) * scale };
  const position = recentredPosition(outerPosition, outerSize, growth, monitor);
  if (position) await win.setPosition(new PhysicalPositionValue(position.x, position.y));
}

/** The stored size when it parses and both sides are positive numbers; else null. */
export function parseStoredWindowState(raw: string | null): Size | null {
  if (raw === null) return null;
  const stored = JSON.parse(raw) as { width?: unknown; height?: unknown } | null;
  const width = stored?.width;
  const height = stored?.height;
  if (typeof width !== "number" || typeof height !== "number") return null;
  if (!Number.isFinite(width) || !Number.isFinite(height) || width <= 0 || height <= 0) return null;
  return { width: Math.round(width), height: Math.round(height) };
}

/** The stored size raised to the minimum and lowered to the larger of minimum and maximum. */
export function restoredSize(stored: Size, minimum: Size, maximum: Size | null): Size {
  const axis = (value: number, min: number, max: number | undefined) => {
    const raised = Math.max(value, min);
    return max === undefined ? raised : Math.min(raised, Math.max(min, max));
  };
  return {
    width: axis(stored.width, minimum.width, maximum?.width),
    height: axis(stored.height, minimum.height, maximum?.height),
  };
}

export async function restoreWindowSize(win: AppWindow): Promise<void> {
  let stored: Size | null;
  try {
    stored = parseStoredWindowState(readStorage(WINDOW_STATE_KEY));
  } catch (error) {
    console.error("读取窗口尺寸失败:", error);
    return;
  }
  if (!stored) return;
  const scale = await win.scaleFactor();
  const monitor = await win.currentMonitor();
  const maximum = isValidScale(scale) ? maximumSize(monitor, scale) : null;
  const target = restoredSize(stored, minimumSize(maximum), maximum);
  await win.setSize(new LogicalSize(target.width, target.height));
}

/** Writes the logical size; skipped while maximised or without a usable scale. */
export async function saveWindowSize(win: AppWindow, inner: Size): Promise<void> {
  if (await win.isMaximized()) return;
  const scale = await win.scaleFactor();
  if (!isValidScale(scale)) return;
  const state = { version: 1, width: Math.round(inner.width / scale), height: Math.round(inner.height / scale) };
  const failure = writeStorage(WINDOW_STATE_KEY, JSON.stringify(state));
  if (failure !== null) throw failure;
}
