import type { TFunction } from "i18next";
import { useCallback, useRef, useState, type Dispatch, type SetStateAction } from "react";
import * as commands from "../../commands";
import type { CleanupLogEntryInput } from "../../commands/types";
import type { ModuleState } from "../../dashboard/DashboardProvider";
import { translateBackendText } from "../../i18n/backendText";
import { errorText } from "../../utils/errorText";
import { runModuleScan } from "../moduleScan";
import { useAfterDeletion, type DeletionOutcome } from "../useAfterDeletion";

/** A text worded when it is shown, so that it follows a change of the page's language. */
export type Worded = (t: TFunction) => string;

export interface CleanupFailures {
  summary: Worded;
  /** The back end's sentences, translated when shown. */
  lines: string[];
}

export interface RegistryCleanupScan<Result> {
  run: () => Promise<Result>;
  preselect: (result: Result) => Set<string>;
  /** The count the dashboard shows for a list. */
  count: (result: Result) => number;
  /** The console's words before the error. */
  failureLog: string;
  /** Runs when the scan starts, after the list and errors are cleared. */
  onStart?: () => void;
}

export interface RegistryCleanupDelete<Result, Sent, Answer> {
  sent: Sent[];
  run: (sent: Sent[]) => Promise<Answer>;
  logEntries: (sent: Sent[], answer: Answer) => CleanupLogEntryInput[];
  /** What the answer says went wrong, or null. */
  failures: (answer: Answer) => CleanupFailures | null;
  /** The keys of the entries that are gone. */
  deleted: (sent: Sent[], answer: Answer) => Set<string>;
  prune: (result: Result | null, deleted: Set<string>) => Result | null;
  pruneSelection: (selection: Set<string>, deleted: Set<string>) => Set<string>;
  /** The count the dashboard shows for the pruned list. */
  count: (result: Result) => number;
  failureLog: string;
  /** Runs first with the answer (backups, counts the view keeps). */
  onAnswer?: (answer: Answer) => void;
  /** Runs last after a deletion that answered. */
  onDone?: () => void;
  /** The result as the page's region says it, where no toast says it. */
  said?: (answer: Answer) => string;
}

export interface RegistryCleanup<Result> {
  result: Result | null;
  selection: Set<string>;
  setSelection: Dispatch<SetStateAction<Set<string>>>;
  confirmOpen: boolean;
  setConfirmOpen: (open: boolean) => void;
  deleting: boolean;
  errorSummary: Worded | null;
  errorList: string[];
  errorsExpanded: boolean;
  toggleErrorsExpanded: () => void;
  scan: (request: RegistryCleanupScan<Result>) => Promise<void>;
  remove: <Sent, Answer>(request: RegistryCleanupDelete<Result, Sent, Answer>) => Promise<void>;
  /** The last deletion's outcome, for the module card. */
  deletion: DeletionOutcome | null;
}

/**
 * The scan, selection, confirmation and deletion of a registry clean-up view (registry
 * redundancy, context-menu entries): one list, ticked by key, pruned by what a deletion removed.
 */
export function useRegistryCleanup<Result>(
  updateModuleState: (update: Partial<ModuleState>) => void,
): RegistryCleanup<Result> {
  const [result, setResult] = useState<Result | null>(null);
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [errorSummary, setErrorSummary] = useState<Worded | null>(null);
  const [errorList, setErrorList] = useState<string[]>([]);
  const [errorsExpanded, setErrorsExpanded] = useState(false);
  const { outcome: deletion, done: deletionDone } = useAfterDeletion();
  const deletingRef = useRef(false);
  // The list shown now, which a scan may have replaced while a deletion ran.
  const resultRef = useRef(result);
  resultRef.current = result;

  const clearErrors = useCallback(() => {
    setErrorSummary(null);
    setErrorList([]);
    setErrorsExpanded(false);
  }, []);

  const scan = useCallback(
    ({ run, preselect, count, failureLog, onStart }: RegistryCleanupScan<Result>) =>
      runModuleScan(updateModuleState, {
        run,
        onStart: () => {
          setResult(null);
          setSelection(new Set());
          clearErrors();
          onStart?.();
        },
        onAnswer: (answer) => {
          resultRef.current = answer;
          setResult(answer);
          setSelection(preselect(answer));
        },
        done: (answer) => ({ fileCount: count(answer), totalSize: 0, error: null }),
        failureLog,
      }),
    [clearErrors, updateModuleState],
  );

  const remove = useCallback(
    async <Sent, Answer>(request: RegistryCleanupDelete<Result, Sent, Answer>) => {
      const { sent } = request;
      if (!result || sent.length === 0 || deletingRef.current) return;
      deletingRef.current = true;
      setDeleting(true);
      clearErrors();
      let said = "";
      try {
        const answer = await request.run(sent);
        request.onAnswer?.(answer);
        commands.recordCleanupAction(request.logEntries(sent, answer)).catch((error: unknown) => {
          console.error("记录清理日志失败:", error);
        });
        const failures = request.failures(answer);
        if (failures) {
          setErrorSummary(() => failures.summary);
          setErrorList(failures.lines);
        }
        // A scan may have answered meanwhile: prune the list shown now, never bring back the older one.
        const deleted = request.deleted(sent, answer);
        const next = request.prune(resultRef.current, deleted);
        setResult(next);
        if (next) updateModuleState({ fileCount: request.count(next) });
        setSelection((current) => request.pruneSelection(current, deleted));
        request.onDone?.();
        said = request.said?.(answer) ?? "";
      } catch (error) {
        console.error(request.failureLog, error);
        const sentence = errorText(error);
        setErrorSummary(() => (t: TFunction) => translateBackendText(sentence, t));
        setErrorList([sentence]);
      } finally {
        deletingRef.current = false;
        setDeleting(false);
        setConfirmOpen(false);
        deletionDone(said);
      }
    },
    [result, clearErrors, deletionDone, updateModuleState],
  );

  return {
    result,
    selection,
    setSelection,
    confirmOpen,
    setConfirmOpen,
    deleting,
    errorSummary,
    errorList,
    errorsExpanded,
    toggleErrorsExpanded: () => setErrorsExpanded((value) => !value),
    scan,
    remove,
    deletion,
  };
}
