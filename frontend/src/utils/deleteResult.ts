// Wording for the deletion engine's result records, in the page's language. The zh texts are the
// back end's own sentences for the same states.

import type { TFunction } from "i18next";
import i18n from "../i18n";
import { translateBackendText } from "../i18n/backendText";
import { normalizeDisplayPath } from "./searchEngine";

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

/** A translation function of any namespace: the keys here name theirs. */
export type Translate = (key: string, options?: Record<string, unknown>) => string;

const namedReasons = ["NotFound", "PermissionDenied", "FileLocked", "SystemProtected", "OutOfScope", "MarkedForReboot"];

function namedReason(reason: unknown): string | null {
  return typeof reason === "string" && namedReasons.includes(reason) ? reason : null;
}

function otherText(reason: unknown): string | null {
  if (reason && typeof reason === "object" && "Other" in reason) {
    const text = (reason as { Other: unknown }).Other;
    if (typeof text === "string") return text;
  }
  return null;
}

export function deleteFailureLabel(reason: DeleteFailureReason | null | undefined, t: Translate = i18n.t): string {
  if (reason === undefined || reason === null) return "";
  return t(`common:deleteLabel.${namedReason(reason) ?? "failed"}`);
}

/**
 * Whether the program runs elevated, as `useAdminStatus` answers it: null while unknown. Advice to
 * run as administrator is given only when it is known not to.
 */
export type Elevation = boolean | null;

// A denied deletion: the advice only where it helps; elevated, what else denies it; unknown, the
// bare cause rather than advice that may be wrong.
function deniedKey(elevated: Elevation, advice: string): string {
  if (elevated === false) return advice;
  return elevated ? "common:deleteCause.accessDeniedElevated" : "common:deleteLabel.PermissionDenied";
}

export function deleteFailureHint(
  reason: DeleteFailureReason | null | undefined,
  t: Translate = i18n.t,
  elevated: Elevation = null,
): string {
  if (reason === undefined || reason === null) return "";
  const named = namedReason(reason);
  if (named === "PermissionDenied") return t(deniedKey(elevated, "common:deleteHint.PermissionDenied"));
  if (named) return t(`common:deleteHint.${named}`);
  const other = otherText(reason);
  return other !== null ? backendSentence(other, t) : t("common:deleteHint.failed");
}

// A named cause in the user's words: what to do about it where there is something to do.
const causeKeys: Record<string, string> = {
  NotFound: "common:deleteCause.missing",
  PermissionDenied: "common:deleteCause.accessDenied",
  FileLocked: "common:deleteCause.inUse",
  SystemProtected: "common:deleteHint.SystemProtected",
  OutOfScope: "common:deleteHint.OutOfScope",
  MarkedForReboot: "common:deleteLabel.MarkedForReboot",
  InUseRedirectable: "common:deleteCause.inUseRedirectable",
  InUseNotScheduled: "common:deleteCause.inUseNotScheduled",
};

function causeText(cause: string, t: Translate, elevated: Elevation): string {
  return t(cause === "PermissionDenied" ? deniedKey(elevated, causeKeys[cause]) : causeKeys[cause]);
}

// The back end's sentences for a failed deletion, by what they say happened. The system error
// descriptions are Windows' (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND), in Chinese and in English.
// A file in use that was not scheduled for the restart says so, and why when the back end says.
const textCauses: [RegExp, string][] = [
  [/未标记重启删除/, "InUseRedirectable"],
  [/标记重启删除失败/, "InUseNotScheduled"],
  [/拒绝访问|权限不足|Access is denied/i, "PermissionDenied"],
  [/正在使用|正由另一个进程使用|被占用|被系统占用|已锁定|being used by another process|locked a portion/i, "FileLocked"],
  [/找不到|不存在|cannot find|not find/i, "NotFound"],
  [/系统保护路径/, "SystemProtected"],
  [/已标记为重启后删除|已标记重启后删除/, "MarkedForReboot"],
];

// A sentence the table knows in the page's language; on a page in another language than the back
// end's, one it does not know says only that the deletion failed.
function backendSentence(text: string, t: Translate): string {
  const translated = translateBackendText(text, t as TFunction);
  const language = (t as Translate & { lng?: string | null }).lng || i18n.language;
  if (translated !== text || /^zh/.test(language) || !/\p{Script=Han}/u.test(text)) return translated;
  return t("common:deleteLabel.failed");
}

// The leftover safety check's refusal: the check's own reason follows ("路径受用户白名单保护: …").
const safetyRefusal = "系统保护路径: ";

/**
 * Why a deletion failed, in the page's language: the engine's named reason, an `Other` text, or a
 * back end's failure sentence ("权限不足: 拒绝访问。 (os error 5)"). A refusal names its own cause,
 * which may quote a system error of something else (the whitelist's folder not found): it is said
 * as it is, translated, not taken for the path's own failure. `elevated` decides whether a denial
 * is told to run as administrator.
 */
export function deleteFailureCause(
  failure: DeleteFailureReason | string | null | undefined,
  t: Translate = i18n.t,
  elevated: Elevation = null,
): string {
  if (failure === undefined || failure === null || failure === "") return "";
  const named = namedReason(failure);
  if (named) return causeText(named, t, elevated);
  const text = typeof failure === "string" ? failure : otherText(failure);
  if (text === null) return t("common:deleteLabel.failed");
  if (text.includes("已拒绝删除") || text.startsWith(safetyRefusal)) return backendSentence(text, t);
  const cause = textCauses.find(([pattern]) => pattern.test(text));
  return cause ? causeText(cause[1], t, elevated) : backendSentence(text, t);
}

export interface NamedFailure {
  path: string;
  reason: string;
}

/**
 * A partial failure's files with their reasons, each its own entry: up to `shown` of them, then
 * "and N more". A toast lists them (its `items`), so one file's wrapped path never runs into the next.
 */
export function failedFilesItems(failures: NamedFailure[], t: Translate = i18n.t, elevated: Elevation = null, shown = 3): string[] {
  const items = failures.slice(0, shown).map((failure) =>
    t("common:namedAction", { action: normalizeDisplayPath(failure.path), name: deleteFailureCause(failure.reason, t, elevated) }),
  );
  if (failures.length > shown) items.push(t("common:moreFailures", { count: failures.length - shown }));
  return items;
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
