// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { DriveSwitchDialog } from "../dashboard/DriveSwitchDialog";
import type { DriveInfo } from "../commands/types";
import { BusyButton } from "./BusyButton";
import { ModuleCard, type ModuleCardStatus } from "./ModuleCard";
import { ConfirmDialog } from "./ConfirmDialog";
import { ModalLayer, trapTab, useDialogKeys } from "./modal";
import { PageActiveContext } from "./PageActiveContext";

afterEach(cleanup);

const drive = (letter: string): DriveInfo =>
  ({ drive_letter: letter, total_space: 100, free_space: 40, used_space: 60, usage_percent: 60 }) as DriveInfo;

describe("scan button", () => {
  function Card({ onScan }: { onScan: () => void }) {
    const [status, setStatus] = useState<ModuleCardStatus>("idle");
    return (
      <PageActiveContext.Provider value>
        <ModuleCard
          title="垃圾清理"
          status={status}
          scanDisabled={status === "scanning"}
          onScan={() => {
            onScan();
            setStatus("scanning");
          }}
        />
        <button type="button" onClick={() => setStatus("done")}>
          end
        </button>
      </PageActiveContext.Provider>
    );
  }

  it("stays focusable while busy, ignores presses, and announces start and end", async () => {
    await i18n.changeLanguage("zh");
    const onScan = vi.fn();
    render(<Card onScan={onScan} />);
    const scan = screen.getByRole("button", { name: "开始扫描" });
    scan.focus();
    fireEvent.click(scan);
    expect(scan.hasAttribute("disabled")).toBe(false);
    expect(scan.getAttribute("aria-disabled")).toBe("true");
    expect(scan.getAttribute("aria-busy")).toBe("true");
    expect(document.activeElement).toBe(scan);
    expect(screen.getByRole("status").textContent).toBe("垃圾清理：开始扫描");
    fireEvent.click(scan);
    expect(onScan).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "end" }));
    expect(screen.getByRole("status").textContent).toBe("垃圾清理：扫描完成，未发现任何项目");
    expect(scan.hasAttribute("aria-busy")).toBe(false);
  });

  it("keeps a scan button that turns disabled while focused in reach, and lets it go once the focus moves", () => {
    function Locked() {
      const [locked, setLocked] = useState(false);
      return (
        <PageActiveContext.Provider value>
          <ModuleCard title="系统瘦身" status={locked ? "done" : "idle"} scanDisabled={locked} onScan={() => setLocked(true)} />
          <button type="button">next</button>
        </PageActiveContext.Provider>
      );
    }
    render(<Locked />);
    const scan = screen.getByRole("button", { name: "开始扫描" });
    scan.focus();
    fireEvent.click(scan);
    expect(document.activeElement).toBe(scan);
    expect(scan.hasAttribute("disabled")).toBe(false);
    expect(scan.getAttribute("aria-disabled")).toBe("true");
    act(() => screen.getByRole("button", { name: "next" }).focus());
    expect(scan.hasAttribute("disabled")).toBe(true);
  });
});

describe("busy button", () => {
  // A request that answers when the test says so; the button is disabled after it when `lockAfter`.
  function Fetch({ onFetch, lockAfter = false }: { onFetch: () => Promise<void>; lockAfter?: boolean }) {
    const [busy, setBusy] = useState(false);
    const [locked, setLocked] = useState(false);
    return (
      <>
        <BusyButton
          busy={busy}
          disabled={locked}
          onClick={() => {
            setBusy(true);
            void onFetch().finally(() => {
              setBusy(false);
              setLocked(lockAfter);
            });
          }}
        >
          fetch
        </BusyButton>
        <button type="button">next</button>
      </>
    );
  }

  it("keeps the focus and its tab stop while busy, refuses presses, and looks disabled", async () => {
    let answer: () => void = () => {};
    const onFetch = vi.fn(() => new Promise<void>((resolve) => (answer = resolve)));
    render(<Fetch onFetch={onFetch} />);
    const button = screen.getByRole("button", { name: "fetch" });
    button.focus();
    fireEvent.click(button);
    expect(document.activeElement).toBe(button);
    expect(button.hasAttribute("disabled")).toBe(false);
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.getAttribute("aria-busy")).toBe("true");
    fireEvent.click(button);
    expect(onFetch).toHaveBeenCalledTimes(1);
    await act(async () => answer());
    expect(document.activeElement).toBe(button);
    expect(button.hasAttribute("aria-disabled")).toBe(false);
    expect(button.hasAttribute("aria-busy")).toBe(false);
  });

  it("stays in reach when its answer disables it, and is disabled once the focus moves on", async () => {
    render(<Fetch onFetch={() => Promise.resolve()} lockAfter />);
    const button = screen.getByRole("button", { name: "fetch" });
    button.focus();
    await act(async () => fireEvent.click(button));
    expect(document.activeElement).toBe(button);
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.hasAttribute("disabled")).toBe(false);
    act(() => screen.getByRole("button", { name: "next" }).focus());
    expect(button.hasAttribute("disabled")).toBe(true);
  });
});

