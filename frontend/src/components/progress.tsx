import { LoaderCircle } from "lucide-react";
import type { ReactNode } from "react";
import "./progress.css";

export function ProgressArea({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={`module-scan-progress-area ${className ?? ""}`}>
      <div className="module-scan-progress-area__content">{children}</div>
    </div>
  );
}

export interface ProgressRingProps {
  /** 0..100; absent shows a spinner for an indeterminate state. */
  percent?: number;
}

const RADIUS = 26;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

export function clampPercent(percent: number | undefined): number {
  if (percent === undefined || !Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

export function ProgressRing({ percent }: ProgressRingProps) {
  const value = clampPercent(percent);
  return (
    <div className="progress-ring">
      <svg width="56" height="56" viewBox="0 0 56 56" aria-hidden>
        <circle cx="28" cy="28" r={RADIUS} className="progress-ring__track" />
        <circle
          cx="28"
          cy="28"
          r={RADIUS}
          className="progress-ring__arc"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={CIRCUMFERENCE * (1 - value / 100)}
        />
      </svg>
      <span className="progress-ring__label">
        {percent === undefined ? <LoaderCircle className="spin" size={18} /> : `${Math.round(value)}%`}
      </span>
    </div>
  );
}

export interface ScanStatePanelProps {
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  footer?: ReactNode;
  className?: string;
}

/** Widths in per cent of each skeleton row's title and meta bar. */
const skeletonRows: [number, number][] = [
  [58, 14],
  [46, 10],
  [52, 12],
  [38, 9],
  [50, 11],
  [34, 8],
];

export function ScanStatePanel({ title, description, icon, footer, className }: ScanStatePanelProps) {
  return (
    <div className={`module-scan-progress-area scan-state ${className ?? ""}`}>
      <div className="scan-state__head">
        <span className="scan-state__icon">{icon ?? <LoaderCircle className="spin" size={20} />}</span>
        <div>
          <p className="scan-state__title">{title}</p>
          {description && <p className="scan-state__description">{description}</p>}
        </div>
      </div>
      <div className="scan-state__skeleton" aria-hidden>
        {skeletonRows.map(([titleWidth, metaWidth], index) => (
          <div className="scan-state__row" key={index} style={{ animationDelay: `${index * 0.1}s` }}>
            <span className="scan-state__block shimmer" style={{ animationDelay: `${index * 0.1}s` }} />
            <span className="scan-state__bar shimmer" style={{ width: `${titleWidth}%`, animationDelay: `${index * 0.1}s` }} />
            <span
              className="scan-state__meta shimmer"
              style={{ width: `${metaWidth}%`, animationDelay: `${index * 0.1}s` }}
            />
          </div>
        ))}
      </div>
      {footer && <div className="scan-state__footer">{footer}</div>}
    </div>
  );
}

export interface ScanProgressPanelProps {
  phaseLabel: ReactNode;
  progressLabel?: ReactNode;
  percent?: number;
  details?: ReactNode[];
  hint?: ReactNode;
  variant?: "block" | "floating";
}

export function ScanProgressPanel({
  phaseLabel,
  progressLabel,
  percent,
  details = [],
  hint,
  variant = "block",
}: ScanProgressPanelProps) {
  if (variant === "floating") {
    const known = percent !== undefined;
    return (
      <div className="scan-progress--floating">
        <div className="scan-progress__line">
          <LoaderCircle className="spin scan-progress__spinner" size={16} aria-hidden />
          <span className="scan-progress__phase">{phaseLabel}</span>
          {known && <span className="scan-progress__percent">{Math.round(clampPercent(percent))}%</span>}
        </div>
        {progressLabel && <p className="scan-progress__label">{progressLabel}</p>}
        <div className={`scan-progress__bar${known ? "" : " scan-progress__bar--indeterminate"}`}>
          <span style={{ width: known ? `${clampPercent(percent)}%` : "100%" }} />
        </div>
        {hint && <p className="scan-progress__hint">{hint}</p>}
      </div>
    );
  }
  return (
    <ProgressArea>
      <div className="scan-progress">
        <div className="scan-progress__head">
          <ProgressRing percent={percent} />
          <div>
            <p className="scan-progress__phase">{phaseLabel}</p>
            {progressLabel && <p className="scan-progress__label">{progressLabel}</p>}
          </div>
        </div>
        {details.length > 0 && (
          <div className="scan-progress__details">
            {details.map((detail, index) => (
              <span key={index}>{detail}</span>
            ))}
          </div>
        )}
        {hint && <p className="scan-progress__hint">{hint}</p>}
      </div>
    </ProgressArea>
  );
}
