import {
  CircleCheck,
  FileText,
  FolderOpen,
  HardDrive,
  LoaderCircle,
  Lock,
  PanelLeft,
  RotateCcw,
  Shield,
  ShieldCheck,
  Trash2,
} from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import { useAssistantBridge } from "../../assistant/bridge";
import * as commands from "../../commands";
import type { ShellIconEntry, ShellIconTarget } from "../../commands/types";
import { AdminNotice } from "../../components/AdminNotice";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { ModuleCard } from "../../components/ModuleCard";
import { runModuleScan } from "../../components/moduleScan";
import { ScanStatePanel } from "../../components/progress";
import { useToast } from "../../components/ToastProvider";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { shellIconsAssistantHooksFor } from "./assistantHooks";
import {
  confirmationKeys,
  entryKey,
  isNavigationPane,
  operationsFor,
  riskChip,
  sections,
  targetOf,
  tileCounts,
  type PendingShellIconAction,
  type ShellIconOperation,
} from "./model";
import { errorText } from "../../utils/errorText";
import "./ShellIconsView.css";
import { useNamedAction } from "../../components/useNamedAction";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { useRovingList, type RovingRowProps, useRowLabel } from "../../components/useRovingList";
import { BusyButton } from "../../components/BusyButton";

const RISK_CHIP_KEYS = {
  protected: "shellIcons.riskProtected",
  unknown: "shellIcons.riskUnknown",
  locked: "shellIcons.riskLocked",
  thirdParty: "shellIcons.riskThirdParty",
} as const;

interface EntryCardProps {
  entry: ShellIconEntry;
  busy: boolean;
  onOperation: (entry: ShellIconEntry, operation: ShellIconOperation) => void;
  onOpenRegistry: (entry: ShellIconEntry) => void;
}

function OperationButton({
  operation,
  item,
  busy,
  onClick,
}: {
  operation: ShellIconOperation;
  /** The entry's name, which the button's accessible name ends with. */
  item: string;
  /** An operation runs (this one or another entry's). */
  busy: boolean;
  onClick: () => void;
}) {
  const { t } = useTranslation("modules");
  const named = useNamedAction();
  const { t: tc } = useTranslation("common");
  const look = {
    remove: { icon: <Trash2 size={14} aria-hidden />, title: tc("shellRemoveTitle") },
    lock: { icon: <Lock size={14} aria-hidden />, title: tc("shellLockTitle") },
    restore: { icon: <RotateCcw size={14} aria-hidden />, title: undefined },
    unlock: { icon: <Lock size={14} aria-hidden />, title: t("shellIcons.unlockTitle") },
  }[operation];
  return (
    <BusyButton
      className={`shell-icons__action shell-icons__action--${operation}`}
      title={look.title}
      aria-label={named(t(`shellIcons.${operation}`), item)}
      busy={busy}
      onClick={onClick}
    >
      {look.icon} {t(`shellIcons.${operation}`)}
    </BusyButton>
  );
}

function EntryCard({ row, entry, busy, onOperation, onOpenRegistry }: EntryCardProps & { row: RovingRowProps }) {
  const { t } = useTranslation("modules");
  const named = useNamedAction();
  const rowName = useRowLabel();
  const { t: tc } = useTranslation("common");
  const backendText = useBackendText();
  const chip = riskChip(entry);
  const doubtful = chip === "protected" || chip === "unknown";
  const icon = doubtful ? (
    <Shield size={20} aria-hidden />
  ) : isNavigationPane(entry) ? (
    <PanelLeft size={20} aria-hidden />
  ) : (
    <HardDrive size={20} aria-hidden />
  );
  return (
    <div
      className="shell-icons__entry"
      data-clsid={entry.clsid}
      {...row}
      aria-label={rowName.label(
        entry.name,
        t(RISK_CHIP_KEYS[chip]),
        t(isNavigationPane(entry) ? "shellIcons.navigationPane" : "shellIcons.myComputer"),
        tc("labelValue", { label: tc("associatedApp"), value: entry.applicationName || tc("unknownApp") }),
        tc("labelValue", { label: t("shellIcons.component"), value: entry.sourcePath || backendText(entry.riskReason) }),
      )}
    >
      <div className="shell-icons__entry-row" role="gridcell">
        <span className={`shell-icons__entry-icon${doubtful ? " shell-icons__entry-icon--warning" : ""}`}>{icon}</span>
        <div className="shell-icons__entry-text">
          <div className="shell-icons__entry-title">
            <strong className="shell-icons__name" title={entry.name}>
              {entry.name}
            </strong>
            <span className={`status-chip shell-icons__chip shell-icons__chip--${chip}`}>{t(RISK_CHIP_KEYS[chip])}</span>
            <span className="status-chip shell-icons__chip shell-icons__chip--grey">
              {t(isNavigationPane(entry) ? "shellIcons.navigationPane" : "shellIcons.myComputer")}
            </span>
            <span className="status-chip shell-icons__chip shell-icons__chip--grey">
              {entry.hive} / {entry.registryView}
            </span>
          </div>
          <code className="shell-icons__clsid">{entry.clsid}</code>
          <span className="shell-icons__meta">
            {tc("labelValue", { label: tc("associatedApp"), value: entry.applicationName || tc("unknownApp") })}
          </span>
          <span className="shell-icons__meta" title={entry.sourcePath || backendText(entry.riskReason)}>
            {tc("labelValue", { label: t("shellIcons.component"), value: entry.sourcePath || backendText(entry.riskReason) })}
          </span>
        </div>
        <div className="shell-icons__actions">
          {operationsFor(entry).map((operation) => (
            <OperationButton
              key={operation}
              operation={operation}
              item={entry.name}
              busy={busy}
              onClick={() => onOperation(entry, operation)}
            />
          ))}
        </div>
      </div>
      <div className="shell-icons__footer" role="gridcell">
        <code className="shell-icons__reg-path" title={entry.regPath}>
          {entry.regPath}
        </code>
        <button
          type="button"
          className="shell-icons__registry"
          title={tc("openRegistryNode")}
          aria-label={named(t("shellIcons.openRegistry"), entry.name)}
          disabled={busy}
          onClick={() => onOpenRegistry(entry)}
        >
          <FolderOpen size={13} aria-hidden /> {t("shellIcons.openRegistry")}
        </button>
      </div>
    </div>
  );
}

