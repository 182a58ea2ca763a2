import {
  Bot,
  BrainCircuit,
  Cpu,
  Database,
  FileBox,
  Flame,
  HardDrive,
  HardDriveDownload,
  Layers,
  MessageCircle,
  MousePointerClick,
  Package,
  Trash2,
  type LucideIcon,
} from "lucide-react";
import { moduleIds, type ModuleId } from "./moduleIds";

export { moduleIds, isModuleId, type ModuleId } from "./moduleIds";

export interface ModuleEntry {
  id: ModuleId;
  /** Key of the `nav` namespace; the description is the same key plus "Desc". */
  labelKey: string;
  icon: LucideIcon;
  /** The module's record in the dashboard state; null when it has none. */
  stateKey: string | null;
}

const details: Record<ModuleId, Omit<ModuleEntry, "id">> = {
  "junk-clean": { labelKey: "junkClean", icon: Trash2, stateKey: "junk" },
  "big-files": { labelKey: "bigFiles", icon: FileBox, stateKey: "bigFiles" },
  "social-clean": { labelKey: "socialClean", icon: MessageCircle, stateKey: "social" },
  "ai-tool-cleanup": { labelKey: "aiToolCleanup", icon: Bot, stateKey: null },
  "system-slim": { labelKey: "systemSlim", icon: Layers, stateKey: "system" },
  "driver-cleanup": { labelKey: "driverCleanup", icon: Cpu, stateKey: "driverCleanup" },
  leftovers: { labelKey: "leftovers", icon: Package, stateKey: "leftovers" },
  registry: { labelKey: "registry", icon: Database, stateKey: "registry" },
  "context-menu": { labelKey: "contextMenu", icon: MousePointerClick, stateKey: "contextMenu" },
  hotspot: { labelKey: "hotspot", icon: Flame, stateKey: "hotspot" },
  "disk-growth": { labelKey: "diskGrowth", icon: HardDrive, stateKey: "diskGrowth" },
  "shell-icons": { labelKey: "shellIcons", icon: HardDriveDownload, stateKey: "shellIcons" },
  "ai-models": { labelKey: "aiModels", icon: BrainCircuit, stateKey: "aiModels" },
};

export const moduleList: readonly ModuleEntry[] = moduleIds.map((id) => ({ id, ...details[id] }));

export type SidebarGroupId = "cleanup" | "system" | "analyze";

export const sidebarGroups: readonly { id: SidebarGroupId; labelKey: string; modules: readonly ModuleId[] }[] = [
  {
    id: "cleanup",
    labelKey: "groups.cleanup",
    modules: ["junk-clean", "big-files", "social-clean", "ai-tool-cleanup", "leftovers"],
  },
  {
    id: "system",
    labelKey: "groups.system",
    modules: ["system-slim", "driver-cleanup", "registry", "context-menu", "shell-icons"],
  },
  { id: "analyze", labelKey: "groups.analyze", modules: ["hotspot", "disk-growth", "ai-models"] },
];

export function moduleById(id: ModuleId): ModuleEntry {
  return moduleList.find((entry) => entry.id === id) ?? moduleList[0];
}
