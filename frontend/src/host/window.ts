// Operations on the program's own window. In the desktop window they reach the host; in a
// browser tab (the HTTP bridge) they are answered from the tab itself, and the ones a page
// cannot do to a tab (minimise, maximise, drag, resize) do nothing.
import type { EventCallback, Monitor, PhysicalPosition, PhysicalSize, Transport, UnlistenFn } from "./types";

export class LogicalSize {
  readonly type = "Logical";
  constructor(readonly width: number, readonly height: number) {}
}

export class PhysicalSizeValue {
  readonly type = "Physical";
  constructor(readonly width: number, readonly height: number) {}
}

export class LogicalPosition {
  readonly type = "Logical";
  constructor(readonly x: number, readonly y: number) {}
}

export class PhysicalPositionValue {
  readonly type = "Physical";
  constructor(readonly x: number, readonly y: number) {}
}

export type SizeValue = LogicalSize | PhysicalSizeValue;
export type PositionValue = LogicalPosition | PhysicalPositionValue;

/** Window event names the host sends to the page. */
export const WINDOW_EVENTS = {
  resized: "window:resized",
  moved: "window:moved",
  scaleChanged: "window:scale-changed",
  focusChanged: "window:focus-changed",
} as const;

export interface AppWindow {
  readonly label: string;
  isMaximized(): Promise<boolean>;
  minimize(): Promise<void>;
  maximize(): Promise<void>;
  unmaximize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  innerSize(): Promise<PhysicalSize>;
  outerSize(): Promise<PhysicalSize>;
  outerPosition(): Promise<PhysicalPosition>;
  scaleFactor(): Promise<number>;
  currentMonitor(): Promise<Monitor | null>;
  setSize(size: SizeValue): Promise<void>;
  setPosition(position: PositionValue): Promise<void>;
  setMinSize(size: SizeValue | null): Promise<void>;
  onResized(callback: EventCallback<PhysicalSize>): Promise<UnlistenFn>;
  onMoved(callback: EventCallback<PhysicalPosition>): Promise<UnlistenFn>;
  onScaleChanged(callback: EventCallback<{ scaleFactor: number; size: PhysicalSize }>): Promise<UnlistenFn>;
  onFocusChanged(callback: EventCallback<boolean>): Promise<UnlistenFn>;
}

function plainSize(size: SizeValue) {
  return { type: size.type, width: size.width, height: size.height };
}

export function hostWindow(transport: Transport): AppWindow {
  const call = <T>(op: string, args: Record<string, unknown> = {}) =>
    transport.invoke<T>(`plugin:window|${op}`, { label: "main", ...args });
  return {
    label: "main",
    isMaximized: () => call<boolean>("is_maximized"),
    minimize: () => call<void>("minimize"),
    maximize: () => call<void>("maximize"),
    unmaximize: () => call<void>("unmaximize"),
    close: () => call<void>("close"),
    startDragging: () => call<void>("start_dragging"),
    innerSize: () => call<PhysicalSize>("inner_size"),
    outerSize: () => call<PhysicalSize>("outer_size"),
    outerPosition: () => call<PhysicalPosition>("outer_position"),
    scaleFactor: () => call<number>("scale_factor"),
    currentMonitor: () => call<Monitor | null>("current_monitor"),
    setSize: (size) => call<void>("set_size", { value: plainSize(size) }),
    setPosition: (position) => call<void>("set_position", { value: { type: position.type, x: position.x, y: position.y } }),
    setMinSize: (size) => call<void>("set_min_size", { value: size ? plainSize(size) : null }),
    onResized: (callback) => transport.listen(WINDOW_EVENTS.resized, callback),
    onMoved: (callback) => transport.listen(WINDOW_EVENTS.moved, callback),
    onScaleChanged: (callback) => transport.listen(WINDOW_EVENTS.scaleChanged, callback),
    onFocusChanged: (callback) => transport.listen(WINDOW_EVENTS.focusChanged, callback),
  };
}

export function browserTabWindow(scope: Window = window): AppWindow {
  const scale = () => scope.devicePixelRatio || 1;
  const physical = (width: number, height: number): PhysicalSize => ({
    width: Math.round(width * scale()),
    height: Math.round(height * scale()),
  });
  const nothing = async () => undefined;
  let nextId = 1;
  function on<T>(type: string, name: string, payload: () => T, callback: EventCallback<T>): Promise<UnlistenFn> {
    const id = nextId++;
    const handler = () => callback({ event: name, id, payload: payload() });
    scope.addEventListener(type, handler);
    return Promise.resolve(() => scope.removeEventListener(type, handler));
  }
  return {
    label: "main",
    isMaximized: async () => false,
    minimize: nothing,
    maximize: nothing,
    unmaximize: nothing,
    close: async () => scope.close(),
    startDragging: nothing,
    innerSize: async () => physical(scope.innerWidth, scope.innerHeight),
    outerSize: async () => physical(scope.outerWidth, scope.outerHeight),
    outerPosition: async () => ({ x: Math.round(scope.screenX * scale()), y: Math.round(scope.screenY * scale()) }),
    scaleFactor: async () => scale(),
    currentMonitor: async () => {
      const screen = scope.screen as Screen & { availLeft?: number; availTop?: number };
      return {
        name: null,
        size: physical(screen.width, screen.height),
        position: { x: 0, y: 0 },
        workArea: {
          size: physical(screen.availWidth, screen.availHeight),
          position: { x: Math.round((screen.availLeft ?? 0) * scale()), y: Math.round((screen.availTop ?? 0) * scale()) },
        },
        scaleFactor: scale(),
      };
    },
    setSize: nothing,
    setPosition: nothing,
    setMinSize: nothing,
    onResized: (callback) => on("resize", WINDOW_EVENTS.resized, () => physical(scope.innerWidth, scope.innerHeight), callback),
    // A tab is not told when the browser window moves.
    onMoved: async () => () => undefined,
    onScaleChanged: async () => () => undefined,
    onFocusChanged: async (callback) => {
      const stopFocus = await on("focus", WINDOW_EVENTS.focusChanged, () => true, callback);
      const stopBlur = await on("blur", WINDOW_EVENTS.focusChanged, () => false, callback);
      return () => {
        stopFocus();
        stopBlur();
      };
    },
  };
}
