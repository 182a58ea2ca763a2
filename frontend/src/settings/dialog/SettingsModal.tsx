import { BookOpen, HardDrive, Settings as Gear, SlidersHorizontal, Sparkles, X, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { ModalLayer, useDialogKeys, useModalPresence } from "../../components/modal";
import { useRovingList } from "../../components/useRovingList";
import { readStorageChecked, writeStorage } from "../../utils/storage";
import { DiskInfoPanel } from "../diskInfo/DiskInfoPanel";
import { useFontScale } from "../FontSizeProvider";
import { storageKeys } from "../storageKeys";
import { AiProviderSettings } from "./AiProviderSettings";
import { FeatureSettingsPanel } from "./FeatureSettingsPanel";
import { GeneralSettingsPanel } from "./GeneralSettingsPanel";
import { GuidePanel } from "./GuidePanel";
import { NAV_DEFAULT, NAV_KEY_STEP, navGeometry, nextNavWidth, parseNavWidth } from "./settingsModel";
import "./settings.css";

export type SettingsTabId = "general" | "ai" | "features" | "guide" | "disk-info";

export const settingsTabs: { id: SettingsTabId; labelKey: string; icon: LucideIcon }[] = [
  { id: "general", labelKey: "tabs.general", icon: Gear },
  { id: "ai", labelKey: "tabs.ai", icon: Sparkles },
  { id: "features", labelKey: "tabs.features", icon: SlidersHorizontal },
  { id: "guide", labelKey: "tabs.guide", icon: BookOpen },
  { id: "disk-info", labelKey: "tabs.diskInfo", icon: HardDrive },
];

const EXIT_GRACE_MS = 190;

function readNavWidth(): number {
  const read = readStorageChecked(storageKeys.settingsNavWidth);
  if (read.error !== null) {
    console.warn("读取设置导航宽度失败:", read.error);
    return NAV_DEFAULT;
  }
  return parseNavWidth(read.value);
}

function saveNavWidth(width: number): void {
  const error = writeStorage(storageKeys.settingsNavWidth, String(width));
  if (error !== null) console.warn("保存设置导航宽度失败:", error);
}

function TabPanel({ tab }: { tab: SettingsTabId }) {
  switch (tab) {
    case "general":
      return <GeneralSettingsPanel />;
    case "ai":
      return <AiProviderSettings />;
    case "features":
      return <FeatureSettingsPanel />;
    case "guide":
      return <GuidePanel />;
    case "disk-info":
      return <DiskInfoPanel />;
  }
}

export interface SettingsModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function SettingsModal({ isOpen, onClose }: SettingsModalProps) {
  const { t } = useTranslation("settings");
  const { mounted, closing } = useModalPresence(isOpen, EXIT_GRACE_MS);
  const [activeTab, setActiveTab] = useState<SettingsTabId>("general");
  const [storedWidth, setStoredWidth] = useState(readNavWidth);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [resizing, setResizing] = useState(false);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const [bodyHasControls, setBodyHasControls] = useState(false);
  const tabs = useRovingList({
    kind: "group",
    count: settingsTabs.length,
    label: t("title"),
    chosen: settingsTabs.findIndex((tab) => tab.id === activeTab),
  });
  const scale = useFontScale();
  const geometry = navGeometry(storedWidth, scale, windowWidth);

  // The listeners below outlive renders; they read the latest values here.
  const live = useRef({ storedWidth, scale, maxStored: geometry.maxStored });
  live.current = { storedWidth, scale, maxStored: geometry.maxStored };

  const endDrag = useCallback(() => {
    if (!drag.current) return;
    drag.current = null;
    setResizing(false);
    saveNavWidth(live.current.storedWidth);
  }, []);

  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    const onMove = (event: globalThis.PointerEvent) => {
      const start = drag.current;
      if (!start) return;
      const { scale: s, maxStored } = live.current;
      const next = nextNavWidth(start.width + (event.clientX - start.x) / s, maxStored);
      live.current.storedWidth = next;
      setStoredWidth(next);
    };
    window.addEventListener("resize", onResize);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", endDrag);
    window.addEventListener("pointercancel", endDrag);
    window.addEventListener("blur", endDrag);
    return () => {
      window.removeEventListener("resize", onResize);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", endDrag);
      window.removeEventListener("pointercancel", endDrag);
      window.removeEventListener("blur", endDrag);
    };
  }, [endDrag]);

  // Escape deliberately does not close the settings. The keyboard starts on the chosen tab.
  useDialogKeys(isOpen, panelRef, null, ".settings-tab--active");

  // The body is a stop of its own only while its tab has nothing to focus (so the keys can still
  // scroll it); otherwise the first control is the next Tab after the close button.
  useEffect(() => {
    const body = bodyRef.current;
    if (!mounted || !body) return;
    const look = () => setBodyHasControls(body.querySelector('button, a[href], input, select, textarea, [tabindex="0"]') !== null);
    look();
    const observer = new MutationObserver(look);
    observer.observe(body, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [mounted, activeTab]);

  const onHandlePointerDown = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    drag.current = { x: event.clientX, width: storedWidth };
    setResizing(true);
  };

  const onHandleKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const step = event.key === "ArrowRight" ? NAV_KEY_STEP : event.key === "ArrowLeft" ? -NAV_KEY_STEP : 0;
    if (step === 0) return;
    event.preventDefault();
    const next = nextNavWidth(storedWidth + step, geometry.maxStored);
    setStoredWidth(next);
    saveNavWidth(next);
  };

  if (!mounted) return null;
  const active = settingsTabs.find((tab) => tab.id === activeTab);
  return (
    <ModalLayer zIndex={9999} closing={closing} onBackdropClick={onClose} dim="light">
      <div
        ref={panelRef}
        className={`modal-panel glass-dialog settings-modal ${closing ? "modal-content-out" : "modal-content-in"}`}
        role="dialog"
        aria-modal="true"
        aria-label={t("title")}
      >
        <div className={`settings-modal__row${resizing ? " settings-modal--resizing" : ""}`}>
          <aside className="glass-nav-pane settings-modal__nav" style={{ width: geometry.displayed }}>
            <h2 className="settings-modal__title">{t("title")}</h2>
            <nav className="settings-modal__tabs" {...tabs.listProps}>
              {settingsTabs.map(({ id, labelKey, icon: Icon }, index) => (
                <button
                  key={id}
                  type="button"
                  className={`settings-tab${id === activeTab ? " settings-tab--active" : ""}`}
                  aria-current={id === activeTab ? "page" : undefined}
                  data-tab={id}
                  {...tabs.rowProps(index)}
                  onClick={() => setActiveTab(id)}
                >
                  <Icon className="settings-tab__icon" aria-hidden />
                  <span>{t(labelKey)}</span>
                </button>
              ))}
            </nav>
          </aside>
          <div
            className="settings-modal__nav-resize-handle"
            role="separator"
            tabIndex={0}
            aria-orientation="vertical"
            aria-label={t("navResize")}
            aria-valuemin={geometry.ariaMin}
            aria-valuemax={geometry.ariaMax}
            aria-valuenow={geometry.displayed}
            onPointerDown={onHandlePointerDown}
            onKeyDown={onHandleKeyDown}
          />
          <section className="settings-content">
            <header className="settings-content__header">
              <h3>{active ? t(active.labelKey) : t("title")}</h3>
              <button type="button" className="settings-content__close" aria-label={t("close")} onClick={onClose}>
                <X size={16} aria-hidden />
              </button>
            </header>
            {/* Focusable so that a tab without controls can still be scrolled from the keyboard. */}
            <div
              ref={bodyRef}
              className="settings-content__body"
              data-settings-tab={activeTab}
              role="region"
              tabIndex={bodyHasControls ? -1 : 0}
              aria-label={active ? t(active.labelKey) : t("title")}
            >
              {isOpen && <TabPanel tab={activeTab} />}
            </div>
          </section>
        </div>
      </div>
    </ModalLayer>
  );
}
