// @vitest-environment jsdom
// An act on what the user was on (a removal, a restore) that reads its list again afterwards: one
// act, one announcement, and the focus goes on from the list once the list is back.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { ConfirmDialog } from "./ConfirmDialog";
import { ModuleCard } from "./ModuleCard";
import { PageActiveContext } from "./PageActiveContext";
import { ToastProvider, useToast } from "./ToastProvider";
import { useAfterDeletion } from "./useAfterDeletion";
import { useRovingList } from "./useRovingList";

afterEach(cleanup);
beforeEach(async () => {
  await i18n.changeLanguage("en");
});

/** A deferred answer the test hands out when it wants. */
function deferred() {
  let resolve: () => void = () => undefined;
  const promise = new Promise<void>((done) => (resolve = done));
  return { promise, resolve };
}

interface Gates {
  removal: ReturnType<typeof deferred>;
  rescan: ReturnType<typeof deferred>;
}

/**
 * A module as shell icons and old drivers build it: a row's own button asks, the confirmation
 * closes, the act runs, a toast says its result and the list is read again (the scanning panel
 * in its place meanwhile).
 */
function Module({ gates, started = "" }: { gates: Gates; started?: string }) {
  const [rows, setRows] = useState(["Alpha", "Beta", "Gamma"]);
  const [scanning, setScanning] = useState(false);
  const [asked, setAsked] = useState<string | null>(null);
  const { outcome, begin, done } = useAfterDeletion();
  const { showToast } = useToast();
  const list = useRovingList({ count: rows.length, label: "Entries" });

  const run = async (name: string) => {
    setAsked(null);
    begin(started);
    await gates.removal.promise;
    showToast({ type: "success", title: `Removed ${name}` });
    setScanning(true);
    await gates.rescan.promise;
    setRows((current) => current.filter((row) => row !== name));
    setScanning(false);
    done();
  };

  return (
    <PageActiveContext.Provider value>
      <ModuleCard title="Shell icons" status={scanning ? "scanning" : "done"} fileCount={rows.length} hideTotalSize afterDeletion={outcome} onScan={() => undefined}>
        {scanning ? (
          <p>Scanning…</p>
        ) : (
          <div {...list.listProps}>
            {rows.map((row, index) => (
              <div key={row} {...list.rowProps(index, { label: row })}>
                <span role="gridcell">
                  <button type="button" onClick={() => setAsked(row)}>
                    Remove {row}
                  </button>
                </span>
              </div>
            ))}
          </div>
        )}
      </ModuleCard>
      <ConfirmDialog isOpen={asked !== null} title="Remove" description="" onCancel={() => setAsked(null)} onConfirm={() => void run(asked!)} />
    </PageActiveContext.Provider>
  );
}

/** Every text the live regions of the page held, in turn, as a screen reader is handed them. */
function recordRegions() {
  const heard: string[] = [];
  const last = new Map<Element, string>();
  const observer = new MutationObserver(() => {
    for (const region of document.querySelectorAll('[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"]')) {
      const text = (region.textContent ?? "").trim();
      if (text !== (last.get(region) ?? "")) {
        last.set(region, text);
        if (text) heard.push(text);
      }
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  return { heard, stop: () => observer.disconnect() };
}

describe("an act that reads its list again", () => {
  it("says its result and the re-scan's end once, never the re-scan's start, and gives the focus to the list", async () => {
    const gates = { removal: deferred(), rescan: deferred() };
    render(
      <ToastProvider>
        <Module gates={gates} />
      </ToastProvider>,
    );
    const heard = recordRegions();
    const button = screen.getByRole("button", { name: "Remove Beta" });
    button.focus();
    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("button", { name: "Confirm" }));
    await act(async () => gates.removal.resolve());
    await waitFor(() => expect(screen.getByText("Scanning…")).toBeTruthy());
    await act(async () => gates.rescan.resolve());

    await waitFor(() => expect(document.activeElement?.getAttribute("role")).toBe("row"));
    expect(["Alpha", "Gamma"]).toContain(document.activeElement?.getAttribute("aria-label"));
    expect(screen.getAllByRole("row").map((row) => row.getAttribute("aria-label"))).toEqual(["Alpha", "Gamma"]);
    await waitFor(() => expect(heard.heard.some((text) => /scan finished/.test(text))).toBe(true));
    heard.stop();
    expect(heard.heard.filter((text) => /Removed Beta/.test(text))).toHaveLength(1);
    expect(heard.heard.filter((text) => /scan finished/.test(text))).toHaveLength(1);
    expect(heard.heard.some((text) => /scan started/.test(text))).toBe(false);
  });

  it("says the start of a long act in the card's region", async () => {
    const gates = { removal: deferred(), rescan: deferred() };
    render(
      <ToastProvider>
        <Module gates={gates} started="Deep cleanup: Running" />
      </ToastProvider>,
    );
    const button = screen.getByRole("button", { name: "Remove Alpha" });
    button.focus();
    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("button", { name: "Confirm" }));
    const region = document.querySelector(".module-card > [role='status']")!;
    await waitFor(() => expect(region.textContent).toBe("Deep cleanup: Running"));
    await act(async () => gates.removal.resolve());
    await waitFor(() => expect(screen.getByText("Scanning…")).toBeTruthy());
    expect(region.textContent).toBe("Deep cleanup: Running");
    await act(async () => gates.rescan.resolve());
    await waitFor(() => expect(region.textContent).toMatch(/scan finished/));
  });
});

describe("a quiet toast", () => {
  it("is shown outside the toast stack's live region, the others inside it", () => {
    let show: ReturnType<typeof useToast>["showToast"] = () => "";
    function Probe() {
      show = useToast().showToast;
      return null;
    }
    render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    );
    act(() => {
      show({ type: "info", title: "Scan stopped", quiet: true });
      show({ type: "success", title: "Deleted 3 files" });
    });
    const live = document.querySelector('.toast-stack [aria-live="polite"]')!;
    expect(live.textContent).toContain("Deleted 3 files");
    expect(live.textContent).not.toContain("Scan stopped");
    expect(screen.getByText("Scan stopped").closest('[aria-live], [role="alert"], [role="status"]')).toBeNull();
  });
});
