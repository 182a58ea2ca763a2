// The arithmetic of the settings dialog: navigation width, number-field
// commits and the clear-local-data texts, kept apart from the components so
// that each rule is tested on its own.

import type { ClearableDataItem, ClearLocalDataResult } from "../../commands/types";

export const NAV_MIN = 180;
export const NAV_MAX = 360;
export const NAV_DEFAULT = 220;
export const NAV_KEY_STEP = 12;

/** Rounds to the nearest whole number, halves upwards. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The stored navigation width: 220 for a missing, non-numeric or non-positive text. */
export function parseNavWidth(raw: string | null): number {
  if (raw === null) return NAV_DEFAULT;
  const value = Number(raw);
  if (!Number.isFinite(value) || value <= 0) return NAV_DEFAULT;
  return clamp(roundHalfUp(value), NAV_MIN, NAV_MAX);
}

export interface NavGeometry {
  /** Width drawn, in screen pixels. */
  displayed: number;
  /** aria-valuemin and aria-valuemax. */
  ariaMin: number;
  ariaMax: number;
  /** Largest storable width at this scale and window. */
  maxStored: number;
}

/**
 * The stored width is at the standard font size: it is drawn scaled by the
 * font and never wider than 40 % of the dialog.
 */
export function navGeometry(stored: number, scale: number, windowWidth: number): NavGeometry {
  const width = Math.max(1, roundHalfUp(windowWidth));
  const cap = roundHalfUp(0.4 * Math.min(0.76 * width, width - 24));
  const maxStored = clamp(roundHalfUp(cap / scale), NAV_MIN, NAV_MAX);
  const displayed = Math.min(roundHalfUp(Math.min(stored, maxStored) * scale), cap);
  return { displayed, ariaMin: roundHalfUp(NAV_MIN * scale), ariaMax: cap, maxStored };
}

/** A width asked for (drag or keys), as it is stored. */
export function nextNavWidth(value: number, maxStored: number): number {
  return clamp(roundHalfUp(value), NAV_MIN, maxStored);
}

/** Features-tab number fields: 0 or no number gives the default; rounded down and clamped. */
export function commitFeatureNumber(text: string, fallback: number, min: number, max: number): number {
  let value = Number(text);
  if (!value || Number.isNaN(value)) value = fallback;
  return clamp(Math.floor(value), min, max);
}

/** The log-retention field: committed on every change with the same rule (default 10, 1..100). */
export function commitLogRetention(text: string): number {
  return commitFeatureNumber(text, 10, 1, 100);
}

/** The custom font size field: a finite number is floored and clamped; anything else keeps the size. */
export function commitCustomFontSize(text: string, current: number): number {
  const value = Number(text);
  if (!Number.isFinite(value)) return current;
  return clamp(Math.floor(value), 10, 36);
}

const itemGroups: Record<string, string> = {
  install_history: "installHistory",
  logs: "logs",
  reg_backups: "registryBackups",
  shell_icon_logs: "shellIconLogs",
  shell_icon_backups: "shellIconBackups",
  driver_backups: "driverBackups",
};

const snapshotPrefix = "disk_growth_snapshots_";

export interface ClearableItemText {
  label: string;
  description: string;
  warning: string;
}

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** The dialog's own texts for an item, by id; the back end's texts are not shown. */
export function clearableItemText(id: string, t: Translate): ClearableItemText {
  let group = itemGroups[id];
  let options: Record<string, unknown> | undefined;
  if (!group && id.startsWith(snapshotPrefix) && id.length > snapshotPrefix.length) {
    group = "diskGrowthSnapshot";
    options = { drive: id.slice(snapshotPrefix.length).toUpperCase() };
  }
  if (!group) return { label: id, description: "", warning: "" };
  const key = `clearDataItems.${group}`;
  const warningKey = `${key}.warning`;
  const warning = t(warningKey, options);
  return {
    label: t(`${key}.label`, options),
    description: t(`${key}.description`, options),
    // Groups without a warning have no key; the lookup then answers the key itself.
    warning: warning === warningKey ? "" : warning,
  };
}

export function canSelectItem(item: ClearableDataItem): boolean {
  return item.exists && item.file_count > 0;
}

/** Every non-empty item except the driver backups, which may be the only way back. */
export function preselectItems(items: ClearableDataItem[]): string[] {
  return items.filter((item) => canSelectItem(item) && item.id !== "driver_backups").map((item) => item.id);
}

export function selectionSummary(items: ClearableDataItem[], selected: string[]): { files: number; bytes: number } {
  let files = 0;
  let bytes = 0;
  for (const item of items) {
    if (!selected.includes(item.id)) continue;
    files += item.file_count;
    bytes += item.size;
  }
  return { files, bytes };
}

export type ClearOutcome =
  | { kind: "success"; files: number; bytes: number }
  | { kind: "allFailed"; count: number; detail: string }
  | { kind: "partial"; cleared: number; bytes: number; failed: number; detail: string };

export function clearOutcome(result: ClearLocalDataResult): ClearOutcome {
  const failed = result.failed_items.length;
  const detail = result.failed_items[0]?.reason ?? "";
  if (failed === 0) return { kind: "success", files: result.deleted_files, bytes: result.freed_bytes };
  if (result.cleared_items === 0) return { kind: "allFailed", count: failed, detail };
  return { kind: "partial", cleared: result.cleared_items, bytes: result.freed_bytes, failed, detail };
}
