import { memo } from "react";
import { useTranslation } from "react-i18next";
import { ModuleCard } from "../components/ModuleCard";
import { PageActiveContext } from "../components/PageActiveContext";
import type { ModuleId } from "./moduleIds";
import { moduleList, type ModuleEntry } from "./moduleList";
import { moduleViews } from "./moduleViews";
import "./ModuleStage.css";

export interface ModuleStageProps {
  shownId: ModuleId;
  enteringId: ModuleId | null;
  switchCount: number;
}

/** A module whose view has not landed yet: its name and description, nothing more. */
function PlaceholderView({ entry }: { entry: ModuleEntry }) {
  const { t } = useTranslation("nav");
  const Icon = entry.icon;
  return (
    <ModuleCard
      title={t(entry.labelKey)}
      description={t(`${entry.labelKey}Desc`)}
      icon={<Icon size={22} aria-hidden />}
      status="idle"
    />
  );
}

const ModulePageContent = memo(function ModulePageContent({ entry, active }: { entry: ModuleEntry; active: boolean }) {
  const View = moduleViews[entry.id];
  return (
    <PageActiveContext.Provider value={active}>
      {View ? <View isPageActive={active} /> : <PlaceholderView entry={entry} />}
    </PageActiveContext.Provider>
  );
});

/**
 * Every page stays mounted so a view keeps its results and running scans;
 * hidden pages are simply not displayed.
 */
export function ModuleStage({ shownId, enteringId, switchCount }: ModuleStageProps) {
  return (
    <div className="dashboard-container module-stage">
      {moduleList.map((entry) => {
        const shown = entry.id === shownId;
        const classes = ["module-page"];
        if (shown) classes.push("module-page--active");
        if (shown && enteringId === entry.id) {
          classes.push(switchCount % 2 === 0 ? "page-content-enter-even" : "page-content-enter-odd");
        }
        return (
          <div key={entry.id} className={classes.join(" ")} data-module-id={entry.id}>
            {shown && enteringId === entry.id && <ModuleSwitchSweep key={switchCount} />}
            <ModulePageContent entry={entry} active={shown} />
          </div>
        );
      })}
    </div>
  );
}

/** The brand-coloured sweep across the top of the page being entered. */
function ModuleSwitchSweep() {
  return (
    <div className="module-switch-sweep" aria-hidden>
      <span className="module-switch-sweep__bar" />
    </div>
  );
}