describe("scan announcement", () => {
  function Card(props: {
    end: ModuleCardStatus;
    fileCount?: number;
    hideTotalSize?: boolean;
    error?: string;
    failure?: string;
    stopped?: boolean;
  }) {
    const { end, ...rest } = props;
    const { t } = useTranslation("nav");
    const [status, setStatus] = useState<ModuleCardStatus>("idle");
    return (
      <PageActiveContext.Provider value>
        <ModuleCard
          title={t("bigFiles")}
          status={status}
          totalSize={3 * 1024 ** 3}
          {...rest}
          onScan={() => setStatus("scanning")}
        />
        <button type="button" onClick={() => setStatus(end)}>
          end
        </button>
      </PageActiveContext.Provider>
    );
  }

  it.each([
    ["found, with the size", { end: "done", fileCount: 4 }, "大文件清理：扫描完成，发现 4 个文件，共 3.00 GB"],
    ["found, where no size is shown", { end: "done", fileCount: 1, hideTotalSize: true }, "大文件清理：扫描完成，发现 1 个文件"],
    ["nothing found", { end: "done", fileCount: 0 }, "大文件清理：扫描完成，未发现任何项目"],
    ["an error, with its sentence", { end: "error", error: "拒绝访问" }, "大文件清理：扫描失败：拒绝访问"],
    ["back to idle for a reason", { end: "idle", failure: "该分区不是 NTFS" }, "大文件清理：扫描失败：该分区不是 NTFS"],
    ["back to idle by a stop", { end: "idle" }, "大文件清理：扫描已停止"],
  ] as const)("says %s", async (_case, props, said) => {
    await i18n.changeLanguage("zh");
    render(<Card {...props} />);
    fireEvent.click(screen.getByRole("button", { name: "开始扫描" }));
    fireEvent.click(screen.getByRole("button", { name: "end" }));
    expect(screen.getByRole("status").textContent).toBe(said);
  });

  it("says nothing again when the language changes, and drops the sentence of the old one", async () => {
    await i18n.changeLanguage("zh");
    render(<Card end="done" fileCount={4} />);
    fireEvent.click(screen.getByRole("button", { name: "开始扫描" }));
    fireEvent.click(screen.getByRole("button", { name: "end" }));
    expect(screen.getByRole("status").textContent).toBe("大文件清理：扫描完成，发现 4 个文件，共 3.00 GB");
    await act(async () => {
      await i18n.changeLanguage("en");
    });
    expect(screen.getByRole("status").textContent).toBe("");
    await act(async () => {
      await i18n.changeLanguage("zh");
    });
    expect(screen.getByRole("status").textContent).toBe("");
  });

  it.each([
    ["with the size", 50, false, "大文件清理：扫描已停止，目前发现 50 个文件，共 3.00 GB"],
    ["where no size is shown", 2, true, "大文件清理：扫描已停止，目前发现 2 个文件"],
    ["with nothing found", 0, false, "大文件清理：扫描已停止，未发现任何项目"],
  ])("says a stopped scan that kept its result as stopped, %s", async (_case, fileCount, hideTotalSize, said) => {
    await i18n.changeLanguage("zh");
    render(<Card end="done" fileCount={fileCount} hideTotalSize={hideTotalSize} stopped />);
    fireEvent.click(screen.getByRole("button", { name: "开始扫描" }));
    fireEvent.click(screen.getByRole("button", { name: "end" }));
    expect(screen.getByRole("status").textContent).toBe(said);
  });

  it("says the end once, when the result is complete, with the figures shown then", async () => {
    await i18n.changeLanguage("en");
    function Arriving() {
      const [status, setStatus] = useState<ModuleCardStatus>("idle");
      const [count, setCount] = useState(0);
      const [pending, setPending] = useState(false);
      return (
        <PageActiveContext.Provider value>
          <ModuleCard
            title="System slimming"
            status={status}
            fileCount={count}
            totalSize={count * 1024 ** 3}
            countLabel={count === 1 ? "item" : "items"}
            resultPending={pending}
            onScan={() => setStatus("scanning")}
          />
          <button
            type="button"
            onClick={() => {
              setStatus("done");
              setCount(1);
              setPending(true);
            }}
          >
            answer
          </button>
          <button
            type="button"
            onClick={() => {
              setCount(3);
              setPending(false);
            }}
          >
            complete
          </button>
        </PageActiveContext.Provider>
      );
    }
    render(<Arriving />);
    const said: string[] = [];
    const region = screen.getByRole("status");
    const observer = new MutationObserver(() => said.push(region.textContent ?? ""));
    observer.observe(region, { subtree: true, childList: true, characterData: true });
    // The observer reports after each step's microtasks, so each sentence is read while it stands.
    for (const name of ["Start scan", "answer", "complete"]) {
      fireEvent.click(screen.getByRole("button", { name }));
      await act(async () => {});
    }
    observer.disconnect();
    expect(said.filter(Boolean)).toEqual([
      "System slimming: scan started",
      "System slimming: scan finished, found 3 items, 3.00 GB in all",
    ]);
    await act(async () => {
      await i18n.changeLanguage("zh");
    });
  });

  it("takes the focus when the control that started the scan went away", async () => {
    await i18n.changeLanguage("zh");
    function WithStart() {
      const [status, setStatus] = useState<ModuleCardStatus>("idle");
      return (
        <PageActiveContext.Provider value>
          <ModuleCard title="AI" status={status} onScan={() => setStatus("scanning")}>
            {status === "idle" && (
              <button type="button" onClick={() => setStatus("scanning")}>
                start
              </button>
            )}
          </ModuleCard>
        </PageActiveContext.Provider>
      );
    }
    render(<WithStart />);
    const start = screen.getByRole("button", { name: "start" });
    start.focus();
    fireEvent.click(start);
    expect(document.activeElement?.classList.contains("module-card__scan")).toBe(true);
  });

  it("gives the focus to the scan button when the stop button goes with the scan", async () => {
    await i18n.changeLanguage("zh");
    function WithStop() {
      const [status, setStatus] = useState<ModuleCardStatus>("idle");
      return (
        <PageActiveContext.Provider value>
          <ModuleCard
            title="大文件清理"
            status={status}
            onScan={() => setStatus("scanning")}
            headerExtra={
              status === "scanning" ? (
                <button type="button" onClick={() => setStatus("done")}>
                  停止
                </button>
              ) : undefined
            }
          />
        </PageActiveContext.Provider>
      );
    }
    render(<WithStop />);
    fireEvent.click(screen.getByRole("button", { name: "开始扫描" }));
    const stop = screen.getByRole("button", { name: "停止" });
    stop.focus();
    fireEvent.click(stop);
    expect(document.activeElement?.classList.contains("module-card__scan")).toBe(true);
  });
});

