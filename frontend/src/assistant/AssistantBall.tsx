// The floating ball that stands for the closed assistant.

import { motion } from "motion/react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { AssistantIcon } from "./AssistantIcon";

export interface AssistantBallProps {
  onOpen: () => void;
  /** Takes the focus when it appears: the panel it opened was closed from the keyboard. */
  focusOnMount?: boolean;
}

export function AssistantBall({ onOpen, focusOnMount = false }: AssistantBallProps) {
  const { t } = useTranslation("ai");
  const buttonRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (focusOnMount) buttonRef.current?.focus();
    // Only on mount: the ball is drawn anew each time the panel closes.
  }, []);
  return (
    <motion.div
      className="ai-ball"
      initial={{ opacity: 0, scale: 0.6 }}
      animate={{ opacity: 1, scale: 1 }}
      exit={{ opacity: 0, scale: 0.6 }}
      transition={{ duration: 0.2 }}
    >
      <span className="ai-ball__badge" aria-hidden>
        {t("ballBadge")}
      </span>
      <motion.button
        ref={buttonRef}
        type="button"
        className="ai-ball__button glass-item"
        title={t("ballTitle")}
        aria-label={t("ballTitle")}
        whileHover={{ scale: 1.06 }}
        whileTap={{ scale: 0.94 }}
        onClick={onOpen}
      >
        <AssistantIcon size="1.75rem" />
      </motion.button>
    </motion.div>
  );
}
