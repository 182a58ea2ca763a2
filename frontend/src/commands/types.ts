// Records exchanged with the back end. Field names keep the back end's
// spelling. Records that only one module view reads are declared loosely
// here; that view narrows them where it needs the fields.

import type { DeleteFailureReason, LeftoverSafety } from "../utils/deleteResult";

/** A JSON object as the back end answers it. */
export type BackendRecord = Record<string, unknown>;

export interface CleanupLogEntryInput {
  success: boolean;
  /** The module's Chinese name, for example "垃圾清理". */
  category: string;
  path: string;
  size: number;
  error_message?: string;
}

export interface DeleteRequest {
  paths: string[];
}

export interface DeleteResult {
  success_count: number;
  failed_count: number;
  reboot_pending_count: number;
  freed_size: number;
  reboot_pending_size: number;
  needs_reboot: boolean;
  failed_files: { path: string; reason: string }[];
}

export interface FileDeleteResult {
  path: string;
  success: boolean;
  logical_size: number;
  physical_size: number;
  failure_reason?: DeleteFailureReason;
  marked_for_reboot: boolean;
}

export interface EnhancedDeleteResult {
  success_count: number;
  failed_count: number;
  reboot_pending_count: number;
  freed_physical_size: number;
  freed_logical_size: number;
  skipped_size: number;
  needs_reboot: boolean;
  summary_message: string;
  warning?: string | null;
  file_results: FileDeleteResult[];
}

export interface PermanentDeleteDetail {
  path: string;
  success: boolean;
  deleted_files: number;
  freed_size: number;
  failure_reason?: string | null;
  safety_check: LeftoverSafety;
  marked_for_reboot: boolean;
  needs_manual_review: boolean;
}

export interface PermanentDeleteResult {
  success_count: number;
  failed_count: number;
  manual_review_count: number;
  reboot_pending_count: number;
  freed_size: number;
  duration_ms: number;
  details: PermanentDeleteDetail[];
}

export interface DiskUsage {
  drive_letter: string;
  total_space: number;
  used_space: number;
  free_space: number;
  usage_percent: number;
}

export interface DriveInfo {
  drive_letter: string;
  root_path: string;
  volume_name: string;
  file_system: string;
  total_space: number;
  used_space: number;
  free_space: number;
  usage_percent: number;
  is_system: boolean;
  is_ntfs: boolean;
}

export interface HealthScore {
  score: number;
  disk_score: number;
  hibernation_score: number;
  junk_score: number;
  disk_free_percent: number;
  has_hibernation: boolean;
  hibernation_size: number;
  junk_size: number;
}

export type DistributionChannel = "portable" | "installer";

export interface StorageLocationInfo {
  config_file: string;
  config_directory: string;
  current_data_directory: string;
  default_data_directory: string;
  data_directory_is_custom: boolean;
  webview_data_directory: string | null;
  portable_root: string | null;
  legacy_data_directory: string | null;
  can_write: boolean;
  migration_available: boolean;
  migration_completed: boolean;
  distribution_channel: DistributionChannel;
}

export interface StorageWriteDiagnostic {
  portable_root: string | null;
  preferred_data_directory: string;
  preferred_writable: boolean;
  fell_back_to_app_data: boolean;
  active_writable: boolean;
  reason: string | null;
}

export interface ClearableDataItem {
  id: string;
  label: string;
  description: string;
  path: string;
  item_type: "file" | "directory";
  exists: boolean;
  file_count: number;
  size: number;
  warning: string | null;
}

export interface ClearLocalDataResult {
  deleted_files: number;
  freed_bytes: number;
  cleared_items: number;
  failed_items: { item: string; reason: string }[];
}

export interface ShellIconTarget {
  clsid: string;
  hive: string;
  registryView: string;
  entryKind: string;
}

/** 1 removes the entry, 2 removes it and blocks its re-creation. */
export type ShellIconRemoveMode = 1 | 2;

// Records narrowed by the views that read them.
export type AiChatRequest = BackendRecord;
export type AiChatResponse = BackendRecord;
export type AiConfigView = BackendRecord;
export type AiProfile = BackendRecord;
export type AiSessionMessage = BackendRecord;
export type AiSessionRange = BackendRecord;
export type ProviderPreset = BackendRecord;
export type AiCacheFileList = BackendRecord;
export type AiModelScanResult = BackendRecord;
export type AiToolCacheScan = BackendRecord;
export type AiToolCacheDeleteResult = BackendRecord;
export type CategoryInfo = BackendRecord;
export type CleanupHistoryItem = BackendRecord;
export type CleanupDirectoryResult = BackendRecord;
export type ContextMenuDeleteRequest = BackendRecord;
export type ContextMenuDeleteResult = BackendRecord;
export type ContextMenuScanResult = BackendRecord;
export type DeepJunkScanResult = BackendRecord;
export type DirectoryChangePage = BackendRecord;
export type DiskGrowthScanResult = BackendRecord;
export type DriverDeleteResult = BackendRecord;
export type DriverRestoreResult = BackendRecord;
export type DriverScanResult = BackendRecord;
export type ExportTree = BackendRecord;
export type FileChangePage = BackendRecord;
export type HotspotResult = BackendRecord;
export type JunkCategory = BackendRecord;
export type JunkScanResult = BackendRecord;
export type LeftoverDeleteResult = BackendRecord;
export type LeftoverScanResult = BackendRecord;
export type LeftoverWhitelistEntry = BackendRecord;
export interface VolumeInfo {
  drive_letter: string;
  volume_name: string;
  file_system: string;
  total_space: number;
  used_space: number;
  free_space: number;
  usage_percent: number;
}

export type DiskHealthStatus = "Healthy" | "Warning" | "Unhealthy" | "Unknown";

export interface PhysicalDiskInfo {
  number: number | null;
  model: string;
  serial_number: string;
  firmware_version: string;
  media_type: string;
  bus_type: string;
  health_status: DiskHealthStatus;
  operational_status: string;
  size: number;
  drive_letters: string[];
  volumes: VolumeInfo[];
}
export type RegistryDeleteResult = BackendRecord;
export type RegistryEntry = BackendRecord;
export type RegistryScanResult = BackendRecord;
export type ScanRequest = BackendRecord;
export type ShellIconActionResult = BackendRecord;
export type ShellIconEntry = BackendRecord;
export type SocialScanResult = BackendRecord;
export type SystemInfo = BackendRecord;
export type SystemSlimStatus = BackendRecord;
export interface BigFileEntry {
  path: string;
  size: number;
  /** Last write in seconds since 1970; 0 when unknown. */
  modified: number;
  risk_level: number;
  source_label: string;
}

export interface LargeFileScanProgress {
  current_path: string;
  scanned_count: number;
  found_count: number;
  backend?: string;
  stage?: string;
  message?: string;
  elapsed_ms?: number;
  detail?: string;
}
export type { LeftoverSafety };
