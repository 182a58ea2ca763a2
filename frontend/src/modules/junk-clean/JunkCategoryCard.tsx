import { useVirtualizer } from "@tanstack/react-virtual";
import { ChevronDown, ExternalLink, File, Folder, FolderOpen, Search, TriangleAlert } from "lucide-react";
import { memo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { AnimatedCollapse } from "../../components/AnimatedCollapse";
import { CheckboxInput } from "../../components/inputs";
import { formatSize } from "../../utils/format";
import { normalizeDisplayPath } from "../../utils/searchEngine";
import { categoryCheckState, junkRiskBadge, type JunkCategory, type JunkFile } from "./model";
import { useNamedAction } from "../../components/useNamedAction";
import { rovingRowProps, useRovingList, useRowLabel, type RovingRowProps } from "../../components/useRovingList";
import { BusyButton } from "../../components/BusyButton";

const ROW_HEIGHT = 44;

export interface JunkFileActions {
  onSearch: (file: JunkFile) => void;
  onOpenFolder: (file: JunkFile) => void;
  onOpenFile: (file: JunkFile) => void;
  onOpenRecycleBin: () => void;
}

export interface JunkCategoryCardProps extends JunkFileActions {
  /** The card's place in the list of categories, and whether Tab enters the list at it. */
  index: number;
  isStop: boolean;
  category: JunkCategory;
  selectedPaths: Set<string>;
  onToggleFile: (path: string) => void;
  onToggleCategory: (category: JunkCategory) => void;
  onOpenDiskCleanup: () => void;
  /** Deep results only: whether further pages exist, and how to fetch the next. */
  hasMore?: boolean;
  onLoadMore?: (displayName: string) => void;
  loadingMore?: boolean;
}

export const JunkCategoryCard = memo(function JunkCategoryCard(props: JunkCategoryCardProps) {
  const { category, selectedPaths, hasMore = false, loadingMore = false } = props;
  const { t } = useTranslation("junkClean");
  const { t: tc } = useTranslation("common");
  const row = useRowLabel();
  const [expanded, setExpanded] = useState(false);
  if (category.files.length === 0) return null;

  const name = t(`categories.${category.category}.name`, { defaultValue: category.display_name });
  const description = t(`categories.${category.category}.description`, { defaultValue: category.description });
  const checkState = categoryCheckState(category, selectedPaths);
  const managed = category.system_managed;
  const badge = junkRiskBadge(category.risk_level);
  const selectedFiles = category.files.filter((file) => selectedPaths.has(file.path));
  let selectionNote = "";
  if (selectedFiles.length > 0) {
    selectionNote =
      hasMore && selectedFiles.length === category.files.length
        ? tc("selectedPage", { count: selectedFiles.length })
        : tc("selectedFiles", {
            count: selectedFiles.length,
            size: formatSize(selectedFiles.reduce((sum, file) => sum + file.size, 0)),
          });
  }

  return (
    <div
      className={`category-card${managed ? " category-card--managed" : ""}`}
      data-category={category.category}
      {...rovingRowProps(props.index, props.isStop, {
        label: row.label(
          name,
          tc(badge.labelKey),
          formatSize(category.total_size),
          tc("fileCount", { count: category.file_count }),
          selectionNote,
          managed && row.cannotTick(tc("rowLabel.systemManaged")),
        ),
        selected: checkState === true,
      })}
    >
      <div className="category-card__header" role="gridcell" onClick={() => setExpanded((open) => !open)}>
        <button
          type="button"
          className="category-card__expand"
          aria-expanded={expanded}
          aria-label={name}
          onClick={(event) => {
            event.stopPropagation();
            setExpanded((open) => !open);
          }}
        >
          <ChevronDown size={16} aria-hidden style={{ transform: expanded ? "none" : "rotate(-90deg)" }} />
        </button>
        <CheckboxInput
          checked={checkState === true}
          mixed={checkState === "mixed"}
          disabled={managed}
          aria-label={`${tc("selectAll")} ${name}`}
          className="category-card__selection"
          onChange={() => props.onToggleCategory(category)}
        />
        <span className="category-card__icon" aria-hidden>
          <Folder size={18} />
        </span>
        <div className="category-card__intro">
          <div className="category-card__title-row">
            <span className="category-card__name">{name}</span>
            <span className={`category-card__risk category-card__risk--${badge.tone}`}>{tc(badge.labelKey)}</span>
          </div>
          <p className="category-card__description">{description}</p>
        </div>
        <div className="category-card__totals">
          <span className="category-card__size">{formatSize(category.total_size)}</span>
          <span className="category-card__count">
            {tc("fileCount", { count: category.file_count })}
            {selectionNote && <span className="category-card__selected">{selectionNote}</span>}
          </span>
        </div>
      </div>
      <div role="gridcell">
        <AnimatedCollapse expanded={expanded}>
          <div className="category-card__body">
            {managed ? (
              <div className="category-card__warning">
                <TriangleAlert size={16} aria-hidden />
                <span>{tc("systemManagedHint")}</span>
                <button type="button" className="category-card__warning-action" onClick={props.onOpenDiskCleanup}>
                  {tc("openDiskCleanup")}
                </button>
              </div>
            ) : (
              category.risk_level >= 3 && (
                <div className="category-card__warning">
                  <TriangleAlert size={16} aria-hidden />
                  <span>{tc("highRiskWarning")}</span>
                </div>
              )
            )}
            <JunkFileList {...props} />
            {hasMore && (
              <div className="category-card__more">
                <BusyButton busy={loadingMore} onClick={() => props.onLoadMore?.(category.display_name)}>
                  {loadingMore
                    ? tc("loading")
                    : tc("loadMore", { shown: category.files.length, total: category.file_count })}
                </BusyButton>
              </div>
            )}
          </div>
        </AnimatedCollapse>
      </div>
    </div>
  );
});

function JunkFileList(props: JunkCategoryCardProps) {
  const { category } = props;
  const { t } = useTranslation("junkClean");
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: category.files.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 10,
    // Without a measured box (first paint, tests) still show the first screen.
    initialRect: { width: 800, height: 256 },
  });
  const drawn = virtualizer.getVirtualItems();
  const rows = useRovingList({
    count: category.files.length,
    label: t(`categories.${category.category}.name`, { defaultValue: category.display_name }),
    rendered: drawn.length > 0 ? { start: drawn[0].index, end: drawn[drawn.length - 1].index } : undefined,
    scrollToIndex: (index) => virtualizer.scrollToIndex(index),
  });
  return (
    <div ref={scrollRef} className="category-card__files">
      <div style={{ height: virtualizer.getTotalSize(), position: "relative" }} {...rows.listProps}>
        {drawn.map((item) => {
          const file = category.files[item.index];
          return (
            <JunkFileRow
              key={file.path}
              row={rows.rowProps(item.index)}
              file={file}
              top={item.start}
              selected={props.selectedPaths.has(file.path)}
              managed={category.system_managed}
              {...props}
            />
          );
        })}
      </div>
    </div>
  );
}

