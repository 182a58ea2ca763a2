import {
  Check,
  ChevronRight,
  LoaderCircle,
  MemoryStick,
  Moon,
  Package,
  Rocket,
  Search,
  ShieldAlert,
  ShieldCheck,
  TriangleAlert,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import * as commands from "../../commands";
import { AdminNotice } from "../../components/AdminNotice";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { ModuleCard } from "../../components/ModuleCard";
import { DELETION_RESULT_ATTRIBUTE, useAfterDeletion } from "../../components/useAfterDeletion";
import { runModuleScan } from "../../components/moduleScan";
import { ScanStatePanel } from "../../components/progress";
import { useToast } from "../../components/ToastProvider";
import { useHostEvent } from "../../components/useHostEvent";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { formatSize } from "../../utils/format";
import { useAssistantBridge } from "../../assistant/bridge";
import { slimAssistantHooks } from "./assistantHooks";
import {
  actionLabel,
  actionableCount,
  anyAnalyzing,
  formatElapsed,
  markActionDone,
  mergeReadyItems,
  reclaimReport,
  type PendingCleanup,
  type ReclaimReport,
  type SlimItem,
  type SlimProgress,
  type SystemSlimStatus,
  type WinsxsProgress,
  type WinsxsReady,
} from "./model";
import { errorText } from "../../utils/errorText";
import "./SystemSlimView.css";

/** A user may force a new check this long after the page first saw an analysis. */
export const ANALYSIS_LOCK_MS = 660_000;

const itemLook: Record<string, { icon: typeof Moon; tone: string }> = {
  hibernation: { icon: Moon, tone: "indigo" },
  winsxs: { icon: Package, tone: "amber" },
  winsxs_resetbase: { icon: Package, tone: "orange" },
  pagefile: { icon: MemoryStick, tone: "cyan" },
  search_index: { icon: Search, tone: "blue" },
};
const lookOf = (id: string) => itemLook[id] ?? { icon: Package, tone: "amber" };

export function SystemSlimView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const { showToast } = useToast();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("system");

  const [status, setStatusState] = useState<SystemSlimStatus | null>(null);
  const statusRef = useRef<SystemSlimStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [runningItemId, setRunningItemId] = useState<string | null>(null);
  const runningRef = useRef<string | null>(null);
  const [operationProgress, setOperationProgress] = useState<SlimProgress | null>(null);
  const [analysisProgress, setAnalysisProgress] = useState<WinsxsProgress | null>(null);
  const pendingCleanupRef = useRef<PendingCleanup | null>(null);
  // The item whose clean-up waits for the store's re-analysis: its card says so until the result.
  const [reprobeItemId, setReprobeItemId] = useState<string | null>(null);
  const [analysisLockExpired, setAnalysisLockExpired] = useState(false);
  const [resetBaseConfirmItem, setResetBaseConfirmItem] = useState<SlimItem | null>(null);
  const [adminNoticeShown, setAdminNoticeShown] = useState(true);
  const { outcome: actOutcome, begin: actBegin, done: actDone } = useAfterDeletion();
  // The item whose action ran last: its card shows the result, where the focus goes on from.
  const [ranItemId, setRanItemId] = useState<string | null>(null);

  // Events read the latest status, not the one of an earlier render.
  const setStatus = useCallback((next: SystemSlimStatus | null) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);
  const writeCounts = useCallback(
    (next: SystemSlimStatus) =>
      updateModuleState({ fileCount: actionableCount(next.items), totalSize: next.totalReclaimable }),
    [updateModuleState],
  );

  useAssistantBridge("system-slim", slimAssistantHooks(status));

  // A status answer can arrive after the analysis it started has already reported ready: a ready
  // event that comes while a status request is on its way is applied to that answer as well.
  const statusRequestsRef = useRef(0);
  const readyMeanwhileRef = useRef<WinsxsReady | null>(null);
  const fetchStatus = useCallback(async (forceRefresh: boolean) => {
    if (statusRequestsRef.current++ === 0) readyMeanwhileRef.current = null;
    try {
      const answer = await commands.getSystemSlimStatus(forceRefresh);
      const ready = readyMeanwhileRef.current;
      return ready?.items?.length ? mergeReadyItems(answer, ready.items) : answer;
    } finally {
      statusRequestsRef.current--;
    }
  }, []);

  useHostEvent<SlimProgress>("system-slim:progress", setOperationProgress, "订阅系统瘦身进度失败:");
  useHostEvent<WinsxsProgress>("system-slim:winsxs-progress", setAnalysisProgress, "订阅 WinSxS 分析事件失败:");

  // A component clean-up ends once its result is known: what the re-analysis left of the store
  // (`winsxs`), or, without one, that the result could not be read. Said once, as one toast.
  const reportCleanup = useCallback(
    (winsxs: SlimItem | null) => {
      const pending = pendingCleanupRef.current;
      if (!pending) return;
      pendingCleanupRef.current = null;
      setReprobeItemId(null);
      const title = pending.resetBase ? t("systemSlim.resetBaseCompletedTitle") : t("systemSlim.componentCleanup");
      const report: ReclaimReport = winsxs
        ? reclaimReport(pending.before, winsxs)
        : { type: "warning", key: "systemSlim.cleanupReprobeFailed" };
      const description = "bytes" in report ? t(report.key, { size: formatSize(report.bytes) }) : t(report.key);
      showToast({ type: report.type, title, description });
    },
    [showToast, t],
  );

  useHostEvent<WinsxsReady>(
    "system-slim:winsxs-ready",
    (ready) => {
      if (statusRequestsRef.current > 0) readyMeanwhileRef.current = ready;
      setAnalysisProgress(null);
      const current = statusRef.current;
      if (!ready.items?.length || !current) return;
      const next = mergeReadyItems(current, ready.items);
      setStatus(next);
      writeCounts(next);
      const winsxs = next.items.find((item) => item.id === "winsxs");
      if (winsxs && !winsxs.analyzing) reportCleanup(winsxs);
    },
    "订阅 WinSxS 分析事件失败:",
  );

  // The scan button stays locked while an analysis shows, for at most 660 s.
  const analysing = anyAnalyzing(status);
  useEffect(() => {
    setAnalysisLockExpired(false);
    if (!analysing) return;
    const timer = setTimeout(() => setAnalysisLockExpired(true), ANALYSIS_LOCK_MS);
    return () => clearTimeout(timer);
  }, [analysing]);

  const busyToast = useCallback(
    () => showToast({ type: "info", title: t("systemSlim.busyTitle"), description: t("systemSlim.busyDesc") }),
    [showToast, t],
  );

  const check = useCallback(async () => {
    if (runningRef.current) return busyToast();
    setChecking(true);
    await runModuleScan(updateModuleState, {
      run: () => fetchStatus(true),
      onAnswer: setStatus,
      done: (next) => ({ fileCount: actionableCount(next.items), totalSize: next.totalReclaimable }),
      failureLog: "加载系统瘦身状态失败:",
    });
    setChecking(false);
  }, [busyToast, fetchStatus, setStatus, updateModuleState]);

  // Answers whether the status was read again (else the items that ran are marked done here).
  const refreshAfter = useCallback(
    async (ranItemId: string, hibernationEnabled?: boolean): Promise<boolean> => {
      try {
        const next = await fetchStatus(false);
        setStatus(next);
        updateModuleState({ status: "done", fileCount: actionableCount(next.items), totalSize: next.totalReclaimable });
        return true;
      } catch (error) {
        console.error("操作后刷新系统瘦身状态失败:", error);
        const current = statusRef.current;
        if (!current) return false;
        const next = markActionDone(
          current,
          ranItemId,
          { statusText: t("systemSlim.done"), actionText: t("systemSlim.rescan") },
          hibernationEnabled,
        );
        setStatus(next);
        writeCounts(next);
        return false;
      }
    },
    [fetchStatus, setStatus, t, updateModuleState, writeCounts],
  );

  const runAction = useCallback(
    async (item: SlimItem) => {
      if (!statusRef.current?.isAdmin) {
        showToast({ type: "error", title: t("systemSlim.adminRequired"), description: t("systemSlim.adminHint") });
        return;
      }
      if (runningRef.current) return busyToast();
      runningRef.current = item.id;
      setRunningItemId(item.id);
      setRanItemId(item.id);
      // A long job says its start in the card's region (its end is the toast), never its steps.
      const long = item.id === "winsxs" || item.id === "winsxs_resetbase";
      actBegin(long ? tc("labelValue", { label: slimItemName(t, item), value: t("systemSlim.executing") }) : "");
      // The re-analysis reports the "winsxs" item, so that is the size to compare with; the
      // ResetBase item's own size is always 0 and would make every deep clean-up look useless.
      const before =
        item.id === "winsxs_resetbase"
          ? statusRef.current.items.find((candidate) => candidate.id === "winsxs")?.size ?? 0
          : item.size;
      setOperationProgress({
        itemId: item.id,
        phase: "preparing",
        message: t("systemSlim.progressPreparing"),
        percent: 0,
        status: "running",
        elapsedMs: 0,
      });
      try {
        switch (item.id) {
          case "hibernation": {
            const enable = !item.enabled;
            await (enable ? commands.enableHibernation() : commands.disableHibernation());
            showToast({
              type: "success",
              title: t("systemSlim.operationCompleted"),
              description: t("systemSlim.operationCompletedDesc"),
            });
            await refreshAfter(item.id, enable);
            triggerHealthRefresh();
            break;
          }
          case "winsxs":
          case "winsxs_resetbase": {
            const resetBase = item.id === "winsxs_resetbase";
            await (resetBase ? commands.cleanupWinsxsResetbase() : commands.cleanupWinsxs());
            // Its end is the freed space, known once the store is analysed again; meanwhile the
            // item's card says the command is done and the analysis runs.
            pendingCleanupRef.current = { before, resetBase };
            setReprobeItemId(item.id);
            const refreshed = await refreshAfter(item.id);
            // No analysis under way after all: the result is what the status shows, if it came.
            const winsxs = refreshed ? statusRef.current?.items.find((candidate) => candidate.id === "winsxs") : undefined;
            if (!refreshed) reportCleanup(null);
            else if (winsxs && !winsxs.analyzing) reportCleanup(winsxs);
            triggerHealthRefresh();
            break;
          }
          case "pagefile":
            await commands.openVirtualMemorySettings();
            showToast({ type: "info", title: t("systemSlim.settingsOpened"), description: t("systemSlim.pagefileOpened") });
            break;
          case "search_index":
            await commands.rebuildSearchIndex();
            showToast({
              type: "success",
              title: t("systemSlim.searchIndexRebuildStartedTitle"),
              description: t("systemSlim.searchIndexRebuildStarted"),
            });
            break;
        }
      } catch (error) {
        showToast({ type: "error", title: t("systemSlim.operationFailed"), description: errorText(error) });
      } finally {
        runningRef.current = null;
        setRunningItemId(null);
        setOperationProgress(null);
        actDone();
      }
    },
    [actBegin, actDone, busyToast, refreshAfter, reportCleanup, showToast, t, tc, triggerHealthRefresh],
  );

  const onItemAction = (item: SlimItem) => {
    if (item.id === "winsxs_resetbase") setResetBaseConfirmItem(item);
    else void runAction(item);
  };

  if (!isPageActive && !runningItemId) return null;

  const scanDisabled = checking || !!runningItemId || (analysing && !analysisLockExpired);
  const scanText = checking ? t("systemSlim.checking") : status ? t("systemSlim.rescan") : t("systemSlim.check");
  const chip = status ? (
    status.isAdmin ? (
      <span className="system-slim__chip system-slim__chip--admin">
        <Check size={12} aria-hidden />
        {t("systemSlim.administrator")}
      </span>
    ) : (
      <span className="system-slim__chip system-slim__chip--needs-admin">
        <ShieldAlert size={12} aria-hidden />
        {t("systemSlim.permissionRequired")}
      </span>
    )
  ) : null;

  let body: ReactNode = null;
  if (checking && !status) {
    body = (
      <ScanStatePanel
        title={`${t("systemSlim.checking")}...`}
        icon={<LoaderCircle className="spin" size={40} aria-hidden />}
      />
    );
  } else if (status) {
    body = (
      <>
        <div className="system-slim__items">
          {status.items.map((item) => (
            <SlimItemCard
              key={item.id}
              item={item}
              isAdmin={status.isAdmin}
              runningItemId={runningItemId}
              operationProgress={operationProgress}
              analysisProgress={analysisProgress}
              ran={ranItemId === item.id}
              awaitingResult={reprobeItemId === item.id}
              onAction={onItemAction}
            />
          ))}
        </div>
        <p className="system-slim__tip">
          <strong>{t("systemSlim.tip")}</strong>
          {t("systemSlim.tipDesc")}
        </p>
      </>
    );
  } else if (moduleState.status === "idle") {
    body = (
      <EmptyState
        icon={<Rocket size={32} aria-hidden />}
        title={tc("notScannedSystemState")}
        description={t("systemSlim.emptyDesc")}
      />
    );
  }

  return (
    <ModuleCard
      title={tn("systemSlim")}
      description={tn("systemSlimDesc")}
      icon={<Rocket size={22} className="system-slim__rocket" aria-hidden />}
      status={moduleState.status}
      fileCount={moduleState.fileCount}
      totalSize={moduleState.totalSize}
      countLabel={tc("countUnits.items", { count: moduleState.fileCount })}
      // The component store's size comes with the analysis that runs on after the check answered.
      resultPending={analysing && !analysisLockExpired}
      error={moduleState.error}
      onScan={() => void check()}
      scanButtonText={scanText}
      scanDisabled={scanDisabled}
      headerExtra={chip}
      afterDeletion={actOutcome}
    >
      <div className="system-slim">
        {adminNoticeShown && (
          <AdminNotice description={t("systemSlim.adminHint")} dismissible onDismiss={() => setAdminNoticeShown(false)} />
        )}
        {body}
      </div>
      <ConfirmDialog
        isOpen={resetBaseConfirmItem !== null}
        isDanger
        title={t("systemSlim.confirmResetBaseTitle")}
        description={t("systemSlim.confirmResetBaseDesc")}
        warning={t("systemSlim.items.winsxs_resetbase.warning")}
        confirmText={t("systemSlim.confirmResetBaseConfirm")}
        cancelText={tc("cancel")}
        onConfirm={() => {
          const chosen = resetBaseConfirmItem;
          setResetBaseConfirmItem(null);
          // The action's latest state, not the one the dialog opened with.
          const latest = statusRef.current?.items.find((item) => item.id === chosen?.id) ?? chosen;
          if (latest) void runAction(latest);
        }}
        onCancel={() => setResetBaseConfirmItem(null)}
      />
    </ModuleCard>
  );
}

