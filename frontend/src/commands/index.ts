// One wrapper per back-end command. Each builds the argument object with the
// keys the back end reads; the answer and the error sentence pass through.

import { invokeCommand } from "./invoke";
import type * as T from "./types";

export { invokeCommand } from "./invoke";
export { recordCleanupAction } from "../utils/cleanupLog";
export type * from "./types";

// Application shell
export const checkAdminPrivilege = () => invokeCommand<boolean>("check_admin_privilege");
export const relaunchAsAdmin = () => invokeCommand<boolean>("relaunch_as_admin");
export const getSystemInfo = () => invokeCommand<T.SystemInfo>("get_system_info");
export const openInFolder = (path: string) => invokeCommand<null>("open_in_folder", { path });
export const openFile = (path: string) => invokeCommand<null>("open_file", { path });
export const openDiskCleanup = () => invokeCommand<null>("open_disk_cleanup");
export const openRecycleBin = () => invokeCommand<null>("open_recycle_bin");
export const openStartupManager = () => invokeCommand<null>("open_startup_manager");
export const openStorageSettings = () => invokeCommand<null>("open_storage_settings");
export const restartExplorer = () => invokeCommand<null>("restart_explorer");

// Data directory, local data and logs
export const getDistributionChannel = () =>
  invokeCommand<T.DistributionChannel>("get_distribution_channel");
export const getStorageLocationInfo = () =>
  invokeCommand<T.StorageLocationInfo>("get_storage_location_info");
export const getStorageWriteDiagnostic = () =>
  invokeCommand<T.StorageWriteDiagnostic>("get_storage_write_diagnostic");
export const migrateLegacyPortableData = () =>
  invokeCommand<T.StorageLocationInfo>("migrate_legacy_portable_data");
/** Makes the chosen data folder the start did not find anew, empty, and uses it. */
export const recreateDataDirectory = () => invokeCommand<T.StorageLocationInfo>("recreate_data_directory");
export const getDataDirectory = () => invokeCommand<string>("get_data_directory");
export const pickFolderDialog = () => invokeCommand<string | null>("pick_folder_dialog");
export const setDataDirectory = (path: string) => invokeCommand<string>("set_data_directory", { path });
export const listClearableDataItems = () =>
  invokeCommand<T.ClearableDataItem[]>("list_clearable_data_items");
export const clearSelectedLocalData = (itemIds: string[]) =>
  invokeCommand<T.ClearLocalDataResult>("clear_selected_local_data", { itemIds });
export const clearLocalData = () => invokeCommand<[number, number]>("clear_local_data");
export const getCleanupHistory = () => invokeCommand<T.CleanupHistoryItem[]>("get_cleanup_history");
export const openLogsFolder = () => invokeCommand<null>("open_logs_folder");
export const pickWallpaperDialog = () => invokeCommand<string | null>("pick_wallpaper_dialog");
export const installWallpaper = (source: string) => invokeCommand<string>("install_wallpaper", { source });
export const clearWallpaper = () => invokeCommand<null>("clear_wallpaper");
/** "" or null when no wallpaper is installed; callers treat both alike. */
export const getWallpaperPath = () => invokeCommand<string | null>("get_wallpaper_path");

// Large files
export const scanLargeFiles = (topN?: number, driveLetter?: string) =>
  invokeCommand<T.BigFileEntry[]>("scan_large_files", { topN, driveLetter });
export const cancelLargeFileScan = () => invokeCommand<null>("cancel_large_file_scan");

// Junk scan
export const formatSizeOnBackend = (bytes: number) => invokeCommand<string>("format_size", { bytes });
export const getCategories = () => invokeCommand<T.CategoryInfo[]>("get_categories");
export const scanCategory = (categoryName: string) =>
  invokeCommand<T.JunkCategory>("scan_category", { categoryName });
export const scanJunkFiles = (request?: T.ScanRequest) =>
  invokeCommand<T.JunkScanResult>("scan_junk_files", { request });
