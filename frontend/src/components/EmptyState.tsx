import { CircleCheck, Sparkles } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import "./EmptyState.css";

export interface EmptyStateProps {
  icon?: ReactNode;
  title?: ReactNode;
  description?: ReactNode;
  action?: ReactNode;
  tone?: "neutral" | "success";
  compact?: boolean;
  className?: string;
}

/** Two stacked isometric boxes, drawn in the brand colour. */
function StackedBoxes() {
  return (
    <svg className="empty-state__art" width="158" height="128" viewBox="0 0 158 128" fill="none" aria-hidden>
      <g stroke="currentColor" strokeWidth="1.6" strokeLinejoin="round">
        <path d="M79 66 L127 90 L79 114 L31 90 Z" opacity="0.35" />
        <path d="M31 90 V100 L79 124 V114" opacity="0.35" />
        <path d="M127 90 V100 L79 124" opacity="0.35" />
        <path d="M79 22 L123 44 L79 66 L35 44 Z" />
        <path d="M35 44 V72 L79 94 V66" />
        <path d="M123 44 V72 L79 94" />
        <path d="M57 33 L101 55" opacity="0.5" />
      </g>
    </svg>
  );
}

export function EmptyState({ icon, title, description, action, tone = "neutral", compact, className }: EmptyStateProps) {
  const { t } = useTranslation("common");
  const badge = icon ?? (tone === "success" ? <CircleCheck size={20} /> : <Sparkles size={20} />);
  const classes = ["empty-state", `empty-state--${tone}`, compact ? "empty-state--compact" : "", className ?? ""];
  return (
    <div className={classes.filter(Boolean).join(" ")}>
      <div className="empty-state__figure">
        <StackedBoxes />
        <span className="empty-state__badge">{badge}</span>
      </div>
      <div className="empty-state__text">
        <h2 className="empty-state__title">{title ?? t("noData")}</h2>
        <p className="empty-state__description">{description ?? t("emptyDescription")}</p>
        {action && <div className="empty-state__action">{action}</div>}
      </div>
    </div>
  );
}
