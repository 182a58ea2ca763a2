// Places in the layout that other parts of the interface fill: the header
// with the health score, the dashboard state, the settings, welcome and
// update dialogs and the assistant. Each is replaced here when it lands.

import { storageKeys } from "../settings/storageKeys";
import { readStorage } from "../utils/storage";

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

export { SettingsModal } from "../settings/dialog/SettingsModal";
export { WelcomeDialog } from "./WelcomeDialog";
export { UpdateDialog } from "./UpdateDialog";

export { AssistantPanel } from "../assistant/AssistantPanel";

/** The welcome dialog opens until the user has dismissed it once. */
export function shouldShowWelcome(): boolean {
  return readStorage(storageKeys.welcomeDismissed) !== "true";
}
