// Every local-storage key of the interface, spelled as earlier versions
// stored them so that existing preferences keep working.

export const storageKeys = {
  settings: "kelvoria-settings",
  theme: "kelvoria-theme",
  glass: "kelvoria-glass",
  fontSize: "kelvoria-font-size",
  customFontSize: "kelvoria-custom-font-size",
  wallpaper: "kelvoria-wallpaper",
  searchEngine: "tolvaskern.searchEngine",
  windowState: "kelvoria-window-state",
  sidebarCollapsed: "kelvoria-sidebar-collapsed",
  sidebarWidth: "kelvoria-sidebar-width",
  aiPanelSize: "kelvoria-ai-panel-size",
  settingsNavWidth: "tolvaskern.settings.navWidth",
  junkDeepScan: "tolvaskern.junkClean.deepScan",
  aiModelsDeepDiscovery: "tolvaskern.aiModels.deepDiscovery",
  welcomeDismissed: "tolvaskern_welcome_dismissed",
} as const;
