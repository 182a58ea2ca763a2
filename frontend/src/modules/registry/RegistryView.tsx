import { Check, Database, ShieldCheck, Trash2 } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import * as commands from "../../commands";
import type { RegistryEntry, RegistryScanResult } from "../../commands/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { EmptyState } from "../../components/EmptyState";
import { CheckboxInput } from "../../components/inputs";
import { ModuleCard } from "../../components/ModuleCard";
import { ScanProgressPanel, ScanStatePanel } from "../../components/progress";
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


const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function RegistryView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const backendText = useBackendText();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("registry");

  const [result, setResult] = useState<RegistryScanResult | null>(null);
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [errorSummary, setErrorSummary] = useState<string | null>(null);
  const [errorList, setErrorList] = useState<string[]>([]);
  const [errorsExpanded, setErrorsExpanded] = useState(false);
  const [backupPath, setBackupPath] = useState<string | null>(null);
  const [permissionDeniedCount, setPermissionDeniedCount] = useState(0);
  const deletingRef = useRef(false);
  // The list shown now, which a scan may have replaced while a deletion ran.
  const resultRef = useRef(result);
  resultRef.current = result;

  const handleScan = useCallback(async () => {
    updateModuleState({ status: "scanning", error: null });
    setResult(null);
    setSelection(new Set());
    setErrorSummary(null);
    setErrorList([]);
    setErrorsExpanded(false);
    setBackupPath(null);
    setPermissionDeniedCount(0);
    try {
      const answer = await commands.scanRegistryRedundancy();
      resultRef.current = answer;
      setResult(answer);
      setSelection(preselect(answer));
      updateModuleState({ status: "done", fileCount: answer.total_count, totalSize: 0, error: null });
    } catch (error) {
      console.error("注册表扫描失败:", error);
      updateModuleState({ status: "error", error: errorText(error) });
    }
  }, [updateModuleState]);

  const handleDelete = useCallback(async () => {
    const sent: RegistryEntry[] = tickedEntries(result, selection);
    if (!result || sent.length === 0 || deletingRef.current) return;
    deletingRef.current = true;
    setDeleting(true);
    setErrorSummary(null);
    setErrorList([]);
    setErrorsExpanded(false);
    try {
      const answer = await commands.deleteRegistryEntries(sent);
      setBackupPath(answer.backup_path);
      setPermissionDeniedCount(answer.permission_denied_count);
      commands.recordCleanupAction(cleanupEntries(sent, answer)).catch((error: unknown) => {
        console.error("记录清理日志失败:", error);
      });
      if (answer.errors.length > 0) {
        setErrorSummary(t("registry.errorSummary", { count: answer.errors.length }));
        setErrorList(answer.errors);
      }
      // A scan may have answered meanwhile: prune the list shown now, never bring back the older one.
      const deleted = deletedPaths(sent, answer);
      const next = pruneResult(resultRef.current, deleted);
      setResult(next);
      if (next) updateModuleState({ fileCount: next.entries.length });
      setSelection((current) => pruneSelection(current, deleted));
      triggerHealthRefresh();
    } catch (error) {
      console.error("删除失败:", error);
      setErrorSummary(errorText(error));
      setErrorList([errorText(error)]);
    } finally {
      deletingRef.current = false;
      setDeleting(false);
      setConfirmOpen(false);
    }
  }, [result, selection, t, triggerHealthRefresh, updateModuleState]);

  const openBackupDir = useCallback(() => {
    commands.openRegistryBackupDir().catch((error: unknown) => console.error("打开备份目录失败:", error));
  }, []);

  useAssistantBridge("registry", registryAssistantHooksFor(result));

  if (!isPageActive && !deleting && !confirmOpen) return null;

  const entries = result?.entries ?? [];
  const everyTicked = allSelected(result, selection);
  const tickedCount = tickedEntries(result, selection).length;

  return (
    <>
      <ModuleCard
        title={tn("registry")}
        description={tn("registryDesc")}
        icon={<Database size={22} aria-hidden />}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        countLabel={tc("countUnits.entries", { count: moduleState.fileCount })}
        hideTotalSize
        onScan={() => void handleScan()}
        error={moduleState.error}
      >
        {moduleState.status === "idle" && !result && (
          <EmptyState
            icon={<Database size={20} />}
            title={tc("notScannedRegistry")}
            description={t("registry.idleDesc")}
          />
        )}
        {result?.truncated && (
          <p className="registry-view__truncated">{t("registry.truncatedHint", { count: entries.length })}</p>
        )}
        {moduleState.status === "scanning" && !result && (
          <ScanStatePanel title={tc("scanningShort")} description={t("registry.idleDesc")} />
        )}
        {result && entries.length > 0 && (
          <div className="registry-view">
            <div className="registry-view__banner">
              <ShieldCheck size={18} aria-hidden />
              <div className="registry-view__banner-text">
                <strong>{t("registry.result")}</strong>
                <span>{tc("registryDeleteWarning")}</span>
              </div>
              <button type="button" className="registry-view__banner-button" onClick={openBackupDir}>
                {tc("open")}
              </button>
            </div>
            {backupPath && (
              <p className="registry-view__backup">
                {t("registry.backup")}: <span className="registry-view__backup-path">{backupPath}</span>
                <button type="button" className="registry-view__link" onClick={openBackupDir}>
                  {tc("open")}
                </button>
              </p>
            )}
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
            {errorSummary && (
              <div className="registry-view__errors" role="alert">
                <div className="registry-view__errors-head">
                  <span>{errorSummary}</span>
                  {errorList.length > 0 && (
                    <button type="button" className="registry-view__link" onClick={() => setErrorsExpanded((v) => !v)}>
                      {errorsExpanded ? tc("close") : tc("viewDetails")}
                    </button>
                  )}
                </div>
                {permissionDeniedCount > 0 && (
                  <p className="registry-view__admin-hint">
                    {t("registry.adminRequiredHint", { count: permissionDeniedCount })}
                  </p>
                )}
                {errorsExpanded && (
                  <div className="registry-view__error-list">
                    {errorList.map((line, index) => (
                      <p key={index}>{line}</p>
                    ))}
                  </div>
                )}
              </div>
            )}
            <ul className="registry-view__list">
              {entries.map((entry) => {
                const ticked = selection.has(entry.path);
                return (
                  <li
                    key={entry.path}
                    className={`registry-view__entry${ticked ? " registry-view__entry--ticked" : ""}`}
                    onClick={() => setSelection((current) => toggle(current, entry.path))}
                  >
                    <CheckboxInput
                      checked={ticked}
                      aria-label={entry.name}
                      onChange={() => setSelection((current) => toggle(current, entry.path))}
                    />
                    <div className="registry-view__entry-text">
                      <span className="registry-view__name">{entry.name}</span>
                      <span className="registry-view__path" title={entry.path}>
                        {entry.path}
                      </span>
                      <span className="registry-view__issue">{backendText(entry.issue)}</span>
                      <span className="registry-view__associated">{entry.associated_path}</span>
                    </div>
                  </li>
                );
              })}
            </ul>
          </div>
        )}
        {result && entries.length === 0 && (
          <EmptyState
            tone="success"
            icon={<Check size={20} />}
            title={tc("noRegistryRedundancy")}
            description={t("registry.noResult")}
          />
        )}
      </ModuleCard>
      <ConfirmDialog
        isOpen={confirmOpen}
        title={tc("confirmDeleteRegistry")}
        description={t("registry.confirmDesc", { count: tickedCount })}
        warning={tc("registryDeleteWarning")}
        confirmText={tc("delete")}
        cancelText={tc("cancel")}
        isDanger
        isConfirming={deleting}
        onConfirm={() => void handleDelete()}
        onCancel={() => setConfirmOpen(false)}
      />
    </>
  );
}
