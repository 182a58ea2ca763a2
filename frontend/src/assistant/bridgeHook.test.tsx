// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { SettingsProvider } from "../settings/SettingsProvider";
import { storageKeys } from "../settings/storageKeys";
import { AskAiButton } from "./AskAiButton";
import { clearAskRequest, getAskRequest } from "./askSlot";
import { getModuleActions, getModuleSummary, useAssistantBridge, type AssistantHooks } from "./bridge";

function View({ moduleId, hooks }: { moduleId: string; hooks: AssistantHooks }) {
  useAssistantBridge(moduleId, hooks);
  return null;
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  clearAskRequest();
});

describe("useAssistantBridge", () => {
  it("registers on mount, calls the latest render's hooks and unregisters on unmount", () => {
    const view = render(<View moduleId="big-files" hooks={{ summary: () => "第一次" }} />);
    expect(getModuleSummary("big-files")).toBe("第一次");
    expect(getModuleActions("big-files")?.readItems).toBeUndefined();
    view.rerender(<View moduleId="big-files" hooks={{ summary: () => "第二次", readItems: () => null }} />);
    expect(getModuleSummary("big-files")).toBe("第二次");
    expect(getModuleActions("big-files")?.readItems).toBeDefined();
    view.unmount();
    expect(getModuleSummary("big-files")).toBeNull();
  });

  it("moves the registration when the module id changes and spares a newer instance", () => {
    const older = render(<View moduleId="registry" hooks={{ summary: () => "旧" }} />);
    older.rerender(<View moduleId="context-menu" hooks={{ summary: () => "旧" }} />);
    expect(getModuleSummary("registry")).toBeNull();
    const newer = render(<View moduleId="context-menu" hooks={{ summary: () => "新" }} />);
    older.unmount();
    expect(getModuleSummary("context-menu")).toBe("新");
    newer.unmount();
  });
});

describe("AskAiButton", () => {
  const renderButton = (question: string) =>
    render(
      <SettingsProvider>
        <AskAiButton question={question} skipLookup />
      </SettingsProvider>,
    );

  it("hands its question to the ask slot", () => {
    renderButton("这是什么？");
    act(() => fireEvent.click(screen.getByRole("button", { name: "咨询 AI 助手" })));
    expect(getAskRequest()).toMatchObject({ text: "这是什么？", skipLookup: true });
  });

  it.each([
    ["a blank question", "  ", true],
    ["the assistant turned off", "这是什么？", false],
  ])("renders nothing for %s", (_name, question, enabled) => {
    localStorage.setItem(storageKeys.settings, JSON.stringify({ aiAssistantEnabled: enabled }));
    renderButton(question);
    expect(screen.queryByRole("button")).toBeNull();
  });
});
