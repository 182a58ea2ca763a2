// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { useRovingList, useRowLabel } from "./useRovingList";

afterEach(cleanup);

const names = ["a.iso", "b.iso", "c.iso", "d.iso", "e.iso"];

function Files({ rendered, scrollToIndex }: { rendered?: { start: number; end: number }; scrollToIndex?: (index: number) => void }) {
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const { listProps, rowProps } = useRovingList({ count: names.length, label: "files", rendered, scrollToIndex });
  const shown = rendered ? names.slice(rendered.start, rendered.end + 1) : names;
  const offset = rendered?.start ?? 0;
  return (
    <>
      <ul {...listProps}>
        {shown.map((name, at) => (
          <li key={name} {...rowProps(offset + at)} aria-label={name}>
            <span role="gridcell">
              <input
                type="checkbox"
                aria-label={`tick ${name}`}
                checked={ticked.has(name)}
                onChange={() =>
                  setTicked((current) => {
                    const next = new Set(current);
                    if (!next.delete(name)) next.add(name);
                    return next;
                  })
                }
              />
            </span>
            <span role="gridcell">
              <button type="button">search {name}</button>
              <button type="button" disabled>
                locked {name}
              </button>
              <button type="button">show {name}</button>
            </span>
          </li>
        ))}
      </ul>
      <button type="button">delete</button>
    </>
  );
}

const row = (name: string) => screen.getByRole("row", { name });
const focusedName = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;
const press = (key: string) => fireEvent.keyDown(document.activeElement as Element, { key });
/** What Tab would stop at in the list: elements without a negative tab index. */
const stops = () =>
  [...document.querySelectorAll<HTMLElement>("ul button, ul input, ul [tabindex]")]
    .filter((node) => node.getAttribute("tabindex") !== "-1" && !(node as HTMLButtonElement).disabled)
    .map((node) => node.getAttribute("aria-label") ?? node.textContent);