function EntrySection({ title, entries, ...card }: { title: string; entries: ShellIconEntry[] } & Omit<EntryCardProps, "entry">) {
  const rows = useRovingList({ count: entries.length, label: title });
  if (entries.length === 0) return null;
  return (
    <section className="shell-icons__section">
      <h2 className="shell-icons__section-title">
        {title} <span className="shell-icons__section-count">{entries.length}</span>
      </h2>
      <div className="shell-icons__entries" {...rows.listProps}>
        {entries.map((entry, index) => (
          <EntryCard key={entryKey(entry)} row={rows.rowProps(index)} entry={entry} {...card} />
        ))}
      </div>
    </section>
  );
}

export function ShellIconsView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const backendText = useBackendText();
  const { showToast } = useToast();
  const { moduleState, updateModuleState } = useModuleDashboard("shellIcons");

  const [entries, setEntries] = useState<ShellIconEntry[] | null>(null);
  const [pendingAction, setPendingAction] = useState<PendingShellIconAction | null>(null);
  const [busy, setBusy] = useState(false);
  const [openingBackupDir, setOpeningBackupDir] = useState(false);
  const busyRef = useRef(false);
  const { outcome: actOutcome, begin: actBegin, done: actDone } = useAfterDeletion();

  useAssistantBridge("shell-icons", shellIconsAssistantHooksFor(entries));

  const handleScan = useCallback(
    () =>
      runModuleScan(updateModuleState, {
        run: commands.scanShellIcons,
        onAnswer: setEntries,
        done: (answer) => ({ fileCount: answer.length, totalSize: 0, error: null }),
        failureLog: "外壳入口扫描失败:",
      }),
    [updateModuleState],
  );

  const runPending = useCallback(async () => {
    if (!pendingAction || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    actBegin();
    const { target, operation } = pendingAction;
    try {
      const answer = await runOperation(target, operation);
      showToast({ type: "success", title: t("shellIcons.actionCompleted"), description: backendText(answer.message) });
      await handleScan();
    } catch (error) {
      console.error("外壳入口操作失败:", error);
      showToast({ type: "error", title: t("shellIcons.actionFailed"), description: backendText(errorText(error)) });
    } finally {
      busyRef.current = false;
      setBusy(false);
      setPendingAction(null);
      // The toast says the result, the card the end of the scan that read the list again; the
      // button asked is gone with its entry or changed with it.
      actDone();
    }
  }, [actBegin, actDone, backendText, handleScan, pendingAction, showToast, t]);

  const openBackupDir = useCallback(async () => {
    setOpeningBackupDir(true);
    try {
      await commands.openShellIconBackupDir();
    } catch (error) {
      showToast({ type: "error", title: t("shellIcons.openBackupFailed"), description: errorText(error) });
    } finally {
      setOpeningBackupDir(false);
    }
  }, [showToast, t]);

  const openLog = useCallback(() => {
    commands.openShellIconLog().catch((error: unknown) =>
      showToast({ type: "error", title: t("shellIcons.openLogFailed"), description: errorText(error) }),
    );
  }, [showToast, t]);

  const refreshExplorer = useCallback(() => {
    commands
      .restartExplorer()
      .then(() =>
        showToast({
          type: "success",
          title: t("shellIcons.explorerRefreshed"),
          description: t("shellIcons.explorerRefreshedDesc"),
        }),
      )
      .catch((error: unknown) =>
        showToast({ type: "error", title: t("shellIcons.refreshFailed"), description: errorText(error) }),
      );
  }, [showToast, t]);

  const openRegistry = useCallback(
    (entry: ShellIconEntry) => {
      commands.openShellIconRegistry(targetOf(entry)).catch((error: unknown) =>
        showToast({ type: "error", title: tc("registryLocationFailed"), description: errorText(error) }),
      );
    },
    [showToast, tc],
  );

  const askOperation = useCallback(
    (entry: ShellIconEntry, operation: ShellIconOperation) => setPendingAction({ target: targetOf(entry), operation }),
    [],
  );

  if (!isPageActive && !busy && !pendingAction) return null;

  const scanning = moduleState.status === "scanning";
  const counts = entries ? tileCounts(entries) : null;
  const grouped = entries ? sections(entries) : null;
  const confirmation = pendingAction ? confirmationKeys(pendingAction) : null;

  return (
    <>
      <ModuleCard
        title={tn("shellIcons")}
        description={tn("shellIconsDesc")}
        icon={<HardDrive size={22} aria-hidden />}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        countLabel={t("shellIcons.nodes", { count: moduleState.fileCount })}
        hideTotalSize
        onScan={() => void handleScan()}
        scanButtonText={scanning ? tc("scanningShort") : entries ? tc("rescan") : t("shellIcons.scan")}
        scanDisabled={busy}
        headerExtra={<span className="shell-icons__caution">{t("shellIcons.caution")}</span>}
        error={moduleState.error}
        afterDeletion={actOutcome}
      >
        <div className="shell-icons">
          <AdminNotice description={t("shellIcons.adminHint")} />
          {!entries && moduleState.status === "idle" && (
            <EmptyState
              icon={<HardDrive size={20} />}
              title={tc("notScannedShellIcons")}
              description={tc("shellScanDescription")}
            />
          )}
          {!entries && scanning && (
            <ScanStatePanel
              title={tc("scanningShort")}
              description={t("shellIcons.scanningDesc")}
              icon={<LoaderCircle className="spin" size={40} aria-hidden />}
            />
          )}
          {entries && counts && grouped && (
            <>
              <div className="shell-icons__tiles">
                <div className="shell-icons__tile">
                  <strong>{counts.scanned}</strong>
                  <span>{t("shellIcons.scannedNodes")}</span>
                </div>
                <div className="shell-icons__tile shell-icons__tile--brand">
                  <strong>{counts.operable}</strong>
                  <span>{t("shellIcons.actionableNodes")}</span>
                </div>
                <div className="shell-icons__tile shell-icons__tile--blue">
                  <strong>{counts.locked}</strong>
                  <span>{t("shellIcons.lockedNodes")}</span>
                </div>
              </div>
              <div className="shell-icons__info">
                <span className="shell-icons__hint">
                  <ShieldCheck size={14} aria-hidden /> {t("shellIcons.protectedHint")}
                </span>
                <span className="shell-icons__hint">
                  <CircleCheck size={14} aria-hidden /> {t("shellIcons.backupHint")}
                </span>
                {/* The buttons wrap as one group, never leaving the last alone on a line. */}
                <span className="shell-icons__tools">
                  <BusyButton className="shell-icons__tool" busy={openingBackupDir} onClick={() => void openBackupDir()}>
                    <FolderOpen size={14} aria-hidden /> {t("shellIcons.backupDir")}
                  </BusyButton>
                  <button type="button" className="shell-icons__tool" onClick={openLog}>
                    <FileText size={14} aria-hidden /> {t("shellIcons.operationLog")}
                  </button>
                  <button type="button" className="shell-icons__tool shell-icons__tool--brand" onClick={refreshExplorer}>
                    <RotateCcw size={14} aria-hidden /> {t("shellIcons.refresh")}
                  </button>
                </span>
              </div>
              {entries.length === 0 ? (
                <EmptyState
                  compact
                  tone="success"
                  icon={<CircleCheck size={20} />}
                  title={tc("noThirdPartyShellIcons")}
                  description={tc("noShellIconsDescription")}
                />
              ) : (
                <>
                  <EntrySection
                    title={t("shellIcons.myComputer")}
                    entries={grouped.myComputer}
                    busy={busy}
                    onOperation={askOperation}
                    onOpenRegistry={openRegistry}
                  />
                  <EntrySection
                    title={t("shellIcons.navigationPane")}
                    entries={grouped.navigationPane}
                    busy={busy}
                    onOperation={askOperation}
                    onOpenRegistry={openRegistry}
                  />
                </>
              )}
            </>
          )}
        </div>
      </ModuleCard>
      <ConfirmDialog
        isOpen={pendingAction !== null}
        title={confirmation ? t(confirmation.title) : ""}
        description={confirmation ? t(confirmation.description) : ""}
        warning={tc("shellDeleteWarning")}
        confirmText={confirmation ? t(confirmation.confirm) : undefined}
        cancelText={tc("cancel")}
        isDanger
        isConfirming={busy}
        onConfirm={() => void runPending()}
        onCancel={() => setPendingAction(null)}
      />
    </>
  );
}

function runOperation(target: ShellIconTarget, operation: ShellIconOperation) {
  switch (operation) {
    case "remove":
      return commands.removeShellIcon(target, 1);
    case "lock":
      return commands.removeShellIcon(target, 2);
    case "restore":
      return commands.restoreShellIcon(target);
    case "unlock":
      return commands.unlockShellIcon(target);
  }
}
