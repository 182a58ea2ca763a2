import { Timer } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import "./TimingDetailsPopover.css";

export interface TimingGroup {
  title?: string;
  rows: { label: string; value: string }[];
  note?: string;
}

export interface TimingDetailsPopoverProps {
  groups: TimingGroup[];
  align?: "right" | "left";
}

export function TimingDetailsPopover({ groups, align = "right" }: TimingDetailsPopoverProps) {
  const { t } = useTranslation("common");
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLSpanElement>(null);
  const titleId = useId();

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onMouseDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [open]);

  if (!groups.some((group) => group.rows.length > 0 || group.note)) return null;
  return (
    <span ref={rootRef} className="timing-details">
      <button
        type="button"
        className="timing-details__button"
        aria-label={t("timingDetails")}
        title={t("timingDetails")}
        aria-expanded={open}
        onClick={() => setOpen((current) => !current)}
      >
        <Timer size={13} aria-hidden />
      </button>
      {open && (
        <div
          className={`timing-details__popover timing-details__popover--${align} glass-overlay`}
          role="dialog"
          aria-labelledby={titleId}
        >
          <div className="timing-details__header">
            <strong id={titleId}>{t("timingDetails")}</strong>
            <span>{t("timingDetailsHint")}</span>
          </div>
          <div className="timing-details__body">
            {groups.map((group, index) => (
              <div className="timing-details__group" key={index}>
                {group.title && <p className="timing-details__group-title">{group.title}</p>}
                {group.rows.map((row, rowIndex) => (
                  <div className="timing-details__row" key={rowIndex}>
                    <span className="timing-details__label" title={row.label}>
                      {row.label}
                    </span>
                    <span className="timing-details__value">{row.value}</span>
                  </div>
                ))}
                {group.note && <p className="timing-details__note">{group.note}</p>}
              </div>
            ))}
          </div>
        </div>
      )}
    </span>
  );
}
