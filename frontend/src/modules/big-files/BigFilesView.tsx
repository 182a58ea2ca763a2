import { Copy, File, FileSearch, FolderOpen, HardDrive, Lock } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import type { BigFileEntry, LargeFileScanProgress } from "../../commands/types";
import { AdminNotice } from "../../components/AdminNotice";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { CheckboxInput, StopButton } from "../../components/inputs";
import { ModuleCard } from "../../components/ModuleCard";
import { runModuleScan } from "../../components/moduleScan";
import { SelectionToolbar } from "../../components/ModuleToolbar";
import { ScanStatePanel } from "../../components/progress";
import { TimingDetailsPopover } from "../../components/TimingDetailsPopover";
import { useToast } from "../../components/ToastProvider";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { useHostEvent } from "../../components/useHostEvent";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import { DriveSelect } from "../../dashboard/DriveSelect";
import { driveDisplayName, normalizeDriveLetter, pickDefaultDrive, useLocalDrives } from "../../dashboard/drives";
import type { ModuleViewProps } from "../moduleViewProps";
import { useSettings } from "../../settings/SettingsProvider";
import { recordCleanupAction } from "../../utils/cleanupLog";
import { formatSize, formatTimestamp } from "../../utils/format";
import { riskBackgroundClass, riskLabelKey, riskTextClass } from "../../utils/risk";
import { openInSearchEngine } from "../../utils/searchEngine";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { useAssistantBridge } from "../../assistant/bridge";
import { bigFilesReadItemDetail, bigFilesReadItems, bigFilesSummary } from "./assistantHooks";
import {
  afterDeletion,
  allSelected,
  cleanupLogEntries,
  deletionToast,
  fileName,
  finishedProgressLine,
  isSelectableLargeFile,
  largeFileSourceKey,
  progressAfterDeletion,
  selectedSize,
  stageLabelKey,
  startsWithDrive,
  toggleAll,
  toggleFile,
} from "./model";
import { errorText } from "../../utils/errorText";
import { failedFilesItems } from "../../utils/deleteResult";
import { useAdminStatus } from "../../components/useAdminStatus";
import "./BigFilesView.css";
import { useNamedAction } from "../../components/useNamedAction";
import { useRovingList, useRowLabel } from "../../components/useRovingList";

interface ProgressLine {
  currentPath: string;
  backend: string;
  stage: string;
  detail: string;
  scannedCount: number;
  elapsedMs: number;
}

const emptyProgress: ProgressLine = { currentPath: "", backend: "", stage: "", detail: "", scannedCount: 0, elapsedMs: 0 };

