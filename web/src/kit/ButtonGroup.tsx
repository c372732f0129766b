import { useLayoutEffect, useRef, useState } from "react";
import { cx } from "./cx";

export interface ButtonGroupOption<T> {
  label: string;
  value: T;
}

export interface ButtonGroupProps<T> {
  options: readonly ButtonGroupOption<T>[];
  value?: T;
  onChange?: (value: T) => void;
  disabled?: boolean;
  className?: string;
}

export function ButtonGroup<T>({ options, value, onChange, disabled, className }: ButtonGroupProps<T>) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const selected = options.findIndex((option) => Object.is(option.value, value));
  const [highlight, setHighlight] = useState<{ left: number; width: number } | null>(null);

  // One highlight element slides between the buttons, so it is placed by measure.
  useLayoutEffect(() => {
    const button = selected >= 0 ? buttons.current[selected] : null;
    setHighlight(button ? { left: button.offsetLeft, width: button.offsetWidth } : null);
  }, [selected, options]);

  return (
    <div className={cx("relative inline-flex rounded bg-gray p-0.5", className)}>
      <span
        aria-hidden
        className={cx(
          "absolute top-0.5 bottom-0.5 rounded transition-[left,width] duration-100 ease-linear",
          disabled ? "bg-moon-thin" : "bg-zelk",
          !highlight && "hidden",
        )}
        style={highlight ?? undefined}
      />
      {options.map((option, index) => (
        <button
          key={index}
          ref={(element) => {
            buttons.current[index] = element;
          }}
          type="button"
          disabled={disabled}
          aria-pressed={index === selected}
          className={cx(
            "relative cursor-pointer rounded px-4 py-1 text-sm outline-none select-none focus-visible:ring-2 focus-visible:ring-moon disabled:cursor-default",
            index === selected ? "font-bold text-gray-dark" : "text-moon enabled:hover:text-zelk-hover disabled:text-moon-thin",
          )}
          onClick={() => onChange?.(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
