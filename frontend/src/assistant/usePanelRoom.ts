// While the chat window is open, the page's bottom toolbar keeps its actions clear of it: the
// window's width from the right edge is published as --assistant-panel-room on the root element.

import { useEffect, type RefObject } from "react";

const ROOM_PROPERTY = "--assistant-panel-room";

export function useAssistantPanelRoom(panelRef: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const root = document.documentElement;
    const measure = () => {
      // The layout box, not the drawn one: the opening animation scales the panel.
      const room = Math.max(0, window.innerWidth - panel.offsetLeft);
      root.style.setProperty(ROOM_PROPERTY, `${Math.round(room)}px`);
    };
    measure();
    // A resized window or panel (dragged, or back to its default size) moves the room with it.
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(panel);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
      root.style.removeProperty(ROOM_PROPERTY);
    };
  }, [panelRef]);
}
