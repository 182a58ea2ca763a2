// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { setTransportForTesting } from "../host";
import type { Transport } from "../host/types";
import { AdminNotice } from "./AdminNotice";
import { AnimatedCollapse } from "./AnimatedCollapse";
import { ConfirmDialog } from "./ConfirmDialog";
import { CheckboxInput } from "./inputs";
import { runModuleScan } from "./moduleScan";
import { ModuleToolbar } from "./ModuleToolbar";
import { PageActiveContext } from "./PageActiveContext";
import { ScanSummary } from "./ScanSummary";
import { SelectMenu } from "./SelectMenu";
import { TimingDetailsPopover } from "./TimingDetailsPopover";
import { makeToastId, ToastProvider, useToast, type ToastInput } from "./ToastProvider";
import { resetAdminStatusForTests } from "./useAdminStatus";
import { useHostEvent } from "./useHostEvent";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setTransportForTesting(null);
});

describe("toasts", () => {
  let show: (toast: ToastInput) => string;
  let hide: (id: string) => void;
  function Probe() {
    ({ showToast: show, hideToast: hide } = useToast());
    return null;
  }

  it("leave after their duration unless it is 0, and close one by one", () => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    );
    let sticky = "";
    act(() => {
      sticky = show({ type: "error", title: "扫描失败", description: "command x not found", duration: 0 });
      show({ type: "success", title: "完成" });
      show({ type: "info", title: "提示" });
    });
    expect(screen.getByRole("alert").textContent).toContain("command x not found");
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.queryByText("完成")).toBeNull();
    expect(screen.getByText("扫描失败")).toBeTruthy();
    act(() => hide(sticky));
    expect(screen.queryByText("扫描失败")).toBeNull();
    act(() => hide("toast-missing"));
  });

  it("show a back-end sentence that no view caught", () => {
    render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    );
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const rejection = (reason: unknown) => Object.assign(new Event("unhandledrejection"), { reason });
    act(() => {
      window.dispatchEvent(rejection("command scan_social_cache not found"));
      window.dispatchEvent(rejection(new Error("a programming error")));
    });
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(screen.getByRole("alert").textContent).toContain("操作失败");
    expect(screen.getByRole("alert").textContent).toContain("command scan_social_cache not found");
  });

  it("set each entry of a list apart, under the description", () => {
    render(
      <ToastProvider>
        <Probe />
      </ToastProvider>,
    );
    const items = ["C:\\a-b\\one.iso：拒绝访问", "C:\\c-d\\two.iso：文件被占用", "C:\\e-f\\three.iso：文件不存在"];
    act(() => void show({ type: "warning", title: "部分成功", description: "成功删除 1 个，3 个失败", items }));
    const list = screen.getByRole("list");
    expect(screen.getAllByRole("listitem").map((item) => item.textContent)).toEqual(items);
    expect(list.previousElementSibling?.textContent).toBe("成功删除 1 个，3 个失败");
  });

  it("tell apart ids made in the same millisecond", () => {
    const ids = new Set(Array.from({ length: 50 }, () => makeToastId(1700000000000)));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^toast-1700000000000-[0-9a-z]{7}$/);
  });

  it("fail outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow("useToast must be used within a ToastProvider");
  });
});

