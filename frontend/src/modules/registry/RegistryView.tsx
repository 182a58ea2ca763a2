import { Check, Database, ShieldCheck, Trash2 } from "lucide-react";
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import * as commands from "../../commands";
import type { RegistryScanResult } from "../../commands/types";
import { CleanupErrors } from "../../components/registry-cleanup/CleanupErrors";
import { RegistryCleanupCard } from "../../components/registry-cleanup/RegistryCleanupCard";
import { useRegistryCleanup } from "../../components/registry-cleanup/useRegistryCleanup";
import { EmptyState } from "../../components/EmptyState";
import { CheckboxInput } from "../../components/inputs";
import { ScanProgressPanel } from "../../components/progress";
import { useToast } from "../../components/ToastProvider";
import { useAdminStatus } from "../../components/useAdminStatus";
import { useNamedAction } from "../../components/useNamedAction";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { useAssistantBridge } from "../../assistant/bridge";
import { registryAssistantHooksFor } from "./assistantHooks";
import {
  allSelected,
  cleanupEntries,
  deletedPaths,
  preselect,
  pruneResult,
  pruneSelection,
  tickedEntries,
  toggle,
} from "./model";
import "./RegistryView.css";
import { useRovingList, useRowLabel } from "../../components/useRovingList";

export function RegistryView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const backendText = useBackendText();
  const elevated = useAdminStatus();
  const { showToast } = useToast();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("registry");

  const cleanup = useRegistryCleanup<RegistryScanResult>(updateModuleState);
  const { result, selection, setSelection, setConfirmOpen, deleting, scan, remove } = cleanup;
  const [backupPath, setBackupPath] = useState<string | null>(null);
  const [permissionDeniedCount, setPermissionDeniedCount] = useState(0);

  const handleScan = () =>
    scan({
      run: commands.scanRegistryRedundancy,
      preselect,
      count: (answer) => answer.total_count,
      failureLog: "注册表扫描失败:",
      onStart: () => {
        setBackupPath(null);
        setPermissionDeniedCount(0);
      },
    });

  const handleDelete = () =>
    remove({
      sent: tickedEntries(result, selection),
      run: commands.deleteRegistryEntries,
      onAnswer: (answer) => {
        setBackupPath(answer.backup_path);
        setPermissionDeniedCount(answer.permission_denied_count);
        // Said also when the list is left empty and nothing else on the page changes.
        if (answer.deleted_count > 0) {
          showToast({
            type: "success",
            title: t("registry.deletedTitle", { count: answer.deleted_count }),
            description: answer.backup_path ? t("registry.deletedBackup", { path: answer.backup_path }) : undefined,
          });
        }
      },
      logEntries: cleanupEntries,
      failures: (answer) =>
        answer.errors.length > 0
          ? { summary: (t) => t("modules:registry.errorSummary", { count: answer.errors.length }), lines: answer.errors }
          : null,
      deleted: deletedPaths,
      prune: pruneResult,
      pruneSelection,
      count: (next) => next.entries.length,
      failureLog: "删除失败:",
      onDone: triggerHealthRefresh,
    });

  const openBackupDir = useCallback(() => {
    commands.openRegistryBackupDir().catch((error: unknown) => console.error("打开备份目录失败:", error));
  }, []);

  useAssistantBridge("registry", registryAssistantHooksFor(result));

  const entries = result?.entries ?? [];
  const rows = useRovingList({ count: entries.length, label: tn("registry") });
  const rowName = useRowLabel();
  const named = useNamedAction();
  const everyTicked = allSelected(result, selection);
  const tickedCount = tickedEntries(result, selection).length;
  // Both buttons open the backup folder, and their names say so, as the settings' location rows do.
  const openBackupName = named(tc("open"), t("registry.backup"), "name");
  const backupLine = backupPath && (
    <p className="registry-view__backup">
      {t("registry.backup")}: <span className="registry-view__backup-path">{backupPath}</span>
      <button type="button" className="registry-view__link" aria-label={openBackupName} onClick={openBackupDir}>
        {tc("open")}
      </button>
    </p>
  );

  return (
    <RegistryCleanupCard
      isPageActive={isPageActive}
      cleanup={cleanup}
      moduleState={moduleState}
      title={tn("registry")}
      description={tn("registryDesc")}
      icon={Database}
      idleTitle={tc("notScannedRegistry")}
      idleDescription={t("registry.idleDesc")}
      onScan={() => void handleScan()}
      confirm={{
        title: tc("confirmDeleteRegistry"),
        description: t("registry.confirmDesc", { count: tickedCount }),
        warning: tc("registryDeleteWarning"),
      }}
      onDelete={() => void handleDelete()}
    >
      {result?.truncated && (
        <p className="registry-view__truncated">{t("registry.truncatedHint", { count: entries.length })}</p>
      )}
      {result && entries.length > 0 && (
        <div className="registry-view">
          <div className="registry-view__banner">
            <ShieldCheck size={18} aria-hidden />
            <div className="registry-view__banner-text">
              <strong>{t("registry.result")}</strong>
              <span>{tc("registryDeleteWarning")}</span>
            </div>
            <button type="button" className="registry-view__banner-button" aria-label={openBackupName} onClick={openBackupDir}>
              {tc("open")}
            </button>
          </div>
          {backupLine}
          <div className="registry-view__bar">
            <button
              type="button"
              className="registry-view__link"
              onClick={() => setSelection(everyTicked ? new Set() : preselect(result))}
            >
              {everyTicked ? tc("deselectAll") : tc("selectAll")}
            </button>
            <span className="registry-view__count">
              {t("registry.selected", { count: tickedCount })} / {entries.length}
            </span>
            <span className="registry-view__spacer" />
            {deleting ? (
              <ScanProgressPanel
                variant="floating"
                phaseLabel={t("registry.cleaning")}
                progressLabel={t("registry.cleaningDesc", { count: tickedCount })}
              />
            ) : (
              <button
                type="button"
                className="registry-view__delete"
                disabled={tickedCount === 0}
                onClick={() => setConfirmOpen(true)}
              >
                <Trash2 size={14} aria-hidden />
                {t("registry.deleteSelected")}
              </button>
            )}
          </div>
          <CleanupErrors block="registry-view" cleanup={cleanup}>
            {/* Advice to run as administrator only when the run is known not to be; elevated, the
                entries' own permissions denied it. */}
            {permissionDeniedCount > 0 && elevated !== null && (
              <p className="registry-view__admin-hint">
                {t(elevated ? "registry.deniedHint" : "registry.adminRequiredHint", { count: permissionDeniedCount })}
              </p>
            )}
          </CleanupErrors>
          <div className="registry-view__list" {...rows.listProps}>
            {entries.map((entry, index) => {
              const ticked = selection.has(entry.path);
              return (
                <div
                  key={entry.path}
                  {...rows.rowProps(index, {
                    label: rowName.label(entry.name, entry.path, backendText(entry.issue), entry.associated_path),
                    selected: ticked,
                  })}
                  className={`registry-view__entry${ticked ? " registry-view__entry--ticked" : ""}`}
                  onClick={() => setSelection((current) => toggle(current, entry.path))}
                >
                  <span role="gridcell" className="registry-view__tick">
                    <CheckboxInput
                      checked={ticked}
                      aria-label={entry.name}
                      onChange={() => setSelection((current) => toggle(current, entry.path))}
                    />
                  </span>
                  <div className="registry-view__entry-text" role="gridcell">
                    <span className="registry-view__name">{entry.name}</span>
                    <span className="registry-view__path" title={entry.path}>
                      {entry.path}
                    </span>
                    <span className="registry-view__issue">{backendText(entry.issue)}</span>
                    <span className="registry-view__associated">{entry.associated_path}</span>
                  </div>
                </div>
              );
            })}
          </div>
        </div>
      )}
      {result && entries.length === 0 && (
        <>
          <EmptyState
            tone="success"
            icon={<Check size={20} />}
            title={tc("noRegistryRedundancy")}
            description={t("registry.noResult")}
          />
          {backupLine}
        </>
      )}
    </RegistryCleanupCard>
  );
}
