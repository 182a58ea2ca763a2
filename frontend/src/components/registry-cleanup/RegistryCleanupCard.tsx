import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ModuleState } from "../../dashboard/DashboardProvider";
import { ConfirmDialog } from "../ConfirmDialog";
import { EmptyState } from "../EmptyState";
import { ModuleCard } from "../ModuleCard";
import type { ScanFigure } from "../useScanAnnouncement";
import { ScanStatePanel } from "../progress";
import type { RegistryCleanup } from "./useRegistryCleanup";

export interface RegistryCleanupConfirm {
  title: string;
  description: string;
  warning: ReactNode;
}

export interface RegistryCleanupCardProps<Result> {
  isPageActive: boolean;
  cleanup: RegistryCleanup<Result>;
  moduleState: ModuleState;
  title: string;
  description: string;
  icon: LucideIcon;
  headerExtra?: ReactNode;
  /** The unit after the card's count, when it counts one kind of entry; "entries" by default. */
  countLabel?: string;
  /** The figures the result shows, each with its name, for the end of the scan to say. */
  figures?: ScanFigure[];
  /** The empty state's title before the first scan; its description stays while scanning. */
  idleTitle: string;
  idleDescription: string;
  onScan: () => void;
  confirm: RegistryCleanupConfirm;
  onDelete: () => void;
  /** The list, shown once a scan answered. */
  children?: ReactNode;
}

/**
 * The card of a registry clean-up view: entries counted, no sizes, an empty state before the
 * first scan, a panel while it runs, and the danger confirmation before a deletion.
 */
export function RegistryCleanupCard<Result>({
  isPageActive,
  cleanup,
  moduleState,
  title,
  description,
  icon: Icon,
  headerExtra,
  countLabel,
  figures,
  idleTitle,
  idleDescription,
  onScan,
  confirm,
  onDelete,
  children,
}: RegistryCleanupCardProps<Result>) {
  const { t: tc } = useTranslation("common");
  const { result, deleting, confirmOpen, setConfirmOpen } = cleanup;
  // A hidden page stays drawn while its deletion or its question is still open.
  if (!isPageActive && !deleting && !confirmOpen) return null;

  return (
    <>
      <ModuleCard
        title={title}
        description={description}
        icon={<Icon size={22} aria-hidden />}
        status={moduleState.status}
        fileCount={moduleState.fileCount}
        countLabel={countLabel ?? tc("countUnits.entries", { count: moduleState.fileCount })}
        figures={figures}
        hideTotalSize
        onScan={onScan}
        headerExtra={headerExtra}
        error={moduleState.error}
        afterDeletion={cleanup.deletion}
      >
        {moduleState.status === "idle" && !result && (
          <EmptyState icon={<Icon size={20} />} title={idleTitle} description={idleDescription} />
        )}
        {moduleState.status === "scanning" && !result && (
          <ScanStatePanel title={tc("scanningShort")} description={idleDescription} />
        )}
        {children}
      </ModuleCard>
      <ConfirmDialog
        isOpen={confirmOpen}
        title={confirm.title}
        description={confirm.description}
        warning={confirm.warning}
        confirmText={tc("delete")}
        cancelText={tc("cancel")}
        isDanger
        isConfirming={deleting}
        onConfirm={onDelete}
        onCancel={() => setConfirmOpen(false)}
      />
    </>
  );
}
