import { Monitor, Moon, Sun } from "lucide-react";
import { useTranslation } from "react-i18next";
import { useRovingList } from "../components/useRovingList";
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
  /** Button names, when the host shows its own wording (the settings row). */
  labels?: Record<ThemeMode, string>;
  /** "segmented" draws the settings row's brand-filled group. */
  variant?: "titlebar" | "segmented";
}

export function ThemePicker({ className, label, labels, variant = "titlebar" }: ThemePickerProps) {
  const { t } = useTranslation("common");
  const { mode, setMode } = useTheme();
  // One stop in the tab order, the arrow keys between the three.
  const group = useRovingList({
    kind: "group",
    count: choices.length,
    label: label ?? "",
    chosen: Math.max(0, choices.findIndex((choice) => choice.mode === mode)),
  });
  return (
    <div
      className={`theme-picker theme-picker--${variant} ${className ?? ""}`}
      role="group"
      {...group.listProps}
      aria-label={label}
    >
      {choices.map(({ mode: choice, icon: Icon }, index) => {
        const name = labels?.[choice] ?? t(`theme.${choice}`);
        return (
          <button
            key={choice}
            type="button"
            className={`theme-picker__button${mode === choice ? " theme-picker__button--active" : ""}`}
            title={name}
            aria-label={name}
            aria-pressed={mode === choice}
            {...group.rowProps(index)}
            onClick={() => setMode(choice)}
          >
            <Icon size={14} aria-hidden />
          </button>
        );
      })}
    </div>
  );
}
