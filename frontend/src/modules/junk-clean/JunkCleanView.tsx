import { Trash2 } from "lucide-react";
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import type { EnhancedDeleteResult } from "../../commands/types";
import { AdminNotice } from "../../components/AdminNotice";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { StopButton, SwitchInput } from "../../components/inputs";
import { ModuleCard } from "../../components/ModuleCard";
import { ModuleToolbar } from "../../components/ModuleToolbar";
import { ScanProgressPanel, ScanStatePanel } from "../../components/progress";
import { deleteResultSentence, ScanSummary } from "../../components/ScanSummary";
import { TimingDetailsPopover, type TimingGroup } from "../../components/TimingDetailsPopover";
import { useToast } from "../../components/ToastProvider";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { useHostEvent } from "../../components/useHostEvent";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { useSettings } from "../../settings/SettingsProvider";
import { recordCleanupAction } from "../../utils/cleanupLog";
import { formatSize } from "../../utils/format";
import { openInSearchEngine } from "../../utils/searchEngine";
import { readStorage, writeStorage } from "../../utils/storage";
import {
  junkDeleteTargets,
  junkReadItemDetail,
  junkReadItems,
  junkSelectTargets,
  junkSummary,
  junkTargets,
} from "./assistantHooks";
import { useAssistantBridge } from "../../assistant/bridge";
import { JunkCategoryCard } from "./JunkCategoryCard";
import {
  cleanupLogEntries,
  DEEP_PAGE_LIMIT,
  DEEP_SCAN_STORAGE_KEY,
  deepScanStageKey,
  describeDeleteProgress,
  emptySelection,
  excludedPaths,
  mergeCategoryPage,
  parseDeepScanSwitch,
  preselectedPaths,
  remainingTimeParts,
  searchSubject,
  secondsText,
  selectAll,
  selectedCount as countSelected,
  selectedSize as sizeSelected,
  toggleCategory,
  toggleFile,
  type DeleteProgress,
  type JunkCategory,
  type JunkFile,
  type JunkScanResult,
  type ScanMode,
  type Selection,
} from "./model";
import { errorText } from "../../utils/errorText";
import "./JunkCleanView.css";
import { useRovingList } from "../../components/useRovingList";

