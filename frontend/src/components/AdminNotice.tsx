import { ShieldAlert, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { relaunchAsAdmin } from "../commands";
import { useBackendText } from "../i18n/backendText";
import { errorText } from "../utils/errorText";
import { useAdminStatus } from "./useAdminStatus";
import "./AdminNotice.css";
import { BusyButton } from "./BusyButton";

export interface AdminNoticeProps {
  variant?: "permission" | "performance";
  description?: string;
  dismissible?: boolean;
  onDismiss?: () => void;
  className?: string;
}

export function AdminNotice({ variant = "permission", description, dismissible = false, onDismiss, className }: AdminNoticeProps) {
  const { t } = useTranslation("common");
  const elevated = useAdminStatus();
  const backendText = useBackendText();
  const [requesting, setRequesting] = useState(false);
  // How the last request ended when the program did not restart: declined, or failed and why.
  const [outcome, setOutcome] = useState<{ declined: true } | { failure: string } | null>(null);
  if (elevated !== false) return null;

  const relaunch = async () => {
    setRequesting(true);
    setOutcome(null);
    try {
      // True means this process is about to exit: keep the button disabled.
      if (!(await relaunchAsAdmin())) {
        setRequesting(false);
        setOutcome({ declined: true });
      }
    } catch (error) {
      console.error("请求管理员权限失败:", error);
      setRequesting(false);
      setOutcome({ failure: errorText(error) });
    }
  };

  const said =
    outcome === null ? ""
      : "declined" in outcome ? t("adminDeclined")
        : t("adminRelaunchFailed", { reason: backendText(outcome.failure) });

  const title = variant === "performance" ? t("adminPerformanceTitle") : t("adminRequiredTitle");
  return (
    <div className={`soft-warning admin-notice ${className ?? ""}`} role="note">
      <ShieldAlert className="admin-notice__icon" size={16} aria-hidden />
      <p className="admin-notice__text">
        <strong>{title}</strong>
        {description && ` — ${description}`}
        {/* On the page from the start, so the outcome is said when it comes. */}
        <span className="admin-notice__outcome" aria-live="polite">
          {said}
        </span>
      </p>
      <BusyButton className="admin-notice__relaunch" busy={requesting} onClick={() => void relaunch()}>
        {requesting ? t("adminRequesting") : t("adminRelaunch")}
      </BusyButton>
      {dismissible && (
        <button type="button" className="admin-notice__dismiss" aria-label={t("close")} onClick={onDismiss}>
          <X size={14} aria-hidden />
        </button>
      )}
    </div>
  );
}
