import { Folder, FolderOpen, Gamepad2, HardDrive, PackageX, Search, ShieldCheck, ShieldPlus } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useBackendText } from "../../i18n/backendText";
import * as commands from "../../commands";
import type {
  LeftoverDeleteResult,
  LeftoverItem,
  LeftoverScanResult,
  LeftoverWhitelistEntry,
  PermanentDeleteResult,
} from "../../commands/types";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { CheckboxInput } from "../../components/inputs";
import { EmptyState } from "../../components/EmptyState";
import { ModuleCard } from "../../components/ModuleCard";
import { runModuleScan } from "../../components/moduleScan";
import { ModuleToolbar } from "../../components/ModuleToolbar";
import { ScanStatePanel } from "../../components/progress";
import { useToast } from "../../components/ToastProvider";
import { useAfterDeletion } from "../../components/useAfterDeletion";
import { useAdminStatus } from "../../components/useAdminStatus";
import { MissingDataFolderNotice, useMissingDataFolder } from "../../components/DataFolderNotice";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import type { ModuleViewProps } from "../moduleViewProps";
import { recordCleanupAction } from "../../utils/cleanupLog";
import { formatSize } from "../../utils/format";
import { openInSearchEngine } from "../../utils/searchEngine";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { useAssistantBridge } from "../../assistant/bridge";
import { leftoversReadItemDetail, leftoversReadItems, leftoversSummary } from "./assistantHooks";
import { DeepCleanWarningDialog, DeletingOverlay } from "./LeftoverDialogs";
import { LeftoverWhitelistDialog } from "./LeftoverWhitelistDialog";
import {
  afterFolderDeletion,
  categoryBadge,
  categoryCounts,
  cleanupLogEntries,
  deletionErrorBox,
  everySelected,
  folderDeletionToast,
  formatAddedAt,
  isListedEntry,
  leftoverFailureText,
  percent,
  sameLeftoverPath,
  selectedSize,
  sizeTone,
  sourceLabel,
  succeededPaths,
  suspiciousSelection,
  toggleAll,
  toggleItem,
  withWhitelistEntry,
  withoutItems,
  withoutPaths,
  type ErrorBox,
} from "./model";
import { PermanentDeleteResultDialog } from "./PermanentDeleteResultDialog";
import { errorText } from "../../utils/errorText";
import "./LeftoversView.css";
import { useNamedAction } from "../../components/useNamedAction";
import { rovingRowProps, useRovingList, useRowLabel } from "../../components/useRovingList";

const failureBox = (text: string): ErrorBox => ({ summary: text, details: [text], paths: [null] });

// What the error box shows, kept as the back end answered so that it follows the language.
type DeletionTrouble = { answer: LeftoverDeleteResult } | { failure: string };