export const scanDeepJunkFiles = (maxDepth?: number) =>
  invokeCommand<T.DeepJunkScanResult>("scan_deep_junk_files", { maxDepth });
export const cancelDeepJunkScan = () => invokeCommand<null>("cancel_deep_junk_scan");
export const getDeepJunkCategoryPage = (
  scanId: string,
  categoryName: string,
  offset: number,
  limit = 500,
) => invokeCommand<T.JunkCategory>("get_deep_junk_category_page", { scanId, categoryName, offset, limit });

// Deletion engine
export const deleteFiles = (paths: string[]) =>
  invokeCommand<T.DeleteResult>("delete_files", { request: { paths } satisfies T.DeleteRequest });
export const enhancedDeleteFiles = (paths: string[]) =>
  invokeCommand<T.EnhancedDeleteResult>("enhanced_delete_files", { paths });
export interface DeepJunkDeleteOptions {
  scanId?: string;
  categoryNames?: string[];
  excludedPaths?: string[];
}
export const deleteDeepJunkFiles = (paths: string[], options: DeepJunkDeleteOptions = {}) =>
  invokeCommand<T.EnhancedDeleteResult>("delete_deep_junk_files", {
    paths,
    scanId: options.scanId,
    categoryNames: options.categoryNames,
    excludedPaths: options.excludedPaths,
  });
export const deleteLeftoversPermanent = (paths: string[], allowExecutables = false) =>
  invokeCommand<T.PermanentDeleteResult>("delete_leftovers_permanent", { paths, allowExecutables });
export const checkAdminForPath = (path: string) => invokeCommand<boolean>("check_admin_for_path", { path });
export const checkLeftoverSafety = (path: string) =>
  invokeCommand<T.LeftoverSafety>("check_leftover_safety", { path });
export const getPhysicalSize = (logicalSize: number) =>
  invokeCommand<number>("get_physical_size", { logicalSize });

// Directory hotspots
export interface HotspotScanOptions {
  topN?: number;
  fullScan?: boolean;
  maxDepth?: number;
  sizeThresholdMb?: number;
  ignoreSystemDirs?: boolean;
  driveLetter?: string;
}
export const scanHotspot = (options: HotspotScanOptions = {}) =>
  invokeCommand<T.HotspotResult>("scan_hotspot", {
    topN: options.topN,
    fullScan: options.fullScan,
    maxDepth: options.maxDepth,
    sizeThresholdMb: options.sizeThresholdMb,
    ignoreSystemDirs: options.ignoreSystemDirs,
    driveLetter: options.driveLetter,
  });
export const scanPathDirect = (path: string) => invokeCommand<T.HotspotResult>("scan_path_direct", { path });
export const cleanupDirectoryContents = (path: string) =>
  invokeCommand<T.CleanupDirectoryResult>("cleanup_directory_contents", { path });
export const cancelHotspotScan = () => invokeCommand<null>("cancel_hotspot_scan");

// Disk growth
export const scanDiskGrowth = (maxChangeEntries?: number, driveLetter?: string) =>
  invokeCommand<T.DiskGrowthScanResult>("scan_disk_growth", { maxChangeEntries, driveLetter });
export const cancelDiskGrowthScan = () => invokeCommand<null>("cancel_disk_growth_scan");
export const getDiskGrowthFileDetails = (path: string, offset?: number, limit?: number, driveLetter?: string) =>
  invokeCommand<T.FileChangePage>("get_disk_growth_file_details", { path, offset, limit, driveLetter });
export const getDiskGrowthDirectoryDetails = (
  path: string,
  offset?: number,
  limit?: number,
  driveLetter?: string,
) => invokeCommand<T.DirectoryChangePage>("get_disk_growth_directory_details", { path, offset, limit, driveLetter });
export const getDiskGrowthExportTree = (paths: string[], maxDepth?: number, driveLetter?: string) =>
  invokeCommand<T.ExportTree>("get_disk_growth_export_tree", { paths, maxDepth, driveLetter });
