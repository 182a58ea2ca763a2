// The assistant's controller: one conversation per module, kept on disk by
// day, each question sent as streamed requests whose tool calls are answered
// from the shown module's bridge; a deletion the model proposes waits for the
// user's confirmation.

import { AnimatePresence } from "motion/react";
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import * as commands from "../commands";
import type { AiConfigView, AiProfileView } from "../commands/types";
import { useToast } from "../components/ToastProvider";
import { translateBackendText } from "../i18n/backendText";
import { moduleList } from "../layout/moduleList";
import { notifyAiConfigChanged, subscribeAiConfigChanged } from "./aiConfigEvents";
import { clearAskRequest, useAskRequest } from "./askSlot";
import { AssistantBall } from "./AssistantBall";
import { AssistantChatWindow } from "./AssistantChatWindow";
import { storedImagesMark } from "./attachedMark";
import {
  answerToolCalls,
  getModuleActions,
  getModuleSummary,
  pickOfferedTools,
  type AssistantDeleteResult,
  type PendingDeleteProposal,
} from "./bridge";
import { runQuestionPasses, type RecordedReply } from "./chatLoop";
import { shiftLocalDate } from "./dates";
import {
  appendHistory,
  clearModuleHistory,
  earlierEndDate,
  HISTORY_PAGE,
  hydrateSessionMessages,
  loadLatestHistory,
  mergeLoadedHistory,
  PANEL_MESSAGE_LIMIT,
  persistUserMessage,
  prependEarlier,
} from "./history";
import type { PreparedImage } from "./images";
import { buildPromptMessages, moduleDescription, type AssistantImage, type AssistantMessage } from "./prompt";
import { streamChatTurn } from "./streamTurn";

export interface AssistantPanelProps {
  activeModuleId: string;
}

type Conversations = Record<string, AssistantMessage[]>;

/** The profile in use: the active one, else the first. */
export function activeProfile(config: AiConfigView | null): AiProfileView | null {
  if (!config || !Array.isArray(config.profiles)) return null;
  return config.profiles.find((profile) => profile.id === config.activeProfileId) ?? config.profiles[0] ?? null;
}

/** A local provider needs no key, so a chosen provider is enough. */
export function canChatWith(config: AiConfigView | null): boolean {
  return (activeProfile(config)?.providerId ?? "") !== "";
}

function randomBase36(length: number): string {
  let text = "";
  while (text.length < length) text += Math.random().toString(36).slice(2);
  return text.slice(0, length);
}

