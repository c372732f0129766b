import type { ComponentProps } from "react";
import { cx } from "./cx";

export function HFlex({ className, ...rest }: ComponentProps<"div">) {
  return <div className={cx("flex flex-wrap items-center gap-3", className)} {...rest} />;
}
