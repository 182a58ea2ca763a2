// The two SVG size charts of the AI model page: a donut of shares and a bar chart,
// with one hover behaviour (active item, tooltip kept inside the chart).
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";

export interface ChartItem {
  id: string;
  label: string;
  value: number;
  valueLabel: string;
  percentLabel?: string;
  secondaryLabel?: string;
  color?: string;
}

export const chartPalette = ["var(--brand-primary)", "#3b82f6", "#f59e0b", "#ef4444", "#8b5cf6", "#14b8a6"];
const colorOf = (item: ChartItem, index: number) => item.color ?? chartPalette[index % chartPalette.length];

const TOOLTIP_WIDTH = 192;
const TOOLTIP_HEIGHT = 82;

/** Tooltip position: 12 px right of and below the pointer, flipped and kept 8 px inside the box. */
export function placeTooltip(x: number, y: number, width: number, height: number): { left: number; top: number } {
  let left = x + 12;
  let top = y + 12;
  if (left + TOOLTIP_WIDTH > width - 8) left = x - 12 - TOOLTIP_WIDTH;
  if (top + TOOLTIP_HEIGHT > height - 8) top = y - 12 - TOOLTIP_HEIGHT;
  left = Math.max(8, Math.min(left, width - 8 - TOOLTIP_WIDTH));
  top = Math.max(8, Math.min(top, height - 8 - TOOLTIP_HEIGHT));
  return { left, top };
}

function useChartHover() {
  const box = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const [active, setActive] = useState<string | null>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);

  // A pending frame must not fire after unmount.
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const hover = useCallback((id: string, event: ReactMouseEvent) => {
    setActive(id);
    const { clientX, clientY } = event;
    cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      const rect = box.current?.getBoundingClientRect();
      if (!rect) return;
      setPosition(placeTooltip(clientX - rect.left, clientY - rect.top, rect.width, rect.height));
    });
  }, []);
  const leave = useCallback(() => {
    cancelAnimationFrame(frame.current);
    setActive(null);
    setPosition(null);
  }, []);
  return { box, active, position, hover, leave };
}

function Tooltip({ item, position }: { item: ChartItem | undefined; position: { left: number; top: number } | null }) {
  if (!item || !position) return null;
  const extra = [item.percentLabel, item.secondaryLabel].filter(Boolean).join(" · ");
  return (
    <div className="size-chart__tooltip" style={{ left: position.left, top: position.top }} role="tooltip">
      <strong>{item.label}</strong>
      <span>{item.valueLabel}</span>
      {extra && <span>{extra}</span>}
    </div>
  );
}

/** The chart in words for screen readers: each part with its size and share. */
function chartText(items: ChartItem[], emptyText: string): string {
  if (items.length === 0) return emptyText;
  return items
    .map((item) => [item.label, item.valueLabel, item.percentLabel].filter(Boolean).join(" "))
    .join(", ");
}

interface ChartProps {
  items: ChartItem[];
  emptyText: string;
}

export function SizeDonutChart({ items, emptyText, centerLabel, centerValue }: ChartProps & { centerLabel: ReactNode; centerValue: ReactNode }) {
  const { box, active, position, hover, leave } = useChartHover();
  const radius = 46;
  const circumference = 2 * Math.PI * radius;
  const total = items.reduce((sum, item) => sum + item.value, 0);
  let offset = 0;
  return (
    <div className="size-chart size-chart--donut" ref={box} onMouseLeave={leave}>
      <svg viewBox="0 0 120 120" className="size-chart__donut" role="img" aria-label={chartText(items, emptyText)}>
        <circle cx="60" cy="60" r={radius} fill="none" stroke="var(--bg-hover)" strokeWidth="16" />
        {items.map((item, index) => {
          const share = total > 0 ? item.value / total : 0;
          const length = share * circumference;
          const arc = (
            <circle
              key={item.id}
              data-testid="donut-arc"
              cx="60"
              cy="60"
              r={radius}
              fill="none"
              stroke={colorOf(item, index)}
              strokeWidth={active === item.id ? 19 : 16}
              strokeLinecap={share > 0.03 ? "round" : "butt"}
              strokeDasharray={`${length} ${circumference - length}`}
              strokeDashoffset={-offset}
              transform="rotate(-90 60 60)"
              opacity={active && active !== item.id ? 0.35 : 1}
              onMouseMove={(event) => hover(item.id, event)}
            />
          );
          offset += length;
          return arc;
        })}
        <text x="60" y="56" textAnchor="middle" className="size-chart__center-label">
          {centerLabel}
        </text>
        <text x="60" y="72" textAnchor="middle" className="size-chart__center-value">
          {centerValue}
        </text>
      </svg>
      <ul className="size-chart__legend">
        {items.length === 0 && <li className="size-chart__empty">{emptyText}</li>}
        {items.map((item, index) => (
          <li
            key={item.id}
            className="size-chart__legend-item"
            style={{ opacity: active && active !== item.id ? 0.35 : 1 }}
            onMouseMove={(event) => hover(item.id, event)}
          >
            <span className="size-chart__dot" style={{ background: colorOf(item, index) }} />
            <span className="size-chart__label">{item.label}</span>
            {item.percentLabel && <span className="size-chart__percent">{item.percentLabel}</span>}
            <span className="size-chart__value">{item.valueLabel}</span>
          </li>
        ))}
      </ul>
      <Tooltip item={items.find((item) => item.id === active)} position={position} />
    </div>
  );
}

export function SizeBarChart({ items, emptyText }: ChartProps) {
  const { box, active, position, hover, leave } = useChartHover();
  const largest = Math.max(1, ...items.map((item) => item.value));
  return (
    <div className="size-chart size-chart--bars" ref={box} onMouseLeave={leave}>
      <div className="size-chart__plot">
        {items.length === 0 && <span className="size-chart__empty">{emptyText}</span>}
        {items.map((item, index) => (
          <div key={item.id} className="size-chart__bar-column" onMouseMove={(event) => hover(item.id, event)}>
            <div className="size-chart__bar-track">
              <div
                data-testid="type-bar"
                className="size-chart__bar"
                style={{
                  height: `${Math.max(6, (item.value / largest) * 100)}%`,
                  background: colorOf(item, index),
                  opacity: active && active !== item.id ? 0.35 : 1,
                  transform: active === item.id ? "translateY(-3px)" : undefined,
                }}
              />
            </div>
            <span className="size-chart__bar-label" title={item.label}>
              {item.label}
            </span>
          </div>
        ))}
      </div>
      {items.length > 0 && (
        <ul className="size-chart__legend size-chart__legend--columns">
          {items.map((item, index) => (
            <li
              key={item.id}
              className="size-chart__legend-item"
              style={{ opacity: active && active !== item.id ? 0.35 : 1 }}
              onMouseMove={(event) => hover(item.id, event)}
            >
              <span className="size-chart__swatch" style={{ background: colorOf(item, index) }} />
              <span className="size-chart__label">{item.label}</span>
              <span className="size-chart__value">{item.valueLabel}</span>
            </li>
          ))}
        </ul>
      )}
      <Tooltip item={items.find((item) => item.id === active)} position={position} />
    </div>
  );
}
