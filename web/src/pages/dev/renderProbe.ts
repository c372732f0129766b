import { createContext, useContext } from "react";

// Tells a test which parts of a grid drew; nobody listens outside tests.
export const RenderProbe = createContext<((part: string) => void) | null>(null);

export function useRenderProbe(part: string) {
  useContext(RenderProbe)?.(part);
}
