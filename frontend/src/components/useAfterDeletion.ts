import { useCallback, useState } from "react";

/**
 * What the page does once a deletion has answered: the module card's region says `said` (or
 * nothing, where a toast says the result) in place of the last scan's sentence, whose figures no
 * longer hold, and the focus that went with the delete button comes back to the module.
 */
export interface DeletionOutcome {
  /** Counts the deletions, so that two alike results are each said. */
  id: number;
  said: string;
}

/** A view's deletions, for its `ModuleCard`: `done` once each deletion has answered (or its result dialog closed). */
export function useAfterDeletion(): { outcome: DeletionOutcome | null; done: (said?: string) => void } {
  const [outcome, setOutcome] = useState<DeletionOutcome | null>(null);
  const done = useCallback((said = "") => setOutcome((previous) => ({ id: (previous?.id ?? 0) + 1, said })), []);
  return { outcome, done };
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

/** The focus went with a control that is gone or disabled: nothing of the page holds it. */
export function focusLost(element: Element | null): boolean {
  if (!element || element === document.body || !element.isConnected) return true;
  return (element as HTMLButtonElement).disabled === true;
}

const STEP_MS = 50;
/** How long a dialog may stay open before the focus is left to it (its own close moves it later). */
const PATIENCE_MS = 10000;

/**
 * Gives the focus to `pick()` once the dialogs of the deletion (its question, its progress) have
 * left the page, and only where the focus was lost: a user who went on elsewhere keeps their place,
 * and a dialog still open (a result to read) keeps the focus. Returns a cancel.
 */
export function settleFocus(pick: () => HTMLElement | null): () => void {
  let timer = 0;
  let waited = 0;
  const attempt = () => {
    if (document.querySelector('[aria-modal="true"]')) {
      waited += STEP_MS;
      if (waited <= PATIENCE_MS) timer = window.setTimeout(attempt, STEP_MS);
      return;
    }
    if (focusLost(document.activeElement)) pick()?.focus();
  };
  timer = window.setTimeout(attempt, 0);
  return () => window.clearTimeout(timer);
}