describe("useRovingList", () => {
  it("makes the list one tab stop, moved by the arrow keys and kept where the focus was", () => {
    render(<Files />);
    expect(screen.getByRole("grid", { name: "files" })).toHaveProperty("tagName", "UL");
    expect(stops()).toEqual(["a.iso"]);

    act(() => row("a.iso").focus());
    const moves: [string, string][] = [
      ["ArrowDown", "b.iso"],
      ["ArrowDown", "c.iso"],
      ["ArrowUp", "b.iso"],
      ["End", "e.iso"],
      ["ArrowDown", "e.iso"], // the last row stays
      ["Home", "a.iso"],
      ["ArrowUp", "a.iso"], // the first row stays
      ["PageDown", "e.iso"],
      ["PageUp", "a.iso"],
      ["ArrowDown", "b.iso"],
    ];
    for (const [key, expected] of moves) {
      press(key);
      expect(focusedName(), key).toBe(expected);
    }
    // Leaving and coming back by Tab lands on the row last used.
    expect(stops()).toEqual(["b.iso"]);
    // A click on a control of another row moves the stop there too.
    act(() => screen.getByRole("button", { name: "show d.iso" }).focus());
    expect(stops()).toEqual(["d.iso"]);
  });

  it("moves into the row's enabled controls and back, and across rows by column", () => {
    render(<Files />);
    act(() => row("b.iso").focus());
    const moves: [string, string][] = [
      ["Enter", "tick b.iso"],
      ["ArrowRight", "search b.iso"],
      ["ArrowRight", "show b.iso"], // the disabled button is skipped
      ["ArrowRight", "show b.iso"],
      ["ArrowDown", "show c.iso"], // the same column, one row down
      ["ArrowUp", "show b.iso"],
      ["ArrowLeft", "search b.iso"],
      ["Escape", "b.iso"],
      ["ArrowRight", "tick b.iso"],
      ["ArrowLeft", "b.iso"], // left of the first control is the row
    ];
    for (const [key, expected] of moves) {
      press(key);
      expect(focusedName(), key).toBe(expected);
    }
  });

  it("ticks the row's check box with Space, as a click would", () => {
    render(<Files />);
    act(() => row("c.iso").focus());
    press(" ");
    expect(screen.getByRole("checkbox", { name: "tick c.iso" })).toHaveProperty("checked", true);
    press(" ");
    expect(screen.getByRole("checkbox", { name: "tick c.iso" })).toHaveProperty("checked", false);
  });

  it("leaves Escape to a modal dialog opened over the list", () => {
    const closed = vi.fn();
    const { rerender } = render(<Files />);
    const onEscape = (event: KeyboardEvent) => event.key === "Escape" && closed();
    document.addEventListener("keydown", onEscape);
    try {
      // A dialog opened from a row's button that kept the focus: Escape closes the dialog.
      act(() => screen.getByRole("button", { name: "show a.iso" }).focus());
      rerender(
        <>
          <Files />
          <div role="dialog" aria-modal="true" />
        </>,
      );
      press("Escape");
      expect(closed).toHaveBeenCalledTimes(1);
      expect(focusedName()).toBe("show a.iso");
    } finally {
      document.removeEventListener("keydown", onEscape);
    }
  });

  it("leaves keys alone that a text field inside a row needs", () => {
    function Editable() {
      const { listProps, rowProps } = useRovingList({ count: 1, label: "names" });
      return (
        <div {...listProps}>
          <div {...rowProps(0)} aria-label="row">
            <span role="gridcell">
              <input aria-label="rename" defaultValue="x" />
            </span>
          </div>
        </div>
      );
    }
    render(<Editable />);
    const field = screen.getByRole("textbox", { name: "rename" });
    act(() => field.focus());
    expect(fireEvent.keyDown(field, { key: "ArrowLeft" })).toBe(true); // not prevented
    expect(document.activeElement).toBe(field);
  });

  it("scrolls a virtualised list to a row not yet drawn and focuses it once it is", async () => {
    const scrollToIndex = vi.fn();
    const { rerender } = render(<Files rendered={{ start: 0, end: 2 }} scrollToIndex={scrollToIndex} />);
    act(() => row("c.iso").focus());
    press("End");
    expect(scrollToIndex).toHaveBeenCalledWith(4);
    rerender(<Files rendered={{ start: 2, end: 4 }} scrollToIndex={scrollToIndex} />);
    await vi.waitFor(() => expect(focusedName()).toBe("e.iso"));
    // Scrolled away from the active row, the nearest drawn row keeps the list reachable.
    rerender(<Files rendered={{ start: 0, end: 2 }} scrollToIndex={scrollToIndex} />);
    expect(stops()).toEqual(["c.iso"]);
  });

  it("leaves a list nested in a row to its own keys and stop", () => {
    function Nested() {
      const outer = useRovingList({ count: 2, label: "categories" });
      const inner = useRovingList({ count: 2, label: "files" });
      return (
        <div {...outer.listProps}>
          <div {...outer.rowProps(0)} aria-label="logs">
            <span role="gridcell">
              <button type="button">expand logs</button>
            </span>
            <div role="gridcell">
              <div {...inner.listProps}>
                {["x.log", "y.log"].map((name, index) => (
                  <div key={name} {...inner.rowProps(index)} aria-label={name}>
                    <span role="gridcell">
                      <button type="button">open {name}</button>
                    </span>
                  </div>
                ))}
              </div>
            </div>
          </div>
          <div {...outer.rowProps(1)} aria-label="cache" />
        </div>
      );
    }
    render(<Nested />);
    expect(row("x.log").getAttribute("tabindex")).toBe("0");
    expect(screen.getByRole("button", { name: "expand logs" }).getAttribute("tabindex")).toBe("-1");
    act(() => row("x.log").focus());
    press("ArrowDown");
    expect(focusedName()).toBe("y.log");
    act(() => row("logs").focus());
    press("ArrowRight");
    expect(focusedName()).toBe("expand logs");
    press("ArrowRight"); // the nested list's rows are not the outer row's controls
    expect(focusedName()).toBe("expand logs");
    press("Escape");
    press("ArrowDown");
    expect(focusedName()).toBe("cache");
  });
});

