import { MessageCircle, TriangleAlert } from "lucide-react";
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { ModuleCard } from "../../components/ModuleCard";
import { runModuleScan } from "../../components/moduleScan";
import { SelectionToolbar } from "../../components/ModuleToolbar";
import { ScanStatePanel } from "../../components/progress";
import { TimingDetailsPopover, type TimingGroup } from "../../components/TimingDetailsPopover";
import { useToast } from "../../components/ToastProvider";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { recordCleanupAction } from "../../utils/cleanupLog";
import { formatList, formatSize } from "../../utils/format";
import { useAssistantBridge } from "../../assistant/bridge";
import { socialReadItemDetail, socialReadItems, socialSummary } from "./assistantHooks";
import {
  categoriesHolding,
  cleanupLogEntries,
  deletedPathsIfComplete,
  fileMap,
  formatShortDuration,
  lastSegment,
  preselectedPaths,
  removeDeletedSocialFiles,
  selectedInResult,
  toggleFileGroup,
  toggleSelectAll,
  toggleSocialCategory,
  toggleSocialFile,
  allDeletableSelected,
  type SocialCategorySummary,
  type SocialFileItem,
  type SocialScanResult,
} from "./model";
import { useRovingList } from "../../components/useRovingList";
import { SocialCategoryCard, useCategoryName } from "./SocialCategoryCard";
import { SocialFileListDialog } from "./SocialFileListDialog";
import { errorText } from "../../utils/errorText";
import { failedFilesItems } from "../../utils/deleteResult";
import { useAdminStatus } from "../../components/useAdminStatus";
import "./SocialCleanView.css";

