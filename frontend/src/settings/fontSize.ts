export type FontSizeLevel = "standard" | "medium" | "large" | "custom";

export const BASE_FONT_SIZE = 14;

/** Every preset draws on the 14 px base; custom uses its own size instead. */
export const fontSizePresets: Record<FontSizeLevel, { base: number; offset: number }> = {
  standard: { base: 14, offset: 0 },
  medium: { base: 14, offset: 1 },
  large: { base: 14, offset: 2 },
  custom: { base: 14, offset: 0 },
};

export function parseFontSizeLevel(stored: string | null): FontSizeLevel {
  return stored === "medium" || stored === "large" || stored === "custom" ? stored : "standard";
}

export function clampCustomFontSize(value: number): number {
  return Math.min(36, Math.max(10, Math.round(value)));
}

/** Stored text to pixels: an empty text counts as 0 and so gives the minimum. */
export function parseCustomFontSize(stored: string | null): number {
  if (stored === null) return BASE_FONT_SIZE;
  const value = Number(stored);
  return Number.isFinite(value) ? clampCustomFontSize(value) : BASE_FONT_SIZE;
}

export function effectiveFontSize(level: FontSizeLevel, customFontSize: number): number {
  return level === "custom" ? customFontSize : BASE_FONT_SIZE + fontSizePresets[level].offset;
}

/** The factor by which pixel sizes measured at 14 px are drawn. */
export function fontScale(level: FontSizeLevel, customFontSize: number): number {
  return effectiveFontSize(level, customFontSize) / BASE_FONT_SIZE;
}
