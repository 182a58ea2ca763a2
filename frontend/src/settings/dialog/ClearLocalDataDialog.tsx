import { Check, Loader2, Trash2, X } from "lucide-react";
import { useId } from "react";
import { useTranslation } from "react-i18next";
import type { ClearableDataItem } from "../../commands/types";
import { SpringDialog } from "../../components/SpringDialog";
import { useRefusedWhileBusy } from "../../components/modal";
import { formatSize } from "../../utils/format";
import { canSelectItem, clearableItemText, selectionSummary } from "./settingsModel";
import "./ClearLocalDataDialog.css";
import { BusyButton } from "../../components/BusyButton";

export interface ClearLocalDataDialogProps {
  isOpen: boolean;
  items: ClearableDataItem[];
  selectedIds: string[];
  isClearing: boolean;
  onToggleItem: (id: string) => void;
  onCancel: () => void;
  onConfirm: () => void;
}

export function ClearLocalDataDialog({
  isOpen,
  items,
  selectedIds,
  isClearing,
  onToggleItem,
  onCancel,
  onConfirm,
}: ClearLocalDataDialogProps) {
  const { t, i18n } = useTranslation("settings");
  const titleId = useId();
  // While the clearing runs, nothing dismisses the dialog.
  const { dismiss: cancel, refusal, note } = useRefusedWhileBusy(isClearing, onCancel);
  const grouping = new Intl.NumberFormat(i18n.language);

  const summary = selectionSummary(items, selectedIds);

  return (
    <SpringDialog isOpen={isOpen} onClose={cancel} block="clear-data" zIndex={10050} labelledBy={titleId}>
      <div className="clear-data__header">
        <span className="clear-data__badge">
          <Trash2 size={18} aria-hidden />
        </span>
        <div className="clear-data__heading">
          <h2 id={titleId}>{t("clearData.title")}</h2>
          <p>{t("clearData.subtitle")}</p>
        </div>
        <button type="button" className="settings-icon-button" aria-label={t("common:close")} {...refusal} onClick={cancel}>
          <X size={16} aria-hidden />
        </button>
      </div>
      <div className="clear-data__body">
        <p className="clear-data__warning">{t("clearData.warning")}</p>
        {items.map((item) => {
          const text = clearableItemText(item.id, t);
          const enabled = canSelectItem(item);
          const selected = selectedIds.includes(item.id);
          return (
            <button
              key={item.id}
              type="button"
              className={`clear-data__card${selected ? " clear-data__card--selected" : ""}`}
              disabled={!enabled}
              aria-pressed={selected}
              data-item-id={item.id}
              onClick={() => onToggleItem(item.id)}
            >
              <span className="clear-data__check" aria-hidden>
                {selected && <Check size={12} />}
              </span>
              <span className="clear-data__content">
                <span className="clear-data__top">
                  <span className="clear-data__label">{text.label}</span>
                  <span className="clear-data__size">{formatSize(item.size)}</span>
                </span>
                {text.description && <span className="clear-data__desc">{text.description}</span>}
                <span className="clear-data__meta" title={item.path}>
                  {item.item_type === "directory" ? t("clearData.directory") : t("clearData.file")}
                  {" · "}
                  {t("clearData.fileCount", { count: grouping.format(item.file_count) as unknown as number })}
                  {" · "}
                  {item.path}
                </span>
                {text.warning && <span className="clear-data__item-warning">{text.warning}</span>}
              </span>
            </button>
          );
        })}
      </div>
      <div className="clear-data__footer glass-bar">
        <span className="clear-data__summary">
          {t("clearData.summary", {
            count: grouping.format(summary.files) as unknown as number,
            size: formatSize(summary.bytes),
          })}
        </span>
        <button type="button" className="settings-button" {...refusal} onClick={cancel}>
          {t("clearData.cancel")}
        </button>
        {note}
        <BusyButton
          className="settings-button settings-button--danger"
          busy={isClearing}
          disabled={selectedIds.length === 0}
          onClick={onConfirm}
        >
          {isClearing && <Loader2 size={14} className="settings-spin" aria-hidden />}
          {t("clearData.confirm")}
        </BusyButton>
      </div>
    </SpringDialog>
  );
}
