import { useState, type ButtonHTMLAttributes, type Ref } from "react";

export interface BusyButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type"> {
  /** Its request runs: the button says it is busy and refuses presses until the answer. */
  busy: boolean;
  ref?: Ref<HTMLButtonElement>;
}

/**
 * A button whose act runs a while. A disabled button drops the focus to the page, so while busy,
 * or once disabled while it holds the focus, it stays in the tab order with the focus and says it
 * may not be pressed (aria-disabled, styled as disabled) instead; presses are ignored meanwhile.
 */
export function BusyButton({ busy, disabled = false, onClick, onFocus, onBlur, ref, ...rest }: BusyButtonProps) {
  const [focused, setFocused] = useState(false);
  const refused = busy || disabled;
  return (
    <button
      ref={ref}
      type="button"
      {...rest}
      disabled={disabled && !busy && !focused}
      aria-disabled={refused || undefined}
      aria-busy={busy || undefined}
      onFocus={(event) => {
        setFocused(true);
        onFocus?.(event);
      }}
      onBlur={(event) => {
        setFocused(false);
        onBlur?.(event);
      }}
      onClick={(event) => {
        if (!refused) onClick?.(event);
      }}
    />
  );
}
