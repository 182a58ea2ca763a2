import type { TFunction } from "i18next";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import "./RovingList.css";

/**
 * A result list as one stop in the tab order (the grid way, with a roving tab index): the arrow
 * keys move between rows, Enter or Right moves into the focused row's own controls, Left and Right
 * move among them, and Escape goes back to the row. Tab leaves the list, so the toolbar is a few
 * keys from any row however long the list is. Space on a row ticks its check box.
 *
 * A group of buttons (the sidebar's modules, a dialog's tabs, a segmented choice) is one stop the
 * same way: the arrow keys, Home and End move between its buttons, Enter and Space press them as
 * ever, and Tab comes back to the chosen one.
 */

export interface RovingListOptions {
  /** Every row of the list, drawn or not. */
  count: number;
  /** The list's name, as a screen reader says it on entering; a group may be named by its host. */
  label: string;
  /** Virtualised lists: the rows drawn now (inclusive) and how to draw another one. */
  rendered?: { start: number; end: number };
  scrollToIndex?: (index: number) => void;
  /** "grid" (the default): rows with cells; "group": buttons, each an item of its own. */
  kind?: "grid" | "group";
  /** The chosen item (the page shown, the tab open): where Tab enters while the focus is away. */
  chosen?: number;
}

export interface RovingListProps {
  ref: (element: HTMLElement | null) => void;
  role?: "grid";
  "aria-label"?: string;
  "aria-rowcount"?: number;
  "data-roving-list": "";
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur?: (event: FocusEvent<HTMLElement>) => void;
}

export interface RovingRowProps {
  role?: "row";
  tabIndex: 0 | -1;
  "aria-rowindex"?: number;
  "data-row-index": number;
  "aria-label"?: string;
  "aria-selected"?: boolean;
}

/**
 * What a row says when it takes the focus: its item once (from `useRowLabel`), not the text of
 * every cell and button in it, and its tick where it has one. A screen reader names the row and
 * says "selected" or "not selected", and says it again when Space changes it.
 */
export interface RowState {
  label: string;
  /** Ticked or not; left out for rows without a tick. */
  selected?: boolean;
}

export interface RovingList {
  listProps: RovingListProps;
  rowProps: (index: number, state?: RowState) => RovingRowProps;
  /** The row Tab enters the list at: memoised rows take it as a flag instead of `rowProps`. */
  stop: number;
}

/** A row's props from its index and whether it is the list's stop (for memoised rows). */
export function rovingRowProps(index: number, isStop: boolean, state?: RowState): RovingRowProps {
  const props: RovingRowProps = { role: "row", tabIndex: isStop ? 0 : -1, "aria-rowindex": index + 1, "data-row-index": index };
  if (state) {
    props["aria-label"] = state.label;
    if (state.selected !== undefined) props["aria-selected"] = state.selected;
  }
  return props;
}

/** A part of a row's name; empty parts (a missing size, no reason) are left out. */
export type RowLabelPart = string | number | false | null | undefined;

/** Joins what a row shows into its name, in the interface's language. */
export function rowLabel(t: TFunction, parts: RowLabelPart[]): string {
  return parts
    .filter((part): part is string | number => part !== false && part !== null && part !== undefined && String(part).trim() !== "")
    .map((part) => String(part).trim())
    .join(t("common:rowLabel.separator"));
}

/**
 * The name of a row from its parts, and the part that says why a row cannot be ticked (so Space
 * doing nothing on it is never a surprise).
 */
export function useRowLabel() {
  const { t } = useTranslation("common");
  return useMemo(
    () => ({
      label: (...parts: RowLabelPart[]) => rowLabel(t, parts),
      cannotTick: (reason: string) => t("common:rowLabel.cannotTick", { reason }),
    }),
    [t],
  );
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex], [contenteditable="true"]';
/** Rows jumped by Page Up and Page Down. */
const PAGE_ROWS = 10;

/** Whether `node` belongs to `list` itself, not to a list nested in one of its rows. */
const ownedBy = (list: HTMLElement, node: Element) => node.closest("[data-roving-list]") === list;

function rowOf(list: HTMLElement, node: Element): HTMLElement | null {
  const row = node.closest<HTMLElement>("[data-row-index]");
  return row && list.contains(row) && ownedBy(list, row) ? row : null;
}

function findRow(list: HTMLElement, index: number): HTMLElement | null {
  for (const row of list.querySelectorAll<HTMLElement>(`[data-row-index="${index}"]`)) {
    if (ownedBy(list, row)) return row;
  }
  return null;
}

/** The row's own controls in document order: enabled, shown, and not inside a nested list. */
function controlsOf(list: HTMLElement, row: HTMLElement): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (node) =>
      !node.hasAttribute("data-row-index") &&
      ownedBy(list, node) &&
      !(node as HTMLButtonElement).disabled &&
      node.getAttribute("aria-hidden") !== "true" &&
      !node.closest("[hidden], [inert]"),
  );
}

