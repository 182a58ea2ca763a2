import { useTranslation } from "react-i18next";
import { SelectMenu, type SelectOption } from "../components/SelectMenu";
import type { DriveInfo } from "../commands/types";
import { driveOptionLabel, driveOptionTitle, normalizeDriveLetter } from "./drives";
import "./DriveSelect.css";

export interface DriveSelectProps {
  value: string;
  drives: DriveInfo[];
  onChange: (driveLetter: string) => void;
  disabled?: boolean;
  widthClass?: string;
}

/** The small drive picker of the drive-aware views; every letter in and out is normalised. */
export function DriveSelect({ value, drives, onChange, disabled, widthClass = "drive-select" }: DriveSelectProps) {
  const { t } = useTranslation("common");
  const options: SelectOption[] =
    drives.length > 0
      ? drives.map((drive) => ({
          value: normalizeDriveLetter(drive.drive_letter),
          label: driveOptionLabel(drive),
          title: driveOptionTitle(drive, t),
        }))
      : [{ value: "C:", label: "C:", title: `C: · ${t("defaultSystemDrive")}` }];
  return (
    <SelectMenu
      value={normalizeDriveLetter(value)}
      options={options}
      onChange={(next) => onChange(normalizeDriveLetter(next))}
      disabled={disabled}
      widthClass={widthClass}
      size="sm"
      aria-label={t("driveSelectLabel")}
    />
  );
}
