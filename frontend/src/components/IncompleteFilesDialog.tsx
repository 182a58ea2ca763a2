import { useVirtualizer } from "@tanstack/react-virtual";
import { TriangleAlert, X } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useId, useRef } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import type { FileDeleteResult } from "../commands/types";
import { deleteFailureHint, deleteFailureLabel } from "../utils/deleteResult";
import { useDialogKeys } from "./modal";
import "./IncompleteFilesDialog.css";

export type IncompleteFile = Pick<FileDeleteResult, "path" | "failure_reason" | "marked_for_reboot">;

export interface IncompleteFilesDialogProps {
  isOpen: boolean;
  onClose: () => void;
  failedFiles: IncompleteFile[];
}

const ROW_HEIGHT = 44;

/** Physics-style modal; the list renders only the rows in view, so thousands open at once. */
export function IncompleteFilesDialog({ isOpen, onClose, failedFiles }: IncompleteFilesDialogProps) {
  const { t } = useTranslation("common");
  const titleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);

  useDialogKeys(isOpen, panelRef, onClose);

  return createPortal(
    <AnimatePresence>
      {isOpen && (
        <div className="incomplete-files" style={{ zIndex: 9999 }}>
          <motion.div
            className="modal-backdrop glass-backdrop"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.2, ease: "easeOut" }}
            onClick={onClose}
          />
          <motion.div
            ref={panelRef}
            className="modal-panel glass-dialog incomplete-files__panel"
            role="dialog"
            aria-modal="true"
            aria-labelledby={titleId}
            initial={{ opacity: 0, y: 24, scale: 0.94 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: 10, scale: 0.97 }}
            transition={{ type: "spring", visualDuration: 0.32, bounce: 0.2 }}
          >
            <div className="incomplete-files__header">
              <TriangleAlert className="incomplete-files__icon" size={20} aria-hidden />
              <div className="incomplete-files__heading">
                <h2 id={titleId}>{t("incompleteDetails")}</h2>
                <p>{t("incompleteCount", localCount(failedFiles.length))}</p>
              </div>
              <button type="button" className="incomplete-files__close" aria-label={t("close")} onClick={onClose}>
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
          </motion.div>
        </div>
      )}
    </AnimatePresence>,
    document.body,
  );
}

function IncompleteFileList({ files }: { files: IncompleteFile[] }) {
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
              <span className="incomplete-files__path" title={file.path}>
                {file.path}
              </span>
              <span
                className={`incomplete-files__reason incomplete-files__reason--${file.marked_for_reboot ? "reboot" : "failed"}`}
                title={deleteFailureHint(file.failure_reason)}
              >
                {deleteFailureLabel(file.failure_reason)}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

/**
 * The count in local number format. A text count also keeps i18next from
 * looking for plural forms, which these resources do not have.
 */
export function localCount(count: number): { count: number } {
  return { count: count.toLocaleString() as unknown as number };
}
