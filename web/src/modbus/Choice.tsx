import type { ReactNode } from "react";
import { productPictures } from "../chrome/devicePicture";
import { cx } from "../kit/cx";
import type { ModbusDevice } from "./categories";

function pictureOf(device: ModbusDevice | "NW7"): string {
  if (device.startsWith("GZ5-1")) return productPictures["GZ5-1"];
  if (device.startsWith("GZ5")) return productPictures.GZ5;
  return productPictures[device as "NQ8" | "NW7" | "GV8" | "W63" | "W38" | "P49"];
}

// A product to choose: its picture, name and description, marked while chosen.
export function Choice({
  device,
  name,
  description,
  chosen,
  large,
  onChoose,
  children,
}: {
  device: ModbusDevice | "NW7";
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
      <img src={pictureOf(device)} alt="" className={cx("self-center object-contain", large ? "h-32" : "h-16")} />
      <span className={cx("font-bold", large && "text-lg")}>{name}</span>
      <span className="text-sm">{description}</span>
      {children}
    </button>
  );
}
