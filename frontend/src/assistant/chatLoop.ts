// The passes of one question: the model may call tools on the first pass;
// their answers go back to it on the next, and the third pass must conclude.

import type { AiChatResponse, AiToolCall } from "../commands/types";
import { readOnlyTools, type ToolAnswers } from "./bridge";
import type { PromptMessage } from "./prompt";

export const MAX_PASSES = 3;

export interface RecordedReply {
  content: string;
  reasoningContent?: string;
  producedByProfile?: string;
  model?: string;
}

export interface QuestionPasses {
  /** The system prompt, the conversation and the question. */
  messages: PromptMessage[];
  offeredTools: string[];
  baseStreamId: string;
  /** The profile whose model answers; kept with each of its replies. */
  activeProfileId: string;
  /** Sends one request; `streamId` routes its pieces. */
  stream: (streamId: string, messages: PromptMessage[], tools: string[]) => Promise<AiChatResponse>;
  /** Answers a reply's tool calls, recording each answer as it is made. */
  answerCalls: (calls: AiToolCall[], acceptedNames: string[]) => ToolAnswers;
  /** Adds a model reply to the conversation and its history. */
  recordReply: (reply: RecordedReply) => void;
  clearStreaming: () => void;
  /** The nudge to stop asking for data and answer from knowledge. */
  answerFromKnowledge: string;
  /** Recorded when the last pass brings only tool calls. */
  noConclusion: string;
  logRetry?: (error: unknown) => void;
}

const errorText = (error: unknown) => String(error);

function replyOf(response: AiChatResponse, producedByProfile: string): RecordedReply {
  const reply: RecordedReply = { content: response.content ?? "", producedByProfile };
  if (response.reasoningContent) reply.reasoningContent = response.reasoningContent;
  if (response.model) reply.model = response.model;
  return reply;
}

export async function runQuestionPasses(question: QuestionPasses): Promise<void> {
  const working = [...question.messages];
  let previousAnswers: string | null = null;
  for (let pass = 0; pass < MAX_PASSES; pass += 1) {
    if (pass === MAX_PASSES - 1) working.push({ role: "user", content: question.answerFromKnowledge });
    const tools = pass === 0 ? question.offeredTools : [];
    let response: AiChatResponse;
    try {
      response = await question.stream(`${question.baseStreamId}-r${pass}-${tools.length}`, working, tools);
    } catch (error) {
      // Some providers demand their reasoning back whenever tools are offered.
      if (tools.length === 0 || !errorText(error).toLowerCase().includes("reasoning_content")) throw error;
      question.logRetry?.(error);
      response = await question.stream(`${question.baseStreamId}-r${pass}-0`, working, []);
    }

    const calls = response.toolCalls ?? [];
    if (calls.length === 0) {
      question.recordReply(replyOf(response, question.activeProfileId));
      return;
    }

    const accepted = [...tools, ...readOnlyTools];
    const { texts, changedData } = question.answerCalls(calls, accepted);
    if (changedData) return;

    if (pass === MAX_PASSES - 1) {
      if ((response.content ?? "").trim() !== "") question.recordReply(replyOf(response, question.activeProfileId));
      else question.recordReply({ content: question.noConclusion });
      return;
    }

    const joined = texts.join("\n");
    if (texts.length === 0 || (joined !== "" && joined === previousAnswers)) {
      working.push({ role: "user", content: question.answerFromKnowledge });
    } else {
      previousAnswers = joined;
      working.push({ role: "assistant", content: texts.join("\n\n") });
      question.clearStreaming();
    }
  }
}
