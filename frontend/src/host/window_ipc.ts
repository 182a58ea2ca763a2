// The window transport: the page posts calls to the host's script-message handler and the
// host answers by calling back into the page (answers and events alike).
import type { EventCallback, Transport, UnlistenFn } from "./types";
import { ASSET_PATH } from "./bridge";

export const MESSAGE_HANDLER = "tolvaskern";
export const PAGE_HOOK = "__TOLVASKERN_IPC__";

interface MessageHandler {
  postMessage(message: string): void;
}

interface PageHook {
  answer(id: number, ok: boolean, value: unknown): void;
  event(name: string, payload: unknown): void;
}

type HostWindow = {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
} & Record<string, unknown>;

export function windowMessageHandler(scope: unknown = globalThis): MessageHandler | null {
  const handlers = (scope as HostWindow).webkit?.messageHandlers;
  return handlers?.[MESSAGE_HANDLER] ?? null;
}

export function createWindowTransport(handler: MessageHandler, scope: unknown = globalThis): Transport {
  const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  const listeners = new Map<string, Map<number, EventCallback<unknown>>>();
  let nextCallId = 1;
  let nextListenerId = 1;

  const hook: PageHook = {
    answer(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    event(name, payload) {
      const forEvent = listeners.get(name);
      if (!forEvent) return;
      for (const [id, callback] of [...forEvent]) callback({ event: name, id, payload });
    },
  };
  (scope as Record<string, unknown>)[PAGE_HOOK] = hook;

  function invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
    const id = nextCallId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        handler.postMessage(JSON.stringify({ id, cmd, args }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  return {
    kind: "window",
    invoke,
    async listen<T>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
      // The host's answer comes after it has the subscription on record.
      await invoke("plugin:event|listen", { event });
      const id = nextListenerId++;
      let forEvent = listeners.get(event);
      if (!forEvent) {
        forEvent = new Map();
        listeners.set(event, forEvent);
      }
      forEvent.set(id, callback as EventCallback<unknown>);
      return () => {
        const current = listeners.get(event);
        current?.delete(id);
        if (current && current.size === 0) {
          listeners.delete(event);
          void invoke("plugin:event|unlisten", { event }).catch(() => undefined);
        }
      };
    },
    assetUrl(path: string): string {
      return ASSET_PATH + encodeURIComponent(path);
    },
  };
}