describe("dialog focus", () => {
  it("starts on the drive in use, keeps Tab inside, and goes back to the opener on close", async () => {
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            opener
          </button>
          <DriveSwitchDialog
            isOpen={open}
            onClose={() => setOpen(false)}
            drives={[drive("C:"), drive("D:")]}
            selectedDrive="D:"
            onSelect={() => {}}
          />
        </>
      );
    }
    render(<Host />);
    const opener = screen.getByRole("button", { name: "opener" });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole("dialog");
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-pressed")).toBe("true"));
    expect(dialog.contains(document.activeElement)).toBe(true);

    // Shift+Tab on the first control wraps to the last one.
    const controls = Array.from(dialog.querySelectorAll<HTMLElement>("button"));
    controls[0].focus();
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true }));
    });
    expect(document.activeElement).toBe(controls.at(-1));

    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(document.activeElement).toBe(opener);
  });

  it("the drives are one tab stop, on the drive in use, with the arrows between them", async () => {
    const onSelect = vi.fn();
    render(
      <DriveSwitchDialog isOpen onClose={() => {}} drives={[drive("C:"), drive("D:"), drive("E:")]} selectedDrive="D:" onSelect={onSelect} />,
    );
    const options = Array.from(document.querySelectorAll<HTMLElement>(".drive-switch__option"));
    await waitFor(() => expect(document.activeElement).toBe(options[1]));
    expect(options.map((option) => option.tabIndex)).toEqual([-1, 0, -1]);
    fireEvent.keyDown(options[1], { key: "ArrowDown" });
    expect(document.activeElement).toBe(options[2]);
    fireEvent.keyDown(options[2], { key: "Home" });
    expect(document.activeElement).toBe(options[0]);
    fireEvent.keyDown(options[0], { key: "ArrowUp" });
    expect(document.activeElement).toBe(options[0]);
    fireEvent.click(options[0]);
    expect(onSelect).toHaveBeenCalledWith("C:");
  });

  const press = (key: string, shiftKey = false) =>
    act(() => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true }));
    });

  /** A list dialog with one row (a tab stop whose buttons are not) and a confirmation it opens. */
  function ListDialog({ onEscape }: { onEscape: () => void }) {
    const panel = useRef<HTMLDivElement>(null);
    const [confirming, setConfirming] = useState(false);
    useDialogKeys(true, panel, onEscape);
    return (
      <div ref={panel} role="dialog" aria-modal="true" aria-label="list">
        <button type="button" onClick={() => setConfirming(true)}>
          delete
        </button>
        <div role="row" tabIndex={0}>
          row
          <button type="button" tabIndex={-1}>
            open
          </button>
        </div>
        <ConfirmDialog isOpen={confirming} title="sure?" description="" onConfirm={() => {}} onCancel={() => setConfirming(false)} />
      </div>
    );
  }

  it("wraps Tab from the list's last stop, and from a row's inner control past it, to the first control", async () => {
    render(<ListDialog onEscape={() => {}} />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "delete" })));
    for (const from of [screen.getByRole("row"), screen.getByRole("button", { name: "open" })]) {
      from.focus();
      press("Tab");
      expect(document.activeElement).toBe(screen.getByRole("button", { name: "delete" }));
    }
    press("Tab", true);
    expect(document.activeElement).toBe(screen.getByRole("row"));
  });

  it("gives Tab and Escape to the top dialog only, and back to the one below when it closes", async () => {
    const escaped = vi.fn();
    render(<ListDialog onEscape={escaped} />);
    const deleteButton = screen.getByRole("button", { name: "delete" });
    await waitFor(() => expect(document.activeElement).toBe(deleteButton));
    fireEvent.click(deleteButton);
    const confirm = screen.getByRole("dialog", { name: "sure?" });
    await waitFor(() => expect(document.activeElement?.className).toContain("confirm-dialog__cancel"));
    for (const shift of [false, false, false, true, true, true, true]) {
      press("Tab", shift);
      expect(confirm.contains(document.activeElement)).toBe(true);
    }
    press("Escape");
    expect(escaped).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(deleteButton);
    press("Escape");
    expect(escaped).toHaveBeenCalledTimes(1);
  });

  it("makes the page behind the top dialog inert but its live regions, and gives it back layer by layer", async () => {
    /** Settings-like: a portalled dialog whose button opens a confirmation over it. */
    function Outer({ onClose }: { onClose: () => void }) {
      const panel = useRef<HTMLDivElement>(null);
      const [nested, setNested] = useState(false);
      useDialogKeys(true, panel, null);
      return (
        <ModalLayer zIndex={1} closing={false} onBackdropClick={onClose}>
          <div ref={panel} role="dialog" aria-modal="true" aria-label="outer">
            <button type="button" onClick={() => setNested(true)}>
              clear
            </button>
            <button type="button" onClick={onClose}>
              close
            </button>
            <ConfirmDialog isOpen={nested} title="sure?" description="" onConfirm={() => {}} onCancel={() => setNested(false)} />
          </div>
        </ModalLayer>
      );
    }
    function Page() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            settings
          </button>
          <p role="status">said</p>
          {open && <Outer onClose={() => setOpen(false)} />}
        </>
      );
    }
    render(<Page />);
    const inert = (element: Element) => element.closest("[inert]") !== null;
    const settings = screen.getByRole("button", { name: "settings" });
    settings.focus();
    fireEvent.click(settings);
    const outer = screen.getByRole("dialog", { name: "outer" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "clear" })));
    expect(inert(settings)).toBe(true);
    expect(inert(screen.getByRole("status"))).toBe(false);
    expect(inert(outer)).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "clear" }));
    const confirm = screen.getByRole("dialog", { name: "sure?" });
    await waitFor(() => expect(confirm.contains(document.activeElement)).toBe(true));
    expect(inert(outer)).toBe(true);
    expect(inert(settings)).toBe(true);
    expect(inert(confirm)).toBe(false);

    press("Escape");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "clear" }));
    expect(inert(outer)).toBe(false);
    expect(inert(settings)).toBe(true);

    fireEvent.click(screen.getByRole("button", { name: "close" }));
    expect(document.activeElement).toBe(settings);
    expect(document.querySelector("[inert]")).toBeNull();
  });

  it("gives the focus of a dialog nothing opened to the page's heading", async () => {
    function Welcome() {
      const panel = useRef<HTMLDivElement>(null);
      const [open, setOpen] = useState(true);
      useDialogKeys(open, panel, () => setOpen(false));
      return (
        <>
          <div className="module-page--active">
            <h1 tabIndex={-1}>Junk</h1>
          </div>
          {open && (
            <div ref={panel} role="dialog" aria-modal="true" aria-label="welcome">
              <button type="button">start</button>
            </div>
          )}
        </>
      );
    }
    render(<Welcome />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "start" })));
    press("Escape");
    expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Junk" }));
  });

  it("wraps Shift+Tab from a focused panel to its last control", () => {
    render(
      <div data-testid="panel" tabIndex={-1}>
        <button type="button">first</button>
        <textarea aria-label="field" />
        <input type="file" hidden />
      </div>,
    );
    const panel = screen.getByTestId("panel");
    panel.focus();
    const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, cancelable: true });
    trapTab(event, panel);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "field" }));
  });
});

