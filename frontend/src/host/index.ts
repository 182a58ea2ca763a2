// The interface's one way to the host: commands, events, the window, local files, links and
// the version. The transport is chosen when first needed: the desktop window when the page
// runs inside it, else the HTTP bridge that served the page.
import { createBridgeTransport, defaultBridgeDeps } from "./bridge";
import { createWindowTransport, windowMessageHandler } from "./window_ipc";
import { browserTabWindow, hostWindow, type AppWindow } from "./window";
import type { EventCallback, Transport, UnlistenFn } from "./types";

export type { EventCallback, HostEvent, Monitor, PhysicalPosition, PhysicalSize, UnlistenFn } from "./types";
export { LogicalPosition, LogicalSize, PhysicalPositionValue, PhysicalSizeValue, WINDOW_EVENTS } from "./window";
export type { AppWindow, PositionValue, SizeValue } from "./window";

let transport: Transport | null = null;
let currentWindow: AppWindow | null = null;

function activeTransport(): Transport {
  if (!transport) {
    const handler = windowMessageHandler();
    transport = handler ? createWindowTransport(handler) : createBridgeTransport(defaultBridgeDeps());
  }
  return transport;
}

/** For tests: replaces the transport the module uses. */
export function setTransportForTesting(replacement: Transport | null): void {
  transport = replacement;
  currentWindow = null;
}

export function transportKind(): Transport["kind"] {
  return activeTransport().kind;
}

/**
 * Opens the event channel at once. A program serving the page to a browser counts the page as
 * open while its event stream is, and ends a while after the last one went.
 */
export function connectEvents(): void {
  activeTransport()
    .connect?.()
    .catch((error) => console.warn("连接后端事件流失败:", error));
}

/** Calls a command or a framework operation; rejects with the back end's error value unchanged. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return activeTransport().invoke<T>(cmd, args);
}

/** Subscribes to a back-end event; resolves once the subscription is live. */
export function listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  return activeTransport().listen<T>(event, callback);
}

/** The address under which the page can load a local file the host has allowed. */
export function convertFileSrc(path: string): string {
  return activeTransport().assetUrl(path);
}

/** Opens a web, mail or telephone link with the system's handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function relaunch(): Promise<void> {
  return invoke<void>("plugin:process|restart");
}

export function getCurrentWindow(): AppWindow {
  if (!currentWindow) {
    const active = activeTransport();
    currentWindow = active.kind === "window" ? hostWindow(active) : browserTabWindow();
  }
  return currentWindow;
}
