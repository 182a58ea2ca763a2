import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { useAssistantRoom } from "../assistant/usePanelRoom";
import { useRovingList } from "../components/useRovingList";
import { useFontScale } from "../settings/FontSizeProvider";
import { useSettings } from "../settings/SettingsProvider";
import { storageKeys } from "../settings/storageKeys";
import type { ModuleId } from "./moduleIds";
import { moduleById, sidebarGroups } from "./moduleList";
import {
  clampSidebarWidth,
  drawnWidth,
  foldsBesideAssistant,
  keyboardStep,
  parseSidebarCollapsed,
  parseSidebarWidth,
  SIDEBAR_DEFAULT_WIDTH,
  SIDEBAR_MAX_WIDTH,
  SIDEBAR_MIN_WIDTH,
  widthAfterDrag,
} from "./sidebarState";
import "./SidebarNav.css";

function readCollapsed(): boolean {
  try {
    const stored = window.localStorage.getItem(storageKeys.sidebarCollapsed);
    return parseSidebarCollapsed(stored, window.matchMedia("(max-width: 640px)").matches);
  } catch (error) {
    console.warn("读取侧边栏状态失败:", error);
    return false;
  }
}

function readWidth(): number {
  try {
    return parseSidebarWidth(window.localStorage.getItem(storageKeys.sidebarWidth));
  } catch (error) {
    console.warn("读取侧边栏宽度失败:", error);
    return SIDEBAR_DEFAULT_WIDTH;
  }
}

function storeWidth(width: number): void {
  try {
    window.localStorage.setItem(storageKeys.sidebarWidth, String(width));
  } catch (error) {
    console.warn("保存侧边栏宽度失败:", error);
  }
}

function subscribeToResize(listener: () => void): () => void {
  window.addEventListener("resize", listener);
  return () => window.removeEventListener("resize", listener);
}

const windowWidth = () => window.innerWidth;

interface Tooltip {
  label: string;
  top: number;
  left: number;
}

// The modules in the order the sidebar shows them: the arrow keys walk this order across groups.
const sidebarOrder: ModuleId[] = sidebarGroups.flatMap((group) => group.modules);

/**
 * After a choice the keyboard goes on in the chosen page, from its heading: the page's own
 * controls (its scan button first among them) are a Tab or two away, not the rest of the sidebar.
 */
