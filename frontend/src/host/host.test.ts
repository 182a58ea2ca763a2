import { describe, expect, it } from "vitest";
import { createBridgeTransport, type BridgeDeps } from "./bridge";
import { createWindowTransport, PAGE_HOOK } from "./window_ipc";

class FakeEventSource {
  readyState = 0;
  private handlers = new Map<string, ((event: MessageEvent) => void)[]>();
  addEventListener(type: string, listener: (event: MessageEvent) => void) {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), listener]);
  }
  close() {
    this.readyState = 2;
  }
  fire(type: string, data: unknown = {}) {
    for (const handler of this.handlers.get(type) ?? []) handler({ data: JSON.stringify(data) } as MessageEvent);
  }
}

function bridgeWith(answer: (body: { cmd: string; args: unknown }) => { status?: number; text: string }) {
  const sources: FakeEventSource[] = [];
  const deps: BridgeDeps = {
    fetch: (async (_url: string, init: RequestInit) => {
      const reply = answer(JSON.parse(String(init.body)));
      return new Response(reply.text, { status: reply.status ?? 200 });
    }) as typeof fetch,
    openEvents: () => {
      const source = new FakeEventSource();
      sources.push(source);
      return source;
    },
  };
  return { transport: createBridgeTransport(deps), sources };
}

describe("bridge transport", () => {
  it("resolves with the answer and rejects with the back end's error value unchanged", async () => {
    const { transport } = bridgeWith(({ cmd }) =>
      cmd === "format_size" ? { text: '{"ok":"1.50 KB"}' } : { text: '{"err":"command nope not found"}' },
    );
    await expect(transport.invoke("format_size", { bytes: 1536 })).resolves.toBe("1.50 KB");
    await expect(transport.invoke("nope", {})).rejects.toBe("command nope not found");
  });

  it("rejects with the server's text when the answer is not JSON", async () => {
    const { transport } = bridgeWith(() => ({ status: 401, text: "open the address" }));
    await expect(transport.invoke("x", {})).rejects.toBe("401 open the address");
  });

  it("resolves listen only once the stream is live, and stops delivering after unlisten", async () => {
    const { transport, sources } = bridgeWith(() => ({ text: "{}" }));
    const seen: unknown[] = [];
    let live = false;
    const subscribed = transport.listen<number>("scan:progress", (event) => seen.push(event.payload)).then((stop) => {
      live = true;
      return stop;
    });
    await Promise.resolve();
    expect(live).toBe(false);
    sources[0].fire("ready");
    const stop = await subscribed;
    sources[0].fire("message", { event: "scan:progress", payload: 1 });
    sources[0].fire("message", { event: "other", payload: 2 });
    stop();
    sources[0].fire("message", { event: "scan:progress", payload: 3 });
    expect(seen).toEqual([1]);
    expect(sources).toHaveLength(1);
  });

  it("opens its one event stream on connect, before any subscription, and subscriptions share it", async () => {
    const { transport, sources } = bridgeWith(() => ({ text: "{}" }));
    const connected = transport.connect?.();
    expect(sources).toHaveLength(1);
    sources[0].fire("ready");
    await connected;
    await transport.listen("scan:progress", () => undefined);
    expect(sources).toHaveLength(1);
  });

  it("encodes local paths for the asset protocol", () => {
    const { transport } = bridgeWith(() => ({ text: "{}" }));
    expect(transport.assetUrl("C:\\Data\\wall paper%.png")).toBe("/_asset/C%3A%5CData%5Cwall%20paper%25.png");
  });
});

describe("window transport", () => {
  it("matches answers to calls by id and delivers events after the subscription is acknowledged", async () => {
    const posted: { id: number; cmd: string; args: unknown }[] = [];
    const scope: Record<string, unknown> = {};
    const transport = createWindowTransport({ postMessage: (text) => posted.push(JSON.parse(text)) }, scope);
    const hook = scope[PAGE_HOOK] as {
      answer(id: number, ok: boolean, value: unknown): void;
      event(name: string, payload: unknown): void;
    };

    const first = transport.invoke("a", {});
    const second = transport.invoke("b", {});
    hook.answer(posted[1].id, false, "失败: b");
    hook.answer(posted[0].id, true, 7);
    await expect(first).resolves.toBe(7);
    await expect(second).rejects.toBe("失败: b");

    const seen: unknown[] = [];
    const subscribed = transport.listen("tick", (event) => seen.push(event.payload));
    hook.event("tick", "too early");
    const listenCall = posted[2];
    expect(listenCall.cmd).toBe("plugin:event|listen");
    hook.answer(listenCall.id, true, null);
    await subscribed;
    hook.event("tick", "on time");
    expect(seen).toEqual(["on time"]);
  });
});
