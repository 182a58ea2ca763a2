// One streamed chat request: pieces of reply text arrive as events while the
// command runs, and a reply that falls silent for too long is given up.

import * as commands from "../commands";
import type { AiChatMessage, AiChatResponse, AiStreamDelta } from "../commands/types";
import { listen } from "../host";
import { trimContextMessages } from "./prompt";

export const STREAM_IDLE_MS = 45_000;

export interface StreamTurnRequest {
  streamId: string;
  messages: AiChatMessage[];
  tools: string[];
  sessionId: string;
  timeoutText: string;
  onPiece: (text: string) => void;
}

export async function streamChatTurn(request: StreamTurnRequest): Promise<AiChatResponse> {
  let restartTimer = () => undefined as void;
  // The subscription must stand before the command starts, or its first pieces are lost.
  const unlisten = await listen<AiStreamDelta>("ai-stream-delta", (event) => {
    const delta = event.payload;
    if (!delta || delta.streamId !== request.streamId) return;
    restartTimer();
    request.onPiece(delta.text);
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    const silence = new Promise<never>((_, reject) => {
      restartTimer = () => {
        if (timer !== undefined) clearTimeout(timer);
        timer = setTimeout(() => reject(new Error(request.timeoutText)), STREAM_IDLE_MS);
      };
      restartTimer();
    });
    const reply = commands.aiChatStream(
      { messages: trimContextMessages(request.messages), tools: request.tools, sessionId: request.sessionId },
      request.streamId,
    );
    // A reply that arrives after the time-out is left to finish on its own.
    reply.catch(() => undefined);
    return await Promise.race([reply, silence]);
  } finally {
    if (timer !== undefined) clearTimeout(timer);
    restartTimer = () => undefined;
    unlisten();
  }
}
