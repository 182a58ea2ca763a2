import { useEffect, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { useSettings } from "../settings/SettingsProvider";
import { WindowTitlebar } from "../titlebar/WindowTitlebar";
import { BackToTopButton } from "./BackToTopButton";
import type { ModuleId } from "./moduleIds";
import { ModuleStage } from "./ModuleStage";
import { SidebarNav } from "./SidebarNav";
import { watchSize } from "../utils/watchSize";
import { AppHeader, AssistantPanel, SettingsModal, shouldShowWelcome, UpdateDialog, WelcomeDialog } from "./slots";
import "./AppLayout.css";

/**
 * Where the header ends (the top of the scrolling page), as --workspace-header-bottom on the root
 * element: toasts and the assistant's window stay below it, clear of its controls.
 */
function useHeaderBottom(scrollRef: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const page = scrollRef.current;
    if (!page) return;
    const root = document.documentElement;
    const measure = () => root.style.setProperty("--workspace-header-bottom", `${Math.round(page.getBoundingClientRect().top)}px`);
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    const header = page.previousElementSibling;
    if (header) observer?.observe(header);
    window.addEventListener("resize", measure);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
      root.style.removeProperty("--workspace-header-bottom");
    };
  }, [scrollRef]);
}

/**
 * How far the bottom toolbar reaches up from the window's foot (0 while it is hidden), as
 * --workspace-toolbar-room on the root element: toasts stand above it, clear of its actions.
 */
function useToolbarRoom(): void {
  useEffect(() => {
    const slot = document.getElementById("workspace-toolbar-slot");
    if (!slot) return;
    const root = document.documentElement;
    const measure = () => {
      const box = slot.getBoundingClientRect();
      const room = box.height > 0 ? Math.max(0, Math.round(window.innerHeight - box.top)) : 0;
      root.style.setProperty("--workspace-toolbar-room", `${room}px`);
    };
    const stop = watchSize(slot, measure);
    return () => {
      stop();
      root.style.removeProperty("--workspace-toolbar-room");
    };
  }, []);
}

export function AppLayout() {
  const { t } = useTranslation("common");
  const { settings } = useSettings();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [welcomeOpen, setWelcomeOpen] = useState(shouldShowWelcome);
  const [shownId, setShownId] = useState<ModuleId>(settings.activeModuleId);
  const [enteringId, setEnteringId] = useState<ModuleId | null>(null);
  const [switchCount, setSwitchCount] = useState(0);
  const lastSeen = useRef(settings.activeModuleId);
  const scrollRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const next = settings.activeModuleId;
    if (next === lastSeen.current) return;
    lastSeen.current = next;
    scrollRef.current?.scrollTo({ top: 0, behavior: "instant" });
    setSwitchCount((count) => count + 1);
    setEnteringId(next);
    setShownId(next);
  }, [settings.activeModuleId]);

  useHeaderBottom(scrollRef);
  useToolbarRoom();

  return (
    <div
      className="tolvaskern-app"
      data-layout-mode="sidebar"
      data-wallpaper-surface=""
      data-assistant={settings.aiAssistantEnabled ? "on" : undefined}
    >
      <a className="workspace-skip" href="#workspace-main">
        {t("skipToContent")}
      </a>
      <WindowTitlebar onSettingsClick={() => setSettingsOpen(true)} />
      <SettingsModal isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} />
      <WelcomeDialog isOpen={welcomeOpen} onClose={() => setWelcomeOpen(false)} />
      <UpdateDialog autoCheck />
      <BackToTopButton scrollRef={scrollRef} />
      {settings.aiAssistantEnabled && <AssistantPanel activeModuleId={shownId} />}
      <div className="workspace-layout" data-wallpaper-surface="">
        <SidebarNav />
        <main id="workspace-main" className="workspace-content" tabIndex={-1}>
          <AppHeader onOpenWelcome={() => setWelcomeOpen(true)} />
          <div ref={scrollRef} className="workspace-scroll">
            <ModuleStage shownId={shownId} enteringId={enteringId} switchCount={switchCount} />
          </div>
          <div id="workspace-toolbar-slot" className="workspace-toolbar-slot" />
        </main>
      </div>
    </div>
  );
}
