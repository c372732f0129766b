// What the viewer uses of the window's unit connection, as an interface of
// its own so the controls state exactly what they call.

import { useContext } from "react";
import { ZelkUnitConnectionContext } from "../connection/ZelkConnectionContext";
import type { MemoryKind } from "./paramStrip";

export type UnitResult<T> = { type: "ok"; value: T } | { type: "error"; error: string };
export type UnitListener<T> = (result: UnitResult<T>) => void;

export interface DffUnit {
  subscribeParameter(memType: MemoryKind, index: number, listener: UnitListener<number>): () => void;
  setParameter(memType: MemoryKind, index: number, value: number): Promise<UnitResult<number>>;
  subscribeBit(memType: MemoryKind, index: number, bit: number, listener: UnitListener<boolean>): () => void;
  setParameterBit(memType: MemoryKind, index: number, bit: number, value: boolean): Promise<UnitResult<boolean>>;
  subscribeString(start: number, listener: UnitListener<string>): () => void;
  setParameterString(start: number, text: string): Promise<UnitResult<string>>;
  subscribeTypeEnquiry(listener: UnitListener<string>): () => void;
}

export function useDffUnit(): DffUnit | undefined {
  return useContext(ZelkUnitConnectionContext);
}

// Memory of a bound number or bit control.
export function memoryOf(memoryType: string | undefined): MemoryKind {
  return memoryType === undefined || memoryType === "mtRam" ? "ram" : "eeprom";
}

export const defaultParameter = 1;