export const saveDiskGrowthHtml = (content: string, defaultFileName: string, dialogTitle: string) =>
  invokeCommand<string | null>("save_disk_growth_html", { content, defaultFileName, dialogTitle });

// Uninstall leftovers
export const scanUninstallLeftovers = (deepScan?: boolean) =>
  invokeCommand<T.LeftoverScanResult>("scan_uninstall_leftovers", { deepScan });
export const deleteLeftoverFolders = (paths: string[]) =>
  invokeCommand<T.LeftoverDeleteResult>("delete_leftover_folders", { paths });
export const listLeftoverWhitelist = () =>
  invokeCommand<T.LeftoverWhitelistEntry[]>("list_leftover_whitelist");
export const addLeftoverWhitelistEntry = (path: string) =>
  invokeCommand<T.LeftoverWhitelistEntry>("add_leftover_whitelist_entry", { path });
export const removeLeftoverWhitelistEntry = (path: string) =>
  invokeCommand<null>("remove_leftover_whitelist_entry", { path });

// Registry and context menu
export const scanRegistryRedundancy = () => invokeCommand<T.RegistryScanResult>("scan_registry_redundancy");
export const deleteRegistryEntries = (entries: T.RegistryEntry[]) =>
  invokeCommand<T.RegistryDeleteResult>("delete_registry_entries", { entries });
export const openRegistryBackupDir = () => invokeCommand<null>("open_registry_backup_dir");
export const scanContextMenu = () => invokeCommand<T.ContextMenuScanResult>("scan_context_menu");
export const deleteContextMenuEntries = (entries: T.ContextMenuDeleteRequest[]) =>
  invokeCommand<T.ContextMenuDeleteResult>("delete_context_menu_entries", { entries });
export const openContextMenuBackupDir = () => invokeCommand<null>("open_context_menu_backup_dir");

// Shell icons
export const scanShellIcons = () => invokeCommand<T.ShellIconEntry[]>("scan_shell_icons");
export const removeShellIcon = (target: T.ShellIconTarget, mode: T.ShellIconRemoveMode) =>
  invokeCommand<T.ShellIconActionResult>("remove_shell_icon", { target, mode });
export const unlockShellIcon = (target: T.ShellIconTarget) =>
  invokeCommand<T.ShellIconActionResult>("unlock_shell_icon", { target });
export const restoreShellIcon = (target: T.ShellIconTarget) =>
  invokeCommand<T.ShellIconActionResult>("restore_shell_icon", { target });
export const openShellIconRegistry = (target: T.ShellIconTarget) =>
  invokeCommand<null>("open_shell_icon_registry", { target });
export const openShellIconBackupDir = () => invokeCommand<null>("open_shell_icon_backup_dir");
export const openShellIconLog = () => invokeCommand<null>("open_shell_icon_log");

// Social apps
export const scanSocialCache = () => invokeCommand<T.SocialScanResult>("scan_social_cache");

// AI tool caches and AI models
export const scanAiToolCaches = () => invokeCommand<T.AiToolCacheScan>("scan_ai_tool_caches");
export const deleteAiToolCaches = (paths: string[]) =>
  invokeCommand<T.AiToolCacheDeleteResult>("delete_ai_tool_caches", { paths });
export const listAiCacheFiles = (path: string) => invokeCommand<T.AiCacheFileList>("list_ai_cache_files", { path });
export const scanAiModelAssets = (enableDeepDiscovery?: boolean) =>
  invokeCommand<T.AiModelScanResult>("scan_ai_model_assets", { enableDeepDiscovery });
export const deleteAiModel = (path: string) => invokeCommand<T.EnhancedDeleteResult>("delete_ai_model", { path });

