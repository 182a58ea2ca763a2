import { ChevronRight, ClipboardList, HardDrive, Image, Monitor, Rocket, Search, Type } from "lucide-react";
import { AnimatePresence, motion } from "motion/react";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { openStartupManager, openStorageSettings } from "../../commands";
import { SwitchInput } from "../../components/inputs";
import { SelectMenu } from "../../components/SelectMenu";
import { useToast } from "../../components/ToastProvider";
import { useRovingList } from "../../components/useRovingList";
import { searchEngineLabels } from "../../utils/searchEngine";
import { fontSizePresets, type FontSizeLevel } from "../fontSize";
import { useFontSize } from "../FontSizeProvider";
import { getSearchEngine, searchEngineChangedEvent, setSearchEngine, type SearchEngine } from "../searchEngine";
import type { InterfaceLanguage } from "../settingsObject";
import { useSettings } from "../SettingsProvider";
import { useTheme } from "../ThemeProvider";
import { ThemePicker } from "../ThemePicker";
import { useWallpaper } from "../WallpaperProvider";
import type { WallpaperFit } from "../wallpaper";
import { DataManagementSection } from "./DataManagementSection";
import { commitCustomFontSize, commitLogRetention } from "./settingsModel";
import { errorText } from "../../utils/errorText";

export function SettingsSection({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <section className="settings-section">
      <h4 className="settings-section__title">
        {icon}
        {title}
      </h4>
      <div className="settings-block">{children}</div>
    </section>
  );
}

export function Row({ title, desc, icon, children }: { title: ReactNode; desc?: ReactNode; icon?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row__text">
        <p className="settings-row__title">
          {icon}
          {title}
        </p>
        {desc && <div className="settings-row__desc">{desc}</div>}
      </div>
      {children !== undefined && <div className="settings-row__control">{children}</div>}
    </div>
  );
}

function WallpaperRow() {
  const { t } = useTranslation("settings");
  const { showToast } = useToast();
  const { theme } = useTheme();
  const wallpaper = useWallpaper();
  const dim = theme === "dark" ? wallpaper.dimDark : wallpaper.dimLight;

  const choose = () =>
    wallpaper.choose().catch((error: unknown) =>
      showToast({ type: "error", title: t("wallpaper.pickFailed"), description: errorText(error) }),
    );
  const remove = () =>
    wallpaper.remove().catch((error: unknown) =>
      showToast({ type: "error", title: t("wallpaper.removeFailed"), description: errorText(error) }),
    );
  const setOpacity = (value: number) => {
    if (theme === "dark") wallpaper.setDimDark(100 - value);
    else wallpaper.setDimLight(100 - value);
  };

  return (
    <div className="settings-row settings-row--stack">
      <Row title={t("wallpaper.label")} desc={t("wallpaper.desc")} icon={<Image className="settings-row__icon" aria-hidden />}>
        <div className="settings-buttons">
          <button type="button" className="settings-button settings-button--brand" onClick={choose}>
            {wallpaper.active ? t("wallpaper.replace") : t("wallpaper.choose")}
          </button>
          {wallpaper.active && (
            <button type="button" className="settings-button" onClick={remove}>
              {t("wallpaper.remove")}
            </button>
          )}
        </div>
      </Row>
      {wallpaper.active && (
        <div className="settings-indent">
          <Row title={t("wallpaper.fitLabel")}>
            <SelectMenu
              value={wallpaper.fit}
              widthClass="settings-select--8"
              aria-label={t("wallpaper.fitLabel")}
              options={[
                { value: "cover", label: t("wallpaper.fitCover") },
                { value: "contain", label: t("wallpaper.fitContain") },
                { value: "center", label: t("wallpaper.fitCenter") },
              ]}
              onChange={(value) => wallpaper.setFit(value as WallpaperFit)}
            />
          </Row>
          <Row title={t("wallpaper.opacityLabel")}>
            <input
              type="range"
              className="settings-range"
              min={0}
              max={100}
              step={5}
              value={100 - dim}
              aria-label={t("wallpaper.opacityLabel")}
              onChange={(event) => setOpacity(Number(event.target.value))}
            />
            <span className="settings-range__value">{100 - dim}</span>
          </Row>
        </div>
      )}
    </div>
  );
}

const fontLevels: FontSizeLevel[] = ["standard", "medium", "large", "custom"];

function FontSizeRow() {
  const { t } = useTranslation("settings");
  const { level, setLevel, customFontSize, setCustomFontSize } = useFontSize();
  const [text, setText] = useState(String(customFontSize));
  useEffect(() => setText(String(customFontSize)), [customFontSize]);
  // One stop in the tab order, the arrow keys between the sizes, as the theme picker.
  const group = useRovingList({
    kind: "group",
    count: fontLevels.length,
    label: t("fontSize.label"),
    chosen: Math.max(0, fontLevels.indexOf(level)),
  });

  const commit = () => {
    const size = commitCustomFontSize(text, customFontSize);
    setCustomFontSize(size);
    setText(String(size));
  };

  return (
    <div className="settings-row settings-row--stack">
      <Row title={t("fontSize.label")} desc={t("fontSize.desc")} icon={<Type className="settings-row__icon" aria-hidden />}>
        <div className="settings-segmented settings-segmented--wrap" role="group" {...group.listProps} aria-label={t("fontSize.label")}>
          {fontLevels.map((choice, index) => {
            const label = t(`fontSize.${choice}`);
            const tip =
              choice === "custom" ? `${label} (${customFontSize}px)` : `${label} (+${fontSizePresets[choice].offset}px)`;
            return (
              <button
                key={choice}
                type="button"
                title={tip}
                aria-pressed={level === choice}
                className={`settings-segmented__item${level === choice ? " settings-segmented__item--active" : ""}`}
                {...group.rowProps(index)}
                onClick={() => setLevel(choice)}
              >
                {label}
              </button>
            );
          })}
        </div>
      </Row>
      <AnimatePresence initial={false}>
        {level === "custom" && (
          <motion.div
            className="settings-fold"
            initial={{ height: 0, opacity: 0, y: -6 }}
            animate={{ height: "auto", opacity: 1, y: 0 }}
            exit={{ height: 0, opacity: 0, y: -6 }}
            transition={{ duration: 0.2, ease: "easeOut" }}
          >
            <Row title={t("fontSize.customLabel")} desc={t("fontSize.customRange", { min: 10, max: 36 })}>
              <input
                type="number"
                className="settings-number"
                min={10}
                max={36}
                step={1}
                value={text}
                title={t("fontSize.customTitle", { min: 10, max: 36 })}
                aria-label={t("fontSize.customLabel")}
                onChange={(event) => setText(event.target.value)}
                onBlur={commit}
              />
              <span className="settings-unit">px</span>
            </Row>
          </motion.div>
        )}
      </AnimatePresence>
    </div>
  );
}

