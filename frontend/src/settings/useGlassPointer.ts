import { useEffect } from "react";

/**
 * Moves the glass highlight of the surface under the pointer. Work is done
 * at most once per animation frame from a passive listener, and only while
 * glass is on: pointer moves are far more frequent than frames.
 */
export function useGlassPointer(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) return;
    let lastEvent: PointerEvent | null = null;
    let frame = 0;

    const update = () => {
      frame = 0;
      const event = lastEvent;
      if (!event || !(event.target instanceof Element)) return;
      const surface = event.target.closest<HTMLElement>(".glass-surface");
      if (!surface) return;
      const box = surface.getBoundingClientRect();
      surface.style.setProperty("--glass-lx", `${Math.round(event.clientX - box.left)}px`);
      surface.style.setProperty("--glass-ly", `${Math.round(event.clientY - box.top)}px`);
    };

    const onMove = (event: PointerEvent) => {
      lastEvent = event;
      if (frame === 0) frame = requestAnimationFrame(update);
    };

    document.addEventListener("pointermove", onMove, { passive: true });
    return () => {
      document.removeEventListener("pointermove", onMove);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [enabled]);
}
