// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import type { EnhancedDeleteResult } from "../commands/types";
import { ConfirmDialog } from "./ConfirmDialog";
import { ModuleCard, type ModuleCardStatus } from "./ModuleCard";
import { PageActiveContext } from "./PageActiveContext";
import { deleteResultSentence } from "./ScanSummary";
import { ToastProvider, useToast } from "./ToastProvider";
import { DELETION_RESULT_ATTRIBUTE, useAfterDeletion } from "./useAfterDeletion";
import { useRovingList } from "./useRovingList";

afterEach(cleanup);
beforeEach(async () => {
  await i18n.changeLanguage("zh");
});

interface ModuleProps {
  status: ModuleCardStatus;
  /** What the region says of a deletion ("" where a toast says it). */
  said?: string;
  /** The result shown once the list is empty; without it only the heading is left. */
  result?: boolean;
  /** The act reads the list again: its rows are gone until that answers, after the question left. */
  rereads?: boolean;
}

/**
 * A module as the views build it: a list of rows ticked by Space, a delete button that is
 * disabled with nothing ticked, and a confirmation whose answer removes the ticked rows.
 */
function Module({ status, said = "", result = false, rereads = false }: ModuleProps) {
  const [rows, setRows] = useState(["a.bin", "b.bin", "c.bin"]);
  const [reading, setReading] = useState(false);
  const [ticked, setTicked] = useState<Set<string>>(() => new Set());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const { outcome, begin, done } = useAfterDeletion();
  const list = useRovingList({ count: rows.length, label: "文件" });
  return (
    <PageActiveContext.Provider value>
      <ModuleCard title="大文件清理" status={status} fileCount={rows.length} hideTotalSize afterDeletion={outcome} onScan={() => undefined}>
        {rows.length > 0 && !reading && (
          <div {...list.listProps}>
            {rows.map((row, index) => (
              <div key={row} {...list.rowProps(index, { label: row, selected: ticked.has(row) })}>
                <span role="gridcell">
                  <input
                    type="checkbox"
                    aria-label={row}
                    checked={ticked.has(row)}
                    onChange={() =>
                      setTicked((current) => new Set(current.has(row) ? [...current].filter((name) => name !== row) : [...current, row]))
                    }
                  />
                </span>
              </div>
            ))}
          </div>
        )}
        {rows.length === 0 && result && (
          <p tabIndex={-1} {...{ [DELETION_RESULT_ATTRIBUTE]: "" }}>
            清理完成
          </p>
        )}
      </ModuleCard>
      <button type="button" disabled={ticked.size === 0} onClick={() => setConfirmOpen(true)}>
        删除
      </button>
      <button type="button">其他</button>
      <ConfirmDialog
        isOpen={confirmOpen}
        title="确认删除"
        description=""
        onCancel={() => setConfirmOpen(false)}
        onConfirm={() => {
          // As the views do: the answer arrives, the rows and ticks go, the question closes.
          setRows((current) => current.filter((row) => !ticked.has(row)));
          setTicked(new Set());
          setConfirmOpen(false);
          if (!rereads) return done(said);
          begin();
          setReading(true);
          window.setTimeout(() => {
            setReading(false);
            done(said);
          }, 500);
        }}
      />
    </PageActiveContext.Provider>
  );
}

/** Renders a module whose scan has ended, so that its region holds the scan's sentence. */
function scanned(props: Omit<ModuleProps, "status"> = {}) {
  const view = render(<Module status="scanning" {...props} />);
  view.rerender(<Module status="done" {...props} />);
  const region = screen.getByRole("status");
  expect(region.textContent).toMatch(/扫描完成/);
  return { ...view, region, rerender: (next: ModuleProps) => view.rerender(<Module {...props} {...next} />) };
}

/** Ticks rows by Space and confirms their deletion with the keys, as a keyboard user does. */
function deleteByKeys(rows: string[]) {
  for (const name of rows) {
    const row = screen.getByRole("row", { name });
    row.focus();
    fireEvent.keyDown(row, { key: " " });
  }
  const button = screen.getByRole("button", { name: "删除" });
  button.focus();
  fireEvent.click(button);
  fireEvent.click(screen.getByRole("button", { name: "确认" }));
}

const afterTheDialog = () => waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

