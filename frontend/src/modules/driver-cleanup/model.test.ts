import { describe, expect, it } from "vitest";
import type { DriverDeleteResult } from "../../commands/types";
import {
  allHighConfidenceSelected,
  askQuestion,
  deleteFailureText,
  deviceClass,
  searchQuery,
  selectedHighConfidenceCount,
  toggleHighConfidence,
  toggleName,
  visiblePackages,
} from "./model";
import { driverPackage, driverScan } from "./testData";
import i18n from "../../i18n";
import { translateBackendText } from "../../i18n/backendText";

const result = driverScan([
  driverPackage("oem1.inf", "old_confirmed"),
  driverPackage("oem2.inf", "in_use"),
  driverPackage("oem3.inf", "recommended"),
  driverPackage("oem4.inf", "no_newer_version"),
  driverPackage("oem5.inf", "old_confirmed"),
  driverPackage("oem6.inf", "unknown"),
]);

describe("driver cleanup model", () => {
  it("shows the safe packages unless every package is asked for", () => {
    expect(visiblePackages(result, false).map((pkg) => pkg.published_name)).toEqual(["oem1.inf", "oem3.inf", "oem5.inf"]);
    expect(visiblePackages(result, true)).toHaveLength(6);
    const none = driverScan([driverPackage("oem2.inf", "in_use"), driverPackage("oem4.inf", "no_newer_version")]);
    expect(visiblePackages(none, false)).toEqual([]);
  });

  it("ticks the rest of the high-confidence packages, then unticks only them", () => {
    let selection = toggleName(["oem4.inf"], "oem1.inf");
    expect(selectedHighConfidenceCount(result, selection)).toBe(1);
    selection = toggleHighConfidence(result, selection);
    expect(selection).toEqual(["oem4.inf", "oem1.inf", "oem5.inf"]);
    expect(allHighConfidenceSelected(result, selection)).toBe(true);
    expect(toggleHighConfidence(result, selection)).toEqual(["oem4.inf"]);
    expect(allHighConfidenceSelected(driverScan([]), [])).toBe(false);
  });

  it.each([
    ["Net", "driverCleanup.device.net", "blue"],
    [" SoftwareComponent ", "driverCleanup.device.software", "teal"],
    ["Software Component", "driverCleanup.device.software", "teal"],
    ["System Devices", "driverCleanup.device.system", "purple"],
    ["HIDClass", "driverCleanup.device.hidclass", "blue"],
    ["", "driverCleanup.device.other", "muted"],
    ["Biometric", "driverCleanup.device.other", "muted"],
  ])("labels the class %j", (name, key, tone) => {
    expect(deviceClass(name)).toEqual({ key, tone });
  });

  it("builds the search query and the question from the cleaned name and version", () => {
    const pkg = driverPackage("oem1.inf", "old_confirmed", { original_name: "Rt_Lan--Drv.INF" });
    expect(searchQuery(pkg)).toBe("Contoso Rt Lan Drv 10.0.2.1 driver");
    expect(askQuestion(pkg)).toBe(
      "驱动「Rt Lan Drv」（厂商 Contoso）（版本 10.0.2.1）是什么、有什么用？可以安全删除吗，删除后可能有什么影响？",
    );
    const bare = driverPackage("oem9.inf", "unknown", { original_name: "x.inf", provider_name: "", driver_version: "beta" });
    expect(searchQuery(bare)).toBe("x driver");
    expect(askQuestion(bare)).toBe("驱动「x」是什么、有什么用？可以安全删除吗，删除后可能有什么影响？");
  });

  it("lists failed details that carry a message", () => {
    const answer: DriverDeleteResult = {
      backup_directory: "C:\\d\\driver_backups",
      success_count: 1,
      failed_count: 2,
      needs_reboot: false,
      details: [
        { published_name: "oem1.inf", success: true, verified_removed: true, error_message: null },
        { published_name: "oem2.inf", success: false, verified_removed: false, error_message: "refused" },
        { published_name: "oem3.inf", success: false, verified_removed: false, error_message: "" },
        { published_name: "oem4.inf", success: false, verified_removed: false, error_message: "gone?" },
        { published_name: "oem5.inf", success: false, verified_removed: false, error_message: "pnputil 已执行，但重新检测仍发现该驱动包" },
      ],
    };
    expect(deleteFailureText(answer)).toBe("oem2.inf: refused；oem4.inf: gone?；oem5.inf: pnputil 已执行，但重新检测仍发现该驱动包");
    // Each message in the page's language.
    const english = i18n.getFixedT("en", "backend");
    expect(deleteFailureText(answer, (message) => translateBackendText(message, english), "; ")).toBe(
      "oem2.inf: refused; oem4.inf: gone?; oem5.inf: pnputil ran, but a new scan still finds the driver package",
    );
  });
});
