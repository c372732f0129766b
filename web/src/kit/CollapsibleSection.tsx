import { useState, type ReactNode } from "react";
import { cx } from "./cx";
import { ExpandRight } from "./icons";

export interface CollapsibleSectionProps {
  title?: ReactNode;
  children?: ReactNode;
  defaultOpen?: boolean;
  isEmpty?: boolean;
  className?: string;
}

export function CollapsibleSection({ title, children, defaultOpen = false, isEmpty, className }: CollapsibleSectionProps) {
  const [open, setOpen] = useState(defaultOpen);
  const turned = open && !isEmpty;
  return (
    <details
      open={open}
      className={className}
      onToggle={(event) => {
        // The toggle event also comes from children's own disclosures.
        if (event.target === event.currentTarget) setOpen(event.currentTarget.open);
      }}
    >
      <summary
        className={cx(
          "flex list-none items-center gap-1 rounded px-1 py-0.5 select-none [&::-webkit-details-marker]:hidden",
          isEmpty ? "cursor-default" : "cursor-pointer hover:bg-gray active:bg-gray-light",
        )}
        onClick={(event) => {
          // Nothing to show: the section keeps its state.
          if (isEmpty) event.preventDefault();
        }}
      >
        <ExpandRight
          className={cx(
            "shrink-0 transition-transform duration-200",
            turned && "[transform:rotate(90deg)]",
            isEmpty && "opacity-40",
          )}
        />
        {title}
      </summary>
      {open && children}
    </details>
  );
}
