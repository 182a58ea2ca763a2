// The chat window's custom size: dragged from its top-left corner, kept in
// local storage, clamped to the viewport.

import { useCallback, useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { storageKeys } from "../settings/storageKeys";
import { readStorage, writeStorage } from "../utils/storage";

export interface PanelSize {
  width: number;
  height: number;
}

export const MIN_PANEL_SIDE = 320;

/** Keeps the window at least 320 px each way and clear of the viewport's edges. */
export function clampPanelSize(size: PanelSize, viewport: PanelSize): PanelSize {
  return {
    width: Math.min(Math.max(MIN_PANEL_SIDE, viewport.width - 48), Math.max(MIN_PANEL_SIDE, size.width)),
    height: Math.min(Math.max(MIN_PANEL_SIDE, viewport.height - 120), Math.max(MIN_PANEL_SIDE, size.height)),
  };
}

/** A stored size counts only when both members are finite numbers. */
export function parseStoredPanelSize(raw: string | null): PanelSize | null {
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    if (!value || typeof value !== "object") return null;
    const { width, height } = value as Record<string, unknown>;
    if (typeof width !== "number" || typeof height !== "number") return null;
    if (!Number.isFinite(width) || !Number.isFinite(height)) return null;
    return { width, height };
  } catch {
    return null;
  }
}

const viewport = (): PanelSize => ({ width: window.innerWidth, height: window.innerHeight });

function removeStoredSize(): void {
  try {
    window.localStorage.removeItem(storageKeys.aiPanelSize);
  } catch (error) {
    console.error("清除 AI 面板尺寸失败:", error);
  }
}

export function useAssistantPanelSize() {
  const [size, setSize] = useState<PanelSize | null>(() => {
    const stored = parseStoredPanelSize(readStorage(storageKeys.aiPanelSize));
    return stored ? clampPanelSize(stored, viewport()) : null;
  });
  const drag = useRef<{ start: PanelSize; x: number; y: number; last: PanelSize | null } | null>(null);

  const isCustom = size !== null;
  useEffect(() => {
    if (!isCustom) return;
    const onResize = () => setSize((current) => (current ? clampPanelSize(current, viewport()) : current));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [isCustom]);

  const onResizeStart = useCallback((event: ReactPointerEvent<HTMLElement>) => {
    const panel = event.currentTarget.closest<HTMLElement>(".ai-panel");
    if (!panel) return;
    event.preventDefault();
    const rect = panel.getBoundingClientRect();
    const start = { width: rect.width, height: rect.height };
    drag.current = { start, x: event.clientX, y: event.clientY, last: null };
    const handle = event.currentTarget;
    const pointerId = event.pointerId;
    handle.setPointerCapture?.(pointerId);
    const move = (moveEvent: PointerEvent) => {
      const current = drag.current;
      if (!current) return;
      // The handle sits at the top-left: moving left widens, moving up heightens.
      const next = clampPanelSize(
        { width: current.start.width + (current.x - moveEvent.clientX), height: current.start.height + (current.y - moveEvent.clientY) },
        viewport(),
      );
      current.last = next;
      setSize(next);
    };
    const end = () => {
      handle.releasePointerCapture?.(pointerId);
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
      // A click without a drag keeps the size as it is.
      const last = drag.current?.last;
      drag.current = null;
      if (last) {
        const failure = writeStorage(storageKeys.aiPanelSize, JSON.stringify(last));
        if (failure !== null) console.error("保存 AI 面板尺寸失败:", failure);
      }
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  }, []);

  const onResetSize = useCallback(() => {
    removeStoredSize();
    setSize(null);
  }, []);

  const style: CSSProperties = size ? { width: size.width, height: size.height, maxHeight: "none", minHeight: 0 } : {};
  return { style, isCustom, onResizeStart, onResetSize };
}
