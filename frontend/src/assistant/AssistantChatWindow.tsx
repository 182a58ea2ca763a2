// What the user sees of the open assistant: the conversation of the shown
// module, the streaming reply, the deletion cards, the error bar and the
// input. It keeps no conversation state; the panel passes data and actions.

import {
  Check,
  CircleAlert,
  Copy,
  Eraser,
  History,
  ImagePlus,
  LoaderCircle,
  Minus,
  RefreshCw,
  Send,
  User,
  X,
} from "lucide-react";
import { motion } from "motion/react";
import {
  Fragment,
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
} from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { focusableIn, trapTab, useDialogKeys } from "../components/modal";
import { SelectMenu } from "../components/SelectMenu";
import { useBackendText } from "../i18n/backendText";
import { formatSize } from "../utils/format";
import { AssistantIcon } from "./AssistantIcon";
import { shownQuestion } from "./attachedMark";
import type { AssistantDeleteResult, AssistantTarget } from "./bridge";
import { formatMessageDay } from "./dates";
import { DeleteProposalCard, DeleteResultCard } from "./DeleteCards";
import { attachImages, MAX_IMAGES, prepareImageAttachment, type PreparedImage } from "./images";
import { renderMarkdown } from "./markdown";
import type { AssistantMessage } from "./prompt";
import { useAssistantPanelRoom } from "./usePanelRoom";
import { useAssistantPanelSize } from "./usePanelSize";
import { useReplyAnnouncement } from "./useReplyAnnouncement";
import "./assistant.css";
import { BusyButton } from "../components/BusyButton";

export interface AssistantChatWindowProps {
  messages: AssistantMessage[];
  streamingText: string;
  pendingDelete: AssistantTarget[] | null;
  deleteResult: AssistantDeleteResult | null;
  isDeleting: boolean;
  onConfirmDelete: () => void;
  onCancelDelete: () => void;
  onRetry: (index: number) => void;
  isSending: boolean;
  errorMessage: string | null;
  onRetryLast: () => void;
  moduleName: string;
  modelOptions: string[];
  activeModel: string;
  onSwitchModel: (model: string) => void;
  canChat: boolean;
  onSend: (text: string, images: PreparedImage[]) => void;
  onCollapse: () => void;
  onClear: () => void;
  hasEarlier: boolean;
  isLoadingEarlier: boolean;
  onLoadEarlier: () => void;
  isClearConfirmOpen: boolean;
  onConfirmClear: () => void;
  onCancelClear: () => void;
}

const STICK_DISTANCE_PX = 24;
// The back end ends a reply that the provider broke off with its own mark and the provider's words.
const SERVER_ERROR = /\[服务端返回错误\] ?([\s\S]*)$/;
const COPIED_MS = 1500;

/** Whether the conversation sits at (or within a few pixels of) its end. */
export function isNearBottom(area: { scrollHeight: number; clientHeight: number; scrollTop: number }): boolean {
  const scrollable = area.scrollHeight - area.clientHeight;
  return scrollable <= STICK_DISTANCE_PX || scrollable - area.scrollTop <= STICK_DISTANCE_PX;
}

function imageUrl(image: { mediaType: string; dataBase64: string }): string {
  return `data:${image.mediaType};base64,${image.dataBase64}`;
}

interface PreviewedImage {
  url: string;
  alt: string;
}

/**
 * A sent image at full size, a modal dialog like the others: the page and the panel behind are
 * inert, Escape closes the preview alone and the focus goes back to the thumbnail.
 */
function ImagePreview({ image, onClose }: { image: PreviewedImage; onClose: () => void }) {
  const { t } = useTranslation("ai");
  const { t: tc } = useTranslation("common");
  const panelRef = useRef<HTMLDivElement>(null);
  useDialogKeys(true, panelRef, onClose);
  return createPortal(
    <div className="ai-preview" onClick={onClose}>
      <div ref={panelRef} className="ai-preview__panel" role="dialog" aria-modal="true" aria-label={t("imagePreview")}>
        <img src={image.url} alt={image.alt} />
        <button type="button" className="ai-preview__close" aria-label={tc("close")} onClick={onClose}>
          <X size={18} aria-hidden />
        </button>
      </div>
    </div>,
    document.body,
  );
}

