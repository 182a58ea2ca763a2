// The self-contained HTML report of a disk growth scan: no script, no external reference,
// styles inline, folders as collapsible cards that need no listener.
import type { DiskGrowthScanResult, ExportTree, GrowthTreeNode } from "../../commands/types";
import { formatSize } from "../../utils/format";

export interface ReportLabels {
  title: string;
  drive: string;
  scanMode: string;
  changeMode: string;
  baselineMode: string;
  generatedAt: string;
  currentSize: string;
  netChange: string;
  previousScan: string;
  noHistory: string;
  currentScan: string;
  scannedFiles: string;
  resultCount: string;
  scopeTitle: string;
  /** Inserted without escaping; its {{pageCount}} and {{exportCount}} are filled escaped. */
  changeScopeNote: string;
  baselineScopeNote: string;
  path: string;
  previousSize: string;
  difference: string;
  changeTime: string;
  level: string;
  explanation: string;
  suggestion: string;
  noResult: string;
  depthNote: string;
  truncatedNote: string;
  levels: Record<string, string>;
}

/** The label keys, in the `modules` namespace. */
export const REPORT_LABEL_KEYS: Omit<Record<keyof ReportLabels, string>, "levels"> = {
  title: "diskGrowth.exportHtmlTitle",
  drive: "diskGrowth.exportDrive",
  scanMode: "diskGrowth.exportScanMode",
  changeMode: "diskGrowth.exportChangeMode",
  baselineMode: "diskGrowth.exportBaselineMode",
  generatedAt: "diskGrowth.exportGeneratedAt",
  currentSize: "diskGrowth.currentSize",
  netChange: "diskGrowth.netChange",
  previousScan: "diskGrowth.previousScan",
  noHistory: "diskGrowth.noHistory",
  currentScan: "diskGrowth.exportCurrentScan",
  scannedFiles: "diskGrowth.fileCount",
  resultCount: "diskGrowth.exportResultCount",
  scopeTitle: "diskGrowth.exportScopeTitle",
  changeScopeNote: "diskGrowth.exportChangeScopeNote",
  baselineScopeNote: "diskGrowth.exportBaselineScopeNote",
  path: "diskGrowth.path",
  previousSize: "diskGrowth.previousSize",
  difference: "diskGrowth.differenceHeader",
  changeTime: "diskGrowth.changeTime",
  level: "diskGrowth.changeLevel",
  explanation: "diskGrowth.exportExplanation",
  suggestion: "diskGrowth.exportSuggestion",
  noResult: "diskGrowth.noChange",
  depthNote: "diskGrowth.exportDepthNote",
  truncatedNote: "diskGrowth.exportTruncatedNote",
};

export const EMPTY_TREE: ExportTree = { nodes: [], total_nodes: 0, truncated: false };

