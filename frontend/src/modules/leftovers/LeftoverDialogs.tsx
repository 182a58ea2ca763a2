import { LoaderCircle, TriangleAlert } from "lucide-react";
import { useId, useRef } from "react";
import { useTranslation } from "react-i18next";
import { ModalLayer, useDialogKeys, useModalPresence } from "../../components/modal";

const FADE_MS = 200;

/** Covers the page while a deletion road runs; it cannot be dismissed. */
export function DeletingOverlay({ isOpen, sizeText }: { isOpen: boolean; sizeText: string }) {
  const { t } = useTranslation("modules");
  const { mounted, closing } = useModalPresence(isOpen, FADE_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  // Nothing in it can be used: the panel itself holds the focus until the road ends.
  useDialogKeys(isOpen, panelRef, null);
  if (!mounted) return null;
  return (
    <ModalLayer zIndex={10040} closing={closing} onBackdropClick={() => undefined}>
      <div
        ref={panelRef}
        className={`modal-panel glass-dialog leftovers-deleting ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="alertdialog"
        aria-modal="true"
        aria-busy="true"
        aria-label={t("leftovers.deletingTitle")}
      >
        <LoaderCircle size={32} aria-hidden className="spin leftovers-text--warning" />
        <h2 className="leftovers-deleting__title">{t("leftovers.deletingTitle")}</h2>
        <p className="leftovers-deleting__text">
          {t("leftovers.deletingDesc")} ({sizeText})...
        </p>
        <div className="leftovers-deleting__bar" aria-hidden>
          <span />
        </div>
        <p className="leftovers-deleting__hint">{t("leftovers.doNotClose")}</p>
      </div>
    </ModalLayer>
  );
}

export function DeepCleanWarningDialog({ isOpen, onContinue, onCancel }: { isOpen: boolean; onContinue: () => void; onCancel: () => void }) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { mounted, closing } = useModalPresence(isOpen, FADE_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  useDialogKeys(isOpen, panelRef, onCancel);

  if (!mounted) return null;
  return (
    <ModalLayer zIndex={10000} closing={closing} onBackdropClick={onCancel}>
      <div
        ref={panelRef}
        className={`modal-panel glass-dialog leftovers-dialog leftovers-deep-warning ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="leftovers-dialog__header">
          <span className="leftovers-dialog__icon leftovers-dialog__icon--danger">
            <TriangleAlert size={18} aria-hidden />
          </span>
          <div>
            <h2 id={titleId} className="leftovers-dialog__title">
              {t("leftovers.deepWarningTitle")}
            </h2>
            <p className="leftovers-dialog__subtitle">{tc("permanentDeleteWarning")}</p>
          </div>
        </div>
        <div className="leftovers-dialog__body">
          <div className="leftovers-box leftovers-box--warning">
            <strong>{t("leftovers.deepWarningSafety")}</strong>
            {t("leftovers.deepWarningSafetyDesc")}
          </div>
        </div>
        <div className="leftovers-dialog__footer">
          <button type="button" className="leftovers-dialog__button" onClick={onCancel}>
            {tc("cancel")}
          </button>
          <button type="button" className="leftovers-dialog__button leftovers-dialog__button--danger" onClick={onContinue}>
            {t("leftovers.deepWarningContinue")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