export function AssistantChatWindow(props: AssistantChatWindowProps) {
  const { t } = useTranslation("ai");
  const panelSize = useAssistantPanelSize();
  const [text, setText] = useState("");
  const [images, setImages] = useState<PreparedImage[]>([]);
  const [status, setStatus] = useState("");
  const [preview, setPreview] = useState<PreviewedImage | null>(null);
  const [copiedIndex, setCopiedIndex] = useState<number | null>(null);
  const stickToBottom = useRef(true);
  const panelRef = useRef<HTMLElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const imagesRef = useRef(images);
  imagesRef.current = images;
  const onCollapseRef = useRef(props.onCollapse);
  onCollapseRef.current = props.onCollapse;
  useAssistantPanelRoom(panelRef);
  const backendText = useBackendText();
  const { t: tb } = useTranslation("backend");
  // The mark reads in the interface's language and the provider's words follow on a line of
  // their own, labelled as theirs, as with a request the provider refused.
  const shownReply = (content: string) =>
    content.replace(SERVER_ERROR, (_, words: string) =>
      words.trim() ? `${tb("ai.serverErrorMark")}\n${t("providerMessage", { message: words.trim() })}` : tb("ai.serverErrorMark"),
    );
  // The back end words its failures in Chinese; they are shown and said in the interface's language.
  const errorMessage = props.errorMessage ? backendText(props.errorMessage) : null;
  const said = useReplyAnnouncement(props.messages, props.isSending, errorMessage, areaRef, props.errorMessage);

  // The open panel takes the keyboard: the question field when it can be used, else the first
  // control. While the focus is inside, Tab stays there and Escape collapses the panel (an open
  // model menu closes first; the clear confirmation and the image preview keep their own keys).
  useEffect(() => {
    const timer = window.setTimeout(() => {
      const panel = panelRef.current;
      if (!panel || panel.contains(document.activeElement)) return;
      const field = fieldRef.current;
      (field && !field.disabled ? field : (focusableIn(panel)[0] ?? panel)).focus();
    }, 0);
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      const panel = panelRef.current;
      if (!panel || !panel.contains(document.activeElement)) return;
      if (event.key === "Escape") {
        if (panel.querySelector('[aria-expanded="true"]')) return;
        event.preventDefault();
        onCollapseRef.current();
      } else {
        trapTab(event, panel);
      }
    };
    document.addEventListener("keydown", onKeyDown);
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, []);

  useLayoutEffect(() => {
    const area = areaRef.current;
    if (area && stickToBottom.current) area.scrollTop = area.scrollHeight;
  }, [props.messages, props.streamingText, props.isSending]);

  useEffect(() => {
    if (copiedIndex === null) return;
    const timer = setTimeout(() => setCopiedIndex(null), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copiedIndex]);

  // The field grows with its content, up to its maximum height.
  useLayoutEffect(() => {
    const field = fieldRef.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${field.scrollHeight}px`;
  }, [text]);

  const addFiles = useCallback(
    async (files: File[]) => {
      const outcome = await attachImages(imagesRef.current, files, prepareImageAttachment, t("attachTooMany", { count: MAX_IMAGES }));
      setImages(outcome.images);
      if (outcome.status === null) setStatus("");
      else if (outcome.status !== undefined) setStatus(outcome.status);
    },
    [t],
  );

  const trimmed = text.trim();
  const sendDisabled = (trimmed === "" && images.length === 0) || props.isSending || !props.canChat;
  const send = () => {
    if (sendDisabled) return;
    stickToBottom.current = true;
    props.onSend(trimmed, images);
    setText("");
    setImages([]);
    setStatus("");
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(event.clipboardData?.files ?? []).filter((file) => file.type.startsWith("image/"));
    if (files.length === 0) return;
    event.preventDefault();
    void addFiles(files);
  };

  const copy = (index: number, content: string) => {
    navigator.clipboard
      .writeText(content)
      .then(() => setCopiedIndex(index))
      .catch((error: unknown) => console.error("复制对话内容失败:", error));
  };

  const result = props.deleteResult;
  const statusLine = status !== "" ? status : props.canChat ? "" : t("needConfig");
  let previousDay = "";
  let shownCount = 0;

  return (
    <motion.section
      ref={panelRef}
      tabIndex={-1}
      className="ai-panel"
      style={panelSize.style}
      aria-label={t("panelTitle")}
      initial={{ opacity: 0, y: 12, scale: 0.96 }}
      animate={{ opacity: 1, y: 0, scale: 1 }}
      exit={{ opacity: 0, y: 8, scale: 0.97 }}
      transition={{ duration: 0.24 }}
    >
      <div
        className="ai-panel__resize"
        title={panelSize.isCustom ? t("resizeHintCustom") : t("resizeHint")}
        onPointerDown={panelSize.onResizeStart}
        onDoubleClick={panelSize.onResetSize}
      />
      <header className="ai-panel__header">
        <span className="ai-panel__title">
          <AssistantIcon size="1.1rem" className="ai-panel__title-icon" />
          {t("panelTitle")}
          {props.moduleName && <span className="ai-panel__module"> · {props.moduleName}</span>}
        </span>
        <button type="button" className="ai-panel__icon-button" title={t("clear")} aria-label={t("clear")} onClick={props.onClear}>
          <Eraser size={15} aria-hidden />
        </button>
        <button type="button" className="ai-panel__icon-button" title={t("collapse")} aria-label={t("collapse")} onClick={props.onCollapse}>
          <Minus size={15} aria-hidden />
        </button>
      </header>

      <div
        className="ai-panel__conversation"
        ref={areaRef}
        onScroll={(event) => {
          stickToBottom.current = isNearBottom(event.currentTarget);
        }}
      >
        {props.hasEarlier && props.messages.length > 0 && (
          <BusyButton className="ai-panel__earlier" busy={props.isLoadingEarlier} onClick={props.onLoadEarlier}>
            {props.isLoadingEarlier ? <LoaderCircle size={13} className="ai-spin" aria-hidden /> : <History size={13} aria-hidden />}
            {props.isLoadingEarlier ? t("history.loadingEarlier") : t("history.loadEarlier")}
          </BusyButton>
        )}
        {props.messages.length === 0 && <p className="ai-panel__empty">{t("emptyHint")}</p>}
        {props.messages.map((message, index) => {
          if (message.role === "system") return null;
          const day = formatMessageDay(message.at);
          const separator = day !== "" && day !== previousDay;
          const first = shownCount === 0;
          if (day !== "") previousDay = day;
          shownCount += 1;
          const isUser = message.role === "user";
          return (
            <Fragment key={`${message.at}-${index}`}>
              {separator && (
                <div className={`ai-day ${first ? "ai-day--first" : ""}`} role="separator">
                  <span>{day}</span>
                </div>
              )}
              <div className={`ai-message ${isUser ? "ai-message--user" : "ai-message--assistant"}`}>
                <div className="ai-message__row">
                  {isUser ? (
                    <span className="ai-message__avatar ai-message__avatar--user" aria-hidden>
                      <User size={13} />
                    </span>
                  ) : (
                    <img className="ai-message__avatar" src="/logo.svg" alt="" aria-hidden />
                  )}
                  <div className="ai-message__bubble">
                    {isUser ? (
                      <>
                        {message.images && message.images.length > 0 && (
                          <div className="ai-message__images">
                            {message.images.map((image, imageIndex) => (
                              <button
                                key={imageIndex}
                                type="button"
                                className="ai-message__thumb"
                                title={t("previewImage")}
                                onClick={() =>
                                  setPreview({
                                    url: imageUrl(image),
                                    alt: t("imageAlt", { index: imageIndex + 1, count: message.images?.length ?? 1 }),
                                  })
                                }
                              >
                                <img src={imageUrl(image)} alt="" />
                              </button>
                            ))}
                          </div>
                        )}
                        <div className="ai-message__plain">{shownQuestion(message.content, t)}</div>
                      </>
                    ) : (
                      <div className="ai-md">{renderMarkdown(shownReply(message.content))}</div>
                    )}
                  </div>
                </div>
                {!isUser && message.model && <div className="ai-message__model">{message.model}</div>}
                <div className="ai-message__tools">
                  <button type="button" title={t("copy")} aria-label={t("copy")} onClick={() => copy(index, message.content)}>
                    {copiedIndex === index ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
                  </button>
                  {isUser && (
                    <BusyButton title={t("retry")} aria-label={t("retry")} busy={props.isSending} onClick={() => props.onRetry(index)}>
                      <RefreshCw size={12} aria-hidden />
                    </BusyButton>
                  )}
                </div>
              </div>
            </Fragment>
          );
        })}
        {props.streamingText !== "" ? (
          <div className="ai-message ai-message--assistant ai-message--streaming">
            <div className="ai-message__row">
              <img className="ai-message__avatar" src="/logo.svg" alt="" aria-hidden />
              <div className="ai-message__bubble">
                <div className="ai-md">{renderMarkdown(shownReply(props.streamingText))}</div>
                <span className="ai-caret" aria-hidden />
              </div>
            </div>
          </div>
        ) : (
          props.isSending && (
            <div className="ai-panel__thinking" role="status">
              <LoaderCircle size={14} className="ai-spin" aria-hidden />
              {t("thinking")}
            </div>
          )
        )}
      </div>

      {props.pendingDelete && props.pendingDelete.length > 0 && (
        <DeleteProposalCard
          title={t("delete.title")}
          items={props.pendingDelete}
          totalLabel={t("delete.total", { count: props.pendingDelete.length })}
          warning={t("delete.warning")}
          irreversibleLabel={t("delete.irreversible")}
          confirmLabel={t("delete.confirm")}
          cancelLabel={t("delete.cancel")}
          busy={props.isDeleting}
          onConfirm={props.onConfirmDelete}
          onCancel={props.onCancelDelete}
        />
      )}
      {result && (
        <DeleteResultCard
          successLabel={
            result.freedBytes
              ? t("delete.doneWithSize", { count: result.deletedCount, size: formatSize(result.freedBytes) })
              : t("delete.doneCount", { count: result.deletedCount })
          }
          failedLabel={t("delete.failedCount", { count: result.failures.length })}
          failures={result.failures}
          detailsLabel={t("delete.details")}
          rebootNotice={result.needsReboot ? t("delete.needsReboot") : null}
        />
      )}

      {errorMessage && (
        <div className="ai-panel__error">
          <CircleAlert size={15} aria-hidden />
          <span className="ai-panel__error-text">{errorMessage}</span>
          <button type="button" onClick={props.onRetryLast}>
            {t("retry")}
          </button>
        </div>
      )}

      <div className="ai-input">
        {images.length > 0 && (
          <div className="ai-input__images">
            {images.map((image, index) => (
              <span key={index} className="ai-input__thumb">
                <img src={image.previewUrl} alt="" />
                <button
                  type="button"
                  title={t("attachRemove")}
                  aria-label={t("attachRemove")}
                  onClick={() => setImages((list) => list.filter((_, other) => other !== index))}
                >
                  <X size={10} aria-hidden />
                </button>
              </span>
            ))}
          </div>
        )}
        <textarea
          ref={fieldRef}
          className="ai-input__field"
          rows={1}
          value={text}
          disabled={!props.canChat}
          placeholder={props.canChat ? t("inputPlaceholder") : t("needConfigPlaceholder")}
          aria-label={t("inputPlaceholder")}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <div className="ai-input__footer">
          <span className="ai-input__status">{statusLine}</span>
          <input
            ref={fileRef}
            type="file"
            accept="image/*"
            multiple
            hidden
            onChange={(event) => {
              const files = Array.from(event.target.files ?? []);
              event.target.value = "";
              if (files.length > 0) void addFiles(files);
            }}
          />
          <button
            type="button"
            className="ai-panel__icon-button"
            title={t("attachImage")}
            aria-label={t("attachImage")}
            disabled={!props.canChat}
            onClick={() => fileRef.current?.click()}
          >
            <ImagePlus size={15} aria-hidden />
          </button>
          {props.modelOptions.length > 0 ? (
            <SelectMenu
              value={props.activeModel}
              options={props.modelOptions.map((model) => ({ value: model, label: model }))}
              onChange={props.onSwitchModel}
              widthClass="ai-input__models"
              size="sm"
              aria-label={t("modelPicker")}
              searchable
              searchPlaceholder={t("modelSearch")}
              emptyText={t("modelNoMatch")}
            />
          ) : (
            <span className="ai-input__model">{props.activeModel || t("noModel")}</span>
          )}
          <BusyButton
            className="ai-input__send"
            title={t("send")}
            aria-label={t("send")}
            busy={props.isSending}
            disabled={sendDisabled}
            onClick={send}
          >
            <Send size={15} aria-hidden />
          </BusyButton>
        </div>
      </div>

      {/* Outside the panel, so that reading through the conversation does not meet each reply twice. */}
      {createPortal(
        <span className="visually-hidden ai-panel__said" role="status">
          <span key={said.serial}>{said.text}</span>
        </span>,
        document.body,
      )}

      <ConfirmDialog
        isOpen={props.isClearConfirmOpen}
        title={t("clearTitle")}
        description={t("clearBody")}
        confirmText={t("clearConfirm")}
        onConfirm={props.onConfirmClear}
        onCancel={props.onCancelClear}
        isDanger
      />
      {preview && <ImagePreview image={preview} onClose={() => setPreview(null)} />}
    </motion.section>
  );
}
