import { Download, X } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ModalLayer, useDialogKeys, useModalPresence } from "../components/modal";
import { useToast } from "../components/ToastProvider";
import { getVersion, openUrl } from "../host";
import "./notices.css";

export const checkUpdateEvent = "tolvaskern:check-update";

/** The official download page; empty until the maker publishes one. */
export const downloadPageUrl = "";

const EXIT_GRACE_MS = 200;

export interface UpdateDialogProps {
  /** No check runs at start whatever it says: this version has no update service. */
  autoCheck?: boolean;
}

export function UpdateDialog(_props: UpdateDialogProps) {
  const { t } = useTranslation("common");
  const { t: tu } = useTranslation("ui");
  const { showToast } = useToast();
  const [isOpen, setOpen] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  const titleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    getVersion().then(
      (text) => live && setVersion(text),
      () => live && setVersion(""),
    );
    const open = () => setOpen(true);
    window.addEventListener(checkUpdateEvent, open);
    return () => {
      live = false;
      window.removeEventListener(checkUpdateEvent, open);
    };
  }, []);

  useDialogKeys(isOpen, panelRef, null);

  const download = async () => {
    if (!downloadPageUrl) {
      showToast({ type: "info", title: t("updateServiceUnavailable") });
      return;
    }
    try {
      await openUrl(downloadPageUrl);
      showToast({ type: "info", title: tu("websiteOpened"), description: tu("manualDownloadHint") });
    } catch (error) {
      console.error("打开下载渠道失败:", error);
      showToast({ type: "error", title: tu("downloadOpenFailed"), description: tu("downloadOpenFailedDesc") });
    }
  };

  if (!mounted) return null;
  const versionText = version === null ? "…" : version || t("unknown");
  const close = () => setOpen(false);
  return (
    <ModalLayer zIndex={10000} closing={closing} onBackdropClick={close}>
      <div
        ref={panelRef}
        className={`modal-panel notice-panel update-dialog ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <button
          type="button"
          className="notice-close update-dialog__close"
          // Named after the dialog: the button below is the one called just "Close".
          aria-label={t("namedAction", { action: t("close"), name: t("appName") })}
          onClick={close}
        >
          <X size={16} aria-hidden />
        </button>
        <h2 id={titleId} className="update-dialog__title">
          {t("appName")}
        </h2>
        <p className="update-dialog__version">v{versionText}</p>
        <p className="update-dialog__message">{t("updateServiceUnavailable")}</p>
        <button type="button" className="notice-button notice-button--brand notice-button--block" onClick={download}>
          <Download size={14} aria-hidden />
          {tu("manualDownload")}
        </button>
        <button type="button" className="notice-button notice-button--block" onClick={close}>
          {t("close")}
        </button>
      </div>
    </ModalLayer>
  );
}