// AI assistant
export const listAiProviders = () => invokeCommand<T.ProviderPreset[]>("list_ai_providers");
export const getAiConfig = () => invokeCommand<T.AiConfigView>("get_ai_config");
export const saveAiProfile = (profile: T.AiProfile) => invokeCommand<T.AiConfigView>("save_ai_profile", { profile });
export const deleteAiProfile = (profileId: string) =>
  invokeCommand<T.AiConfigView>("delete_ai_profile", { profileId });
export const clearAiProfileKey = (profileId: string) =>
  invokeCommand<T.AiConfigView>("clear_ai_profile_key", { profileId });
export const setActiveAiProfile = (profileId: string) =>
  invokeCommand<T.AiConfigView>("set_active_ai_profile", { profileId });
export const setAiDataDir = (dataDir: string) => invokeCommand<T.AiConfigView>("set_ai_data_dir", { dataDir });
export const testAiConnection = () => invokeCommand<string[]>("test_ai_connection");
export const aiChat = (request: T.AiChatRequest) => invokeCommand<T.AiChatResponse>("ai_chat", { request });
export const aiChatStream = (request: T.AiChatRequest, streamId: string) =>
  invokeCommand<T.AiChatResponse>("ai_chat_stream", { request, streamId });
export const saveAiAttachment = (dataBase64: string, mediaType: string) =>
  invokeCommand<string>("save_ai_attachment", { dataBase64, mediaType });
export const readAiAttachment = (name: string) => invokeCommand<string>("read_ai_attachment", { name });
export const appendAiSessionMessage = (moduleId: string, date: string, message: T.AiSessionMessage) =>
  invokeCommand<null>("append_ai_session_message", { moduleId, date, message });
export const loadAiSession = (moduleId: string, date: string) =>
  invokeCommand<T.AiSessionMessage[]>("load_ai_session", { moduleId, date });
export const loadAiSessionRange = (moduleId: string, endDate: string, maxMessages: number) =>
  invokeCommand<T.AiSessionRange>("load_ai_session_range", { moduleId, endDate, maxMessages });
export const clearAiSession = (moduleId: string, date: string) =>
  invokeCommand<null>("clear_ai_session", { moduleId, date });
export const clearAiModuleSession = (moduleId: string) =>
  invokeCommand<null>("clear_ai_module_session", { moduleId });

// System slimming and disk health
export const getDiskInfo = () => invokeCommand<T.DiskUsage>("get_disk_info");
export const getLocalDrives = () => invokeCommand<T.DriveInfo[]>("get_local_drives");
/** Without a drive the key is left out and the back end scores the system drive. */
export const getHealthScore = (driveLetter?: string) =>
  invokeCommand<T.HealthScore>("get_health_score", driveLetter === undefined ? {} : { driveLetter });
export const getDiskHealth = () => invokeCommand<T.PhysicalDiskInfo[]>("get_disk_health");
export const getSystemSlimStatus = (forceRefresh = false) =>
  invokeCommand<T.SystemSlimStatus>("get_system_slim_status", { forceRefresh });
export const disableHibernation = () => invokeCommand<string>("disable_hibernation");
export const enableHibernation = () => invokeCommand<string>("enable_hibernation");
export const cleanupWinsxs = () => invokeCommand<string>("cleanup_winsxs");
export const cleanupWinsxsResetbase = () => invokeCommand<string>("cleanup_winsxs_resetbase");
export const openVirtualMemorySettings = () => invokeCommand<null>("open_virtual_memory_settings");
export const rebuildSearchIndex = () => invokeCommand<string>("rebuild_search_index");

// Driver packages
export const scanOldDrivers = () => invokeCommand<T.DriverScanResult>("scan_old_drivers");
export const deleteOldDrivers = (publishedNames: string[]) =>
  invokeCommand<T.DriverDeleteResult>("delete_old_drivers", { publishedNames });
export const restoreAllDriverBackups = () => invokeCommand<T.DriverRestoreResult>("restore_all_driver_backups");
export const openDriverBackupDir = () => invokeCommand<null>("open_driver_backup_dir");
