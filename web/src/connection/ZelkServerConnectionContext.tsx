import { createContext, useContext } from "react";
import type { ApiServerConnection } from "../api/apiServerConnection";

export const ZelkServerConnectionContext = createContext<ApiServerConnection | undefined>(undefined);

export function useZelkServerConnectionContext(): ApiServerConnection {
  const connection = useContext(ZelkServerConnectionContext);
  if (!connection) {
    throw new Error("No ZelkServerConnectionContext.Provider found when calling useZelkServerConnectionContext");
  }
  return connection;
}
