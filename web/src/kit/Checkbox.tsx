import type { ComponentProps, ReactNode } from "react";
import { cx } from "./cx";
import { FilledCheckmark } from "./icons";

type NativeProps = Omit<ComponentProps<"input">, "type">;

export type BareCheckboxProps = NativeProps & { currentColorOnChecked?: boolean };

// Colour of a checked box or radio: the accent, or the text colour on request.
export function checkedColor(currentColorOnChecked: boolean | undefined) {
  return currentColorOnChecked
    ? "peer-checked:text-current peer-disabled:peer-checked:opacity-50"
    : "peer-checked:text-zelk peer-disabled:peer-checked:text-zelk-disabled";
}

const focusRing = "peer-focus-visible:ring-2 peer-focus-visible:ring-moon peer-focus-visible:ring-offset-1 peer-focus-visible:ring-offset-gray-dark";

// The native box is invisible but stays the element that takes the clicks and
// the keyboard; the drawn box and check mark follow its state.
export function BareCheckbox({ currentColorOnChecked, className, ...rest }: BareCheckboxProps) {
  return (
    <span className={cx("relative inline-flex size-5 shrink-0", className)}>
      <input
        type="checkbox"
        className="peer absolute inset-0 z-10 m-0 cursor-pointer opacity-0 disabled:cursor-default"
        {...rest}
      />
      <span
        aria-hidden
        className={cx(
          "absolute inset-0.5 rounded-sm border-2 border-moon peer-disabled:border-moon-thin peer-checked:border-transparent",
          focusRing,
        )}
      />
      <FilledCheckmark
        className={cx(
          "absolute inset-0 size-5 [transform:scale(0)] transition-transform duration-150 peer-checked:[transform:scale(1)]",
          checkedColor(currentColorOnChecked),
        )}
      />
    </span>
  );
}

export type CheckboxProps = BareCheckboxProps & { title?: string; children?: ReactNode };

export function Checkbox({ title, children, className, disabled, ...rest }: CheckboxProps) {
  return (
    <label
      title={title}
      className={cx(
        "inline-flex items-center gap-2 rounded px-2 py-1 select-none",
        disabled ? "cursor-default opacity-50" : "cursor-pointer hover:bg-gray active:bg-gray-light",
        className,
      )}
    >
      <BareCheckbox disabled={disabled} {...rest} />
      <span>{children}</span>
    </label>
  );
}
