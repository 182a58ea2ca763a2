import { useCallback } from "react";
import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";

/** The last part of a Windows or slash path, without a trailing separator. */
function lastPart(target: string): string {
  const trimmed = target.replace(/[\\/]+$/, "");
  const at = Math.max(trimmed.lastIndexOf("\\"), trimmed.lastIndexOf("/"));
  return at >= 0 && at < trimmed.length - 1 ? trimmed.slice(at + 1) : trimmed || target;
}

/**
 * What a button's target is: a path, named by its last part, or an item's own name (a model such
 * as "library/llama3:8b"), said whole.
 */
export type ActionTarget = "path" | "name";

/**
 * The name of a button repeated on every row ("在文件夹中显示：movie.mp4"): the action, then the
 * file or folder it acts on, so a screen reader's list of buttons tells the rows apart.
 */
export function useNamedAction(): (action: string, target: string, kind?: ActionTarget) => string {
  const { t } = useTranslation("common");
  return useCallback((action, target, kind) => namedAction(t, action, target, kind), [t]);
}

/** The same name outside a component; `t` must reach the common namespace. */
export function namedAction(t: TFunction, action: string, target: string, kind: ActionTarget = "path"): string {
  return t("common:namedAction", { action, name: kind === "name" ? target.trim() : lastPart(target) });
}
