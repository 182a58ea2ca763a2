import type { DriverPackage, DriverScanResult } from "../../commands/types";

export function driverPackage(published: string, status: string, extra: Partial<DriverPackage> = {}): DriverPackage {
  return {
    published_name: published,
    original_name: `${published.replace(".inf", "")}_net-lan.inf`,
    provider_name: "Contoso",
    class_name: "Net",
    driver_version: "06/21/2006 10.0.2.1",
    family_id: "fam",
    signer_name: "Contoso Signer",
    driver_store_path: `C:\\Windows\\System32\\DriverStore\\FileRepository\\${published}_1`,
    device_count: 0,
    active_device_count: status === "in_use" ? 1 : 0,
    installed_device_count: 0,
    outranked_device_count: status === "old_confirmed" ? 2 : 0,
    file_count: 3,
    total_size: 2048,
    status,
    actionable: status !== "in_use",
    reason: `reason of ${published}`,
    ...extra,
  };
}

export function driverScan(packages: DriverPackage[], isAdmin = true, deviceData = true): DriverScanResult {
  return {
    is_admin: isAdmin,
    packages,
    total_count: packages.length,
    candidate_count: packages.filter((pkg) => pkg.actionable).length,
    high_confidence_count: packages.filter((pkg) => pkg.status === "old_confirmed").length,
    device_match_data_available: deviceData,
  };
}
