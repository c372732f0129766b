import type { ComponentProps } from "react";
import { cx } from "./cx";
import { ExternalLink } from "./icons";

export type LinkProps = ComponentProps<"a"> & { icon?: boolean };

export function Link({ icon = true, target, rel, className, children, ...rest }: LinkProps) {
  return (
    <a
      target={target}
      // A page opened in a new window gets no handle back to this one.
      rel={rel ?? (target === "_blank" ? "noopener noreferrer" : undefined)}
      className={cx("text-moon underline underline-offset-2 hover:text-zelk-hover active:text-zelk-pressed", className)}
      {...rest}
    >
      {children}
      {icon && <ExternalLink className="ml-1 inline-block size-[0.9em] align-[-0.1em]" />}
    </a>
  );
}
