import { createContext, useContext } from "react";
import type { ModbusBase } from "./addressing";

export interface ModbusBaseState {
  base: ModbusBase | undefined;
  setBase: (base: ModbusBase) => void;
}

export const ModbusBaseContext = createContext<ModbusBaseState | undefined>(undefined);

export function useModbusBaseContext(): ModbusBaseState {
  const state = useContext(ModbusBaseContext);
  if (!state) throw new Error("No ModbusBaseContext.Provider found when calling useModbusBaseContext");
  return state;
}
