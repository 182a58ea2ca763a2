import { ChevronDown, ChevronRight, Eye, FolderOpen, Layers, Search, Shield, Trash2 } from "lucide-react";
import { memo, type MouseEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { AnimatedCollapse } from "../../components/AnimatedCollapse";
import { formatSize } from "../../utils/format";
import { useRovingList, useRowLabel, type RovingRowProps } from "../../components/useRovingList";
import { barPercent, formatLastModified, isExpandable, parentTypeTone, shortenPath, type HotspotNode } from "./model";

export interface HotspotRowActions {
  onDrillDown: (node: HotspotNode) => void;
  onCleanup: (node: HotspotNode) => void;
  onSearch: (node: HotspotNode) => void;
  onOpen: (node: HotspotNode) => void;
  /** The assistant's button for a row, once the assistant is there. */
  renderAskAi?: (node: HotspotNode) => ReactNode;
}

export interface HotspotEntryRowProps extends HotspotRowActions {
  row: RovingRowProps;
  node: HotspotNode;
  rank: number;
  /** 0 for the top level. */
  treeDepth: number;
  referenceSize: number;
  parentName?: string;
  hotspotDepth: number;
  isFullScan: boolean;
  canClean: (node: HotspotNode) => boolean;
  expanded: Set<string>;
  onToggle: (path: string) => void;
}

/** Clicks on buttons, links and inputs, or with text selected, do not toggle the row. */
function shouldToggle(event: MouseEvent<HTMLElement>): boolean {
  const target = event.target as HTMLElement;
  if (target.closest("button, a, input")) return false;
  return !(window.getSelection()?.toString() ?? "");
}

export const HotspotEntryRow = memo(function HotspotEntryRow(props: HotspotEntryRowProps) {
  const { node, rank, treeDepth, referenceSize, parentName, hotspotDepth, isFullScan, canClean, expanded, onToggle } =
    props;
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const rowName = useRowLabel();
  // Row buttons repeat on every row: each names its folder.
  const named = (action: string) => tc("namedAction", { action, name: node.name });
  const expandable = isExpandable(treeDepth, hotspotDepth, node);
  const open = expandable && expanded.has(node.path);
  const badgeTone = node.is_protected ? "danger" : rank <= 3 ? "strong" : "light";
  const stop = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
  const toggle = () => {
    if (expandable) onToggle(node.path);
  };
  const name = parentName ? `${parentName} > ${node.name}` : node.name;
  const label = rowName.label(
    name,
    formatSize(node.total_size),
    t("hotspot.fileCountSaid", { count: node.file_count }),
    `${t("hotspot.modifiedLabel")} ${formatLastModified(node.last_modified)}`,
    node.parent_type,
    node.is_protected && t("hotspot.systemProtected"),
    node.is_program && !node.is_protected && t("hotspot.systemProgram"),
    node.is_cache && !node.is_program && !node.is_protected && !isFullScan && t("hotspot.temporaryCache"),
    isFullScan && !node.is_protected && t("hotspot.viewOnly"),
    node.path,
  );
  return (
    <div className="hotspot-row-group" {...props.row} aria-label={label}>
      <div
        role="gridcell"
        className={`hotspot-row ${node.is_protected ? "hotspot-row--protected" : ""} ${expandable ? "hotspot-row--expandable" : ""}`}
        title={expandable ? (open ? t("hotspot.collapseChildren") : t("hotspot.expandChildren")) : undefined}
        // A click anywhere on the row toggles it; the keyboard uses the name's button, since the
        // row holds the action buttons and a button may not hold others.
        onClick={(event) => {
          if (shouldToggle(event)) toggle();
        }}
        data-path={node.path}
      >
        <div
          className={`hotspot-row__bar ${node.is_protected ? "hotspot-row__bar--danger" : ""}`}
          style={{ width: `${barPercent(node.total_size, referenceSize)}%` }}
          aria-hidden
        />
        <span className={`hotspot-row__badge hotspot-row__badge--${badgeTone}`}>{rank}</span>
        <div className="hotspot-row__main">
          <div className="hotspot-row__title">
            {expandable ? (
              <>
                {/* Outside the button: the button's name holds all of its visible text. */}
                {open ? (
                  <ChevronDown size={14} aria-hidden />
                ) : (
                  <span className="hotspot-row__chevron" aria-hidden>
                    <ChevronRight size={14} aria-hidden />
                    {node.children.length}
                  </span>
                )}
                <button
                  type="button"
                  className="hotspot-row__toggle"
                  aria-expanded={open}
                  // One name, so the count's separator follows the name with no blank between.
                  aria-label={`${name}${t("hotspot.childCount", { count: node.children.length })}`}
                  onClick={stop(toggle)}
                >
                  <span className="hotspot-row__name">{name}</span>
                </button>
              </>
            ) : (
              <span className="hotspot-row__name">{name}</span>
            )}
            {node.depth > 0 && <span className="hotspot-chip">L{node.depth}</span>}
            <span className={`hotspot-chip hotspot-chip--${parentTypeTone(node.parent_type)}`}>{node.parent_type}</span>
            {node.is_protected && (
              <span className="hotspot-chip hotspot-chip--red">
                <Shield size={11} aria-hidden /> {t("hotspot.systemProtected")}
              </span>
            )}
            {node.is_program && !node.is_protected && (
              <span className="hotspot-chip hotspot-chip--amber">{t("hotspot.systemProgram")}</span>
            )}
            {node.is_cache && !node.is_program && !node.is_protected && !isFullScan && (
              <span className="hotspot-chip hotspot-chip--green">{t("hotspot.temporaryCache")}</span>
            )}
            {isFullScan && !node.is_protected && (
              <span className="hotspot-chip hotspot-chip--grey">
                <Eye size={11} aria-hidden /> {t("hotspot.viewOnly")}
              </span>
            )}
          </div>
          <div className="hotspot-row__path" title={node.path}>
            {shortenPath(node.path)}
          </div>
        </div>
        <div className="hotspot-row__figures">
          <span>
            {/* Read as one phrase: a label before "20 files" would say files twice. */}
            <span aria-hidden>{t("hotspot.fileCount", { count: node.file_count })}</span>
            <span className="visually-hidden">{t("hotspot.fileCountSaid", { count: node.file_count })}</span>
          </span>
          <span>
            <span className="visually-hidden">{t("hotspot.modifiedLabel")} </span>
            {formatLastModified(node.last_modified)}
          </span>
          <span className={`hotspot-row__size ${node.is_protected ? "hotspot-row__size--danger" : ""}`}>
            <span className="visually-hidden">{t("hotspot.sizeLabel")} </span>
            {formatSize(node.total_size)}
          </span>
        </div>
        <div className="hotspot-row__actions">
          <button type="button" title={t("drillDown.expand")} aria-label={named(t("drillDown.expand"))} onClick={stop(() => props.onDrillDown(node))}>
            <Layers size={15} aria-hidden />
          </button>
          {canClean(node) && (
            <button
              type="button"
              className="hotspot-row__clean"
              title={t("drillDown.cleanup")}
              aria-label={named(t("drillDown.cleanup"))}
              onClick={stop(() => props.onCleanup(node))}
            >
              <Trash2 size={15} aria-hidden />
            </button>
          )}
          <button type="button" title={t("drillDown.search")} aria-label={named(t("drillDown.search"))} onClick={stop(() => props.onSearch(node))}>
            <Search size={15} aria-hidden />
          </button>
          {props.renderAskAi?.(node)}
          <button type="button" title={t("drillDown.open")} aria-label={named(t("drillDown.open"))} onClick={stop(() => props.onOpen(node))}>
            <FolderOpen size={15} aria-hidden />
          </button>
        </div>
      </div>
      {expandable && (
        <div role="gridcell">
          <AnimatedCollapse expanded={open}>
            <HotspotRowList
              {...props}
              className="hotspot-row__children"
              label={name}
              nodes={node.children}
              treeDepth={treeDepth + 1}
              referenceSize={node.total_size}
              parentName={node.name}
            />
          </AnimatedCollapse>
        </div>
      )}
    </div>
  );
});

export interface HotspotRowListProps extends Omit<HotspotEntryRowProps, "row" | "node" | "rank"> {
  nodes: HotspotNode[];
  /** The list's name: the view's title, or the folder whose subfolders these are. */
  label: string;
  className: string;
}

/** Folders ranked by size as one stop in the tab order, the arrow keys moving between them. */
export function HotspotRowList({ nodes, label, className, ...rowProps }: HotspotRowListProps) {
  const rows = useRovingList({ count: nodes.length, label });
  return (
    <div className={className} {...rows.listProps}>
      {nodes.map((node, index) => (
        <HotspotEntryRow {...rowProps} key={node.path} row={rows.rowProps(index)} node={node} rank={index + 1} />
      ))}
    </div>
  );
}
