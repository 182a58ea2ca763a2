import { ChevronDown } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import {
  alignMenu,
  filterOptions,
  horizontalBounds,
  opensUpward,
  typeAheadMatch,
  type Alignment,
  type SelectOption,
} from "./selectPlacement";
import "./SelectMenu.css";

export type { SelectOption } from "./selectPlacement";

export interface SelectMenuProps {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  widthClass?: string;
  size?: "md" | "sm";
  menuMaxHeightClass?: string;
  disabled?: boolean;
  variant?: "default" | "bare";
  searchable?: boolean;
  searchPlaceholder?: string;
  emptyText?: string;
  "aria-label"?: string;
}

function clippingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.overflowX !== "visible" || style.overflowY !== "visible") return node;
  }
  return null;
}

export function SelectMenu({
  value,
  options,
  onChange,
  widthClass = "w-28",
  size = "md",
  menuMaxHeightClass = "max-h-64",
  disabled,
  variant = "default",
  searchable,
  searchPlaceholder,
  emptyText,
  ...rest
}: SelectMenuProps) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const [activeIndex, setActiveIndex] = useState(0);
  const [upward, setUpward] = useState(false);
  const [alignment, setAlignment] = useState<Alignment | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const typed = useRef({ text: "", at: 0 });
  const listId = useId();
  const labelId = useId();
  const valueId = useId();
  const buttonId = useId();
  const optionId = (index: number) => `${listId}-option-${index}`;

  const selected = options.find((option) => option.value === value);
  const visible = searchable ? filterOptions(options, filter) : options;
  const active = activeIndex < visible.length ? activeIndex : 0;
  const activeId = visible.length > 0 ? optionId(active) : undefined;

  const close = (refocus = false) => {
    setOpen(false);
    setFilter("");
    setAlignment(null);
    if (refocus) buttonRef.current?.focus();
  };

  const openAt = (index: number) => {
    const box = buttonRef.current?.getBoundingClientRect();
    if (box) setUpward(opensUpward(window.innerHeight - box.bottom, box.top));
    setActiveIndex(Math.max(0, index));
    typed.current = { text: "", at: 0 };
    setOpen(true);
  };

  const selectedIndex = () => options.findIndex((option) => option.value === value);

  const toggle = () => {
    if (disabled) return;
    if (open) close();
    // Opens on the current choice, so an Enter at once keeps it.
    else openAt(selectedIndex());
  };

  // The focus comes back to the button, so the next key goes on from where the choice was made.
  const pick = (option: SelectOption) => {
    onChange(option.value);
    close(true);
  };

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (!rootRef.current?.contains(event.target as Node)) close();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("mousedown", onMouseDown);
    document.addEventListener("keydown", onKeyDown);
    return () => {
      document.removeEventListener("mousedown", onMouseDown);
      document.removeEventListener("keydown", onKeyDown);
    };
  }, [open]);

  // An open list takes the keys, a searchable one gives them to its field: once placed, since a
  // menu still hidden for its measuring cannot take the focus.
  const placed = alignment !== null;
  useEffect(() => {
    if (open && placed) (searchable ? searchRef : listRef).current?.focus({ preventScroll: true });
  }, [open, placed, searchable]);

  // Keep the menu inside the window and any clipping ancestor.
  useLayoutEffect(() => {
    if (!open || !menuRef.current || !buttonRef.current || !rootRef.current) return;
    const button = buttonRef.current.getBoundingClientRect();
    const clip = clippingAncestor(rootRef.current)?.getBoundingClientRect() ?? null;
    const bounds = horizontalBounds(window.innerWidth, clip);
    setAlignment(alignMenu(button, menuRef.current.scrollWidth, bounds));
  }, [open]);

  useEffect(() => {
    if (!open) return;
    menuRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active]);

  /** The keys both the list and the search field share; true when the key was used. */
  const commonKey = (event: ReactKeyboardEvent, wrap: boolean): boolean => {
    const last = visible.length - 1;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        if (visible.length > 0) {
          const step = event.key === "ArrowDown" ? 1 : -1;
          const next = active + step;
          setActiveIndex(wrap ? (next + visible.length) % visible.length : Math.min(Math.max(next, 0), last));
        }
        return true;
      }
      case "Enter":
        if (visible[active]) pick(visible[active]);
        return true;
      case "Escape":
        close(true);
        return true;
      case "Tab":
        // Tab goes on from the button, past the closing list.
        close(true);
        return false;
      default:
        return false;
    }
  };

  const onListKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape" || event.key === "Enter" || event.key.startsWith("Arrow")) event.stopPropagation();
    // Any other key ends a typed word, so a Space after it chooses.
    if (event.key.length !== 1) typed.current.text = "";
    if (commonKey(event, false)) {
      event.preventDefault();
      return;
    }
    if (event.key === "Home" || event.key === "End") {
      event.preventDefault();
      if (visible.length > 0) setActiveIndex(event.key === "Home" ? 0 : visible.length - 1);
      return;
    }
    if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
    event.preventDefault();
    const now = Date.now();
    const text = now - typed.current.at < 700 ? typed.current.text + event.key : event.key;
    typed.current = { text, at: now };
    if (text === " ") {
      typed.current.text = "";
      if (visible[active]) pick(visible[active]);
      return;
    }
    const match = typeAheadMatch(visible, active, text.trimStart());
    if (match >= 0) setActiveIndex(match);
  };

  const onSearchKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape" || event.key === "Enter") event.stopPropagation();
    if (commonKey(event, true) && event.key !== "Tab") event.preventDefault();
  };

  const onButtonKey = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (open || disabled || (event.key !== "ArrowDown" && event.key !== "ArrowUp")) return;
    event.preventDefault();
    const index = selectedIndex();
    openAt(index >= 0 ? index : event.key === "ArrowUp" ? options.length - 1 : 0);
  };

  const menuStyle = alignment
    ? { [alignment.side]: 0, maxWidth: alignment.maxWidth }
    : { left: 0, visibility: "hidden" as const };
  const listName = rest["aria-label"] ? labelId : buttonId;

  return (
    <div ref={rootRef} className={`select-menu select-menu--${size} select-menu--${variant} ${widthClass}`}>
      {rest["aria-label"] && (
        <span id={labelId} hidden>
          {rest["aria-label"]}
        </span>
      )}
      <button
        ref={buttonRef}
        id={buttonId}
        type="button"
        className={`select-menu__button${open ? " select-menu__button--open" : ""}`}
        disabled={disabled}
        title={selected?.title ?? selected?.label ?? value}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        // The name is the label followed by the shown value, so it holds the visible text.
        aria-labelledby={rest["aria-label"] ? `${labelId} ${valueId}` : undefined}
        onClick={toggle}
        onKeyDown={onButtonKey}
      >
        <span id={valueId} className="select-menu__value">
          {selected?.label ?? value}
        </span>
        <ChevronDown className="select-menu__chevron" size={14} aria-hidden />
      </button>
      {open && (
        <div
          ref={menuRef}
          className={`select-menu__menu glass-overlay${upward ? " select-menu__menu--up" : ""}`}
          style={menuStyle}
          // A click inside must not reach an enclosing label, which would press the button again.
          onClick={(event) => event.preventDefault()}
        >
          {searchable && (
            <input
              ref={searchRef}
              className="select-menu__search"
              value={filter}
              placeholder={searchPlaceholder}
              spellCheck={false}
              role="combobox"
              // Named as the picker it filters; the placeholder only hints at what to type.
              aria-labelledby={rest["aria-label"] ? labelId : undefined}
              aria-label={rest["aria-label"] ? undefined : searchPlaceholder}
              aria-expanded
              aria-controls={listId}
              aria-autocomplete="list"
              aria-activedescendant={activeId}
              onChange={(event) => {
                setFilter(event.target.value);
                setActiveIndex(0);
              }}
              onKeyDown={onSearchKey}
            />
          )}
          <div
            ref={listRef}
            id={listId}
            role="listbox"
            tabIndex={searchable ? undefined : -1}
            aria-labelledby={listName}
            aria-activedescendant={searchable ? undefined : activeId}
            className={`select-menu__list ${menuMaxHeightClass}`}
            onKeyDown={searchable ? undefined : onListKey}
          >
            {visible.length === 0 && emptyText && <div className="select-menu__empty">{emptyText}</div>}
            {visible.map((option, index) => {
              const classes = ["select-menu__option"];
              if (option.value === value) classes.push("select-menu__option--selected");
              if (index === active) classes.push("select-menu__option--active");
              return (
                <div
                  key={option.value}
                  id={optionId(index)}
                  data-index={index}
                  role="option"
                  aria-selected={option.value === value}
                  className={classes.join(" ")}
                  title={option.title}
                  onMouseDown={(event) => event.preventDefault()}
                  onMouseMove={() => index !== active && setActiveIndex(index)}
                  onClick={() => pick(option)}
                >
                  <span className="select-menu__option-label">{option.label}</span>
                  {option.value === value && <span className="select-menu__dot" aria-hidden />}
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
