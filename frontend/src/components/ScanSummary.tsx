import { CircleCheck } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import type { EnhancedDeleteResult } from "../commands/types";
import { formatDuration, formatSize } from "../utils/format";
import { IncompleteFilesDialog } from "./IncompleteFilesDialog";
import { ProgressArea } from "./progress";
import { DELETION_RESULT_ATTRIBUTE } from "./useAfterDeletion";
import { rowLabel } from "./useRovingList";
import "./ScanSummary.css";

export interface ScanSummaryProps {
  scanResult?: { total_file_count: number; total_size: number; scan_duration_ms: number } | null;
  deleteResult?: EnhancedDeleteResult | null;
  selectedCount: number;
  selectedSize: number;
  timingDetail?: ReactNode;
}

/** The figures of a clean-up's result, as its summary shows them; `t` must reach the common namespace. */
export function deleteStatsText(t: TFunction, result: EnhancedDeleteResult): string {
  let stats = t("common:deleteStats", { success: result.success_count, size: formatSize(result.freed_physical_size) });
  if (result.skipped_size > 0) stats += t("common:skippedSize", { size: formatSize(result.skipped_size) });
  if (result.reboot_pending_count > 0) stats += t("common:rebootPending", { count: result.reboot_pending_count });
  return stats;
}

/** The summary's result as one sentence, for the page's region to say. */
export function deleteResultSentence(t: TFunction, result: EnhancedDeleteResult): string {
  return rowLabel(t, [t("common:cleanCompleted"), deleteStatsText(t, result), result.needs_reboot && t("common:rebootPendingDesc")]);
}

export function ScanSummary({ scanResult, deleteResult, selectedCount, selectedSize, timingDetail }: ScanSummaryProps) {
  const { t } = useTranslation("common");
  const [open, setOpen] = useState(false);
  // Kept while the dialog closes, so its list does not change under the closing animation.
  const [listed, setListed] = useState<"failed" | "queued">("failed");
  const show = (list: "failed" | "queued") => {
    setListed(list);
    setOpen(true);
  };
  if (!scanResult && !deleteResult) return null;

  // A file queued for deletion at restart is not a failure: it is counted and listed on its own.
  const unfinished = deleteResult ? deleteResult.file_results.filter((file) => !file.success) : [];
  const queued = unfinished.filter((file) => file.marked_for_reboot);
  const failed = unfinished.filter((file) => !file.marked_for_reboot);
  const stats = deleteResult ? deleteStatsText(t, deleteResult) : "";

  return (
    <div className="scan-summary">
      {scanResult && (
        <div className="scan-summary__metrics glass-metrics">
          <div className="scan-summary__metric glass-metric">
            <span className="scan-summary__label">{t("filesFound")}</span>
            <span className="scan-summary__value">{scanResult.total_file_count.toLocaleString()}</span>
          </div>
          <div className="scan-summary__metric glass-metric">
            <span className="scan-summary__label">{t("cleanable")}</span>
            <span className="scan-summary__value scan-summary__value--brand">{formatSize(scanResult.total_size)}</span>
          </div>
          <div className="scan-summary__metric glass-metric">
            <span className="scan-summary__label">{t("selected")}</span>
            <span className="scan-summary__value">
              {t("withCount", { label: selectedCount.toLocaleString(), value: formatSize(selectedSize) })}
            </span>
          </div>
          <div className="scan-summary__metric glass-metric">
            <span className="scan-summary__label">
              {t("scanDuration")}
              {timingDetail && <span className="scan-summary__timing">{timingDetail}</span>}
            </span>
            <span className="scan-summary__value">{formatDuration(scanResult.scan_duration_ms)}</span>
          </div>
        </div>
      )}
      {deleteResult && (
        <ProgressArea>
          {/* Where the focus goes on from once the cleaned list is gone. */}
          <div className="scan-summary__done" tabIndex={-1} {...{ [DELETION_RESULT_ATTRIBUTE]: "" }}>
            <span className="scan-summary__check">
              <CircleCheck size={22} aria-hidden />
            </span>
            <div>
              {/* The back end's summary rounds sizes its own way (and in Chinese): the figures below say it once. */}
              <p className="scan-summary__message">{t("cleanCompleted")}</p>
              <p className="scan-summary__stats">{stats}</p>
              {deleteResult.needs_reboot && <p className="scan-summary__note">{t("rebootPendingDesc")}</p>}
              {queued.length > 0 && (
                <button type="button" className="scan-summary__queued" onClick={() => show("queued")}>
                  {t("queuedView")}
                </button>
              )}
              {failed.length > 0 && (
                <button type="button" className="scan-summary__incomplete" onClick={() => show("failed")}>
                  {t("incompleteSummary", { count: failed.length })}
                </button>
              )}
            </div>
          </div>
        </ProgressArea>
      )}
      <IncompleteFilesDialog
        isOpen={open}
        onClose={() => setOpen(false)}
        failedFiles={listed === "queued" ? queued : failed}
        queued={listed === "queued"}
      />
    </div>
  );
}
