import { FolderOpen, ShieldCheck, Trash2, X } from "lucide-react";
import { useEffect, useId, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { LeftoverWhitelistEntry } from "../../commands/types";
import { useBackendText } from "../../i18n/backendText";
import { ModalLayer, useDialogKeys, useModalPresence } from "../../components/modal";
import { useNamedAction } from "../../components/useNamedAction";
import { deletionFocusTarget, focusLost } from "../../components/useAfterDeletion";
import { useRovingList, useRowLabel } from "../../components/useRovingList";
import { formatAddedAt } from "./model";
import { BusyButton } from "../../components/BusyButton";

export interface LeftoverWhitelistDialogProps {
  isOpen: boolean;
  entries: LeftoverWhitelistEntry[];
  error: string;
  updating: boolean;
  onRemove: (path: string) => void;
  onOpenFolder: (path: string) => void;
  onClose: () => void;
}

const EXIT_GRACE_MS = 190;

export function LeftoverWhitelistDialog({ isOpen, entries, error, updating, onRemove, onOpenFolder, onClose }: LeftoverWhitelistDialogProps) {
  const { t } = useTranslation("modules");
  const { t: tc } = useTranslation("common");
  const backendText = useBackendText();
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();

  const named = useNamedAction();
  const rowName = useRowLabel();
  const rows = useRovingList({ count: entries.length, label: t("leftovers.whitelistTitle") });

  useDialogKeys(isOpen, panelRef, onClose);

  // A removed entry takes its button with it: the focus goes on from the list (its next row), or
  // the dialog's own close button once the list is empty, never to the page behind.
  const count = entries.length;
  const lastCount = useRef(count);
  useEffect(() => {
    const fewer = count < lastCount.current;
    lastCount.current = count;
    if (!fewer || !isOpen) return;
    // After the frame that drew the shorter list.
    const timer = window.setTimeout(() => {
      if (!focusLost(document.activeElement)) return;
      const footer = panelRef.current?.querySelector<HTMLElement>(".leftovers-dialog__footer button") ?? null;
      deletionFocusTarget(panelRef.current, footer)?.focus();
    }, 0);
    return () => window.clearTimeout(timer);
  }, [count, isOpen]);

  if (!mounted) return null;
  return (
    <ModalLayer zIndex={10000} closing={closing} onBackdropClick={onClose}>
      <div
        ref={panelRef}
        className={`modal-panel glass-dialog leftovers-dialog leftovers-whitelist ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="leftovers-dialog__header">
          <span className="leftovers-dialog__icon leftovers-dialog__icon--brand">
            <ShieldCheck size={18} aria-hidden />
          </span>
          <div>
            <h2 id={titleId} className="leftovers-dialog__title">
              {t("leftovers.whitelistTitle")}
            </h2>
            <p className="leftovers-dialog__subtitle">{t("leftovers.whitelistDesc")}</p>
          </div>
          <button
            type="button"
            className="leftovers-dialog__close"
            // Named after the dialog: the footer's button is the one called just "Close".
            aria-label={tc("namedAction", { action: tc("close"), name: t("leftovers.whitelistTitle") })}
            onClick={onClose}
          >
            <X size={16} aria-hidden />
          </button>
        </div>
        <div className="leftovers-dialog__body">
          {error && <div className="leftovers-box leftovers-box--danger">{backendText(error)}</div>}
          {/* A list that could not be read is not an empty one: the error above says so. */}
          {entries.length === 0 ? (
            !error && <p className="leftovers-whitelist__empty">{t("leftovers.whitelistEmpty")}</p>
          ) : (
            <div className="leftovers-whitelist__list" {...rows.listProps}>
              {entries.map((entry, index) => (
                // A hand-edited file may hold the same path twice.
                <div key={`${index}:${entry.path}`} {...rows.rowProps(index, {
                    label: rowName.label(entry.path, t("leftovers.whitelistAddedAt", { time: formatAddedAt(entry.addedAt) })),
                  })}
                  className="leftovers-whitelist__entry"
                >
                  <div className="leftovers-whitelist__text" role="gridcell">
                    <span className="leftovers-whitelist__path" title={entry.path}>
                      {entry.path}
                    </span>
                    <span className="leftovers-whitelist__time">
                      {t("leftovers.whitelistAddedAt", { time: formatAddedAt(entry.addedAt) })}
                    </span>
                  </div>
                  <span className="leftovers-whitelist__actions" role="gridcell">
                    <button
                      type="button"
                      title={tc("openInFolder")}
                      aria-label={named(tc("openInFolder"), entry.path)}
                      onClick={() => onOpenFolder(entry.path)}
                    >
                      <FolderOpen size={14} aria-hidden />
                    </button>
                    <BusyButton
                      title={t("leftovers.whitelistRemove")}
                      aria-label={named(t("leftovers.whitelistRemove"), entry.path)}
                      busy={updating}
                      onClick={() => onRemove(entry.path)}
                    >
                      <Trash2 size={14} aria-hidden />
                    </BusyButton>
                  </span>
                </div>
              ))}
            </div>
          )}
        </div>
        <div className="leftovers-dialog__footer">
          <button type="button" className="leftovers-dialog__button" onClick={onClose}>
            {tc("close")}
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
