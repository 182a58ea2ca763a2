// The interface has no context menus of its own; the browser's menu would
// offer reload and inspect, which make no sense in a desktop window. Text
// fields and selected text keep it so copy and paste still work.

function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea")) return true;
  const editable = target.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

function hasTextSelection(): boolean {
  const selection = window.getSelection();
  return selection !== null && selection.toString().length > 0;
}

export function handleContextMenu(event: MouseEvent): void {
  if (isEditableTarget(event.target) || hasTextSelection()) return;
  event.preventDefault();
}

/** Installs the rule once; returns a function that removes it. */
export function installContextMenuRule(): () => void {
  window.addEventListener("contextmenu", handleContextMenu, true);
  return () => window.removeEventListener("contextmenu", handleContextMenu, true);
}
