import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { deletionFocusTarget, focusLost } from "./useAfterDeletion";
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

  // Closing from the render that closed it, not an effect later: the panel leaves the page's
  // modal dialogs (and the focus) at once.
  if (isOpen) return { mounted: true, closing: false };
  return state.mounted ? { mounted: true, closing: true } : state;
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

// Where the focus goes when a dialog that nothing opened (the welcome at start) closes.
const pageHeading = ".module-page--active h1";

/** Focuses `element` and answers whether it took the focus (a disabled, inert or hidden one does not). */
function focusTaken(element: HTMLElement | null | undefined): boolean {
  if (!element?.isConnected) return false;
  element.focus();
  return document.activeElement === element;
}

/** Moves the focus into the panel unless it is there already (see `useDialogKeys`). */
function focusInto(panel: HTMLElement, initial?: string): void {
  if (panel.contains(document.activeElement)) return;
  const chosen = initial ? panel.querySelector<HTMLElement>(initial) : null;
  const target = chosen ?? focusableIn(panel)[0] ?? panel;
  if (target === panel && !panel.hasAttribute("tabindex")) panel.tabIndex = -1;
  target.focus();
}

interface OpenDialog {
  panel: RefObject<HTMLElement | null>;
}

// The open modal dialogs, the latest last. Only the top one answers keys: a confirmation opened
// over a list dialog keeps Tab and Escape to itself instead of both panels pulling at the focus.
const openDialogs: OpenDialog[] = [];

// What a screen reader must still hear while a dialog is open: live regions are never made inert.
const liveRegions = '[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], [role="log"]';
// The elements this module made inert, to give back exactly those.
const madeInert = new Set<Element>();
let bodyWatch: MutationObserver | null = null;

/**
 * Makes everything outside the top dialog's layer inert, so that a screen reader's reading cursor
 * stays in the dialog as Tab does; a nested dialog leaves the one under it inert too. Every
 * dialog is portalled to the body: the layer is the panel's child of the body. An element holding
 * a live region is not inert itself; its other parts are.
 */
function syncInert(): void {
  for (const element of madeInert) element.removeAttribute("inert");
  madeInert.clear();
  const panel = openDialogs.at(-1)?.panel.current;
  let layer: Element | null = panel ?? null;
  while (layer && layer.parentElement !== document.body) layer = layer.parentElement;
  if (!layer) return;
  const hide = (element: Element) => {
    if (element === layer || element.hasAttribute("inert") || element.matches(`${liveRegions}, script, style, template`)) return;
    if (element.querySelector(liveRegions)) {
      for (const child of element.children) hide(child);
      return;
    }
    element.setAttribute("inert", "");
    madeInert.add(element);
  };
  for (const child of document.body.children) hide(child);
}

function watchBody(): void {
  const open = openDialogs.length > 0;
  if (open && !bodyWatch) {
    // A toast or panel added to the page while a dialog is open is behind it too.
    bodyWatch = new MutationObserver(syncInert);
    bodyWatch.observe(document.body, { childList: true });
  } else if (!open && bodyWatch) {
    bodyWatch.disconnect();
    bodyWatch = null;
  }
}

/**
 * The one way a modal dialog holds the keyboard. While `active`, Tab and Shift+Tab stay inside
 * the panel, Escape calls the latest `onEscape` (a dialog that Escape must not close passes
 * null), and the page behind it is inert. The focus starts on `initialFocus` when it matches,
 * else on the first control, else on the panel; on closing it goes back to the element that had
 * it before, so a keyboard user lands on the control that opened the dialog. Where that control
 * went (or was disabled) with the dialog's act, it goes to `returnFocus`, else into the dialog
 * still open under it, else where the page goes on (its list, its result, its heading). A dialog
 * opened with the focus nowhere gives it to the dialog under it, else to the page's heading.
 */
