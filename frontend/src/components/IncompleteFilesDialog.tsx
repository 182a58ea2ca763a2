import { useVirtualizer } from "@tanstack/react-virtual";
import { TriangleAlert, X } from "lucide-react";
import { useId, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { FileDeleteResult } from "../commands/types";
import { deleteFailureHint, deleteFailureLabel } from "../utils/deleteResult";
import { normalizeDisplayPath } from "../utils/searchEngine";
import { SpringDialog } from "./SpringDialog";
import { useAdminStatus } from "./useAdminStatus";
import "./IncompleteFilesDialog.css";

export type IncompleteFile = Pick<FileDeleteResult, "path" | "failure_reason" | "marked_for_reboot">;

export interface IncompleteFilesDialogProps {
  isOpen: boolean;
  onClose: () => void;
  failedFiles: IncompleteFile[];
  /** The files are queued for deletion at restart, not failed: the heading says so. */
  queued?: boolean;
}

const ROW_HEIGHT = 44;

/** Physics-style modal; the list renders only the rows in view, so thousands open at once. */
export function IncompleteFilesDialog({ isOpen, onClose, failedFiles, queued = false }: IncompleteFilesDialogProps) {
  const { t } = useTranslation("common");
  const titleId = useId();

  return (
    <SpringDialog isOpen={isOpen} onClose={onClose} block="incomplete-files" zIndex={9999} labelledBy={titleId}>
      <div className="incomplete-files__header">
        <TriangleAlert className="incomplete-files__icon" size={20} aria-hidden />
        <div className="incomplete-files__heading">
          <h2 id={titleId}>{t(queued ? "queuedDetails" : "incompleteDetails")}</h2>
          <p>{t(queued ? "queuedCount" : "incompleteCount", { count: failedFiles.length })}</p>
        </div>
        <button
          type="button"
          className="incomplete-files__close"
          // Named after the dialog: the footer's button is the one called just "Close".
          aria-label={t("namedAction", { action: t("close"), name: t(queued ? "queuedDetails" : "incompleteDetails") })}
          onClick={onClose}
        >
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="incomplete-files__columns">
        <span>{t("filePath")}</span>
        <span>{t("processingResult")}</span>
      </div>
      <IncompleteFileList files={failedFiles} />
      <div className="incomplete-files__footer glass-bar">
        <button type="button" className="incomplete-files__done" onClick={onClose}>
          {t("close")}
        </button>
      </div>
    </SpringDialog>
  );
}

function IncompleteFileList({ files }: { files: IncompleteFile[] }) {
  const { t } = useTranslation("common");
  const elevated = useAdminStatus();
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: files.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
    // Without a measured box (first paint, tests) still show the first screen.
    initialRect: { width: 600, height: 400 },
  });
  return (
    <div ref={scrollRef} className="incomplete-files__scroll">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
        {virtualizer.getVirtualItems().map((item) => {
          const file = files[item.index];
          return (
            <div
              key={item.key}
              className="incomplete-files__row"
              style={{ transform: `translateY(${item.start}px)`, height: ROW_HEIGHT }}
            >
              <span className="incomplete-files__path" title={normalizeDisplayPath(file.path)}>
                {normalizeDisplayPath(file.path)}
              </span>
              <span
                className={`incomplete-files__reason incomplete-files__reason--${file.marked_for_reboot ? "reboot" : "failed"}`}
                title={deleteFailureHint(file.failure_reason, t, elevated)}
              >
                {deleteFailureLabel(file.failure_reason, t)}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
