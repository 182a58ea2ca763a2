// Start values and arithmetic of the sidebar. Widths are stored for a 14 px
// base font and drawn multiplied by the font scale.

export const SIDEBAR_DEFAULT_WIDTH = 232;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 360;

export function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, Math.round(width)));
}

/** Nothing, blanks or no number give the default; a number is rounded and clamped. */
export function parseSidebarWidth(stored: string | null): number {
  if (stored === null || stored.trim() === "") return SIDEBAR_DEFAULT_WIDTH;
  const value = Number(stored);
  return Number.isFinite(value) ? clampSidebarWidth(value) : SIDEBAR_DEFAULT_WIDTH;
}

/** "true" or "false" as stored; otherwise collapsed exactly on a narrow window. */
export function parseSidebarCollapsed(stored: string | null, narrowWindow: boolean): boolean {
  if (stored === "true") return true;
  if (stored === "false") return false;
  return narrowWindow;
}

export function drawnWidth(width: number, scale: number): number {
  return Math.round(width * scale);
}

/** The width while dragging: the pointer's distance is in drawn pixels. */
export function widthAfterDrag(startWidth: number, startX: number, currentX: number, scale: number): number {
  return clampSidebarWidth(startWidth + (currentX - startX) / scale);
}

/** One arrow-key step: 10 drawn pixels, at least one stored pixel. */
export function keyboardStep(scale: number): number {
  return Math.max(1, Math.round(10 / scale));
}

/** What the page must keep beside the open assistant before the sidebar folds, at a 14 px font. */
export const PAGE_READABLE_WIDTH = 560;

/**
 * Whether the expanded sidebar folds while the assistant's window is open: when, beside the
 * sidebar and the window's room, the page would be narrower than it reads well. Below 640 px the
 * sidebar floats over the page anyway.
 */
export function foldsBesideAssistant(windowWidth: number, sidebarWidth: number, assistantRoom: number, scale: number): boolean {
  if (assistantRoom <= 0 || windowWidth <= 640) return false;
  return windowWidth - sidebarWidth - assistantRoom < PAGE_READABLE_WIDTH * scale;
}
