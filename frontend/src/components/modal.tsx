import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import "./modal.css";

/**
 * Keeps a keyframe-animated dialog mounted for a grace time after it closed,
 * so its exit can play. A dialog that was never open renders nothing.
 */
export function useModalPresence(isOpen: boolean, graceMs: number): { mounted: boolean; closing: boolean } {
  const [state, setState] = useState({ mounted: isOpen, closing: false });
  const wasOpen = useRef(isOpen);

  useEffect(() => {
    if (isOpen) {
      wasOpen.current = true;
      setState({ mounted: true, closing: false });
      return;
    }
    if (!wasOpen.current) return;
    wasOpen.current = false;
    setState({ mounted: true, closing: true });
    const timer = window.setTimeout(() => setState({ mounted: false, closing: false }), graceMs);
    return () => window.clearTimeout(timer);
  }, [isOpen, graceMs]);

  return isOpen ? { mounted: true, closing: false } : state;
}

const focusableSelector = [
  "button:not([disabled])",
  "a[href]",
  "input:not([disabled])",
  '[tabindex="0"]',
].join(",");

/** Tab and Shift+Tab wrap between the first and last focusable element of the panel. */
export function trapTab(event: KeyboardEvent, panel: HTMLElement | null): void {
  if (event.key !== "Tab" || !panel) return;
  const focusable = Array.from(panel.querySelectorAll<HTMLElement>(focusableSelector));
  if (focusable.length === 0) {
    event.preventDefault();
    return;
  }
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !panel.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !panel.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

/** While `active`, Escape calls the latest `onEscape` and Tab stays inside the panel. */
export function useDialogKeys(active: boolean, panelRef: RefObject<HTMLElement | null>, onEscape: () => void): void {
  const onEscapeRef = useRef(onEscape);
  onEscapeRef.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onEscapeRef.current();
      else trapTab(event, panelRef.current);
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [active, panelRef]);
}

export interface ModalLayerProps {
  zIndex: number;
  closing: boolean;
  onBackdropClick: () => void;
  children: ReactNode;
  /** Backdrop strength; a few dialogs dim less. */
  dim?: "normal" | "light";
}

/** The full-window layer every keyframe-style dialog is drawn in, portalled to the body. */
export function ModalLayer({ zIndex, closing, onBackdropClick, children, dim = "normal" }: ModalLayerProps) {
  return createPortal(
    <div className="modal-layer" style={{ zIndex }}>
      <div
        className={`modal-backdrop glass-backdrop modal-backdrop--${dim} ${closing ? "modal-overlay-out" : "modal-overlay-in"}`}
        onClick={onBackdropClick}
        aria-hidden
      />
      {children}
    </div>,
    document.body,
  );
}
