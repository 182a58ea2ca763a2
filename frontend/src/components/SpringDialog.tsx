import { AnimatePresence, motion, useIsPresent } from "motion/react";
import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useDialogKeys } from "./modal";

export interface SpringDialogProps {
  isOpen: boolean;
  /** Backdrop click and Escape; a dialog whose confirmed act runs passes one that refuses. */
  onClose: () => void;
  /** The dialog's BEM block: the layer's class, and `<block>__panel` on the panel. */
  block: string;
  zIndex: number;
  /** The id of the element that names the dialog. */
  labelledBy: string;
  children: ReactNode;
}

/** The layer while it plays its exit is inert: neither the focus nor a click stays in it. */
function Layer({ block, zIndex, children }: { block: string; zIndex: number; children: ReactNode }) {
  const present = useIsPresent();
  return (
    <div className={block} style={{ zIndex }} inert={!present || undefined} data-dialog-closing={present ? undefined : ""}>
      {children}
    </div>
  );
}

/**
 * A physics-style dialog portalled to the body: the panel springs in and fades out, and while
 * open Escape closes it and Tab stays inside.
 */
export function SpringDialog({ isOpen, onClose, block, zIndex, labelledBy, children }: SpringDialogProps) {
  const panelRef = useRef<HTMLDivElement>(null);

  useDialogKeys(isOpen, panelRef, onClose);

  return createPortal(
    <AnimatePresence>
      {isOpen && (
        <Layer key="layer" block={block} zIndex={zIndex}>
          <motion.div
            className="modal-backdrop glass-backdrop"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.2, ease: "easeOut" }}
            onClick={onClose}
          />
          <motion.div
            ref={panelRef}
            className={`modal-panel glass-dialog ${block}__panel`}
            role="dialog"
            aria-modal="true"
            aria-labelledby={labelledBy}
            initial={{ opacity: 0, y: 24, scale: 0.94 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: 10, scale: 0.97 }}
            transition={{ type: "spring", visualDuration: 0.32, bounce: 0.2 }}
          >
            {children}
          </motion.div>
        </Layer>
      )}
    </AnimatePresence>,
    document.body,
  );
}
