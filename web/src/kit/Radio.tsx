import type { ComponentProps, ReactNode } from "react";
import { checkedColor } from "./Checkbox";
import { cx } from "./cx";

type NativeProps = Omit<ComponentProps<"input">, "type">;

export type BareRadioProps = NativeProps & { currentColorOnChecked?: boolean };

export function BareRadio({ currentColorOnChecked, className, ...rest }: BareRadioProps) {
  return (
    <span className={cx("relative inline-flex size-5 shrink-0", className)}>
      <input
        type="radio"
        className="peer absolute inset-0 z-10 m-0 cursor-pointer opacity-0 disabled:cursor-default"
        {...rest}
      />
      <span
        aria-hidden
        className={cx(
          "absolute inset-0.5 rounded-full border-2 border-moon peer-disabled:border-moon-thin",
          "peer-checked:border-current peer-focus-visible:ring-2 peer-focus-visible:ring-moon",
          checkedColor(currentColorOnChecked),
        )}
      />
      <span
        aria-hidden
        className={cx(
          "absolute inset-[6px] rounded-full bg-current [transform:scale(0)] transition-transform duration-150 peer-checked:[transform:scale(1)]",
          checkedColor(currentColorOnChecked),
        )}
      />
    </span>
  );
}

export type RadioProps = BareRadioProps & { children?: ReactNode };

export function Radio({ children, className, disabled, ...rest }: RadioProps) {
  return (
    <label
      className={cx(
        "inline-flex items-center gap-2 rounded px-2 py-1 select-none",
        disabled ? "cursor-default opacity-50" : "cursor-pointer hover:bg-gray active:bg-gray-light",
        className,
      )}
    >
      <BareRadio disabled={disabled} {...rest} />
      <span>{children}</span>
    </label>
  );
}

export type RadioImageProps = Omit<NativeProps, "title"> & { title?: ReactNode; children?: ReactNode };

// A picture choice: the radio itself is invisible, the title pill shows the choice.
export function RadioImage({ title, children, className, disabled, ...rest }: RadioImageProps) {
  return (
    <label
      className={cx(
        "inline-flex flex-col items-center gap-2 select-none",
        disabled ? "cursor-default opacity-50" : "cursor-pointer",
        className,
      )}
    >
      <input type="radio" disabled={disabled} className="peer sr-only" {...rest} />
      <span className="rounded-full border-2 border-zelk px-3 py-0.5 text-sm text-moon peer-checked:bg-zelk peer-checked:font-semibold peer-checked:text-gray-dark peer-focus-visible:ring-2 peer-focus-visible:ring-moon">
        {title}
      </span>
      {children}
    </label>
  );
}
