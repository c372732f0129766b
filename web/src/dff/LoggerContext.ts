import { createContext, useContext } from "react";

// The viewer's log function, for every control inside it.
export type Logger = (message: string) => void;

export const LoggerContext = createContext<Logger | undefined>(undefined);

export function useLoggerContext(): Logger {
  const log = useContext(LoggerContext);
  if (!log) throw new Error("No LoggerContext.Provider found when calling useLoggerContext");
  return log;
}
