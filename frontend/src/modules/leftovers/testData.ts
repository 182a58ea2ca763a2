import type { LeftoverItem, LeftoverScanResult, PermanentDeleteDetail, PermanentDeleteResult } from "../../commands/types";

export const LOCAL = "C:\\Users\\tester\\AppData\\Local";

export function item(name: string, overrides: Partial<LeftoverItem> = {}): LeftoverItem {
  return {
    path: `${LOCAL}\\${name}`,
    size: 5 * 1024 * 1024,
    app_name: name,
    source: "LocalAppData",
    last_modified: 1_700_000_000,
    file_count: 3,
    is_emulator: false,
    is_virtual_disk: false,
    leftover_type: "Normal",
    confidence: 0.45,
    detection_category: "Suspicious",
    reasons: ["已 30 天未修改"],
    ...overrides,
  };
}

export function scanResult(leftovers: LeftoverItem[], overrides: Partial<LeftoverScanResult> = {}): LeftoverScanResult {
  return {
    leftovers,
    total_size: leftovers.reduce((sum, entry) => sum + entry.size, 0),
    scan_duration_ms: 12,
    scanned_directories: 40,
    below_threshold: 7,
    highest_confidence: 0.25,
    confidence_threshold: 0.3,
    ...overrides,
  };
}

export function detail(path: string, overrides: Partial<PermanentDeleteDetail> = {}): PermanentDeleteDetail {
  return {
    path,
    success: true,
    deleted_files: 1,
    freed_size: 100,
    failure_reason: null,
    safety_check: "Safe",
    marked_for_reboot: false,
    needs_manual_review: false,
    ...overrides,
  };
}

export function permanentResult(details: PermanentDeleteDetail[]): PermanentDeleteResult {
  const success = details.filter((entry) => entry.success);
  return {
    success_count: success.length,
    failed_count: details.length - success.length,
    manual_review_count: details.filter((entry) => entry.needs_manual_review).length,
    reboot_pending_count: details.filter((entry) => entry.marked_for_reboot).length,
    freed_size: success.reduce((sum, entry) => sum + entry.freed_size, 0),
    duration_ms: 5,
    details,
  };
}