interface SlimItemCardProps {
  item: SlimItem;
  isAdmin: boolean;
  runningItemId: string | null;
  operationProgress: SlimProgress | null;
  analysisProgress: WinsxsProgress | null;
  /** Its action ran last: the card is where the focus goes on from once it is done. */
  ran?: boolean;
  /** Its clean-up is done and the store is analysed again for the result. */
  awaitingResult?: boolean;
  onAction: (item: SlimItem) => void;
}

/** An item's text in the interface's language, else as the back end gave it. */
function slimItemText(t: TFunction, item: SlimItem, field: "name" | "description" | "warning"): string {
  const key = `systemSlim.items.${item.id}.${field}`;
  return t(key, { defaultValue: item[field] });
}

const slimItemName = (t: TFunction, item: SlimItem) => slimItemText(t, item, "name");

export function SlimItemCard(props: SlimItemCardProps) {
  const { item, isAdmin, runningItemId, operationProgress, analysisProgress, ran, awaitingResult, onAction } = props;
  const { t } = useTranslation("modules");
  const look = lookOf(item.id);
  const Icon = look.icon;
  const itemText = (field: "name" | "description" | "warning") => slimItemText(t, item, field);
  const backendText = useBackendText();
  const label = actionLabel(item);
  const labelText = "key" in label ? t(label.key) : backendText(label.text);
  const running = runningItemId === item.id;
  const anyRunning = runningItemId !== null;
  const disabled = !item.actionable || !isAdmin || anyRunning;
  const variant = disabled ? "disabled" : item.id === "winsxs_resetbase" ? "danger" : "primary";

  let statusLine = backendText(item.statusText);
  if (awaitingResult) {
    statusLine = t("systemSlim.cleanupStartedReprobe");
  } else if (item.id === "search_index" && item.actionable) {
    statusLine = t("systemSlim.searchIndexServiceRunning");
    if (item.size > 0) statusLine += ` · ${t("systemSlim.searchIndexDbSize", { size: formatSize(item.size) })}`;
  }

  const classes = ["system-slim__item"];
  if (item.actionable) classes.push("system-slim__item--actionable");
  if (!item.actionable && !item.analyzing) classes.push("system-slim__item--muted");

  return (
    <article
      className={classes.join(" ")}
      data-item-id={item.id}
      {...(ran && !running ? { [DELETION_RESULT_ATTRIBUTE]: "", tabIndex: -1 } : {})}
    >
      <div className={`system-slim__icon system-slim__icon--${look.tone}`}>
        <Icon size={20} aria-hidden />
      </div>
      <div className="system-slim__main">
        <div className="system-slim__title-row">
          <h2 className="system-slim__name">
            {itemText("name")}
            {item.id === "search_index" && t("systemSlim.betaTag")}
          </h2>
          {item.analyzing && <LoaderCircle className="spin system-slim__spinner" size={14} aria-label="analyzing" />}
          {item.enabled && item.size > 0 && <span className="system-slim__pill system-slim__pill--size">{formatSize(item.size)}</span>}
          {item.id === "hibernation" && !item.enabled && (
            <span className="system-slim__pill system-slim__pill--off">{t("systemSlim.disabled")}</span>
          )}
        </div>
        <p className="system-slim__description">{itemText("description")}</p>
        {statusLine && <p className="system-slim__status">{statusLine}</p>}
        <p className="system-slim__warning">
          <TriangleAlert size={14} aria-hidden />
          {itemText("warning")}
        </p>
        {item.id === "winsxs" && item.analyzing && analysisProgress && <AnalysisPanel progress={analysisProgress} />}
        {running && operationProgress && operationProgress.itemId === item.id && <OperationPanel progress={operationProgress} />}
      </div>
      <button
        type="button"
        className={`system-slim__action system-slim__action--${variant}`}
        // The running action's button keeps the focus it had (a disabled one drops it to the
        // page) and says it is busy.
        disabled={disabled && !running}
        aria-disabled={disabled || undefined}
        aria-busy={running || undefined}
        title={anyRunning ? t("systemSlim.waitForCurrent") : undefined}
        onClick={() => {
          if (!disabled) onAction(item);
        }}
      >
        {running ? (
          <>
            <LoaderCircle className="spin" size={14} aria-hidden />
            {t("systemSlim.executing")}
          </>
        ) : (
          <>
            {labelText}
            <ChevronRight size={14} aria-hidden />
          </>
        )}
      </button>
    </article>
  );
}

