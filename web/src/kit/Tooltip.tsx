import {
  arrow,
  autoUpdate,
  flip,
  FloatingArrow,
  offset,
  shift,
  useFloating,
  useHover,
  useInteractions,
  useRole,
  type Placement,
} from "@floating-ui/react";
import { useRef, useState, type ReactNode } from "react";
import { cx } from "./cx";
import { edgePadding } from "./floating";
import { Layer } from "./LayerRoot";

// "hover": shown after the pointer rests on the anchor; true or false: the
// owner alone decides (a hint pinned beside a field).
export type TooltipEnabled = "hover" | boolean;

export const hoverRestMs = 200;

interface TipOptions {
  placement: Placement;
  fallbackPlacements: Placement[];
  enabled: TooltipEnabled;
  arrowWidth: number;
  arrowHeight: number;
  offsetOverrides?: Partial<Record<Placement, number>>;
}

function useTip({ placement, fallbackPlacements, enabled, arrowWidth, arrowHeight, offsetOverrides }: TipOptions) {
  const [hoverOpen, setHoverOpen] = useState(false);
  const arrowRef = useRef<SVGSVGElement>(null);
  const open = enabled === "hover" ? hoverOpen : enabled;
  const floating = useFloating({
    open,
    onOpenChange: setHoverOpen,
    placement,
    strategy: "fixed",
    middleware: [
      offset(({ placement: side }) => offsetOverrides?.[side] ?? arrowHeight + 4),
      // Flip only for want of room on the chosen side; shift handles the rest.
      flip({ fallbackPlacements, padding: edgePadding, crossAxis: false }),
      shift({ padding: edgePadding }),
      arrow({ element: arrowRef, padding: 4 }),
    ],
    whileElementsMounted: autoUpdate,
  });
  const interactions = useInteractions([
    useHover(floating.context, { enabled: enabled === "hover", restMs: hoverRestMs, delay: { close: 0 } }),
    useRole(floating.context, { role: "tooltip" }),
  ]);
  return { open, floating, interactions, arrowRef, arrowWidth, arrowHeight };
}

type Tip = ReturnType<typeof useTip>;

function TipLayer({ tip, className, children }: { tip: Tip; className: string; children: ReactNode }) {
  const { floating, interactions, arrowRef, arrowWidth, arrowHeight } = tip;
  if (!tip.open) return null;
  return (
    <Layer>
      <div
        ref={floating.refs.setFloating}
        style={floating.floatingStyles}
        className={cx("z-50 whitespace-pre-line", className)}
        {...interactions.getFloatingProps()}
      >
        {children}
        <FloatingArrow ref={arrowRef} context={floating.context} width={arrowWidth} height={arrowHeight} className="fill-moon" />
      </div>
    </Layer>
  );
}

export interface TooltipProps {
  content: ReactNode;
  placement?: Placement;
  fallbackPlacements?: Placement[];
  enabled?: TooltipEnabled;
  inline?: boolean;
  /** The anchor's classes in place of its own width. */
  className?: string;
  children?: ReactNode;
}

export function Tooltip({
  content,
  placement = "top",
  fallbackPlacements = ["bottom", "left", "right"],
  enabled = "hover",
  inline,
  className,
  children,
}: TooltipProps) {
  const tip = useTip({ placement, fallbackPlacements, enabled, arrowWidth: 10, arrowHeight: 5 });
  const Anchor = inline ? "span" : "div";
  return (
    <>
      <Anchor
        ref={tip.floating.refs.setReference}
        className={className ?? (inline ? "inline" : "w-fit")}
        {...tip.interactions.getReferenceProps()}
      >
        {children}
      </Anchor>
      <TipLayer tip={tip} className="max-w-64 rounded bg-moon px-2 py-1 text-xs text-gray-dark shadow-md">
        {content}
      </TipLayer>
    </>
  );
}

export interface LargeTooltipProps {
  content: ReactNode;
  placement?: Placement;
  fallbackPlacements?: Placement[];
  enabled?: TooltipEnabled;
  offsetOverrides?: Partial<Record<Placement, number>>;
  className?: string;
  children?: ReactNode;
}

export function LargeTooltip({
  content,
  placement = "left",
  fallbackPlacements = ["bottom", "top"],
  enabled = "hover",
  offsetOverrides,
  className,
  children,
}: LargeTooltipProps) {
  const tip = useTip({ placement, fallbackPlacements, enabled, arrowWidth: 22, arrowHeight: 11, offsetOverrides });
  return (
    <>
      <div ref={tip.floating.refs.setReference} className={className} {...tip.interactions.getReferenceProps()}>
        {children}
      </div>
      <TipLayer tip={tip} className="max-w-md rounded-md bg-moon p-4 text-sm text-gray-dark shadow-lg">
        {content}
      </TipLayer>
    </>
  );
}
