// What the disk growth view computes from a scan result; no React, no commands.
import type {
  DiskGrowthScanResult,
  GrowthEntry,
  GrowthLevel,
  UsageEntry,
} from "../../commands/types";
import { formatSize, formatTimestamp } from "../../utils/format";

export type LevelTone = "significant" | "fast" | "minor" | "decreased" | "new" | "stable";

export interface LevelStyle {
  icon: "trending-up" | "trending-down" | "sparkles" | "minus";
  /** The BEM modifier that carries the level's colour. */
  tone: LevelTone;
  labelKey: string;
}

const LEVEL_STYLES: Record<Exclude<LevelTone, "stable">, LevelStyle> = {
  significant: { icon: "trending-up", tone: "significant", labelKey: "diskGrowth.level.significant" },
  fast: { icon: "trending-up", tone: "fast", labelKey: "diskGrowth.level.fast" },
  minor: { icon: "trending-up", tone: "minor", labelKey: "diskGrowth.level.minor" },
  decreased: { icon: "trending-down", tone: "decreased", labelKey: "diskGrowth.level.decreased" },
  new: { icon: "sparkles", tone: "new", labelKey: "diskGrowth.level.new" },
};
const STABLE: LevelStyle = { icon: "minus", tone: "stable", labelKey: "diskGrowth.level.stable" };

/** Rows without a change, and any level the view does not know, read as stable. */
export function levelStyle(level: GrowthLevel | string | null | undefined): LevelStyle {
  return (level && LEVEL_STYLES[level as keyof typeof LEVEL_STYLES]) || STABLE;
}

/** Paths compare lower-cased with "/" separators. */
export function pathKey(path: string): string {
  return path.replace(/\\/g, "/").toLowerCase();
}

/** "\" turned to "/"; more than three segments shortened to ".../" and the last three. */
export function shortenPath(path: string): string {
  const slashed = path.replace(/\\/g, "/");
  const segments = slashed.split("/").filter((segment) => segment !== "");
  if (segments.length <= 3) return slashed;
  return `.../${segments.slice(-3).join("/")}`;
}

/** "+" or "-" and the size of the magnitude; "-" alone for no change. */
export function signedSize(diff: number): string {
  if (diff === 0) return "-";
  return `${diff > 0 ? "+" : "-"}${formatSize(Math.abs(diff))}`;
}

/** Values below 10,000,000,000 count seconds, larger ones milliseconds; 0 means unknown. */
export function changeTimeMs(value: number | null | undefined): number | null {
  if (!value || value <= 0) return null;
  return value < 10_000_000_000 ? value * 1000 : value;
}

/** A change time as every module writes times ("2026/12/15 20:11"), and without its year. */
export function changeTimeTexts(value: number | null | undefined): { short: string; full: string } | null {
  const ms = changeTimeMs(value);
  if (ms === null) return null;
  const full = formatTimestamp(ms / 1000);
  return { short: full.slice(full.indexOf("/") + 1), full };
}

/** A snapshot's local time as the back end stores it ("2026-12-15 20:25:45"), written as every module writes times; other text as it is. */
export function scanTimeText(text: string): string {
  const parts = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text);
  if (!parts) return text;
  const [year, month, day, hour, minute, second] = parts.slice(1).map((part) => Number(part ?? 0));
  return formatTimestamp(new Date(year, month - 1, day, hour, minute, second).getTime() / 1000);
}

/** The back end's explanation of a change names its size in a form of its own; the row shows the shared one. */
export const explanationValues = (diff: number | null | undefined) =>
  diff ? { size: formatSize(Math.abs(diff)) } : undefined;

/** "-" when absent or negative, "{n} ms" below a second, else seconds with one decimal. */
export function durationText(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms) || ms < 0) return "-";
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

export type ResultMode = "change" | "baseline";

export interface GrowthRow {
  key: string;
  path: string;
  /** The explanation, or the baseline reason. */
  note: string;
  size: number;
  modified: number;
  /** The growth entry of this path; baseline rows have none. */
  change: GrowthEntry | null;
}

export function resultMode(result: DiskGrowthScanResult | null): ResultMode {
  return result && result.growth.entries.length > 0 ? "change" : "baseline";
}

/** One row per growth entry in change mode, else one per usage entry. */
export function buildRows(result: DiskGrowthScanResult | null): GrowthRow[] {
  if (!result) return [];
  const changes = new Map<string, GrowthEntry>();
  for (const entry of result.growth.entries) changes.set(pathKey(entry.path), entry);
  if (resultMode(result) === "change") {
    return result.growth.entries.map((entry) => ({
      key: entry.path,
      path: entry.path,
      note: entry.explanation,
      size: entry.new_size,
      modified: entry.modified,
      change: changes.get(pathKey(entry.path)) ?? null,
    }));
  }
  return result.analyze.entries.map((entry: UsageEntry) => ({
    key: entry.path,
    path: entry.path,
    note: entry.reason,
    size: entry.size,
    modified: entry.modified,
    change: null,
  }));
}

export const VISIBLE_ROWS = 20;

/** The first 20 rows until "show all" is chosen. */
export function visibleRows(rows: GrowthRow[], showAll: boolean): GrowthRow[] {
  return showAll ? rows : rows.slice(0, VISIBLE_ROWS);
}

/** The web search text of a path. */
export function searchQuery(prefix: string, path: string, suffix: string): string {
  return `${prefix} ${path} ${suffix}`;
}

/** The stage of the last phase, or nothing when the scan reported none. */
export function lastStage(result: DiskGrowthScanResult): string | null {
  const phases = result.phase_durations ?? [];
  return phases.length > 0 ? phases[phases.length - 1].stage : null;
}

/** "MFT" for the table reader, else the backend's own name. */
export function engineName(backend: string): string {
  return backend === "mft" ? "MFT" : backend;
}

export const secondsOneDecimal = (ms: number) => (ms / 1000).toFixed(1);

// The back end's answer when the volume holds no NTFS: the drive cannot be analysed at all.
const NOT_NTFS_SENTENCE = "该卷不是 NTFS 文件系统";

/** Whether a scan failure says that the drive's volume is not NTFS. */
export function isNotNtfsFailure(sentence: string | null): boolean {
  return sentence !== null && sentence.includes(NOT_NTFS_SENTENCE);
}

/** Selected drive kept when the list has it (or is still empty), else the default. */
export function normalizeSelectedDrive<Drive extends { drive_letter: string }>(
  selected: string,
  drives: Drive[],
  pickDefault: (drives: Drive[]) => string,
): string {
  if (drives.length === 0) return selected;
  return drives.some((drive) => drive.drive_letter.toUpperCase() === selected.toUpperCase())
    ? selected
    : pickDefault(drives);
}
