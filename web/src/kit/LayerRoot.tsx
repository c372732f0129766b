import { FloatingPortal } from "@floating-ui/react";
import { createContext, useContext, useState, type ReactNode } from "react";

// undefined: no LayerRoot around (layers go to the page body); null: the
// LayerRoot's container is not mounted yet (layers wait for it).
const LayerContainer = createContext<HTMLElement | null | undefined>(undefined);

// Placed once around a window's content; dialogs, grids, lists and tips render
// into its container, which lies after the content and so stacks above it.
export function LayerRoot({ children }: { children?: ReactNode }) {
  const [container, setContainer] = useState<HTMLElement | null>(null);
  return (
    <LayerContainer.Provider value={container}>
      {children}
      <div ref={setContainer} data-layer-root="" className="relative z-50" />
    </LayerContainer.Provider>
  );
}

// Renders a floating layer into the LayerRoot's container.
export function Layer({ children }: { children?: ReactNode }) {
  return <FloatingPortal root={useContext(LayerContainer)}>{children}</FloatingPortal>;
}
