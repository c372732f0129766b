import type { ComponentProps, MouseEvent } from "react";
import { opener } from "../framework";
import { cx } from "./cx";
import { ExternalLink } from "./icons";

export type LinkProps = ComponentProps<"a"> & { icon?: boolean };

const sameWindowTargets = new Set(["", "_self", "_parent", "_top"]);

// The windows refuse to open new ones: a link meant for a new window opens in
// the system's browser instead.
function openOutside(href: string) {
  const url = new URL(href, window.location.href).toString();
  void opener.openUrl(url).catch((error: unknown) => console.error("Failed to open", url, String(error)));
}

export function Link({ icon = true, target, rel, className, children, onClick, onAuxClick, ...rest }: LinkProps) {
  const newWindow = target !== undefined && !sameWindowTargets.has(target);
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    if (!newWindow || event.defaultPrevented || rest.href === undefined) return;
    event.preventDefault();
    openOutside(rest.href);
  };
  return (
    <a
      target={target}
      // A page opened in a new window gets no handle back to this one.
      rel={rel ?? (target === "_blank" ? "noopener noreferrer" : undefined)}
      className={cx("text-moon underline underline-offset-2 hover:text-zelk-hover active:text-zelk-pressed", className)}
      onClick={(event) => {
        onClick?.(event);
        open(event);
      }}
      onAuxClick={(event) => {
        onAuxClick?.(event);
        // The middle button opens a new window too.
        if (event.button === 1) open(event);
      }}
      {...rest}
    >
      {children}
      {icon && <ExternalLink className="ml-1 inline-block size-[0.9em] align-[-0.1em]" />}
    </a>
  );
}
