import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { translateBackendText } from "../../i18n/backendText";
import type { RegistryCleanup } from "./useRegistryCleanup";
import "./CleanupErrors.css";

export interface CleanupErrorsProps {
  /** The view's BEM block: `<block>__errors`, `__errors-head`, `__link`, `__error-list`. */
  block: string;
  cleanup: Pick<RegistryCleanup<unknown>, "errorSummary" | "errorList" | "errorsExpanded" | "toggleErrorsExpanded">;
  /** Put before each line of the list. */
  bullet?: string;
  /** Shown between the summary and the list. */
  children?: ReactNode;
}

/**
 * What a registry clean-up left undone: a summary, and its lines on request; nothing when all went.
 * Both are worded here, in the page's language of the moment.
 */
export function CleanupErrors({ block, cleanup, bullet, children }: CleanupErrorsProps) {
  const { t: tc } = useTranslation("common");
  const { errorSummary: summary, errorList: lines, errorsExpanded: expanded, toggleErrorsExpanded } = cleanup;
  if (!summary) return null;
  return (
    <div className={`${block}__errors`} role="alert">
      <div className={`${block}__errors-head`}>
        <span>{summary(tc)}</span>
        {lines.length > 0 && (
          <button type="button" className={`${block}__link`} onClick={toggleErrorsExpanded}>
            {expanded ? tc("close") : tc("viewDetails")}
          </button>
        )}
      </div>
      {children}
      {expanded && (
        <div className={`${block}__error-list`}>
          {lines.map((line, index) => (
            <p key={index}>
              {bullet}
              {translateBackendText(line, tc)}
            </p>
          ))}
        </div>
      )}
    </div>
  );
}
