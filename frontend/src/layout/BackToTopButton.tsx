import { ArrowUp } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useEffect, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import "./BackToTopButton.css";

export const BACK_TO_TOP_THRESHOLD_PX = 360;

export function BackToTopButton({ scrollRef }: { scrollRef: RefObject<HTMLElement | null> }) {
  const { t } = useTranslation("common");
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    const onScroll = () => setVisible(element.scrollTop > BACK_TO_TOP_THRESHOLD_PX);
    onScroll();
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => element.removeEventListener("scroll", onScroll);
  }, [scrollRef]);

  return (
    <AnimatePresence>
      {visible && (
        <motion.button
          type="button"
          className="back-to-top glass-overlay"
          aria-label={t("backToTop")}
          title={t("backToTop")}
          initial={{ opacity: 0, y: 16, scale: 0.92 }}
          animate={{ opacity: 1, y: 0, scale: 1 }}
          exit={{ opacity: 0, y: 12, scale: 0.94 }}
          transition={{ duration: 0.28 }}
          onClick={() => scrollRef.current?.scrollTo({ top: 0, behavior: "smooth" })}
        >
          <ArrowUp size={16} aria-hidden />
        </motion.button>
      )}
    </AnimatePresence>
  );
}
