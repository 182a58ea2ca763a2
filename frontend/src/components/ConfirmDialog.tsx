import { TriangleAlert, X } from "lucide-react";
import { memo, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { BusyButton } from "./BusyButton";
import { ModalLayer, useDialogKeys, useModalPresence, useRefusedWhileBusy } from "./modal";
import "./ConfirmDialog.css";

export interface ConfirmDialogProps {
  isOpen: boolean;
  title: ReactNode;
  description: ReactNode;
  warning?: ReactNode;
  confirmText?: string;
  cancelText?: string;
  /** An act that answers a promise keeps the dialog busy until it settles, as `isConfirming` does. */
  onConfirm: () => void | Promise<unknown>;
  onCancel: () => void;
  isDanger?: boolean;
  /** The confirmed act runs: the dialog cannot be dismissed until it ends. */
  isConfirming?: boolean;
  /** Where the focus goes on closing when the control that opened the dialog went with the act. */
  returnFocus?: () => HTMLElement | null;
}

const EXIT_GRACE_MS = 190;

/**
 * Never closes itself: the caller clears isOpen in onConfirm or onCancel. Once confirmed, while the
 * act runs, nothing dismisses it (a "cancel" would leave the act going on): Cancel and × say they
 * are unavailable, Escape and the backdrop do nothing, until the act ends.
 */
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
  returnFocus,
}: ConfirmDialogProps) {
  const { t } = useTranslation("common");
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // The act onConfirm answered, while it runs; a later opening starts afresh.
  const [pending, setPending] = useState<Promise<unknown> | null>(null);
  useEffect(() => {
    if (!isOpen) setPending(null);
  }, [isOpen]);
  const busy = isOpen && (isConfirming || pending !== null);
  const { dismiss, refusal, note } = useRefusedWhileBusy(busy, onCancel);

  const confirm = () => {
    const act = onConfirm();
    if (!(act instanceof Promise)) return;
    setPending(act);
    const settled = () => setPending((current) => (current === act ? null : current));
    act.then(settled, settled);
  };

  useDialogKeys(isOpen, panelRef, dismiss, ".confirm-dialog__cancel", returnFocus);

  if (!mounted) return null;
  return (
    <ModalLayer zIndex={10050} closing={closing} onBackdropClick={dismiss}>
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
          <button type="button" className="confirm-dialog__close" aria-label={t("close")} {...refusal} onClick={dismiss}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="confirm-dialog__body">
          <div className="confirm-dialog__description">{description}</div>
          {warning && <div className="confirm-dialog__warning">{warning}</div>}
          {note}
        </div>
        <div className="confirm-dialog__footer glass-bar">
          <button type="button" className="confirm-dialog__cancel" {...refusal} onClick={dismiss}>
            {cancelText ?? t("cancel")}
          </button>
          <BusyButton
            className={`confirm-dialog__confirm${isDanger ? " confirm-dialog__confirm--danger" : ""}`}
            busy={busy}
            onClick={confirm}
          >
            {confirmText ?? t("confirm")}
          </BusyButton>
        </div>
      </div>
    </ModalLayer>
  );
});