function focusPageHeading(id: ModuleId) {
  let frames = 0;
  const look = () => {
    const heading = document.querySelector<HTMLElement>(`.module-page--active[data-module-id="${id}"] h1`);
    if (heading) heading.focus();
    else if ((frames += 1) < 60) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

/** A rounded panel whose divider sits left when expanded and right when collapsed. */
function PanelIcon({ collapsed }: { collapsed: boolean }) {
  const x = collapsed ? 15 : 9;
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
      <rect x="3" y="4" width="18" height="16" rx="4" />
      <path d={`M${x} 4v16`} />
    </svg>
  );
}

export function SidebarNav() {
  const { t } = useTranslation("nav");
  const { settings, updateSettings } = useSettings();
  const scale = useFontScale();
  const [storedCollapsed, setStoredCollapsed] = useState(readCollapsed);
  const [width, setWidth] = useState(readWidth);
  // Beside the open assistant the sidebar folds where the page would be squeezed; the stored
  // choice is kept, and the toggle still opens it for as long as the squeeze lasts.
  const assistantRoom = useAssistantRoom();
  const viewportWidth = useSyncExternalStore(subscribeToResize, windowWidth);
  const squeezed = foldsBesideAssistant(viewportWidth, drawnWidth(width, scale), assistantRoom, scale);
  const [openedAnyway, setOpenedAnyway] = useState(false);
  if (!squeezed && openedAnyway) setOpenedAnyway(false);
  const collapsed = storedCollapsed || (squeezed && !openedAnyway);
  const [resizing, setResizing] = useState(false);
  const [tooltip, setTooltip] = useState<Tooltip | null>(null);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const widthRef = useRef(width);
  widthRef.current = width;
  const scaleRef = useRef(scale);
  scaleRef.current = scale;
  const listRef = useRef<HTMLElement>(null);
  const modules = useRovingList({
    kind: "group",
    count: sidebarOrder.length,
    label: t("sidebarLabel"),
    chosen: Math.max(0, sidebarOrder.indexOf(settings.activeModuleId)),
  });
  const { ref: setModulesList, ...modulesProps } = modules.listProps;
  const navRef = useCallback(
    (element: HTMLElement | null) => {
      listRef.current = element;
      setModulesList(element);
    },
    [setModulesList],
  );

  // When the list scrolls (large fonts, short windows), the chosen module stays in it, whole.
  useEffect(() => {
    listRef.current?.querySelector('[aria-current="page"]')?.scrollIntoView?.({ block: "nearest" });
  }, [settings.activeModuleId, collapsed]);

  const toggle = () => {
    setTooltip(null);
    if (squeezed) {
      // Only while the squeeze lasts: nothing is stored unless a stored fold is undone.
      setOpenedAnyway(collapsed);
      if (!storedCollapsed) return;
    }
    const next = !storedCollapsed;
    setStoredCollapsed(next);
    try {
      window.localStorage.setItem(storageKeys.sidebarCollapsed, String(next));
    } catch (error) {
      console.warn("保存侧边栏状态失败:", error);
    }
  };

  // Attached for the sidebar's life; they only act while a resize runs.
  useEffect(() => {
    const onMove = (event: PointerEvent) => {
      const start = drag.current;
      if (!start) return;
      setWidth(widthAfterDrag(start.width, start.x, event.clientX, scaleRef.current));
    };
    const onEnd = () => {
      if (!drag.current) return;
      drag.current = null;
      setResizing(false);
      storeWidth(widthRef.current);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onEnd);
    window.addEventListener("pointercancel", onEnd);
    window.addEventListener("blur", onEnd);
    return () => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onEnd);
      window.removeEventListener("pointercancel", onEnd);
      window.removeEventListener("blur", onEnd);
    };
  }, []);

  const startResize = (event: ReactPointerEvent) => {
    event.preventDefault();
    drag.current = { x: event.clientX, width: widthRef.current };
    setResizing(true);
  };

  const onHandleKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowRight" && event.key !== "ArrowLeft") return;
    event.preventDefault();
    const step = keyboardStep(scale) * (event.key === "ArrowRight" ? 1 : -1);
    const next = clampSidebarWidth(widthRef.current + step);
    setWidth(next);
    storeWidth(next);
  };

  const showTooltip = useCallback(
    (label: string, element: HTMLElement) => {
      if (!collapsed) return;
      const box = element.getBoundingClientRect();
      setTooltip({ label, top: box.top + box.height / 2, left: box.right + 10 });
    },
    [collapsed],
  );

  const classes = ["sidebar-nav", "workspace-sidebar", "glass-nav-pane"];
  if (collapsed) classes.push("sidebar-nav--collapsed");
  if (resizing) classes.push("sidebar-nav--resizing");
  const drawn = drawnWidth(width, scale);

  return (
    <aside
      className={classes.join(" ")}
      aria-label={t("sidebarLabel")}
      style={{ "--sidebar-nav-width": `${drawn}px` } as CSSProperties}
    >
      <div className="sidebar-nav__header">
        <img className="sidebar-nav__logo" src="/logo.svg" alt="" aria-hidden />
        {!collapsed && (
          <div className="sidebar-nav__brand">
            <span className="sidebar-nav__name">柯岚舟</span>
            <span className="sidebar-nav__workspace">{t("workspaceLabel")}</span>
          </div>
        )}
        <button
          type="button"
          className="sidebar-nav__toggle"
          aria-label={collapsed ? t("sidebarExpand") : t("sidebarCollapse")}
          title={collapsed ? t("sidebarExpand") : t("sidebarCollapse")}
          aria-expanded={!collapsed}
          onClick={toggle}
        >
          <PanelIcon collapsed={collapsed} />
        </button>
      </div>
      <nav ref={navRef} className="sidebar-nav__list" {...modulesProps}>
        {sidebarGroups.map((group) => (
          <div className="sidebar-nav__group" key={group.id}>
            <div className="sidebar-nav__group-label">{collapsed ? null : t(group.labelKey)}</div>
            {group.modules.map((id) => {
              const entry = moduleById(id);
              const Icon = entry.icon;
              const name = t(entry.labelKey);
              const active = settings.activeModuleId === id;
              return (
                <button
                  type="button"
                  key={id}
                  className={`sidebar-nav__item${active ? " sidebar-nav__item--active" : ""}`}
                  aria-label={name}
                  aria-current={active ? "page" : undefined}
                  title={collapsed ? name : undefined}
                  data-module-id={id}
                  {...modules.rowProps(sidebarOrder.indexOf(id))}
                  onClick={() => {
                    if (!active) updateSettings({ activeModuleId: id });
                    focusPageHeading(id);
                  }}
                  onMouseEnter={(event) => showTooltip(name, event.currentTarget)}
                  onFocus={(event) => showTooltip(name, event.currentTarget)}
                  onMouseLeave={() => setTooltip(null)}
                  onBlur={() => setTooltip(null)}
                >
                  <Icon className="sidebar-nav__icon" size={16} aria-hidden />
                  {!collapsed && <span className="sidebar-nav__label">{name}</span>}
                </button>
              );
            })}
          </div>
        ))}
      </nav>
      <div className="sidebar-nav__footer" aria-hidden>
        <span>柯岚</span>
        <span>舟</span>
      </div>
      {!collapsed && (
        <div
          className="sidebar-nav__resize"
          role="separator"
          tabIndex={0}
          aria-label={t("sidebarResize")}
          aria-orientation="vertical"
          aria-valuemin={drawnWidth(SIDEBAR_MIN_WIDTH, scale)}
          aria-valuemax={drawnWidth(SIDEBAR_MAX_WIDTH, scale)}
          aria-valuenow={drawn}
          onPointerDown={startResize}
          onKeyDown={onHandleKey}
        />
      )}
      {tooltip &&
        createPortal(
          <div className="sidebar-nav__tooltip" role="tooltip" style={{ top: tooltip.top, left: tooltip.left }}>
            {tooltip.label}
          </div>,
          document.body,
        )}
    </aside>
  );
}