describe("ConfirmDialog", () => {
  function Dialog(props: { isOpen: boolean; onCancel?: () => void; onConfirm?: () => void; isConfirming?: boolean }) {
    return (
      <ConfirmDialog
        isOpen={props.isOpen}
        title="删除文件"
        description="确定删除？"
        warning={"第一行\n第二行"}
        isDanger
        isConfirming={props.isConfirming}
        onConfirm={props.onConfirm ?? (() => undefined)}
        onCancel={props.onCancel ?? (() => undefined)}
      />
    );
  }

  it("focuses cancel, traps Tab, and gives the focus back when closed", () => {
    vi.useFakeTimers();
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    const { rerender } = render(<Dialog isOpen />);
    act(() => vi.advanceTimersByTime(0));
    const cancel = screen.getByRole("button", { name: "取消" });
    const close = screen.getByRole("button", { name: "关闭" });
    const confirm = screen.getByRole("button", { name: "确认" });
    expect(document.activeElement).toBe(cancel);
    confirm.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(confirm);
    expect(screen.getByRole("dialog").getAttribute("aria-modal")).toBe("true");

    rerender(<Dialog isOpen={false} />);
    expect(document.activeElement).toBe(opener);
    expect(screen.getByRole("dialog").className).toContain("modal-content-out");
    act(() => vi.advanceTimersByTime(189));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("dialog")).toBeNull();
    opener.remove();
  });

  // Every way to dismiss the dialog: while the confirmed act runs, none of them may "cancel".
  const dismissals: [string, () => void][] = [
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "取消" }))],
    ["×", () => fireEvent.click(screen.getByRole("button", { name: "关闭" }))],
    ["the backdrop", () => fireEvent.click(document.querySelector(".modal-backdrop")!)],
  ];

  it.each(dismissals)("is not dismissed by %s while the confirmed act runs, and is again once it ended", (_, dismiss) => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    const { rerender } = render(<Dialog isOpen isConfirming onCancel={onCancel} onConfirm={onConfirm} />);
    // Busy, the button keeps its place in the tab order and refuses presses.
    const confirm = screen.getByRole("button", { name: "确认" });
    expect(confirm.getAttribute("aria-busy")).toBe("true");
    fireEvent.click(confirm);
    expect(onConfirm).not.toHaveBeenCalled();
    for (const name of ["取消", "关闭"]) {
      const button = screen.getByRole("button", { name });
      // Refused but focusable: a press on a disabled button would drop the focus to the page.
      expect(button.getAttribute("aria-disabled")).toBe("true");
      expect(button.hasAttribute("disabled")).toBe(false);
      expect(button.getAttribute("aria-describedby")).toBeTruthy();
      expect(document.getElementById(button.getAttribute("aria-describedby")!)?.textContent).toBe("操作进行中，暂不可用");
    }
    dismiss();
    expect(onCancel).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).not.toBeNull();

    rerender(<Dialog isOpen onCancel={onCancel} onConfirm={onConfirm} />);
    dismiss();
    expect(onCancel).toHaveBeenCalledOnce();
  });

  it.each(dismissals)("is not dismissed by %s while the promise its confirm answered runs", async (_, dismiss) => {
    const onCancel = vi.fn();
    let finish = () => {};
    const onConfirm = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<ConfirmDialog isOpen title="删除" description="" onConfirm={onConfirm} onCancel={onCancel} />);
    fireEvent.click(screen.getByRole("button", { name: "确认" }));
    expect(screen.getByRole("button", { name: "确认" }).getAttribute("aria-busy")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "确认" }));
    expect(onConfirm).toHaveBeenCalledOnce();
    dismiss();
    expect(onCancel).not.toHaveBeenCalled();
    await act(async () => finish());
    dismiss();
    expect(onCancel).toHaveBeenCalledOnce();
  });

  it("renders nothing when it was never open", () => {
    const { container } = render(<Dialog isOpen={false} />);
    expect(container.innerHTML).toBe("");
    expect(document.body.querySelector(".modal-layer")).toBeNull();
  });
});

