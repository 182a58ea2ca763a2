// @vitest-environment jsdom
// A sent image's preview is a modal dialog like the others: named, the image described, the focus
// inside with Tab held, the page behind inert, Escape closing the preview alone.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { AssistantChatWindow, type AssistantChatWindowProps } from "./AssistantChatWindow";

afterEach(cleanup);
beforeEach(async () => {
  await i18n.changeLanguage("en");
});

const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

function props(onCollapse: () => void): AssistantChatWindowProps {
  const image = { mediaType: "image/png", dataBase64: PIXEL };
  return {
    messages: [{ role: "user", content: "What is this?", images: [image, image], at: Date.now() }],
    streamingText: "",
    pendingDelete: null,
    deleteResult: null,
    isDeleting: false,
    onConfirmDelete: () => undefined,
    onCancelDelete: () => undefined,
    onRetry: () => undefined,
    isSending: false,
    errorMessage: null,
    onRetryLast: () => undefined,
    moduleName: "Big files",
    modelOptions: [],
    activeModel: "m",
    onSwitchModel: () => undefined,
    canChat: true,
    onSend: () => undefined,
    onCollapse,
    onClear: () => undefined,
    hasEarlier: false,
    isLoadingEarlier: false,
    onLoadEarlier: () => undefined,
    isClearConfirmOpen: false,
    onConfirmClear: () => undefined,
    onCancelClear: () => undefined,
  };
}

describe("the image preview", () => {
  it("is a named modal dialog that holds the focus and gives it back to the thumbnail on Escape", async () => {
    const onCollapse = vi.fn();
    render(<AssistantChatWindow {...props(onCollapse)} />);
    const thumbnail = document.querySelectorAll<HTMLButtonElement>(".ai-message__thumb")[1];
    thumbnail.focus();
    fireEvent.click(thumbnail);

    const dialog = await screen.findByRole("dialog", { name: "Image preview" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.querySelector("img")?.getAttribute("alt")).toBe("Attached image 2 of 2");
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    // The assistant panel behind is out of reach.
    expect(thumbnail.closest("[inert]")).toBeTruthy();
    // Tab stays in the dialog.
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(onCollapse).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(thumbnail);
    expect(thumbnail.closest("[inert]")).toBeNull();
    // The next Escape, from the panel, collapses it as before.
    act(() => void fireEvent.keyDown(thumbnail, { key: "Escape" }));
    expect(onCollapse).toHaveBeenCalledTimes(1);
  });
});
