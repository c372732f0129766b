import type { ReactNode } from "react";
import { cx } from "../kit/cx";

// A product to choose: its name and description (and picture, where the
// assets hold one), marked while chosen.
export function Choice({
  name,
  description,
  chosen,
  large,
  onChoose,
  children,
}: {
  name: string;
  description: string;
  chosen: boolean;
  large?: boolean;
  onChoose: () => void;
  children?: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={chosen}
      onClick={onChoose}
      className={cx(
        "flex flex-col items-start gap-1 rounded-md border-2 bg-gray p-3 text-left hover:bg-gray-light",
        chosen ? "border-zelk" : "border-transparent",
        large ? "w-64 p-5" : "w-56",
      )}
    >
      <span className={cx("font-bold", large && "text-lg")}>{name}</span>
      <span className="text-sm">{description}</span>
      {children}
    </button>
  );
}
