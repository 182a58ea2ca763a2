import {
  Archive,
  Check,
  CheckCheck,
  Cpu,
  FolderOpen,
  LoaderCircle,
  RotateCcw,
  Search,
  ShieldCheck,
  ShieldQuestion,
  Trash2,
} from "lucide-react";
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import { AskAiButton } from "../../assistant/AskAiButton";
import { useAssistantBridge } from "../../assistant/bridge";
import * as commands from "../../commands";
import type { DriverPackage, DriverScanResult } from "../../commands/types";
import {
  AdminNotice,
  CheckboxInput,
  ConfirmDialog,
  EmptyState,
  ModuleCard,
  ScanStatePanel,
  SwitchInput,
  openInSearchEngine,
  runModuleScan,
  useToast,
} from "../../components";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import type { ModuleViewProps } from "../moduleViewProps";
import { formatSize } from "../../utils/format";
import { driverAssistantHooksFor } from "./assistantHooks";
import {
  allHighConfidenceSelected,
  askQuestion,
  deleteFailureText,
  deviceClass,
  highConfidenceNames,
  searchQuery,
  selectedHighConfidenceCount,
  selectedPackages,
  statusLabels,
  toggleHighConfidence,
  toggleName,
  visiblePackages,
  type DriverSelection,
} from "./model";
import { errorText } from "../../utils/errorText";
import "./DriverCleanupView.css";
import { useNamedAction } from "../../components/useNamedAction";
import { useRovingList, type RovingRowProps, useRowLabel } from "../../components/useRovingList";
import { BusyButton } from "../../components/BusyButton";

/** The nearest ancestor that scrolls vertically, else the window. */
function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** True while the toolbar touches the top of its scrolling ancestor. */
function useToolbarStuck(toolbar: RefObject<HTMLDivElement | null>, resultVersion: unknown): boolean {
  const [stuck, setStuck] = useState(false);
  useLayoutEffect(() => {
    const element = toolbar.current;
    if (!element) return;
    const container = scrollParent(element);
    const test = () => {
      const top = container ? container.getBoundingClientRect().top : 0;
      setStuck(element.getBoundingClientRect().top - top <= 8);
    };
    test();
    const target: HTMLElement | Window = container ?? window;
    target.addEventListener("scroll", test, { passive: true });
    window.addEventListener("resize", test);
    return () => {
      target.removeEventListener("scroll", test);
      window.removeEventListener("resize", test);
    };
  }, [toolbar, resultVersion]);
  return stuck;
}