describe("focus hand-over when a confirmed act ends", () => {
  /**
   * A page whose row button asks for an act that takes the row away: the confirmation stays
   * busy while it runs and closes in the same commit as the list changes.
   */
  function Page({ returnFocus }: { returnFocus?: boolean }) {
    const [rows, setRows] = useState(["a", "b"]);
    const [asking, setAsking] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const done = useRef<() => void>(() => {});
    const after = useRef<HTMLButtonElement>(null);
    return (
      <div className="module-page--active">
        <h1 tabIndex={-1}>Registry</h1>
        <div data-roving-list>
          {rows.map((row, index) => (
            <div key={row} data-row-index={index} tabIndex={index === 0 ? 0 : -1}>
              {row}
              <button type="button" onClick={() => setAsking(row)}>
                {`remove ${row}`}
              </button>
            </div>
          ))}
        </div>
        <button type="button" ref={after}>
          data folder
        </button>
        <ConfirmDialog
          isOpen={asking !== null}
          title="sure?"
          description=""
          isConfirming={busy}
          returnFocus={returnFocus ? () => after.current : undefined}
          onConfirm={() => {
            setBusy(true);
            done.current = () => {
              setRows((current) => current.filter((row) => row !== asking));
              setBusy(false);
              setAsking(null);
            };
          }}
          onCancel={() => setAsking(null)}
        />
        <button type="button" onClick={() => done.current()}>
          answer
        </button>
      </div>
    );
  }

  async function confirmRemovalOfA() {
    const opener = screen.getByRole("button", { name: "remove a" });
    opener.focus();
    fireEvent.click(opener);
    const confirm = screen.getByRole("button", { name: "确认" });
    await waitFor(() => expect(screen.getByRole("dialog").contains(document.activeElement)).toBe(true));
    confirm.focus();
    fireEvent.click(confirm);
    expect(document.activeElement).toBe(confirm);
  }

  // The answer ends the act; no timer runs before the focus is checked, as no frame is painted.
  const answer = () => act(() => screen.getByRole("button", { name: "answer", hidden: true }).click());

  it("goes where the page goes on, in the commit that closes the dialog, when its opener went with the act", async () => {
    render(<Page />);
    await confirmRemovalOfA();
    answer();
    const row = document.querySelector('[data-row-index][tabindex="0"]');
    expect(row?.textContent).toContain("b");
    expect(document.activeElement).toBe(row);
  });

  it("goes to the place the caller names when its opener went with the act", async () => {
    render(<Page returnFocus />);
    await confirmRemovalOfA();
    answer();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "data folder" }));
  });

  it("leaves nothing of a closing dialog to hold the focus or a click", async () => {
    vi.useFakeTimers();
    try {
      render(<Page />);
      const opener = screen.getByRole("button", { name: "remove a" });
      opener.focus();
      fireEvent.click(opener);
      act(() => vi.advanceTimersByTime(0));
      fireEvent.keyDown(document, { key: "Escape" });
      expect(document.activeElement).toBe(opener);
      const layer = document.querySelector(".modal-layer");
      expect(layer?.hasAttribute("inert")).toBe(true);
      expect(layer?.querySelector(".modal-content-out")).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
