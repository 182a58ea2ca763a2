// Wording for the deletion engine's result records. These are the back end's
// own sentences for the same states, so they are not translated.

export type DeleteFailureReason =
  | "NotFound"
  | "PermissionDenied"
  | "FileLocked"
  | "SystemProtected"
  | "OutOfScope"
  | "MarkedForReboot"
  | { Other: string };

export type LeftoverSafety =
  | "Safe"
  | { ContainsExecutables: { files: string[] } }
  | { InProtectedPath: { reason: string } }
  | { FoundInRegistry: { matched_field: string; matched_value: string } };

const failureTexts: Record<string, [label: string, hint: string]> = {
  NotFound: ["文件不存在", "该文件可能已被其他程序删除"],
  PermissionDenied: ["权限不足", "需要管理员权限才能删除此文件"],
  FileLocked: ["文件被系统占用", "文件正在被系统或其他程序使用，将在重启后删除"],
  SystemProtected: ["系统保护文件", "这是系统关键文件，删除可能导致系统不稳定"],
  OutOfScope: ["不在清理范围内", "该文件不在安全清理范围内"],
  MarkedForReboot: ["已标记重启后删除", "文件已标记，将在下次重启时自动删除"],
};

function otherText(reason: unknown): string | null {
  if (reason && typeof reason === "object" && "Other" in reason) {
    const text = (reason as { Other: unknown }).Other;
    if (typeof text === "string") return text;
  }
  return null;
}

export function deleteFailureLabel(reason: DeleteFailureReason | null | undefined): string {
  if (reason === undefined || reason === null) return "";
  if (typeof reason === "string" && Object.hasOwn(failureTexts, reason)) return failureTexts[reason][0];
  return "删除失败";
}

export function deleteFailureHint(reason: DeleteFailureReason | null | undefined): string {
  if (reason === undefined || reason === null) return "";
  if (typeof reason === "string" && Object.hasOwn(failureTexts, reason)) return failureTexts[reason][1];
  return otherText(reason) ?? "未知错误";
}

export function describeLeftoverSafety(safety: LeftoverSafety | null | undefined): string {
  if (safety === "Safe") return "安全";
  if (!safety || typeof safety !== "object") return "未知状态";
  if ("FoundInRegistry" in safety && safety.FoundInRegistry) {
    const { matched_field, matched_value } = safety.FoundInRegistry;
    return `注册表中存在匹配: ${matched_field} = ${matched_value}`;
  }
  if ("ContainsExecutables" in safety && safety.ContainsExecutables) {
    const files = Array.isArray(safety.ContainsExecutables.files) ? safety.ContainsExecutables.files : [];
    if (files.length > 3) {
      return `包含 ${files.length} 个可执行文件: ${files.slice(0, 3).join(", ")} 等`;
    }
    return `包含可执行文件: ${files.join(", ")}`;
  }
  if ("InProtectedPath" in safety && safety.InProtectedPath) {
    return `系统保护路径: ${safety.InProtectedPath.reason}`;
  }
  return "未知状态";
}
