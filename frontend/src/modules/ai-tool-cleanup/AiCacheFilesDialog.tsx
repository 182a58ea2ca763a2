import { useVirtualizer } from "@tanstack/react-virtual";
import { FolderOpen, X } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import type { AiCacheFile } from "../../commands/types";
import { ModalLayer, useDialogKeys, useModalPresence } from "../../components/modal";
import { formatSize } from "../../utils/format";
import { createRequestGuard } from "./model";
import { useNamedAction } from "../../components/useNamedAction";
import { useRovingList, useRowLabel } from "../../components/useRovingList";

export interface AiCacheFolder {
  path: string;
  name: string;
}

export interface AiCacheFilesDialogProps {
  folder: AiCacheFolder | null;
  onClose: () => void;
  onOpenFolder: (path: string) => void;
}

const ROW_HEIGHT = 34;
const EXIT_GRACE_MS = 190;

interface Listing {
  loading: boolean;
  error: string | null;
  files: AiCacheFile[];
  truncated: boolean;
}
const EMPTY: Listing = { loading: false, error: null, files: [], truncated: false };

export function AiCacheFilesDialog({ folder, onClose, onOpenFolder }: AiCacheFilesDialogProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const named = useNamedAction();
  const { mounted, closing } = useModalPresence(folder !== null, EXIT_GRACE_MS);
  const [listing, setListing] = useState<Listing>(EMPTY);
  const guard = useRef(createRequestGuard());
  const shown = useRef<AiCacheFolder | null>(null);
  if (folder) shown.current = folder;
  const panelRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const path = folder?.path ?? null;

  // One request per folder shown; a late answer for an earlier folder (or after closing) is dropped.
  useEffect(() => {
    if (path === null) {
      guard.current.cancel();
      setListing(EMPTY);
      return;
    }
    const ticket = guard.current.begin();
    setListing({ ...EMPTY, loading: true });
    commands.listAiCacheFiles(path).then(
      (answer) => {
        if (guard.current.isCurrent(ticket)) setListing({ loading: false, error: null, ...answer });
      },
      (error: unknown) => {
        if (guard.current.isCurrent(ticket)) setListing({ ...EMPTY, error: String(error) });
      },
    );
  }, [path]);

  useDialogKeys(path !== null, panelRef, onClose);

  const totalSize = useMemo(() => listing.files.reduce((sum, file) => sum + file.size, 0), [listing.files]);
  const virtualizer = useVirtualizer({
    count: listing.files.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 8,
    initialRect: { width: 900, height: 480 },
  });
  useEffect(() => virtualizer.measure(), [listing.files, virtualizer]);
  const drawn = virtualizer.getVirtualItems();
  const rows = useRovingList({
    count: listing.files.length,
    label: shown.current?.name ?? "",
    rendered: drawn.length > 0 ? { start: drawn[0].index, end: drawn[drawn.length - 1].index } : undefined,
    scrollToIndex: (index) => virtualizer.scrollToIndex(index),
  });
  const rowName = useRowLabel();

  if (!mounted || !shown.current) return null;
  const summary = t("aiTools.fileSummary", { count: listing.files.length, size: formatSize(totalSize) });
  return (
    <ModalLayer zIndex={10000} closing={closing} onBackdropClick={onClose}>
      <div
        ref={panelRef}
        className={`modal-panel glass-dialog ai-cache-modal ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="ai-cache-modal__header">
          <div>
            <h2 id={titleId} className="ai-cache-modal__title">
              {shown.current.name}
            </h2>
            <p className="ai-cache-modal__summary">
              {summary}
              {listing.truncated && (
                <span className="ai-cache-modal__truncated">
                  {" "}
                  {t("aiTools.filesTruncated", { count: listing.files.length })}
                </span>
              )}
            </p>
          </div>
          <button
            type="button"
            className="ai-cache-modal__close"
            // Named after the dialog: the footer's button is the one called just "Close".
            aria-label={tc("namedAction", { action: tc("close"), name: shown.current.name })}
            onClick={onClose}
          >
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="ai-cache-modal__heads">
          <span>#</span>
          <span>{t("aiTools.columnPath")}</span>
          <span>{t("aiTools.columnSize")}</span>
        </div>
        <div ref={scrollRef} className="ai-cache-modal__list">
          {listing.loading ? (
            <p className="ai-cache-modal__note">{t("aiTools.loadingFiles")}</p>
          ) : listing.error ? (
            <p className="ai-cache-modal__note ai-cache-modal__note--error">{listing.error}</p>
          ) : listing.files.length === 0 ? (
            <p className="ai-cache-modal__note">{t("aiTools.noFiles")}</p>
          ) : (
            <div style={{ height: virtualizer.getTotalSize(), position: "relative" }} {...rows.listProps}>
              {drawn.map((item) => {
                const file = listing.files[item.index];
                return (
                  <div
                    key={item.key}
                    {...rows.rowProps(item.index, { label: rowName.label(file.path, formatSize(file.size)) })}
                    className="ai-cache-modal__row"
                    style={{ transform: `translateY(${item.start}px)`, height: ROW_HEIGHT }}
                  >
                    <span className="ai-cache-modal__index">{item.index + 1}</span>
                    <span className="ai-cache-modal__path" role="gridcell" title={file.path}>
                      {file.path}
                    </span>
                    <span className="ai-cache-modal__size" role="gridcell">
                      {formatSize(file.size)}
                    </span>
                    <span role="gridcell">
                      <button
                        type="button"
                        title={t("aiTools.openFolder")}
                        aria-label={named(t("aiTools.openFolder"), file.path)}
                        onClick={() => onOpenFolder(file.path)}
                      >
                        <FolderOpen size={14} aria-hidden />
                      </button>
                    </span>
                  </div>
                );
              })}
            </div>
          )}
        </div>
        <div className="ai-cache-modal__footer glass-bar">
          <span>{summary}</span>
          <button type="button" className="ai-cache-modal__done" onClick={onClose}>
            {tc("close")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