describe("after a deletion", () => {
  it("puts the focus on the list where the rows were, not on the page, and drops the scan's sentence", async () => {
    const { region } = scanned();
    deleteByKeys(["a.bin"]);
    await afterTheDialog();
    // The delete button is disabled now, and the confirm button is gone.
    await waitFor(() => expect(document.activeElement?.getAttribute("role")).toBe("row"));
    expect(document.activeElement?.getAttribute("aria-label")).toBe("b.bin");
    // A toast says this module's result: its region holds no figures of the scan any more.
    expect(region.textContent).toBe("");
  });

  it("says the result in the card's region, present before, and a result alike to the last one again", async () => {
    const said = "清理完成，成功 1 个";
    const { region } = scanned({ said });
    deleteByKeys(["a.bin"]);
    await waitFor(() => expect(region.textContent).toBe(said));
    expect(screen.getByRole("status")).toBe(region);
    await afterTheDialog();

    const heard: string[] = [];
    const observer = new MutationObserver(() => heard.push(region.textContent ?? ""));
    observer.observe(region, { childList: true, characterData: true, subtree: true });
    deleteByKeys(["b.bin"]);
    await waitFor(() => expect(heard.at(-1)).toBe(said));
    observer.disconnect();
    expect(heard).toEqual(["", said]);
  });

  it("puts the focus on the list read again once it is back, even when the question left before", async () => {
    scanned({ rereads: true });
    deleteByKeys(["a.bin"]);
    await afterTheDialog();
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("b.bin"), { timeout: 2000 });
  });

  it("falls back to the result shown, else to the module's heading, once no row is left", async () => {
    for (const result of [true, false]) {
      scanned({ result });
      deleteByKeys(["a.bin", "b.bin", "c.bin"]);
      await afterTheDialog();
      const expected = result ? screen.getByText("清理完成") : screen.getByRole("heading", { name: "大文件清理" });
      await waitFor(() => expect(document.activeElement).toBe(expected));
      cleanup();
    }
  });

  it("leaves the focus where the user took it", async () => {
    scanned();
    deleteByKeys(["a.bin"]);
    const other = screen.getByRole("button", { name: "其他" });
    // Tab is held by the closing question; the user clicks elsewhere before it has gone.
    act(() => other.focus());
    await afterTheDialog();
    await new Promise((resolve) => window.setTimeout(resolve, 100));
    expect(document.activeElement).toBe(other);
  });

  it("says nothing of an older deletion when the card is drawn again", async () => {
    const said = "清理完成，成功 1 个";
    const { region, rerender } = scanned({ said });
    deleteByKeys(["a.bin"]);
    await waitFor(() => expect(region.textContent).toBe(said));
    await afterTheDialog();
    rerender({ status: "done" });
    expect(screen.getByRole("status").textContent).toBe(said);
  });
});

describe("deletion results said", () => {
  const answer = (extra: Partial<EnhancedDeleteResult>): EnhancedDeleteResult =>
    ({
      success_count: 17,
      failed_count: 0,
      freed_physical_size: 3 * 1024 * 1024,
      skipped_size: 0,
      reboot_pending_count: 0,
      needs_reboot: false,
      file_results: [],
      ...extra,
    }) as EnhancedDeleteResult;

  function Sentence({ result }: { result: EnhancedDeleteResult }) {
    const { t } = useTranslation("common");
    return <p>{deleteResultSentence(t, result)}</p>;
  }

  it.each([
    ["zh", answer({}), "清理完成，成功 17 个，实际释放 3.00 MB"],
    ["zh", answer({ reboot_pending_count: 2, needs_reboot: true }), "清理完成，成功 17 个，实际释放 3.00 MB，2 个待重启删除，部分文件被系统占用，将在下次重启后自动删除"],
    ["en", answer({ skipped_size: 1024 }), "Cleanup complete, 17 succeeded, 3.00 MB actually freed, 1.00 KB skipped"],
  ])("says a clean-up's summary as one sentence (%s)", async (language, result, sentence) => {
    await i18n.changeLanguage(language);
    render(<Sentence result={result} />);
    expect(screen.getByText(sentence)).toBeTruthy();
  });

  it("keeps the toast stack on the page before its first toast", () => {
    let show: ReturnType<typeof useToast>["showToast"] = () => "";
    function Probe() {
      show = useToast().showToast;
      return null;
    }
    const { container } = render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    );
    const stack = container.ownerDocument.querySelector(".toast-stack__said");
    expect(stack?.getAttribute("aria-live")).toBe("polite");
    act(() => void show({ type: "success", title: "成功删除 1 个文件" }));
    expect(container.ownerDocument.querySelector(".toast-stack__said")).toBe(stack);
    expect(stack?.textContent).toContain("成功删除 1 个文件");
  });
});