export function JunkCleanView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("junkClean");
  const { t: tc } = useTranslation("common");
  const { showToast } = useToast();
  const { settings } = useSettings();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("junk");

  const [deepScan, setDeepScan] = useState(() => parseDeepScanSwitch(readStorage(DEEP_SCAN_STORAGE_KEY)));
  const [result, setResult] = useState<JunkScanResult | null>(null);
  // The same object as the result after a deep scan; it carries the scan id and the drive figures.
  const [deepResult, setDeepResult] = useState<JunkScanResult | null>(null);
  const [deleteResult, setDeleteResult] = useState<EnhancedDeleteResult | null>(null);
  const [scanMode, setScanMode] = useState<ScanMode | null>(null);
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [progress, setProgress] = useState<DeleteProgress | null>(null);
  const [loadingCategory, setLoadingCategory] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const { outcome: deletionOutcome, done: deletionDone } = useAfterDeletion();
  const busy = useRef(false);
  const stopRequested = useRef(false);
  const loadingPage = useRef(false);

  const scanning = moduleState.status === "scanning";
  const isDeep = deepResult !== null;

  useHostEvent<DeleteProgress>("junk-clean:delete-progress", setProgress, (error) =>
    showToast({ type: "warning", title: t("toast.listenDeleteProgressFailed"), description: errorText(error) }),
  );

  const count = useMemo(() => countSelected(result, selection, isDeep), [result, selection, isDeep]);
  const size = useMemo(() => sizeSelected(result, selection, isDeep), [result, selection, isDeep]);

  const handleScan = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    stopRequested.current = false;
    const mode: ScanMode = deepScan ? "deep" : "quick";
    setScanMode(mode);
    updateModuleState({ status: "scanning", error: null });
    setResult(null);
    setDeepResult(null);
    setDeleteResult(null);
    setProgress(null);
    setSelection(emptySelection());
    try {
      const answer =
        mode === "deep"
          ? ((await commands.scanDeepJunkFiles(settings.junkDeepScanDepth)) as unknown as JunkScanResult)
          : ((await commands.scanJunkFiles()) as unknown as JunkScanResult);
      if (stopRequested.current) {
        updateModuleState({ status: "idle", error: null });
      } else {
        setResult(answer);
        setDeepResult(mode === "deep" ? answer : null);
        setSelection({ paths: preselectedPaths(answer), wholeCategories: new Set() });
        updateModuleState({
          status: "done",
          fileCount: answer.total_file_count,
          totalSize: answer.total_size,
        });
      }
    } catch (error) {
      if (stopRequested.current) {
        updateModuleState({ status: "idle", error: null });
      } else {
        console.error("扫描失败:", error);
        updateModuleState({ status: "error", error: errorText(error) });
      }
    } finally {
      busy.current = false;
    }
  }, [deepScan, settings.junkDeepScanDepth, updateModuleState]);

  const handleStop = useCallback(async () => {
    if (!busy.current || scanMode !== "deep") return;
    stopRequested.current = true;
    try {
      await commands.cancelDeepJunkScan();
      // The card's region says the stop with what was found; the toast only shows it.
      showToast({ type: "info", title: t("toast.scanStopped"), description: t("toast.scanStoppedDesc"), quiet: true });
    } catch (error) {
      stopRequested.current = false;
      showToast({ type: "error", title: t("toast.stopScanFailed"), description: errorText(error) });
    }
  }, [scanMode, showToast, t]);

  const handleSwitch = useCallback(
    (checked: boolean) => {
      if (busy.current) return;
      setDeepScan(checked);
      const failure = writeStorage(DEEP_SCAN_STORAGE_KEY, JSON.stringify(checked));
      if (failure !== null) console.error("保存深度发现开关失败:", failure);
      setResult(null);
      setDeepResult(null);
      setSelection(emptySelection());
      setDeleteResult(null);
      setScanMode(null);
      updateModuleState({ status: "idle", error: null, fileCount: 0, totalSize: 0 });
    },
    [updateModuleState],
  );

  const handleLoadMore = useCallback(
    async (displayName: string) => {
      if (loadingPage.current || !deepResult || scanMode !== "deep") return;
      const category = deepResult.categories.find((item) => item.display_name === displayName);
      if (!category || !category.has_more) return;
      loadingPage.current = true;
      setLoadingCategory(displayName);
      try {
        const page = (await commands.getDeepJunkCategoryPage(
          deepResult.scan_id ?? "",
          displayName,
          category.files.length,
          DEEP_PAGE_LIMIT,
        )) as unknown as JunkCategory;
        const merged = mergeCategoryPage(deepResult, page);
        setResult(merged);
        setDeepResult(merged);
        setSelection((current) => {
          if (!current.wholeCategories.has(displayName)) return current;
          const paths = new Set(current.paths);
          for (const file of page.files) paths.add(file.path);
          return { paths, wholeCategories: current.wholeCategories };
        });
      } catch (error) {
        showToast({ type: "warning", title: t("toast.loadDeepPageFailed"), description: errorText(error) });
      } finally {
        loadingPage.current = false;
        setLoadingCategory(null);
      }
    },
    [deepResult, scanMode, showToast, t],
  );

  const runDeletion = useCallback(
    async (explicitPaths?: string[], explicitCategories?: string[]): Promise<EnhancedDeleteResult | null> => {
      const paths = explicitPaths ?? [...selection.paths];
      const categories = explicitCategories ?? [...selection.wholeCategories];
      if (paths.length === 0 && categories.length === 0) return null;
      // A scan or another deletion is running: the page's state is not the one the caller saw.
      if (busy.current) return null;
      busy.current = true;
      setProgress({
        phase: "preparing",
        processed_count: 0,
        total_count: explicitPaths ? paths.length : count,
        success_count: 0,
        failed_count: 0,
        reboot_pending_count: 0,
        freed_physical_size: 0,
        elapsed_ms: 0,
      });
      setDeleting(true);
      try {
        let answer: EnhancedDeleteResult;
        if (deepResult) {
          const pathSet = new Set(paths);
          answer = await commands.deleteDeepJunkFiles(paths, {
            scanId: deepResult.scan_id,
            categoryNames: categories,
            excludedPaths: excludedPaths(deepResult, { paths: pathSet, wholeCategories: new Set(categories) }),
          });
        } else {
          answer = await commands.enhancedDeleteFiles(paths);
        }
        if (answer.file_results.length > 0) {
          recordCleanupAction(cleanupLogEntries(answer)).catch((error: unknown) => {
            console.error("记录清理日志失败:", error);
            showToast({ type: "warning", title: t("toast.logFailed"), description: errorText(error) });
          });
        }
        setDeleteResult(answer);
        // No toast: the page's region says the summary shown.
        deletionDone(deleteResultSentence(tc, answer));
        setResult(null);
        setDeepResult(null);
        setSelection(emptySelection());
        setProgress(null);
        updateModuleState({ status: "done", fileCount: 0, totalSize: 0, error: null });
        triggerHealthRefresh();
        return answer;
      } catch (error) {
        console.error("删除失败:", error);
        showToast({ type: "error", title: t("toast.cleanFailed"), description: errorText(error) });
        deletionDone();
        return null;
      } finally {
        setDeleting(false);
        setProgress(null);
        busy.current = false;
      }
    },
    [count, deletionDone, deepResult, selection, showToast, t, tc, triggerHealthRefresh, updateModuleState],
  );

  const handleSearch = useCallback(
    (file: JunkFile) => {
      openInSearchEngine(t("searchQuery", { path: searchSubject(file) })).catch((error: unknown) => {
        console.error("搜索文件用途失败:", error);
        showToast({ type: "error", title: t("toast.openSearchFailed"), description: errorText(error) });
      });
    },
    [showToast, t],
  );

  const logFailure = (what: string) => (error: unknown) => console.error(what, error);
  const handleOpenFolder = useCallback((file: JunkFile) => {
    commands.openInFolder(file.path).catch(logFailure("打开文件夹失败:"));
  }, []);
  const handleOpenFile = useCallback((file: JunkFile) => {
    commands.openFile(file.path).catch(logFailure("打开文件失败:"));
  }, []);
  const handleOpenRecycleBin = useCallback(() => {
    commands.openRecycleBin().catch(logFailure("打开回收站失败:"));
  }, []);
  const handleOpenDiskCleanup = useCallback(() => {
    commands.openDiskCleanup().catch(logFailure("打开磁盘清理失败:"));
  }, []);
  const handleToggleFile = useCallback((path: string) => setSelection((current) => toggleFile(current, path)), []);
  const handleToggleCategory = useCallback(
    (category: JunkCategory) => setSelection((current) => toggleCategory(current, category)),
    [],
  );

  // The assistant always sees the page as last rendered.
  useAssistantBridge("junk-clean", {
    summary: () => junkSummary(result, selection),
    targets: () => junkTargets(result, selection),
    onSelect: (ids) => setSelection((current) => junkSelectTargets(result, current, ids)),
    onDelete: (ids) => junkDeleteTargets(result, ids, (paths, names) => runDeletion(paths, names)),
    readItems: (name, offset, limit) => junkReadItems(result, name, offset, limit),
    readItemDetail: (text) => junkReadItemDetail(result, text),
  });

  const timingGroups = useMemo<TimingGroup[]>(() => {
    if (!deepResult) return [];
    const groups: TimingGroup[] = (deepResult.drives ?? []).map((drive) => {
      const notes: string[] = [];
      if (drive.mft_fragments) {
        notes.push(
          t("drives.mftStats", {
            count: String(drive.mft_fragments),
            io: (drive.mft_io_ms / 1000).toFixed(1),
            parse: (drive.mft_parse_ms / 1000).toFixed(1),
          }),
        );
      }
      if (drive.total_duration_ms) notes.push(secondsText(drive.total_duration_ms));
      return {
        title: `${drive.drive_letter} · ${formatSize(drive.matched_size)}`,
        rows: drive.stage_durations.map((stage) => ({
          label: t(deepScanStageKey(stage.stage)),
          value: secondsText(stage.duration_ms),
        })),
        note: notes.length > 0 ? notes.join(" · ") : undefined,
      };
    });
    const outer = deepResult.outer_stages ?? [];
    if (outer.length > 0) {
      const wait = deepResult.emit_wait_ms ?? 0;
      groups.push({
        title: t("drives.outerStages"),
        rows: outer.map((stage) => ({ label: t(deepScanStageKey(stage.stage)), value: secondsText(stage.duration_ms) })),
        note: wait > 0 ? t("drives.emitWait", { time: (wait / 1000).toFixed(1) }) : undefined,
      });
    }
    return groups;
  }, [deepResult, t]);

  // A TEMP the scan would not take as a temporary folder: shown once on the page, and said once
  // with the scan's end.
  const refusedTempNotes = useMemo(
    () =>
      (result?.refused_temp_folders ?? []).map((folder) =>
        t("refusedTemp.note", {
          variables: folder.variables.join(" / "),
          path: folder.path,
          reason: t(`refusedTemp.reasons.${folder.reason}`, { defaultValue: folder.reason }),
        }),
      ),
    [result, t],
  );

  const categories = result
    ? [...result.categories].filter((category) => category.files.length > 0).sort((a, b) => b.total_size - a.total_size)
    : [];
  const rows = useRovingList({ count: categories.length, label: t("title") });

  if (!isPageActive && !deleting && !confirmOpen) return null;

  const headerExtra = (
    <div className="junk-clean__header-extra">
      <label className="switch-chip" title={t("deepDiscoveryTitle")}>
        <span>{t("deepDiscovery")}</span>
        <SwitchInput checked={deepScan} disabled={scanning} onChange={handleSwitch} aria-label={t("deepDiscovery")} />
      </label>
      {scanning && deepScan && <StopButton onClick={() => void handleStop()} />}
    </div>
  );

  return (
    <>
      <ModuleCard
        title={t("title")}
        description={t("desc")}
        icon={<Trash2 size={22} aria-hidden />}
        status={moduleState.status}
        fileCount={deleting ? 0 : moduleState.fileCount}
        totalSize={moduleState.totalSize}
        hideDoneBadge={deleting}
        onScan={() => void handleScan()}
        headerExtra={headerExtra}
        error={moduleState.error}
        scanNote={refusedTempNotes.join(" ")}
        afterDeletion={deletionOutcome}
      >
        {!deleting && deepScan && <AdminNotice variant="performance" description={t("deepAdminHint")} />}
        {deleting && <DeleteProgressBlock progress={progress} selected={count} />}
        {!deleting && isPageActive && result && result.total_file_count > 0 && (
          <ModuleToolbar>
            <button
              type="button"
              className="module-operation-toolbar__button"
              title={isDeep ? t("selectAllDeepTitle") : undefined}
              onClick={() => setSelection(selectAll(result))}
            >
              {isDeep ? tc("selectAllLoaded") : tc("selectAll")}
            </button>
            <button type="button" className="module-operation-toolbar__button" onClick={() => setSelection(emptySelection())}>
              {tc("deselect")}
            </button>
            <button
              type="button"
              className="module-operation-toolbar__button module-operation-toolbar__button--danger"
              disabled={selection.paths.size === 0 && selection.wholeCategories.size === 0}
              onClick={() => setConfirmOpen(true)}
            >
              {t("cleanBtn", { count })}
            </button>
          </ModuleToolbar>
        )}
        {!deleting && (result || deleteResult) && (
          <ScanSummary
            scanResult={result}
            deleteResult={deleteResult}
            selectedCount={selection.paths.size}
            selectedSize={size}
            timingDetail={isDeep && timingGroups.length > 0 ? <TimingDetailsPopover groups={timingGroups} /> : undefined}
          />
        )}
        {scanning &&
          (scanMode === "deep" ? (
            <ScanStatePanel
              title={t("scanning.deepTitle")}
              description={t("scanning.deepDesc")}
              footer={t("scanning.safetyNote")}
            />
          ) : (
            <ScanStatePanel title={t("scanning.quickTitle")} description={t("scanning.quickDesc")} />
          ))}
        {!deleting &&
          (deepResult?.drives ?? [])
            .filter((drive) => drive.warning)
            .map((drive) => (
              <p key={drive.drive_letter} className="junk-clean__drive-warning">
                {drive.drive_letter} · {drive.warning}
              </p>
            ))}
        {!deleting &&
          refusedTempNotes.map((note) => (
            <p key={note} className="junk-clean__temp-refused">
              {note}
            </p>
          ))}
        {!deleting && result && (
          <div className="junk-clean__categories" {...(categories.length > 0 ? rows.listProps : {})}>
            {categories.map((category, index) => (
              <JunkCategoryCard
                key={category.display_name}
                index={index}
                isStop={index === rows.stop}
                category={category}
                selectedPaths={selection.paths}
                onToggleFile={handleToggleFile}
                onToggleCategory={handleToggleCategory}
                onSearch={handleSearch}
                onOpenFolder={handleOpenFolder}
                onOpenFile={handleOpenFile}
                onOpenRecycleBin={handleOpenRecycleBin}
                onOpenDiskCleanup={handleOpenDiskCleanup}
                hasMore={isDeep ? category.has_more : false}
                onLoadMore={isDeep ? (name) => void handleLoadMore(name) : undefined}
                loadingMore={loadingCategory === category.display_name}
              />
            ))}
            {categories.length === 0 && (
              <EmptyState tone="success" compact title={t("emptyTitle")} description={t("emptyDesc")} />
            )}
          </div>
        )}
        {!result && !deleteResult && moduleState.status === "idle" && (
          <EmptyState title={t("idleTitle")} description={t("idleDesc")} />
        )}
      </ModuleCard>
      <ConfirmDialog
        isOpen={confirmOpen}
        title={t("confirmTitle")}
        description={t("confirmDesc", { count, size: formatSize(size) })}
        warning={tc("disclaimer")}
        confirmText={t("confirmTitle")}
        cancelText={tc("cancel")}
        isDanger
        onConfirm={() => {
          setConfirmOpen(false);
          void runDeletion();
        }}
        onCancel={() => setConfirmOpen(false)}
      />
    </>
  );
}

