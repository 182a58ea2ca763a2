import { useCallback, useState } from "react";

/**
 * What the page does once a deletion (or another act on what the user was on: a whitelist change,
 * a removal, a restore) has answered: the module card's region says `said` (or nothing, where a
 * toast says the result) in place of the last scan's sentence, whose figures no longer hold, and
 * the focus that went with the act's button comes back to the module.
 */
export interface DeletionOutcome {
  /** Counts the acts done, so that two alike results are each said. */
  id: number;
  said: string;
  /** The focus is left where it is (an act inside a dialog that stays open moves it itself). */
  keepFocus?: boolean;
  /** An act is under way: a scan it starts (the list read again) says its end only. */
  acting?: boolean;
  /** Counts the acts begun; `started` is said when one begins. */
  begun?: number;
  started?: string;
}

export interface AfterDeletion {
  outcome: DeletionOutcome | null;
  /** The act is under way; a long one says `started` (else nothing) in the card's region. */
  begin: (started?: string) => void;
  /** The act has answered (and the list is read again where it is): its result is said once. */
  done: (said?: string, options?: { keepFocus?: boolean }) => void;
}

/** A view's acts, for its `ModuleCard`: `done` once each has answered (or its result dialog closed). */
export function useAfterDeletion(): AfterDeletion {
  const [outcome, setOutcome] = useState<DeletionOutcome | null>(null);
  const begin = useCallback(
    (started = "") =>
      setOutcome((previous) => ({
        id: previous?.id ?? 0,
        said: previous?.said ?? "",
        acting: true,
        begun: (previous?.begun ?? 0) + 1,
        started,
      })),
    [],
  );
  const done = useCallback(
    (said = "", options?: { keepFocus?: boolean }) =>
      setOutcome((previous) => ({
        id: (previous?.id ?? 0) + 1,
        said,
        keepFocus: options?.keepFocus,
        begun: previous?.begun,
        started: previous?.started,
      })),
    [],
  );
  return { outcome, begin, done };
}

/** Marks the element that shows a deletion's result, for the focus to land on when no list is left. */
export const DELETION_RESULT_ATTRIBUTE = "data-deletion-result";

/**
 * Where the user goes on from after a deletion in `scope`: the list where the rows were (at its
 * stop), else the result shown, else `fallback` (the module's heading).
 */
export function deletionFocusTarget(scope: HTMLElement | null, fallback: HTMLElement | null): HTMLElement | null {
  const row = scope?.querySelector<HTMLElement>('[data-roving-list] [data-row-index][tabindex="0"]');
  return row ?? scope?.querySelector<HTMLElement>(`[${DELETION_RESULT_ATTRIBUTE}]`) ?? fallback;
}

/** The layer of a dialog that has closed and only plays its exit. */
export const CLOSING_LAYER = ".modal-layer--closing, [data-dialog-closing]";

/** The focus went with a control that is gone or disabled: nothing of the page holds it. */
export function focusLost(element: Element | null): boolean {
  if (!element || element === document.body || !element.isConnected || element.closest(CLOSING_LAYER)) return true;
  return (element as HTMLButtonElement).disabled === true;
}

const STEP_MS = 50;
/** How long a dialog may stay open before the focus is left to it (its own close moves it later). */
const PATIENCE_MS = 10000;

/** A modal dialog is open on the page; one that plays its exit (an inert layer) no longer counts. */
export function modalOpen(): boolean {
  return Array.from(document.querySelectorAll('[aria-modal="true"]')).some((dialog) => !dialog.closest(CLOSING_LAYER));
}

/**
 * Gives the focus to `pick()` once the dialogs of the deletion (its question, its progress) have
 * closed, and only where the focus was lost: a user who went on elsewhere keeps their place, and
 * a dialog still open (a result to read) keeps the focus. A focus the page only parked while the
 * act ran (`parked`, the scan button during a re-scan) goes on too. The first try is at once, so
 * that from a layout effect the focus moves before the page is painted. Returns a cancel.
 */
export function settleFocus(pick: () => HTMLElement | null, parked?: () => Element | null): () => void {
  let timer = 0;
  let waited = 0;
  const attempt = () => {
    // A dialog that just closed hands its focus over itself, later in the same commit.
    if (modalOpen() || document.activeElement?.closest(CLOSING_LAYER)) {
      waited += STEP_MS;
      if (waited <= PATIENCE_MS) timer = window.setTimeout(attempt, STEP_MS);
      return;
    }
    const active = document.activeElement;
    if (focusLost(active) || (active !== null && active === parked?.())) pick()?.focus();
  };
  attempt();
  return () => window.clearTimeout(timer);
}
