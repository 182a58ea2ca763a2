import type { ModuleState } from "../dashboard/DashboardProvider";
import { errorText } from "../utils/errorText";

export interface ModuleScan<Answer> {
  run: () => Promise<Answer>;
  /** Runs once the dashboard shows the scan, to clear what the last one left. */
  onStart?: () => void;
  /** Takes the answer in before the dashboard hears of it, so no frame shows "done" without it. */
  onAnswer: (answer: Answer) => void;
  /** The figures the dashboard shows for the answer. */
  done: (answer: Answer) => Omit<Partial<ModuleState>, "status">;
  /** The console's words before the error. */
  failureLog: string;
}

/**
 * A module's scan as the dashboard sees it: scanning, then the answer's figures, or the
 * failure in words. Never rejects: a failure ends as the module's error.
 */
export async function runModuleScan<Answer>(
  updateModuleState: (update: Partial<ModuleState>) => void,
  { run, onStart, onAnswer, done, failureLog }: ModuleScan<Answer>,
): Promise<void> {
  updateModuleState({ status: "scanning", error: null });
  onStart?.();
  try {
    const answer = await run();
    onAnswer(answer);
    updateModuleState({ status: "done", ...done(answer) });
  } catch (error) {
    console.error(failureLog, error);
    updateModuleState({ status: "error", error: errorText(error) });
  }
}
