import { afterEach, describe, expect, it } from "vitest";
import { setTransportForTesting } from "../host";
import type { Transport } from "../host/types";
import { appendHistory, clearModuleHistory, persistUserMessage } from "./history";

afterEach(() => setTransportForTesting(null));

describe("history writes", () => {
  it("and a clear reach the back end in the order they were made, whatever each call takes", async () => {
    const stored: string[] = [];
    // The question's attachment is slow to save; the reply's write is instant.
    const transport: Transport = {
      kind: "bridge",
      invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
        if (cmd === "save_ai_attachment") await new Promise((resolve) => setTimeout(resolve, 30));
        if (cmd === "append_ai_session_message") stored.push((args.message as { role: string }).role);
        if (cmd === "clear_ai_module_session") stored.push("clear");
        return (cmd === "save_ai_attachment" ? "a.png" : null) as T;
      },
      listen: async () => () => undefined,
      assetUrl: (path) => path,
    };
    setTransportForTesting(transport);
    const question = persistUserMessage("junk-clean", "哪些可以删？", [{ dataBase64: "AA==", mediaType: "image/png" }]);
    const tool = appendHistory("junk-clean", { role: "assistant", content: "列表", images: [], localToolOutput: true, at: 1 });
    const reply = appendHistory("junk-clean", { role: "assistant", content: "可以删。", images: [], localToolOutput: false, at: 2 });
    const clear = clearModuleHistory("junk-clean");
    await Promise.all([question, tool, reply, clear]);
    expect(stored).toEqual(["user", "assistant", "assistant", "clear"]);
  });
});