export function DriverCleanupView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const { showToast } = useToast();
  const backendText = useBackendText();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("driverCleanup");

  const [result, setResult] = useState<DriverScanResult | null>(null);
  const [selection, setSelection] = useState<DriverSelection>([]);
  const [scanning, setScanning] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [restoring, setRestoring] = useState(false);
  const [deleteConfirmOpen, setDeleteConfirmOpen] = useState(false);
  const [restoreConfirmOpen, setRestoreConfirmOpen] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const toolbarRef = useRef<HTMLDivElement>(null);
  const { outcome: actOutcome, begin: actBegin, done: actDone } = useAfterDeletion();
  const toolbarStuck = useToolbarStuck(toolbarRef, result);

  const scan = useCallback(async () => {
    setScanning(true);
    await runModuleScan(updateModuleState, {
      run: commands.scanOldDrivers,
      onAnswer: (answer) => {
        setResult(answer);
        setSelection([]);
      },
      done: (answer) => ({ fileCount: answer.total_count, totalSize: 0, error: null }),
      failureLog: "驱动扫描失败:",
    });
    setScanning(false);
  }, [updateModuleState]);

  const showRestartToast = useCallback(() => {
    showToast({ type: "info", title: t("driverCleanup.restart"), description: t("driverCleanup.restartDesc") });
  }, [showToast, t]);

  const deleteSelected = useCallback(async () => {
    setDeleteConfirmOpen(false);
    setDeleting(true);
    actBegin();
    let rescan = false;
    try {
      const answer = await commands.deleteOldDrivers([...selection]);
      const failure = deleteFailureText(answer, backendText, t("driverUi.failureSeparator"));
      const description = [
        t("driverUi.resultSummary", { success: answer.success_count, failed: answer.failed_count }),
        failure ? t("driverUi.failureReason", { reason: failure }) : "",
        t("driverUi.backupSummary", { path: answer.backup_directory }),
      ]
        .filter((part) => part !== "")
        .join(" ");
      const clean = answer.failed_count === 0;
      showToast({
        type: clean ? "success" : "warning",
        title: clean ? t("driverCleanup.completed") : t("driverCleanup.partial"),
        description,
      });
      if (answer.needs_reboot) showRestartToast();
      setSelection([]);
      triggerHealthRefresh();
      rescan = true;
    } catch (error) {
      showToast({ type: "error", title: t("driverCleanup.failed"), description: backendText(errorText(error)) });
    } finally {
      setDeleting(false);
    }
    // The toasts say the result, the card the end of the scan that reads the packages again.
    if (rescan) await scan();
    actDone();
  }, [actBegin, actDone, backendText, scan, selection, showRestartToast, showToast, t, triggerHealthRefresh]);

  const restoreAll = useCallback(async () => {
    setRestoreConfirmOpen(false);
    setRestoring(true);
    actBegin();
    let rescan = false;
    try {
      const answer = await commands.restoreAllDriverBackups();
      showToast({
        type: answer.success ? "success" : "warning",
        title: answer.success ? t("driverUi.restoreStarted") : t("driverUi.restoreIncomplete"),
        description: t("driverUi.restoreDesc", { message: backendText(answer.message) }),
      });
      if (answer.needs_reboot) showRestartToast();
      triggerHealthRefresh();
      rescan = true;
    } catch (error) {
      showToast({ type: "error", title: t("driverUi.restoreFailed"), description: backendText(errorText(error)) });
    } finally {
      setRestoring(false);
    }
    if (rescan) await scan();
    actDone();
  }, [actBegin, actDone, backendText, scan, showRestartToast, showToast, t, triggerHealthRefresh]);

  const openBackupDir = useCallback(() => {
    commands.openDriverBackupDir().catch((error: unknown) => {
      showToast({ type: "error", title: t("driverUi.openBackupFailed"), description: errorText(error) });
    });
  }, [showToast, t]);

  const openDriverFolder = useCallback(
    (path: string) => {
      commands.openInFolder(path).catch((error: unknown) => {
        showToast({ type: "error", title: t("driverUi.openFolderFailed"), description: errorText(error) });
      });
    },
    [showToast, t],
  );

  const search = useCallback(
    (pkg: DriverPackage) => {
      openInSearchEngine(searchQuery(pkg)).catch((error: unknown) => {
        showToast({ type: "error", title: tc("openSearchFailed"), description: errorText(error) });
      });
    },
    [showToast, tc],
  );

  // The assistant reads the packages but can neither tick nor delete them.
  useAssistantBridge("driver-cleanup", driverAssistantHooksFor(result, selection));
  const visible = visiblePackages(result, showAll);
  const rows = useRovingList({ count: visible.length, label: tn("driverCleanup") });

  if (!isPageActive && !deleting && !restoring) return null;

  const busy = deleting || restoring;
  const isAdmin = result?.is_admin === true;
  const packages = result?.packages ?? [];
  const highNames = highConfidenceNames(result);
  const allHigh = allHighConfidenceSelected(result, selection);
  const selected = selectedPackages(result, selection);
  const selectedSize = selected.reduce((sum, pkg) => sum + pkg.total_size, 0);
  const confirmName =
    selected.length === 1
      ? selected[0].original_name || selected[0].published_name
      : t("driverUi.confirmDeleteTarget", { count: selected.length });

  const titleExtra = result && (
    <span className="driver-cleanup__chips">
      <span className="driver-cleanup__chip driver-cleanup__chip--brand">
        {t("driverCleanup.highConfidenceCount", { count: result.high_confidence_count })}
      </span>
      <span className="driver-cleanup__chip driver-cleanup__chip--blue">
        {t("driverUi.actionable", { count: result.candidate_count })}
      </span>
      {result.is_admin ? (
        <span className="driver-cleanup__chip driver-cleanup__chip--brand">{t("driverUi.administrator")}</span>
      ) : (
        <span className="driver-cleanup__chip driver-cleanup__chip--orange">{t("driverUi.deleteAdminRequired")}</span>
      )}
    </span>
  );

  return (
    <>
      <ModuleCard
        title={tn("driverCleanup")}
        description={tn("driverCleanupDesc")}
        icon={<Cpu size={22} aria-hidden className="driver-cleanup__icon" />}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        totalSize={0}
        hideTotalSize
        hideDoneBadge
        countLabel={t("driverUi.packageCount", { count: moduleState.fileCount })}
        onScan={() => void scan()}
        scanButtonText={scanning ? t("driverUi.checking") : result ? t("driverUi.rescan") : t("driverUi.scan")}
        scanDisabled={busy}
        titleExtra={titleExtra}
        error={moduleState.error}
        allowStickyContent
        afterDeletion={actOutcome}
      >
        {!result && !scanning && (
          <EmptyState icon={<Cpu size={20} />} title={tc("notScannedDrivers")} description={tc("driverScanDescription")} />
        )}
        {!result && scanning && (
          <ScanStatePanel
            title={t("driverUi.scanning")}
            icon={<LoaderCircle className="spin" size={28} aria-hidden />}
          />
        )}
        {result && (
          <div className="driver-cleanup">
            <div
              ref={toolbarRef}
              className={`driver-cleanup__toolbar${toolbarStuck ? " driver-cleanup__toolbar--stuck" : ""}`}
            >
              <label
                className="driver-cleanup__switch"
                title={
                  showAll
                    ? t("driverUi.allList", { count: packages.length })
                    : t("driverUi.filteredList", { shown: visible.length, hidden: packages.length - visible.length })
                }
              >
                {t("driverUi.showAllToggle")}
                <SwitchInput checked={showAll} onChange={setShowAll} aria-label={t("driverUi.showAllToggle")} />
              </label>
              <span className="driver-cleanup__divider" aria-hidden />
              <span className="driver-cleanup__note" title={t("driverUi.backupHint")}>
                <Archive size={14} aria-hidden />
                {t("driverUi.backup")}
              </span>
              {result.device_match_data_available ? (
                <span className="driver-cleanup__note driver-cleanup__note--brand" title={t("driverUi.rankHint")}>
                  <ShieldCheck size={14} aria-hidden />
                  {t("driverUi.rankVerified")}
                </span>
              ) : (
                <span className="driver-cleanup__note driver-cleanup__note--orange" title={t("driverUi.rankMissingHint")}>
                  <ShieldQuestion size={14} aria-hidden />
                  {t("driverUi.rankUnavailable")}
                </span>
              )}
              <span className="driver-cleanup__spacer" />
              <button
                type="button"
                className={`driver-cleanup__high${allHigh ? " driver-cleanup__high--all" : ""}`}
                title={allHigh ? t("driverUi.deselectHigh") : t("driverUi.selectHigh")}
                disabled={result.high_confidence_count === 0 || busy}
                onClick={() => setSelection((current) => toggleHighConfidence(result, current))}
              >
                <CheckCheck size={14} aria-hidden />
                {t("driverUi.oldDriverCount")} {selectedHighConfidenceCount(result, selection)}/{highNames.length}
              </button>
              <button type="button" className="driver-cleanup__button" title={t("driverUi.openBackup")} onClick={openBackupDir}>
                <FolderOpen size={14} aria-hidden />
                {t("driverUi.backupFolder")}
              </button>
              <BusyButton
                className="driver-cleanup__button driver-cleanup__button--restore"
                title={t("driverUi.restoreAll")}
                busy={restoring}
                disabled={!isAdmin || deleting}
                onClick={() => setRestoreConfirmOpen(true)}
              >
                <RotateCcw size={14} aria-hidden />
                {tc("restore")}
              </BusyButton>
              <BusyButton
                className="driver-cleanup__button driver-cleanup__button--delete"
                title={deleting ? t("driverUi.deleting") : t("driverUi.deleteSelected", { count: selection.length })}
                busy={deleting}
                disabled={selection.length === 0 || !isAdmin || restoring}
                onClick={() => setDeleteConfirmOpen(true)}
              >
                {deleting ? (
                  <>
                    <LoaderCircle className="spin" size={14} aria-hidden />
                    {t("driverUi.deleting")}
                  </>
                ) : (
                  <>
                    <Trash2 size={14} aria-hidden />
                    {tc("withCount", { label: tc("delete"), value: selection.length.toLocaleString() })}
                  </>
                )}
              </BusyButton>
            </div>
            <AdminNotice description={t("driverUi.adminHint")} />
            {visible.length === 0 ? (
              packages.length === 0 ? (
                <EmptyState
                  tone="success"
                  icon={<Check size={20} />}
                  title={tc("noThirdPartyDrivers")}
                  description={tc("noDriversDescription")}
                />
              ) : (
                <EmptyState
                  tone="success"
                  icon={<Check size={20} />}
                  title={t("driverUi.noActionable")}
                  description={t("driverUi.noActionableDesc")}
                />
              )
            ) : (
              <div className="driver-cleanup__list" {...rows.listProps}>
                {visible.map((pkg, index) => (
                  <DriverRow
                    key={pkg.published_name}
                    row={rows.rowProps(index)}
                    pkg={pkg}
                    ticked={selection.includes(pkg.published_name)}
                    tickable={pkg.actionable && isAdmin && !busy}
                    busy={busy}
                    onToggle={() => setSelection((current) => toggleName(current, pkg.published_name))}
                    onSearch={() => search(pkg)}
                    onOpenFolder={() => openDriverFolder(pkg.driver_store_path)}
                  />
                ))}
              </div>
            )}
          </div>
        )}
      </ModuleCard>
      <ConfirmDialog
        isOpen={deleteConfirmOpen}
        title={tc("confirmDeleteDriver")}
        description={t("driverUi.confirmDeleteDesc", {
          name: confirmName,
          size: selectedSize > 0 ? formatSize(selectedSize) : t("driverUi.unknownSize"),
        })}
        warning={tc("driverDeleteWarning")}
        confirmText={tc("backupAndDelete")}
        cancelText={tc("cancel")}
        isDanger
        isConfirming={deleting}
        onConfirm={() => void deleteSelected()}
        onCancel={() => setDeleteConfirmOpen(false)}
      />
      <ConfirmDialog
        isOpen={restoreConfirmOpen}
        title={tc("confirmRestoreDrivers")}
        description={t("driverUi.confirmRestoreDesc")}
        warning={tc("driverRestoreWarning")}
        confirmText={tc("confirmRestore")}
        cancelText={tc("cancel")}
        isConfirming={restoring}
        onConfirm={() => void restoreAll()}
        onCancel={() => setRestoreConfirmOpen(false)}
      />
    </>
  );
}

