import type { ComponentProps } from "react";
import { cx } from "./cx";

export type InputProps = ComponentProps<"input"> & { error?: boolean };

export const inputLook =
  "rounded border border-moon-thin bg-transparent px-3 py-1.5 text-moon outline-none placeholder:text-moon-thin " +
  "enabled:hover:border-moon focus:border-zelk disabled:text-moon-thin";

export function Input({ error, className, ...rest }: InputProps) {
  return (
    <input
      aria-invalid={error || undefined}
      className={cx(inputLook, error && "border-red ring-1 ring-red focus:border-red", className)}
      {...rest}
    />
  );
}
