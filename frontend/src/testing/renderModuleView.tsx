import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { ToastProvider } from "../components/ToastProvider";
import { DashboardProvider } from "../dashboard/DashboardProvider";
import { SettingsProvider } from "../settings/SettingsProvider";

/** Renders a module view inside the providers the app wraps every view in. */
export function renderModuleView(view: ReactElement) {
  return render(
    <SettingsProvider>
      <ToastProvider>
        <DashboardProvider>{view}</DashboardProvider>
      </ToastProvider>
    </SettingsProvider>,
  );
}
