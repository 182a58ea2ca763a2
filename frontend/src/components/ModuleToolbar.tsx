import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { usePageActive } from "./PageActiveContext";
import { ScanProgressPanel } from "./progress";
import "./ModuleToolbar.css";

export interface ModuleToolbarProps {
  busy?: boolean;
  busyContent?: ReactNode;
  children?: ReactNode;
}

/**
 * The module's actions, drawn in the workspace's bottom slot. Hidden pages
 * stay mounted, so only the shown page may place its toolbar there.
 */
export function ModuleToolbar({ busy = false, busyContent, children }: ModuleToolbarProps) {
  const active = usePageActive();
  if (!active) return null;
  const target = document.getElementById("workspace-toolbar-slot") ?? document.body;
  return createPortal(
    <div className={`module-operation-toolbar${busy ? " module-operation-toolbar--busy" : ""}`}>
      <div className="module-operation-toolbar__actions">{busy ? busyContent : children}</div>
    </div>,
    target,
  );
}

export interface SelectionToolbarProps {
  /** A deletion runs: its progress stands in place of the buttons. */
  busy: boolean;
  busyPhase: string;
  busyProgress: string;
  busyHint?: string;
  /** "Select all", or "Deselect all" once everything is ticked. */
  toggleAllLabel: string;
  toggleAllDisabled?: boolean;
  onToggleAll: () => void;
  deleteLabel: ReactNode;
  deleteDisabled: boolean;
  onDelete: () => void;
}

/** The toolbar of a list with ticks: tick or untick everything, and delete what is ticked. */
export function SelectionToolbar({
  busy,
  busyPhase,
  busyProgress,
  busyHint,
  toggleAllLabel,
  toggleAllDisabled,
  onToggleAll,
  deleteLabel,
  deleteDisabled,
  onDelete,
}: SelectionToolbarProps) {
  return (
    <ModuleToolbar
      busy={busy}
      busyContent={<ScanProgressPanel variant="floating" phaseLabel={busyPhase} progressLabel={busyProgress} hint={busyHint} />}
    >
      <button type="button" className="module-operation-toolbar__button" disabled={toggleAllDisabled} onClick={onToggleAll}>
        {toggleAllLabel}
      </button>
      <button
        type="button"
        className="module-operation-toolbar__button module-operation-toolbar__button--danger"
        disabled={deleteDisabled}
        onClick={onDelete}
      >
        {deleteLabel}
      </button>
    </ModuleToolbar>
  );
}
