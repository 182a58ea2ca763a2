import { Flame } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import { AdminNotice } from "../../components/AdminNotice";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { StopButton, SwitchInput } from "../../components/inputs";
import { ModuleCard } from "../../components/ModuleCard";
import { ScanStatePanel } from "../../components/progress";
import { TimingDetailsPopover } from "../../components/TimingDetailsPopover";
import { useToast } from "../../components/ToastProvider";
import { useHostEvent } from "../../components/useHostEvent";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import { DriveSelect } from "../../dashboard/DriveSelect";
import { driveDisplayName, normalizeDriveLetter, pickDefaultDrive, useLocalDrives } from "../../dashboard/drives";
import type { ModuleViewProps } from "../moduleViewProps";
import { useSettings } from "../../settings/SettingsProvider";
import { formatDuration, formatSize } from "../../utils/format";
import { openInSearchEngine } from "../../utils/searchEngine";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { useAssistantBridge } from "../../assistant/bridge";
import { hotspotAssistantHooks } from "./assistantHooks";
import { HotspotDrillDownDialog } from "./HotspotDrillDownDialog";
import { HotspotRowList } from "./HotspotEntryRow";
import {
  fullScanBlocked,
  isCleanable,
  pushStage,
  stageLabelKey,
  timingRows,
  TOP_LEVEL_ROWS,
  type HotspotNode,
  type HotspotProgress,
  type HotspotResult,
} from "./model";
import { useFolderCleanup } from "./useFolderCleanup";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { errorText } from "../../utils/errorText";
import "./HotspotView.css";

const RESCAN_AFTER_DIALOG_MS = 100;

