/**
 * Records where the focus is after each change of the page, in the microtask that follows it:
 * before a timer or a painted frame, so a focus that rests on the page for a moment is seen.
 */
export function sampleFocus(): { samples: (Element | null)[]; onPage: () => Element[]; stop: () => void } {
  const samples: (Element | null)[] = [];
  const watch = new MutationObserver(() => samples.push(document.activeElement));
  watch.observe(document.body, { subtree: true, childList: true, attributes: true });
  return {
    samples,
    /** The samples with nothing but the page focused. */
    onPage: () => samples.filter((element): element is Element => element === null || element === document.body),
    stop: () => watch.disconnect(),
  };
}
