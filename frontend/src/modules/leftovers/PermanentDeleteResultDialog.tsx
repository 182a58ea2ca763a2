import { ChevronRight, CircleCheck, FolderOpen, TriangleAlert } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import type { PermanentDeleteResult } from "../../commands/types";
import { AnimatedCollapse } from "../../components/AnimatedCollapse";
import { ModalLayer, useDialogKeys, useModalPresence } from "../../components/modal";
import { useAdminStatus } from "../../components/useAdminStatus";
import { formatSize } from "../../utils/format";
import { failedDetails, lastSegment, leftoverFailureText, manualReviewDetails } from "./model";
import { useNamedAction } from "../../components/useNamedAction";
import { useRovingList, useRowLabel } from "../../components/useRovingList";

export interface PermanentDeleteResultDialogProps {
  isOpen: boolean;
  result: PermanentDeleteResult | null;
  onForceDelete: (paths: string[]) => void;
  onOpenFolder: (path: string) => void;
  onClose: () => void;
}

const EXIT_GRACE_MS = 200;

export function PermanentDeleteResultDialog({ isOpen, result, onForceDelete, onOpenFolder, onClose }: PermanentDeleteResultDialogProps) {
  const { t } = useTranslation("modules");
  const backendText = useBackendText();
  const elevated = useAdminStatus();
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  // At most one of the two lists is open.
  const [openList, setOpenList] = useState<"review" | "failed" | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogKeys(isOpen, panelRef, null);
  if (!mounted || !result) return null;

  const review = manualReviewDetails(result);
  const failed = failedDetails(result);
  const failedReasons = failed.map((detail) => backendText(leftoverFailureText(detail, t, elevated)));
  const succeeded = result.success_count > 0;
  const toggle = (list: "review" | "failed") => setOpenList((current) => (current === list ? null : list));

  return (
    <ModalLayer zIndex={10000} closing={closing} onBackdropClick={onClose}>
      <div
        ref={panelRef}
        className={`modal-panel glass-dialog leftovers-dialog leftovers-result ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-label={t("leftovers.resultTitle", { count: result.success_count })}
      >
        <div className="leftovers-dialog__header">
          <span className={`leftovers-dialog__icon leftovers-dialog__icon--${succeeded ? "success" : "danger"}`}>
            {succeeded ? <CircleCheck size={18} aria-hidden /> : <TriangleAlert size={18} aria-hidden />}
          </span>
          <h2 className="leftovers-dialog__title">{t("leftovers.resultTitle", { count: result.success_count })}</h2>
        </div>
        <div className="leftovers-dialog__body">
          {succeeded && (
            <div className="leftovers-result__row leftovers-result__row--success">
              <span>{t("leftovers.resultSuccess")}</span>
              <span>{t("leftoversExtra.successSummary", { count: result.success_count, size: formatSize(result.freed_size) })}</span>
            </div>
          )}
          {review.length > 0 && (
            <div className="leftovers-result__group">
              <button
                type="button"
                className="leftovers-result__row leftovers-result__row--warning"
                aria-expanded={openList === "review"}
                onClick={() => toggle("review")}
              >
                <ChevronRight size={14} aria-hidden className={openList === "review" ? "leftovers-chevron--open" : ""} />
                <span>{t("leftovers.resultManual")}</span>
                <span>{t("leftoversExtra.count", { count: review.length })}</span>
              </button>
              <AnimatedCollapse expanded={openList === "review"}>
                <p className="leftovers-result__note">{t("leftovers.resultManualDesc")}</p>
                <DetailList label={t("leftovers.resultManual")} paths={review.map((detail) => detail.path)}>
                  {(index) => {
                    const detail = review[index];
                    return (
                      <>
                        <span className="leftovers-result__name" role="gridcell" title={detail.path}>
                          {lastSegment(detail.path)}
                        </span>
                        <span className="leftovers-result__path">{detail.path}</span>
                        <span role="gridcell">
                          <OpenButton path={detail.path} onOpenFolder={onOpenFolder} />
                        </span>
                      </>
                    );
                  }}
                </DetailList>
              </AnimatedCollapse>
            </div>
          )}
          {result.reboot_pending_count > 0 && (
            <div className="leftovers-result__row">
              <span>{t("leftovers.resultReboot")}</span>
              <span>{t("leftoversExtra.count", { count: result.reboot_pending_count })}</span>
            </div>
          )}
          {failed.length > 0 && (
            <div className="leftovers-result__group">
              <button
                type="button"
                className="leftovers-result__row leftovers-result__row--danger"
                aria-expanded={openList === "failed"}
                onClick={() => toggle("failed")}
              >
                <ChevronRight size={14} aria-hidden className={openList === "failed" ? "leftovers-chevron--open" : ""} />
                <span>{t("leftovers.resultFailed")}</span>
                <span>{t("leftoversExtra.count", { count: failed.length })}</span>
              </button>
              <AnimatedCollapse expanded={openList === "failed"}>
                <DetailList
                  label={t("leftovers.resultFailed")}
                  paths={failed.map((detail) => detail.path)}
                  reasons={failedReasons}
                >
                  {(index) => {
                    const detail = failed[index];
                    return (
                      <>
                        <TriangleAlert size={14} aria-hidden className="leftovers-text--danger" />
                        <span className="leftovers-result__name" role="gridcell" title={detail.path}>
                          {lastSegment(detail.path)}
                        </span>
                        <span className="leftovers-result__reason" role="gridcell">
                          {failedReasons[index]}
                        </span>
                        <span role="gridcell">
                          <OpenButton path={detail.path} onOpenFolder={onOpenFolder} />
                        </span>
                      </>
                    );
                  }}
                </DetailList>
              </AnimatedCollapse>
            </div>
          )}
        </div>
        <div className="leftovers-dialog__footer">
          {review.length > 0 && (
            <button
              type="button"
              className="leftovers-dialog__button leftovers-dialog__button--danger"
              onClick={() => onForceDelete(review.map((detail) => detail.path))}
            >
              {t("leftoversExtra.forceDelete", { count: review.length })}
            </button>
          )}
          <button type="button" className="leftovers-dialog__button leftovers-dialog__button--primary" onClick={onClose}>
            {t("leftoversExtra.confirm")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}

/** The folders of one outcome, as a list that is one stop in the tab order. */
function DetailList({
  label,
  paths,
  reasons,
  children,
}: {
  label: string;
  paths: string[];
  /** Why each folder is listed, where the row shows it. */
  reasons?: string[];
  children: (index: number) => React.ReactNode;
}) {
  const rows = useRovingList({ count: paths.length, label });
  const rowName = useRowLabel();
  return (
    <div className="leftovers-result__list" {...rows.listProps}>
      {paths.map((path, index) => (
        <div key={path} {...rows.rowProps(index, { label: rowName.label(path, reasons?.[index]) })} className="leftovers-result__item">
          {children(index)}
        </div>
      ))}
    </div>
  );
}

function OpenButton({ path, onOpenFolder }: { path: string; onOpenFolder: (path: string) => void }) {
  const { t } = useTranslation("common");
  const named = useNamedAction();
  return (
    <button type="button" title={t("openInFolder")} aria-label={named(t("openInFolder"), path)} onClick={() => onOpenFolder(path)}>
      <FolderOpen size={14} aria-hidden />
    </button>
  );
}