export function LeftoversView({ isPageActive }: ModuleViewProps) {
  const { t, i18n } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { t: tn } = useTranslation("nav");
  const { t: ts } = useTranslation("settings");
  const elevated = useAdminStatus();
  const { showToast } = useToast();
  const { moduleState, updateModuleState, triggerHealthRefresh } = useModuleDashboard("leftovers");

  const [result, setResult] = useState<LeftoverScanResult | null>(null);
  const [selection, setSelection] = useState<Set<string>>(() => new Set());
  const [deleting, setDeleting] = useState(false);
  const [trouble, setTrouble] = useState<DeletionTrouble | null>(null);
  const [errorExpanded, setErrorExpanded] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [deepWarningOpen, setDeepWarningOpen] = useState(false);
  const [permanentConfirmOpen, setPermanentConfirmOpen] = useState(false);
  const [resultOpen, setResultOpen] = useState(false);
  const [lastPermanent, setLastPermanent] = useState<PermanentDeleteResult | null>(null);
  const [forcePaths, setForcePaths] = useState<string[]>([]);
  const [whitelist, setWhitelist] = useState<LeftoverWhitelistEntry[]>([]);
  const [whitelistError, setWhitelistError] = useState("");
  const [whitelistOpen, setWhitelistOpen] = useState(false);
  const [candidate, setCandidate] = useState<LeftoverItem | null>(null);
  const [updating, setUpdating] = useState(false);
  const { outcome: deletionOutcome, done: deletionDone } = useAfterDeletion();
  const backendText = useBackendText();
  // Leftover deletions are refused while the whitelist's folder is out of reach: said before any.
  const missingDataFolder = useMissingDataFolder(isPageActive);

  // One destructive operation at a time, refused synchronously so a second click starts nothing.
  const busy = useRef(false);
  const forcing = useRef(false);
  const whitelistBusy = useRef(false);
  // The latest result, for answers that arrive after the render that started them.
  const resultRef = useRef(result);
  resultRef.current = result;
  const selectionRef = useRef(selection);
  selectionRef.current = selection;

  const scanning = moduleState.status === "scanning";
  const items = useMemo(() => result?.leftovers ?? [], [result]);
  const rows = useRovingList({ count: items.length, label: tn("leftovers") });

  /** Replaces the result and keeps the module record in step with it. */
  const applyResult = useCallback(
    (next: LeftoverScanResult) => {
      setResult(next);
      updateModuleState({ fileCount: next.leftovers.length, totalSize: next.total_size });
    },
    [updateModuleState],
  );

  const loadWhitelist = useCallback(async () => {
    try {
      setWhitelist(await commands.listLeftoverWhitelist());
      setWhitelistError("");
    } catch (error) {
      console.error("读取卸载残留白名单失败:", error);
      setWhitelistError(errorText(error));
    }
  }, []);

  useEffect(() => {
    void loadWhitelist();
  }, [loadWhitelist]);

  const scan = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    await runModuleScan(updateModuleState, {
      run: commands.scanUninstallLeftovers,
      onStart: () => {
        setResult(null);
        setSelection(new Set());
        setTrouble(null);
        setErrorExpanded(false);
      },
      onAnswer: (answer) => {
        setResult(answer);
        setSelection(new Set());
      },
      done: (answer) => ({ fileCount: answer.leftovers.length, totalSize: answer.total_size }),
      failureLog: "残留&缓存扫描失败:",
    });
    busy.current = false;
  }, [updateModuleState]);

  const deleteSelected = useCallback(async () => {
    const paths = [...selectionRef.current];
    if (paths.length === 0 || busy.current) return;
    busy.current = true;
    setDeleting(true);
    setTrouble(null);
    try {
      const answer = await commands.deleteLeftoverFolders(paths);
      const current = resultRef.current;
      recordCleanupAction(cleanupLogEntries(paths, current?.leftovers ?? [], answer)).catch((error: unknown) =>
        console.error("记录清理日志失败:", error),
      );
      setTrouble({ answer });
      setErrorExpanded(false);
      const toast = folderDeletionToast(answer, t, formatSize);
      showToast(toast);
      if (current) {
        const next = afterFolderDeletion(current, paths, answer);
        applyResult(next.result);
        setSelection(next.selection);
      }
      triggerHealthRefresh();
    } catch (error) {
      console.error("删除失败:", error);
      setTrouble({ failure: errorText(error) });
      showToast({ type: "error", title: t("leftovers.deleteFailed"), description: backendText(errorText(error)), duration: 7000 });
    } finally {
      setDeleting(false);
      setConfirmOpen(false);
      busy.current = false;
      // The toast says the result.
      deletionDone();
    }
  }, [applyResult, backendText, deletionDone, showToast, t, triggerHealthRefresh]);

  const deletePermanently = useCallback(async () => {
    const paths = [...selectionRef.current];
    if (paths.length === 0 || busy.current) return;
    busy.current = true;
    setDeleting(true);
    setTrouble(null);
    setErrorExpanded(false);
    setPermanentConfirmOpen(false);
    try {
      const answer = await commands.deleteLeftoversPermanent(paths, false);
      setLastPermanent(answer);
      setResultOpen(true);
      const gone = succeededPaths(answer);
      const current = resultRef.current;
      if (current) applyResult(withoutItems(current, (item) => gone.has(item.path)));
      setSelection((selected) => withoutPaths(selected, gone));
      triggerHealthRefresh();
    } catch (error) {
      console.error("深度清理失败:", error);
      setTrouble({ failure: errorText(error) });
      showToast({ type: "error", title: t("leftovers.deleteFailed"), description: backendText(errorText(error)), duration: 7000 });
    } finally {
      setDeleting(false);
      busy.current = false;
      // Its result dialog says the result and holds the focus until it is closed.
      deletionDone();
    }
  }, [applyResult, backendText, deletionDone, showToast, t, triggerHealthRefresh]);

  const forceDelete = useCallback(async () => {
    const paths = forcePaths;
    setForcePaths([]);
    if (paths.length === 0 || forcing.current) return;
    forcing.current = true;
    try {
      const answer = await commands.deleteLeftoversPermanent(paths, true);
      const gone = succeededPaths(answer);
      const current = resultRef.current;
      if (current) applyResult(withoutItems(current, (item) => gone.has(item.path)));
      setSelection((selected) => withoutPaths(selected, gone));
      setResultOpen(false);
      if (answer.success_count === 0) {
        showToast({
          type: "error",
          title: t("leftoversExtra.nothingDeleted"),
          description: answer.details[0] ? leftoverFailureText(answer.details[0], t, elevated) : "",
          duration: 7000,
        });
      } else {
        showToast({
          type: "success",
          title: t("leftoversExtra.forceDeleted", { count: answer.success_count, size: formatSize(answer.freed_size) }),
        });
      }
    } catch (error) {
      console.error("强制删除失败:", error);
      showToast({ type: "error", title: t("leftoversExtra.nothingDeleted"), description: backendText(errorText(error)), duration: 7000 });
    } finally {
      forcing.current = false;
      deletionDone();
    }
  }, [applyResult, backendText, deletionDone, elevated, forcePaths, showToast, t]);

  const addCandidate = useCallback(async () => {
    if (!candidate || whitelistBusy.current) return;
    whitelistBusy.current = true;
    setUpdating(true);
    let said = "";
    try {
      const entry = await commands.addLeftoverWhitelistEntry(candidate.path);
      // An add that finds the folder listed already answers that entry and writes nothing; its
      // toast says so, else the card's region says the folder is protected.
      const listed = isListedEntry(whitelist, entry);
      if (listed) {
        showToast({
          type: "info",
          title: t("leftovers.whitelistAlreadyListed", { time: formatAddedAt(entry.addedAt) }),
          description: entry.path,
        });
      }
      said = listed ? "" : t("leftoversExtra.whitelistAdded", { path: entry.path, interpolation: { escapeValue: false } });
      setWhitelist((entries) => withWhitelistEntry(entries, entry));
      const protectedItem = (item: LeftoverItem) => sameLeftoverPath(item.path, candidate.path);
      const current = resultRef.current;
      if (current) {
        const gone = new Set(current.leftovers.filter(protectedItem).map((item) => item.path));
        applyResult(withoutItems(current, protectedItem));
        setSelection((selected) => withoutPaths(selected, gone));
      }
      setCandidate(null);
      setWhitelistError("");
    } catch (error) {
      console.error("加入白名单失败:", error);
      setWhitelistError(errorText(error));
      showToast({ type: "error", title: t("leftovers.whitelistAddFailed"), description: backendText(errorText(error)) });
      // The toast says why: the question closes and gives the focus back to the row's button.
      setCandidate(null);
    } finally {
      setUpdating(false);
      whitelistBusy.current = false;
      // The row and its button are gone: the focus goes on from the list.
      deletionDone(said);
    }
  }, [applyResult, backendText, candidate, deletionDone, i18n.language, showToast, t, whitelist]);

  const removeEntry = useCallback(
    async (path: string) => {
      if (whitelistBusy.current) return;
      whitelistBusy.current = true;
      setUpdating(true);
      try {
        await commands.removeLeftoverWhitelistEntry(path);
        setWhitelist((entries) => entries.filter((entry) => !sameLeftoverPath(entry.path, path)));
        setWhitelistError("");
        // Said by the card's region behind the dialog, which moves the focus in its own list.
        deletionDone(t("leftoversExtra.whitelistRemoved", { path, interpolation: { escapeValue: false } }), { keepFocus: true });
      } catch (error) {
        console.error("移除白名单失败:", error);
        // The reload clears the error on success; the removal's own failure is what the user must see.
        await loadWhitelist();
        setWhitelistError(errorText(error));
      } finally {
        setUpdating(false);
        whitelistBusy.current = false;
      }
    },
    [deletionDone, loadWhitelist, t],
  );

  const search = useCallback(
    async (path: string) => {
      try {
        await openInSearchEngine(t("leftovers.searchQuery", { path, interpolation: { escapeValue: false } }));
      } catch (error) {
        console.error("搜索残留目录用途失败:", error);
        showToast({ type: "error", title: tc("openSearchFailed"), description: errorText(error) });
      }
    },
    [showToast, t, tc],
  );

  const openFolder = useCallback((path: string) => {
    commands.openInFolder(path).catch((error: unknown) => console.error("打开文件夹失败:", error));
  }, []);

  const toggle = useCallback((path: string) => setSelection((current) => toggleItem(current, path)), []);

  // Read-only: no targets, selection or deletion are offered to the assistant.
  useAssistantBridge("leftovers", {
    summary: () => leftoversSummary(result, selection.size),
    readItems: (_query, offset, limit) => leftoversReadItems(result, offset, limit),
    readItemDetail: (text) => leftoversReadItemDetail(result, text),
  });

  const chosenSize = useMemo(() => formatSize(selectedSize(items, selection)), [items, selection]);

  if (!isPageActive && !deleting) return null;

  const counts = categoryCounts(items);
  const emulators = items.filter((item) => item.is_emulator).length;
  const virtualDisks = items.filter((item) => item.is_virtual_disk).length;
  const hasSuspicious = counts.suspicious > 0;
  const countParts = [
    counts.updater > 0 && { tone: "info", text: t("leftovers.countUpdater", { count: counts.updater }) },
    counts.cache > 0 && { tone: "success", text: t("leftovers.countCache", { count: counts.cache }) },
    counts.high > 0 && { tone: "danger", text: t("leftovers.countHigh", { count: counts.high }) },
    counts.suspicious > 0 && { tone: "warning", text: t("leftovers.countSuspicious", { count: counts.suspicious }) },
  ].filter((part): part is { tone: string; text: string } => Boolean(part));

  const errorBox = trouble && ("answer" in trouble ? deletionErrorBox(trouble.answer, t) : failureBox(backendText(trouble.failure)));

  let body: React.ReactNode = null;
  if (result && items.length > 0) {
    body = (
      <div className="leftovers">
        <div className="leftovers-box leftovers-box--warning leftovers-info">
          <strong className="leftovers-info__title">{t("leftovers.infoTitle")}</strong>
          <p>
            {t("leftovers.infoPrefix")}
            {countParts.map((part, index) => (
              <span key={part.text}>
                {index > 0 && " · "}
                <span className={`leftovers-text--${part.tone}`}>{part.text}</span>
              </span>
            ))}
            {/* The counts end their sentence before the note begins its own. */}
            {t("leftovers.infoCountsEnd")}
            {t("leftovers.infoNote")}
          </p>
        </div>
        {errorBox && (
          <div className="leftovers-box leftovers-box--danger leftovers-errors" role="alert">
            <div className="leftovers-errors__head">
              <span>{errorBox.summary}</span>
              {errorBox.details.length > 0 && (
                <button type="button" className="leftovers-link" onClick={() => setErrorExpanded((open) => !open)}>
                  {errorExpanded ? t("leftovers.hideDetails") : t("leftovers.showDetails")}
                </button>
              )}
            </div>
            {errorExpanded && (
              <ul className="leftovers-errors__list">
                {errorBox.details.map((detail, index) => {
                  const path = errorBox.paths[index];
                  return (
                    <li key={`${index}:${detail}`}>
                      <span>• {backendText(detail)}</span>
                      {path && (
                        <button type="button" title={tc("openInFolder")} aria-label={tc("openInFolder")} onClick={() => openFolder(path)}>
                          <FolderOpen size={12} aria-hidden />
                        </button>
                      )}
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        )}
        {(emulators > 0 || virtualDisks > 0) && (
          <div className="leftovers-box leftovers-box--danger leftovers-emulators">
            <strong>{t("leftovers.emulatorTitle")}</strong>
            <p>
              {t("leftovers.emulatorDesc", {
                emulator: emulators > 0 ? t("leftovers.emulatorCount", { count: emulators }) : "",
                virtualDisk: virtualDisks > 0 ? t("leftovers.virtualDiskCount", { count: virtualDisks }) : "",
                separator: emulators > 0 && virtualDisks > 0 ? t("leftovers.separator") : "",
              })}
            </p>
          </div>
        )}
        <div className="leftovers__list" {...rows.listProps}>
          {items.map((item, index) => (
            <LeftoverRow
              key={item.path}
              index={index}
              isStop={index === rows.stop}
              item={item}
              selected={selection.has(item.path)}
              onToggle={toggle}
              onSearch={search}
              onOpenFolder={openFolder}
              onWhitelist={setCandidate}
            />
          ))}
        </div>
      </div>
    );
  } else if (result) {
    body = (
      <EmptyState
        tone="success"
        title={tc("noLeftovers")}
        description={
          result.scanned_directories > 0
            ? t("leftovers.emptyDesc", {
                scanned: result.scanned_directories,
                scored: result.below_threshold,
                score: percent(result.highest_confidence),
                threshold: percent(result.confidence_threshold),
              })
            : t("leftovers.emptyDescNone")
        }
      />
    );
  } else if (scanning) {
    body = <ScanStatePanel title={t("leftovers.scanning")} description={t("leftovers.scanningDesc")} />;
  } else if (moduleState.status === "idle") {
    body = <EmptyState title={tc("notScannedLeftovers")} description={t("leftovers.idleDesc")} />;
  }

  return (
    <>
      <ModuleCard
        title={tn("leftovers")}
        description={tn("leftoversDesc")}
        icon={<PackageX size={22} aria-hidden />}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        totalSize={moduleState.totalSize}
        countLabel={tc("countUnits.folders", { count: moduleState.fileCount })}
        onScan={() => void scan()}
        scanDisabled={scanning}
        error={moduleState.error}
        afterDeletion={deletionOutcome}
        headerExtra={
          <button
            type="button"
            className="leftovers-shield"
            title={t("leftovers.whitelistManage")}
            aria-label={t("leftovers.whitelistManage")}
            onClick={() => {
              setWhitelistOpen(true);
              void loadWhitelist();
            }}
          >
            <ShieldCheck size={16} aria-hidden />
          </button>
        }
      >
        {missingDataFolder && (
          <MissingDataFolderNotice folder={missingDataFolder} className="leftovers-box leftovers-box--danger leftovers-missing">
            <p className="data-notice__where">
              {t("leftovers.missingDataFolderWhere", {
                place: [ts("title"), ts("tabs.general"), ts("sections.dataManagement")].join(" › "),
              })}
            </p>
          </MissingDataFolderNotice>
        )}
        {body}
        {isPageActive && !deleting && result && items.length > 0 && (
          <ModuleToolbar>
            <button type="button" className="module-operation-toolbar__button" onClick={() => setSelection(toggleAll(items, selection))}>
              {everySelected(items, selection) ? tc("deselectAll") : tc("selectAll")}
            </button>
            {hasSuspicious && (
              <button type="button" className="module-operation-toolbar__button" onClick={() => setSelection(suspiciousSelection(items))}>
                {t("leftovers.selectSuspicious")}
              </button>
            )}
            <span className="leftovers-toolbar__summary">
              {t("leftovers.selectedSummary", { count: selection.size, size: chosenSize })}
            </span>
            <button
              type="button"
              className="module-operation-toolbar__button module-operation-toolbar__button--warning"
              disabled={selection.size === 0 || deleting}
              onClick={() => setConfirmOpen(true)}
            >
              {t("leftovers.deleteSelected")}
            </button>
            <button
              type="button"
              className="module-operation-toolbar__button module-operation-toolbar__button--danger"
              title={t("leftovers.deepCleanHint")}
              disabled={selection.size === 0 || deleting}
              onClick={() => setDeepWarningOpen(true)}
            >
              {t("leftovers.deepClean")}
            </button>
          </ModuleToolbar>
        )}
      </ModuleCard>
      <DeletingOverlay isOpen={deleting} sizeText={chosenSize} />
      <ConfirmDialog
        isOpen={confirmOpen}
        title={tc("confirmDeleteLeftovers")}
        description={t("leftovers.confirmDesc", { count: selection.size, size: chosenSize })}
        warning={tc("leftoversDeleteWarning")}
        confirmText={tc("delete")}
        cancelText={tc("cancel")}
        isDanger
        isConfirming={deleting}
        onConfirm={() => void deleteSelected()}
        onCancel={() => {
          if (!busy.current) setConfirmOpen(false);
        }}
      />
      <ConfirmDialog
        isOpen={candidate !== null}
        title={t("leftovers.whitelistConfirmTitle")}
        description={t("leftovers.whitelistConfirmDesc", { path: candidate?.path ?? "", interpolation: { escapeValue: false } })}
        warning={t("leftovers.whitelistConfirmWarning")}
        confirmText={t("leftovers.addToWhitelist")}
        cancelText={tc("cancel")}
        isConfirming={updating}
        onConfirm={() => void addCandidate()}
        onCancel={() => setCandidate(null)}
      />
      <LeftoverWhitelistDialog
        isOpen={whitelistOpen}
        entries={whitelist}
        error={whitelistError}
        updating={updating}
        onRemove={(path) => void removeEntry(path)}
        onOpenFolder={openFolder}
        onClose={() => setWhitelistOpen(false)}
      />
      <DeepCleanWarningDialog
        isOpen={deepWarningOpen}
        onCancel={() => setDeepWarningOpen(false)}
        onContinue={() => {
          setDeepWarningOpen(false);
          setPermanentConfirmOpen(true);
        }}
      />
      <ConfirmDialog
        isOpen={permanentConfirmOpen}
        title={tc("confirmPermanentCleanup")}
        description={t("leftovers.confirmDesc", { count: selection.size, size: chosenSize })}
        warning={tc("permanentCleanupWarning")}
        confirmText={tc("permanentDelete")}
        cancelText={tc("cancel")}
        isDanger
        onConfirm={() => void deletePermanently()}
        onCancel={() => setPermanentConfirmOpen(false)}
      />
      <PermanentDeleteResultDialog
        isOpen={resultOpen}
        result={lastPermanent}
        onForceDelete={setForcePaths}
        onOpenFolder={openFolder}
        onClose={() => {
          setResultOpen(false);
          // Its opener went with the deletion: the focus goes back to the list.
          deletionDone();
        }}
      />
      <ConfirmDialog
        isOpen={forcePaths.length > 0}
        title={t("leftoversExtra.forceDeleteTitle")}
        description={t("leftoversExtra.forceDeleteDesc")}
        warning={t("leftoversExtra.forceDeleteWarning")}
        confirmText={tc("permanentDelete")}
        cancelText={tc("cancel")}
        isDanger
        onConfirm={() => void forceDelete()}
        onCancel={() => setForcePaths([])}
      />
    </>
  );
}

interface LeftoverRowProps {
  index: number;
  isStop: boolean;
  item: LeftoverItem;
  selected: boolean;
  onToggle: (path: string) => void;
  onSearch: (path: string) => void;
  onOpenFolder: (path: string) => void;
  onWhitelist: (item: LeftoverItem) => void;
}

const LeftoverRow = memo(function LeftoverRow({ index, isStop, item, selected, onToggle, onSearch, onOpenFolder, onWhitelist }: LeftoverRowProps) {
  const { t } = useTranslation("modules");
  const named = useNamedAction();
  const rowName = useRowLabel();
  const backendText = useBackendText();
  const { t: tc } = useTranslation("common");
  const badge = categoryBadge(item.detection_category, t);
  const flagged = item.is_emulator || item.is_virtual_disk;
  // Virtual disks and loose files are files; every other item is a folder.
  const searchAdvice = tc(item.is_virtual_disk || item.leftover_type === "LooseFile" ? "searchDeletionAdvice" : "searchFolderDeletionAdvice");
  const classes = ["leftovers-row", selected && "leftovers-row--selected", flagged && "leftovers-row--flagged"].filter(Boolean).join(" ");
  const icon = item.is_emulator ? (
    <Gamepad2 size={18} aria-hidden className="leftovers-text--danger" />
  ) : item.is_virtual_disk ? (
    <HardDrive size={18} aria-hidden className="leftovers-text--purple" />
  ) : (
    <Folder size={18} aria-hidden className="leftovers-text--muted" />
  );
  return (
    <div
      className={classes}
      {...rovingRowProps(index, isStop, {
        label: rowName.label(
          item.app_name,
          item.path,
          formatSize(item.size),
          badge.label,
          item.is_emulator && t("leftovers.tagEmulator"),
          item.is_virtual_disk && t("leftovers.tagVirtualDisk"),
          t("leftovers.fileCount", { count: item.file_count }),
          item.detection_category !== "UpdaterCache" && t("leftovers.confidence", { percent: percent(item.confidence) }),
        ),
        selected,
      })}
      data-path={item.path}
      data-category={item.detection_category}
      onClick={() => onToggle(item.path)}
    >
      <span role="gridcell" className="leftovers-row__tick">
        <CheckboxInput checked={selected} aria-label={item.path} onChange={() => onToggle(item.path)} />
      </span>
      <span className="leftovers-row__icon">{icon}</span>
      <div className="leftovers-row__main" role="gridcell">
        <div className="leftovers-row__title">
          <span className="leftovers-row__name">{item.app_name}</span>
          <span className={`leftovers-badge leftovers-badge--${badge.tone}`}>{badge.label}</span>
          {item.is_emulator && <span className="leftovers-badge leftovers-badge--danger">{t("leftovers.tagEmulator")}</span>}
          {item.is_virtual_disk && <span className="leftovers-badge leftovers-badge--purple">{t("leftovers.tagVirtualDisk")}</span>}
        </div>
        <span className="leftovers-row__path" title={item.path}>
          {item.path}
        </span>
        <span className="leftovers-row__facts">
          <span>{sourceLabel(item.source, t)}</span>
          <span>{t("leftovers.fileCount", { count: item.file_count })}</span>
          {item.detection_category !== "UpdaterCache" && (
            <span className="leftovers-row__confidence" title={item.reasons.map(backendText).join("\n")}>
              {t("leftovers.confidence", { percent: percent(item.confidence) })}
            </span>
          )}
        </span>
      </div>
      <span className={`leftovers-row__size leftovers-size--${sizeTone(item.size)}`} role="gridcell">
        {formatSize(item.size)}
      </span>
      <span className="leftovers-row__actions" role="gridcell" onClick={(event) => event.stopPropagation()}>
        <AskAiButton question={buildAskQuestion(item.path, "folder")} target={item.path} />
        <button type="button" title={searchAdvice} aria-label={named(searchAdvice, item.path)} onClick={() => onSearch(item.path)}>
          <Search size={14} aria-hidden />
        </button>
        <button type="button" title={tc("openInFolder")} aria-label={named(tc("openInFolder"), item.path)} onClick={() => onOpenFolder(item.path)}>
          <FolderOpen size={14} aria-hidden />
        </button>
        <button
          type="button"
          className="leftovers-row__whitelist"
          title={t("leftovers.addToWhitelist")}
          aria-label={named(t("leftovers.addToWhitelist"), item.path)}
          onClick={() => onWhitelist(item)}
        >
          <ShieldPlus size={14} aria-hidden />
          {t("leftovers.addToWhitelist")}
        </button>
      </span>
    </div>
  );
});
