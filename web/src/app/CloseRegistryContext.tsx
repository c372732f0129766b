import { createContext, useContext } from "react";
import type { CloseRegistry } from "./closeRegistry";

export const CloseRegistryContext = createContext<CloseRegistry | undefined>(undefined);

export function useCloseRegistry(): CloseRegistry {
  const registry = useContext(CloseRegistryContext);
  if (!registry) throw new Error("No CloseRegistryContext.Provider found when calling useCloseRegistry");
  return registry;
}
