// The single slot through which a row's ask button hands a prepared
// question to the assistant panel.

import { useSyncExternalStore } from "react";

export interface AskRequest {
  id: number;
  text: string;
  /** The item lies outside what the module's hooks can read: no tools. */
  skipLookup: boolean;
}

let counter = 0;
let current: AskRequest | null = null;
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function askAssistant(text: string, options: { skipLookup?: boolean } = {}): void {
  const trimmed = text.trim();
  if (trimmed === "") return;
  counter += 1;
  current = { id: counter, text: trimmed, skipLookup: options.skipLookup === true };
  notify();
}

export function clearAskRequest(): void {
  if (current === null) return;
  current = null;
  notify();
}

export function getAskRequest(): AskRequest | null {
  return current;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useAskRequest(): AskRequest | null {
  return useSyncExternalStore(subscribe, getAskRequest, getAskRequest);
}
