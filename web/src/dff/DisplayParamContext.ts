import { createContext, useContext } from "react";
import type { DisplayedParam } from "./paramStrip";

// Set by the bound control under the mouse, shown in the parameter strip.
// Only a form root provides it; a form whose root failed its check has no
// strip, and its bound controls simply set nothing.
export type SetDisplayedParam = (shown: DisplayedParam | undefined) => void;

export const DisplayParamContext = createContext<SetDisplayedParam | undefined>(undefined);

export function useDisplayParam(shown: DisplayedParam): { onMouseEnter: () => void; onMouseLeave: () => void } {
  const setDisplayed = useContext(DisplayParamContext);
  return {
    onMouseEnter: () => setDisplayed?.(shown),
    onMouseLeave: () => setDisplayed?.(undefined),
  };
}
