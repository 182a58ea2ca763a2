// The drive helpers every drive-aware view shares: the letter rules, the picker's texts and
// the machine's fixed drives from get_local_drives.

import { useCallback, useEffect, useRef, useState } from "react";
import { getLocalDrives } from "../commands";
import type { DriveInfo } from "../commands/types";
import { formatSize } from "../utils/format";

/** A translation function of the `common` namespace (i18next's `t`). */
export type Translate = (key: string, options?: Record<string, unknown>) => string;

/** The first ASCII letter of the text, upper-cased, with a colon; "C:" when there is none. */
export function normalizeDriveLetter(text?: string | null): string {
  const letter = text?.match(/[A-Za-z]/)?.[0];
  return letter ? `${letter.toUpperCase()}:` : "C:";
}

/** "D 盘" and its translations. */
export function driveDisplayName(text: string | null | undefined, t: Translate): string {
  return t("driveLabel", { drive: normalizeDriveLetter(text).slice(0, 1) });
}

/** The system drive, else C:, else the first drive; "C:" when there is none. */
export function pickDefaultDrive(drives: DriveInfo[]): string {
  const chosen =
    drives.find((drive) => drive.is_system) ??
    drives.find((drive) => normalizeDriveLetter(drive.drive_letter) === "C:") ??
    drives[0];
  return chosen ? normalizeDriveLetter(chosen.drive_letter) : "C:";
}

export function driveOptionLabel(drive: DriveInfo): string {
  return drive.volume_name ? `${drive.drive_letter} · ${drive.volume_name}` : drive.drive_letter;
}

export function driveOptionTitle(drive: DriveInfo, t: Translate): string {
  const parts = [drive.drive_letter];
  if (drive.volume_name) parts.push(drive.volume_name);
  if (drive.file_system) parts.push(drive.file_system);
  parts.push(t("driveAvailable", { size: formatSize(drive.free_space) }));
  parts.push(t("driveTotal", { size: formatSize(drive.total_space) }));
  if (drive.is_system) parts.push(t("systemDrive"));
  if (!drive.is_ntfs) parts.push(t("nonNtfs"));
  return parts.join(" · ");
}

export interface LocalDrives {
  drives: DriveInfo[];
  error: string | null;
  loading: boolean;
  /** Asks again; true when the list was replaced, false when the call failed. */
  refresh: () => Promise<boolean>;
}

/** The machine's fixed drives, asked for when the owner mounts. */
export function useLocalDrives(): LocalDrives {
  const [drives, setDrives] = useState<DriveInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  // Answers may arrive after the owner has gone; they must not touch its state then.
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    if (mounted.current) setLoading(true);
    try {
      const list = await getLocalDrives();
      if (!mounted.current) return true;
      // A host answering something else than a list (a stub, an older back end) means no drives.
      setDrives(Array.isArray(list) ? list : []);
      setError(null);
      return true;
    } catch (failure) {
      if (mounted.current) setError(String(failure));
      return false;
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  return { drives, error, loading, refresh };
}
