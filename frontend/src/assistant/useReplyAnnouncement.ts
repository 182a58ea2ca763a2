import { useEffect, useRef, useState, type RefObject } from "react";
import type { AssistantMessage } from "./prompt";

/** One sentence for the polite live region; a new serial makes a repeated text be said again. */
export interface Announcement {
  text: string;
  serial: number;
}

// The blocks a drawn reply is made of; a block holding others is said through them.
const blocks = "p, li, pre, blockquote, h1, h2, h3, h4, h5, h6, tr";
// A sentence that already ends: a full stop, a question, a colon, a closing bracket after one.
const ended = /[.!?;:。！？；：…][)"'）」』”’]*$/u;
const wideEnd = /[。！？；：…）」』”’]$/u;
const cjk = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]$/u;

/**
 * A drawn reply as said: each paragraph, heading, list item and code block a sentence of its own,
 * so that a screen reader pauses where the page breaks the line instead of running two blocks
 * into one word. A block followed by another gets an end when it has none (a CJK full stop after
 * CJK text, else a full stop).
 */
export function spokenReply(reply: Element): string {
  const leaves = Array.from(reply.querySelectorAll(blocks)).filter((block) => !block.querySelector(blocks));
  const texts = (leaves.length > 0 ? leaves.map((block) => block.textContent ?? "") : [reply.textContent ?? ""])
    .map((text) => text.replace(/\s+/g, " ").trim())
    .filter(Boolean);
  return texts.reduce((said, text, index) => {
    if (index === 0) return text;
    const previous = ended.test(said) ? said : `${said}${cjk.test(said) ? "。" : "."}`;
    return `${previous}${wideEnd.test(previous) ? "" : " "}${text}`;
  }, "");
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
  /** The error as it came, before translation: what tells a new error from the shown one. */
  errorKey: string | null = errorMessage,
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
      .map(spokenReply)
      .filter(Boolean)
      .join(" ");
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

  // Only a new error is said: a panel opened again over an old one, or the same one in another
  // language, stays quiet.
  const shownError = useRef(errorKey);
  useEffect(() => {
    if (errorKey === shownError.current) return;
    shownError.current = errorKey;
    if (errorKey && latest.current.errorMessage) say(latest.current.errorMessage);
  }, [errorKey]);

  return said;
}
