import { useVirtualizer } from "@tanstack/react-virtual";
import { AlertTriangle, CheckCircle2, Download, HardDrive } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { translateBackendText } from "../../i18n/backendText";
import * as commands from "../../commands";
import type { DiskGrowthScanResult, GrowthEntry } from "../../commands/types";
import { AdminNotice } from "../../components/AdminNotice";
import { EmptyState } from "../../components/EmptyState";
import { StopButton } from "../../components/inputs";
import { ModuleCard } from "../../components/ModuleCard";
import { ScanStatePanel } from "../../components/progress";
import { TimingDetailsPopover } from "../../components/TimingDetailsPopover";
import { useToast } from "../../components/ToastProvider";
import { useAdminStatus } from "../../components/useAdminStatus";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import { DriveSelect } from "../../dashboard/DriveSelect";
import {
  driveDisplayName,
  driveOptionTitle,
  normalizeDriveLetter,
  pickDefaultDrive,
  useLocalDrives,
} from "../../dashboard/drives";
import type { ModuleViewProps } from "../moduleViewProps";
import { useSettings } from "../../settings/SettingsProvider";
import { formatSize } from "../../utils/format";
import { openInSearchEngine } from "../../utils/searchEngine";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { useAssistantBridge } from "../../assistant/bridge";
import { growthReadItemDetail, growthReadItems, growthSummary } from "./assistantHooks";
import { DiskGrowthDetailsDialog } from "./DiskGrowthDetailsDialog";
import { DiskGrowthRow } from "./DiskGrowthRow";
import {
  buildRows,
  changeTimeTexts,
  durationText,
  engineName,
  isNotNtfsFailure,
  lastStage,
  explanationValues,
  normalizeSelectedDrive,
  resultMode,
  scanTimeText,
  searchQuery,
  levelStyle,
  secondsOneDecimal,
  signedSize,
  visibleRows,
  VISIBLE_ROWS,
  type GrowthRow,
} from "./model";
import { exportDiskGrowthReport } from "./report";
import { errorText } from "../../utils/errorText";
import { useRovingList, useRowLabel } from "../../components/useRovingList";
import "./DiskGrowthView.css";
import { BusyButton } from "../../components/BusyButton";

