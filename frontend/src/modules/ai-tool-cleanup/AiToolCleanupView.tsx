import { Bot, ChevronRight, FolderOpen, LoaderCircle } from "lucide-react";
import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import { AnimatedCollapse } from "../../components/AnimatedCollapse";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { CheckboxInput } from "../../components/inputs";
import { EmptyState } from "../../components/EmptyState";
import { ModuleCard, type ModuleCardStatus } from "../../components/ModuleCard";
import { SelectionToolbar } from "../../components/ModuleToolbar";
import { ScanStatePanel } from "../../components/progress";
import { useToast } from "../../components/ToastProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { formatSize } from "../../utils/format";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { useAssistantBridge } from "../../assistant/bridge";
import { AiCacheFilesDialog, type AiCacheFolder } from "./AiCacheFilesDialog";
import { aiToolsReadItemDetail, aiToolsReadItems, aiToolsSummary } from "./assistantHooks";
import {
  allEntryPaths,
  everythingSelected,
  groupCheckState,
  selectedSize,
  toggleAll,
  toggleEntry,
  toggleGroup,
  type AiToolCacheGroup,
  type AiToolCacheScan,
} from "./model";
import { errorText } from "../../utils/errorText";
import "./AiToolCleanupView.css";
import { rovingRowProps, useRovingList, useRowLabel } from "../../components/useRovingList";
import { useNamedAction } from "../../components/useNamedAction";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { BusyButton } from "../../components/BusyButton";

