import { Square } from "lucide-react";
import { useLayoutEffect, useRef, type ChangeEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import "./inputs.css";

interface ToggleProps {
  checked: boolean;
  onChange: (checked: boolean, event: ChangeEvent<HTMLInputElement>) => void;
  disabled?: boolean;
  className?: string;
  "aria-label"?: string;
  id?: string;
}

export interface CheckboxInputProps extends ToggleProps {
  /** Some but not all of what the box stands for is ticked. */
  mixed?: boolean;
  /** Never selectable: drawn as a red cross and left out of the tab order. */
  locked?: boolean;
  title?: string;
}

/**
 * The one check box of every list: a native box, so Tab reaches it and Space toggles it.
 * Its click never reaches the row around it, which toggles on its own click.
 */
export function CheckboxInput({ checked, mixed = false, locked = false, onChange, disabled, className, id, title, ...rest }: CheckboxInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  const indeterminate = mixed && !checked && !locked;
  useLayoutEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  });
  return (
    <input
      ref={ref}
      id={id}
      type="checkbox"
      className={`checkbox-input${locked ? " checkbox-input--locked" : ""} ${className ?? ""}`}
      checked={checked && !locked}
      disabled={disabled || locked}
      title={title}
      aria-label={rest["aria-label"]}
      onClick={(event) => event.stopPropagation()}
      onChange={(event) => onChange(event.target.checked, event)}
    />
  );
}

export function SwitchInput({ checked, onChange, disabled, className, id, ...rest }: ToggleProps) {
  return (
    <input
      id={id}
      type="checkbox"
      role="switch"
      className={`switch-input ${className ?? ""}`}
      checked={checked}
      disabled={disabled}
      aria-checked={checked}
      aria-label={rest["aria-label"]}
      onChange={(event) => onChange(event.target.checked, event)}
    />
  );
}

export interface SettingRowProps {
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}

export function SettingRow({ title, description, children }: SettingRowProps) {
  return (
    <div className="setting-row">
      <div className="setting-row__text">
        <p className="setting-row__title">{title}</p>
        {description && <p className="setting-row__description">{description}</p>}
      </div>
      <div className="setting-row__control">{children}</div>
    </div>
  );
}

export interface TextInputProps {
  value: string;
  placeholder?: string;
  onChange: (text: string) => void;
  widthClass?: string;
  password?: boolean;
  "aria-label"?: string;
}

export function TextInput({ value, placeholder, onChange, widthClass = "w-64", password = false, ...rest }: TextInputProps) {
  return (
    <input
      type={password ? "password" : "text"}
      className={`text-input ${widthClass}`}
      value={value}
      placeholder={placeholder}
      spellCheck={false}
      aria-label={rest["aria-label"]}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

export function StopButton({ onClick, label }: { onClick: () => void; label?: string }) {
  const { t } = useTranslation("common");
  return (
    <button type="button" className="stop-button" onClick={onClick}>
      <Square size={12} aria-hidden />
      {label ?? t("stop")}
    </button>
  );
}
