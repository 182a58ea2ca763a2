// The shared component kit every module view is built from.
export { AdminNotice, type AdminNoticeProps } from "./AdminNotice";
export { AnimatedCollapse, type AnimatedCollapseProps } from "./AnimatedCollapse";
export { BusyButton, type BusyButtonProps } from "./BusyButton";
export { ConfirmDialog, type ConfirmDialogProps } from "./ConfirmDialog";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { IncompleteFilesDialog, type IncompleteFile, type IncompleteFilesDialogProps } from "./IncompleteFilesDialog";
export { CheckboxInput, SettingRow, StopButton, SwitchInput, TextInput, type SettingRowProps, type TextInputProps } from "./inputs";
export { ModalLayer, useDialogKeys, useModalPresence } from "./modal";
export { ModuleCard, type ModuleCardProps, type ModuleCardStatus } from "./ModuleCard";
export {
  ModuleToolbar,
  SelectionToolbar,
  type ModuleToolbarProps,
  type SelectionToolbarProps,
} from "./ModuleToolbar";
export { runModuleScan, type ModuleScan } from "./moduleScan";
export { PageActiveContext, usePageActive } from "./PageActiveContext";
export {
  ProgressArea,
  ProgressRing,
  ScanProgressPanel,
  ScanStatePanel,
  type ProgressRingProps,
  type ScanProgressPanelProps,
  type ScanStatePanelProps,
} from "./progress";
export { ScanSummary, type ScanSummaryProps } from "./ScanSummary";
export { SelectMenu, type SelectMenuProps, type SelectOption } from "./SelectMenu";
export { TimingDetailsPopover, type TimingDetailsPopoverProps, type TimingGroup } from "./TimingDetailsPopover";
export { ToastProvider, useToast, type Toast, type ToastInput, type ToastType } from "./ToastProvider";
export { useAdminStatus } from "./useAdminStatus";
export { useHostEvent } from "./useHostEvent";
export { normalizeDisplayPath, openInSearchEngine, openUrl, searchEngineLabels } from "../utils/searchEngine";
