import { useEffect, useRef, useState, type RefObject } from "react";
import type { AssistantMessage } from "./prompt";

/** One sentence for the polite live region; a new serial makes a repeated text be said again. */
export interface Announcement {
  text: string;
  serial: number;
}

/**
 * What the assistant's polite live region says: the reply once the question has ended (never
 * its streamed pieces, which would be read over each other), and an error when one is shown.
 * The reply is read from the conversation as drawn, so it is said as the page shows it, without
 * Markdown's marks; a question whose conversation went away meanwhile (another module, a clear)
 * says nothing.
 */
export function useReplyAnnouncement(
  messages: AssistantMessage[],
  isSending: boolean,
  errorMessage: string | null,
  conversationRef: RefObject<HTMLElement | null>,
): Announcement {
  const [said, setSaid] = useState<Announcement>({ text: "", serial: 0 });
  const say = (text: string) => setSaid((current) => ({ text, serial: current.serial + 1 }));
  const latest = useRef({ messages, errorMessage });
  latest.current = { messages, errorMessage };
  const sending = useRef(false);
  const question = useRef<AssistantMessage | null>(null);
  // The question whose reply the region holds.
  const saidFor = useRef<AssistantMessage | null>(null);

  useEffect(() => {
    const was = sending.current;
    sending.current = isSending;
    const list = latest.current.messages;
    if (isSending && !was) {
      question.current = [...list].reverse().find((message) => message.role === "user") ?? null;
      return;
    }
    if (isSending || !was) return;
    const asked = question.current;
    question.current = null;
    if (latest.current.errorMessage || !asked) return;  // an error is said on its own
    const from = list.lastIndexOf(asked);
    if (from < 0) return;
    const replies = list.slice(from + 1).filter((message) => message.role === "assistant").length;
    if (replies === 0) return;
    const drawn = conversationRef.current?.querySelectorAll(".ai-message--assistant:not(.ai-message--streaming) .ai-md");
    const text = Array.from(drawn ?? [])
      .slice(-replies)
      .map((node) => node.textContent?.trim() ?? "")
      .filter(Boolean)
      .join("\n");
    if (!text) return;
    saidFor.current = asked;
    say(text);
  }, [isSending, conversationRef]);

  // A reply whose conversation is no longer shown (cleared, another module's) leaves the region,
  // so that nobody reads it there later.
  useEffect(() => {
    if (!saidFor.current || messages.includes(saidFor.current)) return;
    saidFor.current = null;
    setSaid((current) => ({ text: "", serial: current.serial + 1 }));
  }, [messages]);

  // Only a change is said: a panel opened again over an old error stays quiet.
  const shownError = useRef(errorMessage);
  useEffect(() => {
    if (errorMessage === shownError.current) return;
    shownError.current = errorMessage;
    if (errorMessage) say(errorMessage);
  }, [errorMessage]);

  return said;
}
