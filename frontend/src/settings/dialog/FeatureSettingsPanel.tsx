import { FileBox, HardDrive, Shield, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { SwitchInput } from "../../components/inputs";
import { SelectMenu } from "../../components/SelectMenu";
import { useRovingList } from "../../components/useRovingList";
import type { AppSettings } from "../settingsObject";
import { useSettings } from "../SettingsProvider";
import { Row, SettingsSection } from "./GeneralSettingsPanel";
import { commitFeatureNumber } from "./settingsModel";

interface NumberFieldProps {
  field: "junkDeepScanDepth" | "bigFilesScanLimit";
  fallback: number;
  min: number;
  max: number;
  step?: number;
  label: string;
}

/** Keeps its own text while typing; the setting changes on leaving the field or Enter. */
function CommittedNumberField({ field, fallback, min, max, step = 1, label }: NumberFieldProps) {
  const { settings, updateSettings } = useSettings();
  const value = settings[field];
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);

  const commit = () => {
    const next = commitFeatureNumber(text, fallback, min, max);
    updateSettings({ [field]: next } as Partial<AppSettings>);
    setText(String(next));
  };

  return (
    <input
      type="number"
      className="settings-number settings-number--brand"
      min={min}
      max={max}
      step={step}
      value={text}
      aria-label={label}
      data-field={field}
      onChange={(event) => setText(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") event.currentTarget.blur();
      }}
    />
  );
}

interface ChoiceButtonsProps {
  values: number[];
  current: number;
  suffix?: string;
  /** The group's name, as the row's title says it. */
  label: string;
  onPick: (value: number) => void;
}

function ChoiceButtons({ values, current, suffix, label, onPick }: ChoiceButtonsProps) {
  // One stop in the tab order, the arrow keys between the values, as the theme and font size.
  const group = useRovingList({ kind: "group", count: values.length, label, chosen: Math.max(0, values.indexOf(current)) });
  return (
    <div className="settings-choice-grid" style={{ ["--choices" as string]: values.length }} role="group" {...group.listProps}>
      {values.map((value, index) => (
        <button
          key={value}
          type="button"
          aria-pressed={value === current}
          className={`settings-segmented__item settings-choice${value === current ? " settings-segmented__item--active" : ""}`}
          {...group.rowProps(index)}
          onClick={() => onPick(value)}
        >
          {value}
          {suffix}
        </button>
      ))}
    </div>
  );
}

const ignoredLines: [string, string][] = [
  ["systemCore", "var(--color-danger)"],
  ["programFiles", "var(--color-danger)"],
  ["windowsComponents", "var(--color-warning)"],
  ["systemReserved", "var(--text-muted)"],
  ["appCache", "var(--text-muted)"],
];

const colorLines: [string, string][] = [
  ["newColor", "#3b82f6"],
  ["growthColor", "#ef4444"],
  ["fastColor", "#f97316"],
  ["minorColor", "#eab308"],
  ["reducedColor", "#22c55e"],
  ["stableColor", "#9ca3af"],
];

function DotLine({ color, text }: { color: string; text: string }) {
  return (
    <li className="settings-dot-line">
      <span className="settings-dot" style={{ background: color }} aria-hidden />
      {text}
    </li>
  );
}

