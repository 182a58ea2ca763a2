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

/**
 * The panel's elements that Tab reaches, in document order. A result list is one tab stop: the
 * controls of its rows carry tabindex -1, and the last of them must not count as the panel's
 * last stop, or Tab from the real one walks out of the dialog.
 */
export function focusableIn(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(focusableSelector)).filter(
    (element) => element.getAttribute("tabindex") !== "-1",
  );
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
  const outside = !active || !panel.contains(active);
  // The panel itself holds the focus before its first control; a control inside a row (out of
  // the Tab order) may sit past the last stop, as the row's own buttons do.
  const beforeFirst = !outside && (active === panel || Boolean(first.compareDocumentPosition(active!) & Node.DOCUMENT_POSITION_PRECEDING));
  const pastLast = !outside && Boolean(last.compareDocumentPosition(active!) & Node.DOCUMENT_POSITION_FOLLOWING);
  if (event.shiftKey && (outside || active === first || beforeFirst)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (outside || active === last || pastLast)) {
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

// The open modal dialogs, the latest last. Only the top one answers keys: a confirmation opened
// over a list dialog keeps Tab and Escape to itself instead of both panels pulling at the focus.
const openDialogs: object[] = [];

/**
 * The one way a modal dialog holds the keyboard. While `active`, Tab and Shift+Tab stay inside
 * the panel, Escape calls the latest `onEscape` (a dialog that Escape must not close passes
 * null), and the focus moves in and back out as `useDialogFocus` says.
 */
export function useDialogKeys(
  active: boolean,
  panelRef: RefObject<HTMLElement | null>,
  onEscape: (() => void) | null,
  initialFocus?: string,
): void {
  useDialogFocus(active, panelRef, initialFocus);
  const onEscapeRef = useRef(onEscape);
  onEscapeRef.current = onEscape;
  useEffect(() => {
    if (!active) return;
    const token = {};
    openDialogs.push(token);
    const onKeyDown = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== token) return;
      if (event.key !== "Escape") {
        trapTab(event, panelRef.current);
        return;
      }
      const escape = onEscapeRef.current;
      if (!escape) return;
      event.preventDefault();
      escape();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("keydown", onKeyDown);
      openDialogs.splice(openDialogs.indexOf(token), 1);
    };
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
