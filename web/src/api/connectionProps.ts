// How a bus or a unit on it is reached, and the request paths built from it.

import type { ZelkAddr } from "./zelkAddr";
import { zelkAddrToString } from "./zelkAddr";

export type ZelkBusConnectionProps =
  | { type: "net"; socketAddr: string }
  | { type: "serial"; serialPort: string; baudrate?: number };

export type ZelkUnit = "central" | ZelkAddr;

export type ZelkUnitConnectionProps = ZelkBusConnectionProps & { zelkUnit: ZelkUnit };

export type MemType = "ram" | "eeprom";

export type PathArg = ZelkUnit | string | number;

// The bus's own segments, then one or two per argument: a module address
// adds "units" and its text, a text itself, a number its decimal text.
// Every segment is percent-encoded.
export function busPath(connection: ZelkBusConnectionProps, ...args: PathArg[]): string {
  const segments =
    connection.type === "net"
      ? ["net", connection.socketAddr]
      : [
          "serial",
          connection.baudrate === undefined ? connection.serialPort : `${connection.serialPort}:${connection.baudrate}`,
        ];
  for (const arg of args) {
    if (typeof arg === "object") segments.push("units", zelkAddrToString(arg));
    else segments.push(String(arg));
  }
  return segments.map(encodeURIComponent).join("/");
}

export function rangeText(start: number, end: number): string {
  return `${start}-${end}`;
}

export function isCentral(unit: ZelkUnit): unit is "central" {
  return unit === "central";
}
