import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useTheme, type ResolvedTheme } from "../settings/ThemeProvider";
import "./SplashScreen.css";

export const SPLASH_MIN_VISIBLE_MS = 500;
export const SPLASH_FADE_MS = 160;

/** When to start the fade and when to hand over, counted from now. */
export function splashDelays(startedAt: number, now: number): { exitIn: number; doneIn: number } {
  const elapsed = Number.isFinite(startedAt) ? Math.max(0, now - startedAt) : 0;
  return {
    exitIn: Math.max(0, SPLASH_MIN_VISIBLE_MS - elapsed),
    doneIn: Math.max(0, SPLASH_MIN_VISIBLE_MS + SPLASH_FADE_MS - elapsed),
  };
}

/** The theme the document's script drew the start screen in, so the take-over never flips colours. */
function existingSplashTheme(): ResolvedTheme | null {
  const element = document.getElementById("initial-splash");
  if (element?.classList.contains("splash-screen--dark")) return "dark";
  if (element?.classList.contains("splash-screen--light")) return "light";
  return null;
}

export interface SplashScreenProps {
  onDone: () => void;
}

/**
 * Renders exactly the tree the document's inline script wrote, so React can
 * take those nodes over in place: no extra attribute, no whitespace.
 */
export function SplashScreen({ onDone }: SplashScreenProps) {
  const { t } = useTranslation("ui");
  const { theme } = useTheme();
  const [splashTheme] = useState<ResolvedTheme>(() => existingSplashTheme() ?? theme);
  const [exiting, setExiting] = useState(false);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;

  useEffect(() => {
    const startedAt = Number(document.documentElement.dataset.splashStartedAt);
    const { exitIn, doneIn } = splashDelays(startedAt, performance.now());
    const exitTimer = window.setTimeout(() => setExiting(true), exitIn);
    const doneTimer = window.setTimeout(() => onDoneRef.current(), doneIn);
    return () => {
      window.clearTimeout(exitTimer);
      window.clearTimeout(doneTimer);
    };
  }, []);

  const classes = `splash-screen splash-screen--${splashTheme}${exiting ? " splash-screen--exiting" : ""}`;
  return (
    <div id="initial-splash" className={classes} role="status" aria-label="柯岚舟">
      <div className="splash-screen__aurora splash-screen__aurora--one" aria-hidden="true"></div>
      <div className="splash-screen__aurora splash-screen__aurora--two" aria-hidden="true"></div>
      <div className="splash-screen__content">
        <img className="splash-screen__logo" src="/logo.svg" alt="柯岚舟" width="104" height="104" />
        <p id="splash-slogan" className="splash-screen__slogan">
          {t("splashSlogan")}
        </p>
        <div className="splash-screen__platform" aria-label="Windows">
          <span className="splash-screen__channel">Windows</span>
        </div>
      </div>
    </div>
  );
}