export function BigFilesView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("common");
  const { t: tNav } = useTranslation("nav");
  const elevated = useAdminStatus();
  const named = useNamedAction();
  const rowName = useRowLabel();
  const { showToast } = useToast();
  const { settings } = useSettings();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("bigFiles");
  const { drives } = useLocalDrives();

  const [files, setFiles] = useState<BigFileEntry[]>([]);
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [drive, setDrive] = useState("C:");
  const [progress, setProgress] = useState<ProgressLine>(emptyProgress);
  const [seconds, setSeconds] = useState(0);
  const [deleting, setDeleting] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [stopRequested, setStopRequested] = useState(false);
  const { outcome: deletionOutcome, done: deletionDone } = useAfterDeletion();
  const busy = useRef(false);
  const startedAt = useRef(0);

  const scanning = moduleState.status === "scanning";

  useHostEvent<LargeFileScanProgress>(
    "large-file-scan:progress",
    (payload) =>
      setProgress((previous) => ({
        currentPath: payload.current_path ?? "",
        scannedCount: payload.scanned_count ?? 0,
        stage: payload.stage ?? "",
        elapsedMs: payload.elapsed_ms ?? 0,
        detail: payload.detail ?? "",
        backend: payload.backend ? payload.backend : previous.backend,
      })),
    "监听大文件扫描进度失败:",
  );

  // The drive is kept when the list holds it, else the default one.
  useEffect(() => {
    if (drives.length === 0) return;
    setDrive((current) =>
      drives.some((entry) => normalizeDriveLetter(entry.drive_letter) === normalizeDriveLetter(current))
        ? normalizeDriveLetter(current)
        : pickDefaultDrive(drives),
    );
  }, [drives]);

  useEffect(() => {
    if (!scanning) {
      setSeconds(0);
      return;
    }
    const timer = window.setInterval(() => setSeconds(Math.floor((Date.now() - startedAt.current) / 1000)), 200);
    return () => window.clearInterval(timer);
  }, [scanning]);

  const handleScan = async () => {
    if (busy.current) return;
    busy.current = true;
    setStopRequested(false);
    await runModuleScan(updateModuleState, {
      run: () => commands.scanLargeFiles(settings.bigFilesScanLimit, drive),
      onStart: () => {
        setFiles([]);
        setSelection(new Set());
        setProgress(emptyProgress);
        startedAt.current = Date.now();
      },
      onAnswer: (list) => {
        setProgress((line) => finishedProgressLine(line, list.length));
        setFiles(list);
      },
      done: (list) => ({ fileCount: list.length, totalSize: list.reduce((sum, file) => sum + file.size, 0) }),
      failureLog: "扫描大文件失败:",
    });
    busy.current = false;
  };

  const handleStop = async () => {
    setStopRequested(true);
    try {
      await commands.cancelLargeFileScan();
      // The card's region says the stop with what was found; the toast only shows it.
      showToast({ type: "info", title: t("bigFiles.scanStopped"), description: t("bigFiles.scanStoppedDesc"), quiet: true });
    } catch (error) {
      setStopRequested(false);
      console.error("停止扫描失败:", error);
    }
  };

  const handleDriveChange = (next: string) => {
    if (busy.current) return;
    setDrive(normalizeDriveLetter(next));
    setFiles([]);
    setSelection(new Set());
    setProgress(emptyProgress);
    updateModuleState({ status: "idle", error: null, fileCount: 0, totalSize: 0, progress: 0 });
  };

  const handleDelete = async () => {
    setConfirmOpen(false);
    if (selection.size === 0) return;
    const paths = [...selection];
    setDeleting(true);
    try {
      const result = await commands.deleteFiles(paths);
      recordCleanupAction(cleanupLogEntries(paths, files, result)).catch((error: unknown) =>
        console.error("记录清理日志失败:", error),
      );
      const toast = deletionToast(result, formatSize);
      // A failure names its files and why, as the other deleting views do.
      const failures = failedFilesItems(result.failed_files, t, elevated);
      showToast({
        type: toast.type,
        title: t(toast.titleKey, toast.values),
        description: t(toast.descriptionKey, toast.values),
        items: failures,
        duration: failures.length > 0 ? 7000 : undefined,
      });
      if (result.success_count > 0) {
        const next = afterDeletion(files, selection, result);
        setFiles(next.files);
        setSelection(next.selection);
        setProgress((line) => progressAfterDeletion(line, files.length - next.files.length));
        updateModuleState({
          fileCount: next.files.length,
          totalSize: next.files.reduce((sum, file) => sum + file.size, 0),
        });
        triggerHealthRefresh();
      }
    } catch (error) {
      console.error("删除大文件失败:", error);
      showToast({ type: "error", title: t("bigFiles.deleteFailed"), description: errorText(error) });
    } finally {
      setDeleting(false);
      // The toast says the result.
      deletionDone();
    }
  };

  const search = async (path: string) => {
    try {
      await openInSearchEngine(t("bigFiles.searchQuery", { path, interpolation: { escapeValue: false } }));
    } catch (error) {
      console.error("搜索文件用途失败:", error);
      showToast({ type: "error", title: t("openSearchFailed"), description: errorText(error) });
    }
  };

  const copyPath = async (path: string) => {
    try {
      await navigator.clipboard.writeText(path);
      showToast({ type: "success", title: t("copyFilePathSuccess") });
    } catch (error) {
      showToast({ type: "error", title: t("copyFilePathFailed"), description: errorText(error) });
    }
  };

  const showInFolder = (path: string) => {
    commands.openInFolder(path).catch((error: unknown) =>
      showToast({ type: "error", title: t("openInFolder"), description: errorText(error) }),
    );
  };

  useAssistantBridge("big-files", {
    summary: () => bigFilesSummary(files, selection.size),
    readItems: (_query, offset, limit) => bigFilesReadItems(files, offset, limit),
    readItemDetail: (text) => bigFilesReadItemDetail(files, text),
  });

  const toggle = useCallback((file: BigFileEntry) => setSelection((current) => toggleFile(current, file)), []);
  const driveName = driveDisplayName(drive, t);
  const size = useMemo(() => selectedSize(files, selection), [files, selection]);
  const rows = useRovingList({ count: files.length, label: tNav("bigFiles") });

  if (!isPageActive && !deleting && !confirmOpen) return null;

  const showProgressLine = scanning || progress.backend !== "";
  const stageLabel = t(stageLabelKey(progress.stage));
  const shownSeconds = scanning ? seconds : Math.round(progress.elapsedMs / 1000);
  const isMft = progress.backend === "mft";

  return (
    <>
      <ModuleCard
        title={tNav("bigFiles")}
        description={
          <>
            {tNav("bigFilesDesc")} <span className="module-card__nowrap">({driveName})</span>
          </>
        }
        icon={<HardDrive size={22} aria-hidden />}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        totalSize={moduleState.totalSize}
        stopped={stopRequested}
        onScan={() => void handleScan()}
        scanDisabled={scanning}
        titleExtra={
          <span className="big-files__drive" onClick={(event) => event.stopPropagation()}>
            <DriveSelect value={drive} drives={drives} onChange={handleDriveChange} disabled={scanning} />
          </span>
        }
        headerExtra={scanning ? <StopButton onClick={() => void handleStop()} /> : undefined}
        error={moduleState.error}
        afterDeletion={deletionOutcome}
      >
        {isPageActive && files.length > 0 && !scanning && (
          <SelectionToolbar
            busy={deleting}
            busyPhase={t("bigFiles.deleting")}
            busyProgress={t("bigFiles.deletingDesc", { count: selection.size })}
            toggleAllLabel={allSelected(files, selection) ? t("deselectAll") : t("selectAll")}
            onToggleAll={() => setSelection(toggleAll(files, selection))}
            deleteLabel={t("cleanSelected", { count: selection.size })}
            deleteDisabled={selection.size === 0}
            onDelete={() => setConfirmOpen(true)}
          />
        )}
        <AdminNotice variant="performance" />
        {showProgressLine && (
          <div className={`big-files__progress${isMft ? " big-files__progress--mft" : ""}`}>
            <span className="big-files__progress-main">
              {scanning ? (
                <>
                  {t("bigFiles.scanningPrefix")} {stageLabel}
                  {startsWithDrive(progress.currentPath) && <span className="big-files__progress-path"> · {progress.currentPath}</span>}
                </>
              ) : (
                // The last stage's wording ("summing up…") would say it is still at work.
                t(stopRequested ? "bigFiles.scanStopped" : "bigFiles.scanCompleted")
              )}
            </span>
            {progress.backend && (
              <span className={`big-files__badge${isMft ? " big-files__badge--mft" : ""}`}>
                {isMft ? t("bigFiles.mftFullScan") : t("bigFiles.normalScan")}
              </span>
            )}
            <span className="big-files__count">{t("fileCount", { count: progress.scannedCount })}</span>
            {scanning && isMft && progress.stage && <span className="big-files__stage">{stageLabel}</span>}
            {shownSeconds > 0 && <span className="big-files__seconds">{shownSeconds} s</span>}
            <TimingDetailsPopover groups={progress.detail ? [{ rows: [], note: progress.detail }] : []} />
          </div>
        )}
        {moduleState.status === "idle" && files.length === 0 && (
          <EmptyState title={t("notScannedLargeFiles")} description={t("bigFiles.emptyDesc")} />
        )}
        {scanning && files.length === 0 && (
          <ScanStatePanel
            title={
              progress.backend === "mft"
                ? t("bigFiles.mftScanning", { drive: driveName })
                : progress.backend === "walkdir"
                  ? t("bigFiles.walkdirScanning", { drive: driveName })
                  : t("scanningShort")
            }
            description={t("bigFiles.scanningDesc")}
          />
        )}
        {files.length > 0 && (
          <div className="big-files__list" {...rows.listProps}>
            {files.map((file, index) => {
              const locked = !isSelectableLargeFile(file);
              const selected = selection.has(file.path);
              const sourceKey = largeFileSourceKey(file.source_label);
              return (
                <div
                  key={file.path}
                  {...rows.rowProps(index, {
                    label: rowName.label(
                      file.path,
                      sourceKey && t(sourceKey),
                      formatSize(file.size),
                      formatTimestamp(file.modified),
                      t(riskLabelKey(file.risk_level)),
                      locked && rowName.cannotTick(t("rowLabel.tooRisky")),
                    ),
                    selected,
                  })}
                  className={`big-files__row${locked ? " big-files__row--locked" : ""}${selected ? " big-files__row--selected" : ""}`}
                  data-risk={file.risk_level}
                  onClick={() => toggle(file)}
                >
                  <span className="big-files__index">{index + 1}</span>
                  <span role="gridcell" className="big-files__tick">
                    <CheckboxInput checked={selected} locked={locked} aria-label={file.path} onChange={() => toggle(file)} />
                  </span>
                  <span className={`big-files__icon ${riskTextClass(file.risk_level)} ${riskBackgroundClass(file.risk_level)}`}>
                    <File size={16} aria-hidden />
                  </span>
                  <span className="big-files__name-block" role="gridcell">
                    <span className="big-files__name" title={file.path}>
                      {fileName(file.path)}
                      {sourceKey && <span className="big-files__source">{t(sourceKey)}</span>}
                    </span>
                    <span className="big-files__path">{file.path}</span>
                  </span>
                  <span className="big-files__facts" role="gridcell">
                    <span className="big-files__size">{formatSize(file.size)}</span>
                    <span className="big-files__modified">{formatTimestamp(file.modified)}</span>
                    <span className={`big-files__risk ${riskTextClass(file.risk_level)} ${riskBackgroundClass(file.risk_level)}`}>
                      {locked && <Lock size={11} aria-hidden className="big-files__risk-lock" />}
                      {t(riskLabelKey(file.risk_level))}
                    </span>
                  </span>
                  <span className="big-files__actions" role="gridcell" onClick={(event) => event.stopPropagation()}>
                    <button type="button" title={t("searchDeletionAdvice")} aria-label={named(t("searchDeletionAdvice"), file.path)} onClick={() => void search(file.path)}>
                      <FileSearch size={14} aria-hidden />
                    </button>
                    <AskAiButton question={buildAskQuestion(file.path, "file")} target={file.path} />
                    <button type="button" title={t("openInFolder")} aria-label={named(t("openInFolder"), file.path)} onClick={() => showInFolder(file.path)}>
                      <FolderOpen size={14} aria-hidden />
                    </button>
                    <button type="button" title={t("copyFilePath")} aria-label={named(t("copyFilePath"), file.path)} onClick={() => void copyPath(file.path)}>
                      <Copy size={14} aria-hidden />
                    </button>
                  </span>
                </div>
              );
            })}
          </div>
        )}
      </ModuleCard>
      <ConfirmDialog
        isOpen={confirmOpen}
        title={t("confirmDeleteLargeFiles")}
        description={t("bigFiles.confirmDesc", { count: selection.size, size: formatSize(size) })}
        warning={t("largeFileDeleteWarning")}
        confirmText={t("confirmDelete")}
        cancelText={t("cancel")}
        onConfirm={() => void handleDelete()}
        onCancel={() => setConfirmOpen(false)}
        isDanger
      />
    </>
  );
}
