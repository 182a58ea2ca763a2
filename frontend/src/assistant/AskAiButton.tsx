// The small ask-the-assistant button that module rows carry.

import i18n from "../i18n";
import { useTranslation } from "react-i18next";
import { useSettings } from "../settings/SettingsProvider";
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

export interface AskAiButtonProps {
  question: string;
  skipLookup?: boolean;
  className?: string;
}

export function AskAiButton({ question, skipLookup = false, className }: AskAiButtonProps) {
  const { t } = useTranslation("ai");
  const { settings } = useSettings();
  if (!settings.aiAssistantEnabled || question.trim() === "") return null;
  const hint = t("askHint");
  return (
    <button
      type="button"
      className={["ask-ai-button", className].filter(Boolean).join(" ")}
      title={hint}
      aria-label={hint}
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