export function AssistantPanel({ activeModuleId }: AssistantPanelProps) {
  const { t } = useTranslation("ai");
  const { t: tn } = useTranslation("nav");
  // The header names the module as the sidebar does; the prompt keeps its fixed Chinese name.
  const moduleLabel = (moduleId: string) => {
    const entry = moduleList.find((candidate) => candidate.id === moduleId);
    return entry ? tn(entry.labelKey) : (moduleDescription(moduleId)?.name ?? "");
  };
  const { showToast } = useToast();
  const [open, setOpen] = useState(false);
  const [conversations, setConversations] = useState<Conversations>({});
  const [hasMore, setHasMore] = useState<Record<string, boolean>>({});
  const [isSending, setIsSending] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [streamingText, setStreamingText] = useState("");
  const [isLoadingEarlier, setIsLoadingEarlier] = useState(false);
  const [isClearConfirmOpen, setClearConfirmOpen] = useState(false);
  const [pendingDelete, setPendingDelete] = useState<PendingDeleteProposal | null>(null);
  const [deleteResult, setDeleteResult] = useState<AssistantDeleteResult | null>(null);
  const [isDeleting, setIsDeleting] = useState(false);
  const [config, setConfig] = useState<AiConfigView | null>(null);

  // Read synchronously by the async work of a question, which outlives renders.
  const conversationsRef = useRef<Conversations>({});
  const activeRef = useRef(activeModuleId);
  activeRef.current = activeModuleId;
  const configRef = useRef<AiConfigView | null>(null);
  const inFlight = useRef(false);
  const loadingEarlier = useRef(false);
  const lastSkipLookup = useRef(false);
  const lastAskId = useRef(0);
  const loaded = useRef(new Set<string>());
  const sessionIds = useRef(new Map<string, string>());
  const configReading = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const getConversation = (moduleId: string) => conversationsRef.current[moduleId] ?? [];
  const setConversation = useCallback((moduleId: string, update: (list: AssistantMessage[]) => AssistantMessage[]) => {
    const next = { ...conversationsRef.current, [moduleId]: update(conversationsRef.current[moduleId] ?? []) };
    conversationsRef.current = next;
    if (mounted.current) setConversations(next);
  }, []);

  const readConfig = useCallback(async () => {
    configReading.current = true;
    try {
      const next = await commands.getAiConfig();
      configRef.current = next;
      if (mounted.current) setConfig(next);
    } catch (error) {
      console.error("读取当前 AI 配置失败:", error);
    } finally {
      configReading.current = false;
    }
  }, []);

  useEffect(() => {
    void readConfig();
    return subscribeAiConfigChanged(() => void readConfig());
  }, [readConfig]);

  // A module's history is read when it is first shown, open panel or not.
  useEffect(() => {
    setPendingDelete(null);
    setDeleteResult(null);
    setErrorMessage(null);
    setStreamingText("");
    const moduleId = activeModuleId;
    if (moduleId === "" || loaded.current.has(moduleId)) return;
    loaded.current.add(moduleId);
    const atLoadStart = getConversation(moduleId);
    void (async () => {
      try {
        const range = await loadLatestHistory(moduleId);
        if (!mounted.current) return;
        setHasMore((flags) => ({ ...flags, [moduleId]: range.hasMore === true }));
        if (!range.messages || range.messages.length === 0) return;
        const messages = await hydrateSessionMessages(range.messages);
        setConversation(moduleId, (current) => mergeLoadedHistory(messages, atLoadStart, current));
      } catch (error) {
        console.error("读取 AI 会话历史失败:", error);
      }
    })();
  }, [activeModuleId, setConversation]);

  const recordReply = useCallback(
    (moduleId: string, reply: RecordedReply & { localToolOutput?: boolean }) => {
      const message: AssistantMessage = { role: "assistant", ...reply, at: Date.now() };
      setConversation(moduleId, (list) => [...list, message]);
      void appendHistory(moduleId, {
        role: "assistant",
        content: reply.content,
        images: [],
        at: Date.now(),
        reasoningContent: reply.reasoningContent ?? null,
        localToolOutput: reply.localToolOutput === true,
        producedByProfile: reply.producedByProfile ?? null,
      });
    },
    [setConversation],
  );

  const sendQuestion = useCallback(
    async (text: string, images: AssistantImage[], replacement: AssistantMessage[] | null, skipLookup: boolean) => {
      if (inFlight.current) return;
      inFlight.current = true;
      lastSkipLookup.current = skipLookup;
      setIsSending(true);
      setErrorMessage(null);
      setStreamingText("");
      const moduleId = activeRef.current;
      let sessionId = sessionIds.current.get(moduleId);
      if (!sessionId) {
        sessionId = `ses_${typeof crypto.randomUUID === "function" ? crypto.randomUUID() : randomBase36(32)}`;
        sessionIds.current.set(moduleId, sessionId);
      }
      const conversation = replacement ?? getConversation(moduleId);
      const displayed = (images.length > 0 ? `${text}\n${storedImagesMark(images.length)}` : text).trim();
      const now = Date.now();
      const userMessage: AssistantMessage = { role: "user", content: displayed, at: now };
      if (images.length > 0) userMessage.images = images;
      setConversation(moduleId, (list) => [...(replacement ?? list), userMessage]);
      void persistUserMessage(moduleId, displayed, images);

      const baseStreamId = `s${now}-${randomBase36(6)}`;
      const question: AssistantMessage = { role: "user", content: text, at: now };
      if (images.length > 0) question.images = images;
      const profileId = activeProfile(configRef.current)?.id ?? "";
      const messages = buildPromptMessages(
        [...conversation, question],
        moduleId,
        getModuleSummary(moduleId),
        profileId,
        skipLookup,
      );
      const offeredTools = pickOfferedTools(getModuleActions(moduleId), conversation, text, skipLookup);
      const stillShown = () => activeRef.current === moduleId && mounted.current;
      try {
        await runQuestionPasses({
          messages,
          offeredTools,
          baseStreamId,
          activeProfileId: profileId,
          stream: (streamId, list, tools) =>
            streamChatTurn({
              streamId,
              messages: list,
              tools,
              sessionId,
              timeoutText: t("streamTimeout"),
              onPiece: (piece) => {
                if (stillShown()) setStreamingText((current) => current + piece);
              },
            }),
          answerCalls: (calls, accepted) =>
            answerToolCalls(moduleId, calls, accepted, {
              onAnswer: (answer) => recordReply(moduleId, { content: answer, localToolOutput: true }),
              onProposeDelete: (proposal) => {
                setDeleteResult(null);
                setPendingDelete(proposal);
              },
            }),
          recordReply: (reply) => recordReply(moduleId, reply),
          clearStreaming: () => {
            if (stillShown()) setStreamingText("");
          },
          answerFromKnowledge: t("tool.answerFromKnowledge"),
          noConclusion: t("tool.noConclusion"),
          logRetry: (error) => console.error("服务端要求回传思维链，本轮改为不带工具重试:", error),
        });
      } catch (error) {
        if (stillShown()) setErrorMessage(String(error));
        else console.error("AI 请求失败（用户已切走模块）:", error);
      } finally {
        inFlight.current = false;
        if (mounted.current) {
          setStreamingText("");
          setIsSending(false);
        }
      }
    },
    [recordReply, setConversation, t],
  );

  const handleSend = useCallback(
    (text: string, prepared: PreparedImage[]) => {
      const images = prepared.map((image) => ({ mediaType: image.mediaType, dataBase64: image.base64 }));
      void sendQuestion(text, images, null, false);
    },
    [sendQuestion],
  );

  const retryMessage = useCallback(
    (index: number) => {
      if (inFlight.current) return;
      const conversation = getConversation(activeRef.current);
      const message = conversation[index];
      if (!message || message.role !== "user") return;
      const skipLookup = index === conversation.length - 1 && lastSkipLookup.current;
      void sendQuestion(message.content, [], conversation.slice(0, index), skipLookup);
    },
    [sendQuestion],
  );

  const retryLast = useCallback(() => {
    const conversation = getConversation(activeRef.current);
    for (let index = conversation.length - 1; index >= 0; index -= 1) {
      if (conversation[index].role === "user") {
        retryMessage(index);
        return;
      }
    }
  }, [retryMessage]);

  const loadEarlier = useCallback(async () => {
    const moduleId = activeRef.current;
    if (moduleId === "" || loadingEarlier.current) return;
    const conversation = getConversation(moduleId);
    if (conversation.length >= PANEL_MESSAGE_LIMIT) {
      setHasMore((flags) => ({ ...flags, [moduleId]: false }));
      return;
    }
    loadingEarlier.current = true;
    setIsLoadingEarlier(true);
    try {
      const range = await commands.loadAiSessionRange(moduleId, earlierEndDate(conversation, shiftLocalDate), HISTORY_PAGE);
      const earlier = await hydrateSessionMessages(range.messages ?? []);
      setConversation(moduleId, (current) => prependEarlier(earlier, current));
      if (mounted.current) setHasMore((flags) => ({ ...flags, [moduleId]: range.hasMore === true }));
    } catch (error) {
      console.error("加载更早的对话失败:", error);
    } finally {
      loadingEarlier.current = false;
      if (mounted.current) setIsLoadingEarlier(false);
    }
  }, [setConversation]);

  const confirmClear = useCallback(() => {
    const moduleId = activeRef.current;
    setClearConfirmOpen(false);
    sessionIds.current.delete(moduleId);
    setConversation(moduleId, () => []);
    setHasMore((flags) => ({ ...flags, [moduleId]: false }));
    setErrorMessage(null);
    clearModuleHistory(moduleId).catch((error: unknown) => console.error("清空 AI 会话历史失败:", error));
  }, [setConversation]);

  const confirmDelete = useCallback(async () => {
    const proposal = pendingDelete;
    if (!proposal || isDeleting) return;
    const deleteItems = getModuleActions(proposal.moduleId)?.deleteItems;
    if (!deleteItems) {
      setDeleteResult({ deletedCount: 0, failures: [{ name: "", reason: t("delete.wrongModule") }] });
      setPendingDelete(null);
      return;
    }
    setIsDeleting(true);
    const stillShown = () => activeRef.current === proposal.moduleId && mounted.current;
    try {
      const result = await deleteItems(proposal.ids);
      if (stillShown()) setDeleteResult(result);
      const failed = result.failures?.length ?? 0;
      recordReply(proposal.moduleId, {
        content:
          failed > 0
            ? t("delete.persistedWithFailures", { count: result.deletedCount, failed })
            : t("delete.persisted", { count: result.deletedCount }),
      });
    } catch (error) {
      if (stillShown()) {
        const reason = error instanceof Error ? error.message : String(error);
        setDeleteResult({ deletedCount: 0, failures: [{ name: "", reason }] });
      } else {
        console.error("执行删除失败（用户已切走模块）:", error);
      }
    } finally {
      if (mounted.current) {
        setIsDeleting(false);
        setPendingDelete(null);
      }
    }
  }, [isDeleting, pendingDelete, recordReply, t]);

  const switchModel = useCallback(
    async (model: string) => {
      const profile = activeProfile(configRef.current);
      if (!profile) return;
      try {
        const next = await commands.saveAiProfile({
          id: profile.id,
          name: profile.name,
          providerId: profile.providerId,
          baseUrl: profile.baseUrl,
          reasoningEffort: profile.reasoningEffort,
          model,
          apiKey: "",
        });
        configRef.current = next;
        if (mounted.current) setConfig(next);
        notifyAiConfigChanged();
      } catch (error) {
        const message = error instanceof Error ? error.message : String(error);
        if (mounted.current) setErrorMessage(t("switchModelFailed", { message: translateBackendText(message) }));
      }
    },
    [t],
  );

  // Where the focus goes back when the panel closes: the ball (drawn anew after the panel left),
  // or the control that asked the question.
  const opener = useRef<HTMLElement | null>(null);
  const [focusBall, setFocusBall] = useState(false);

  const openPanel = useCallback(() => {
    const active = document.activeElement;
    opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
    setFocusBall(false);
    setOpen(true);
    void readConfig();
  }, [readConfig]);

  const closePanel = useCallback(() => {
    const active = document.activeElement;
    const focusInside = active instanceof HTMLElement && active.closest(".ai-panel") !== null;
    const from = opener.current;
    opener.current = null;
    setOpen(false);
    if (!focusInside) return;
    if (!from || from.closest(".ai-ball")) setFocusBall(true);
    else if (from.isConnected) from.focus();
  }, []);

  // Questions handed over by the rows' ask buttons.
  const askRequest = useAskRequest();
  useEffect(() => {
    if (!askRequest || askRequest.id === lastAskId.current) return;
    if (config === null) {
      if (!configReading.current) void readConfig();
      return;
    }
    lastAskId.current = askRequest.id;
    if (inFlight.current) {
      showToast({ type: "warning", title: t("askBusy"), description: t("askBusyHint") });
    } else if (!canChatWith(config)) {
      showToast({ type: "warning", title: t("needConfigPlaceholder"), description: t("needConfigHint") });
    } else {
      openPanel();
      void sendQuestion(askRequest.text, [], null, askRequest.skipLookup);
    }
    clearAskRequest();
  }, [askRequest, config, openPanel, readConfig, sendQuestion, showToast, t]);

  const profile = activeProfile(config);
  const messages = conversations[activeModuleId] ?? [];
  // The ball and the window replace each other; the leaving one finishes its exit first.
  return createPortal(
    <AnimatePresence mode="wait">
      {open ? (
        <AssistantChatWindow
          key="window"
          messages={messages}
          streamingText={streamingText}
          pendingDelete={pendingDelete?.items ?? null}
          deleteResult={deleteResult}
          isDeleting={isDeleting}
          onConfirmDelete={() => void confirmDelete()}
          onCancelDelete={() => setPendingDelete(null)}
          onRetry={retryMessage}
          isSending={isSending}
          errorMessage={errorMessage}
          onRetryLast={retryLast}
          moduleName={moduleLabel(activeModuleId)}
          modelOptions={profile?.models ?? []}
          activeModel={profile?.model ?? ""}
          onSwitchModel={(model) => void switchModel(model)}
          canChat={canChatWith(config)}
          onSend={handleSend}
          onCollapse={closePanel}
          onClear={() => setClearConfirmOpen(true)}
          hasEarlier={(hasMore[activeModuleId] ?? false) && messages.length > 0}
          isLoadingEarlier={isLoadingEarlier}
          onLoadEarlier={() => void loadEarlier()}
          isClearConfirmOpen={isClearConfirmOpen}
          onConfirmClear={confirmClear}
          onCancelClear={() => setClearConfirmOpen(false)}
        />
      ) : (
        <AssistantBall key="ball" onOpen={openPanel} focusOnMount={focusBall} />
      )}
    </AnimatePresence>,
    document.body,
  );
}