// The run panels are no live regions: their figures change each step and second, and a job says
// its start and its end only. Their parts are kept apart by spaces for what reads them as text.
function AnalysisPanel({ progress }: { progress: WinsxsProgress }) {
  const { t } = useTranslation("modules");
  return (
    <div className="system-slim__panel system-slim__panel--analysis">
      <div className="system-slim__panel-row">
        <span>{t("systemSlim.analyzingComponents")}</span>{" "}
        <span>{progress.percent > 0 ? `${progress.percent}%` : formatElapsed(progress.elapsedMs)}</span>
      </div>
      <div className="system-slim__bar">
        <div className="system-slim__bar-fill" style={{ width: `${Math.max(progress.percent, 2)}%` }} />
      </div>
    </div>
  );
}

function OperationPanel({ progress }: { progress: SlimProgress }) {
  const { t } = useTranslation("modules");
  const backendText = useBackendText();
  const elapsed = formatElapsed(progress.elapsedMs);
  return (
    <div className="system-slim__panel system-slim__panel--operation">
      <div className="system-slim__panel-row">
        <span className="system-slim__panel-message">{backendText(progress.message)}</span>{" "}
        <span>{progress.percent > 0 ? `${progress.percent}%` : elapsed}</span>
      </div>{" "}
      <div className="system-slim__bar">
        {progress.percent > 0 ? (
          <div className="system-slim__bar-fill" style={{ width: `${progress.percent}%` }} />
        ) : (
          <div className="system-slim__bar-fill system-slim__bar-fill--pulse" />
        )}
      </div>{" "}
      <p className="system-slim__panel-foot">
        <ShieldCheck size={12} aria-hidden />
        {t("systemSlim.progressElapsed", { time: elapsed })} · {t("systemSlim.progressDoNotClose")}
      </p>
    </div>
  );
}
