// Shapes shared by the two transports of the host module.

export interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: HostEvent<T>) => void;
export type UnlistenFn = () => void;

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  workArea: { size: PhysicalSize; position: PhysicalPosition };
  scaleFactor: number;
}

/** What a transport must offer; the window and the HTTP bridge each implement it. */
export interface Transport {
  readonly kind: "window" | "bridge";
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** Resolves once events of that name will reach the callback. */
  listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn>;
  /** The URL under which the host serves an allowed local file. */
  assetUrl(path: string): string;
  /** Opens the event channel now rather than at the first subscription. */
  connect?(): Promise<void>;
}
