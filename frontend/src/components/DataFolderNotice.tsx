import { Info } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { getStorageLocationInfo } from "../commands";
import "./DataFolderNotice.css";

const listeners = new Set<() => void>();

/** The storage report changed (a folder made anew or chosen): every notice reads it again. */
export function notifyStorageChanged(): void {
  for (const listener of [...listeners]) listener();
}

/**
 * The chosen data folder the start did not find, or null: read when `active` turns on and each
 * time the settings change where the data lives.
 */
export function useMissingDataFolder(active: boolean): string | null {
  const [missing, setMissing] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const listener = () => setVersion((current) => current + 1);
    listeners.add(listener);
    return () => void listeners.delete(listener);
  }, []);
  useEffect(() => {
    if (!active) return;
    let live = true;
    getStorageLocationInfo().then(
      (info) => live && setMissing(info.missing_data_directory ?? null),
      (error: unknown) => console.error("读取数据目录信息失败:", error),
    );
    return () => {
      live = false;
    };
  }, [active, version]);
  return missing;
}

export interface MissingDataFolderNoticeProps {
  folder: string;
  className?: string;
  /** How to mend it from where the notice is shown: a button, or where to go. */
  children?: ReactNode;
}

/** What is wrong while the chosen data folder is out of reach, said alike wherever it matters. */
export function MissingDataFolderNotice({ folder, className, children }: MissingDataFolderNoticeProps) {
  const { t } = useTranslation("settings");
  return (
    <div className={["data-notice data-notice--danger", className].filter(Boolean).join(" ")} data-notice="missing" role="status">
      <Info aria-hidden />
      <div>
        <p>{t("dataDir.missingFolder", { folder })}</p>
        {children}
      </div>
    </div>
  );
}
