// While the chat window is open, the page keeps its controls clear of it: the window's width from
// the right edge is published as --assistant-panel-room on the root element (the stage and the
// bottom toolbar keep that room free), and to the components that subscribe (the sidebar folds
// where what is left of the page would be too narrow to read).

import { useEffect, useSyncExternalStore, type RefObject } from "react";
import { watchSize } from "../utils/watchSize";

const ROOM_PROPERTY = "--assistant-panel-room";

let currentRoom = 0;
const listeners = new Set<() => void>();

function publishRoom(room: number): void {
  if (room === currentRoom) return;
  currentRoom = room;
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The open chat window's width from the window's right edge in pixels; 0 while it is closed. */
export function useAssistantRoom(): number {
  return useSyncExternalStore(subscribe, () => currentRoom);
}

export function useAssistantPanelRoom(panelRef: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const root = document.documentElement;
    const measure = () => {
      // The layout box, not the drawn one: the opening animation scales the panel.
      const room = Math.round(Math.max(0, window.innerWidth - panel.offsetLeft));
      root.style.setProperty(ROOM_PROPERTY, `${room}px`);
      publishRoom(room);
    };
    // A resized window or panel (dragged, or back to its default size) moves the room with it.
    const stop = watchSize(panel, measure);
    return () => {
      stop();
      root.style.removeProperty(ROOM_PROPERTY);
      publishRoom(0);
    };
  }, [panelRef]);
}
