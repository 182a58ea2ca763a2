// Where a select menu opens. Pure so it can be checked without a layout engine.

export interface Bounds {
  left: number;
  right: number;
}

const EDGE = 8;
const MIN_SPACE_BELOW = 180;

/** Upward only when the space below is short and there is more above. */
export function opensUpward(spaceBelow: number, spaceAbove: number): boolean {
  return spaceBelow < MIN_SPACE_BELOW && spaceAbove > spaceBelow;
}

/** The window less 8 px a side, narrowed to a clipping ancestor's box less 8 px. */
export function horizontalBounds(windowWidth: number, clip: Bounds | null): Bounds {
  const bounds = { left: EDGE, right: windowWidth - EDGE };
  if (clip) {
    bounds.left = Math.max(bounds.left, clip.left + EDGE);
    bounds.right = Math.min(bounds.right, clip.right - EDGE);
  }
  return bounds;
}

export interface Alignment {
  side: "left" | "right";
  maxWidth: number;
}

/** Left edge when the menu fits there, else right, else whichever overflows less. */
export function alignMenu(button: Bounds, menuWidth: number, bounds: Bounds): Alignment {
  const maxWidth = Math.max(0, bounds.right - bounds.left);
  const width = Math.min(menuWidth, maxWidth);
  const fitsLeft = button.left + width <= bounds.right && button.left >= bounds.left;
  if (fitsLeft) return { side: "left", maxWidth };
  const fitsRight = button.right - width >= bounds.left && button.right <= bounds.right;
  if (fitsRight) return { side: "right", maxWidth };
  const overflowLeft = Math.max(0, button.left + width - bounds.right);
  const overflowRight = Math.max(0, bounds.left - (button.right - width));
  return { side: overflowLeft <= overflowRight ? "left" : "right", maxWidth };
}

export interface SelectOption {
  value: string;
  label: string;
  title?: string;
}

/** Options whose label, value or title contain the trimmed, lower-cased filter. */
export function filterOptions(options: SelectOption[], filter: string): SelectOption[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return options;
  return options.filter((option) =>
    [option.label, option.value, option.title ?? ""].some((text) => text.toLowerCase().includes(needle)),
  );
}

/**
 * The option a typed prefix reaches: the first label after `from` (wrapping) that starts with it.
 * A prefix of one letter repeated ("dd") steps through the labels starting with that letter.
 */
export function typeAheadMatch(options: SelectOption[], from: number, typed: string): number {
  const needle = typed.toLowerCase();
  if (!needle || options.length === 0) return -1;
  const repeated = [...needle].every((letter) => letter === needle[0]);
  const prefix = repeated ? needle[0] : needle;
  // A fresh prefix keeps the current option when it still matches; one letter moves on.
  const offset = repeated ? 1 : 0;
  for (let step = 0; step < options.length; step += 1) {
    const index = (from + offset + step) % options.length;
    if (options[index].label.toLowerCase().startsWith(prefix)) return index;
  }
  return -1;
}