function DeleteProgressBlock({ progress, selected }: { progress: DeleteProgress | null; selected: number }) {
  const { t } = useTranslation("junkClean");
  const { t: tc } = useTranslation("common");
  const view = describeDeleteProgress(progress, selected);
  let remaining: string;
  if (view.remaining === "almostDone") remaining = tc("almostDone");
  else if (view.remaining === "calculating") remaining = tc("calculating");
  else {
    const parts = remainingTimeParts(view.remaining);
    const time =
      "seconds" in parts
        ? tc("seconds", { count: String(parts.seconds) })
        : tc("minutes", { min: String(parts.min), sec: String(parts.sec) });
    remaining = tc("estimatedRemaining", { time });
  }
  const speed = view.speed === null ? tc("calculating") : tc("filesPerSecond", { count: view.speed });
  return (
    <ScanProgressPanel
      variant="block"
      phaseLabel={view.preparing ? t("deleteProgress.preparing") : t("deleteProgress.cleaning")}
      progressLabel={t("deleteProgress.processed", {
        current: view.processed,
        count: view.total,
      })}
      percent={view.percent}
      details={[
        t("deleteProgress.freed", { size: formatSize(progress?.freed_physical_size ?? 0) }),
        t("deleteProgress.failed", { count: String(progress?.failed_count ?? 0) }),
        t("deleteProgress.speed", { speed }),
        remaining,
      ]}
      hint={t("deleteProgress.doNotClose")}
    />
  );
}