export function useDialogKeys(
  active: boolean,
  panelRef: RefObject<HTMLElement | null>,
  onEscape: (() => void) | null,
  initialFocus?: string,
  returnFocus?: () => HTMLElement | null,
): void {
  const onEscapeRef = useRef(onEscape);
  onEscapeRef.current = onEscape;
  const initialRef = useRef(initialFocus);
  initialRef.current = initialFocus;
  const returnFocusRef = useRef(returnFocus);
  returnFocusRef.current = returnFocus;
  const handOver = useRef<HTMLElement | null>(null);
  // A layout effect: the focus is handed over in the commit that closes the dialog, before the
  // browser paints, so that it never rests on the page while the panel plays its exit.
  useLayoutEffect(() => {
    if (!active) return;
    // Read before the page behind goes inert, which takes the focus from it.
    const held = document.activeElement;
    const opener = held instanceof HTMLElement && held !== document.body ? held : null;
    const entry: OpenDialog = { panel: panelRef };
    openDialogs.push(entry);
    syncInert();
    watchBody();
    // After the frame that mounted the panel, when its content is there (and a late panel too).
    const timer = window.setTimeout(() => {
      if (!madeInert.size) syncInert();
      const panel = panelRef.current;
      if (panel) focusInto(panel, initialRef.current);
    }, 0);
    const onKeyDown = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== entry) return;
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
      window.clearTimeout(timer);
      document.removeEventListener("keydown", onKeyDown);
      // Only a focus the dialog held (or lost with a removed control) goes back; the page is
      // given back first, so that the control can take it.
      const current = document.activeElement;
      const kept = !current || current === document.body || panelRef.current?.contains(current) !== false;
      openDialogs.splice(openDialogs.indexOf(entry), 1);
      syncInert();
      watchBody();
      if (!kept) return;
      handOver.current = handOverTarget(opener, returnFocusRef.current);
    };
  }, [active, panelRef]);
  // React gives the focus back, after the commit's changes, to the element that had it before
  // (the closing panel's button, still on the page while it fades): the hand-over is made again,
  // in the same commit, unless something of the page took the focus meanwhile.
  useLayoutEffect(() => {
    const target = handOver.current;
    handOver.current = null;
    if (target?.isConnected && document.activeElement !== target && focusLost(document.activeElement)) target.focus();
  });
}

/**
 * Gives the focus of a closed dialog on: to the opener, or where the opener went (or was disabled)
 * with the dialog's act, to `returnFocus`, else into the dialog still open under it, else where the
 * page goes on (its list, its result, its heading). Answers where it went.
 */
function handOverTarget(opener: HTMLElement | null, returnFocus: (() => HTMLElement | null) | undefined): HTMLElement | null {
  if (focusTaken(opener) || focusTaken(returnFocus?.())) return document.activeElement as HTMLElement;
  const under = openDialogs.at(-1)?.panel.current;
  if (under) {
    focusInto(under);
  } else {
    const heading = document.querySelector<HTMLElement>(pageHeading);
    if (opener) focusTaken(deletionFocusTarget(document.querySelector<HTMLElement>(".module-page--active"), heading));
    else heading?.focus();
  }
  const now = document.activeElement;
  return now instanceof HTMLElement && now !== document.body ? now : null;
}

const ignore = () => {};

/**
 * The ways out of a dialog while its confirmed act runs (`busy`): `dismiss` does nothing, since a
 * "cancel" would leave the act going on, and `refusal` marks Cancel and × unavailable, said by
 * `note`, which the dialog shows once. Refused, not disabled: a press on a disabled button would
 * drop the focus to the page.
 */
export function useRefusedWhileBusy(busy: boolean, onCancel: () => void) {
  const { t } = useTranslation("common");
  const id = useId();
  return {
    dismiss: busy ? ignore : onCancel,
    refusal: busy ? { "aria-disabled": true, "aria-describedby": id } : {},
    note: (
      <span id={id} className="visually-hidden">
        {t("busyUnavailable")}
      </span>
    ),
  };
}

export interface ModalLayerProps {
  zIndex: number;
  closing: boolean;
  onBackdropClick: () => void;
  children: ReactNode;
  /** Backdrop strength; a few dialogs dim less. */
  dim?: "normal" | "light";
}

/**
 * The full-window layer every keyframe-style dialog is drawn in, portalled to the body. A closing
 * layer only plays its exit: it is inert, so neither the focus nor a click stays in it.
 */
export function ModalLayer({ zIndex, closing, onBackdropClick, children, dim = "normal" }: ModalLayerProps) {
  return createPortal(
    <div className={`modal-layer${closing ? " modal-layer--closing" : ""}`} style={{ zIndex }} inert={closing || undefined}>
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