export function AiToolCleanupView({ isPageActive }: ModuleViewProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const { showToast } = useToast();
  const [result, setResult] = useState<AiToolCacheScan | null>(null);
  const [scanning, setScanning] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState("");
  const [cleared, setCleared] = useState(false);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [folder, setFolder] = useState<AiCacheFolder | null>(null);
  const busy = useRef(false);
  const { outcome: actOutcome, begin: actBegin, done: actDone } = useAfterDeletion();

  const runScan = useCallback(async () => {
    setScanning(true);
    setError("");
    try {
      const answer = await commands.scanAiToolCaches();
      setResult(answer);
      setSelection(new Set());
      setExpanded(null);
    } catch (failure) {
      console.error("扫描 AI 工具缓存失败:", failure);
      setError(errorText(failure));
    } finally {
      setScanning(false);
    }
  }, []);

  const userScan = useCallback(() => {
    if (busy.current) return;
    setCleared(false);
    void runScan();
  }, [runScan]);

  const runDeletion = useCallback(async () => {
    setConfirmOpen(false);
    const paths = [...selection];
    if (paths.length === 0 || busy.current) return;
    busy.current = true;
    actBegin();
    setDeleting(true);
    try {
      const answer = await commands.deleteAiToolCaches(paths);
      if (answer.failed.length === 0) {
        showToast({ type: "success", title: t("aiTools.deletedTitle", { count: answer.deleted }), description: t("aiTools.deletedDesc") });
      } else if (answer.deleted === 0) {
        showToast({ type: "error", title: t("aiTools.deleteFailed"), description: t("aiTools.deleteFailedDesc") });
      } else {
        showToast({
          type: "warning",
          title: t("aiTools.deletePartialTitle", {
            success: answer.deleted.toLocaleString(),
            failed: answer.failed.length.toLocaleString(),
          }),
          description: t("aiTools.deletePartialDesc"),
        });
      }
      setCleared(answer.deleted > 0);
      await runScan();
    } catch (failure) {
      console.error("删除 AI 工具缓存失败:", failure);
      showToast({ type: "error", title: t("aiTools.deleteFailed"), description: errorText(failure) });
    } finally {
      setDeleting(false);
      busy.current = false;
      // The toast says the result, the card the end of the scan that read the list again.
      actDone();
    }
  }, [actBegin, actDone, runScan, selection, showToast, t]);

  const openFolder = useCallback((path: string) => {
    commands.openInFolder(path).catch((failure: unknown) => console.error("打开文件夹失败:", failure));
  }, []);

  useAssistantBridge("ai-tool-cleanup", {
    summary: () => aiToolsSummary(result, selection.size),
    readItems: (query, offset, limit) => aiToolsReadItems(result, query, offset, limit),
    readItemDetail: (text) => aiToolsReadItemDetail(result, text),
  });

  const status: ModuleCardStatus = scanning || deleting ? "scanning" : result ? "done" : "idle";
  const entries = allEntryPaths(result);
  // The tools are one list, one stop in the tab order, as every module's result is: the focus
  // comes back to it after a deletion.
  const groupRows = useRovingList({ count: result?.groups.length ?? 0, label: tn("aiToolCleanup") });

  let body: React.ReactNode;
  if (scanning) {
    body = <ScanStatePanel title={t("aiTools.scanning")} description={t("aiTools.scanningDesc")} />;
  } else if (result && result.groups.length === 0) {
    const rescan = (
      <button type="button" className="ai-tools__link" onClick={userScan}>
        {t("aiTools.rescan")}
      </button>
    );
    body = cleared ? (
      <EmptyState tone="success" title={t("aiTools.clearedTitle")} action={rescan} />
    ) : (
      <EmptyState icon={<Bot size={28} aria-hidden />} title={t("aiTools.emptyTitle")} description={t("aiTools.emptyDesc")} action={rescan} />
    );
  } else if (result) {
    body = (
      <div className="ai-tools__groups" {...groupRows.listProps}>
        {result.groups.map((group, index) => (
          <ToolGroupCard
            key={group.toolId}
            index={index}
            isStop={index === groupRows.stop}
            group={group}
            selection={selection}
            expanded={expanded === group.toolId}
            onExpand={() => setExpanded((open) => (open === group.toolId ? null : group.toolId))}
            onToggleGroup={() => setSelection((current) => toggleGroup(current, group))}
            onToggleEntry={(path) => setSelection((current) => toggleEntry(current, path))}
            onOpenFolder={openFolder}
            onViewAll={(path, name) => setFolder({ path, name })}
          />
        ))}
      </div>
    );
  } else {
    body = (
      <EmptyState
        title={t("aiTools.idleTitle")}
        description={t("aiTools.idleDesc")}
        action={
          <BusyButton className="ai-tools__start" busy={status === "scanning"} onClick={userScan}>
            {status === "scanning" && <LoaderCircle size={14} className="spin" aria-hidden />} {t("aiTools.scan")}
          </BusyButton>
        }
      />
    );
  }

  return (
    <>
      <ModuleCard
        title={tn("aiToolCleanup")}
        description={tn("aiToolCleanupDesc")}
        icon={<Bot size={22} aria-hidden />}
        status={status}
        fileCount={result?.totalFiles ?? 0}
        totalSize={result?.totalSize ?? 0}
        onScan={userScan}
        scanDisabled={status === "scanning"}
        error={error || null}
        afterDeletion={actOutcome}
      >
        {body}
        {isPageActive && result && result.groups.length > 0 && (
          <SelectionToolbar
            busy={deleting}
            busyPhase={t("aiTools.deleting")}
            busyProgress={t("aiTools.deletingDesc", { count: selection.size })}
            toggleAllLabel={everythingSelected(result, selection) ? t("aiTools.deselectAll") : t("aiTools.selectAll")}
            toggleAllDisabled={entries.length === 0}
            onToggleAll={() => setSelection((current) => toggleAll(result, current))}
            deleteLabel={t("common:withCount", { label: t("aiTools.delete"), value: selection.size.toLocaleString() })}
            deleteDisabled={selection.size === 0 || deleting}
            onDelete={() => setConfirmOpen(true)}
          />
        )}
      </ModuleCard>
      <AiCacheFilesDialog folder={folder} onClose={() => setFolder(null)} onOpenFolder={openFolder} />
      <ConfirmDialog
        isOpen={confirmOpen}
        title={t("aiTools.confirmTitle", { count: selection.size })}
        description={t("aiTools.confirmDesc", { size: formatSize(selectedSize(result, selection)) })}
        warning={t("aiTools.confirmWarning")}
        confirmText={t("aiTools.delete")}
        cancelText={tc("cancel")}
        isDanger
        onConfirm={() => void runDeletion()}
        onCancel={() => setConfirmOpen(false)}
      />
    </>
  );
}

