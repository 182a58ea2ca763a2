import { ArrowLeft, Loader2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ModalLayer, useDialogKeys, useModalPresence } from "../../components/modal";
import { useToast } from "../../components/ToastProvider";
import { formatSize } from "../../utils/format";
import { openInSearchEngine } from "../../utils/searchEngine";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { HotspotRowList } from "./HotspotEntryRow";
import {
  breadcrumbs,
  DRILL_DOWN_ROWS,
  isCleanable,
  isCrumbClickable,
  stackToCrumb,
  visibleCrumbs,
  type CleanupDirectoryResult,
  type HotspotNode,
  type HotspotResult,
} from "./model";
import { useFolderCleanup } from "./useFolderCleanup";
import { errorText } from "../../utils/errorText";

export interface HotspotDrillDownDialogProps {
  initialPath: string;
  hotspotDepth: number;
  /** Called after the exit animation; `changed` when something was cleared inside. */
  onClosed: (changed: boolean) => void;
}

const EXIT_MS = 190;
const noExpansion = new Set<string>();

export function HotspotDrillDownDialog({ initialPath, hotspotDepth, onClosed }: HotspotDrillDownDialogProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const { showToast } = useToast();
  const [stack, setStack] = useState<string[]>([initialPath]);
  const [result, setResult] = useState<HotspotResult | null>(null);
  const [loading, setLoading] = useState(false);
  const [showAll, setShowAll] = useState(false);
  const [open, setOpen] = useState(true);
  const [reload, setReload] = useState(0);
  const changed = useRef(false);
  const panel = useRef<HTMLDivElement>(null);
  const presence = useModalPresence(open, EXIT_MS);
  const current = stack[stack.length - 1];

  // Every change of level scans it; an answer for a level left meanwhile is dropped.
  useEffect(() => {
    let stale = false;
    setLoading(true);
    setShowAll(false);
    commands
      .scanPathDirect(current)
      .then(
        (answer) => {
          if (!stale) setResult(answer as unknown as HotspotResult);
        },
        (error: unknown) => {
          if (!stale) showToast({ type: "error", title: t("drillDown.scanFailed"), description: errorText(error) });
        },
      )
      .finally(() => {
        if (!stale) setLoading(false);
      });
    return () => {
      stale = true;
    };
  }, [current, reload, showToast, t]);

  const close = useCallback(() => setOpen(false), []);
  useEffect(() => {
    if (open) return;
    const timer = window.setTimeout(() => onClosed(changed.current), EXIT_MS);
    return () => window.clearTimeout(timer);
  }, [open, onClosed]);

  const cleanup = useFolderCleanup({
    keys: {
      done: "drillDown.cleanupDone",
      blocked: "drillDown.cleanupBlocked",
      empty: "drillDown.empty",
      failed: "drillDown.cleanupFailed",
    },
    onCleared: (_node: HotspotNode, _answer: CleanupDirectoryResult) => {
      changed.current = true;
      setReload((value) => value + 1);
    },
  });

  // The cleanup's confirmation, open over this dialog, takes Escape and Tab for itself.
  useDialogKeys(open, panel, close);

  if (!presence.mounted) return null;

  const crumbs = breadcrumbs(current);
  const entries = result?.entries ?? [];
  const shown = showAll ? entries : entries.slice(0, DRILL_DOWN_ROWS);
  const atFirstLevel = stack.length === 1;
  const back = () => (atFirstLevel ? close() : setStack((list) => list.slice(0, -1)));

  return (
    <ModalLayer zIndex={1000} closing={presence.closing} onBackdropClick={close}>
      <div
        ref={panel}
        className={`hotspot-drill ${presence.closing ? "modal-panel-out" : "modal-panel-in"}`}
        role="dialog"
        aria-modal="true"
        aria-label={t("drillDown.title")}
      >
        <div className="hotspot-drill__header">
          <nav className="hotspot-drill__crumbs" aria-label={t("drillDown.title")}>
            {visibleCrumbs(crumbs).map((crumb, position) =>
              crumb === "ellipsis" ? (
                <span key={`ellipsis-${position}`} className="hotspot-drill__ellipsis">
                  ···
                </span>
              ) : isCrumbClickable(crumb.index, crumbs.length, initialPath) ? (
                <button
                  key={crumb.path}
                  type="button"
                  className="hotspot-drill__crumb"
                  onClick={() => setStack((list) => stackToCrumb(list, crumb.path))}
                >
                  {crumb.label}
                </button>
              ) : (
                <span
                  key={crumb.path}
                  className={`hotspot-drill__crumb ${crumb.index === crumbs.length - 1 ? "hotspot-drill__crumb--current" : ""}`}
                >
                  {crumb.label}
                </span>
              ),
            )}
          </nav>
          <button
            type="button"
            className="hotspot-drill__close"
            title={`${t("drillDown.close")} (ESC)`}
            // Named after the dialog: the first level's back row is the one called just "Close".
            aria-label={tc("namedAction", { action: t("drillDown.close"), name: t("drillDown.title") })}
            onClick={close}
          >
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="hotspot-drill__body">
          <button type="button" className="hotspot-drill__back" onClick={back}>
            <ArrowLeft size={14} aria-hidden /> {atFirstLevel ? t("drillDown.close") : t("drillDown.back")}
          </button>
          {loading ? (
            <p className="hotspot-drill__loading">
              <Loader2 size={16} className="spin" aria-hidden /> {t("drillDown.scanning")}
            </p>
          ) : entries.length === 0 ? (
            <p className="hotspot-drill__empty">{t("drillDown.noFolders")}</p>
          ) : (
            <>
              <HotspotRowList
                className="hotspot__rows"
                label={t("drillDown.title")}
                nodes={shown}
                treeDepth={0}
                referenceSize={entries[0].total_size}
                hotspotDepth={hotspotDepth}
                isFullScan={false}
                canClean={(item) => isCleanable(item, false)}
                expanded={noExpansion}
                onToggle={() => undefined}
                onDrillDown={(item) => setStack((list) => [...list, item.path])}
                onCleanup={cleanup.ask}
                renderAskAi={(item) => <AskAiButton question={buildAskQuestion(item.path, "folder")} target={item.path} skipLookup />}
                onSearch={(item) =>
                  openInSearchEngine(`Windows 文件夹 ${item.path} 可以删除吗`).catch((error: unknown) =>
                    console.error("打开搜索失败:", error),
                  )
                }
                onOpen={(item) =>
                  commands.openInFolder(item.path).catch((error: unknown) => console.error("打开文件夹失败:", error))
                }
              />
              {entries.length > DRILL_DOWN_ROWS && (
                <button type="button" className="hotspot__show-all" onClick={() => setShowAll((value) => !value)}>
                  {showAll ? t("hotspot.collapse") : t("drillDown.showAll", { count: entries.length })}
                </button>
              )}
            </>
          )}
        </div>
        {!loading && result && entries.length > 0 && (
          <div className="hotspot-drill__footer">
            <span>
              {t("drillDown.summary", { count: entries.length, size: formatSize(result.scanned_total_size) })}
            </span>
            <span>{t("drillDown.elapsed", { time: (result.scan_duration_ms / 1000).toFixed(1) })}</span>
          </div>
        )}
      </div>
      <ConfirmDialog
        isOpen={cleanup.target !== null}
        title={t("hotspot.confirmCleanup")}
        description={t("drillDown.confirmDesc", { name: cleanup.target?.name ?? "" })}
        warning={t("drillDown.occupiedWarning")}
        confirmText={cleanup.busy ? tc("deleting") : t("hotspot.confirmCleanup")}
        cancelText={tc("cancel")}
        isConfirming={cleanup.busy}
        onConfirm={() => void cleanup.confirm()}
        onCancel={cleanup.cancel}
      />
    </ModalLayer>
  );
}
