import { ChevronRight, FolderOpen, Minus, Search, Sparkles, TrendingDown, TrendingUp } from "lucide-react";
import { useTranslation } from "react-i18next";
import { translateBackendText } from "../../i18n/backendText";
import { formatSize } from "../../utils/format";
import { changeTimeTexts, explanationValues, levelStyle, shortenPath, signedSize, type GrowthRow, type LevelStyle } from "./model";
import { useNamedAction } from "../../components/useNamedAction";

export function LevelIcon({ style, size = 14 }: { style: LevelStyle; size?: number }) {
  switch (style.icon) {
    case "trending-up":
      return <TrendingUp size={size} aria-hidden />;
    case "trending-down":
      return <TrendingDown size={size} aria-hidden />;
    case "sparkles":
      return <Sparkles size={size} aria-hidden />;
    default:
      return <Minus size={size} aria-hidden />;
  }
}

export interface DiskGrowthRowProps {
  row: GrowthRow;
  onOpenFolder: (path: string) => void;
  onSearch: (path: string) => void;
  /** Opens the details of the row's change; rows without a change have no button. */
  onOpenDetails?: (row: GrowthRow) => void;
  /** Until the details dialog exists the change is plain text. */
  detailsEnabled: boolean;
  askAi?: React.ReactNode;
}

export function DiskGrowthRow({ row, onOpenFolder, onSearch, onOpenDetails, detailsEnabled, askAi }: DiskGrowthRowProps) {
  const { t } = useTranslation("modules");
  const named = useNamedAction();
  const { t: tb } = useTranslation("backend");
  const change = row.change;
  const note = translateBackendText(row.note, tb, explanationValues(change?.diff));
  const style = levelStyle(change?.level);
  const diff = change?.diff ?? 0;
  const time = changeTimeTexts(row.modified);
  const barTone = diff > 0 ? "up" : diff < 0 ? "down" : "none";
  const title = [
    row.path,
    note,
    time ? t("diskGrowth.modifiedTimeTitle", { time: time.full }) : null,
  ]
    .filter(Boolean)
    .join("\n");
  const changeText = signedSize(diff);
  return (
    <div className="disk-growth__row" data-testid="disk-growth-row">
      <span className={`disk-growth__bar disk-growth__bar--${barTone}`} aria-hidden />
      <div className="disk-growth__row-path" role="gridcell">
        <button type="button" className="disk-growth__path" title={title} onClick={() => onOpenFolder(row.path)}>
          {shortenPath(row.path)}
        </button>
        <span className="disk-growth__note">{note}</span>
      </div>
      <span
        className="disk-growth__time"
        title={time ? t("diskGrowth.modifiedTimeTitle", { time: time.full }) : t("diskGrowth.modifiedTimeMissing")}
      >
        {time ? time.short : "-"}
      </span>
      <span className={`disk-growth__level disk-growth__level--${style.tone}`}>
        <LevelIcon style={style} />
        {t(style.labelKey)}
      </span>
      <span className="disk-growth__size" role="gridcell">{formatSize(row.size)}</span>
      {change && detailsEnabled && onOpenDetails ? (
        <button
          type="button"
          className={`disk-growth__diff disk-growth__diff--button disk-growth__level--${style.tone}`}
          title={t("diskGrowth.viewDetails")}
          aria-label={named(`${changeText} ${t("diskGrowth.viewDetails")}`, row.path)}
          onClick={() => onOpenDetails(row)}
        >
          {changeText}
          <ChevronRight size={12} className="disk-growth__nudge" aria-hidden />
        </button>
      ) : (
        <span className={`disk-growth__diff disk-growth__level--${style.tone}`} role="gridcell">
          {changeText}
        </span>
      )}
      <span className="disk-growth__actions" role="gridcell">
        <button
          type="button"
          className="disk-growth__icon-button"
          title={t("diskGrowth.searchPath")}
          aria-label={named(t("diskGrowth.searchPath"), row.path)}
          onClick={() => onSearch(row.path)}
        >
          <Search size={14} aria-hidden />
        </button>
        {askAi}
        <button
          type="button"
          className="disk-growth__icon-button"
          title={t("diskGrowth.openFolder")}
          aria-label={named(t("diskGrowth.openFolder"), row.path)}
          onClick={() => onOpenFolder(row.path)}
        >
          <FolderOpen size={14} aria-hidden />
        </button>
      </span>
    </div>
  );
}