function SearchEngineRow() {
  const { t } = useTranslation("settings");
  const [engine, setEngine] = useState<SearchEngine>(getSearchEngine);
  useEffect(() => {
    const follow = (event: Event) => setEngine((event as CustomEvent<SearchEngine>).detail);
    window.addEventListener(searchEngineChangedEvent, follow);
    return () => window.removeEventListener(searchEngineChangedEvent, follow);
  }, []);
  return (
    <Row title={t("searchEngine.label")} desc={t("searchEngine.desc")} icon={<Search className="settings-row__icon" aria-hidden />}>
      <SelectMenu
        value={engine}
        widthClass="settings-select--8"
        aria-label={t("searchEngine.label")}
        options={(Object.keys(searchEngineLabels) as SearchEngine[]).map((id) => ({ value: id, label: searchEngineLabels[id] }))}
        onChange={(value) => {
          setEngine(value as SearchEngine);
          setSearchEngine(value as SearchEngine);
        }}
      />
    </Row>
  );
}

function SystemToolRow({ title, desc, icon, onClick }: { title: string; desc: string; icon: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className="settings-action" onClick={onClick}>
      <span className="settings-action__tile">{icon}</span>
      <span className="settings-action__text">
        <span className="settings-action__title">{title}</span>
        <span className="settings-action__desc">{desc}</span>
      </span>
      <ChevronRight className="settings-action__chevron" aria-hidden />
    </button>
  );
}

export function GeneralSettingsPanel() {
  const { t } = useTranslation("settings");
  const { settings, updateSettings } = useSettings();
  const { glass, setGlass } = useTheme();

  return (
    <div className="settings-panel">
      <SettingsSection title={t("sections.general")} icon={<Monitor className="settings-section__icon" aria-hidden />}>
        {/* First: the language is a few keys from the dialog's close button. */}
        <Row title={t("language.label")} desc={t("language.desc")}>
          <SelectMenu
            value={settings.language}
            widthClass="settings-select--8"
            aria-label={t("language.label")}
            options={[
              { value: "zh", label: t("language.zh") },
              { value: "zh-TW", label: t("language.zhTW") },
              { value: "en", label: t("language.en") },
              { value: "ja", label: t("language.ja") },
            ]}
            onChange={(value) => updateSettings({ language: value as InterfaceLanguage })}
          />
        </Row>
        <Row title={t("theme.label")} desc={t("theme.desc")}>
          <ThemePicker
            variant="segmented"
            label={t("theme.label")}
            labels={{ light: t("theme.light"), dark: t("theme.dark"), system: t("theme.system") }}
          />
        </Row>
        <Row
          title={t("theme.glassLabel")}
          desc={
            <>
              <p>{t("theme.glassDesc")}</p>
              <p className="settings-warning-text">{t("theme.glassWarning")}</p>
            </>
          }
        >
          <SwitchInput checked={glass} onChange={setGlass} aria-label={t("theme.glassLabel")} />
        </Row>
        <WallpaperRow />
        <FontSizeRow />
        <SearchEngineRow />
        <Row
          title={t("logRetention.label")}
          desc={t("logRetention.desc")}
          icon={<ClipboardList className="settings-row__icon" aria-hidden />}
        >
          <input
            type="number"
            className="settings-number"
            min={1}
            max={100}
            step={1}
            value={settings.cleanupLogRetention}
            title={t("logRetention.title")}
            aria-label={t("logRetention.title")}
            onChange={(event) => updateSettings({ cleanupLogRetention: commitLogRetention(event.target.value) })}
          />
          <span className="settings-unit">{t("logRetention.unit")}</span>
        </Row>
      </SettingsSection>

      <DataManagementSection />

      <SettingsSection title={t("sections.systemTools")} icon={<Rocket className="settings-section__icon" aria-hidden />}>
        <SystemToolRow
          title={t("systemTools.startup")}
          desc={t("systemTools.startupDesc")}
          icon={<Rocket aria-hidden />}
          onClick={() => openStartupManager().catch((error: unknown) => console.error("打开开机启动管理失败:", error))}
        />
        <SystemToolRow
          title={t("systemTools.storage")}
          desc={t("systemTools.storageDesc")}
          icon={<HardDrive aria-hidden />}
          onClick={() => openStorageSettings().catch((error: unknown) => console.error("打开存储感知失败:", error))}
        />
      </SettingsSection>
    </div>
  );
}
