import { createContext, useContext, useSyncExternalStore } from "react";
import type { ApiServerConnection } from "../api/apiServerConnection";

export const ZelkServerConnectionContext = createContext<ApiServerConnection | undefined>(undefined);

export function useZelkServerConnectionContext(): ApiServerConnection {
  const connection = useContext(ZelkServerConnectionContext);
  if (!connection) {
    throw new Error("No ZelkServerConnectionContext.Provider found when calling useZelkServerConnectionContext");
  }
  return connection;
}

/** How many CFG transfer streams of the window are open: of one bus connection, or of any. */
export function useOpenTransfers(owner?: object): number {
  const { openTransfers } = useZelkServerConnectionContext();
  return useSyncExternalStore(openTransfers.subscribe, () => openTransfers.count(owner));
}
