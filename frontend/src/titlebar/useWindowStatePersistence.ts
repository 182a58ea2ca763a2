import { useEffect } from "react";
import { getCurrentWindow, type AppWindow, type UnlistenFn } from "../host";
import { ensureWindowMinimumSize, restoreWindowSize, SAVE_DEBOUNCE_MS, saveWindowSize } from "./windowSize";

/**
 * Raises the minimum size, restores the stored size, then saves the size
 * 250 ms after each burst of resizes. Saving stays off until the restore has
 * ended, so the restore's own resize never overwrites the stored size.
 */
export function startWindowStatePersistence(win: AppWindow): () => void {
  let stopped = false;
  let restored = false;
  let timer: number | undefined;
  let unlisten: UnlistenFn | null = null;

  win
    .onResized((event) => {
      if (stopped || !restored) return;
      window.clearTimeout(timer);
      const size = event.payload;
      timer = window.setTimeout(() => {
        saveWindowSize(win, size).catch((error: unknown) => console.error("保存窗口尺寸失败:", error));
      }, SAVE_DEBOUNCE_MS);
    })
    .then((stop) => {
      // The owner may have ended before the subscription was live.
      if (stopped) stop();
      else unlisten = stop;
    })
    .catch((error: unknown) => console.error("监听窗口尺寸变化失败:", error));

  void (async () => {
    try {
      await ensureWindowMinimumSize(win);
      await restoreWindowSize(win);
    } catch (error) {
      console.error("恢复窗口尺寸失败:", error);
    } finally {
      restored = true;
    }
  })();

  return () => {
    stopped = true;
    window.clearTimeout(timer);
    unlisten?.();
    unlisten = null;
  };
}

export function useWindowStatePersistence(): void {
  useEffect(() => startWindowStatePersistence(getCurrentWindow()), []);
}
