import { useVirtualizer } from "@tanstack/react-virtual";
import { X } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useRovingList } from "../../components/useRovingList";
import { ModalLayer, useDialogKeys, useModalPresence } from "../../components/modal";
import { formatSize } from "../../utils/format";
import { SOCIAL_ROW_HEIGHT, SocialFileRow, useSocialAppLabel, type SocialFileActions } from "./SocialFileRow";
import { appCounts, filterByApps, type SocialCategorySummary } from "./model";

export interface SocialFileListDialogProps extends SocialFileActions {
  category: SocialCategorySummary | null;
  title: string;
  selection: Set<string>;
  onSelectGroup: (files: SocialCategorySummary["files"]) => void;
  onDelete: (paths: string[]) => void;
  onClose: () => void;
}

const EXIT_GRACE_MS = 190;

export function SocialFileListDialog(props: SocialFileListDialogProps) {
  const { category, onClose } = props;
  const isOpen = category !== null;
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  // Keep the last category while the dialog fades out.
  const shown = useRef<SocialCategorySummary | null>(null);
  if (category) shown.current = category;
  const [apps, setApps] = useState<Set<string>>(new Set());
  const panelRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!isOpen) setApps(new Set());
  }, [isOpen]);
  useDialogKeys(isOpen, panelRef, onClose);

  if (!mounted || !shown.current) return null;
  return (
    <ModalLayer zIndex={10000} closing={closing} onBackdropClick={onClose}>
      <DialogPanel {...props} category={shown.current} apps={apps} setApps={setApps} panelRef={panelRef} closing={closing} />
    </ModalLayer>
  );
}

interface DialogPanelProps extends SocialFileListDialogProps {
  category: SocialCategorySummary;
  apps: Set<string>;
  setApps: (apps: Set<string>) => void;
  panelRef: React.RefObject<HTMLDivElement | null>;
  closing: boolean;
}

function DialogPanel({ category, title, selection, apps, setApps, panelRef, closing, ...props }: DialogPanelProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const appLabel = useSocialAppLabel();
  const titleId = useId();
  const scrollRef = useRef<HTMLDivElement>(null);
  const chips = useMemo(() => appCounts(category.files), [category.files]);
  const filtered = useMemo(() => filterByApps(category.files, apps), [category.files, apps]);
  const filteredDeletable = useMemo(() => filtered.filter((file) => file.deletable), [filtered]);
  const selectedHere = filteredDeletable.filter((file) => selection.has(file.path));
  const allSelected = filteredDeletable.length > 0 && selectedHere.length === filteredDeletable.length;
  const filteredPaths = useMemo(() => new Set(filtered.map((file) => file.path)), [filtered]);
  const hidden = apps.size > 0 ? category.files.filter((f) => selection.has(f.path) && !filteredPaths.has(f.path)).length : 0;
  const virtualizer = useVirtualizer({
    count: filtered.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => SOCIAL_ROW_HEIGHT,
    overscan: 20,
    initialRect: { width: 900, height: 480 },
  });

  const drawn = virtualizer.getVirtualItems();
  const rows = useRovingList({
    count: filtered.length,
    label: title,
    rendered: drawn.length > 0 ? { start: drawn[0].index, end: drawn[drawn.length - 1].index } : undefined,
    scrollToIndex: (index) => virtualizer.scrollToIndex(index),
  });

  useEffect(() => {
    scrollRef.current?.scrollTo?.({ top: 0 });
  }, [apps]);

  const toggleApp = (key: string) => {
    const next = new Set(apps);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setApps(next);
  };
  const deletableTotal = category.files.filter((file) => file.deletable).length;

  return (
    <div
      ref={panelRef}
      className={`modal-panel glass-dialog social-detail-modal ${closing ? "modal-content-out" : "modal-content-in"}`}
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
    >
      <div className="social-detail-modal__header">
        <div>
          <h2 id={titleId} className="social-detail-modal__title">
            {title}
          </h2>
          <p className="social-detail-modal__summary">
            {t("social.fileSummary", { count: category.files.length, size: formatSize(category.total_size) })} | {t("social.deletable")}{" "}
            {deletableTotal.toLocaleString()}
          </p>
        </div>
        <button type="button" className="social-detail-modal__close" aria-label={tc("close")} onClick={props.onClose}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="social-detail-modal__filters">
        {chips.length > 1 && (
          <button
            type="button"
            className={`social-app-chip${apps.size === 0 ? " social-app-chip--active" : ""}`}
            onClick={() => setApps(new Set())}
          >
            {t("social.allSources")} {category.files.length.toLocaleString()}
          </button>
        )}
        {chips.map((chip) => (
          <button
            key={chip.key}
            type="button"
            data-app={chip.key}
            className={`social-app-chip${apps.has(chip.key) ? " social-app-chip--active" : ""}`}
            onClick={() => toggleApp(chip.key)}
          >
            {appLabel(chip.key)} {chip.count.toLocaleString()}
          </button>
        ))}
        <button
          type="button"
          className="social-detail-modal__select-all"
          disabled={filteredDeletable.length === 0}
          onClick={() => props.onSelectGroup(filteredDeletable)}
        >
          {t("common:withCount", {
            label: allSelected ? t("social.deselectAll") : t("social.selectAll"),
            value: filteredDeletable.length.toLocaleString(),
          })}
        </button>
      </div>
      <div className="social-detail-modal__heads">
        <span>#</span>
        <span>{t("social.source")}</span>
        <span>{t("social.path")}</span>
        <span>{t("social.riskHeader")}</span>
        <span>{t("social.size")}</span>
      </div>
      <div ref={scrollRef} className="social-detail-modal__list">
        {filtered.length === 0 ? (
          <p className="social-detail-modal__empty">{t("social.emptyDesc")}</p>
        ) : (
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }} {...rows.listProps}>
            {drawn.map((item) => {
              const file = filtered[item.index];
              return (
                <SocialFileRow
                  key={file.path}
                  row={rows.rowProps(item.index)}
                  file={file}
                  index={item.index}
                  top={item.start}
                  withIcon
                  selected={selection.has(file.path)}
                  onToggle={props.onToggle}
                  onOpenFolder={props.onOpenFolder}
                  onOpenFile={props.onOpenFile}
                />
              );
            })}
          </div>
        )}
      </div>
      <div className="social-detail-modal__footer glass-bar">
        <span className="social-detail-modal__scope">
          {selectedHere.length > 0 ? (
            <>
              {t("social.deleteScopeHint", { count: selectedHere.length })}
              {hidden > 0 && <> · {t("social.hiddenByFilterHint", { count: hidden })}</>}
            </>
          ) : (
            `${filtered.length.toLocaleString()} ${t("social.files", { count: filtered.length })}`
          )}
        </span>
        <button
          type="button"
          className="social-detail-modal__delete"
          disabled={selectedHere.length === 0}
          onClick={() => props.onDelete(selectedHere.map((file) => file.path))}
        >
          {t("social.deleteSelected")}
        </button>
      </div>
    </div>
  );
}
