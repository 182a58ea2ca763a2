import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface AnimatedCollapseProps {
  expanded: boolean;
  children: ReactNode;
  animated?: boolean;
  className?: string;
}

const DURATION_MS = 300;
const transition = "height 300ms cubic-bezier(0.4, 0, 0.2, 1)";

/** Height animation between 0 and the content's height; closed content is unmounted. */
export function AnimatedCollapse({ expanded, children, animated = true, className }: AnimatedCollapseProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [rendered, setRendered] = useState(expanded);
  const [height, setHeight] = useState<string>(expanded ? "auto" : "0px");

  useLayoutEffect(() => {
    if (expanded) setRendered(true);
  }, [expanded]);

  useEffect(() => {
    if (!animated) return;
    const element = ref.current;
    const timers: number[] = [];
    const frames: number[] = [];
    if (expanded) {
      setHeight(`${element?.scrollHeight ?? 0}px`);
      timers.push(window.setTimeout(() => setHeight("auto"), DURATION_MS));
    } else {
      setHeight(`${element?.scrollHeight ?? 0}px`);
      // Two frames, so the fixed height is laid out before it goes to 0.
      frames.push(
        requestAnimationFrame(() => {
          frames.push(requestAnimationFrame(() => setHeight("0px")));
        }),
      );
      timers.push(window.setTimeout(() => setRendered(false), DURATION_MS + 50));
    }
    return () => {
      timers.forEach((timer) => window.clearTimeout(timer));
      frames.forEach((frame) => cancelAnimationFrame(frame));
    };
  }, [expanded, animated]);

  if (!animated) return expanded ? <div className={className}>{children}</div> : null;
  if (!rendered && !expanded) return null;
  return (
    <div ref={ref} className={className} style={{ height, overflow: "hidden", transition }}>
      {children}
    </div>
  );
}
