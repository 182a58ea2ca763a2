import { X } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { ModalLayer, trapTab, useModalPresence } from "../../components/modal";
import { DiskInfoPanel } from "./DiskInfoPanel";

export interface DiskInfoSettingsSlotProps {
  isOpen: boolean;
  onClose: () => void;
}

const EXIT_GRACE_MS = 190;

/** The settings slot's stand-in: a plain dialog around the disk information tab. */
export function DiskInfoSettingsSlot({ isOpen, onClose }: DiskInfoSettingsSlotProps) {
  const { t } = useTranslation("common");
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCloseRef.current();
      else trapTab(event, panelRef.current);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [isOpen]);

  if (!mounted) return null;
  return (
    <ModalLayer zIndex={9000} closing={closing} onBackdropClick={onClose}>
      <div
        ref={panelRef}
        className={`modal-panel disk-info-slot ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        data-settings-tab="disk-info"
      >
        <button type="button" className="disk-info-slot__close" aria-label={t("close")} onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
        <DiskInfoPanel />
      </div>
    </ModalLayer>
  );
}
