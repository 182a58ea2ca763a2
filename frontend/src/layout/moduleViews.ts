import type { ComponentType } from "react";
import { HotspotView } from "../modules/hotspot/HotspotView";
import { DiskGrowthView } from "../modules/disk-growth/DiskGrowthView";
import { AiToolCleanupView } from "../modules/ai-tool-cleanup/AiToolCleanupView";
import { AiModelsView } from "../modules/ai-models/AiModelsView";
import { BigFilesView } from "../modules/big-files/BigFilesView";
import { JunkCleanView } from "../modules/junk-clean/JunkCleanView";
import { SystemSlimView } from "../modules/system-slim/SystemSlimView";
import { SocialCleanView } from "../modules/social-clean/SocialCleanView";
import { ContextMenuView } from "../modules/context-menu/ContextMenuView";
import { RegistryView } from "../modules/registry/RegistryView";
import { DriverCleanupView } from "../modules/driver-cleanup/DriverCleanupView";
import { ShellIconsView } from "../modules/shell-icons/ShellIconsView";
import { LeftoversView } from "../modules/leftovers/LeftoversView";
import type { ModuleViewProps } from "../modules/moduleViewProps";
import type { ModuleId } from "./moduleIds";

/**
 * The view of each module. A module without an entry shows its name and
 * description only; each module view registers itself here when it lands.
 */
export const moduleViews: Partial<Record<ModuleId, ComponentType<ModuleViewProps>>> = {
  "junk-clean": JunkCleanView,
  "system-slim": SystemSlimView,
  hotspot: HotspotView,
  "disk-growth": DiskGrowthView,
  "social-clean": SocialCleanView,
  "ai-tool-cleanup": AiToolCleanupView,
  "ai-models": AiModelsView,
  registry: RegistryView,
  "context-menu": ContextMenuView,
  "big-files": BigFilesView,
  "driver-cleanup": DriverCleanupView,
  "shell-icons": ShellIconsView,
  leftovers: LeftoversView,
};