export function DiskGrowthView({ isPageActive }: ModuleViewProps) {
  const { t, i18n } = useTranslation("modules");
  const { showToast } = useToast();
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const { t: tb } = useTranslation("backend");
  const { settings } = useSettings();
  const maxEntries = settings.diskGrowthMaxEntries;
  const elevated = useAdminStatus();
  const { moduleState, updateModuleState } = useModuleDashboard("diskGrowth");
  const { drives, error: drivesError, loading: drivesLoading } = useLocalDrives();

  const [drive, setDrive] = useState("C:");
  const [result, setResult] = useState<DiskGrowthScanResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [details, setDetails] = useState<GrowthEntry | null>(null);
  const [exporting, setExporting] = useState(false);
  // Drives whose scan found no NTFS volume although the drive list named one.
  const [notNtfsFound, setNotNtfsFound] = useState<ReadonlySet<string>>(() => new Set());
  const running = useRef(false);
  const stopped = useRef(false);
  const generation = useRef(0);

  useEffect(() => {
    setDrive((current) => normalizeSelectedDrive(current, drives, pickDefaultDrive));
  }, [drives]);

  const driveInfo = drives.find((candidate) => candidate.drive_letter.toUpperCase() === drive.toUpperCase()) ?? null;
  const listedNotNtfs = driveInfo !== null && !driveInfo.is_ntfs;
  const foundNotNtfs = notNtfsFound.has(drive.toUpperCase());
  const notNtfs = listedNotNtfs || foundNotNtfs;
  // What the volume really holds: the list's name unless a scan showed that it is no NTFS.
  const fileSystem = foundNotNtfs ? tc("nonNtfs") : driveInfo?.file_system;
  const scanning = moduleState.status === "scanning";
  const driveName = driveDisplayName(drive, tc);

  const growth = result?.growth ?? null;
  const rows = useMemo(() => buildRows(result), [result]);
  const shown = useMemo(() => visibleRows(rows, showAll), [rows, showAll]);
  const mode = resultMode(result);

  useAssistantBridge("disk-growth", {
    summary: () => growthSummary(result),
    readItems: (_target, offset, limit) => growthReadItems(result, offset, limit),
    readItemDetail: (itemId) => growthReadItemDetail(result, itemId)?.join("\n") ?? null,
  });

  const scan = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    stopped.current = false;
    const mine = ++generation.current;
    updateModuleState({ status: "scanning", error: null, fileCount: 0, totalSize: 0 });
    setError(null);
    setResult(null);
    setShowAll(false);
    setDetails(null);
    try {
      const answer = await commands.scanDiskGrowth(maxEntries, drive);
      if (stopped.current || mine !== generation.current) return;
      setResult(answer);
      updateModuleState({
        status: "done",
        error: null,
        fileCount: answer.growth.entries.length,
        totalSize: Math.abs(answer.growth.total_growth),
      });
    } catch (failure) {
      if (stopped.current || mine !== generation.current) {
        updateModuleState({ status: "idle", progress: 0 });
        return;
      }
      const sentence = errorText(failure);
      if (isNotNtfsFailure(sentence)) {
        // Said once, by the notice in place of the invitation to scan.
        setNotNtfsFound((found) => new Set(found).add(drive.toUpperCase()));
        updateModuleState({ status: "idle", error: null });
        return;
      }
      setError(sentence);
      updateModuleState({ status: "error", error: sentence });
    } finally {
      if (mine === generation.current) running.current = false;
    }
  }, [drive, maxEntries, updateModuleState]);

  const stop = useCallback(() => {
    stopped.current = true;
    generation.current += 1;
    running.current = false;
    updateModuleState({ status: "idle", progress: 0 });
    commands.cancelDiskGrowthScan().catch((failure) => console.error("停止磁盘变化分析失败:", failure));
  }, [updateModuleState]);

  const changeDrive = useCallback(
    (value: string) => {
      setDrive(normalizeDriveLetter(value));
      setResult(null);
      setShowAll(false);
      setDetails(null);
      setError(null);
      updateModuleState({ status: "idle", error: null, fileCount: 0, totalSize: 0, progress: 0 });
    },
    [updateModuleState],
  );

  const openFolder = useCallback((path: string) => {
    commands.openInFolder(path).catch((failure) => console.error("打开目录失败:", failure));
  }, []);
  const search = useCallback(
    (path: string) => {
      openInSearchEngine(searchQuery(t("diskGrowth.searchQueryPrefix"), path, t("diskGrowth.searchQuerySuffix"))).catch(
        (failure) => console.error("打开搜索失败:", failure),
      );
    },
    [t],
  );

  const exportReport = useCallback(async () => {
    if (!result || exporting) return;
    setExporting(true);
    try {
      const outcome = await exportDiskGrowthReport(result, (key, values) => t(key, values ?? {}), i18n.language, {
        exportTree: commands.getDiskGrowthExportTree,
        save: commands.saveDiskGrowthHtml,
      });
      if (outcome.path) showToast({ type: "success", title: t("diskGrowth.exportHtmlSuccess"), description: outcome.path });
    } catch (failure) {
      showToast({ type: "error", title: t("diskGrowth.exportHtmlFailed"), description: errorText(failure) });
    } finally {
      setExporting(false);
    }
  }, [result, exporting, t, i18n.language, showToast]);

  const listRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => listRef.current,
    estimateSize: () => 58,
    overscan: 8,
    // Without a measured box (first paint, tests) still lay out the first twenty rows.
    initialRect: { width: 900, height: 58 * VISIBLE_ROWS },
  });

  const drawn = virtualizer.getVirtualItems();
  const list = useRovingList({
    count: shown.length,
    label: tn("diskGrowth"),
    rendered: drawn.length > 0 ? { start: drawn[0].index, end: drawn[drawn.length - 1].index } : undefined,
    scrollToIndex: (index) => virtualizer.scrollToIndex(index),
  });
  const rowName = useRowLabel();
  const growthRowLabel = (row: GrowthRow) =>
    rowName.label(
      row.path,
      translateBackendText(row.note, tb, explanationValues(row.change?.diff)),
      changeTimeTexts(row.modified)?.short,
      t(levelStyle(row.change?.level).labelKey),
      formatSize(row.size),
      signedSize(row.change?.diff ?? 0),
    );

  const dialog = details && result ? (
    <DiskGrowthDetailsDialog
      key={`${result.drive_letter}|${details.path}`}
      entry={details}
      driveLetter={result.drive_letter}
      onClose={() => setDetails(null)}
      onOpenFolder={openFolder}
    />
  ) : null;
  // A hidden page keeps its state; an open dialog stays open.
  if (!isPageActive && !dialog) return null;

  const stageLabel = (stage: string) => tc(`scanStages.${stage}`, { defaultValue: tc("scanStages.scanning") });
  const timingNote = result
    ? [
        t("diskGrowth.engine", { name: engineName(result.backend) }),
        result.mft_fragments > 0
          ? t("diskGrowth.mftStats", {
              fragments: result.mft_fragments,
              io: secondsOneDecimal(result.mft_io_ms),
              parse: secondsOneDecimal(result.mft_parse_ms),
            })
          : null,
        t("diskGrowth.sizeSource", { mft: result.mft_size_count, fallback: result.metadata_fallback_count }),
      ]
        .filter(Boolean)
        .join(" · ")
    : "";

  const driveBar = (
    <div className="disk-growth__drive-bar">
      <span
        title={
          driveInfo
            ? driveOptionTitle(foundNotNtfs ? { ...driveInfo, file_system: "", is_ntfs: false } : driveInfo, tc)
            : undefined
        }
      >
        {t("diskGrowth.analyzingDrive", { drive: driveName })}
        {driveInfo?.volume_name ? ` · ${driveInfo.volume_name}` : ""}
        {fileSystem ? ` · ${fileSystem}` : ""}
      </span>
      <span className="disk-growth__drive-space">
        {drivesLoading
          ? t("diskGrowth.loadingDrives")
          : drivesError
            ? t("diskGrowth.drivesError")
            : driveInfo
              ? t("diskGrowth.driveSpace", { free: formatSize(driveInfo.free_space), total: formatSize(driveInfo.total_space) })
              : ""}
      </span>
    </div>
  );

  const ntfsHint =
    listedNotNtfs && driveInfo?.file_system
      ? t("diskGrowth.ntfsHintNamed", { drive: driveName, fileSystem: driveInfo.file_system })
      : t("diskGrowth.ntfsHint");

  let body: React.ReactNode;
  if (scanning) {
    body = (
      <ScanStatePanel
        title={t("diskGrowth.scanningTitle", { drive: driveName })}
        description={t("diskGrowth.firstScanHint")}
      />
    );
  } else if (notNtfs) {
    // After a scan that found it, the card's region says it as the scan's failure: a second live
    // region here would say it again at once.
    body = (
      <p className="disk-growth__ntfs-hint" role={foundNotNtfs ? undefined : "status"}>
        {ntfsHint}
      </p>
    );
  } else if (!result) {
    body = (
      <EmptyState
        title={t("diskGrowth.idleTitle", { drive: driveName })}
        description={t("diskGrowth.idleDesc", { drive: driveName })}
      />
    );
  } else {
    const totalGrowth = result.growth.total_growth;
    const warning = result.growth.significant_count > 0 || result.growth.fast_count > 0;
    const stage = lastStage(result);
    const phases = result.phase_durations ?? [];
    body = (
      <div className="disk-growth__result">
        <div className="disk-growth__tiles">
          <div className="disk-growth__tile">
            <span className="disk-growth__tile-label">
              {driveDisplayName(result.drive_letter, tc)} {t("diskGrowth.indexed")}
            </span>
            <span className="disk-growth__tile-value">{formatSize(result.total_size)}</span>
          </div>
          <div className="disk-growth__tile">
            <span className="disk-growth__tile-label">{t("diskGrowth.netChange")}</span>
            <span
              className={`disk-growth__tile-value ${totalGrowth > 0 ? "disk-growth__text--up" : totalGrowth < 0 ? "disk-growth__text--down" : ""}`}
            >
              {totalGrowth === 0 ? t("diskGrowth.noChange") : signedSize(totalGrowth)}
            </span>
          </div>
          <div className="disk-growth__tile">
            <span className="disk-growth__tile-label">{t("diskGrowth.previousScan")}</span>
            <span className="disk-growth__tile-value disk-growth__tile-value--small">
              {result.previous_scan_time ? scanTimeText(result.previous_scan_time) : t("diskGrowth.noHistory")}
            </span>
          </div>
          <div className="disk-growth__tile">
            <span className="disk-growth__tile-label">{t("diskGrowth.fileCount")}</span>
            <span className="disk-growth__tile-value">{result.total_files_scanned.toLocaleString()}</span>
          </div>
        </div>
        {mode === "change" && (
          <div className="disk-growth__totals">
            <span className="disk-growth__text--up">
              {t("diskGrowth.increased", { size: formatSize(result.analyze.increased_size) })}
            </span>
            <span className="disk-growth__text--down">
              {t("diskGrowth.decreased", { size: formatSize(result.analyze.decreased_size) })}
            </span>
            <span>{t("diskGrowth.sorted")}</span>
          </div>
        )}
        {growth && (
          <div className={`disk-growth__banner disk-growth__banner--${warning ? "warning" : "ok"}`} role="status">
            {warning ? <AlertTriangle size={16} aria-hidden /> : <CheckCircle2 size={16} aria-hidden />}
            <span>{translateBackendText(growth.summary, tb, explanationValues(growth.total_growth))}</span>
          </div>
        )}
        {growth?.truncated && (
          <p className="disk-growth__truncated">{t("diskGrowth.truncatedHint", { count: growth.entries.length })}</p>
        )}
        <div className="disk-growth__result-line">
          <span>{t("diskGrowth.resultCount", { count: rows.length })}</span>
          <BusyButton className="disk-growth__export" busy={exporting} onClick={() => void exportReport()}>
            <Download size={14} aria-hidden />
            {t("diskGrowth.exportHtml")}
          </BusyButton>
          <span className="disk-growth__mode">
            {elevated ? t("diskGrowth.adminMode") : t("diskGrowth.nonAdminMode")}
          </span>
        </div>
        <div className="disk-growth__strip">
          <span className="disk-growth__badge">{stage ? stageLabel(stage) : t("diskGrowth.completed")}</span>
          <span>
            {mode === "change"
              ? t("diskGrowthExtra.changeSummary", { count: maxEntries })
              : t("diskGrowthExtra.baselineSummary")}
          </span>
          <span>{t("diskGrowth.processed", { count: result.total_files_scanned })}</span>
          <span>{t("diskGrowth.elapsed", { time: durationText(result.scan_duration_ms) })}</span>
          <TimingDetailsPopover
            groups={[
              {
                rows: phases.map((phase) => ({ label: stageLabel(phase.stage), value: durationText(phase.duration_ms) })),
                note: timingNote,
              },
            ]}
          />
        </div>
        {rows.length === 0 ? (
          <EmptyState
            tone="success"
            compact
            title={t("diskGrowth.firstSnapshot")}
            description={t("diskGrowth.firstSnapshotDesc")}
          />
        ) : (
          <>
            <div className="disk-growth__header-row">
              <span />
              <span>{t("diskGrowth.path")}</span>
              <span>{t("diskGrowth.changeTime")}</span>
              <span>{t("diskGrowth.changeLevel")}</span>
              <span>{t("diskGrowth.currentSizeHeader")}</span>
              <span>{t("diskGrowth.differenceHeader")}</span>
              <span />
            </div>
            <div className="disk-growth__list" ref={listRef}>
              <div style={{ height: virtualizer.getTotalSize(), position: "relative" }} {...list.listProps}>
                {drawn.map((item) => (
                  <div
                    key={shown[item.index].key}
                    {...list.rowProps(item.index, { label: growthRowLabel(shown[item.index]) })}
                    className="disk-growth__virtual-row"
                    style={{ transform: `translateY(${item.start}px)` }}
                    data-index={item.index}
                    ref={virtualizer.measureElement}
                  >
                    <DiskGrowthRow
                      row={shown[item.index]}
                      onOpenFolder={openFolder}
                      onSearch={search}
                      detailsEnabled
                      askAi={<AskAiButton question={buildAskQuestion(shown[item.index].path, "folder")} target={shown[item.index].path} />}
                      onOpenDetails={(row) => row.change && setDetails(row.change)}
                    />
                  </div>
                ))}
              </div>
            </div>
            {!showAll && rows.length > VISIBLE_ROWS && (
              <button type="button" className="disk-growth__show-all" onClick={() => setShowAll(true)}>
                {t("diskGrowth.showAll", { count: rows.length })}
              </button>
            )}
          </>
        )}
      </div>
    );
  }

  return (
    <ModuleCard
      title={
        <>
          {tn("diskGrowth")} <span className="disk-growth__title-drive">({driveName})</span>
        </>
      }
      description={tn("diskGrowthDesc")}
      icon={<HardDrive size={20} />}
      hideDoneBadge
      status={moduleState.status}
      fileCount={moduleState.fileCount}
      totalSize={moduleState.totalSize}
      countLabel={t("diskGrowth.countLabel", { count: moduleState.fileCount })}
      onScan={() => void scan()}
      scanButtonText={t("diskGrowth.scan")}
      scanDisabled={elevated === false || notNtfs}
      error={error}
      failure={foundNotNtfs ? ntfsHint : null}
      titleExtra={<DriveSelect value={drive} drives={drives} onChange={changeDrive} disabled={scanning} />}
      headerExtra={scanning ? <StopButton onClick={stop} label={t("diskGrowth.stop")} /> : undefined}
    >
      <div className="disk-growth">
        {driveBar}
        {elevated === false && <AdminNotice description={t("diskGrowth.adminHint")} />}
        {body}
      </div>
      {dialog}
    </ModuleCard>
  );
}