export function FeatureSettingsPanel() {
  const { t } = useTranslation("settings");
  const { settings, updateSettings } = useSettings();
  const icon = (Icon: typeof Trash2) => <Icon className="settings-section__icon" aria-hidden />;

  return (
    <div className="settings-panel">
      <SettingsSection title={t("features.junkDeepScan.title")} icon={icon(Trash2)}>
        <div>
          <Row title={t("features.junkDeepScan.depth")} desc={t("features.junkDeepScan.depthDesc")}>
            <CommittedNumberField field="junkDeepScanDepth" fallback={16} min={4} max={24} label={t("features.junkDeepScan.depth")} />
            <span className="settings-unit">{t("features.junkDeepScan.unit", { count: settings.junkDeepScanDepth })}</span>
          </Row>
          <p className="settings-hint">{t("features.junkDeepScan.range", { min: 4, max: 24, default: 16 })}</p>
        </div>
      </SettingsSection>

      <SettingsSection title={t("features.bigFiles.title")} icon={icon(FileBox)}>
        <div>
          <Row title={t("features.bigFiles.scanLimit")} desc={t("features.bigFiles.scanLimitDesc")}>
            <CommittedNumberField field="bigFilesScanLimit" fallback={50} min={10} max={500} step={10} label={t("features.bigFiles.scanLimit")} />
            <span className="settings-unit">{t("units.items", { count: settings.bigFilesScanLimit })}</span>
          </Row>
          <p className="settings-hint">{t("features.bigFiles.range", { min: 10, max: 500 })}</p>
        </div>
      </SettingsSection>

      <SettingsSection title={t("features.hotspot.title")} icon={icon(HardDrive)}>
        <Row title={t("features.hotspot.depth")} desc={t("features.hotspot.depthDesc")}>
          <SelectMenu
            value={String(settings.hotspotDepth)}
            widthClass="settings-select--6"
            aria-label={t("features.hotspot.depth")}
            options={[2, 3, 4].map((depth) => ({ value: String(depth), label: t("units.layers", { count: depth }) }))}
            onChange={(value) => updateSettings({ hotspotDepth: Number(value) })}
          />
        </Row>
        <div>
          <Row title={t("features.hotspot.minSize")} desc={t("features.hotspot.minSizeDesc")}>
            <span className="settings-current">{settings.hotspotSizeThreshold} MB</span>
          </Row>
          <ChoiceButtons
            values={[10, 50, 100, 200, 500]}
            current={settings.hotspotSizeThreshold}
            suffix="MB"
            label={t("features.hotspot.minSize")}
            onPick={(value) => updateSettings({ hotspotSizeThreshold: value })}
          />
        </div>
        <Row title={t("features.hotspot.ignoreSystem")} desc={t("features.hotspot.ignoreSystemDesc")}>
          <SwitchInput
            checked={settings.hotspotIgnoreSystemDirs}
            aria-label={t("features.hotspot.ignoreSystem")}
            onChange={(checked) => updateSettings({ hotspotIgnoreSystemDirs: checked })}
          />
        </Row>
        <Row
          title={t("features.hotspot.autoIgnored")}
          icon={<Shield className="settings-row__icon" aria-hidden />}
          desc={
            <>
              <p>{t("features.hotspot.autoIgnoredDesc")}</p>
              <ul className="settings-dot-list">
                {ignoredLines.map(([key, color]) => (
                  <DotLine key={key} color={color} text={t(`features.hotspot.${key}`)} />
                ))}
              </ul>
            </>
          }
        />
      </SettingsSection>

      <SettingsSection title={t("features.diskGrowth.title")} icon={icon(HardDrive)}>
        <div>
          <Row title={t("features.diskGrowth.maxEntries")} desc={t("features.diskGrowth.maxEntriesDesc")}>
            <span className="settings-current">
              {settings.diskGrowthMaxEntries} {t("units.items", { count: settings.diskGrowthMaxEntries })}
            </span>
          </Row>
          <ChoiceButtons
            values={[50, 100, 200, 300, 500, 1000]}
            current={settings.diskGrowthMaxEntries}
            label={t("features.diskGrowth.maxEntries")}
            onPick={(value) => updateSettings({ diskGrowthMaxEntries: value })}
          />
          <p className="settings-hint">{t("features.diskGrowth.range")}</p>
          <div className="settings-explain">
            <p className="settings-explain__title">{t("features.diskGrowth.details")}</p>
            <p>{t("features.diskGrowth.detailDesc")}</p>
            <p>{t("features.diskGrowth.snapshotDesc")}</p>
            <p className="settings-explain__title">{t("features.diskGrowth.speed")}</p>
            <p>{t("features.diskGrowth.speedDesc")}</p>
            <p className="settings-explain__title">{t("features.diskGrowth.mftWarmup")}</p>
            <p>{t("features.diskGrowth.mftWarmupDesc")}</p>
            <p className="settings-explain__title">{t("features.diskGrowth.colors")}</p>
            <ul className="settings-dot-list">
              {colorLines.map(([key, color]) => (
                <DotLine key={key} color={color} text={t(`features.diskGrowth.${key}`)} />
              ))}
            </ul>
          </div>
        </div>
      </SettingsSection>
    </div>
  );
}
