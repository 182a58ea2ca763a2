// Emptying one folder after the user confirmed: the command, its toasts, the
// cleanup log and the header's refresh. Shared by the list and the drill-down.

import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../../commands";
import { useToast } from "../../components/ToastProvider";
import { useModuleDashboard } from "../../dashboard/DashboardProvider";
import { recordCleanupAction } from "../../utils/cleanupLog";
import { formatSize } from "../../utils/format";
import { cleanupLogEntry, cleanupOutcome, type CleanupDirectoryResult, type HotspotNode } from "./model";
import { errorText } from "../../utils/errorText";

export interface FolderCleanupKeys {
  done: string;
  blocked: string;
  empty: string;
  failed: string;
}

export interface FolderCleanupOptions {
  keys: FolderCleanupKeys;
  /** Called after a clean-up that deleted something. */
  onCleared: (node: HotspotNode, answer: CleanupDirectoryResult) => void;
}

export function useFolderCleanup({ keys, onCleared }: FolderCleanupOptions) {
  const { t } = useTranslation("modules");
  const { showToast } = useToast();
  const { triggerHealthRefresh } = useModuleDashboard("hotspot");
  const [target, setTarget] = useState<HotspotNode | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  const ask = useCallback((node: HotspotNode) => setTarget(node), []);
  const cancel = useCallback(() => {
    if (!running.current) setTarget(null);
  }, []);

  const confirm = useCallback(async () => {
    if (!target || running.current) return;
    running.current = true;
    setBusy(true);
    try {
      const answer = (await commands.cleanupDirectoryContents(target.path)) as unknown as CleanupDirectoryResult;
      const outcome = cleanupOutcome(answer);
      if (outcome === "done") {
        showToast({
          type: "success",
          title: t(keys.done),
          description: t("hotspot.cleanupDoneDesc", {
            count: answer.deleted_count,
            size: formatSize(answer.freed_size),
          }),
        });
        triggerHealthRefresh();
        recordCleanupAction([cleanupLogEntry(target.path, answer)]).catch((error: unknown) =>
          console.error("记录清理日志失败:", error),
        );
        onCleared(target, answer);
      } else if (outcome === "blocked") {
        showToast({
          type: "warning",
          title: t(keys.blocked),
          description: t("hotspot.cleanupBlockedDesc", { count: answer.failed_count }),
        });
      } else {
        showToast({ type: "info", title: t(keys.empty), description: t("hotspot.emptyDesc") });
      }
    } catch (error) {
      showToast({ type: "error", title: t(keys.failed), description: errorText(error) });
    } finally {
      running.current = false;
      setBusy(false);
      setTarget(null);
    }
  }, [keys, onCleared, showToast, t, target, triggerHealthRefresh]);

  return { target, busy, ask, cancel, confirm };
}
