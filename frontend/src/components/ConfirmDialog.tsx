import { TriangleAlert, X } from "lucide-react";
import { memo, useId, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BusyButton } from "./BusyButton";
import { ModalLayer, useDialogKeys, useModalPresence } from "./modal";
import "./ConfirmDialog.css";

export interface ConfirmDialogProps {
  isOpen: boolean;
  title: ReactNode;
  description: ReactNode;
  warning?: ReactNode;
  confirmText?: string;
  cancelText?: string;
  onConfirm: () => void;
  onCancel: () => void;
  isDanger?: boolean;
  isConfirming?: boolean;
}

const EXIT_GRACE_MS = 190;

/** Never closes itself: the caller clears isOpen in onConfirm or onCancel. */
export const ConfirmDialog = memo(function ConfirmDialog({
  isOpen,
  title,
  description,
  warning,
  confirmText,
  cancelText,
  onConfirm,
  onCancel,
  isDanger = false,
  isConfirming = false,
}: ConfirmDialogProps) {
  const { t } = useTranslation("common");
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  useDialogKeys(isOpen, panelRef, onCancel, ".confirm-dialog__cancel");

  if (!mounted) return null;
  return (
    <ModalLayer zIndex={10050} closing={closing} onBackdropClick={onCancel}>
      <div
        ref={panelRef}
        className={`modal-panel glass-dialog confirm-dialog ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="confirm-dialog__header">
          <span className={`confirm-dialog__icon confirm-dialog__icon--${isDanger ? "danger" : "safe"}`}>
            <TriangleAlert size={18} aria-hidden />
          </span>
          <h2 id={titleId} className="confirm-dialog__title">
            {title}
          </h2>
          <button type="button" className="confirm-dialog__close" aria-label={t("close")} onClick={onCancel}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="confirm-dialog__body">
          <div className="confirm-dialog__description">{description}</div>
          {warning && <div className="confirm-dialog__warning">{warning}</div>}
        </div>
        <div className="confirm-dialog__footer glass-bar">
          <button type="button" className="confirm-dialog__cancel" onClick={onCancel}>
            {cancelText ?? t("cancel")}
          </button>
          <BusyButton
            className={`confirm-dialog__confirm${isDanger ? " confirm-dialog__confirm--danger" : ""}`}
            busy={isConfirming}
            onClick={onConfirm}
          >
            {confirmText ?? t("confirm")}
          </BusyButton>
        </div>
      </div>
    </ModalLayer>
  );
});