describe("SelectMenu", () => {
  const options = [
    { value: "bing", label: "Bing" },
    { value: "google", label: "Google", title: "搜索引擎" },
  ];

  it("shows a value no option has as it is", () => {
    render(<SelectMenu value="yahoo" options={options} onChange={() => undefined} />);
    expect(screen.getByRole("button").textContent).toBe("yahoo");
  });

  it("filters by label, value and title; nothing left shows the empty text and Enter picks nothing", () => {
    const onChange = vi.fn();
    render(<SelectMenu value="bing" options={options} onChange={onChange} searchable emptyText="无匹配项" />);
    fireEvent.click(screen.getByRole("button"));
    const search = screen.getByRole("combobox");
    fireEvent.change(search, { target: { value: "  搜索 " } });
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(["Google"]);
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(screen.getByText("无匹配项")).toBeTruthy();
    fireEvent.keyDown(search, { key: "Enter" });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.change(search, { target: { value: "" } });
    fireEvent.keyDown(search, { key: "ArrowUp" });
    fireEvent.keyDown(search, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith("google");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  describe("from the keyboard", () => {
    const languages = [
      { value: "zh", label: "简体中文" },
      { value: "zh-TW", label: "繁體中文" },
      { value: "en", label: "English" },
      { value: "ja", label: "日本語" },
    ];
    const drives = ["C:", "D:", "D: · Data", "E:"].map((label) => ({ value: label, label }));
    const key = (target: Element, name: string) => fireEvent.keyDown(target, { key: name });
    const activeLabel = () => {
      const list = screen.getByRole("listbox");
      return document.getElementById(list.getAttribute("aria-activedescendant") ?? "")?.textContent;
    };

    it("opens on the chosen option, moves with arrows, Home, End and typed letters, and chooses with Enter", () => {
      const onChange = vi.fn();
      render(<SelectMenu value="zh-TW" options={languages} onChange={onChange} aria-label="语言" />);
      const button = screen.getByRole("button", { name: "语言 繁體中文" });
      button.focus();
      fireEvent.click(button); // what Enter on a button does
      const list = screen.getByRole("listbox", { name: "语言" });
      expect(document.activeElement).toBe(list);
      expect(button.getAttribute("aria-expanded")).toBe("true");
      expect(activeLabel()).toBe("繁體中文");
      const steps: [string, string][] = [
        ["ArrowDown", "English"],
        ["ArrowDown", "日本語"],
        ["ArrowDown", "日本語"],
        ["Home", "简体中文"],
        ["ArrowUp", "简体中文"],
        ["End", "日本語"],
        ["e", "English"],
      ];
      for (const [name, label] of steps) {
        key(list, name);
        expect(activeLabel(), name).toBe(label);
      }
      key(list, "Enter");
      expect(onChange).toHaveBeenCalledWith("en");
      expect(screen.queryByRole("listbox")).toBeNull();
      expect(document.activeElement).toBe(button);
    });

    it("steps through the options that start with a repeated letter, and Space chooses", () => {
      const onChange = vi.fn();
      render(<SelectMenu value="C:" options={drives} onChange={onChange} />);
      const button = screen.getByRole("button");
      fireEvent.keyDown(button, { key: "ArrowDown" });
      const list = screen.getByRole("listbox", { name: "C:" });
      key(list, "d");
      expect(activeLabel()).toBe("D:");
      key(list, "d");
      expect(activeLabel()).toBe("D: · Data");
      key(list, "ArrowUp"); // ends the typed word, so Space chooses
      key(list, " ");
      expect(onChange).toHaveBeenCalledWith("D:");
    });

    it("closes on Escape with nothing chosen, the focus back on the button and the key kept from dialogs", () => {
      const onChange = vi.fn();
      const dialogEscape = vi.fn();
      document.addEventListener("keydown", dialogEscape);
      try {
        render(<SelectMenu value="en" options={languages} onChange={onChange} />);
        const button = screen.getByRole("button");
        fireEvent.click(button);
        key(screen.getByRole("listbox"), "ArrowDown");
        key(screen.getByRole("listbox"), "Escape");
        expect(screen.queryByRole("listbox")).toBeNull();
        expect(document.activeElement).toBe(button);
        expect(onChange).not.toHaveBeenCalled();
        expect(dialogEscape).not.toHaveBeenCalled();
      } finally {
        document.removeEventListener("keydown", dialogEscape);
      }
    });

    it("stays closed after a choice when it sits in a label", () => {
      const onChange = vi.fn();
      render(
        <label>
          <span>平台</span>
          <SelectMenu value="all" options={[{ value: "all", label: "全部" }, { value: "ollama", label: "Ollama" }]} onChange={onChange} />
        </label>,
      );
      fireEvent.click(screen.getByRole("button"));
      fireEvent.click(screen.getByRole("option", { name: "Ollama" }));
      expect(onChange).toHaveBeenCalledWith("ollama");
      expect(screen.queryByRole("listbox")).toBeNull();
      expect(screen.getByRole("button").getAttribute("aria-expanded")).toBe("false");
    });

    it("opens a searchable list on the current option, with its field named as the picker", () => {
      const onChange = vi.fn();
      render(
        <SelectMenu value="en" options={languages} onChange={onChange} searchable searchPlaceholder="搜索" aria-label="语言" />,
      );
      fireEvent.click(screen.getByRole("button", { name: "语言 English" }));
      const field = screen.getByRole("combobox", { name: "语言" });
      const pointed = () => document.getElementById(field.getAttribute("aria-activedescendant") ?? "")?.textContent;
      expect(pointed()).toBe("English");
      key(field, "ArrowDown");
      expect(pointed()).toBe("日本語");
      key(field, "ArrowUp");
      // Enter at once keeps the current choice.
      key(field, "Enter");
      expect(onChange).toHaveBeenCalledWith("en");
      fireEvent.keyDown(screen.getByRole("button"), { key: "ArrowDown" });
      const again = screen.getByRole("combobox", { name: "语言" });
      expect(document.getElementById(again.getAttribute("aria-activedescendant") ?? "")?.textContent).toBe("English");
      key(again, "Escape");
      expect(screen.queryByRole("listbox")).toBeNull();
      expect(document.activeElement).toBe(screen.getByRole("button"));
    });
  });
});

describe("AdminNotice", () => {
  let answer: Promise<unknown>;
  let relaunched: () => Promise<unknown>;
  let calls: string[];
  beforeEach(() => {
    resetAdminStatusForTests();
    calls = [];
    relaunched = async () => false;
    const transport: Transport = {
      kind: "bridge",
      invoke: async <T,>(cmd: string) => {
        calls.push(cmd);
        return (cmd === "relaunch_as_admin" ? await relaunched() : await answer) as T;
      },
      listen: async () => () => undefined,
      assetUrl: (path) => path,
    };
    setTransportForTesting(transport);
  });

  it("stays hidden while unknown and on an elevated run", async () => {
    let settle!: (value: boolean) => void;
    answer = new Promise((resolve) => (settle = resolve));
    const { container } = render(<AdminNotice />);
    expect(container.innerHTML).toBe("");
    await act(async () => settle(true));
    expect(container.innerHTML).toBe("");
  });

  it("asks once for all notices and offers the relaunch when not elevated", async () => {
    answer = Promise.resolve(false);
    render(
      <>
        <AdminNotice description="删除系统文件" />
        <AdminNotice variant="performance" />
      </>,
    );
    await act(async () => undefined);
    expect(screen.getByText("需要管理员权限")).toBeTruthy();
    expect(screen.getByText("以管理员身份运行可大幅加速")).toBeTruthy();
    expect(calls).toEqual(["check_admin_privilege"]);
    const [button] = screen.getAllByRole("button", { name: "以管理员权限重新启动" });
    await act(async () => fireEvent.click(button));
    expect(calls).toContain("relaunch_as_admin");
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["zh", async (): Promise<unknown> => false, "未获得管理员权限：提升权限的请求被拒绝或取消，程序仍以普通权限运行。"],
    [
      "en",
      async (): Promise<unknown> => {
        throw "请求管理员权限失败（ShellExecute 返回 2）";
      },
      "Could not restart as administrator: Could not request administrator rights (ShellExecute returned 2)",
    ],
    [
      "ja",
      async (): Promise<unknown> => {
        throw "无法定位当前程序路径: 系统找不到指定的文件。 (os error 2)";
      },
      "管理者として再起動できませんでした：このプログラムのパスを特定できません：指定されたファイルが見つかりません。",
    ],
  ] as const)("says in %s that the relaunch was declined or failed, and why", async (language, relaunch, said) => {
    answer = Promise.resolve(false);
    relaunched = relaunch;
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await act(async () => void (await i18n.changeLanguage(language)));
    try {
      render(<AdminNotice />);
      await act(async () => undefined);
      const status = document.querySelector(".admin-notice__outcome[aria-live=polite]")!;
      expect(status.textContent).toBe("");
      await act(async () => fireEvent.click(screen.getByRole("button")));
      expect(status.textContent).toBe(said);
      expect((screen.getByRole("button") as HTMLButtonElement).disabled).toBe(false);
    } finally {
      await act(async () => void (await i18n.changeLanguage("zh")));
    }
  });

  it("counts a failed query as not elevated", async () => {
    answer = Promise.reject("command check_admin_privilege not found");
    render(<AdminNotice />);
    await act(async () => undefined);
    expect(screen.getByText("需要管理员权限")).toBeTruthy();
  });
});

describe("small components", () => {
  it("TimingDetailsPopover with only empty groups renders nothing", () => {
    const { container } = render(<TimingDetailsPopover groups={[{ title: "读盘", rows: [] }]} />);
    expect(container.innerHTML).toBe("");
  });

  it("ModuleToolbar shows only the active page's actions, in the slot", () => {
    const slot = document.createElement("div");
    slot.id = "workspace-toolbar-slot";
    document.body.append(slot);
    render(
      <>
        <PageActiveContext.Provider value={false}>
          <ModuleToolbar>
            <button>隐藏页</button>
          </ModuleToolbar>
        </PageActiveContext.Provider>
        <PageActiveContext.Provider value={true}>
          <ModuleToolbar busy busyContent={<span>删除中</span>}>
            <button>显示页</button>
          </ModuleToolbar>
        </PageActiveContext.Provider>
      </>,
    );
    expect(slot.textContent).toBe("删除中");
    slot.remove();
  });

  it("AnimatedCollapse toggled twice within 300 ms ends in the last state", () => {
    vi.useFakeTimers();
    const { rerender } = render(
      <AnimatedCollapse expanded={false}>
        <p>内容</p>
      </AnimatedCollapse>,
    );
    expect(screen.queryByText("内容")).toBeNull();
    rerender(
      <AnimatedCollapse expanded>
        <p>内容</p>
      </AnimatedCollapse>,
    );
    act(() => vi.advanceTimersByTime(100));
    rerender(
      <AnimatedCollapse expanded={false}>
        <p>内容</p>
      </AnimatedCollapse>,
    );
    act(() => vi.advanceTimersByTime(400));
    expect(screen.queryByText("内容")).toBeNull();
  });
});

describe("CheckboxInput", () => {
  // A row that toggles on its own click, as the module lists do.
  function Row({ mixed = false, locked = false, onToggle }: { mixed?: boolean; locked?: boolean; onToggle: () => void }) {
    return (
      <div data-testid="row" onClick={onToggle}>
        <CheckboxInput checked={false} mixed={mixed} locked={locked} onChange={onToggle} aria-label="a.tmp" />
      </div>
    );
  }

  it("is a native box in the tab order whose click toggles its row once", () => {
    const onToggle = vi.fn();
    render(<Row onToggle={onToggle} />);
    const box = screen.getByRole("checkbox", { name: "a.tmp" }) as HTMLInputElement;
    // A native box is what browsers toggle on Space and expose as checked/unchecked/mixed.
    expect(box.tagName).toBe("INPUT");
    expect(box.type).toBe("checkbox");
    expect(box.tabIndex).toBe(0);
    expect(box.disabled).toBe(false);
    box.focus();
    expect(document.activeElement).toBe(box);
    fireEvent.click(box);
    expect(onToggle).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTestId("row"));
    expect(onToggle).toHaveBeenCalledTimes(2);
  });

  it("reports ticked, mixed and locked states", () => {
    const onToggle = vi.fn();
    const { rerender } = render(<CheckboxInput checked onChange={onToggle} aria-label="all" />);
    const box = () => screen.getByRole("checkbox", { name: "all" }) as HTMLInputElement;
    expect(box().checked).toBe(true);
    expect(box().indeterminate).toBe(false);
    rerender(<CheckboxInput checked={false} mixed onChange={onToggle} aria-label="all" />);
    expect(box().checked).toBe(false);
    expect(box().indeterminate).toBe(true);
    // Locked wins over a stray tick: never shown ticked, never reachable.
    rerender(<CheckboxInput checked mixed locked onChange={onToggle} aria-label="all" />);
    expect(box().checked).toBe(false);
    expect(box().indeterminate).toBe(false);
    expect(box().disabled).toBe(true);
    expect(box().className).toContain("checkbox-input--locked");
  });
});

describe("ScanSummary", () => {
  it("states a clean-up's freed size once, through the shared size format", () => {
    const freed = 6_092_000; // 5.81 MB; the back end's own summary rounds it to "5.8 MB"
    render(
      <ScanSummary
        selectedCount={0}
        selectedSize={0}
        deleteResult={{
          success_count: 3, failed_count: 0, reboot_pending_count: 0, freed_physical_size: freed,
          freed_logical_size: freed, skipped_size: 0, needs_reboot: false, summary_message: "成功释放 5.8 MB",
          file_results: [],
        }}
      />,
    );
    expect(screen.getByText("清理完成")).toBeTruthy();
    expect(screen.getByText("成功 3 个，实际释放 5.81 MB")).toBeTruthy();
    expect(screen.queryByText(/5\.8 MB/)).toBeNull();
  });
});

describe("ScanSummary's unfinished files", () => {
  const result = (file_results: { path: string; failure_reason: "MarkedForReboot" | "PermissionDenied"; marked_for_reboot: boolean }[]) => ({
    success_count: 2, failed_count: file_results.filter((file) => !file.marked_for_reboot).length,
    reboot_pending_count: file_results.filter((file) => file.marked_for_reboot).length, freed_physical_size: 4096,
    freed_logical_size: 4096, skipped_size: 0, needs_reboot: file_results.some((file) => file.marked_for_reboot),
    summary_message: "1 个文件将在重启后删除",
    file_results: file_results.map((file) => ({ ...file, success: false, logical_size: 0, physical_size: 0 })),
  });
  const queuedFile = { path: "\\\\?\\C:\\Users\\tester\\AppData\\Local\\Temp\\setup-1.tmp", failure_reason: "MarkedForReboot" as const, marked_for_reboot: true };

  afterEach(async () => {
    await act(async () => void (await i18n.changeLanguage("zh")));
  });

  // The dialog's rows (drawn where a layout gives their list a box) are read in the journeys.
  it("a file queued for restart is counted and listed as queued, not failed", async () => {
    await act(async () => void (await i18n.changeLanguage("en")));
    render(<ScanSummary selectedCount={0} selectedSize={0} deleteResult={result([queuedFile])} />);
    expect(screen.getByText("2 succeeded, 4.00 KB actually freed, 1 queued for deletion at restart")).toBeTruthy();
    expect(screen.queryByText(/could not be deleted/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show the files queued for deletion at restart" }));
    const dialog = await screen.findByRole("dialog", { name: "Queued for deletion at restart" });
    expect(dialog.textContent).toContain("1 file will be deleted at the next restart");
    expect(/\p{Script=Han}/u.test(document.body.textContent ?? "")).toBe(false);
  });

  it("a failed file beside it is the one said not deleted", async () => {
    await act(async () => void (await i18n.changeLanguage("ja")));
    const failed = { path: "C:\\a.tmp", failure_reason: "PermissionDenied" as const, marked_for_reboot: false };
    render(<ScanSummary selectedCount={0} selectedSize={0} deleteResult={result([queuedFile, failed])} />);
    fireEvent.click(screen.getByRole("button", { name: "ほかに 1 個のファイルを削除できませんでした。クリックして表示" }));
    const dialog = await screen.findByRole("dialog", { name: "すぐに完了しなかった項目" });
    expect(dialog.textContent).toContain("1 個のファイルがすぐに完了しませんでした");
  });
});

describe("runModuleScan", () => {
  it("hands the answer over before the dashboard says done, and ends a failure as the module's error", async () => {
    const log: string[] = [];
    const update = (change: object) => log.push(JSON.stringify(change));
    await runModuleScan(update, {
      run: async () => [1, 2],
      onStart: () => log.push("start"),
      onAnswer: (answer) => log.push(`answer ${answer.length}`),
      done: (answer) => ({ fileCount: answer.length }),
      failureLog: "scan failed:",
    });
    expect(log).toEqual(['{"status":"scanning","error":null}', "start", "answer 2", '{"status":"done","fileCount":2}']);

    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const run of [() => Promise.reject(new Error("盘已拔出")), () => Promise.resolve([])]) {
      log.length = 0;
      await expect(
        runModuleScan(update, {
          run,
          onAnswer: () => {
            throw new Error("盘已拔出");
          },
          done: () => ({}),
          failureLog: "scan failed:",
        }),
      ).resolves.toBeUndefined();
      expect(log.at(-1)).toBe('{"status":"error","error":"盘已拔出"}');
    }
    quiet.mockRestore();
  });
});

describe("useHostEvent", () => {
  it("drops a subscription that completes after unmount, and reports one that fails", async () => {
    const subscribed: { event: string; resolve: (stop: () => void) => void; reject: (error: unknown) => void }[] = [];
    setTransportForTesting({
      kind: "bridge",
      invoke: async () => undefined as never,
      listen: (event) => new Promise((resolve, reject) => subscribed.push({ event, resolve, reject })),
      assetUrl: (path) => path,
    });
    const failures: unknown[] = [];
    const quiet = vi.spyOn(console, "error").mockImplementation((...args) => failures.push(args));
    function Probe() {
      useHostEvent("late", () => undefined, "订阅失败:");
      useHostEvent("broken", () => undefined, "订阅失败:");
      return null;
    }
    const { unmount } = render(<Probe />);
    unmount();
    const stop = vi.fn();
    await act(async () => {
      subscribed.find((entry) => entry.event === "late")!.resolve(stop);
      subscribed.find((entry) => entry.event === "broken")!.reject("no bridge");
    });
    expect(stop).toHaveBeenCalledTimes(1);
    expect(failures).toEqual([["订阅失败:", "no bridge"]]);
    quiet.mockRestore();
  });
});
