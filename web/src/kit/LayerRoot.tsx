import { FloatingPortal } from "@floating-ui/react";
import { createContext, useContext, useState, type ReactNode } from "react";

// undefined: no LayerRoot around (layers go to the page body); null: the
// LayerRoot's container is not mounted yet (layers wait for it).
const LayerContainer = createContext<HTMLElement | null | undefined>(undefined);
const ModalContainer = createContext<HTMLElement | null | undefined>(undefined);

// Placed once around a window's content; dialogs, grids, lists and tips render
// into its containers, which lie after the content and so stack above it. The
// dialogs' container comes last: a tip the page keeps pinned never covers an
// open dialog, whichever opened first.
export function LayerRoot({ children }: { children?: ReactNode }) {
  const [container, setContainer] = useState<HTMLElement | null>(null);
  const [modals, setModals] = useState<HTMLElement | null>(null);
  return (
    <ModalContainer.Provider value={modals}>
      <LayerContainer.Provider value={container}>
        {children}
        <div ref={setContainer} data-layer-root="" className="relative z-50" />
        <div ref={setModals} data-layer-root="dialogs" className="relative z-50" />
      </LayerContainer.Provider>
    </ModalContainer.Provider>
  );
}

// Renders a floating layer into the LayerRoot's container.
export function Layer({ children }: { children?: ReactNode }) {
  return <FloatingPortal root={useContext(LayerContainer)}>{children}</FloatingPortal>;
}

// Renders a dialog into the dialogs' container; the layers opened inside it
// (its lists, grids and tips) go there too, above it.
export function ModalLayer({ children }: { children?: ReactNode }) {
  const modals = useContext(ModalContainer);
  return (
    <FloatingPortal root={modals}>
      <LayerContainer.Provider value={modals}>{children}</LayerContainer.Provider>
    </FloatingPortal>
  );
}
