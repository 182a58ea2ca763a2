import { ChevronDown, HardDrive, Moon, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useToast } from "../components/ToastProvider";
import { formatSize } from "../utils/format";
import { useDashboardActions, useDashboardSummary } from "./DashboardProvider";
import { DriveSwitchDialog } from "./DriveSwitchDialog";
import { normalizeDriveLetter, pickDefaultDrive, useLocalDrives } from "./drives";
import {
  clampPercent,
  healthScoreLevel,
  RULER_TICKS,
  splitSize,
  usageTone,
  usedTicks,
} from "./storageOverviewModel";
import "./StorageOverview.css";
import { BusyButton } from "../components/BusyButton";

export interface StorageOverviewProps {
  /** The hidden triple-click on the health summary opens the welcome dialog. */
  onOpenWelcome: () => void;
}

const REFRESH_COOL_DOWN_MS = 2000;
const GESTURE_WINDOW_MS = 500;

export function StorageOverview({ onOpenWelcome }: StorageOverviewProps) {
  const { t } = useTranslation("common");
  const { t: tUi } = useTranslation("ui");
  const { showToast } = useToast();
  const { diskInfo, healthData, isLoadingHealth } = useDashboardSummary();
  const { refreshHealthScore } = useDashboardActions();
  const { drives, loading: drivesLoading, refresh: refreshDrives } = useLocalDrives();
  const [selectedDrive, setSelectedDrive] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [coolingDown, setCoolingDown] = useState(false);
  const [inFlight, setInFlight] = useState(false);
  const busy = useRef(false);
  const coolDownTimer = useRef<number | undefined>(undefined);
  const clickCount = useRef(0);
  const gestureTimer = useRef<number | undefined>(undefined);

  // The default drive once the list is known; a vanished drive falls back to it and is scored.
  useEffect(() => {
    if (drives.length === 0) return;
    if (!selectedDrive) {
      setSelectedDrive(pickDefaultDrive(drives));
      return;
    }
    if (!drives.some((drive) => normalizeDriveLetter(drive.drive_letter) === selectedDrive)) {
      const fallback = pickDefaultDrive(drives);
      setSelectedDrive(fallback);
      void refreshHealthScore(fallback);
    }
  }, [drives, selectedDrive, refreshHealthScore]);

  useEffect(
    () => () => {
      window.clearTimeout(coolDownTimer.current);
      window.clearTimeout(gestureTimer.current);
    },
    [],
  );

  const chooseDrive = useCallback(
    (letter: string) => {
      setSelectedDrive(letter);
      void refreshHealthScore(letter);
    },
    [refreshHealthScore],
  );

  const refresh = async () => {
    if (drivesLoading || busy.current || coolingDown) return;
    busy.current = true;
    setInFlight(true);
    setCoolingDown(true);
    const ok = await refreshDrives();
    showToast(ok ? { type: "success", title: t("refreshDiskInfoDone") } : { type: "error", title: t("refreshDiskInfoFailed") });
    busy.current = false;
    setInFlight(false);
    coolDownTimer.current = window.setTimeout(() => setCoolingDown(false), REFRESH_COOL_DOWN_MS);
  };

  const onSummaryClick = () => {
    clickCount.current += 1;
    window.clearTimeout(gestureTimer.current);
    if (clickCount.current >= 3) {
      clickCount.current = 0;
      onOpenWelcome();
      return;
    }
    gestureTimer.current = window.setTimeout(() => {
      clickCount.current = 0;
    }, GESTURE_WINDOW_MS);
  };

  const shown = drives.find((drive) => normalizeDriveLetter(drive.drive_letter) === selectedDrive) ?? diskInfo ?? null;
  const percent = shown ? clampPercent(shown.usage_percent) : 0;
  const tone = usageTone(percent);
  const ticks = usedTicks(percent);
  const free = shown ? splitSize(formatSize(shown.free_space)) : null;
  const shownLetter = shown ? normalizeDriveLetter(shown.drive_letter) : "";
  const healthShown = healthData !== null && !isLoadingHealth;
  const level = healthScoreLevel(healthShown ? healthData.score : null);
  const scoreTone = healthShown ? level.tone : "normal";
  const percentText = shown ? `${percent.toFixed(1)}%` : "—";
  const detailDrive = shownLetter || "C:";

  return (
    <section className="storage-overview" aria-label={tUi("storageOverview")}>
      <div className="storage-overview__capacity" data-usage-tone={tone}>
        <div className="storage-overview__top">
          <span className="storage-overview__eyebrow">{tUi("storageOverview")}</span>
          <div className="storage-overview__tools">
            <button
              type="button"
              className="storage-drive-button"
              title={t("switchDrive")}
              aria-label={`${shownLetter || "—"} ${t("switchDrive")}`}
              onClick={() => setDialogOpen(true)}
            >
              <HardDrive size={14} aria-hidden />
              <span>{shownLetter || "—"}</span>
              <ChevronDown size={14} aria-hidden />
            </button>
            <BusyButton
              className="storage-icon-button"
              title={t("refreshDiskInfo")}
              aria-label={t("refreshDiskInfo")}
              busy={inFlight}
              disabled={drivesLoading || coolingDown}
              onClick={() => void refresh()}
            >
              <RefreshCw size={14} aria-hidden className={inFlight ? "storage-icon-button__spin" : undefined} />
            </BusyButton>
          </div>
        </div>
        <div className="storage-overview__amount">
          <span className="visually-hidden">
            {shown ? t("freeOfTotal", { free: formatSize(shown.free_space), total: formatSize(shown.total_space) }) : t("loading")}
          </span>
          <span className="storage-overview__number" aria-hidden>
            {free ? free.amount : "—"}
          </span>
          <span className="storage-overview__unit" aria-hidden>
            {free?.unit}
          </span>
          <span className="storage-overview__available" aria-hidden>
            {t("availableSpace")}
          </span>
        </div>
        <div
          className="storage-ruler"
          role="meter"
          aria-label={t("usedSpace")}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={shown ? percent : undefined}
          aria-valuetext={shown ? percentText : t("loading")}
        >
          {Array.from({ length: RULER_TICKS }, (_, index) => (
            <span
              key={index}
              className={`storage-ruler__tick${index % 6 === 0 ? " storage-ruler__tick--major" : ""}${index < ticks ? " storage-ruler__tick--used" : ""}`}
            />
          ))}
        </div>
        <div className="storage-overview__legend">
          <span className="storage-overview__legend-item">
            <span className="storage-overview__swatch" aria-hidden />
            {t("usedSpace")} <strong>{shown ? formatSize(shown.used_space) : "—"}</strong>
          </span>
          <span className="storage-overview__legend-item">
            {t("totalCapacity")} <strong>{shown ? formatSize(shown.total_space) : "—"}</strong>
          </span>
          <span className="storage-overview__legend-percent">{percentText}</span>
        </div>
      </div>

      <div className="storage-health" data-score-tone={scoreTone}>
        <button type="button" className="storage-health__summary" onClick={onSummaryClick}>
          <span className="storage-health__heading">
            <span className="storage-health__title">{t("healthScore")}</span>
            <span className="storage-health__level">{healthShown ? t(level.labelKey) : t("loadingShort")}</span>
          </span>
          <span className="storage-health__score">
            <span key={healthShown ? healthData.score : "loading"} className="storage-health__score-value">
              {healthShown ? healthData.score : "—"}
            </span>
            <span className="storage-health__score-max">/ 100</span>
          </span>
        </button>
        <ul className="storage-health__breakdown" aria-label={tUi("healthBreakdown.label")}>
          <li title={t("scoreDetails.diskSpace", { drive: detailDrive })}>
            <HardDrive size={14} aria-hidden />
            <span className="storage-health__name">{tUi("healthBreakdown.disk")}</span>
            <span className="storage-health__value">
              {healthShown ? healthData.disk_score : "—"}
              <small>/40</small>
            </span>
          </li>
          <li title={t("scoreDetails.hibernation")}>
            <Moon size={14} aria-hidden />
            <span className="storage-health__name">{tUi("healthBreakdown.hibernation")}</span>
            <span className="storage-health__value">
              {healthShown ? healthData.hibernation_score : "—"}
              <small>/30</small>
            </span>
          </li>
          <li title={t("scoreDetails.junk")}>
            <Trash2 size={14} aria-hidden />
            <span className="storage-health__name">{tUi("healthBreakdown.junk")}</span>
            <span className="storage-health__value">
              {healthShown ? healthData.junk_score : "—"}
              <small>/30</small>
            </span>
          </li>
        </ul>
      </div>

      <DriveSwitchDialog
        isOpen={dialogOpen}
        onClose={() => setDialogOpen(false)}
        drives={drives}
        selectedDrive={selectedDrive}
        onSelect={chooseDrive}
      />
    </section>
  );
}
