import { ShieldAlert, X } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { relaunchAsAdmin } from "../commands";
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
  const [requesting, setRequesting] = useState(false);
  if (elevated !== false) return null;

  const relaunch = async () => {
    setRequesting(true);
    try {
      // True means this process is about to exit: keep the button disabled.
      if (!(await relaunchAsAdmin())) setRequesting(false);
    } catch (error) {
      console.error("请求管理员权限失败:", error);
      setRequesting(false);
    }
  };

  const title = variant === "performance" ? t("adminPerformanceTitle") : t("adminRequiredTitle");
  return (
    <div className={`soft-warning admin-notice ${className ?? ""}`} role="note">
      <ShieldAlert className="admin-notice__icon" size={16} aria-hidden />
      <p className="admin-notice__text">
        <strong>{title}</strong>
        {description && ` — ${description}`}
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
