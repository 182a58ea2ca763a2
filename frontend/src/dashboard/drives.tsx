// The drive helpers the drive-aware views share: the drive list, the default drive and the
// drive picker.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { getLocalDrives } from "../commands";
import type { DriveInfo } from "../commands/types";
import { SelectMenu } from "../components/SelectMenu";
import { formatSize } from "../utils/format";

/** The first ASCII letter of the text, upper-cased, with ":"; "C:" when there is none. */
export function normalizeDriveLetter(text: string | null | undefined): string {
  const letter = (text ?? "").match(/[A-Za-z]/)?.[0];
  return letter ? `${letter.toUpperCase()}:` : "C:";
}

/** "{{drive}} 盘" with the letter alone. */
export function driveDisplayName(drive: string, t?: TFunction): string {
  const letter = normalizeDriveLetter(drive).slice(0, 1);
  return t ? t("driveLabel", { drive: letter }) : `${letter} 盘`;
}

/** The system drive, else C:, else the first; "C:" for an empty list. */
export function pickDefaultDrive(drives: Pick<DriveInfo, "drive_letter" | "is_system">[]): string {
  const system = drives.find((drive) => drive.is_system);
  if (system) return normalizeDriveLetter(system.drive_letter);
  if (drives.some((drive) => normalizeDriveLetter(drive.drive_letter) === "C:")) return "C:";
  return drives.length > 0 ? normalizeDriveLetter(drives[0].drive_letter) : "C:";
}

export function driveOptionLabel(drive: DriveInfo): string {
  return drive.volume_name ? `${drive.drive_letter} · ${drive.volume_name}` : drive.drive_letter;
}

export function driveOptionTitle(drive: DriveInfo, t: TFunction): string {
  return [
    drive.drive_letter,
    drive.volume_name || null,
    drive.file_system || null,
    t("driveAvailable", { size: formatSize(drive.free_space) }),
    t("driveTotal", { size: formatSize(drive.total_space) }),
    drive.is_system ? t("systemDrive") : null,
    drive.is_ntfs ? null : t("nonNtfs"),
  ]
    .filter(Boolean)
    .join(" · ");
}

/** The local fixed drives, asked once when mounted; nothing is set after unmounting. */
export function useLocalDrives() {
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      const list = await getLocalDrives();
      if (!alive.current) return true;
      setDrives(Array.isArray(list) ? list : []);
      setError(null);
      return true;
    } catch (failure) {
      if (alive.current) setError(failure instanceof Error ? failure.message : String(failure));
      return false;
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refresh();
    return () => {
      alive.current = false;
    };
  }, [refresh]);

  return { drives, error, loading, refresh };
}

export interface DriveSelectProps {
  value: string;
  drives: DriveInfo[];
  onChange: (drive: string) => void;
  disabled?: boolean;
  widthClass?: string;
}

export function DriveSelect({ value, drives, onChange, disabled, widthClass = "w-28" }: DriveSelectProps) {
  const { t } = useTranslation("common");
  const options =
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
    />
  );
}
