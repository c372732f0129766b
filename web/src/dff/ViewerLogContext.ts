import { createContext } from "react";
import type { LogEntry } from "./log";

// The log as the parameter strip needs it: whether there is anything to see,
// and how to open the log view.
export interface ViewerLog {
  entries: readonly LogEntry[];
  openLog: () => void;
}

export const ViewerLogContext = createContext<ViewerLog>({ entries: [], openLog: () => {} });
