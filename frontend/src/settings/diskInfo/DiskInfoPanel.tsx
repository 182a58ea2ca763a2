import { HardDrive, RefreshCw, ShieldQuestion } from "lucide-react";
import { useTranslation } from "react-i18next";
import { DiskCard } from "./DiskCard";
import { useDiskInfoStore } from "./diskInfoStore";
import "./DiskInfoPanel.css";
import { BusyButton } from "../../components/BusyButton";

/** The settings dialog's "disk-info" tab. It reads only when the user asks. */
export function DiskInfoPanel() {
  const { t } = useTranslation("settings");
  const disks = useDiskInfoStore((state) => state.disks);
  const status = useDiskInfoStore((state) => state.status);
  const error = useDiskInfoStore((state) => state.error);
  const fetchDiskInfo = useDiskInfoStore((state) => state.fetchDiskInfo);
  const loading = status === "loading";

  let body;
  if (loading) {
    body = (
      <div className="disk-info__loading">
        <RefreshCw className="disk-info__spinner" aria-hidden />
        {t("diskInfo.reading")}
      </div>
    );
  } else if (status === "error") {
    body = (
      <div className="disk-info__error" role="alert">
        <strong>{t("diskInfo.readFailed")}</strong>
        <p className="disk-info__error-text">{error}</p>
        <button type="button" className="disk-info__retry" onClick={() => void fetchDiskInfo(true)}>
          {t("diskInfo.retry")}
        </button>
      </div>
    );
  } else if (disks === null || disks.length === 0) {
    const none = disks !== null;
    body = (
      <div className="empty-state-inline">
        <HardDrive aria-hidden />
        <strong>{t(none ? "diskInfo.none" : "diskInfo.notRead")}</strong>
        <span>{t(none ? "diskInfo.noneDesc" : "diskInfo.notReadDesc")}</span>
      </div>
    );
  } else {
    body = (
      <div className="disk-info__list">
        {disks.map((disk, index) => (
          <DiskCard key={`${disk.number ?? "none"}-${index}`} disk={disk} />
        ))}
      </div>
    );
  }

  return (
    <section className="disk-info">
      <header className="disk-info__header">
        <div>
          <h2 className="disk-info__title">
            <HardDrive aria-hidden className="disk-info__title-icon" />
            {t("diskInfo.title")}
          </h2>
          <p className="disk-info__description">{t("diskInfo.description")}</p>
        </div>
        <BusyButton className="disk-info__read" busy={loading} onClick={() => void fetchDiskInfo(true)}>
          <RefreshCw aria-hidden className={loading ? "disk-info__spinner" : undefined} />
          {loading ? t("diskInfo.loading") : disks ? t("diskInfo.reload") : t("diskInfo.read")}
        </BusyButton>
      </header>
      <p className="disk-info__notice">
        <ShieldQuestion aria-hidden />
        {t("diskInfo.healthNotice")}
      </p>
      {body}
    </section>
  );
}