interface ToolGroupCardProps {
  /** The tool's place in the list, and whether Tab enters the list at it. */
  index: number;
  isStop: boolean;
  group: AiToolCacheGroup;
  selection: Set<string>;
  expanded: boolean;
  onExpand: () => void;
  onToggleGroup: () => void;
  onToggleEntry: (path: string) => void;
  onOpenFolder: (path: string) => void;
  onViewAll: (path: string, name: string) => void;
}

function ToolGroupCard(props: ToolGroupCardProps) {
  const named = useNamedAction();
  const { group, selection, expanded } = props;
  const { t } = useTranslation("modules");
  const state = groupCheckState(group, selection);
  const rows = useRovingList({ count: group.entries.length, label: group.toolName });
  const rowName = useRowLabel();
  const summary = t("aiTools.summary", {
    dirs: t("aiTools.dirCount", { count: group.entries.length }),
    files: t("common:fileCount", { count: group.fileCount }),
  });
  return (
    <div
      className="ai-tools__group"
      data-tool={group.toolId}
      {...rovingRowProps(props.index, props.isStop, {
        label: rowName.label(group.toolName, summary, formatSize(group.totalSize)),
        selected: state === "all",
      })}
    >
      <div role="gridcell" className="ai-tools__group-header" onClick={props.onExpand}>
        <button
          type="button"
          className="ai-tools__expand"
          aria-expanded={expanded}
          aria-label={group.toolName}
          onClick={(event) => {
            event.stopPropagation();
            props.onExpand();
          }}
        >
          <ChevronRight size={16} aria-hidden className="ai-tools__chevron" style={{ transform: expanded ? "rotate(90deg)" : "none" }} />
        </button>
        <CheckboxInput
          checked={state === "all"}
          mixed={state === "some"}
          aria-label={group.toolName}
          onChange={props.onToggleGroup}
        />
        <Bot size={18} aria-hidden className="ai-tools__icon" />
        <div className="ai-tools__group-text">
          <span className="ai-tools__tool-name">{group.toolName}</span>
          <span className="ai-tools__group-summary">{summary}</span>
        </div>
        <span className="ai-tools__group-size">{formatSize(group.totalSize)}</span>
      </div>
      <div role="gridcell">
        <AnimatedCollapse expanded={expanded}>
          <div className="ai-tools__entries" {...rows.listProps}>
            {group.entries.map((entry, index) => {
              const selected = selection.has(entry.path);
              return (
                <div
                  key={entry.path}
                  {...rows.rowProps(index, { label: rowName.label(entry.name, entry.path, formatSize(entry.size)), selected })}
                  className={`ai-tools__entry${selected ? " ai-tools__entry--selected" : ""}`}
                  data-path={entry.path}
                  onClick={() => props.onToggleEntry(entry.path)}
                >
                  <span role="gridcell" className="ai-tools__entry-tick">
                    <CheckboxInput checked={selected} aria-label={entry.path} onChange={() => props.onToggleEntry(entry.path)} />
                  </span>
                  <span className="ai-tools__entry-name" role="gridcell">
                    {entry.name}
                  </span>
                  <span className="ai-tools__entry-path" role="gridcell" title={entry.path}>
                    {entry.path}
                  </span>
                  <span className="ai-tools__entry-size" role="gridcell">
                    {formatSize(entry.size)}
                  </span>
                  <span className="ai-tools__entry-actions" role="gridcell">
                    <button
                      type="button"
                      title={t("aiTools.openFolder")}
                      aria-label={named(t("aiTools.openFolder"), entry.path)}
                      onClick={(event) => {
                        event.stopPropagation();
                        props.onOpenFolder(entry.path);
                      }}
                    >
                      <FolderOpen size={14} aria-hidden />
                    </button>
                    <AskAiButton question={buildAskQuestion(entry.path, "folder")} target={entry.path} />
                    <button
                      type="button"
                      className="ai-tools__link"
                      onClick={(event) => {
                        event.stopPropagation();
                        props.onViewAll(entry.path, entry.name);
                      }}
                    >
                      {t("aiTools.viewAll")}
                    </button>
                  </span>
                </div>
              );
            })}
          </div>
        </AnimatedCollapse>
      </div>
    </div>
  );
}
