// Risk levels 1 (safe) to 5 (critical) as the back end grades files.

export type RiskLabelKey =
  | "safe"
  | "lowRisk"
  | "mediumRisk"
  | "highRisk"
  | "criticalRisk"
  | "unknown";

const labelKeys: Record<number, RiskLabelKey> = {
  1: "safe",
  2: "lowRisk",
  3: "mediumRisk",
  4: "highRisk",
  5: "criticalRisk",
};

/** A key of the `common` namespace. */
export function riskLabelKey(level: number): RiskLabelKey {
  return labelKeys[level] ?? "unknown";
}

const hues: Record<number, string> = { 1: "green", 2: "lime", 3: "yellow", 4: "orange", 5: "red" };

function hueOf(level: number): string {
  return hues[level] ?? "gray";
}

/** Text colour class; the colours live in the shared stylesheet. */
export function riskTextClass(level: number): string {
  return `risk-text--${hueOf(level)}`;
}

/** A 10 % tint of the same hue as the text class. */
export function riskBackgroundClass(level: number): string {
  return `risk-bg--${hueOf(level)}`;
}
