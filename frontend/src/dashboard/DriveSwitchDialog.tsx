import { Check, X } from "lucide-react";
import { useId, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { DriveInfo } from "../commands/types";
import { ModalLayer, useDialogKeys, useModalPresence } from "../components/modal";
import { useRovingList } from "../components/useRovingList";
import { formatSize } from "../utils/format";
import { driveOptionLabel, normalizeDriveLetter } from "./drives";
import { clampPercent } from "./storageOverviewModel";
import "./DriveSwitchDialog.css";

export interface DriveSwitchDialogProps {
  isOpen: boolean;
  onClose: () => void;
  drives: DriveInfo[];
  selectedDrive: string;
  onSelect: (driveLetter: string) => void;
}

const EXIT_GRACE_MS = 190;

function barTone(percent: number): string {
  if (percent > 90) return "danger";
  if (percent > 75) return "warning";
  return "normal";
}

export function DriveSwitchDialog({ isOpen, onClose, drives, selectedDrive, onSelect }: DriveSwitchDialogProps) {
  const { t } = useTranslation("common");
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // The keyboard starts on the drive in use and goes back to the header's button on close.
  useDialogKeys(isOpen, panelRef, onClose, '.drive-switch__option[aria-pressed="true"]');
  const selected = selectedDrive ? normalizeDriveLetter(selectedDrive) : "";
  // The drives are one stop in the tab order, the arrow keys between them.
  const options = useRovingList({
    kind: "group",
    count: drives.length,
    label: t("diskSwitchTitle"),
    chosen: Math.max(0, drives.findIndex((drive) => normalizeDriveLetter(drive.drive_letter) === selected)),
  });

  if (!mounted) return null;
  return (
    <ModalLayer zIndex={10000} closing={closing} onBackdropClick={onClose}>
      <div
        ref={panelRef}
        className={`modal-panel drive-switch ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="drive-switch__header">
          <h2 id={titleId} className="drive-switch__title">
            {t("diskSwitchTitle")}
          </h2>
          <button type="button" className="drive-switch__close" aria-label={t("close")} onClick={onClose}>
            <X size={16} aria-hidden />
          </button>
        </div>
        {drives.length === 0 ? (
          <p className="drive-switch__empty">{t("diskSwitchEmpty")}</p>
        ) : (
          <ul className="drive-switch__list" {...options.listProps}>
            {drives.map((drive, index) => {
              const letter = normalizeDriveLetter(drive.drive_letter);
              const isSelected = letter === selected;
              const percent = clampPercent(drive.usage_percent);
              return (
                <li key={letter}>
                  <button
                    type="button"
                    className={`drive-switch__option${isSelected ? " drive-switch__option--selected" : ""}`}
                    aria-pressed={isSelected}
                    {...options.rowProps(index)}
                    onClick={() => {
                      onSelect(letter);
                      onClose();
                    }}
                  >
                    <span className="drive-switch__option-head">
                      <span className="drive-switch__option-name">{driveOptionLabel(drive)}</span>
                      {isSelected && <Check size={16} className="drive-switch__check" aria-hidden />}
                    </span>
                    <span className="drive-switch__option-space">
                      {t("freeOfTotal", { free: formatSize(drive.free_space), total: formatSize(drive.total_space) })}
                    </span>
                    <span className="drive-switch__bar" aria-hidden>
                      <span
                        className={`drive-switch__bar-fill drive-switch__bar-fill--${barTone(drive.usage_percent)}`}
                        style={{ width: `${percent}%` }}
                      />
                    </span>
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </ModalLayer>
  );
}
