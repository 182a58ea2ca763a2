import {
  BookOpen, Bot, Brain, Cpu, FileBox, FolderTree, HardDrive, Layers, Menu, MessageCircle, MonitorCog,
  PackageX, ScanSearch, Sparkles, TrendingUp,
} from "lucide-react";
import { useTranslation } from "react-i18next";

// Each entry of a module is titled with the sidebar's name of it (namespace nav), so the two
// never drift apart; the others have a title of their own. The junk scan's entry keeps its own,
// which the Chinese guide words its own way and the other languages give as the sidebar does.
const items: [string, typeof BookOpen, string?][] = [
  ["scan", ScanSearch],
  ["bigFiles", FileBox, "bigFiles"],
  ["diskInfo", HardDrive],
  ["social", MessageCircle, "socialClean"],
  ["aiTools", Bot, "aiToolCleanup"],
  ["systemSlim", MonitorCog, "systemSlim"],
  ["drivers", Cpu, "driverCleanup"],
  ["leftovers", PackageX, "leftovers"],
  ["registry", Layers, "registry"],
  ["contextMenu", Menu, "contextMenu"],
  ["hotspot", FolderTree, "hotspot"],
  ["diskGrowth", TrendingUp, "diskGrowth"],
  ["shellIcons", HardDrive, "shellIcons"],
  ["aiModels", Brain, "aiModels"],
  ["aiAssistant", Sparkles],
];

const risks: [string, string][] = [
  ["safe", "brand"],
  ["low", "brand"],
  ["medium", "warning"],
  ["high", "warning"],
  ["critical", "danger"],
];

export function GuidePanel() {
  const { t } = useTranslation("settings");
  const notes = t("guide.notes", { returnObjects: true }) as unknown;
  return (
    <div className="settings-panel guide">
      <section className="settings-section">
        <h4 className="settings-section__title">
          <BookOpen className="settings-section__icon" aria-hidden />
          {t("guide.title")}
        </h4>
        <div className="settings-block guide__items">
          {items.map(([key, Icon, navKey]) => (
            <div key={key} className="guide__item">
              <p className="guide__item-title">
                <Icon className="settings-row__icon" aria-hidden />
                {navKey ? t(`nav:${navKey}`) : t(`guide.items.${key}.title`)}
              </p>
              <p className="guide__item-desc">{t(`guide.items.${key}.desc`)}</p>
            </div>
          ))}
        </div>
      </section>
      <section className="settings-section">
        <h4 className="settings-section__title">{t("guide.permissionsTitle")}</h4>
        <div className="settings-block guide__text">
          <div>
            <p className="guide__item-title">{t("guide.permissionsHeading")}</p>
            <p className="guide__item-desc">{t("guide.permissionsDesc")}</p>
          </div>
          <div>
            <p className="guide__item-title">{t("guide.securityTitle")}</p>
            <p className="guide__item-desc">{t("guide.securityDesc")}</p>
          </div>
        </div>
      </section>
      <section className="settings-section">
        <h4 className="settings-section__title">{t("guide.riskTitle")}</h4>
        <div className="settings-block guide__text">
          {risks.map(([key, tone]) => (
            <div key={key} className="guide__risk">
              <span className={`guide__badge guide__badge--${tone}`}>{t(`guide.risk.${key}`)}</span>
              <span className="guide__item-desc">{t(`guide.risk.${key}Desc`)}</span>
            </div>
          ))}
        </div>
      </section>
      <section className="settings-section">
        <h4 className="settings-section__title">{t("guide.notesTitle")}</h4>
        <ul className="settings-block guide__text guide__notes">
          {(Array.isArray(notes) ? (notes as string[]) : []).map((note) => (
            <li key={note}>• {note}</li>
          ))}
        </ul>
      </section>
      <section className="settings-section">
        <h4 className="settings-section__title">{t("guide.disclaimerTitle")}</h4>
        <p className="settings-block guide__text guide__item-desc">{t("guide.disclaimer")}</p>
      </section>
    </div>
  );
}