/** Keys that a control handles itself: text fields, and anything with its menu open. */
function keepsKeys(node: HTMLElement): boolean {
  if (node.isContentEditable || node instanceof HTMLTextAreaElement || node instanceof HTMLSelectElement) return true;
  if (node instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit"].includes(node.type)) return true;
  return node.getAttribute("aria-expanded") === "true" && node.hasAttribute("aria-haspopup");
}

/** A modal dialog is open over the list: its keys (Escape above all) belong to the dialog. */
function underModal(list: HTMLElement): boolean {
  const modals = document.querySelectorAll('[aria-modal="true"]');
  return modals.length > 0 && !list.closest('[aria-modal="true"]');
}

/** Takes every control inside the rows out of the tab order: only the active row is a stop. */
function leaveTabOrder(list: HTMLElement) {
  for (const node of list.querySelectorAll<HTMLElement>(`[data-row-index] :is(${FOCUSABLE})`)) {
    if (node.hasAttribute("data-row-index") || !ownedBy(list, node)) continue;
    if (node.getAttribute("tabindex") !== "-1") node.setAttribute("tabindex", "-1");
  }
}

export function useRovingList({ count, label, rendered, scrollToIndex, kind = "grid", chosen }: RovingListOptions): RovingList {
  const [list, setList] = useState<HTMLElement | null>(null);
  const [active, setActive] = useState(chosen ?? 0);
  // A row asked for before it was drawn (virtualised lists): focused once it appears.
  const pending = useRef<number | null>(null);
  const scrollRef = useRef(scrollToIndex);
  scrollRef.current = scrollToIndex;

  const last = Math.max(0, count - 1);
  let stop = Math.min(active, last);
  if (rendered) stop = Math.min(Math.max(stop, rendered.start), Math.max(rendered.start, rendered.end));

  const settle = useCallback((element: HTMLElement) => {
    leaveTabOrder(element);
    if (pending.current === null) return;
    const row = findRow(element, pending.current);
    if (row) {
      pending.current = null;
      row.focus();
    }
  }, []);

  // Rows drawn later (virtual scrolling, buttons that appear with a setting) are settled too.
  useEffect(() => {
    if (!list) return;
    settle(list);
    const observer = new MutationObserver(() => settle(list));
    observer.observe(list, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [list, settle]);

  useLayoutEffect(() => {
    if (list) settle(list);
  });

  // Another choice made elsewhere (a click, a link on another page) moves the stop with it.
  useEffect(() => {
    if (chosen !== undefined) setActive(chosen);
  }, [chosen]);

  const focusRow = useCallback(
    (element: HTMLElement, index: number) => {
      const target = Math.min(Math.max(index, 0), last);
      setActive(target);
      const row = findRow(element, target);
      if (row) {
        row.focus();
      } else {
        pending.current = target;
        scrollRef.current?.(target);
      }
    },
    [last],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const element = event.currentTarget;
      const target = event.target as HTMLElement;
      if (event.defaultPrevented || event.altKey || event.metaKey || underModal(element)) return;
      const row = rowOf(element, target);
      if (!row) return;
      const index = Number(row.dataset.rowIndex);
      const handled = () => {
        event.preventDefault();
        event.stopPropagation();
      };

      if (kind === "group") {
        const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
        if (step !== undefined) focusRow(element, index + step);
        else if (event.key === "Home") focusRow(element, 0);
        else if (event.key === "End") focusRow(element, last);
        else return; // Enter and Space press the button itself.
        return handled();
      }

      if (target === row) {
        const controls = controlsOf(element, row);
        switch (event.key) {
          case "ArrowDown":
            focusRow(element, index + 1);
            return handled();
          case "ArrowUp":
            focusRow(element, index - 1);
            return handled();
          case "PageDown":
            focusRow(element, index + PAGE_ROWS);
            return handled();
          case "PageUp":
            focusRow(element, index - PAGE_ROWS);
            return handled();
          case "Home":
            focusRow(element, 0);
            return handled();
          case "End":
            focusRow(element, last);
            return handled();
          case "ArrowRight":
          case "Enter":
            if (controls.length === 0) return;
            controls[0].focus();
            return handled();
          case " ": {
            const box = controls.find((node) => node instanceof HTMLInputElement && node.type === "checkbox");
            box?.click();
            return handled();
          }
        }
        return;
      }

      if (keepsKeys(target)) return;
      const controls = controlsOf(element, row);
      const at = controls.indexOf(target);
      if (at < 0) return;
      switch (event.key) {
        case "ArrowRight":
          controls[Math.min(at + 1, controls.length - 1)].focus();
          return handled();
        case "ArrowLeft":
          if (at === 0) row.focus();
          else controls[at - 1].focus();
          return handled();
        case "Escape":
          row.focus();
          return handled();
        case "ArrowDown":
        case "ArrowUp": {
          // The same control of the next row, as in a grid's column; the row when it has fewer.
          const next = findRow(element, index + (event.key === "ArrowDown" ? 1 : -1));
          if (!next) {
            focusRow(element, index + (event.key === "ArrowDown" ? 1 : -1));
            return handled();
          }
          setActive(Number(next.dataset.rowIndex));
          (controlsOf(element, next)[at] ?? next).focus();
          return handled();
        }
      }
    },
    [focusRow, last, kind],
  );

  // A click or a programmatic focus inside a row makes that row the list's stop.
  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => {
    const row = rowOf(event.currentTarget, event.target as HTMLElement);
    if (row) setActive(Number(row.dataset.rowIndex));
  }, []);

  // A group left without a choice made comes back to its chosen item, as a tab list does.
  const onBlur = useCallback(
    (event: FocusEvent<HTMLElement>) => {
      const next = event.relatedTarget as Node | null;
      if (chosen !== undefined && !(next && event.currentTarget.contains(next))) setActive(chosen);
    },
    [chosen],
  );

  if (kind === "group") {
    return {
      listProps: { ref: setList, "aria-label": label, "data-roving-list": "", onKeyDown, onFocus, onBlur },
      rowProps: (index) => ({ tabIndex: index === stop ? 0 : -1, "data-row-index": index }),
      stop,
    };
  }
  return {
    listProps: {
      ref: setList,
      role: "grid",
      "aria-label": label,
      "aria-rowcount": count,
      "data-roving-list": "",
      onKeyDown,
      onFocus,
    },
    rowProps: (index, state) => rovingRowProps(index, index === stop, state),
    stop,
  };
}