export function HotspotView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const { showToast } = useToast();
  const { settings } = useSettings();
  const { moduleState, updateModuleState } = useModuleDashboard("hotspot");
  const { drives: listed } = useLocalDrives();
  // Whatever the command answered, the view works on a list.
  const drives = useMemo(() => (Array.isArray(listed) ? listed : []), [listed]);

  const [drive, setDrive] = useState("C:");
  const [fullScan, setFullScan] = useState(false);
  const [result, setResult] = useState<HotspotResult | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [stages, setStages] = useState<HotspotProgress[]>([]);
  const [drillPath, setDrillPath] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const running = useRef(false);
  const stopped = useRef(false);
  const generation = useRef(0);
  const { outcome: actOutcome, begin: actBegin, done: actDone } = useAfterDeletion();
  const scanning = moduleState.status === "scanning";
  const hotspotDepth = settings.hotspotDepth;

  // A drive list that lacks the chosen drive replaces it by the default.
  useEffect(() => {
    if (drives.length === 0) return;
    setDrive((current) => {
      const normal = normalizeDriveLetter(current);
      return drives.some((item) => normalizeDriveLetter(item.drive_letter) === normal) ? normal : pickDefaultDrive(drives);
    });
  }, [drives]);

  useHostEvent<HotspotProgress>(
    "hotspot-scan:progress",
    (payload) => setStages((list) => pushStage(list, payload)),
    "订阅扫描进度失败:",
  );
  useHostEvent<null>("hotspot-scan:cancelled", () => undefined, "订阅扫描取消失败:");

  const startScan = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    stopped.current = false;
    const mine = ++generation.current;
    updateModuleState({ status: "scanning", error: null });
    setResult(null);
    setShowAll(false);
    setDrillPath(null);
    setStages([]);
    setExpanded(new Set());
    try {
      const answer = (await commands.scanHotspot({
        topN: fullScan ? 80 : 50,
        fullScan,
        maxDepth: settings.hotspotDepth,
        sizeThresholdMb: settings.hotspotSizeThreshold,
        ignoreSystemDirs: settings.hotspotIgnoreSystemDirs,
        driveLetter: drive,
      })) as unknown as HotspotResult;
      if (stopped.current || generation.current !== mine) return;
      setResult(answer);
      updateModuleState({ status: "done", fileCount: answer.entries.length, totalSize: answer.scanned_total_size });
    } catch (error) {
      if (stopped.current || generation.current !== mine) updateModuleState({ status: "idle", progress: 0 });
      else updateModuleState({ status: "error", error: errorText(error) });
    } finally {
      if (generation.current === mine) running.current = false;
    }
  }, [drive, fullScan, settings.hotspotDepth, settings.hotspotIgnoreSystemDirs, settings.hotspotSizeThreshold, updateModuleState]);

  // Scans started from callbacks use the latest settings.
  const startScanRef = useRef(startScan);
  startScanRef.current = startScan;

  const stopScan = useCallback(() => {
    stopped.current = true;
    generation.current += 1;
    running.current = false;
    updateModuleState({ status: "idle", progress: 0 });
    commands.cancelHotspotScan().catch((error: unknown) => console.error("停止扫描失败:", error));
    // The card's region says the stop; the toast only shows it.
    showToast({ type: "info", title: t("hotspot.scanStopped"), description: t("hotspot.scanStoppedDesc"), quiet: true });
  }, [showToast, t, updateModuleState]);

  const resetView = useCallback(() => {
    setResult(null);
    setShowAll(false);
    setDrillPath(null);
    setStages([]);
    setExpanded(new Set());
    updateModuleState({ status: "idle", error: null, fileCount: 0, totalSize: 0, progress: 0 });
  }, [updateModuleState]);

  const changeDrive = useCallback(
    (value: string) => {
      if (running.current) return;
      setDrive(normalizeDriveLetter(value));
      resetView();
    },
    [resetView],
  );

  const cleanup = useFolderCleanup({
    keys: {
      done: "hotspot.cleanupDone",
      blocked: "hotspot.cleanupBlocked",
      empty: "hotspot.empty",
      failed: "hotspot.cleanupFailed",
    },
    // The toast says the result, the card the end of the scan that reads the folders again.
    onCleared: () => {
      actBegin();
      void startScanRef.current().finally(() => actDone());
    },
  });

  const toggle = useCallback(
    (path: string) =>
      setExpanded((current) => {
        const next = new Set(current);
        if (next.has(path)) next.delete(path);
        else next.add(path);
        return next;
      }),
    [],
  );

  const onDrillClosed = useCallback((changed: boolean) => {
    setDrillPath(null);
    if (!changed) return;
    actBegin();
    window.setTimeout(() => void startScanRef.current().finally(() => actDone()), RESCAN_AFTER_DIALOG_MS);
  }, [actBegin, actDone]);

  useAssistantBridge("hotspot", hotspotAssistantHooks(result));

  const timing = useMemo(() => {
    const { rows, note } = timingRows(stages);
    return [
      {
        rows: rows.map((row) => ({ label: tc(stageLabelKey(row.stage), { drive: "" }), value: row.seconds })),
        note,
      },
    ];
  }, [stages, tc]);

  if (!isPageActive && cleanup.target === null && drillPath === null) return null;

  const isFull = result?.is_full_scan ?? false;
  const entries = result?.entries ?? [];
  const shown = showAll ? entries : entries.slice(0, TOP_LEVEL_ROWS);
  const driveName = driveDisplayName(drive, tc);

  const headerExtra = (
    <div className="hotspot__header-extra">
      <label className="switch-chip" title={fullScan ? t("hotspot.fullScanOn") : t("hotspot.appDataOnly")}>
        <span>{t("hotspot.deepScan")}</span>
        <SwitchInput
          checked={fullScan}
          disabled={scanning}
          aria-label={t("hotspot.deepScan")}
          onChange={(checked) => {
            if (running.current) return;
            setFullScan(checked);
          }}
        />
      </label>
      {scanning && fullScan && <StopButton onClick={stopScan} />}
    </div>
  );

  return (
    <>
      <ModuleCard
        title={tn("hotspot")}
        description={
          <>
            {tn("hotspotDesc")} <span className="module-card__nowrap">({driveName})</span>
          </>
        }
        icon={<Flame size={22} aria-hidden />}
        hideDoneBadge
        afterDeletion={actOutcome}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        totalSize={moduleState.totalSize}
        countLabel={t("hotspot.folders", { count: moduleState.fileCount })}
        onScan={() => void startScan()}
        scanButtonText={scanning ? tc("scanningShort") : result ? tc("rescan") : tc("startScan")}
        scanDisabled={fullScanBlocked(fullScan, drive, drives)}
        titleExtra={
          fullScan ? <DriveSelect value={drive} drives={drives} onChange={changeDrive} disabled={scanning} /> : undefined
        }
        headerExtra={headerExtra}
        error={moduleState.error}
      >
        <AdminNotice variant="performance" />
        {scanning && (
          <ScanStatePanel
            title={fullScan ? t("hotspot.deepScanning", { drive: driveName }) : t("hotspot.scanningAppData")}
            description={fullScan ? t("hotspot.deepScanWait") : t("hotspot.quickScanWait")}
            footer={fullScan && !settings.hotspotIgnoreSystemDirs ? `⚠ ${t("hotspot.systemFilterOff")}` : undefined}
          />
        )}
        {!scanning && !result && moduleState.status === "idle" && (
          <EmptyState title={t("hotspot.idle")} description={t("hotspot.idleDesc")} />
        )}
        {!scanning && result && (
          <div className="hotspot">
            {isFull && <p className="hotspot__notice">{t("hotspot.deepScanReadOnly")}</p>}
            {isFull && result.backend === "walkdir" && <p className="hotspot__notice">{t("hotspot.walkdirHint")}</p>}
            <div className="hotspot__stats">
              <span>{t("hotspot.folderCount", { count: result.total_folders_scanned })}</span>
              <span title={t("hotspot.coverageTitle")}>
                {t("hotspot.coverage")} {formatSize(result.scanned_total_size)}
              </span>
              <span>{t("hotspot.durationValue", { time: formatDuration(result.scan_duration_ms) })}</span>
              <TimingDetailsPopover groups={timing} />
            </div>
            {entries.length === 0 ? (
              <EmptyState tone="success" title={t("hotspot.noResult")} description={t("hotspot.noResultDesc")} />
            ) : (
              <div className="hotspot__list">
                <HotspotRowList
                  className="hotspot__rows"
                  label={tn("hotspot")}
                  nodes={shown}
                  treeDepth={0}
                  referenceSize={entries[0].total_size}
                  hotspotDepth={hotspotDepth}
                  isFullScan={isFull}
                  canClean={(item: HotspotNode) => isCleanable(item, isFull)}
                  expanded={expanded}
                  onToggle={toggle}
                  onDrillDown={(item) => setDrillPath(item.path)}
                  onCleanup={cleanup.ask}
                  renderAskAi={(item) => <AskAiButton question={buildAskQuestion(item.path, "folder")} target={item.path} />}
                  onSearch={(item) =>
                    openInSearchEngine(`${t("hotspotExtra.searchPrefix")} ${item.path} ${t("hotspotExtra.searchSuffix")}`).catch(
                      (error: unknown) => console.error("打开搜索失败:", error),
                    )
                  }
                  onOpen={(item) =>
                    commands.openInFolder(item.path).catch((error: unknown) => console.error("打开文件夹失败:", error))
                  }
                />
                {entries.length > TOP_LEVEL_ROWS && (
                  <button type="button" className="hotspot__show-all" onClick={() => setShowAll((value) => !value)}>
                    {showAll ? t("hotspot.collapse") : t("hotspot.showAll", { count: entries.length })}
                  </button>
                )}
              </div>
            )}
          </div>
        )}
      </ModuleCard>
      <ConfirmDialog
        isOpen={cleanup.target !== null}
        title={t("hotspot.confirmCleanup")}
        description={t("hotspot.cleanupConfirm", { name: cleanup.target?.name ?? "" })}
        warning={t("hotspot.occupiedWarning")}
        confirmText={cleanup.busy ? tc("deleting") : t("hotspot.confirmCleanup")}
        cancelText={tc("cancel")}
        isConfirming={cleanup.busy}
        onConfirm={() => void cleanup.confirm()}
        onCancel={cleanup.cancel}
      />
      {drillPath !== null && (
        <HotspotDrillDownDialog initialPath={drillPath} hotspotDepth={hotspotDepth} onClosed={onDrillClosed} />
      )}
    </>
  );
}
