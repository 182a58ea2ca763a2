import { FolderInput, FolderOpen, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import type { GrowthChange, GrowthEntry } from "../../commands/types";
import { formatSize } from "../../utils/format";
import { AskAiButton, buildAskQuestion } from "../../assistant/AskAiButton";
import { LevelIcon } from "./DiskGrowthRow";
import { changeTimeTexts, levelStyle, pathKey, signedSize } from "./model";
import { errorText } from "../../utils/errorText";
import { useNamedAction } from "../../components/useNamedAction";
import { useRovingList, type RovingList, useRowLabel } from "../../components/useRovingList";
import { useDialogKeys } from "../../components/modal";
import { BusyButton } from "../../components/BusyButton";

export const DETAIL_PAGE_SIZE = 200;

interface ListState {
  rows: GrowthChange[];
  total: number;
  hasMore: boolean;
  loading: boolean;
  loaded: boolean;
  error: string | null;
}

const emptyList: ListState = { rows: [], total: 0, hasMore: false, loading: true, loaded: false, error: null };

/** The crumbs from the opened folder down to the current one. */
export function breadcrumbs(opened: string, current: string): { label: string; path: string }[] {
  const root = pathKey(opened).replace(/\/+$/, "");
  const here = pathKey(current).replace(/\/+$/, "");
  const crumbs = [{ label: opened, path: opened }];
  if (here !== root && here.startsWith(`${root}/`)) {
    let path = root;
    for (const segment of here.slice(root.length + 1).split("/")) {
      path = `${path}/${segment}`;
      crumbs.push({ label: segment, path });
    }
  }
  return crumbs;
}

export interface DiskGrowthDetailsDialogProps {
  entry: GrowthEntry;
  driveLetter: string;
  onClose: () => void;
  onOpenFolder: (path: string) => void;
}

export function DiskGrowthDetailsDialog({ entry, driveLetter, onClose, onOpenFolder }: DiskGrowthDetailsDialogProps) {
  const { t } = useTranslation("modules");
  const named = useNamedAction();
  const [current, setCurrent] = useState<GrowthEntry>(entry);
  const [dirs, setDirs] = useState<ListState>(emptyList);
  const [files, setFiles] = useState<ListState>(emptyList);
  const currentPath = useRef(current.path);
  currentPath.current = current.path;

  const load = useCallback(
    async (kind: "dirs" | "files", path: string, offset: number) => {
      const set = kind === "dirs" ? setDirs : setFiles;
      set((state) => ({ ...state, loading: true, error: offset === 0 ? null : state.error }));
      try {
        const page =
          kind === "dirs"
            ? await commands.getDiskGrowthDirectoryDetails(path, offset, DETAIL_PAGE_SIZE, driveLetter)
            : await commands.getDiskGrowthFileDetails(path, offset, DETAIL_PAGE_SIZE, driveLetter);
        if (currentPath.current !== path) return;  // another folder is shown by now
        const total = "total_changed_dirs" in page ? page.total_changed_dirs : page.total_changed_files;
        set((state) => ({
          rows: offset === 0 ? page.entries : [...state.rows, ...page.entries],
          total,
          hasMore: page.has_more,
          loading: false,
          loaded: true,
          error: null,
        }));
      } catch (failure) {
        if (currentPath.current !== path) return;
        set((state) => ({ ...state, loading: false, error: errorText(failure) }));
      }
    },
    [driveLetter],
  );

  useEffect(() => {
    setDirs(emptyList);
    setFiles(emptyList);
    void load("dirs", current.path, 0);
    void load("files", current.path, 0);
  }, [current.path, load]);

  const panelRef = useRef<HTMLDivElement>(null);
  useDialogKeys(true, panelRef, onClose);

  const enter = (change: GrowthChange) => {
    const diffPercent = change.old_size === 0 ? 100 : (change.diff / change.old_size) * 100;
    const style = levelStyle(change.level);
    setCurrent({
      path: change.path,
      old_size: change.old_size,
      new_size: change.new_size,
      diff: change.diff,
      diff_percent: diffPercent,
      modified: change.modified,
      level: change.level,
      explanation: t("diskGrowth.growthExplanation", {
        level: t(style.labelKey),
        direction: change.diff > 0 ? t("diskGrowth.increase") : t("diskGrowth.decrease"),
        size: formatSize(Math.abs(change.diff)),
      }),
      suggestion: t("diskGrowth.growthSuggestion"),
      details: [],
    });
  };

  const crumbs = breadcrumbs(entry.path, current.path);
  const openCrumb = (index: number, path: string) => {
    if (index === 0) {
      setCurrent(entry);
      return;
    }
    const child = entry.details.find((detail) => pathKey(detail.path) === pathKey(path));
    if (child) enter(child);
  };

  const loadMore = (kind: "dirs" | "files") => {
    const state = kind === "dirs" ? dirs : files;
    if (state.loading || !state.hasMore) return;
    void load(kind, current.path, state.rows.length);
  };

  const dirRows = useRovingList({ count: dirs.rows.length, label: t("diskGrowth.subdirectories") });
  const fileRows = useRovingList({ count: files.rows.length, label: t("diskGrowth.files") });
  const rowName = useRowLabel();

  const style = levelStyle(current.level);
  const list = (kind: "dirs" | "files", state: ListState, rows: RovingList) => {
    const isDirs = kind === "dirs";
    let body: React.ReactNode;
    if (!state.loaded && state.loading) {
      body = <p className="disk-growth-details__state">{t(isDirs ? "diskGrowth.loadingDirectories" : "diskGrowth.loadingFiles")}</p>;
    } else if (state.error && state.rows.length === 0) {
      body = isDirs ? (
        <p className="disk-growth-details__state disk-growth-details__state--error">{state.error}</p>
      ) : (
        <div className="disk-growth-details__state disk-growth-details__state--error">
          <p>{t("diskGrowth.fileDetailsUnavailable")}</p>
          <p>{state.error}</p>
        </div>
      );
    } else if (state.rows.length === 0) {
      body = <p className="disk-growth-details__state">{t(isDirs ? "diskGrowth.noDirectories" : "diskGrowth.noFiles")}</p>;
    } else {
      body = (
        <div className="disk-growth-details__rows" {...rows.listProps}>
          {state.rows.map((change, index) => {
            const rowStyle = levelStyle(change.level);
            const time = changeTimeTexts(change.modified);
            return (
              <div
                key={change.path}
                {...rows.rowProps(index, { label: rowName.label(change.path, formatSize(change.new_size), signedSize(change.diff)) })}
                className="disk-growth-details__row" data-testid={`detail-${kind}`}>
                <div className="disk-growth-details__name" role="gridcell">
                  <span title={[change.path, time ? t("diskGrowth.modifiedTimeTitle", { time: time.full }) : null].filter(Boolean).join("\n")}>
                    {change.name}
                  </span>
                  <span className="disk-growth-details__path">{change.path}</span>
                </div>
                <span role="gridcell">{formatSize(change.new_size)}</span>
                <span className={`disk-growth__level--${rowStyle.tone}`} role="gridcell">
                  {signedSize(change.diff)}
                </span>
                <span className="disk-growth__actions" role="gridcell">
                  {isDirs ? (
                    <>
                      <AskAiButton question={buildAskQuestion(change.path, "folder")} target={change.path} skipLookup />
                      <button
                        type="button"
                        className="disk-growth__icon-button"
                        title={t("diskGrowth.openFolder")}
                        aria-label={named(t("diskGrowth.openFolder"), change.path)}
                        onClick={() => onOpenFolder(change.path)}
                      >
                        <FolderOpen size={14} aria-hidden />
                      </button>
                      <button
                        type="button"
                        className="disk-growth__icon-button"
                        title={t("diskGrowth.enterDirectory")}
                        aria-label={named(t("diskGrowth.enterDirectory"), change.path)}
                        onClick={() => enter(change)}
                      >
                        <FolderInput size={14} aria-hidden />
                      </button>
                    </>
                  ) : (
                    <>
                      <AskAiButton question={buildAskQuestion(change.path, "file")} target={change.path} skipLookup />
                      <button
                        type="button"
                        className="disk-growth__icon-button"
                        title={t("diskGrowth.openLocation")}
                        aria-label={named(t("diskGrowth.openLocation"), change.path)}
                        onClick={() => onOpenFolder(change.path)}
                      >
                        <FolderOpen size={14} aria-hidden />
                      </button>
                    </>
                  )}
                </span>
              </div>
            );
          })}
        </div>
      );
    }
    return (
      <section className="disk-growth-details__list">
        <h3>{t(isDirs ? "diskGrowth.subdirectories" : "diskGrowth.files")}</h3>
        {body}
        {state.loaded && (
          <footer className="disk-growth-details__footer">
            <span>{t("diskGrowth.showing", { current: state.rows.length, total: state.total })}</span>
            {state.hasMore ? (
              <BusyButton className="disk-growth__show-all" busy={state.loading} onClick={() => loadMore(kind)}>
                {state.loading
                  ? t("diskGrowth.loading")
                  : t(isDirs ? "diskGrowth.loadMoreDirectories" : "diskGrowth.loadMoreFiles")}
              </BusyButton>
            ) : (
              <span>{t("diskGrowth.loadedAll")}</span>
            )}
          </footer>
        )}
      </section>
    );
  };

  return createPortal(
    <div className="disk-growth-details" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div ref={panelRef} className="disk-growth-details__panel" role="dialog" aria-modal="true" aria-label={t("diskGrowth.details")}>
        <header className="disk-growth-details__header">
          <div>
            <h2>{t("diskGrowth.details")}</h2>
            <nav className="disk-growth-details__crumbs">
              {crumbs.map((crumb, index) => (
                <button key={crumb.path} type="button" onClick={() => openCrumb(index, crumb.path)}>
                  {crumb.label}
                </button>
              ))}
            </nav>
          </div>
          <button type="button" className="disk-growth__icon-button" aria-label={t("diskGrowth.close")} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </header>
        <div className="disk-growth__tiles">
          <div className="disk-growth__tile">
            <span className="disk-growth__tile-label">{t("diskGrowth.previousSize")}</span>
            <span className="disk-growth__tile-value">{formatSize(current.old_size)}</span>
          </div>
          <div className="disk-growth__tile">
            <span className="disk-growth__tile-label">{t("diskGrowth.currentSize")}</span>
            <span className="disk-growth__tile-value">{formatSize(current.new_size)}</span>
          </div>
          <div className="disk-growth__tile">
            <span className="disk-growth__tile-label">{t("diskGrowth.difference")}</span>
            <span className={`disk-growth__tile-value disk-growth__level--${style.tone}`}>
              <LevelIcon style={style} /> {signedSize(current.diff)}
            </span>
          </div>
        </div>
        <div className="disk-growth-details__lists">
          {list("dirs", dirs, dirRows)}
          {list("files", files, fileRows)}
        </div>
        <p className="disk-growth-details__note">{t("diskGrowth.detailNote", { count: DETAIL_PAGE_SIZE })}</p>
      </div>
    </div>,
    document.body,
  );
}
