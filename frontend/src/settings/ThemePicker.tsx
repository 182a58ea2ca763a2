import { Monitor, Moon, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useTheme, type ThemeMode } from "./ThemeProvider";
import "./ThemePicker.css";

const choices: { mode: ThemeMode; icon: typeof Sun }[] = [
  { mode: "light", icon: Sun },
  { mode: "dark", icon: Moon },
  { mode: "system", icon: Monitor },
];

export interface ThemePickerProps {
  className?: string;
  /** Accessible name of the group, when it stands alone. */
  label?: string;
}

export function ThemePicker({ className, label }: ThemePickerProps) {
  const { t } = useTranslation("common");
  const { mode, setMode } = useTheme();
  return (
    <div className={`theme-picker ${className ?? ""}`} role="group" aria-label={label}>
      {choices.map(({ mode: choice, icon: Icon }) => {
        const name = t(`theme.${choice}`);
        return (
          <button
            key={choice}
            type="button"
            className={`theme-picker__button${mode === choice ? " theme-picker__button--active" : ""}`}
            title={name}
            aria-label={name}
            aria-pressed={mode === choice}
            onClick={() => setMode(choice)}
          >
            <Icon size={14} aria-hidden />
          </button>
        );
      })}
    </div>
  );
}
