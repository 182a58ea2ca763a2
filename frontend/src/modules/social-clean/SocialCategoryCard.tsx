import { ChevronRight, Database, FileText, Film, Folder, HardDrive, Newspaper, ShieldAlert } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { AnimatedCollapse } from "../../components/AnimatedCollapse";
import { CheckboxInput } from "../../components/inputs";
import { formatSize } from "../../utils/format";
import { rovingRowProps, useRovingList, useRowLabel } from "../../components/useRovingList";
import { SocialFileRow, type SocialFileActions } from "./SocialFileRow";
import { CARD_ROW_LIMIT, CHAT_DATABASE_ID, categoryCheckState, type SocialCategorySummary } from "./model";

const KNOWN_CATEGORIES = ["chatdatabase", "imagevideo", "filetransfer", "tempcache", "momentscache"];

export interface SocialCategoryCardProps extends SocialFileActions {
  /** The card's place in the list of categories, and whether Tab enters the list at it. */
  index: number;
  isStop: boolean;
  category: SocialCategorySummary;
  selection: Set<string>;
  expanded: boolean;
  onExpand: (id: string) => void;
  onToggleCategory: (category: SocialCategorySummary) => void;
  onViewAll: (category: SocialCategorySummary) => void;
}

function CategoryIcon({ id }: { id: string }) {
  switch (id) {
    case "chatdatabase": return <Database size={18} aria-hidden />;
    case "imagevideo": return <Film size={18} aria-hidden />;
    case "filetransfer": return <FileText size={18} aria-hidden />;
    case "tempcache": return <HardDrive size={18} aria-hidden />;
    case "momentscache": return <Newspaper size={18} aria-hidden />;
    default: return <Folder size={18} aria-hidden />;
  }
}

/** The colour family of a category; unknown ids look like pictures and videos. */
export function categoryTone(id: string): string {
  return KNOWN_CATEGORIES.includes(id) ? id : "imagevideo";
}

export function useCategoryName() {
  const { t } = useTranslation("modules");
  return (category: Pick<SocialCategorySummary, "id" | "name">) =>
    t(`social.category.${category.id}.name`, { defaultValue: category.name });
}

export const SocialCategoryCard = memo(function SocialCategoryCard(props: SocialCategoryCardProps) {
  const { category, selection, expanded } = props;
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const row = useRowLabel();
  const chat = category.id === CHAT_DATABASE_ID;
  const hasFiles = category.file_count > 0;
  const state = categoryCheckState(category, selection);
  const name = t(`social.category.${category.id}.name`, { defaultValue: category.name });
  const description = t(`social.category.${category.id}.description`, { defaultValue: category.description });
  return (
    <div
      className={`social-category social-category--${categoryTone(category.id)}${hasFiles ? "" : " social-category--empty"}`}
      data-category={category.id}
      {...rovingRowProps(props.index, props.isStop, {
        label: row.label(
          name,
          formatSize(category.total_size),
          `${category.file_count.toLocaleString()} ${t("social.files", { count: category.file_count })}`,
          chat ? row.cannotTick(t("social.chatUndeletable")) : hasFiles ? `${t("social.deletable")} ${category.deletable_count.toLocaleString()}` : tc("noData"),
        ),
        selected: !chat && state === "all",
      })}
    >
      <div
        role="gridcell"
        className={`social-category__header${hasFiles ? " social-category__header--expandable" : ""}`}
        onClick={() => {
          if (hasFiles) props.onExpand(category.id);
        }}
      >
        {hasFiles ? (
          <button
            type="button"
            className="social-category__expand"
            aria-expanded={expanded}
            aria-label={name}
            onClick={(event) => {
              event.stopPropagation();
              props.onExpand(category.id);
            }}
          >
            <ChevronRight size={16} aria-hidden className="social-category__chevron" style={{ transform: expanded ? "rotate(90deg)" : "none" }} />
          </button>
        ) : (
          <span className="social-category__expand" aria-hidden>
            <ChevronRight size={16} className="social-category__chevron" />
          </span>
        )}
        <CheckboxInput
          checked={!chat && state === "all"}
          mixed={state === "some"}
          locked={chat}
          disabled={!hasFiles}
          title={chat ? t("social.chatUndeletable") : undefined}
          aria-label={`${tc("selectAll")} ${name}`}
          onChange={() => props.onToggleCategory(category)}
        />
        <span className="social-category__icon">
          <CategoryIcon id={category.id} />
        </span>
        <div className="social-category__text">
          <div className="social-category__title">
            <span className="social-category__name">{name}</span>
            {chat ? (
              <span className="social-category__chip social-category__chip--locked">
                <ShieldAlert size={12} aria-hidden /> {t("social.chatUndeletable")}
              </span>
            ) : (
              <span className="social-category__chip">
                {hasFiles ? `${t("social.deletable")} ${category.deletable_count.toLocaleString()}` : tc("noData")}
              </span>
            )}
          </div>
          <p className="social-category__description">{description}</p>
        </div>
        <div className="social-category__figures">
          <span className="social-category__size">{formatSize(category.total_size)}</span>
          <span className="social-category__count">
            {category.file_count.toLocaleString()} {t("social.files", { count: category.file_count })}
          </span>
        </div>
      </div>
      <div role="gridcell">
        <AnimatedCollapse expanded={expanded}>
          <div className="social-category__body">
            <SocialFileList {...props} label={name} />
            {category.files.length > CARD_ROW_LIMIT && (
              <button type="button" className="social-category__view-all" onClick={() => props.onViewAll(category)}>
                {t("common:withCount", {
                  label: t("social.viewFiles"),
                  value: `${category.files.length.toLocaleString()} ${t("social.files", { count: category.files.length })}`,
                })}{" "}
                →
              </button>
            )}
          </div>
        </AnimatedCollapse>
      </div>
    </div>
  );
});

/** The card's first files, a list of its own inside the card's row. */
function SocialFileList(props: SocialCategoryCardProps & { label: string }) {
  const files = props.category.files.slice(0, CARD_ROW_LIMIT);
  const rows = useRovingList({ count: files.length, label: props.label });
  return (
    <div className="social-category__rows" {...rows.listProps}>
      {files.map((file, index) => (
        <SocialFileRow
          key={file.path}
          row={rows.rowProps(index)}
          file={file}
          index={index}
          selected={props.selection.has(file.path)}
          onToggle={props.onToggle}
          onOpenFolder={props.onOpenFolder}
          onOpenFile={props.onOpenFile}
        />
      ))}
    </div>
  );
}
