// Formatting shared by every view. Units are powers of 1024 under the
// labels KB, MB and GB; there is no TB, so huge values read as many GB.

import i18n from "../i18n";

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatSize(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(2)} MB`;
  if (bytes >= KB) return `${(bytes / KB).toFixed(2)} KB`;
  return `${Math.trunc(bytes)} B`;
}

/** A duration in the interface's language: "999 毫秒", "1.5 秒", "2 分 5 秒" in zh. */
export function formatDuration(ms: number): string {
  const t = i18n.t;
  if (ms < 1000) return t("common:duration.milliseconds", { value: Math.trunc(ms) });
  if (ms < 60_000) return t("common:duration.seconds", { value: (ms / 1000).toFixed(1) });
  const totalSeconds = Math.floor(ms / 1000);
  return t("common:duration.minutes", { minutes: Math.floor(totalSeconds / 60), seconds: totalSeconds % 60 });
}

/** Names joined as the interface's language joins a list: "A, B, and C" in en, "A、B和C" in zh. */
export function formatList(items: string[], language: string = i18n.language): string {
  return new Intl.ListFormat(language, { type: "conjunction" }).format(items);
}

const timestampFormat = new Intl.DateTimeFormat("zh-CN", {
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
});

/** Seconds since 1970 as a local date and time, zh-CN style. */
export function formatTimestamp(seconds: number): string {
  return timestampFormat.format(new Date(seconds * 1000));
}
