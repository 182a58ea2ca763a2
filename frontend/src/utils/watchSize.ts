/**
 * Calls measure now and whenever the element or the window is resized; answers the function that
 * stops watching.
 */
export function watchSize(element: Element, measure: () => void): () => void {
  measure();
  const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
  observer?.observe(element);
  window.addEventListener("resize", measure);
  return () => {
    observer?.disconnect();
    window.removeEventListener("resize", measure);
  };
}
