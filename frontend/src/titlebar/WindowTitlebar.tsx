import { Copy, Minus, Settings, Square, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { getCurrentWindow, type UnlistenFn } from "../host";
import { useRovingList } from "../components/useRovingList";
import { ThemePicker } from "../settings/ThemePicker";
import "./WindowTitlebar.css";

export const DRAG_THRESHOLD_PX = 4;

export interface WindowTitlebarProps {
  onSettingsClick: () => void;
}

/** A press on a control (marked data-window-control) never starts a drag. */
function onWindowControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("[data-window-control]") !== null;
}

export function WindowTitlebar({ onSettingsClick }: WindowTitlebarProps) {
  const { t } = useTranslation("ui");
  const { t: tc } = useTranslation("common");
  const windowGroup = useRovingList({ kind: "group", count: 3, label: t("windowControls"), chosen: 0 });
  const [maximized, setMaximized] = useState(false);
  const dragStart = useRef<{ x: number; y: number } | null>(null);

  const syncMaximized = useCallback(() => {
    getCurrentWindow()
      .isMaximized()
      .then(setMaximized)
      .catch((error: unknown) => console.error("同步窗口最大化状态失败:", error));
  }, []);

  useEffect(() => {
    let ended = false;
    let stops: UnlistenFn[] = [];
    const win = getCurrentWindow();
    syncMaximized();
    Promise.all([
      win.onResized(syncMaximized),
      win.onMoved(syncMaximized),
      win.onScaleChanged(syncMaximized),
      win.onFocusChanged(syncMaximized),
    ])
      .then((subscriptions) => {
        if (ended) subscriptions.forEach((stop) => stop());
        else stops = subscriptions;
      })
      .catch((error: unknown) => console.error("监听窗口状态失败:", error));
    return () => {
      ended = true;
      stops.forEach((stop) => stop());
    };
  }, [syncMaximized]);

  const toggleMaximize = useCallback(async () => {
    const win = getCurrentWindow();
    try {
      if (await win.isMaximized()) {
        await win.unmaximize();
        setMaximized(false);
      } else {
        await win.maximize();
        setMaximized(true);
      }
    } catch (error) {
      console.error("切换窗口最大化失败:", error);
    }
  }, []);

  const onMouseDown = (event: ReactMouseEvent) => {
    if (event.button !== 0 || event.detail > 1 || onWindowControl(event.target) || maximized) return;
    dragStart.current = { x: event.clientX, y: event.clientY };
  };

  const onMouseMove = (event: ReactMouseEvent) => {
    const start = dragStart.current;
    if (!start) return;
    const movedX = Math.abs(event.clientX - start.x);
    const movedY = Math.abs(event.clientY - start.y);
    if (movedX < DRAG_THRESHOLD_PX && movedY < DRAG_THRESHOLD_PX) return;
    dragStart.current = null;
    getCurrentWindow()
      .startDragging()
      .catch((error: unknown) => console.error("拖动窗口失败:", error));
  };

  const disarm = () => {
    dragStart.current = null;
  };

  const onDoubleClick = (event: ReactMouseEvent) => {
    if (onWindowControl(event.target)) return;
    event.preventDefault();
    disarm();
    void toggleMaximize();
  };

  return (
    <header
      className="workspace-titlebar"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={disarm}
      onMouseLeave={disarm}
      onDoubleClick={onDoubleClick}
    >
      <div className="workspace-titlebar__brand">
        <img className="workspace-titlebar__logo" src="/logo.svg" alt="" aria-hidden width="17" height="17" />
        <span className="workspace-titlebar__name">柯岚舟</span>
      </div>
      <div className="workspace-titlebar__controls">
        <div data-window-control>
          <ThemePicker className="workspace-titlebar__theme" label={t("themeControls")} />
        </div>
        <button
          type="button"
          data-window-control
          className="workspace-titlebar__button"
          title={t("windowSettings")}
          aria-label={t("windowSettings")}
          onClick={onSettingsClick}
        >
          <Settings size={15} aria-hidden />
        </button>
        <span className="workspace-titlebar__divider" aria-hidden />
        {/* One stop in the tab order (a native title bar's buttons are in none), the arrow keys between them. */}
        <div className="workspace-titlebar__window" role="group" data-window-control {...windowGroup.listProps} aria-label={t("windowControls")}>
          <button
            type="button"
            data-window-control
            className="workspace-titlebar__button"
            {...windowGroup.rowProps(0)}
            title={t("windowMinimize")}
            aria-label={t("windowMinimize")}
            onClick={() => getCurrentWindow().minimize().catch((error: unknown) => console.error("最小化窗口失败:", error))}
          >
            <Minus size={15} aria-hidden />
          </button>
          <button
            type="button"
            data-window-control
            className="workspace-titlebar__button"
            {...windowGroup.rowProps(1)}
            title={maximized ? t("windowRestore") : t("windowMaximize")}
            aria-label={maximized ? t("windowRestore") : t("windowMaximize")}
            onClick={() => void toggleMaximize()}
          >
            {maximized ? <Copy size={13} aria-hidden /> : <Square size={13} aria-hidden />}
          </button>
          <button
            type="button"
            data-window-control
            className="workspace-titlebar__button workspace-titlebar__button--close"
            {...windowGroup.rowProps(2)}
            title={tc("close")}
            aria-label={tc("close")}
            onClick={() => getCurrentWindow().close().catch((error: unknown) => console.error("关闭窗口失败:", error))}
          >
            <X size={16} aria-hidden />
          </button>
        </div>
      </div>
    </header>
  );
}
