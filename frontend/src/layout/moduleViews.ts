import type { ComponentType } from "react";
import { ContextMenuView } from "../modules/context-menu/ContextMenuView";
import { JunkCleanView } from "../modules/junk-clean/JunkCleanView";
import { RegistryView } from "../modules/registry/RegistryView";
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
  registry: RegistryView,
  "context-menu": ContextMenuView,
};
