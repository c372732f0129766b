import { flip, offset, shift, size, type Middleware, type Placement } from "@floating-ui/react";

// Floating layers keep this far from the window's edges.
export const edgePadding = 12;

// Placement of a pop-up below (or, without room, above) its anchor: kept
// inside the window and never taller than the room left, scrolling beyond it.
export function popupMiddleware(fallback: Placement, matchWidth = false): Middleware[] {
  return [
    offset(4),
    // Flip only for want of room below or above; shift handles the sides.
    flip({ padding: edgePadding, fallbackPlacements: [fallback], crossAxis: false }),
    shift({ padding: edgePadding }),
    size({
      padding: edgePadding,
      apply({ availableHeight, rects, elements }) {
        elements.floating.style.maxHeight = `${Math.max(0, Math.floor(availableHeight))}px`;
        if (matchWidth) elements.floating.style.minWidth = `${rects.reference.width}px`;
      },
    }),
  ];
}
