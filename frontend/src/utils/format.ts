// Formatting shared by every view. Units are powers of 1024 under the
// labels KB, MB and GB; there is no TB, so huge values read as many GB.

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatSize(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(2)} GB`;
  if (bytes >= MB) return `${(bytes / MB).toFixed(2)} MB`;
  if (bytes >= KB) return `${(bytes / KB).toFixed(2)} KB`;
  return `${Math.trunc(bytes)} B`;
}

export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.trunc(ms)} 毫秒`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} 秒`;
  const totalSeconds = Math.floor(ms / 1000);
  return `${Math.floor(totalSeconds / 60)} 分 ${totalSeconds % 60} 秒`;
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
