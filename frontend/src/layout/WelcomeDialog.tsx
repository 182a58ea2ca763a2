import { ShieldCheck, Sparkles, X, Zap } from "lucide-react";
import { useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { CheckboxInput } from "../components/inputs";
import { ModalLayer, useDialogKeys, useModalPresence } from "../components/modal";
import { storageKeys } from "../settings/storageKeys";
import { writeStorage } from "../utils/storage";
import "./notices.css";

const EXIT_GRACE_MS = 280;

export interface WelcomeDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

export function WelcomeDialog({ isOpen, onClose }: WelcomeDialogProps) {
  const { t } = useTranslation("ui");
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  // Kept while the interface runs, so a reopened dialog shows the earlier choice.
  const [dismiss, setDismiss] = useState(false);
  const titleId = useId();
  const checkboxId = useId();
  const panelRef = useRef<HTMLDivElement>(null);

  const close = () => {
    // An unticked box writes nothing, so an earlier dismissal stays in place.
    if (dismiss) {
      const error = writeStorage(storageKeys.welcomeDismissed, "true");
      if (error !== null) console.warn("保存欢迎页设置失败:", error);
    }
    onClose();
  };

  useDialogKeys(isOpen, panelRef, null);

  if (!mounted) return null;
  const features: [typeof Sparkles, string, string][] = [
    [Sparkles, t("welcomeLight"), t("welcomeLightDesc")],
    [ShieldCheck, t("welcomeSafe"), t("welcomeSafeDesc")],
    [Zap, t("welcomeFast"), t("welcomeFastDesc")],
  ];
  return (
    <ModalLayer zIndex={9999} closing={closing} onBackdropClick={close} dim="light">
      <div
        ref={panelRef}
        className={`modal-panel notice-panel welcome-dialog ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="welcome-dialog__top">
          <img src="/logo.svg" alt="" aria-hidden className="welcome-dialog__logo" />
          <div className="welcome-dialog__heading">
            <h2 id={titleId}>{t("welcomeTitle")}</h2>
            <p className="welcome-dialog__subtitle">{t("welcomeSubtitle")}</p>
          </div>
          <button type="button" className="notice-close" aria-label={t("common:close")} onClick={close}>
            <X size={16} aria-hidden />
          </button>
        </div>
        <p className="welcome-dialog__description">{t("welcomeDescription")}</p>
        <ul className="welcome-dialog__features">
          {features.map(([Icon, title, desc]) => (
            <li key={title}>
              <span className="welcome-dialog__tile">
                <Icon size={16} aria-hidden />
              </span>
              <span>
                <strong>{title}</strong>
                <span className="welcome-dialog__faint">{desc}</span>
              </span>
            </li>
          ))}
        </ul>
        <div className="welcome-dialog__footer glass-bar">
          <label className="welcome-dialog__dismiss" htmlFor={checkboxId}>
            <CheckboxInput id={checkboxId} checked={dismiss} onChange={setDismiss} />
            {t("welcomeDismiss")}
          </label>
          <button type="button" className="notice-button notice-button--brand" onClick={close}>
            {t("welcomeStart")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
