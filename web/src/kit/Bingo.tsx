import type { ComponentProps } from "react";
import { cx } from "./cx";

export function BingoContainer({ className, ...rest }: ComponentProps<"div">) {
  return (
    <div
      className={cx("grid grid-cols-[repeat(10,2rem)] gap-1 overflow-auto rounded border border-moon-thin bg-gray-dark p-1.5 shadow-lg", className)}
      {...rest}
    />
  );
}

export type BingoNumberProps = Omit<ComponentProps<"button">, "type"> & { selected?: boolean };

export function BingoNumber({ selected, className, ...rest }: BingoNumberProps) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      className={cx(
        "size-8 cursor-pointer rounded text-sm select-none disabled:cursor-default disabled:opacity-40",
        selected ? "bg-moon font-bold text-gray-dark" : "text-moon enabled:hover:bg-gray",
        className,
      )}
      {...rest}
    />
  );
}