describe("a row's name and tick", () => {
  const files = [
    { path: "C:\\pagefile.sys", size: "8.00 GB", risk: "Critical risk", locked: true },
    { path: "D:\\film.mkv", size: "600.00 MB", risk: "Low risk", locked: false },
  ];

  function Named() {
    const [ticked, setTicked] = useState<Set<string>>(new Set());
    const rows = useRovingList({ count: files.length, label: "files" });
    const row = useRowLabel();
    return (
      <div {...rows.listProps}>
        {files.map((file, index) => (
          <div
            key={file.path}
            {...rows.rowProps(index, {
              label: row.label(file.path, file.size, null, file.risk, file.locked && row.cannotTick("too risky")),
              selected: ticked.has(file.path),
            })}
          >
            <span role="gridcell">
              <input
                type="checkbox"
                aria-label={file.path}
                disabled={file.locked}
                checked={ticked.has(file.path)}
                onChange={() => setTicked((current) => new Set(current.has(file.path) ? [] : [file.path]))}
              />
            </span>
            <span role="gridcell">
              {file.path} {file.size} {file.risk}
              <button type="button">search {file.path}</button>
            </span>
          </div>
        ))}
      </div>
    );
  }

  it.each([
    ["en", "C:\\pagefile.sys, 8.00 GB, Critical risk, cannot be ticked: too risky"],
    ["zh", "C:\\pagefile.sys，8.00 GB，Critical risk，不可勾选：too risky"],
    ["zh-TW", "C:\\pagefile.sys，8.00 GB，Critical risk，不可勾選：too risky"],
    ["ja", "C:\\pagefile.sys、8.00 GB、Critical risk、選択できません：too risky"],
  ])("says the item once, not its buttons, and why it cannot be ticked (%s)", async (language, name) => {
    await act(() => i18n.changeLanguage(language));
    try {
      render(<Named />);
      const locked = screen.getByRole("row", { name });
      expect(locked.getAttribute("aria-selected")).toBe("false");
      // Space finds no box to tick: the row stays as it was and says why.
      act(() => locked.focus());
      press(" ");
      expect(locked.getAttribute("aria-selected")).toBe("false");
    } finally {
      await act(() => i18n.changeLanguage("zh"));
    }
  });

  it("says the tick and its change with Space", () => {
    render(<Named />);
    const film = screen.getByRole("row", { name: "D:\\film.mkv，600.00 MB，Low risk" });
    expect(film.getAttribute("aria-selected")).toBe("false");
    act(() => film.focus());
    press(" ");
    expect(film.getAttribute("aria-selected")).toBe("true");
    expect(screen.getByRole("row", { name: "D:\\film.mkv，600.00 MB，Low risk", selected: true })).toBe(film);
  });
});

describe("a group of buttons as one stop", () => {
  const names = ["Junk", "Large files", "Hotspots", "Registry"];

  function Sidebar({ initial = 1 }: { initial?: number }) {
    const [chosen, setChosen] = useState(initial);
    const group = useRovingList({ kind: "group", count: names.length, label: "modules", chosen });
    return (
      <>
        <nav {...group.listProps}>
          {names.map((name, index) => (
            <button key={name} type="button" aria-current={index === chosen ? "page" : undefined} {...group.rowProps(index)} onClick={() => setChosen(index)}>
              {name}
            </button>
          ))}
        </nav>
        <button type="button">scan</button>
      </>
    );
  }

  const tabStops = () =>
    [...document.querySelectorAll<HTMLElement>("nav button")].filter((node) => node.tabIndex === 0).map((node) => node.textContent);

  it("enters at the chosen button, moves by arrows, Home and End, and leaves Enter and Space to the buttons", () => {
    render(<Sidebar />);
    expect(screen.getByRole("navigation", { name: "modules" })).toBeTruthy();
    expect(tabStops()).toEqual(["Large files"]);
    act(() => screen.getByRole("button", { name: "Large files" }).focus());
    const moves: [string, string][] = [
      ["ArrowDown", "Hotspots"],
      ["ArrowRight", "Registry"],
      ["ArrowDown", "Registry"],
      ["Home", "Junk"],
      ["ArrowUp", "Junk"],
      ["End", "Registry"],
      ["ArrowLeft", "Hotspots"],
    ];
    for (const [key, expected] of moves) {
      press(key);
      expect(document.activeElement?.textContent, key).toBe(expected);
    }
    // Enter and Space are not taken: the browser presses the button.
    expect(fireEvent.keyDown(document.activeElement as Element, { key: "Enter" })).toBe(true);
    expect(fireEvent.keyDown(document.activeElement as Element, { key: " " })).toBe(true);
    // Leaving without a choice, Tab comes back to the chosen button.
    act(() => screen.getByRole("button", { name: "scan" }).focus());
    expect(tabStops()).toEqual(["Large files"]);
    // A choice moves the stop with it.
    act(() => screen.getByRole("button", { name: "Registry" }).click());
    act(() => screen.getByRole("button", { name: "scan" }).focus());
    expect(tabStops()).toEqual(["Registry"]);
  });
});