interface DriverRowProps {
  row: RovingRowProps;
  pkg: DriverPackage;
  ticked: boolean;
  tickable: boolean;
  busy: boolean;
  onToggle: () => void;
  onSearch: () => void;
  onOpenFolder: () => void;
}

function DriverRow({ row, pkg, ticked, tickable, busy, onToggle, onSearch, onOpenFolder }: DriverRowProps) {
  const { t } = useTranslation("modules");
  const backendText = useBackendText();
  const { t: tc } = useTranslation("common");
  const named = useNamedAction();
  const rowName = useRowLabel();
  const status = statusLabels(pkg.status);
  const kind = deviceClass(pkg.class_name);
  const provider = pkg.provider_name || t("driverUi.unknownVendor");
  const name = pkg.original_name || t("driverUi.unknownInf");
  // Many packages share an INF name; the store's published name tells them apart.
  const item = pkg.published_name ? `${name} (${pkg.published_name})` : name;
  const counts: [string, number][] = [
    ["driverUi.devices", pkg.device_count],
    ["driverUi.active", pkg.active_device_count],
    ["driverUi.current", pkg.installed_device_count],
    ["driverUi.replaced", pkg.outranked_device_count],
    ["driverUi.files", pkg.file_count],
  ];
  return (
    <div
      className={`driver-cleanup__row${pkg.actionable ? "" : " driver-cleanup__row--dimmed"}`}
      {...row}
      aria-label={rowName.label(
        item,
        t(status.chip),
        provider,
        t("driverUi.version", { version: pkg.driver_version || t("driverUi.unknownVersion") }),
        t(kind.key),
        pkg.actionable ? t(status.reason) : rowName.cannotTick(t(status.reason)),
      )}
      aria-selected={ticked}
    >
      <span className="driver-cleanup__row-cell" role="gridcell">
        <label className="driver-cleanup__row-main">
          <CheckboxInput checked={ticked} disabled={!tickable} onChange={onToggle} aria-label={name} />
          <span className="driver-cleanup__row-text">
            <span className="driver-cleanup__line">
              <strong className="driver-cleanup__name" title={name}>
                {name}
              </strong>
              <span className={`driver-cleanup__status driver-cleanup__status--${status.tone}`}>{t(status.chip)}</span>
            </span>
            <span className="driver-cleanup__line driver-cleanup__line--meta">
              <code className="driver-cleanup__published">{pkg.published_name}</code>
              <span className="driver-cleanup__vendor" title={provider}>
                {provider}
              </span>
              <span>{t("driverUi.version", { version: pkg.driver_version || t("driverUi.unknownVersion") })}</span>
              <span className={`driver-cleanup__class driver-cleanup__class--${kind.tone}`}>
                <span className="driver-cleanup__dot" aria-hidden />
                {t(kind.key)}
              </span>
            </span>
            <span className="driver-cleanup__line">
              <span className={`driver-cleanup__status driver-cleanup__status--${status.tone}`} title={backendText(pkg.reason)}>
                {t(status.reason)}
              </span>
              {counts.map(([key, count]) => (
                <span key={key} className="driver-cleanup__pill">
                  {t(key)} {count}
                </span>
              ))}
            </span>
          </span>
        </label>
      </span>
      <span className="driver-cleanup__actions" role="gridcell">
        <button
          type="button"
          className="driver-cleanup__square"
          title={tc("searchDriver")}
          aria-label={named(tc("searchDriver"), item)}
          disabled={busy}
          onClick={onSearch}
        >
          <Search size={14} aria-hidden />
        </button>
        <AskAiButton question={askQuestion(pkg)} target={item} className="driver-cleanup__square" />
        <button
          type="button"
          className="driver-cleanup__square"
          title={pkg.driver_store_path ? t("driverUi.driverDirectory") : t("driverUi.driverDirectoryUnavailable")}
          aria-label={named(pkg.driver_store_path ? t("driverUi.driverDirectory") : t("driverUi.driverDirectoryUnavailable"), item)}
          disabled={!pkg.driver_store_path || busy}
          onClick={onOpenFolder}
        >
          <FolderOpen size={14} aria-hidden />
        </button>
      </span>
    </div>
  );
}
