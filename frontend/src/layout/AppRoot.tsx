import { useState } from "react";
import { ToastProvider } from "../components/ToastProvider";
import { FontSizeProvider } from "../settings/FontSizeProvider";
import { SettingsProvider } from "../settings/SettingsProvider";
import { useWindowStatePersistence } from "../titlebar/useWindowStatePersistence";
import { AppLayout } from "./AppLayout";
import { DashboardProvider } from "./slots";
import { SplashScreen } from "./SplashScreen";

/** The start screen until it hands over, then the providers and the layout. */
export function AppRoot() {
  const [splashDone, setSplashDone] = useState(false);
  // Runs while the start screen is still shown, so the window has its size when the layout appears.
  useWindowStatePersistence();

  if (!splashDone) return <SplashScreen onDone={() => setSplashDone(true)} />;
  return (
    <FontSizeProvider>
      <SettingsProvider>
        <ToastProvider>
          <DashboardProvider>
            <AppLayout />
          </DashboardProvider>
        </ToastProvider>
      </SettingsProvider>
    </FontSizeProvider>
  );
}
