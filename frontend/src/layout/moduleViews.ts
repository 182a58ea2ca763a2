import type { ComponentType } from "react";
import { BigFilesView } from "../modules/big-files/BigFilesView";
import { JunkCleanView } from "../modules/junk-clean/JunkCleanView";
import type { ModuleId } from "./moduleIds";

export interface ModuleViewProps {
  /** True only while the view's page is the one shown. */
  isPageActive: boolean;
}

/**
 * The view of each module. A module without an entry shows its name and
 * description only; each module view registers itself here when it lands.
 */
export const moduleViews: Partial<Record<ModuleId, ComponentType<ModuleViewProps>>> = {
  "junk-clean": JunkCleanView,
  "big-files": BigFilesView,
};
