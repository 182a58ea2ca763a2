import { ChevronDown } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { alignMenu, filterOptions, horizontalBounds, opensUpward, type Alignment, type SelectOption } from "./selectPlacement";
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
  const listId = useId();
  const labelId = useId();
  const valueId = useId();

  const selected = options.find((option) => option.value === value);
  const visible = searchable ? filterOptions(options, filter) : options;
  const active = activeIndex < visible.length ? activeIndex : 0;

  const close = () => {
    setOpen(false);
    setFilter("");
    setAlignment(null);
  };

  const toggle = () => {
    if (disabled) return;
    if (open) {
      close();
      return;
    }
    const box = buttonRef.current?.getBoundingClientRect();
    if (box) setUpward(opensUpward(window.innerHeight - box.bottom, box.top));
    setActiveIndex(0);
    setOpen(true);
  };

  const pick = (option: SelectOption) => {
    onChange(option.value);
    close();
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

  // Keep the menu inside the window and any clipping ancestor.
  useLayoutEffect(() => {
    if (!open || !menuRef.current || !buttonRef.current || !rootRef.current) return;
    const button = buttonRef.current.getBoundingClientRect();
    const clip = clippingAncestor(rootRef.current)?.getBoundingClientRect() ?? null;
    const bounds = horizontalBounds(window.innerWidth, clip);
    setAlignment(alignMenu(button, menuRef.current.scrollWidth, bounds));
  }, [open]);

  useEffect(() => {
    if (!open || !searchable) return;
    menuRef.current?.querySelector<HTMLElement>(`[data-index="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, searchable, active]);

  const onSearchKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (visible.length === 0) return;
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActiveIndex((active + step + visible.length) % visible.length);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (visible[active]) pick(visible[active]);
    }
  };

  const menuStyle = alignment
    ? { [alignment.side]: 0, maxWidth: alignment.maxWidth }
    : { left: 0, visibility: "hidden" as const };

  return (
    <div ref={rootRef} className={`select-menu select-menu--${size} select-menu--${variant} ${widthClass}`}>
      {rest["aria-label"] && (
        <span id={labelId} hidden>
          {rest["aria-label"]}
        </span>
      )}
      <button
        ref={buttonRef}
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
        >
          {searchable && (
            <input
              className="select-menu__search"
              autoFocus
              value={filter}
              placeholder={searchPlaceholder}
              spellCheck={false}
              onChange={(event) => {
                setFilter(event.target.value);
                setActiveIndex(0);
              }}
              onKeyDown={onSearchKey}
            />
          )}
          <div id={listId} role="listbox" className={`select-menu__list ${menuMaxHeightClass}`}>
            {visible.length === 0 && emptyText && <div className="select-menu__empty">{emptyText}</div>}
            {visible.map((option, index) => {
              const classes = ["select-menu__option"];
              if (option.value === value) classes.push("select-menu__option--selected");
              if (searchable && index === active) classes.push("select-menu__option--active");
              return (
                <div
                  key={option.value}
                  data-index={index}
                  role="option"
                  aria-selected={option.value === value}
                  className={classes.join(" ")}
                  title={option.title}
                  onMouseDown={(event) => event.preventDefault()}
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
