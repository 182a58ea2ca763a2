import { MotionConfig } from "motion/react";
import { StrictMode } from "react";
import { hydrateRoot } from "react-dom/client";
import "../i18n";
import { ThemeProvider } from "../settings/ThemeProvider";
import { WallpaperProvider } from "../settings/WallpaperProvider";
import { installContextMenuRule } from "../utils/contextMenu";
import { AppRoot } from "./AppRoot";
import "../settings/theme.css";

/**
 * Takes over the start screen the document's script drew: the first render
 * produces the same nodes, so React adopts them instead of repainting.
 */
export function mountApp(container: HTMLElement): void {
  installContextMenuRule();
  hydrateRoot(
    container,
    <StrictMode>
      <MotionConfig reducedMotion="user">
        <ThemeProvider>
          <WallpaperProvider>
            <AppRoot />
          </WallpaperProvider>
        </ThemeProvider>
      </MotionConfig>
    </StrictMode>,
    {
      onRecoverableError: (error) => console.warn("启动画面接管失败:", error),
    },
  );
}
