// Places in the layout that other parts of the interface fill: the header
// with the health score, the dashboard state, the settings, welcome and
// update dialogs and the assistant. Each is replaced here when it lands.

import { readStorage } from "../utils/storage";
import type { ModuleId } from "./moduleIds";

export { DashboardProvider } from "../dashboard/DashboardProvider";
export { StorageOverview as AppHeader } from "../dashboard/StorageOverview";

export interface HeaderProps {
  /** The header's hidden triple-click opens the welcome dialog. */
  onOpenWelcome: () => void;
}

export interface DialogSlotProps {
  isOpen: boolean;
  onClose: () => void;
}

// Until the settings dialog lands, the slot shows its one finished tab, the
// disk information; the dialog takes `DiskInfoPanel` into its "disk-info" tab.
export { DiskInfoSettingsSlot as SettingsModal } from "../settings/diskInfo/DiskInfoSettingsSlot";

export function WelcomeDialog(_props: DialogSlotProps) {
  return null;
}

export function UpdateDialog() {
  return null;
}

export function AssistantPanel(_props: { activeModuleId: ModuleId }) {
  return null;
}

/** The welcome dialog opens until the user has dismissed it once. */
export function shouldShowWelcome(): boolean {
  return readStorage("tolvaskern_welcome_dismissed") !== "true";
}