export function SocialCleanView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const elevated = useAdminStatus();
  const { showToast } = useToast();
  const categoryName = useCategoryName();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("social");

  const [result, setResult] = useState<SocialScanResult | null>(null);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<string | null>(null);
  const [dialogCategory, setDialogCategory] = useState<string | null>(null);
  const [pending, setPending] = useState<string[]>([]);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deletingCount, setDeletingCount] = useState(0);
  const { outcome: deletionOutcome, done: deletionDone } = useAfterDeletion();
  const busy = useRef(false);

  const files = useMemo(() => fileMap(result), [result]);
  const selectedPaths = useMemo(() => selectedInResult(selection, files), [selection, files]);
  const scanning = moduleState.status === "scanning";

  const scan = useCallback(
    () =>
      runModuleScan(updateModuleState, {
        run: commands.scanSocialCache,
        onStart: () => {
          setResult(null);
          setSelection(new Set());
          setExpanded(null);
        },
        onAnswer: (answer) => {
          setResult(answer);
          setSelection(preselectedPaths(answer));
        },
        done: (answer) => ({ fileCount: answer.total_files, totalSize: answer.total_size }),
        failureLog: "扫描社交软件缓存失败:",
      }),
    [updateModuleState],
  );

  const askDelete = useCallback((paths: string[]) => {
    if (paths.length === 0) return;
    setPending(paths);
    setConfirmOpen(true);
  }, []);

  const runDeletion = useCallback(async () => {
    const paths = pending;
    if (paths.length === 0 || busy.current) return;
    busy.current = true;
    setDeleting(true);
    setDeletingCount(paths.length);
    try {
      const answer = await commands.deleteFiles(paths);
      recordCleanupAction(cleanupLogEntries(paths, files, answer)).catch((error: unknown) =>
        console.error("记录清理日志失败:", error),
      );
      // A failure names its files and why, as the other deleting views do.
      const failures = failedFilesItems(answer.failed_files, t, elevated);
      if (answer.failed_count === 0) {
        showToast({
          type: "success",
          title: t("social.deleteSuccess", { count: answer.success_count }),
          description: t("social.deleteSuccessDesc", { size: formatSize(answer.freed_size) }),
        });
      } else if (answer.success_count === 0) {
        showToast({
          type: "error",
          title: t("social.deleteFailed"),
          description: t("social.deleteFailedDesc", { count: answer.failed_count }),
          items: failures,
          duration: 7000,
        });
      } else {
        showToast({
          type: "warning",
          title: t("social.deletePartial"),
          description: t("social.deletePartialDesc", {
            success: answer.success_count.toLocaleString(),
            failed: answer.failed_count.toLocaleString(),
          }),
          items: failures,
          duration: 7000,
        });
      }
      if (answer.success_count > 0) {
        const deleted = deletedPathsIfComplete(paths, answer);
        if (deleted && deleted.size > 0 && result) {
          const shrunk = removeDeletedSocialFiles(result, deleted);
          setResult(shrunk);
          setSelection((current) => new Set([...current].filter((path) => !deleted.has(path))));
          updateModuleState({ status: "done", fileCount: shrunk.total_files, totalSize: shrunk.total_size });
        } else {
          setDialogCategory(null);
          void scan();
        }
        triggerHealthRefresh();
      }
    } catch (error) {
      console.error("删除失败:", error);
      showToast({ type: "error", title: t("social.deleteFailed"), description: errorText(error) });
    } finally {
      setDeleting(false);
      busy.current = false;
      // The toast says the result.
      deletionDone();
    }
  }, [deletionDone, elevated, files, pending, result, scan, showToast, t, triggerHealthRefresh, updateModuleState]);

  const onToggle = useCallback((file: SocialFileItem) => setSelection((current) => toggleSocialFile(current, file)), []);
  const onToggleCategory = useCallback(
    (category: SocialCategorySummary) => setSelection((current) => toggleSocialCategory(current, category)),
    [],
  );
  const onExpand = useCallback((id: string) => setExpanded((open) => (open === id ? null : id)), []);
  const onViewAll = useCallback((category: SocialCategorySummary) => setDialogCategory(category.id), []);
  const onOpenFolder = useCallback((file: SocialFileItem) => {
    commands.openInFolder(file.path).catch((error: unknown) => console.error("打开文件夹失败:", error));
  }, []);
  const onOpenFile = useCallback((file: SocialFileItem) => {
    commands.openFile(file.path).catch((error: unknown) => console.error("打开文件失败:", error));
  }, []);

  useAssistantBridge("social-clean", {
    summary: () => socialSummary(result),
    readItems: (name, offset, limit) => socialReadItems(result, name, offset, limit),
    readItemDetail: (text) => socialReadItemDetail(result, text),
  });

  const timingGroups = useMemo<TimingGroup[]>(() => {
    if (!result) return [];
    const total = result.phase_durations.find((stage) => stage.stage === "total");
    const groups: TimingGroup[] = [
      {
        rows: result.phase_durations
          .filter((stage) => stage.stage !== "total")
          .map((stage) => ({
            label: tc(`scanStages.${stage.stage}`, { defaultValue: stage.stage }),
            value: formatShortDuration(stage.duration_ms),
          })),
        note: total ? t("social.timingTotal", { time: formatShortDuration(total.duration_ms) }) : undefined,
      },
    ];
    if (result.slow_paths.length > 0) {
      groups.push({
        title: t("social.slowPaths"),
        rows: result.slow_paths.map((slow) => ({
          label: `${slow.app_name} · ${lastSegment(slow.path)}`,
          value: t("social.slowPathValue", {
            time: formatShortDuration(slow.duration_ms),
            directories: slow.directory_count,
            files: slow.file_count,
          }),
        })),
        note: t("social.slowPathsHint"),
      });
    }
    return groups;
  }, [result, t, tc]);

  const categories = useRovingList({ count: result?.categories.length ?? 0, label: tn("socialClean") });

  const dialog = result?.categories.find((category) => category.id === dialogCategory) ?? null;
  if (!isPageActive && !deleting && !confirmOpen && !dialog) return null;

  const pendingNames = categoriesHolding(result, pending).map(categoryName);
  const pendingSize = pending.reduce((sum, path) => sum + (files.get(path)?.size ?? 0), 0);
  const totalStage = result?.phase_durations.find((stage) => stage.stage === "total");

  return (
    <>
      <ModuleCard
        title={tn("socialClean")}
        description={tn("socialCleanDesc")}
        icon={<MessageCircle size={22} aria-hidden />}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        totalSize={moduleState.totalSize}
        onScan={() => void scan()}
        scanDisabled={scanning}
        error={moduleState.error}
        afterDeletion={deletionOutcome}
      >
        {isPageActive && result && result.total_files > 0 && (
          <SelectionToolbar
            busy={deleting}
            busyPhase={t("social.deleting")}
            busyProgress={t("social.deletingDesc", { count: deletingCount })}
            toggleAllLabel={allDeletableSelected(result, selection) ? t("social.deselectAll") : t("social.selectAll")}
            onToggleAll={() => setSelection((current) => toggleSelectAll(result, current))}
            deleteLabel={t("common:withCount", { label: t("social.clean"), value: selectedPaths.length.toLocaleString() })}
            deleteDisabled={selectedPaths.length === 0}
            onDelete={() => askDelete(selectedPaths)}
          />
        )}
        {moduleState.status === "idle" && !result && (
          <EmptyState title={tc("notScannedSocialCache")} description={t("social.idleDesc")} />
        )}
        {scanning && <ScanStatePanel title={t("social.scanning")} description={t("social.scanningDesc")} />}
        {moduleState.status === "done" && result && result.total_files === 0 && (
          <EmptyState tone="success" title={tc("nothingToClean")} description={t("social.emptyDesc")} />
        )}
        {moduleState.status === "done" && result && result.total_files > 0 && (
          <div className="social-clean">
            {result.phase_durations.length > 0 && (
              <p className="social-clean__elapsed">
                {t("social.scanElapsed", { time: formatShortDuration(totalStage?.duration_ms ?? 0) })}
                <TimingDetailsPopover groups={timingGroups} align="left" />
              </p>
            )}
            <div className="social-clean__categories" {...categories.listProps}>
              {result.categories.map((category, index) => (
                <SocialCategoryCard
                  key={category.id}
                  index={index}
                  isStop={index === categories.stop}
                  category={category}
                  selection={selection}
                  expanded={expanded === category.id}
                  onExpand={onExpand}
                  onToggleCategory={onToggleCategory}
                  onViewAll={onViewAll}
                  onToggle={onToggle}
                  onOpenFolder={onOpenFolder}
                  onOpenFile={onOpenFile}
                />
              ))}
            </div>
          </div>
        )}
      </ModuleCard>
      <ConfirmDialog
        isOpen={confirmOpen}
        title={t("social.confirmDelete")}
        description={t("social.confirmDeleteDesc", {
          name: pendingNames.length > 0 ? formatList(pendingNames) : t("social.confirmTargetFallback"),
          size: formatSize(pendingSize),
        })}
        warning={
          <span className="social-clean__confirm-tip">
            <TriangleAlert size={14} aria-hidden /> {t("social.risk.mediumTip")}
          </span>
        }
        confirmText={t("social.clean")}
        cancelText={tc("cancel")}
        isDanger
        onConfirm={() => {
          setConfirmOpen(false);
          void runDeletion();
        }}
        onCancel={() => setConfirmOpen(false)}
      />
      <SocialFileListDialog
        category={dialog}
        title={dialog ? categoryName(dialog) : ""}
        selection={selection}
        onSelectGroup={(group) => setSelection((current) => toggleFileGroup(current, group))}
        onDelete={askDelete}
        onClose={() => setDialogCategory(null)}
        onToggle={onToggle}
        onOpenFolder={onOpenFolder}
        onOpenFile={onOpenFile}
      />
    </>
  );
}