interface JunkFileRowProps extends JunkFileActions {
  row: RovingRowProps;
  file: JunkFile;
  top: number;
  selected: boolean;
  managed: boolean;
  onToggleFile: (path: string) => void;
}

function JunkFileRow({ row, file, top, selected, managed, ...actions }: JunkFileRowProps) {
  const { t } = useTranslation("common");
  const named = useNamedAction();
  const rowName = useRowLabel();
  const recycled = file.category === "RecycleBin";
  const text = recycled ? file.name : normalizeDisplayPath(file.path);
  const tooltip = recycled && file.original_path ? t("originalLocation", { path: file.original_path }) : text;
  const Icon = file.is_dir ? Folder : File;
  const searchAdvice = t(file.is_dir ? "searchFolderDeletionAdvice" : "searchDeletionAdvice");
  const stop = (action: () => void) => (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    action();
  };
  return (
    <div
      {...row}
      aria-label={rowName.label(text, formatSize(file.size), managed && rowName.cannotTick(t("rowLabel.systemManaged")))}
      aria-selected={selected}
      className={`junk-file-row${managed ? " junk-file-row--locked" : ""}${selected ? " junk-file-row--selected" : ""}`}
      style={{ transform: `translateY(${top}px)`, height: ROW_HEIGHT }}
      onClick={() => {
        if (!managed) actions.onToggleFile(file.path);
      }}
      data-path={file.path}
    >
      <span role="gridcell" className="junk-file-row__tick">
        <CheckboxInput checked={selected} disabled={managed} aria-label={text} onChange={() => actions.onToggleFile(file.path)} />
      </span>
      <Icon size={16} className="junk-file-row__icon" aria-hidden />
      <span className="junk-file-row__path" role="gridcell" title={tooltip}>
        {text}
      </span>
      <span className="junk-file-row__size" role="gridcell">{formatSize(file.size)}</span>
      <span className="junk-file-row__actions" role="gridcell">
        <button
          type="button"
          title={searchAdvice}
          aria-label={named(searchAdvice, text)}
          onClick={stop(() => actions.onSearch(file))}
        >
          <Search size={14} aria-hidden />
        </button>
        <button
          type="button"
          title={recycled ? t("openRecycleBin") : t("openInFolder")}
          aria-label={named(recycled ? t("openRecycleBin") : t("openInFolder"), text)}
          onClick={stop(() => (recycled ? actions.onOpenRecycleBin() : actions.onOpenFolder(file)))}
        >
          <FolderOpen size={14} aria-hidden />
        </button>
        <button
          type="button"
          title={recycled ? t("openRecycleBin") : t("openFile")}
          aria-label={named(recycled ? t("openRecycleBin") : t("openFile"), text)}
          onClick={stop(() => (recycled ? actions.onOpenRecycleBin() : actions.onOpenFile(file)))}
        >
          <ExternalLink size={14} aria-hidden />
        </button>
      </span>
    </div>
  );
}
