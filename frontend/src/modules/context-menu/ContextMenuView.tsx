import {
  ChevronDown,
  ChevronRight,
  FolderOpen,
  MousePointerClick,
  Shield,
  ShieldCheck,
  Terminal,
  Trash2,
  TriangleAlert,
} from "lucide-react";
import { useCallback, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import type { ContextMenuEntry, ContextMenuScanResult } from "../../commands/types";
import { AdminNotice } from "../../components/AdminNotice";
import { CleanupErrors } from "../../components/registry-cleanup/CleanupErrors";
import { RegistryCleanupCard } from "../../components/registry-cleanup/RegistryCleanupCard";
import { useRegistryCleanup } from "../../components/registry-cleanup/useRegistryCleanup";
import { EmptyState } from "../../components/EmptyState";
import { CheckboxInput } from "../../components/inputs";
import { SelectionToolbar } from "../../components/ModuleToolbar";
import { useAdminStatus } from "../../components/useAdminStatus";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { useAssistantBridge } from "../../assistant/bridge";
import { contextMenuAssistantHooksFor } from "./assistantHooks";
import {
  allTickableSelected,
  cleanupEntries,
  deletedIds,
  deleteRequests,
  failureSentences,
  groupByScope,
  hklmWarningCount,
  isInvalid,
  isUndecided,
  preselect,
  pruneResult,
  pruneSelection,
  shortCommand,
  toggleAll,
  toggleEntry,
  visibleEntries,
} from "./model";
import "./ContextMenuView.css";
import { useRovingList, type RovingRowProps, useRowLabel } from "../../components/useRovingList";

const KNOWN_SCOPES = new Set(["file", "folder", "background", "drive", "library"]);

function ScopeChip({ scope }: { scope: string }) {
  const { t } = useTranslation("modules");
  const known = KNOWN_SCOPES.has(scope);
  return (
    <span className={`status-chip context-menu__scope context-menu__scope--${known ? scope : "other"}`}>
      {known ? t(`contextMenu.scope.${scope}`) : scope}
    </span>
  );
}

interface EntryCardProps {
  row: RovingRowProps;
  entry: ContextMenuEntry;
  ticked: boolean;
  open: boolean;
  onToggle: (entry: ContextMenuEntry) => void;
  onToggleDetails: (id: string) => void;
}

function EntryCard({ row, entry, ticked, open, onToggle, onToggleDetails }: EntryCardProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const rowName = useRowLabel();
  const protectedEntry = entry.is_system_protected;
  const invalid = isInvalid(entry);
  const classes = ["context-menu__entry"];
  if (protectedEntry) classes.push("context-menu__entry--protected");
  else if (ticked) classes.push("context-menu__entry--ticked");
  let icon = <MousePointerClick size={18} aria-hidden />;
  let iconClass = "context-menu__entry-icon--ok";
  if (protectedEntry) {
    icon = <Shield size={18} aria-hidden />;
    iconClass = "context-menu__entry-icon--danger";
  } else if (invalid) {
    icon = <TriangleAlert size={18} aria-hidden />;
    iconClass = "context-menu__entry-icon--danger";
  } else if (isUndecided(entry)) {
    iconClass = "context-menu__entry-icon--muted";
  }
  return (
    <div
      {...row}
      aria-label={rowName.label(
        entry.display_name || entry.key_name,
        entry.risk_level === "danger" && t("contextMenu.systemProtected"),
        entry.risk_level === "caution" && t("contextMenu.caution"),
        KNOWN_SCOPES.has(entry.scope) ? t(`contextMenu.scope.${entry.scope}`) : entry.scope,
        entry.reg_root,
        invalid && t("contextMenu.missing"),
        isUndecided(entry) && t("contextMenu.unknown"),
        entry.needs_admin && t("contextMenu.admin"),
        entry.exe_path,
        protectedEntry && rowName.cannotTick(t("contextMenu.comWarning")),
      )}
      aria-selected={ticked}
      className={classes.join(" ")} onClick={() => onToggle(entry)} data-entry-id={entry.id}>
      <div className="context-menu__entry-row" role="gridcell">
        <CheckboxInput
          checked={ticked}
          disabled={protectedEntry}
          aria-label={entry.display_name || entry.key_name}
          onChange={() => onToggle(entry)}
        />
        <span className={`context-menu__entry-icon ${iconClass}`}>{icon}</span>
        <div className="context-menu__entry-text">
          <div className="context-menu__entry-title">
            <span className="context-menu__name">{entry.display_name || entry.key_name}</span>
            {entry.risk_level === "danger" && (
              <span className="status-chip context-menu__chip--danger">{t("contextMenu.systemProtected")}</span>
            )}
            {entry.risk_level === "caution" && (
              <span className="status-chip context-menu__chip--warning">{t("contextMenu.caution")}</span>
            )}
            <ScopeChip scope={entry.scope} />
            <span className="status-chip context-menu__chip--grey">{entry.reg_root}</span>
            {invalid && <span className="status-chip context-menu__chip--danger">{t("contextMenu.missing")}</span>}
            {isUndecided(entry) && <span className="status-chip context-menu__chip--grey">{t("contextMenu.unknown")}</span>}
            {entry.needs_admin && <span className="status-chip context-menu__chip--warning">{t("contextMenu.admin")}</span>}
          </div>
          {entry.exe_path && (
            <span
              className={`context-menu__exe${invalid ? " context-menu__exe--invalid" : ""}`}
              title={entry.exe_path}
            >
              <FolderOpen size={12} aria-hidden /> {entry.exe_path}
            </span>
          )}
          {protectedEntry && <span className="context-menu__com-warning">{t("contextMenu.comWarning")}</span>}
        </div>
        <button
          type="button"
          className="context-menu__details-toggle"
          title={tc("viewDetails")}
          aria-label={`${tc("viewDetails")} ${entry.display_name || entry.key_name}`}
          aria-expanded={open}
          onClick={(event) => {
            event.stopPropagation();
            onToggleDetails(entry.id);
          }}
        >
          {open ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
        </button>
      </div>
      {open && (
        <div className="context-menu__details" role="gridcell" onClick={(event) => event.stopPropagation()}>
          <p>
            <span className="context-menu__details-label">{t("contextMenu.registryPath")}</span>
            <code>{entry.registry_path}</code>
          </p>
          {entry.command && (
            <p>
              <span className="context-menu__details-label">
                <Terminal size={12} aria-hidden /> {t("contextMenu.command")}
              </span>
              <code title={entry.command}>{shortCommand(entry.command)}</code>
            </p>
          )}
          {entry.icon_path && (
            <p>
              <span className="context-menu__details-label">{t("contextMenu.icon")}</span>
              <code>{entry.icon_path}</code>
            </p>
          )}
        </div>
      )}
    </div>
  );
}

interface EntryListProps {
  scope: string;
  entries: ContextMenuEntry[];
  selection: Set<string>;
  openDetails: Set<string>;
  onToggle: (entry: ContextMenuEntry) => void;
  onToggleDetails: (id: string) => void;
}

/** One scope's entries: a single stop in the tab order, its rows reached by the arrow keys. */
function EntryList({ scope, entries, selection, openDetails, onToggle, onToggleDetails }: EntryListProps) {
  const { t } = useTranslation("modules");
  const rows = useRovingList({ count: entries.length, label: KNOWN_SCOPES.has(scope) ? t(`contextMenu.scope.${scope}`) : scope });
  return (
    <div className="context-menu__entries" {...rows.listProps}>
      {entries.map((entry, index) => (
        <EntryCard
          key={entry.id}
          row={rows.rowProps(index)}
          entry={entry}
          ticked={selection.has(entry.id)}
          open={openDetails.has(entry.id)}
          onToggle={onToggle}
          onToggleDetails={onToggleDetails}
        />
      ))}
    </div>
  );
}

export function ContextMenuView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const { moduleState, updateModuleState } = useModuleDashboard("contextMenu");
  const elevated = useAdminStatus();

  const cleanup = useRegistryCleanup<ContextMenuScanResult>(updateModuleState);
  const { result, selection, setSelection, setConfirmOpen, deleting, scan, remove } = cleanup;
  const [collapsedScopes, setCollapsedScopes] = useState<Set<string>>(() => new Set());
  const [invalidOnly, setInvalidOnly] = useState(false);
  const [openDetails, setOpenDetails] = useState<Set<string>>(() => new Set());

  const handleScan = () =>
    scan({
      run: commands.scanContextMenu,
      preselect,
      count: (answer) => answer.invalid_count,
      failureLog: "右键菜单扫描失败:",
    });

  const handleDelete = () =>
    remove({
      sent: deleteRequests(result, selection),
      run: commands.deleteContextMenuEntries,
      logEntries: cleanupEntries,
      failures: (answer) => {
        const sentences = failureSentences(answer);
        return sentences.length > 0
          ? { summary: (t) => t("common:failedCount", { count: sentences.length }), lines: sentences }
          : null;
      },
      deleted: (_sent, answer) => deletedIds(answer),
      prune: pruneResult,
      pruneSelection,
      count: (next) => next.invalid_count,
      failureLog: "删除右键菜单条目失败:",
      // It shows no toast: the page's region says what went; failures are in the error box.
      said: (answer) => {
        const deleted = deletedIds(answer).size;
        return deleted > 0 ? t("contextMenu.deleted", { count: deleted }) : "";
      },
    });

  const openBackupDir = useCallback(() => {
    commands.openContextMenuBackupDir().catch((error: unknown) => console.error("打开备份目录失败:", error));
  }, []);

  const handleToggle = useCallback(
    (entry: ContextMenuEntry) => setSelection((current) => toggleEntry(current, entry)),
    [],
  );
  const handleToggleDetails = useCallback(
    (id: string) =>
      setOpenDetails((current) => {
        const next = new Set(current);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    [],
  );

  const visible = useMemo(() => visibleEntries(result, invalidOnly), [result, invalidOnly]);
  const groups = useMemo(() => groupByScope(visible), [visible]);

  useAssistantBridge("context-menu", contextMenuAssistantHooksFor(result));

  const warningCount = hklmWarningCount(result, selection, elevated);
  const selectAllState = allTickableSelected(visible, selection);

  return (
    <RegistryCleanupCard
      isPageActive={isPageActive}
      cleanup={cleanup}
      moduleState={moduleState}
      title={tn("contextMenu")}
      description={tn("contextMenuDesc")}
      icon={MousePointerClick}
      headerExtra={<span className="context-menu__risk-chip">{t("contextMenu.highRisk")}</span>}
      countLabel={t("contextMenu.invalidUnit", { count: moduleState.fileCount })}
      figures={
        result
          ? [
              { label: t("contextMenu.scanned"), value: result.entries.length },
              { label: t("contextMenu.invalid"), value: result.invalid_count },
            ]
          : undefined
      }
      idleTitle={tc("notScannedContextMenu")}
      idleDescription={t("contextMenu.idleDesc")}
      onScan={() => void handleScan()}
      confirm={{
        title: tc("confirmDeleteContextMenu"),
        description: t("contextMenu.confirmDesc", { count: selection.size }),
        warning:
          warningCount > 0
            ? t("contextMenu.adminBlockedWarning", { count: warningCount })
            : tc("contextMenuDeleteWarning"),
      }}
      onDelete={() => void handleDelete()}
    >
      {result && (
        <div className="context-menu">
          <AdminNotice description={t("contextMenu.adminHint")} />
          <div className="context-menu__banner">
            <ShieldCheck size={18} aria-hidden />
            <div>
              <strong>{t("contextMenu.safetyTitle")}</strong>
              <p>{t("contextMenu.safetyDesc")}</p>
            </div>
          </div>
          <div className="context-menu__tiles">
            <div className="context-menu__tile">
              <strong>{result.entries.length}</strong>
              <span>{t("contextMenu.scanned")}</span>
            </div>
            <div className="context-menu__tile context-menu__tile--danger">
              <strong>{result.invalid_count}</strong>
              <span>{t("contextMenu.invalid")}</span>
            </div>
            <div className="context-menu__tile context-menu__tile--brand">
              <strong>{result.scan_duration_ms} ms</strong>
              <span>{t("contextMenu.duration")}</span>
            </div>
          </div>
          <div className="context-menu__filter-row">
            <button
              type="button"
              className={`context-menu__filter${invalidOnly ? " context-menu__filter--on" : ""}`}
              aria-pressed={invalidOnly}
              onClick={() => setInvalidOnly((value) => !value)}
            >
              {t("contextMenu.invalidOnly")}
            </button>
            <span className="context-menu__selected">{t("contextMenu.selected", { count: selection.size })}</span>
            <span className="context-menu__spacer" />
            <button type="button" className="context-menu__backup" onClick={openBackupDir}>
              <FolderOpen size={14} aria-hidden /> {t("contextMenu.openBackupDir")}
            </button>
          </div>
          <SelectionToolbar
            busy={deleting}
            busyPhase={t("contextMenu.cleaning")}
            busyProgress={t("contextMenu.cleaningDesc", { count: selection.size })}
            busyHint={tc("doNotCloseWindow")}
            toggleAllLabel={selectAllState ? tc("deselectAll") : tc("selectAll")}
            onToggleAll={() => setSelection((current) => toggleAll(visible, current))}
            deleteLabel={
              <>
                <Trash2 size={14} aria-hidden />
                {t("contextMenu.deleteSelected")}
              </>
            }
            deleteDisabled={selection.size === 0 || deleting}
            onDelete={() => setConfirmOpen(true)}
          />
          <CleanupErrors block="context-menu" cleanup={cleanup} bullet="• " />
          {groups.map((group) => {
            const folded = collapsedScopes.has(group.scope);
            return (
              <section key={group.scope} className="context-menu__group">
                <button
                  type="button"
                  className="context-menu__group-head"
                  aria-expanded={!folded}
                  onClick={() =>
                    setCollapsedScopes((current) => {
                      const next = new Set(current);
                      if (next.has(group.scope)) next.delete(group.scope);
                      else next.add(group.scope);
                      return next;
                    })
                  }
                >
                  {folded ? <ChevronRight size={16} aria-hidden /> : <ChevronDown size={16} aria-hidden />}
                  <ScopeChip scope={group.scope} />
                  <span className="context-menu__group-count">
                    {group.entries.length.toLocaleString()} {tc("countUnits.entries", { count: group.entries.length })}
                  </span>
                </button>
                {!folded && (
                  <EntryList
                    scope={group.scope}
                    entries={group.entries}
                    selection={selection}
                    openDetails={openDetails}
                    onToggle={handleToggle}
                    onToggleDetails={handleToggleDetails}
                  />
                )}
              </section>
            );
          })}
          {visible.length === 0 &&
            (invalidOnly ? (
              <EmptyState
                compact
                tone="success"
                icon={<MousePointerClick size={20} />}
                title={t("contextMenu.noInvalid")}
                description={t("contextMenu.validOnly")}
              />
            ) : (
              <EmptyState
                compact
                icon={<MousePointerClick size={20} />}
                title={t("contextMenu.noEntries")}
                description={t("contextMenu.empty")}
              />
            ))}
        </div>
      )}
      {result && result.entries.length === 0 && (
        <EmptyState tone="success" title={tc("noContextMenuIssues")} description={t("contextMenu.allValid")} />
      )}
    </RegistryCleanupCard>
  );
}
