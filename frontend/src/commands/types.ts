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
  /** The stored data folder the start refused; the default folder is used instead. */
  stored_data_directory_refusal: StoredFolderRefusal | null;
  /** Why the data folder in use is refused now (it leads elsewhere since): clearing is refused. */
  current_data_directory_refusal: FolderRefusalKind | null;
  /** The chosen data folder the start did not find (another drive at its letter, or removed): not made anew. */
  missing_data_directory: string | null;
}

/** Why a folder may not hold the program's files. */
export type FolderRefusalKind = "protected" | "not_full" | "bad_name" | "unknown" | "admin_share";

export interface StoredFolderRefusal {
  /** As stored. */
  folder: string;
  /** The file that names it. */
  file: string;
  kind: FolderRefusalKind;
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

/** One row of the shell-icon scan, keys as the back end sends them. */
export interface ShellIconEntry {
  entryKind: "myComputer" | "navigationPane";
  clsid: string;
  name: string;
  applicationName: string | null;
  regPath: string;
  hive: string;
  registryView: string;
  sourcePath: string | null;
  riskLevel: "safe" | "locked" | "protected" | "unknown";
  riskReason: string;
  isSystemProtected: boolean;
  isLocked: boolean;
}

export interface ShellIconActionResult {
  success: boolean;
  message: string;
  backupPath: string | null;
  needsExplorerRefresh: boolean;
}

// Records narrowed by the views that read them.
export interface AiImage {
  mediaType: string;
  /** Standard base64 of the image bytes. */
  dataBase64: string;
}
export interface AiChatMessage {
  role: "system" | "user" | "assistant";
  content: string;
  images?: AiImage[];
  reasoningContent?: string;
}
export interface AiChatRequest {
  messages: AiChatMessage[];
  /** Among "read_items", "read_item_detail", "select_items", "propose_delete". */
  tools: string[];
  sessionId: string;
}
export interface AiToolCall {
  callId: string;
  name: string;
  /** An object from the back end; treated as any JSON value all the same. */
  arguments: unknown;
}
export interface AiChatResponse {
  content: string;
  model: string;
  reasoningContent?: string | null;
  toolCalls?: AiToolCall[] | null;
}
export interface AiStreamDelta {
  streamId: string;
  text: string;
}
export type ReasoningEffort = "" | "low" | "medium" | "high";
export interface AiProfileView {
  id: string;
  name: string;
  providerId: string;
  baseUrl: string;
  model: string;
  /** The stored key masked; empty when there is none. The plain key never comes back. */
  apiKeyMasked: string;
  hasApiKey: boolean;
  models: string[];
  modelsFetchedAt: number;
  reasoningEffort: string;
}
export interface AiConfigView {
  activeProfileId: string;
  profiles: AiProfileView[];
  /** As configured; empty means the default folder. */
  dataDir: string;
  /** The folder in use. */
  resolvedDataDir: string;
  /** Why the stored folder is not used (the default is), or null. */
  dataDirRefusal?: FolderRefusalKind | null;
}
/** What save_ai_profile takes: an empty id adds a profile, an empty apiKey keeps the stored key. */
export interface AiProfile {
  id: string;
  name: string;
  providerId: string;
  baseUrl: string;
  model: string;
  apiKey: string;
  reasoningEffort: string;
}
export interface AiSessionMessage {
  role: "user" | "assistant" | "system";
  content: string;
  /** Attachment file names. */
  images: string[];
  /** Milliseconds since 1970. */
  at: number;
  reasoningContent?: string | null;
  localToolOutput: boolean;
  producedByProfile?: string | null;
}
export interface AiSessionRange {
  messages: AiSessionMessage[];
  hasMore: boolean;
}
export interface ProviderPreset {
  id: string;
  name: string;
  protocol: "openAi" | "anthropic";
  /** The provider's default endpoint; empty for the custom provider. */
  baseUrl: string;
  defaultModel: string;
  /** Served on the user's own machine. */
  local: boolean;
}
export interface AiCacheFile {
  path: string;
  size: number;
}

export interface AiCacheFileList {
  files: AiCacheFile[];
  /** True when the back end stopped at its cap of 50,000 files. */
  truncated: boolean;
}
export type AiModelScanResult = BackendRecord;
export interface AiToolCacheEntry {
  name: string;
  path: string;
  size: number;
  fileCount: number;
}

export interface AiToolCacheGroup {
  toolId: string;
  toolName: string;
  totalSize: number;
  fileCount: number;
  entries: AiToolCacheEntry[];
}

export interface AiToolCacheScan {
  groups: AiToolCacheGroup[];
  totalSize: number;
  totalFiles: number;
}

export interface AiToolCacheDeleteResult {
  deleted: number;
  failed: { path: string; reason: string }[];
}
export type CategoryInfo = BackendRecord;
export type CleanupHistoryItem = BackendRecord;
export type CleanupDirectoryResult = BackendRecord;
export type DeepJunkScanResult = BackendRecord;
export type HotspotResult = BackendRecord;
export type JunkCategory = BackendRecord;
export type JunkScanResult = BackendRecord;
export type LeftoverSource = "LocalAppData" | "RoamingAppData" | "LocalLowAppData" | "ProgramData" | "VirtualDiskFile";
export type LeftoverType = "Normal" | "Emulator" | "VirtualDisk" | "LooseFile";
export type DetectionCategory =
  | "HighConfidenceLeftover"
  | "Suspicious"
  | "LikelyAppData"
  | "SystemShared"
  | "UpdaterCache"
  | "CacheDir";
export interface LeftoverItem {
  path: string;
  size: number;
  app_name: string;
  source: LeftoverSource;
  last_modified: number;
  file_count: number;
  is_emulator: boolean;
  is_virtual_disk: boolean;
  leftover_type: LeftoverType;
  confidence: number;
  detection_category: DetectionCategory;
  reasons: string[];
}
export interface LeftoverScanResult {
  leftovers: LeftoverItem[];
  total_size: number;
  scan_duration_ms: number;
  scanned_directories: number;
  below_threshold: number;
  highest_confidence: number;
  confidence_threshold: number;
}
export interface LeftoverDeleteResult {
  deleted_count: number;
  deleted_size: number;
  failed_paths: string[];
  errors: string[];
  skipped_executables: string[];
}
export interface LeftoverWhitelistEntry {
  path: string;
  addedAt: string;
}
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
export type ScanRequest = BackendRecord;
export type SocialRiskLevel = "critical" | "medium" | "low" | "none";

export interface SocialFileItem {
  path: string;
  size: number;
  app_name: string;
  /** With the underscore: "chat_database", "image_video", ... */
  category: string;
  risk_level: SocialRiskLevel;
  deletable: boolean;
}

export interface SocialCategorySummary {
  /** Without the underscore: "chatdatabase", "filetransfer", ... */
  id: string;
  name: string;
  description: string;
  file_count: number;
  total_size: number;
  deletable_count: number;
  deletable_size: number;
  files: SocialFileItem[];
}

export interface SocialSlowPath {
  path: string;
  app_name: string;
  duration_ms: number;
  file_count: number;
  directory_count: number;
}

export interface SocialScanResult {
  categories: SocialCategorySummary[];
  total_files: number;
  total_size: number;
  deletable_files: number;
  deletable_size: number;
  detected_apps: string[];
  phase_durations: { stage: string; duration_ms: number }[];
  slow_paths: SocialSlowPath[];
}
export type SystemInfo = BackendRecord;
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

// System slimming
export interface SlimItem {
  id: string;
  name: string;
  description: string;
  warning: string;
  statusText: string;
  enabled: boolean;
  size: number;
  actionable: boolean;
  actionText: string;
  analyzing: boolean;
}

export interface SystemSlimStatus {
  isAdmin: boolean;
  items: SlimItem[];
  totalReclaimable: number;
}

/** Payload of "system-slim:progress". */
export interface SlimProgress {
  itemId: string;
  phase: string;
  message: string;
  percent: number;
  status: string;
  elapsedMs: number;
}

/** Payload of "system-slim:winsxs-progress". */
export interface WinsxsProgress {
  percent: number;
  elapsedMs: number;
}

/** Payload of "system-slim:winsxs-ready". */
export interface WinsxsReady {
  items: SlimItem[];
}

// Disk growth: the scan's answer and the change records every disk-growth answer carries.
export type GrowthLevel = "significant" | "fast" | "minor" | "stable" | "decreased" | "new";

export interface GrowthChange {
  path: string;
  name: string;
  old_size: number;
  new_size: number;
  diff: number;
  modified: number;
  level: GrowthLevel;
}

export interface GrowthEntry {
  path: string;
  old_size: number;
  new_size: number;
  diff: number;
  diff_percent: number;
  modified: number;
  level: GrowthLevel;
  explanation: string;
  suggestion: string;
  details: GrowthChange[];
}

export interface GrowthAnalysis {
  entries: GrowthEntry[];
  total_growth: number;
  significant_count: number;
  fast_count: number;
  new_count: number;
  decreased_count: number;
  time_span: string;
  summary: string;
  total_increased: number;
  total_decreased: number;
  truncated: boolean;
}

export interface UsageEntry {
  path: string;
  size: number;
  depth: number;
  category: string;
  modified: number;
  reason: string;
  suggestion: string;
}

export interface DiskGrowthScanResult {
  drive_letter: string;
  total_size: number;
  total_files_scanned: number;
  scan_duration_ms: number;
  root_path: string;
  /** Null (or absent) on a drive's first scan. */
  previous_scan_time?: string | null;
  current_scan_time: string;
  backend: string;
  phase_durations: { stage: string; duration_ms: number }[];
  mft_size_count: number;
  metadata_fallback_count: number;
  mft_fragments: number;
  mft_io_ms: number;
  mft_parse_ms: number;
  analyze: { entries: UsageEntry[]; changed_size: number; increased_size: number; decreased_size: number };
  growth: GrowthAnalysis;
}

export interface DirectoryChangePage {
  path: string;
  previous_scan_time: string;
  current_scan_time: string;
  entries: GrowthChange[];
  total_changed_dirs: number;
  returned_dirs: number;
  offset: number;
  has_more: boolean;
}

export interface FileChangePage {
  path: string;
  previous_scan_time: string;
  current_scan_time: string;
  entries: GrowthChange[];
  total_changed_files: number;
  returned_files: number;
  offset: number;
  has_more: boolean;
}

export interface GrowthTreeNode {
  path: string;
  name: string;
  old_size: number;
  new_size: number;
  diff: number;
  modified: number;
  level: GrowthLevel;
  children: GrowthTreeNode[];
}

export interface ExportTree {
  nodes: GrowthTreeNode[];
  total_nodes: number;
  truncated: boolean;
}

// Registry and context-menu cleanup
export interface RegistryEntry {
  path: string;
  name: string;
  associated_path: string;
  issue: string;
  related_paths: string[];
}

export interface RegistryScanResult {
  entries: RegistryEntry[];
  total_count: number;
  scan_duration_ms: number;
  truncated: boolean;
}

export interface RegistryDeleteResult {
  backup_path: string;
  deleted_count: number;
  failed_entries: string[];
  errors: string[];
  permission_denied_count: number;
}

export type ExeStatus = "ok" | "missing" | "unknown";

export interface ContextMenuEntry {
  id: string;
  display_name: string;
  key_name: string;
  registry_path: string;
  reg_root: string;
  reg_subpath: string;
  scope: string;
  icon_path: string | null;
  command: string | null;
  exe_path: string | null;
  exe_status: ExeStatus;
  needs_admin: boolean;
  is_system_protected: boolean;
  risk_level: "safe" | "caution" | "danger";
}

export interface ContextMenuScanResult {
  entries: ContextMenuEntry[];
  invalid_count: number;
  scan_duration_ms: number;
}

export interface ContextMenuDeleteRequest {
  id: string;
  reg_root: string;
  reg_subpath: string;
}

export interface ContextMenuDeleteDetail {
  id: string;
  success: boolean;
  error: string | null;
}

export interface ContextMenuDeleteResult {
  deleted_count: number;
  failed_count: number;
  details: ContextMenuDeleteDetail[];
}

// Driver package cleanup
export type DriverStatus = "old_confirmed" | "recommended" | "in_use" | "no_newer_version" | "unknown";

export interface DriverPackage {
  published_name: string;
  original_name: string;
  provider_name: string;
  class_name: string;
  driver_version: string;
  family_id: string;
  signer_name: string;
  driver_store_path: string;
  device_count: number;
  active_device_count: number;
  installed_device_count: number;
  outranked_device_count: number;
  file_count: number;
  total_size: number;
  status: DriverStatus | string;
  actionable: boolean;
  reason: string;
}

export interface DriverScanResult {
  is_admin: boolean;
  packages: DriverPackage[];
  total_count: number;
  candidate_count: number;
  high_confidence_count: number;
  device_match_data_available: boolean;
}

export interface DriverDeleteItem {
  published_name: string;
  success: boolean;
  verified_removed: boolean;
  error_message: string | null;
}

export interface DriverDeleteResult {
  backup_directory: string;
  success_count: number;
  failed_count: number;
  needs_reboot: boolean;
  details: DriverDeleteItem[];
}

export interface DriverRestoreResult {
  backup_directory: string;
  success: boolean;
  needs_reboot: boolean;
  message: string;
}
