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
  "input:not([disabled]):not([hidden]):not([type=hidden])",
  "textarea:not([disabled])",
  "select:not([disabled])",
  '[tabindex="0"]',
].join(",");

/** The panel's elements that Tab reaches, in document order. */
export function focusableIn(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(focusableSelector));
}

/** Tab and Shift+Tab wrap between the first and last focusable element of the panel. */
export function trapTab(event: KeyboardEvent, panel: HTMLElement | null): void {
  if (event.key !== "Tab" || !panel) return;
  const focusable = focusableIn(panel);
  if (focusable.length === 0) {
    event.preventDefault();
    return;
  }
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  const active = document.activeElement;
  // The panel itself holds the focus before its first control.
  if (event.shiftKey && (active === first || active === panel || !panel.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !panel.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

/**
 * While `active`, the focus is inside the panel: on `initial` when it matches, else on the first
 * control, else on the panel. Once inactive it goes back to the element that had it before, so a
 * keyboard user closing the dialog lands on the control that opened it.
 */
export function useDialogFocus(active: boolean, panelRef: RefObject<HTMLElement | null>, initial?: string): void {
  const initialRef = useRef(initial);
  initialRef.current = initial;
  useEffect(() => {
    if (!active) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // After the frame that mounted the panel, when its content is there.
    const timer = window.setTimeout(() => {
      const panel = panelRef.current;
      if (!panel || panel.contains(document.activeElement)) return;
      const chosen = initialRef.current ? panel.querySelector<HTMLElement>(initialRef.current) : null;
      const target = chosen ?? focusableIn(panel)[0] ?? panel;
      if (target === panel && !panel.hasAttribute("tabindex")) panel.tabIndex = -1;
      target.focus();
    }, 0);
    return () => {
      window.clearTimeout(timer);
      // Only a focus the dialog held (or lost with a removed control) goes back.
      const current = document.activeElement;
      const held = !current || current === document.body || panelRef.current?.contains(current) !== false;
      if (held && opener?.isConnected && opener !== document.body) opener.focus();
    };
  }, [active, panelRef]);
}

/**
 * While `active`, Escape calls the latest `onEscape`, Tab stays inside the panel, and the focus
 * moves in and back out as `useDialogFocus` says.
 */
export function useDialogKeys(
  active: boolean,
  panelRef: RefObject<HTMLElement | null>,
  onEscape: () => void,
  initialFocus?: string,
): void {
  useDialogFocus(active, panelRef, initialFocus);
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