export function escapeHtml(value: unknown): string {
  return String(value)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/'/g, "&#39;")
    .replace(/"/g, "&quot;");
}

export function formatReportDate(value: number | null | undefined, locale: string): string {
  if (!value) return "-";
  const date = new Date(value < 10_000_000_000 ? value * 1000 : value);
  if (Number.isNaN(date.getTime())) return "-";
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

const signed = (diff: number) => (diff === 0 ? "-" : `${diff > 0 ? "+" : "-"}${formatSize(Math.abs(diff))}`);
const trend = (diff: number) => (diff >= 0 ? "increase" : "decrease");

/** The roots of the export: changed folders not nested in another listed one. */
export function exportRoots(paths: string[]): string[] {
  const normal = (path: string) => path.toLowerCase().replace(/\\/g, "/").replace(/\/+$/, "");
  const sorted = paths.map((path) => ({ path, key: normal(path) })).sort((a, b) => a.key.localeCompare(b.key));
  const roots: string[] = [];
  let last: string | null = null;
  for (const { path, key } of sorted) {
    if (last !== null && key.startsWith(`${last}/`)) continue;
    roots.push(path);
    last = key;
  }
  return roots;
}

/** "tolvaskern_disk_growth_C_2026-12-12.html", dated by the UTC calendar. */
export function reportFileName(driveLetter: string, now: Date): string {
  const letter = driveLetter.replace(/:.*$/, "");
  return `tolvaskern_disk_growth_${letter}_${now.toISOString().slice(0, 10)}.html`;
}

const STYLE = `
:root{color-scheme:light dark;--bg:#f8f8f8;--card:#fff;--text:oklch(0.28 0.04 260.03);--muted:oklch(0.55 0.02 264.36);--border:oklch(0.87 0.01 258.34);--accent:oklch(0.59 0.2 277.12);--accent-readable:color-mix(in srgb,var(--accent) 84%,#000);--accent-hover:oklch(0.51 0.23 276.97);--accent-foreground:#fff;--soft:oklch(0.93 0.03 272.79);--increase:#ef4444;--decrease:#07c160}
@media (prefers-color-scheme:dark){:root{--bg:#0f182b;--card:#1d293d;--text:oklch(0.93 0.01 255.51);--muted:oklch(0.71 0.02 261.32);--border:oklch(0.45 0.03 256.8);--accent:oklch(0.68 0.16 276.93);--accent-readable:color-mix(in srgb,var(--accent) 80%,#fff);--accent-hover:oklch(0.75 0.12 276.93);--accent-foreground:oklch(0.21 0.04 265.75);--soft:color-mix(in srgb,var(--accent) 16%,var(--card))}}
body{margin:0;padding:32px 20px 48px;background:var(--bg);color:var(--text);font:14px/1.5 "Segoe UI","Microsoft YaHei",sans-serif}
main{max-width:1160px;margin:0 auto}
h1{font-size:26px;color:var(--accent-hover)}
::selection{color:var(--accent-foreground);background:var(--accent-readable)}
.meta{display:grid;grid-template-columns:repeat(auto-fit,minmax(180px,1fr));gap:10px}
.meta-item{background:var(--card);border:1px solid var(--border);border-radius:10px;padding:12px 14px;display:flex;flex-direction:column;gap:4px}
.meta-item span{font-size:12px;color:var(--muted)}
.meta-item strong{overflow-wrap:anywhere}
.scope-note{margin:16px 0;padding:12px 16px;border-radius:10px;background:var(--soft)}
.scope-note h2{font-size:14px;margin:0 0 6px}
.scope-note p{margin:0}
.node{margin:8px 0;border:1px solid var(--border);border-radius:10px;background:var(--card);overflow:hidden}
.node>summary{display:flex;justify-content:space-between;align-items:center;gap:12px;padding:10px 16px;cursor:pointer}
.node>summary::marker{color:var(--accent)}
.node>summary:hover{background:var(--soft)}
.node>summary:focus-visible{outline:2px solid var(--accent);outline-offset:-2px}
.node-content{height:auto;interpolate-size:allow-keywords;transition:height 220ms ease,opacity 180ms ease;overflow:hidden}
.node:not([open])>.node-content{height:0;opacity:0}
.node-details{display:grid;grid-template-columns:minmax(96px,max-content) 1fr;column-gap:14px;row-gap:6px;padding:0 16px 14px 34px;margin:0}
.node-details dt{font-size:12px;color:var(--muted)}
.node-details dd{margin:0;overflow-wrap:anywhere}
.node-details code{font:12px/1.45 Consolas,monospace}
.children{margin:0 12px 12px 28px;padding-left:12px;border-left:2px solid var(--border)}
.badge{border-radius:999px;padding:2px 8px;color:var(--accent-readable);background:var(--soft)}
.increase{color:var(--increase)}
.decrease{color:var(--decrease)}
.empty{padding:16px;border-radius:10px;background:var(--card);color:var(--muted)}
footer{margin-top:24px;font-size:12px;color:var(--muted)}
`;

function fillNote(note: string, values: Record<string, string>): string {
  return note.replace(/\{\{(\w+)\}\}/g, (_, name: string) => escapeHtml(values[name] ?? ""));
}

function pair(label: string, valueHtml: string): string {
  return `<dt>${escapeHtml(label)}</dt><dd>${valueHtml}</dd>`;
}

function treeNode(node: GrowthTreeNode, labels: ReportLabels, locale: string): string {
  const diffClass = trend(node.diff);
  const levelLabel = labels.levels[node.level] ?? node.level;
  const children = node.children.length
    ? `<div class="children">${node.children.map((child) => treeNode(child, labels, locale)).join("")}</div>`
    : "";
  return (
    `<details class="node"${node.children.length ? " open" : ""}>` +
    `<summary><span>${escapeHtml(node.name)}</span><strong class="${diffClass}">${escapeHtml(signed(node.diff))}</strong></summary>` +
    `<div class="node-content"><dl class="node-details">` +
    pair(labels.path, `<code>${escapeHtml(node.path)}</code>`) +
    pair(labels.previousSize, `<strong>${escapeHtml(formatSize(node.old_size))}</strong>`) +
    pair(labels.currentSize, `<strong>${escapeHtml(formatSize(node.new_size))}</strong>`) +
    pair(labels.difference, `<strong class="${diffClass}">${escapeHtml(signed(node.diff))}</strong>`) +
    pair(labels.changeTime, escapeHtml(formatReportDate(node.modified, locale))) +
    pair(labels.level, `<span class="badge">${escapeHtml(levelLabel)}</span>`) +
    `</dl>${children}</div></details>`
  );
}

export function buildDiskGrowthReport(
  result: DiskGrowthScanResult,
  tree: ExportTree,
  labels: ReportLabels,
  locale: string,
  now: Date = new Date(),
): string {
  const baseline = !result.previous_scan_time;
  const numbers = new Intl.NumberFormat(locale);
  const baselineEntries = result.analyze.entries;
  const resultCount = baseline ? baselineEntries.length : (tree.total_nodes ?? tree.nodes.length);
  const growth = result.growth;
  const meta: [string, string, string?][] = [
    [labels.drive, result.drive_letter],
    [labels.scanMode, baseline ? labels.baselineMode : labels.changeMode],
    [labels.generatedAt, formatReportDate(now.getTime(), locale)],
    [labels.currentSize, formatSize(result.total_size)],
    [labels.netChange, signed(growth.total_growth), trend(growth.total_growth)],
    [labels.previousScan, result.previous_scan_time || labels.noHistory],
    [labels.currentScan, result.current_scan_time],
    [labels.scannedFiles, numbers.format(result.total_files_scanned)],
    [labels.resultCount, numbers.format(resultCount)],
  ];
  const metaHtml = meta
    .map(
      ([label, value, cls]) =>
        `<div class="meta-item"><span>${escapeHtml(label)}</span><strong${cls ? ` class="${cls}"` : ""}>${escapeHtml(value)}</strong></div>`,
    )
    .join("");
  const note = baseline
    ? fillNote(labels.baselineScopeNote, {
        pageCount: String(baselineEntries.length),
        exportCount: String(baselineEntries.length),
      })
    : fillNote(labels.changeScopeNote, { pageCount: String(growth.entries.length), exportCount: String(resultCount) });

  let folders: string;
  if (baseline && baselineEntries.length > 0) {
    folders = baselineEntries
      .map(
        (entry) =>
          `<details class="node" open><summary><span>${escapeHtml(entry.path)}</span><strong>${escapeHtml(formatSize(entry.size))}</strong></summary>` +
          `<div class="node-content"><dl class="node-details">` +
          pair(labels.path, `<code>${escapeHtml(entry.path)}</code>`) +
          pair(labels.currentSize, `<strong>${escapeHtml(formatSize(entry.size))}</strong>`) +
          pair(labels.changeTime, escapeHtml(formatReportDate(entry.modified, locale))) +
          pair(labels.explanation, escapeHtml(entry.reason)) +
          pair(labels.suggestion, escapeHtml(entry.suggestion)) +
          `</dl></div></details>`,
      )
      .join("");
  } else if (!baseline && tree.nodes.length > 0) {
    folders = tree.nodes.map((node) => treeNode(node, labels, locale)).join("");
  } else {
    folders = `<p class="empty">${escapeHtml(labels.noResult)}</p>`;
  }
  const footer = escapeHtml(labels.depthNote) + (tree.truncated ? ` ${escapeHtml(labels.truncatedNote)}` : "");
  return (
    `<!doctype html><html lang="${escapeHtml(locale)}"><head><meta charset="utf-8">` +
    `<meta name="viewport" content="width=device-width, initial-scale=1"><title>${escapeHtml(labels.title)}</title>` +
    `<style>${STYLE}</style></head><body><main><h1>${escapeHtml(labels.title)}</h1>` +
    `<section class="meta">${metaHtml}</section>` +
    `<section class="scope-note"><h2>${escapeHtml(labels.scopeTitle)}</h2><p>${note}</p></section>` +
    `<section>${folders}</section>` +
    `<footer>${footer}</footer></main></body></html>`
  );
}

export interface ExportOutcome {
  /** The saved path, or null when the dialog was cancelled. */
  path: string | null;
}

/**
 * The export button's procedure: the tree below the outermost changed folders, the document in
 * the interface's language, and the save dialog. Rejects with the back end's sentence.
 */
export async function exportDiskGrowthReport(
  result: DiskGrowthScanResult,
  translate: (key: string, values?: Record<string, unknown>) => string,
  locale: string,
  calls: {
    exportTree: (paths: string[], maxDepth: number, driveLetter: string) => Promise<ExportTree>;
    save: (content: string, defaultFileName: string, dialogTitle: string) => Promise<string | null>;
  },
  now: Date = new Date(),
): Promise<ExportOutcome> {
  const entries = result.growth.entries;
  const tree = entries.length
    ? await calls.exportTree(exportRoots(entries.map((entry) => entry.path)), 3, result.drive_letter)
    : EMPTY_TREE;
  const labels = Object.fromEntries(
    Object.entries(REPORT_LABEL_KEYS).map(([name, key]) => [name, translate(key)]),
  ) as Omit<ReportLabels, "levels">;
  // The scope note keeps its placeholders; the builder fills them, escaped.
  labels.changeScopeNote = translate(REPORT_LABEL_KEYS.changeScopeNote, {
    pageCount: "{{pageCount}}",
    exportCount: "{{exportCount}}",
    interpolation: { escapeValue: false },
  });
  labels.baselineScopeNote = translate(REPORT_LABEL_KEYS.baselineScopeNote);
  const levels: Record<string, string> = {};
  for (const level of ["significant", "fast", "minor", "decreased", "new", "stable"])
    levels[level] = translate(`diskGrowth.level.${level}`);
  const document = buildDiskGrowthReport(result, tree, { ...labels, levels }, locale, now);
  const path = await calls.save(document, reportFileName(result.drive_letter, now), labels.title);
  return { path };
}
