// The header's rules, kept apart from the component so they can be tested as plain functions.

export type Tone = "normal" | "warning" | "danger";

export const RULER_TICKS = 72;

/** Danger above 90 %, warning above 75 %. */
export function usageTone(percent: number): Tone {
  if (percent > 90) return "danger";
  if (percent > 75) return "warning";
  return "normal";
}

/** The percent clamped to 0..100; 0 for a value that is not a number. */
export function clampPercent(percent: number | null | undefined): number {
  if (percent === null || percent === undefined || !Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

/** How many of the ruler's ticks are drawn as used, rounded to the nearest tick. */
export function usedTicks(percent: number): number {
  return Math.round((clampPercent(percent) / 100) * RULER_TICKS);
}

export type HealthLevelKey = "excellent" | "good" | "needsOptimization";

/** The score's tone and label key (a missing score counts as 0). */
export function healthScoreLevel(score: number | null | undefined): { tone: Tone; labelKey: HealthLevelKey } {
  const value = score ?? 0;
  if (value >= 80) return { tone: "normal", labelKey: "excellent" };
  if (value >= 60) return { tone: "warning", labelKey: "good" };
  return { tone: "danger", labelKey: "needsOptimization" };
}

/** formatSize's "12.34 GB" as its number and its unit. */
export function splitSize(text: string): { amount: string; unit: string } {
  const blank = text.indexOf(" ");
  return blank < 0 ? { amount: text, unit: "" } : { amount: text.slice(0, blank), unit: text.slice(blank + 1) };
}
