// The HTTP bridge transport: calls are POSTs, events arrive as server-sent events.
// The session cookie set when the tokened URL was opened authorises both.
import type { EventCallback, HostEvent, Transport, UnlistenFn } from "./types";

export const BRIDGE_INVOKE_PATH = "/_bridge/invoke";
export const BRIDGE_EVENTS_PATH = "/_bridge/events";
export const ASSET_PATH = "/_asset/";

interface EventSourceLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
  close(): void;
}

export interface BridgeDeps {
  fetch: typeof fetch;
  openEvents: (url: string) => EventSourceLike;
}

const CLOSED = 2;

export function createBridgeTransport(deps: BridgeDeps): Transport {
  const listeners = new Map<string, Map<number, EventCallback<unknown>>>();
  let nextListenerId = 1;
  let source: EventSourceLike | null = null;
  let ready: Promise<void> | null = null;

  function dispatch(message: MessageEvent) {
    let parsed: { event?: unknown; payload?: unknown };
    try {
      parsed = JSON.parse(String(message.data));
    } catch (error) {
      console.warn("解析后端事件失败:", error);
      return;
    }
    if (typeof parsed.event !== "string") return;
    const forEvent = listeners.get(parsed.event);
    if (!forEvent) return;
    for (const [id, callback] of [...forEvent]) {
      const event: HostEvent<unknown> = { event: parsed.event, id, payload: parsed.payload };
      callback(event);
    }
  }

  // One stream serves every subscription; the server registers its sink before it sends
  // "ready", so an event emitted after that point reaches this page.
  function connect(): Promise<void> {
    if (ready && source && source.readyState !== CLOSED) return ready;
    const stream = deps.openEvents(BRIDGE_EVENTS_PATH);
    source = stream;
    ready = new Promise<void>((resolve, reject) => {
      let settled = false;
      stream.addEventListener("ready", () => {
        settled = true;
        resolve();
      });
      stream.addEventListener("error", () => {
        if (!settled && stream.readyState === CLOSED) {
          settled = true;
          ready = null;
          source = null;
          reject(new Error("无法连接后端事件流"));
        }
      });
    });
    stream.addEventListener("message", dispatch);
    return ready;
  }

  return {
    kind: "bridge",

    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      const response = await deps.fetch(BRIDGE_INVOKE_PATH, {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      const text = await response.text();
      let answer: { ok?: unknown; err?: unknown };
      try {
        answer = JSON.parse(text);
      } catch {
        throw `${response.status} ${text}`.trim();
      }
      if (answer && typeof answer === "object" && "ok" in answer) return answer.ok as T;
      // The back end's error value is handed on unchanged.
      throw answer && typeof answer === "object" && "err" in answer ? answer.err : text;
    },

    async listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
      const id = nextListenerId++;
      let forEvent = listeners.get(event);
      if (!forEvent) {
        forEvent = new Map();
        listeners.set(event, forEvent);
      }
      forEvent.set(id, callback as EventCallback<unknown>);
      try {
        await connect();
      } catch (error) {
        forEvent.delete(id);
        throw error;
      }
      return () => {
        const current = listeners.get(event);
        current?.delete(id);
        if (current && current.size === 0) listeners.delete(event);
      };
    },

    assetUrl(path: string): string {
      return ASSET_PATH + encodeURIComponent(path);
    },

    connect,
  };
}

export function defaultBridgeDeps(): BridgeDeps {
  return {
    fetch: (input, init) => globalThis.fetch(input, init),
    openEvents: (url) => new EventSource(url, { withCredentials: true }),
  };
}
