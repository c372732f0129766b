import type { ComponentProps } from "react";
import { cx } from "./cx";

export type ButtonToggleProps = Omit<ComponentProps<"input">, "type" | "title"> & {
  label: string;
  title?: string;
};

// A radio button drawn as a text tab with an accent bar under the checked one.
export function ButtonToggle({ label, title, className, disabled, ...radio }: ButtonToggleProps) {
  return (
    <label
      title={title}
      className={cx("relative inline-flex flex-col items-center", disabled ? "cursor-default opacity-50" : "cursor-pointer", className)}
    >
      <input type="radio" disabled={disabled} className="peer sr-only" {...radio} />
      <span className="rounded px-3 py-1 text-sm text-moon peer-checked:font-semibold peer-checked:text-zelk peer-focus-visible:ring-2 peer-focus-visible:ring-moon peer-enabled:hover:text-zelk-hover">
        {label}
      </span>
      <span aria-hidden className="h-0.5 w-full rounded bg-transparent peer-checked:bg-zelk" />
    </label>
  );
}
