// The small ask-the-assistant button that module rows carry.

import { useSyncExternalStore } from "react";
import i18n from "../i18n";
import { useSettings } from "../settings/SettingsProvider";
import { namedAction, type ActionTarget } from "../components/useNamedAction";
import { AssistantIcon } from "./AssistantIcon";
import { askAssistant } from "./askSlot";
import "./AskAiButton.css";

export type AskQuestionKind = "file" | "folder" | "model";

/** The prepared question about one item, or "" for a blank target (the button then hides). */
export function buildAskQuestion(target: string, kind: AskQuestionKind = "file"): string {
  const trimmed = target.trim();
  if (trimmed === "") return "";
  return i18n.t(`ai:askQuestion.${kind}`, { target: trimmed });
}

// One subscription to the language for all the buttons of a page: lists carry hundreds.
const languageListeners = new Set<() => void>();
i18n.on("languageChanged", () => {
  for (const listener of [...languageListeners]) listener();
});
function subscribeLanguage(listener: () => void): () => void {
  languageListeners.add(listener);
  return () => {
    languageListeners.delete(listener);
  };
}
const currentLanguage = () => i18n.language;

export interface AskAiButtonProps {
  question: string;
  skipLookup?: boolean;
  className?: string;
  /** The file, folder or item the row is about: its name completes the button's name. */
  target?: string;
  /** Whether `target` is a path (named by its last part) or an item's name, said whole. */
  targetKind?: ActionTarget;
}

export function AskAiButton({ question, skipLookup = false, className, target, targetKind }: AskAiButtonProps) {
  const { settings } = useSettings();
  useSyncExternalStore(subscribeLanguage, currentLanguage, currentLanguage);
  if (!settings.aiAssistantEnabled || question.trim() === "") return null;
  const hint = i18n.t("ai:askHint");
  return (
    <button
      type="button"
      className={["ask-ai-button", className].filter(Boolean).join(" ")}
      title={hint}
      aria-label={target ? namedAction(i18n.t, hint, target, targetKind) : hint}
      onClick={(event) => {
        // Rows often react to clicks themselves (expand, tick).
        event.stopPropagation();
        askAssistant(question, { skipLookup });
      }}
    >
      <AssistantIcon size="0.875rem" />
    </button>
  );
}
