import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { usePageActive } from "./PageActiveContext";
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
